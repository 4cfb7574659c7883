#include "zyv_loudness/engine/LoudnessOptimization.h"

#include "zyv_common/dsp/PluginZeroedBuffer.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessSteering.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace
{
/** The (kind, channel) pairs an optimisation ranks, in the analysis order. */
std::vector<std::pair<int, int>> getPasses (const LoudnessParams& params, const LoudnessTimeline& timeline)
{
    std::vector<int> kinds;

    if (params.getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL))
        kinds.assign (loudnessAnalysisOrder.begin(), loudnessAnalysisOrder.end());
    else
        kinds.push_back (params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));

    std::vector<std::pair<int, int>> passes;

    for (const auto kind : kinds)
        for (int c = 0; c < timeline.getChannelCount (kind); ++c)
            passes.emplace_back (kind, c);

    return passes;
}
/** The bits of a finite level as an unsigned number that sorts like the level (both zeros alike). */
std::uint32_t orderedBits (float level) noexcept
{
    std::uint32_t bits;
    const auto sum = level + 0.0f;
    std::memcpy (&bits, &sum, sizeof (bits));
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}
} // namespace

bool Loudness::startOptimizing (bool wait, bool parallel, ProgressCallback progress)
{
    waitForOptimization();
    // A task that ended in phase 5 may still be returning.
    waitForOptimizationTask();

    setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
    setOptimizationState (LOUDNESS_OPTIMIZATION_RUNNING);

    auto task = std::make_shared<LoudnessOptimizationTask>();
    task->parallel = parallel;
    task->progress = std::move (progress);

    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        access->optimizationTask = std::async (std::launch::async, [this, task]
        {
            try
            {
                runOptimization (*task);
            }
            catch (const std::bad_alloc&)
            {
                // Ends as a cancel does: the passes stopped, the shared planes given back, the
                // phase left to the next wait. Whoever waits hears why.
                task->outOfMemory.store (true);
                task->cancelled.exchange (true);

                for (auto& pass : task->passes)
                    if (pass.valid())
                        pass.wait();

                const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
                task->sources.clear();
                task->targets.clear();
                task->normals.clear();
            }
        });
    }

    if (! wait)
        return true;

    waitForOptimizationTask();

    if (task->outOfMemory.load())
        throw std::bad_alloc();

    return ! task->cancelled.load();
}

void Loudness::runOptimization (LoudnessOptimizationTask& task)
{
    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        const auto& live = access->analysisTimeline;
        task.passKeys = getPasses (*this, live);
        task.numBlocks = live.getBlockCount();

        for (const auto& [kind, ch] : task.passKeys)
            task.slots.push_back (live.getCellIndex (0, kind, ch));

        // The series the passes read and write back, as they are now, without a copy: the timeline
        // copies a column itself should anything change it before the task lets go.
        task.sources = live.sharePlane (MEASUREMENT_TYPE_SOURCE);
        task.targets = live.sharePlane (MEASUREMENT_TYPE_TARGET);
        task.normals.resize (task.passKeys.size());
    }

    const juce::ScopedNoDenormals noDenormals;
    const auto numBlocks = task.numBlocks;

    if (task.parallel)
    {
        // One thread per core, each taking the next pass: a thread per pass held every pass's
        // sorted copy at once.
        const auto threads = std::min<std::size_t> (task.passKeys.size(), std::max (1u, std::thread::hardware_concurrency()));

        for (std::size_t t = 0; t < threads; ++t)
            task.passes.push_back (std::async (std::launch::async, [this, &task, numBlocks]
            {
                for (auto p = task.nextPass.fetch_add (1); p < task.passKeys.size() && ! task.cancelled.load();
                     p = task.nextPass.fetch_add (1))
                    runOptimizationPass (task, task.passKeys[p].first, task.passKeys[p].second, 0, numBlocks);
            }));
    }
    else
    {
        for (const auto& [kind, pass] : task.passKeys)
            runOptimizationPass (task, kind, pass, 0, numBlocks);
    }

    const auto rankable = std::max<double> (1.0, static_cast<double> (numBlocks)
                                                     * static_cast<double> (task.parallel ? task.passKeys.size() : 0));

    for (std::size_t i = 0; i < task.passes.size();)
    {
        if (task.passes[i].wait_for (std::chrono::seconds (0)) == std::future_status::ready)
        {
            ++i;
            continue;
        }

        if (! task.cancelled.load() && task.progress
            && ! task.progress (static_cast<double> (task.rankedBlocks.load()) / rankable))
            task.cancelled.exchange (true);

        // Someone else moved the phase on (a reset): the result would be dropped, so stop ranking.
        if (getPhase() != LOUDNESS_OPTIMIZATION_RUNNING)
            task.cancelled.exchange (true);

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        i = 0;
    }

    // Every pass has ended: one that ran out of memory fails the whole task here.
    for (auto& pass : task.passes)
        pass.get();

    // Under the analysis lock: the timeline's planes are its own again before anything writes them.
    const auto release = [&task]
    {
        task.sources.clear();
        task.targets.clear();
        task.normals.clear();
    };

    const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);

    if (getPhase() != LOUDNESS_OPTIMIZATION_RUNNING || task.cancelled.load())
    {
        release();
        return;
    }

    const PluginLocked<LoudnessHistory>::Access historyAccess (history);
    const auto blocks = static_cast<std::size_t> (std::max (numBlocks, 0));

    // Pass by pass, each in block order: every pass has cells and histograms of its own, so this
    // writes what block-by-block order did, and each pass's normals go as soon as they are written.
    for (std::size_t p = 0; p < task.passKeys.size(); ++p)
    {
        const auto& normals = task.normals[p];

        for (std::size_t b = 0; b < blocks; ++b)
        {
            const float values[MEASUREMENT_TYPE_COUNT] { task.getLevel (task.sources, p, b),
                                                         b < normals.size() ? normals[b] : -std::numeric_limits<float>::infinity(),
                                                         task.getLevel (task.targets, p, b),
                                                         -std::numeric_limits<float>::infinity() };
            LoudnessTimelineUpdates::updateTimelineCellAllSeries (historyAccess->levelSet, analysis->analysisTimeline,
                                                                  static_cast<int> (b), task.passKeys[p].first,
                                                                  task.passKeys[p].second, values);
        }

        PluginZeroedBuffer<float>().swap (task.normals[p]);
    }

    release();
    task.rankedBlocks.store (0);

    // The ranked blocks get their places in the target distribution.
    deriveDistributionTargets (*this, analysis->analysisTimeline, historyAccess->levelSet);

    // From here on a file that plays or exports writes the target and output levels of the types
    // it measures from the audio thread, which must not allocate: their columns are made now. A type
    // enabled later gets its columns as its meter states do.
    const auto type = getMeasurementType();
    const auto current = type >= 0 && type < LoudnessHistograms::numTypes ? 1u << type : 0u;
    LoudnessTimelineUpdates::makeFileColumns (analysis->analysisTimeline, sidechainTypes.load() | current);
    setOptimizationState (LOUDNESS_OPTIMIZATION_OPTIMIZED);
}

void Loudness::runOptimizationPass (LoudnessOptimizationTask& task, int kind, int channelIndex, int firstBlock, int endBlock)
{
    const auto key = std::find (task.passKeys.begin(), task.passKeys.end(), std::make_pair (kind, channelIndex));

    if (key == task.passKeys.end())
        return;

    const auto numBlocks = static_cast<std::size_t> (std::max (task.numBlocks, 0));
    const auto pass = static_cast<std::size_t> (key - task.passKeys.begin());
    auto& normals = task.normals[pass];
    pluginAssignUncleared (normals, numBlocks);

    // The pass's levels side by side: both sweeps below read them. Long arrays are mapped and
    // unmapped whole: freed on the pass threads, heap storage stayed resident in their arenas.
    PluginZeroedBuffer<float> sources (numBlocks);

    for (std::size_t b = 0; b < numBlocks; ++b)
        sources[b] = task.getLevel (task.sources, pass, b);

    const auto rangeKind = kind == LOUDNESS_TYPE_AUTO ? getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : kind;
    const auto lo = getFloat (LoudnessRangeLearning::getRangeParamIndex (rangeKind, false, false));
    const auto hi = getFloat (LoudnessRangeLearning::getRangeParamIndex (rangeKind, false, true));
    const auto widest = lo <= -70.0f && hi >= 0.0f;

    // The in-range blocks sorted by level, ties by block: a block's rank is where its level's run
    // starts, so one sweep places them all. Only finite blocks outside the range need a search.
    PluginZeroedBuffer<std::uint64_t> ranked;
    ranked.reserve (numBlocks);

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        const auto s = sources[b];

        if (std::isfinite (s) && (widest || (lo <= s && s <= hi)))
            ranked.push_back ((std::uint64_t (orderedBits (s)) << 32) | b);
    }

    std::sort (ranked.begin(), ranked.end());
    const auto n = ranked.size();
    const auto first = std::max (firstBlock, 0);
    const auto end = std::min (endBlock, static_cast<int> (numBlocks));
    const auto inPass = [first, end] (std::size_t b) { return static_cast<int> (b) >= first && static_cast<int> (b) < end; };
    const auto percentile = [n] (std::size_t below) { return n <= 1 ? 0.0f : static_cast<float> (below) / static_cast<float> (n - 1); };

    // The shared counter is bumped once per run of blocks: one increment per block from every
    // pass thread at once cost more than the ranking.
    constexpr std::size_t progressRun = 4096;
    std::int64_t placed = 0;
    std::size_t runStart = 0;

    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % progressRun == 0)
        {
            task.rankedBlocks.fetch_add (std::exchange (placed, 0));

            if (task.cancelled.load())
                return;
        }

        if (i == 0 || (ranked[i] >> 32) != (ranked[i - 1] >> 32))
            runStart = i;

        const auto b = static_cast<std::size_t> (ranked[i] & 0xffffffffu);

        if (inPass (b))
        {
            normals[b] = percentile (runStart);
            ++placed;
        }
    }

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        if (b % progressRun == 0)
        {
            task.rankedBlocks.fetch_add (std::exchange (placed, 0));

            if (task.cancelled.load())
                return;
        }

        const auto s = sources[b];

        if (! inPass (b) || (std::isfinite (s) && (widest || (lo <= s && s <= hi))))
            continue;

        if (! std::isfinite (s))
            normals[b] = -std::numeric_limits<float>::infinity();
        else
            normals[b] = percentile (static_cast<std::size_t> (
                std::lower_bound (ranked.begin(), ranked.end(), std::uint64_t (orderedBits (s)) << 32) - ranked.begin()));

        ++placed;
    }

    task.rankedBlocks.fetch_add (placed);
}

void Loudness::abandonOptimization()
{
    {
        // Under the analysis lock, so that the task either has written its result already or sees the
        // new phase when it would write and drops the result.
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);

        if (getPhase() == LOUDNESS_OPTIMIZATION_RUNNING)
            setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
    }

    waitForOptimizationTask();
}

#include "zyv_loudness/engine/LoudnessOptimization.h"

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessSteering.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace
{
/** The (kind, channel) pairs an optimisation ranks, in the analysis order. */
std::vector<std::pair<int, int>> getPasses (const PluginParams& params, const LoudnessTimeline& timeline)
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
        access->optimizationTask = std::async (std::launch::async, [this, task] { runOptimization (*task); });
    }

    if (! wait)
        return true;

    waitForOptimizationTask();
    return ! task->cancelled.load();
}

void Loudness::runOptimization (LoudnessOptimizationTask& task)
{
    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        task.timeline = access->analysisTimeline;
    }

    const juce::ScopedNoDenormals noDenormals;
    const auto passes = getPasses (*this, task.timeline);
    const auto numBlocks = task.timeline.getBlockCount();

    for (const auto& [kind, pass] : passes)
    {
        if (task.parallel)
            task.passes.push_back (std::async (std::launch::async, [this, &task, kind = kind, pass = pass, numBlocks]
                                               { runOptimizationPass (task, kind, pass, 0, numBlocks); }));
        else
            runOptimizationPass (task, kind, pass, 0, numBlocks);
    }

    const auto rankable = std::max<double> (1.0, static_cast<double> (numBlocks) * static_cast<double> (task.passes.size()));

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

    const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);

    if (getPhase() != LOUDNESS_OPTIMIZATION_RUNNING || task.cancelled.load())
    {
        task.timeline.clear();
        return;
    }

    const PluginLocked<LoudnessHistory>::Access historyAccess (history);

    for (const auto& [kind, pass] : passes)
        for (int b = 0; b < numBlocks; ++b)
        {
            const auto* copy = task.timeline.getSlot (b, kind, pass);

            if (copy != nullptr)
                LoudnessTimelineUpdates::updateTimelineCellAllSeries (historyAccess->levelSet, analysis->analysisTimeline,
                                                                      b, kind, pass, copy);
        }

    task.timeline.clear();
    task.rankedBlocks.store (0);

    // The ranked blocks get their places in the target distribution.
    deriveDistributionTargets (*this, analysis->analysisTimeline, historyAccess->levelSet);
    setOptimizationState (LOUDNESS_OPTIMIZATION_OPTIMIZED);
}

void Loudness::runOptimizationPass (LoudnessOptimizationTask& task, int kind, int channelIndex, int firstBlock, int endBlock)
{
    auto& timeline = task.timeline;
    const auto rangeKind = kind == LOUDNESS_TYPE_AUTO ? getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : kind;
    const auto lo = getFloat (LoudnessRangeLearning::getRangeParamIndex (rangeKind, false, false));
    const auto hi = getFloat (LoudnessRangeLearning::getRangeParamIndex (rangeKind, false, true));
    const auto widest = lo <= -70.0f && hi >= 0.0f;

    std::vector<float> ranked;
    ranked.reserve (static_cast<std::size_t> (std::max (timeline.getBlockCount(), 0)));

    for (int b = 0; b < timeline.getBlockCount(); ++b)
    {
        const auto* cell = timeline.getSlot (b, kind, channelIndex);
        const auto s = cell != nullptr ? cell[MEASUREMENT_TYPE_SOURCE] : -std::numeric_limits<float>::infinity();

        if (std::isfinite (s) && (widest || (lo <= s && s <= hi)))
            ranked.push_back (s);
    }

    std::sort (ranked.begin(), ranked.end());
    const auto n = ranked.size();

    for (int b = std::max (firstBlock, 0); b < endBlock; ++b)
    {
        if (task.cancelled.load())
            return;

        auto* cell = timeline.getSlot (b, kind, channelIndex);

        if (cell == nullptr)
            return;

        const auto s = cell[MEASUREMENT_TYPE_SOURCE];
        const auto below = static_cast<float> (std::lower_bound (ranked.begin(), ranked.end(), s) - ranked.begin());

        if (! std::isfinite (s))
            cell[MEASUREMENT_TYPE_NORMAL] = -std::numeric_limits<float>::infinity();
        else
            cell[MEASUREMENT_TYPE_NORMAL] = n <= 1 ? 0.0f : below / static_cast<float> (n - 1);

        cell[MEASUREMENT_TYPE_OUTPUT] = -std::numeric_limits<float>::infinity();
        task.rankedBlocks.fetch_add (1);
    }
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

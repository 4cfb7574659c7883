#include "zyv_loudness/engine/LoudnessFastAnalysis.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

namespace
{
// Blocks a worker measures before it takes the store's locks to write them.
constexpr int blocksPerWrite = 32;

/** Gives the analysis timeline room for every block of a run before the workers start. They fill
    it out of order under the store's lock, and each doubling copied the whole timeline there while
    all of them waited. Only room is made: the block count and the cells stay as they were.

    The analysis writes the source series alone: the other series' planes, while still empty, are
    let go, so that growing the timeline fills the source plane only. That one is made here, as a
    file that plays meanwhile writes it from the audio thread. */
void reserveAnalysisBlocks (Loudness& engine, std::int64_t numSamples, int blockSize)
{
    if (blockSize <= 0 || numSamples <= 0)
        return;

    const auto needed = std::min<std::int64_t> (numSamples / blockSize, std::numeric_limits<int>::max());
    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
    auto& timeline = analysis->analysisTimeline;

    try
    {
        for (const auto series : { MEASUREMENT_TYPE_NORMAL, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
            timeline.releasePlaneIfEmpty (series);

        timeline.makePlane (MEASUREMENT_TYPE_SOURCE);
        timeline.reserveBlocks (static_cast<int> (needed));
    }
    catch (const std::exception&)
    {
        // Too long or no memory: the workers grow it, or fail, as they go.
    }
}

/** The linked kind beside a kind, which the range learning reads. */
LoudnessWindowType linkedKindOf (int kind) noexcept
{
    return static_cast<LoudnessWindowType> (LoudnessParams::makeLoudnessType (LoudnessParams::getBaseLoudnessType (kind), true));
}

/** The calling thread reads while the workers measure what is already there. A reset (the phase
    moved away from analysing) stops the reading as well. */
void feedFastAnalysis (const Loudness& engine, LoudnessFastAnalysis& shared, const Loudness::SampleFeed& feed)
{
    const auto& buffer = shared.buffer;

    while (shared.getAvailable() < buffer.getNumSamples() && ! shared.isCancelled())
    {
        const auto before = shared.getAvailable();
        const auto ready = engine.getPhase() == LOUDNESS_OPTIMIZATION_ANALYZING ? feed() : std::int64_t { -1 };

        // A feed that stops short would leave the workers waiting for good.
        if (ready <= before)
        {
            shared.cancel();
            break;
        }

        shared.setAvailable (std::min<std::int64_t> (ready, buffer.getNumSamples()));
    }
}
} // namespace

FastAnalysisPending::FastAnalysisPending (const std::vector<int>& itemKinds, int channels, int capacity, bool learn,
                                          bool holdHistograms, const LoudnessRangeLearning::Timing& blockTiming)
    : kinds (itemKinds), learnSource (learn), hold (holdHistograms), timing (blockTiming)
{
    // A block's entry holds, kind after kind, the learning level and then the kind's cells.
    for (const auto kind : kinds)
    {
        offsets.push_back (stride);
        cellsPerBlock.push_back (LoudnessParams::isChannelLinked (kind) ? 1 : std::max (channels, 0));
        stride += static_cast<std::size_t> (cellsPerBlock.back()) + 1;
    }

    values.resize (stride * static_cast<std::size_t> (capacity));
}

LoudnessFastAnalysis::LoudnessFastAnalysis (const juce::AudioBuffer<float>& b, const Settings& s)
    : buffer (b), settings (s), available (b.getNumSamples())
{
}

int LoudnessFastAnalysis::getChunkSamples (double sampleRate, int blockSize) noexcept
{
    const auto chunk = static_cast<std::int64_t> (sampleRate * 30.0);
    return static_cast<int> (std::min<std::int64_t> (roundUpToBlocks (chunk, blockSize), std::numeric_limits<int>::max()));
}

std::int64_t LoudnessFastAnalysis::roundUpToBlocks (std::int64_t samples, int blockSize) noexcept
{
    if (samples <= 0 || blockSize <= 0)
        return 0;

    return blockSize * ((samples - 1) / blockSize + 1);
}

std::vector<FastAnalyzeItem> LoudnessFastAnalysis::makeWorkItems (const std::vector<int>& kinds, std::int64_t numSamples,
                                                                  int blockSize, double sampleRate, bool together)
{
    std::vector<FastAnalyzeItem> items;
    const auto n = static_cast<std::int32_t> (std::min<std::int64_t> (roundUpToBlocks (numSamples, blockSize),
                                                                     std::numeric_limits<std::int32_t>::max()));

    if (n <= 0)
        return items;

    // A chunk of at least one block, so that a rate of 0 still ends.
    const auto chunk = std::max (getChunkSamples (sampleRate, blockSize), std::max (blockSize, 1));

    const auto addChunks = [&] (int kind, std::uint32_t mask)
    {
        for (std::int32_t first = 0; first < n; first = first > n - chunk ? n : first + chunk)
            items.push_back ({ kind, first, static_cast<std::int32_t> (std::min<std::int64_t> (std::int64_t { first } + chunk, n)), mask });
    };

    if (together)
    {
        // The whole-file items are the longest: they go first, so that the chunks fill the other cores around them.
        std::uint32_t mask = 0;
        int firstKind = -1;

        std::vector<int> others;

        for (const auto kind : kinds)
        {
            const auto measured = std::find (loudnessAnalysisOrder.begin(), loudnessAnalysisOrder.end(), kind) != loudnessAnalysisOrder.end();

            if (LoudnessParams::isIntegratedLoudnessType (kind))
            {
                items.push_back ({ kind, 0, n, 0 });
            }
            else if (measured)
            {
                mask |= 1u << kind;
                firstKind = firstKind < 0 ? kind : firstKind;
            }
            else
            {
                others.push_back (kind);
            }
        }

        if (firstKind >= 0)
            addChunks (firstKind, mask);

        // Anything else keeps passes of its own.
        for (const auto kind : others)
            addChunks (kind, 0);

        return items;
    }

    for (const auto kind : kinds)
    {
        // An integrated value depends on everything before it: one item.
        if (LoudnessParams::isIntegratedLoudnessType (kind))
        {
            items.push_back ({ kind, 0, n, 0 });
            continue;
        }

        addChunks (kind, 0);
    }

    return items;
}

std::vector<int> LoudnessFastAnalysis::getItemKinds (const FastAnalyzeItem& item)
{
    if (item.kinds == 0)
        return { item.kind };

    std::vector<int> kinds;

    for (const auto kind : loudnessAnalysisOrder)
        if (kind >= 0 && kind < 32 && (item.kinds & (1u << kind)) != 0)
            kinds.push_back (kind);

    return kinds;
}

void LoudnessFastAnalysis::queueItems (const std::vector<FastAnalyzeItem>& items)
{
    const std::lock_guard<std::mutex> lock (queueMutex);

    for (const auto& item : items)
    {
        queue.push_back (item);
        total.fetch_add ((std::int64_t { item.end } - item.first) * static_cast<std::int64_t> (getItemKinds (item).size()));
    }
}

bool LoudnessFastAnalysis::takeItem (FastAnalyzeItem& item)
{
    if (cancelled.load())
        return false;

    std::unique_lock<std::mutex> lock (queueMutex);
    wake.wait (lock, [this] { return ! queue.empty() || noMoreWork.load(); });

    if (queue.empty() || cancelled.load())
        return false;

    item = queue.front();
    queue.pop_front();
    return true;
}

void LoudnessFastAnalysis::finish()
{
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        noMoreWork.exchange (true);
    }

    wake.notify_all();
}

void LoudnessFastAnalysis::cancel()
{
    finish();

    {
        const std::lock_guard<std::mutex> lock (availableMutex);
        cancelled.exchange (true);
    }

    arrived.notify_all();
}

void LoudnessFastAnalysis::setAvailable (std::int64_t samples)
{
    {
        const std::lock_guard<std::mutex> lock (availableMutex);
        available.store (samples, std::memory_order_release);
    }

    arrived.notify_all();
}

bool LoudnessFastAnalysis::waitForSamples (std::int64_t end)
{
    if (getAvailable() >= end)
        return ! cancelled.load();

    std::unique_lock<std::mutex> lock (availableMutex);
    arrived.wait (lock, [this, end] { return getAvailable() >= end || cancelled.load(); });
    return ! cancelled.load();
}

int LoudnessFastAnalysis::getNumQueued()
{
    const std::lock_guard<std::mutex> lock (queueMutex);
    return static_cast<int> (queue.size());
}

//==============================================================================
int Loudness::getMeasurementSourceMode (int blockIndex) const noexcept
{
    const auto pastEnd = endOfInput.load();
    const auto phase = getPhase();
    const auto state = getPlaybackState();
    const auto playing = state == PluginPlaybackState::Playing || state == PluginPlaybackState::PlayingOffline;

    if (! pastEnd && phase == LOUDNESS_OPTIMIZATION_ANALYZING && playing)
        return MEASUREMENT_SOURCE_FILE_ANALYSIS;

    if (! pastEnd && phase > LOUDNESS_OPTIMIZATION_RUNNING && playing)
        return MEASUREMENT_SOURCE_FILE_OPTIMISED;

    if (pastEnd)
        return MEASUREMENT_SOURCE_LIVE;

    return isTestMode() && blockIndex != -1 ? MEASUREMENT_SOURCE_SELF_TEST : MEASUREMENT_SOURCE_LIVE;
}

bool Loudness::fastAnalyze (const juce::AudioBuffer<float>& buffer, ProgressCallback progress, bool oneKindPerPass,
                            const SampleFeed& feed)
{
    setOptimizationState (LOUDNESS_OPTIMIZATION_ANALYZING);

    const auto blockSize = getBlockSizeSamples();
    const auto numSamples = LoudnessFastAnalysis::roundUpToBlocks (buffer.getNumSamples(), blockSize);
    const auto analyzeAll = getAnalyzeAll();
    const auto currentKind = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    LoudnessFastAnalysis::Settings settings;
    settings.blockSize = blockSize;
    settings.currentKind = currentKind;
    settings.preRollSamples = getAnalysisWindowSamples (analyzeAll || currentKind == LOUDNESS_TYPE_AUTO ? LOUDNESS_TYPE_AUTO
                                                                                                         : currentKind);

    if (! getHistogramHold())
    {
        const PluginLocked<LoudnessHistory>::Access access (history);
        access->levelSet.clearSelf (-1, LoudnessHistograms::allTypes, MEASUREMENT_TYPE_NORMAL);
    }

    settings.adaptiveStartup = getAdaptiveStartup();
    settings.adaptiveEdges = getAdaptiveEdges();
    settings.adaptiveType = getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    settings.adaptiveThreshold = getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);

    // Kinds share a row's window sums, and only an adaptive edge restarts them for one kind
    // alone: without edges, one pass measures every kind of a chunk exactly as its own pass would.
    settings.kindsTogether = ! settings.adaptiveEdges && ! oneKindPerPass;

    {
        // The same step the block routine takes for a block.
        const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
        settings.detector = updateFilterSmoothing (access->gainBlockCount);
    }

    std::vector<int> kinds;

    if (analyzeAll)
        kinds.assign (loudnessAnalysisOrder.begin(), loudnessAnalysisOrder.end());
    else
        kinds.push_back (currentKind);

    reserveAnalysisBlocks (*this, numSamples, blockSize);

    LoudnessFastAnalysis shared (buffer, settings);

    if (feed)
        shared.setAvailable (0);

    shared.queueItems (LoudnessFastAnalysis::makeWorkItems (kinds, numSamples, blockSize, static_cast<double> (getSampleRate()),
                                                            settings.kindsTogether));
    return runFastAnalysisWorkers (shared, progress, feed);
}

bool Loudness::runFastAnalysisWorkers (LoudnessFastAnalysis& shared, const ProgressCallback& progress, const SampleFeed& feed)
{
    const auto work = [this, &shared]
    {
        FastAnalyzeItem item;

        try
        {
            // One bank per worker, prepared afresh for each item: it keeps its storage between items.
            LoudnessMeterBank bank;

            while (shared.takeItem (item))
                runFastAnalyzeWorker (shared, item, bank);
        }
        catch (const std::bad_alloc&)
        {
            // A worker that cannot measure ends the whole analysis; the caller hears why.
            shared.failForMemory();
        }
        catch (...)
        {
            shared.cancel();
        }
    };

    // The platform may report no hardware threads; one worker is still needed to finish.
    const auto numWorkers = std::max (1u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    workers.reserve (numWorkers);

    for (unsigned i = 0; i < numWorkers; ++i)
    {
        try
        {
            workers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break;
        }
    }

    if (feed)
        feedFastAnalysis (*this, shared, feed);

    if (workers.empty())
    {
        shared.finish();
        work();
    }

    // A phase moved away from analysing (a reset) stops the workers before their items are done:
    // that ends the wait too, whatever the callback answers.
    while (shared.getCompleted() < shared.getTotal() && ! shared.isCancelled()
           && getPhase() == LOUDNESS_OPTIMIZATION_ANALYZING)
    {
        if (progress && ! progress (static_cast<double> (shared.getCompleted()) / static_cast<double> (shared.getTotal())))
        {
            shared.cancel();
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    shared.finish();

    for (auto& worker : workers)
        worker.join();

    if (shared.ranOutOfMemory())
        throw std::bad_alloc();

    return ! shared.isCancelled() && shared.getCompleted() >= shared.getTotal();
}

void Loudness::configureFastAnalysisBank (LoudnessMeterBank& bank, const LoudnessFastAnalysis& shared,
                                          const FastAnalyzeItem& item, const std::vector<int>& kinds, bool learnsRanges)
{
    const auto& settings = shared.settings;

    // Everything below is set before the item's first block and stays: the states, made at that
    // block, keep only the window sums the item's kinds read.
    bank.setWindowsFixed (true);
    prepareMeterBank (bank, getNumInputs(), item.kind, settings.blockSize);
    bank.setWeighting (getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));

    for (const auto kind : kinds)
    {
        bank.enableLoudnessType (static_cast<LoudnessWindowType> (kind));

        if (learnsRanges)
            bank.enableLoudnessType (linkedKindOf (kind));
    }

    bank.setRmsWindowMs (getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
    bank.setMomentaryWindowMs (getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
    bank.setShortTermWindowMs (getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    bank.adaptiveEdges = settings.adaptiveEdges ? 1 : 0;
    bank.adaptiveMode = settings.adaptiveType;
    bank.adaptiveThreshold = settings.adaptiveThreshold;
    bank.getDetectorEQ().setSettings (settings.detector);

    if (settings.adaptiveStartup && item.first == 0)
        bank.setRowFlags (1);
}

bool Loudness::writeFastAnalysisBlocks (LoudnessFastAnalysis& shared, FastAnalysisPending& pending)
{
    const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
    const PluginLocked<LoudnessHistory>::Access historyAccess (history);

    // A reset may have cleared the store while these blocks were measured: write nothing into it.
    if (getPhase() != LOUDNESS_OPTIMIZATION_ANALYZING)
        return false;

    auto& levelSet = historyAccess->levelSet;
    auto& timeline = analysis->analysisTimeline;
    const auto window = historyAccess->getWindow();
    const auto blockSize = pending.timing.blockSize;

    // Kind after kind, each in block order, as a pass of that kind alone writes them.
    for (std::size_t k = 0; k < pending.kinds.size(); ++k)
    {
        const auto kind = pending.kinds[k];
        auto& rings = historyAccess->rings[MEASUREMENT_TYPE_SOURCE][static_cast<std::size_t> (kind)];
        const auto cells = std::min (timeline.getChannelCount (kind), pending.cellsPerBlock[k]);

        for (int i = 0; i < pending.count; ++i)
        {
            const auto* entry = pending.entry (i, k);
            const auto block = static_cast<int> (pending.first / blockSize) + i;
            const auto sourceMode = getMeasurementSourceMode (block);

            LoudnessRangeLearning::updateSourceHistograms (*this, levelSet, learningStarted, suspensionCount.load(),
                                                           pending.learnSource, false, entry[0], pending.timing);

            for (int c = 0; c < cells; ++c)
            {
                const float values[4] { entry[c + 1], 0.0f, 0.0f, 0.0f };
                LoudnessTimelineUpdates::updateTimelineCell (levelSet, timeline, block, kind, c, values, MEASUREMENT_TYPE_SOURCE, true);

                if (sourceMode == MEASUREMENT_SOURCE_LIVE || sourceMode == MEASUREMENT_SOURCE_SELF_TEST)
                    rings.pushRolling (levelSet, c, kind, MEASUREMENT_TYPE_SOURCE, values[0], window, pending.hold);
            }
        }
    }

    shared.addCompleted (pending.count * blockSize * static_cast<int> (pending.kinds.size()));
    pending.count = 0;
    return true;
}

void Loudness::runFastAnalyzeWorker (LoudnessFastAnalysis& shared, const FastAnalyzeItem& item, LoudnessMeterBank& bank)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto& settings = shared.settings;
    const auto& buffer = shared.buffer;
    const auto blockSize = settings.blockSize;
    const auto kinds = LoudnessFastAnalysis::getItemKinds (item);
    const auto channels = getNumInputs();
    const auto learnSource = getLearnSource();
    const auto learnsRanges = learnSource || getLearnTarget();

    configureFastAnalysisBank (bank, shared, item, kinds, learnsRanges);

    const auto hold = getHistogramHold();
    const LoudnessRangeLearning::Timing timing { blockSize, getAttack(), getRelease(), getSampleRate() };
    std::int64_t p = std::max<std::int64_t> (0, std::int64_t { item.first } - settings.preRollSamples);

    if (getPhase() != LOUDNESS_OPTIMIZATION_ANALYZING)
        return;

    // Measured blocks reach the store in small groups: a lock per block serialised the workers.
    FastAnalysisPending pending (kinds, channels, blocksPerWrite, learnSource, hold, timing);

    for (; p < item.end; p += blockSize)
    {
        if (! shared.waitForSamples (std::min<std::int64_t> (p + blockSize, buffer.getNumSamples())))
            return;

        for (int c = 0; c < channels; ++c)
        {
            if (c < buffer.getNumChannels() && p + blockSize <= buffer.getNumSamples())
                bank.process (c, buffer.getReadPointer (c, static_cast<int> (p)), blockSize);
            else
                bank.process (c, nullptr, blockSize);
        }

        if (p >= item.first)
        {
            if (shared.isCancelled())
                return;

            if (pending.count == 0)
                pending.first = p;

            for (std::size_t k = 0; k < kinds.size(); ++k)
            {
                auto* entry = pending.entry (pending.count, k);
                entry[0] = learnSource ? bank.getMeasurement (0, linkedKindOf (kinds[k])) : 0.0f;

                for (int c = 0; c < pending.cellsPerBlock[k]; ++c)
                    entry[c + 1] = bank.getMeasurement (c, static_cast<LoudnessWindowType> (kinds[k]));
            }

            if (++pending.count == blocksPerWrite && ! writeFastAnalysisBlocks (shared, pending))
                return;
        }

        if (getPhase() != LOUDNESS_OPTIMIZATION_ANALYZING)
            return;
    }

    if (pending.count > 0)
        writeFastAnalysisBlocks (shared, pending);
}

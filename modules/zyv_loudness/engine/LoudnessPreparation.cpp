#include "zyv_loudness/engine/Loudness.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

// Preparation, reconfiguration, meter banks and history sizing of the engine.
// Lock order everywhere: engine, analysis, history, snapshots; listeners only after
// the engine mutex is released.

namespace
{
/** Counts a rebuild as running however it ends, so audio never stays on copy-through. A count, not
    a flag: its end says nothing of a rebuild running on another thread or still owed by the worker. */
struct ReconfiguringScope
{
    explicit ReconfiguringScope (std::atomic<std::int32_t>& c) : count (c) { count.fetch_add (1); }
    ~ReconfiguringScope() { count.fetch_sub (1); }

    std::atomic<std::int32_t>& count;
};

/** History storage made beside the present one, before the history lock; null where the two do
    not fit in memory together (what was made of it is freed), for an in-place resize instead. */
template <typename Made, typename Prepare>
std::unique_ptr<Made> makeBeside (Prepare&& prepare)
{
    try
    {
        auto made = std::make_unique<Made>();
        prepare (*made);
        return made;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace

void Loudness::prepare (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate)
{
    // A host may announce a negative or no maximum: the rows then size for one engine block.
    maxHostBlockSize.store (std::max (maximumHostBlockSize, 0));
    numInputs = std::max (numInputs, 0);
    numOutputs = std::max (numOutputs, 0);

    if (getPhase() == LOUDNESS_OPTIMIZATION_RUNNING)
        waitForOptimization();

    prepareMeters (numOutputs, newSampleRate);

    // A new host configuration starts from silence, not from what played before it.
    reconfigure (numInputs, numOutputs, false, newSampleRate, true);
}

bool Loudness::prepareAfterRebuild (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate)
{
    // A host may re-activate the plug-in in real time while it holds its own process lock (Ardour
    // does, after a program): waiting here for a long look-ahead's rebuild, or for the work the
    // worker does under the engine mutex after it, would hold the host as long. An offline render
    // waits for rebuilds anyway; so does a running optimisation's end.
    if (isOfflineBlock() || ! structuralWork.mayDefer() || preparationFailed.load()
        || getPhase() == LOUDNESS_OPTIMIZATION_RUNNING)
        return false;

    if (! isReconfiguring())
    {
        const PluginLocked<LoudnessBlockProcessor>::Access free (blockState, std::try_to_lock);

        if (free.ownsLock())
            return false;
    }

    // A rebuild keeps the channels and the rate it finds: the same host configuration is one the
    // engine has now. Anything new starts from silence on this thread, as prepare does.
    if (! isPreparedFor (maximumHostBlockSize, numInputs, numOutputs, newSampleRate))
        return false;

    structuralWork.post (LoudnessStructuralWork::hostPrepare);
    return true;
}

bool Loudness::isPreparedFor (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate) const noexcept
{
    const auto& block = blockState.getUnlocked();

    return ! preparationFailed.load() && maxHostBlockSize.load() == std::max (maximumHostBlockSize, 0)
           && block.numInputs.load() == std::max (numInputs, 0) && block.numOutputs.load() == std::max (numOutputs, 0)
           && getSampleRate() == static_cast<float> (newSampleRate);
}

void Loudness::prepareMeters (int numOutputs, double newSampleRate)
{
    // The detector-EQ holder is stepped by the block routine: prepare it under the same mutex.
    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);

    try
    {
        makingResidentPages ([&]
        {
            access->installMeterBanks (*this, {});
            prepareMeasurement (numOutputs < 0 ? access->numOutputs.load() : numOutputs, maxHostBlockSize.load(), newSampleRate);
        });
    }
    catch (const std::bad_alloc&)
    {
        // The meters keep what they had; the rebuild that follows fails the same way and reports it.
    }
    catch (const std::length_error&)
    {
    }
}

void Loudness::runDeferredPrepare()
{
    prepareMeters (-1, static_cast<double> (getSampleRate()));

    // The configuration is the one that played: the input goes on through whatever is still owed.
    reconfigureCurrent (false);
}

void Loudness::reconfigure (int numInputs, int numOutputs, bool force, double newSampleRate, bool fresh)
{
    setTempo (getHostTempo());

    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    reconfigureLocked (access, numInputs, numOutputs, force, newSampleRate, fresh);
}

void Loudness::reconfigureCurrent (bool force, bool fresh)
{
    setTempo (getHostTempo());

    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    reconfigureLocked (access, access->numInputs.load(), access->numOutputs.load(), force,
                       static_cast<double> (getSampleRate()), fresh);
}

void Loudness::reserveHostBlockSize (int maximumHostBlockSize)
{
    if (maximumHostBlockSize <= maxHostBlockSize.load())
        return;

    maxHostBlockSize.store (maximumHostBlockSize);
    reconfigureCurrent (false);
}

void Loudness::reconfigureLocked (PluginLocked<LoudnessBlockProcessor>::Access& access,
                                  int numInputs, int numOutputs, bool force, double newSampleRate, bool fresh)
{
    auto& block = *access;
    const auto hostBlock = maxHostBlockSize.load();
    const auto oldBlockSize = block.inputRows.getBlockSize();
    const auto oldRate = getSampleRate();
    setSampleRate (static_cast<float> (newSampleRate));
    const auto rate = getSampleRate();

    const auto blockSize = getBlockSizeSamples();
    const auto budget = getLookaheadBudget() + getAttackBudgetSamples();

    // The budget test compares the unrounded sums, so that a reconfigure that changes
    // nothing rebuilds nothing (no gap, no lost meters).
    const bool rebuild = blockSize != oldBlockSize
                         || force
                         || numInputs != block.numInputs.load()
                         || numOutputs != block.numOutputs.load()
                         || ! (rate == oldRate)
                         || budget != block.budgetSamples
                         || hostBlock != block.hostBlockSize
                         || preparationFailed.load();

    if (rebuild)
    {
        const ReconfiguringScope scope (rebuildsRunning);

        // Let a block that passed the reconfiguring test before the flag was set finish first.
        access.unlock();
        access.lock();

        waitForOptimization();

        try
        {
            // The rows' and meters' fresh pages are faulted in by the worker after the hand-over,
            // not here while the stand-in plays and an offline block waits.
            makingResidentPages ([&] { rebuildLocked (block, numInputs, numOutputs, blockSize, budget, newSampleRate, fresh); });
            preparationFailed.store (false);
        }
        catch (const std::bad_alloc&)
        {
            failPreparationLocked (block);
        }
        catch (const std::length_error&)
        {
            failPreparationLocked (block);
        }
    }

    setDisplayHint (1, -1);
    access.unlock();

    if (rebuild)
        notifyLatencyChanged();

    notifyListeners ([=] (LoudnessListener& l) { l.configurationChanged (numInputs, numOutputs, force, newSampleRate); });
}

void Loudness::notifyLatencyChanged()
{
    {
        const ListenerReadScope scope (*this);

        // Rebuilds on two threads notify after the block lock is released, in either order.
        // One notification at a time, each reading the latency when it tells a listener, so
        // the last word every listener (and through the processor, the host) hears is true.
        const std::lock_guard<std::recursive_mutex> order (latencyNotificationLock);

        for (auto* listener : listeners)
            listener->latencyChanged (getReportedLatency());
    }

    runWorkOutsideListenerLock();
}

void Loudness::rebuildLocked (LoudnessBlockProcessor& block, int numInputs, int numOutputs, int blockSize,
                              int budget, double newSampleRate, bool fresh)
{
    prepareMeasurement (numOutputs, blockSize, static_cast<double> (static_cast<float> (newSampleRate)));

    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
        const PluginLocked<LoudnessHistory>::Access historyAccess (history);

        const auto latency = latencyForBudget (blockSize, budget);
        block.latencySamples.store (latency);
        block.delaySamples.store (budget == 0 ? 0 : latency);

        block.budgetSamples = budget;
        block.hostBlockSize = maxHostBlockSize.load();
        block.latencyExtraSamples = 0;
        block.latencyOffsetSamples = 0;
        block.numInputs.store (numInputs);
        block.numOutputs.store (numOutputs);
        block.inputAvailable = 0;
        // The limiter meter's entry for every channel the block routine may process.
        LoudnessLimiterMeterFeature::reductionDb.assign (static_cast<std::size_t> (numOutputs), 0.0f);
        block.sourceOffset = 0;

        // Audio goes on through a rebuild: the new delay line starts from the input the old one
        // held, so the output keeps the delay the host compensates instead of falling silent.
        sizeDryDelayLocked (block, blockSize);
        prepareRows (block, blockSize, ! fresh);

        {
            const PluginLocked<LoudnessSnapshots>::Access snapshotStore (snapshots);
            snapshotStore->setChannelCount (numInputs);
        }

        // An analysed source outlives a rebuild for its own channels: an export or a new host
        // block size must not forget the file it plays and steers.
        const auto keepsAnalysis = getPhase() >= LOUDNESS_OPTIMIZATION_FINISHED
                                   && analysis->analysisTimeline.getBlockCount() > 0
                                   && analysis->analysisTimeline.getChannelCount (LOUDNESS_TYPE_MOMENTARY) == numInputs;

        if (! keepsAnalysis)
            analysis->analysisTimeline.prepare (numInputs);

        // The stage holds one block: a column per cell of it, side by side in memory.
        analysis->stageTimeline.prepare (numInputs, 1);
        resizeHistoryLocked (*historyAccess, true, true);
    }

    block.installMeterBanks (*this, {});
    lookAndFeelManager->loadColoursFromParameters (*this);
}

void Loudness::failPreparationLocked (LoudnessBlockProcessor& block)
{
    // Nothing the host sent may end the host: give the memory back, report, and pass
    // audio through (the block routine copies while the flag is set).
    releaseRowsLocked (block);
    preparationFailed.store (true);

    try
    {
        juce::Logger::writeToLog ("ZYV Kavrel: not enough memory for this configuration; audio passes through unprocessed");
    }
    catch (const std::bad_alloc&)
    {
    }
}

void Loudness::releaseRowsLocked (LoudnessBlockProcessor& block) noexcept
{
    forgetResidentPages();

    for (auto* rows : { &block.inputRows, &block.sidechainRows, &block.outputRows, &monitorRows })
        rows->release();

    for (auto* rows : { &block.inputRowsDouble, &block.sidechainRowsDouble, &block.outputRowsDouble, &monitorRowsDouble })
        rows->release();

    block.latencySamples.store (0);
    block.delaySamples.store (0);
    block.budgetSamples = -1; // the next reconfiguration tries again
    primeFromDry.store (false);
    dryDelay.release();
}

int Loudness::keptInputSpan (int latency, int blockSize) const noexcept
{
    // The stand-in reads one latency and a block back; a later rebuild may start a latency up
    // to twice as long (and at least half a second) from what is kept here.
    const auto needed = static_cast<std::int64_t> (std::max (latency, 0)) + std::max ({ maxHostBlockSize.load(), blockSize, 1 });
    const auto halfSecond = static_cast<std::int64_t> (std::clamp (getSampleRate(), 1.0f, 768000.0f) / 2.0f);
    return static_cast<int> (std::min<std::int64_t> (std::max (2 * needed, halfSecond), std::numeric_limits<std::int32_t>::max()));
}

int Loudness::keptInputSlack() const noexcept
{
    // Holds the input that comes while the rings wait to grow: half a second.
    return static_cast<int> (std::clamp (getSampleRate(), 1.0f, 768000.0f) / 2.0f);
}

void Loudness::sizeDryDelayLocked (const LoudnessBlockProcessor& block, int blockSize)
{
    // Kept while it is big enough and not far too big, so that a rebuild keeps the input it replaces.
    // Until the host is told the rebuild's latency, the stand-in plays at the one it was told (or
    // at the last block's delay): a rebuild that shortens the latency keeps that longer span.
    const auto playing = std::max ({ block.latencySamples.load(), hostLatency.load(), dryDelaySamples.load() });
    dryDelay.fit (2 * std::max (block.numInputs.load(), 0), keptInputSpan (playing, blockSize), keptInputSlack(), true);
}

void Loudness::reserveKeptInput (int latency)
{
    // Grown on the grower's thread as soon as the host is told of the latency, not behind the rebuild
    // that brings it: the stand-in then plays the input at the new delay as soon as it has it, and
    // the rebuilt engine starts from the same input, however long the rebuild waits for its thread.
    try
    {
        dryDelay.fit (-1, keptInputSpan (latency, getBlockSizeSamples()), keptInputSlack(), false);
    }
    catch (const std::bad_alloc&)
    {
        // The rebuild sizes the rings again, and reports a failure there.
    }
    catch (const std::length_error&)
    {
    }
}

void Loudness::prepareRows (LoudnessBlockProcessor& block, int blockSize, bool fromInput)
{
    const auto c = blockSize != 0 ? blockSize : block.inputRows.getBlockSize();
    const auto host = maxHostBlockSize.load();
    const auto h = std::max (host > 0 ? host : c, 1);
    const auto latency = block.latencySamples.load();
    const auto first = h + std::max (c, block.delaySamples.load());
    const auto second = h + c;
    const auto third = h + c + latency;
    const auto numIn = block.numInputs.load();
    const auto numOut = block.numOutputs.load();

    // Only the rows of the precision the blocks play in are faulted in: the others wait for a host
    // that switches, where they take their faults on the audio thread as it fills them.
    forgetResidentPages();
    const bool inDouble = blocksInDouble.load();

    block.inputRows.resize (numIn, c, first, ! inDouble);
    block.inputRowsDouble.resize (numIn, c, first, inDouble);
    block.sidechainRows.resize (numIn, c, second, ! inDouble);
    block.sidechainRowsDouble.resize (numIn, c, second, inDouble);
    block.outputRows.resize (numOut, c, third, ! inDouble);
    block.outputRowsDouble.resize (numOut, c, third, inDouble);
    monitorRows.resize (numIn, c, third, ! inDouble);
    monitorRowsDouble.resize (numIn, c, third, inDouble);

    block.writeRingIndex = 0;
    block.readRingIndex = 0;
    block.gainBlockCount = 0;

    // The output stage only resizes these within their capacity.
    const auto pointers = static_cast<std::size_t> (std::max (numOut, 0));
    outputChannelPointers.reserve (pointers);
    monitorChannelPointers.reserve (pointers);
    outputChannelPointersDouble.reserve (pointers);
    monitorChannelPointersDouble.reserve (pointers);

    // The primed zeros are the output delay.

    auto prime = [latency] (auto& rows)
    {
        for (int r = 0; r < rows.getNumRows(); ++r)
            rows.append (r, nullptr, -1, latency, 1.0f);
    };

    if (latency > 0)
    {
        prime (block.outputRows);
        prime (block.outputRowsDouble);
        prime (monitorRows);
        prime (monitorRowsDouble);
    }

    // A fresh start owes nothing to the input before it.
    primeFromDry.store (fromInput && latency > 0);

    if (! fromInput)
        dryDelay.clear();
}

void Loudness::restartRowsLocked (LoudnessBlockProcessor& block) noexcept
{
    const auto latency = block.latencySamples.load();

    // Each row as a fresh one, within the memory it has: the primed delay fits in what it reserved.
    auto restart = [latency] (auto& rows, bool primed)
    {
        for (int r = 0; r < rows.getNumRows(); ++r)
        {
            auto& row = rows.getRow (r);
            row.values.clear();
            row.consumed = 0;
            row.runs.clear();
            row.consumedRuns = 0;
            row.position = -1;
            row.total = 0;

            if (primed && latency > 0)
                rows.append (r, nullptr, -1, latency, 1.0f);
        }
    };

    restart (block.inputRows, false);
    restart (block.inputRowsDouble, false);
    restart (block.sidechainRows, false);
    restart (block.sidechainRowsDouble, false);
    restart (block.outputRows, true);
    restart (block.outputRowsDouble, true);
    restart (monitorRows, true);
    restart (monitorRowsDouble, true);

    block.inputAvailable = 0;
    block.sourceOffset = 0;
    block.writeRingIndex = 0;
    block.readRingIndex = 0;
    block.gainBlockCount = 0;
    primeFromDry.store (latency > 0);
}

void Loudness::prepareMeasurement (int channels, int blockSize, double newSampleRate)
{
    if (blockSize < 1)
    {
        const auto host = maxHostBlockSize.load();
        blockSize = host >= 1 ? host : getBlockSizeSamples();
    }

    // The monitor takes whole host blocks: its rows hold the longest one too.
    blockSize = std::max ({ blockSize, maxHostBlockSize.load(), 1 });

    if (newSampleRate <= 0.0 || channels <= 0)
        return;

    LoudnessDetectorEQ::resetSettings (detectorEQSmoother);
    detectorEQMonitor.prepare (channels, blockSize, newSampleRate);
}

void Loudness::resetMeasurementsLocked()
{
    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    makingResidentPages ([&]
    {
        access->installMeterBanks (*this, {});
        prepareRows (*access, 0);
    });
}

//==============================================================================
void Loudness::ensureMeterStates (LoudnessBlockProcessor& block)
{
    const auto complete = [] (const std::unique_ptr<LoudnessMeterBank>& bank) { return bank == nullptr || bank->hasNeededStates(); };

    if (complete (block.sourceBank) && complete (block.sidechainBank) && complete (block.outputBank))
        return;

    // The audio thread leaves the allocation to the worker and meanwhile measures what exists;
    // an offline render or a thread without a message loop makes the states at once.
    if (structuralWork.mustDefer())
        structuralWork.post (LoudnessStructuralWork::meterStates);
    else
        makeMeterStatesLocked (block);
}

void Loudness::makeMeterStatesLocked (LoudnessBlockProcessor& block)
{
    try
    {
        makingResidentPages ([&block]
        {
            for (auto* bank : { block.sourceBank.get(), block.sidechainBank.get(), block.outputBank.get() })
                if (bank != nullptr)
                    bank->makeNeededStates();
        });
    }
    catch (const std::bad_alloc&)
    {
        // The missing states keep reading minus infinity.
    }
}

void Loudness::forgetResidentPages() noexcept
{
    const std::lock_guard<std::mutex> lock (residentPagesLock);
    residentPages.clear();
}

void Loudness::offerResidentPages (const std::vector<PluginPageRange>& ranges) noexcept
{
    // Only for a real-time player: an offline render (an export, a fixture) waits for what it
    // needs and takes its faults where it writes, and its worker owes it nothing after a rebuild.
    if (ranges.empty() || ! isRealtimeBlock())
        return;

    // Every span's first pages before any span's rest: the blocks write all rings from their fronts at
    // once, at a few hundred kilobytes a second each. Taken from the back, so the fronts go in last.
    constexpr std::size_t front = 64 * 1024;

    try
    {
        const std::lock_guard<std::mutex> lock (residentPagesLock);
        residentPages.reserve (residentPages.size() + 2 * ranges.size());

        for (const auto& r : ranges)
            if (r.bytes > front)
                residentPages.push_back ({ static_cast<unsigned char*> (r.start) + front, r.bytes - front });

        for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
            residentPages.push_back ({ r->start, std::min (r->bytes, front) });
    }
    catch (const std::bad_alloc&)
    {
        // Left to the blocks, which fault the pages in as they reach them.
        return;
    }

    structuralWork.post (LoudnessStructuralWork::residentPages);
}

void Loudness::makeResidentPages() noexcept
{
    // A slice at a time: a rebuild that frees the storage waits for one slice at most.
    constexpr std::size_t slice = 256 * 1024;

    for (;;)
    {
        const std::lock_guard<std::mutex> lock (residentPagesLock);

        if (! pluginPopulateSome (residentPages, slice))
            return;
    }
}

void Loudness::prepareMeterBank (LoudnessMeterBank& bank, int channels, int type, int blockSize) const
{
    bank.prepare (channels, type, blockSize, getEnableGainCorrection(), getHostChannelSet(),
                  static_cast<double> (getSampleRate()), getChannelTypes());
}

void Loudness::resizeRangeTables (int channels)
{
    const auto n = static_cast<std::size_t> (std::max (channels, 0));
    measuredRanges.resize (n);
    distributionBounds.resize (n);
    distributionCentres.resize (n);
}

void Loudness::restartMeasurements()
{
    const auto blockSize = getBlockSizeSamples();
    const auto type = getMeasurementType();
    const auto channels = getNumInputs();

    // Prepared outside every lock: the audio thread keeps its old banks meanwhile. The
    // channel kinds go with them, so LFE and dual-mono handling survive a restart.
    LoudnessBlockProcessor::MeterBanks banks;
    std::vector<PluginPageRange> made;

    {
        const PluginResidentCollector collect (made, isRealtimeBlock());

        for (auto* slot : { &banks.source, &banks.sidechain, &banks.output })
        {
            *slot = std::make_unique<LoudnessMeterBank>();
            prepareMeterBank (**slot, channels, type, blockSize);
        }
    }

    {
        PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
        access->installMeterBanks (*this, std::move (banks));
        offerResidentPages (made);

        // Display values the block routine writes under the same mutex.
        LoudnessLimiterMeterFeature::reset();
        outputPeakDb = -std::numeric_limits<float>::infinity();
        outputPeakHoldDb = -std::numeric_limits<float>::infinity();
        gainStage.reset();
    }

    resizeHistory (true, true);
    setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, 0.0f);
}

void Loudness::resizeHistory (bool clear, bool rebuild)
{
    if (clear && rebuild)
    {
        // Built before the lock and freed after it: the audio thread, which takes the history lock
        // for every block, never waits for the allocation or the release of a whole history.
        // Where both do not fit, the present one is resized in place under the lock instead: its old
        // storage goes before the new is made.
        auto fresh = makeBeside<LoudnessHistory::Cleared> ([this] (auto& made) { history.getUnlocked().prepareCleared (made, getNumInputs()); });
        const PluginLocked<LoudnessHistory>::Access access (history);

        if (fresh != nullptr)
            access->adoptCleared (*fresh, getNumInputs());
        else
            resizeHistoryLocked (*access, true, true);

        return;
    }

    if (! clear && ! rebuild)
    {
        // A new history length: the rings' new room is made before the lock and what they gave
        // back freed after it; under it the kept values only move.
        auto room = makeBeside<LoudnessHistory::Kept> ([this] (auto& made) { history.getUnlocked().prepareKept (made, getNumInputs()); });
        const PluginLocked<LoudnessHistory>::Access access (history);

        if (room != nullptr)
            access->adoptKept (*room, getNumInputs());
        else
            resizeHistoryLocked (*access, false, false);

        return;
    }

    const PluginLocked<LoudnessHistory>::Access access (history);
    resizeHistoryLocked (*access, clear, rebuild);
}

void Loudness::resizeHistoryLocked (LoudnessHistory& target, bool clear, bool rebuild)
{
    target.resize (getNumInputs(), clear, rebuild);
}

void Loudness::reanalyze()
{
    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);

    if (access->numInputs.load() > 0 && getSampleRate() > 0.0f)
    {
        makingResidentPages ([&]
        {
            access->installMeterBanks (*this, {});
            prepareMeasurement (access->numOutputs.load(), 0, static_cast<double> (getSampleRate()));
        });
    }
}

void Loudness::arrangementChanged()
{
    reanalyze();
}

void Loudness::refreshMeasurementType()
{
    {
        const PluginLocked<LoudnessSnapshots>::Access access (snapshots);

        for (int slot = 0; slot < LoudnessSnapshots::numSlots; ++slot)
            access->clearSnapshot (slot, false);
    }

    // What the history gets is made before its lock, and what it had is freed after it.
    std::unique_ptr<LoudnessHistory::Cleared> fresh;
    std::unique_ptr<LoudnessHistory::Companion> companion, retired;
    const auto& unlocked = history.getUnlocked();

    if (getPhase() <= LOUDNESS_OPTIMIZATION_ANALYZING)
        fresh = makeBeside<LoudnessHistory::Cleared> ([&] (auto& made) { unlocked.prepareCleared (made, getNumInputs()); });
    else
        companion = unlocked.makeCompanion (getNumInputs(), LoudnessHistory::windowFor (*this));

    {
        const PluginLocked<LoudnessHistory>::Access access (history);

        if (getPhase() > LOUDNESS_OPTIMIZATION_ANALYZING)
            access->updateCompanion (false, companion, retired);
        else if (fresh != nullptr)
            access->adoptCleared (*fresh, getNumInputs());
        else
            resizeHistoryLocked (*access, true, true);
    }

    rangeAdaptationPrimed = false;
}

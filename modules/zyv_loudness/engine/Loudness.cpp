#include "zyv_loudness/engine/Loudness.h"

#include "zyv_loudness/engine/LoudnessSteering.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include "zyv_loudness/measurement/store/LoudnessAnalysisReset.h"

#include "zyv_common/core/PluginCommandLine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

namespace
{
// The engines whose listeners this thread is notifying now. Registering from
// inside a notification would wait for our own read lock for good, so it is
// refused as a deadlock instead.
struct NotifyingEngines
{
    std::array<const Loudness*, 16> engines {};
    std::size_t depth = 0;
};

thread_local NotifyingEngines notifying;

// Work that listeners asked to run once this thread no longer holds an engine's listener lock.
// Held through a plain pointer, so that a thread that never defers (the audio thread) has nothing
// to construct or destroy; the list is freed whenever it empties.
struct DeferredWork
{
    const Loudness* engine;
    std::function<void()> work;
};

thread_local std::vector<DeferredWork>* deferredWork = nullptr;

std::vector<DeferredWork> takeDeferredWork (const Loudness* engine)
{
    std::vector<DeferredWork> taken;

    if (deferredWork == nullptr)
        return taken;

    auto& pending = *deferredWork;
    const auto kept = std::stable_partition (pending.begin(), pending.end(),
                                             [engine] (const DeferredWork& w) { return w.engine != engine; });
    std::move (kept, pending.end(), std::back_inserter (taken));
    pending.erase (kept, pending.end());

    if (pending.empty())
    {
        delete deferredWork;
        deferredWork = nullptr;
    }

    return taken;
}
} // namespace

Loudness::ListenerReadScope::ListenerReadScope (const Loudness& engineToNotify)
    : engine (engineToNotify),
      exceptionsAtEntry (std::uncaught_exceptions()),
      lock (engineToNotify.listenerLock)
{
    if (notifying.depth < notifying.engines.size())
        notifying.engines[notifying.depth] = &engine;

    ++notifying.depth;
}

Loudness::ListenerReadScope::~ListenerReadScope()
{
    --notifying.depth;

    if (notifying.depth < notifying.engines.size())
        notifying.engines[notifying.depth] = nullptr;

    // A notification left by an exception drops its deferred work: the operation it belonged to failed.
    if (std::uncaught_exceptions() > exceptionsAtEntry && ! engine.isNotifyingOnThisThread())
        takeDeferredWork (&engine);
}

bool Loudness::isNotifyingOnThisThread() const noexcept
{
    const auto tracked = std::min (notifying.depth, notifying.engines.size());
    return std::find (notifying.engines.begin(), notifying.engines.begin() + static_cast<std::ptrdiff_t> (tracked), this)
           != notifying.engines.begin() + static_cast<std::ptrdiff_t> (tracked);
}

//==============================================================================
Loudness::Loudness()
    // The stores are handed the table, the settings and the small interfaces they need, never the engine.
    : LoudnessGlobals (*this, *this),
      LoudnessChannelArrangements (this, this),
      LoudnessPresets<PresetType::presets> (*this, *this, *this),
      LoudnessPresets<PresetType::themes> (*this, *this, *this)
{
    // The table's own reset: the engine's reset needs a complete engine and no listener is registered yet.
    LoudnessParams::LoudnessParams::reset (true, true, true);

    const auto isStandaloneApplication = juce::JUCEApplicationBase::createInstance != nullptr;
    auto* applicationManager = PluginLookAndFeelManager::getApplicationManager();
    lookAndFeelManager = isStandaloneApplication && applicationManager != nullptr ? applicationManager
                                                                                   : &ownLookAndFeelManager;

    history.getUnlocked().setEngine (this, &sampleCounter, false);
    setCaptureClock (isCaptureMode());

    openGlobalSettings();
    LoudnessParams::addListener (this);
    LoudnessBlockTrace::start();
}

Loudness::~Loudness()
{
    keptInputGrower.stop();
    structuralWork.detach();
    waitForOptimization();
    waitForOptimizationTask();
    setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
    LoudnessParams::removeListener (this);
    saveGlobalSettingsOnExit();
}

//==============================================================================
void Loudness::addListener (LoudnessListener* listener)
{
    if (isNotifyingOnThisThread())
        throw std::system_error (EDEADLK, std::generic_category());

    const std::unique_lock<std::shared_mutex> lock (listenerLock);
    listeners.push_back (listener);
}

void Loudness::removeListener (LoudnessListener* listener)
{
    if (isNotifyingOnThisThread())
        throw std::system_error (EDEADLK, std::generic_category());

    const std::unique_lock<std::shared_mutex> lock (listenerLock);
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

int Loudness::getNumListeners() const
{
    const std::shared_lock<std::shared_mutex> lock (listenerLock);
    return static_cast<int> (listeners.size());
}

void Loudness::notifyRefresh()
{
    notifyListeners ([] (LoudnessListener& l) { l.refresh(); });
}

void Loudness::notifyAppearance()
{
    notifyListeners ([] (LoudnessListener& l) { l.refreshAppearance(); });
}

void Loudness::runOutsideListenerLock (std::function<void()> work)
{
    if (! isNotifyingOnThisThread())
    {
        work();
        return;
    }

    if (deferredWork == nullptr)
        deferredWork = new std::vector<DeferredWork>();

    deferredWork->push_back ({ this, std::move (work) });
}

void Loudness::runWorkOutsideListenerLock()
{
    if (deferredWork == nullptr || isNotifyingOnThisThread())
        return;

    for (auto& entry : takeDeferredWork (this))
        entry.work();
}

//==============================================================================
void Loudness::setPlaybackState (std::int32_t newState)
{
    setPlaybackState (newState, nullptr);
}

void Loudness::setPlaybackState (std::int32_t newState, const Loudness* reference)
{
    // Called for every host block: a steady state costs no lock.
    const auto previous = reference != nullptr ? reference->getPlaybackState() : getPlaybackState();
    exchangePlaybackState (newState);
    const auto current = getPlaybackState();

    if (current == previous)
        return;

    notifyListeners ([previous, current] (LoudnessListener& l) { l.playbackStateChanged (previous, current); });
}

std::int32_t Loudness::setOptimizationState (std::int32_t newPhase)
{
    return setOptimizationState (newPhase, nullptr);
}

std::int32_t Loudness::setOptimizationState (std::int32_t newPhase, const Loudness* reference)
{
    const auto previous = reference != nullptr ? reference->getPhase() : getPhase();
    const auto swapped = exchangePhase (newPhase);
    const auto current = getPhase();

    if (current != previous)
        notifyListeners ([previous, current] (LoudnessListener& l) { l.optimizationStateChanged (previous, current); });

    return swapped;
}

std::int32_t Loudness::setPhase (std::int32_t newPhase) { return setOptimizationState (newPhase); }
void Loudness::startOptimization() { restartOptimizing(); }
std::int32_t Loudness::finishOptimization() { return waitForOptimization(); }
std::int32_t Loudness::completeOptimization() { return finishOptimizing(); }

void Loudness::waitForOptimizationTask()
{
    bool hasTask = false;

    {
        const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
        hasTask = access->optimizationTask.valid();
    }

    // Not under the analysis mutex: the task may need it to finish.
    if (hasTask)
        analysisState.getUnlocked().optimizationTask.wait();
}

bool Loudness::isOptimizationTaskRunning()
{
    if (getPhase() != LOUDNESS_OPTIMIZATION_RUNNING)
        return false;

    const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
    const auto& task = access->optimizationTask;
    return task.valid() && task.wait_for (std::chrono::seconds (0)) != std::future_status::ready;
}

std::int32_t Loudness::waitForOptimization()
{
    const auto found = getPhase();

    if (found != LOUDNESS_OPTIMIZATION_RUNNING)
        return found;

    // A phase left at "running" without a task has nothing to wait for.
    waitForOptimizationTask();
    return setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
}

std::int32_t Loudness::finishOptimizing()
{
    waitForOptimization();
    return setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
}

void Loudness::restartOptimizing()
{
    startOptimizing (false, true, [] (double) { return true; });
}

void Loudness::resetAnalysis()
{
    clearReferenceDistribution();

    switch (getPhase())
    {
        case LOUDNESS_OPTIMIZATION_OPTIMIZED: finishOptimizing(); break;
        case LOUDNESS_OPTIMIZATION_RUNNING:   abandonOptimization(); break;
        case LOUDNESS_OPTIMIZATION_ANALYZING: finishAnalysis(); break;
        default: break;
    }

    // Phases 0 and 1 have no analysis to forget: only the reference distribution goes.
    if (getPhase() <= LOUDNESS_OPTIMIZATION_ANALYZING)
        return;

    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
        const PluginLocked<LoudnessHistory>::Access historyAccess (history);
        LoudnessAnalysisReset::clearStore (analysis->analysisTimeline, *historyAccess);
    }

    setOptimizationState (LOUDNESS_OPTIMIZATION_IDLE);
}

//==============================================================================
void Loudness::reset (bool parameters, bool blockSize, bool silent)
{
    reset (parameters, blockSize, silent, {});
}

void Loudness::reset (bool parameters, bool blockSize, bool silent, const ResetExclusion& keep)
{
    suspendProcessing();

    struct Resume
    {
        Loudness& engine;
        ~Resume() { engine.resumeProcessing(); }
    } const resume { *this };

    notifyListeners ([=] (LoudnessListener& l) { l.resetBegan (parameters, blockSize, silent); });

    resetAnalysis();
    resetToDefaults (parameters, blockSize, silent, keep);

    if (parameters)
    {
        setDisplayHint (1, -1);

        if (! keep || ! keep (resetKindBool, PLUGIN_PARAM_BOOL_RANGE_AUTO))
            manualRanges = false;
    }

    notifyListeners ([=] (LoudnessListener& l) { l.resetEnded (parameters, blockSize, silent); });
}

bool Loudness::keepRangeParametersOnReset (int kind, int index)
{
    return forcedRangesResetFilter (kind, index);
}

LoudnessTimeline* Loudness::waitForTimeline (Loudness* engine)
{
    auto& target = engine != nullptr ? *engine : *this;
    refreshDistributionTargets (target);
    const PluginLocked<LoudnessAnalysisState>::Access access (target.analysisState);
    return &access->analysisTimeline;
}

void Loudness::suspendProcessing()
{
    if (suspensionCount.fetch_add (1) > 0)
        return;

    // A host's call while its audio runs in real time waits for a block inside the engine, never
    // for a rebuild holding the engine mutex on the worker (the stand-in plays meanwhile, and learns
    // nothing): a host (Ardour) plays its blocks past the plug-in while its call runs. The block
    // raises its flag before it reads the count, so one that read it before the raise is seen here.
    if (isHostCallInRealTime())
    {
        while (blockInEngine.load())
            std::this_thread::yield();
        return;
    }

    // Twice, so that a block waiting for the mutex also gets through before the suspension counts.
    for (int i = 0; i < 2; ++i)
    {
        const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
        juce::ignoreUnused (access);
    }
}

void Loudness::resumeProcessing()
{
    if (suspensionCount.fetch_sub (1) <= 0)
        suspensionCount.store (0);
}

//==============================================================================
void Loudness::setHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet)
{
    {
        // The banks read the channel set while they measure.
        const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
        storeHostChannelSet (channelSet);
    }

    applyArrangement (true);
    notifyListeners ([&channelSet] (LoudnessListener& l) { l.channelSetChanged (channelSet); });
}

void Loudness::copyStateFrom (const Loudness* source, bool parametersOnly)
{
    reapplyGroups (source, parametersOnly);

    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (*this);
    if (source != nullptr)
    {
        const auto& sourcePresets = static_cast<const LoudnessPresets<PresetType::presets>&> (*source);
        presets.setLoadedName (sourcePresets.getLoadedName());
        presets.setLoadedPresetForcesLoadPresetRanges (sourcePresets.getLoadedPresetForcesLoadPresetRanges());
    }
    else
    {
        presets.setLoadedName ({});
        presets.setLoadedPresetForcesLoadPresetRanges (false);
    }

    if (parametersOnly)
        return;

    auto playback = getPlaybackState();
    auto phase = getPhase();

    if (source != nullptr)
    {
        {
            // A fresh engine's worker may be preparing its banks, which read the channel set.
            const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
            copyArrangementFrom (*source);
        }

        applyArrangement (false);

        // Both engines' workers rebuild their reference distributions under their analysis locks.
        LoudnessReferenceDistribution copied;
        {
            const PluginLocked<LoudnessAnalysisState>::Access access (const_cast<Loudness*> (source)->analysisState);
            copied.copyFrom (source->referenceDistribution);
        }
        {
            const PluginLocked<LoudnessAnalysisState>::Access access (analysisState);
            referenceDistribution.moveFrom (copied);
        }
        playback = source->getPlaybackState();
        phase = source->getPhase();
    }

    setPlaybackState (playback);
    setOptimizationState (phase);
    notifyAppearance();
}

void Loudness::publishArrangement (AppliedArrangement& fresh) noexcept
{
    // The block routine reads the channel flags and kinds for a whole block under this mutex;
    // the swap only exchanges storage, and the old lists are freed by the caller after it.
    const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    LoudnessChannelArrangements::publishArrangement (fresh);
}

bool Loudness::jumpOnReset() const { return true; }
bool Loudness::jumpOnDiscontinuity() const { return false; }

int Loudness::getNumInputs() const noexcept { return blockState.getUnlocked().numInputs.load(); }
int Loudness::getNumOutputs() const noexcept { return blockState.getUnlocked().numOutputs.load(); }

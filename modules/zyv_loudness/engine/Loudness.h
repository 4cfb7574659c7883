#pragma once

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginAllocMonitor.h"
#include "zyv_common/processor/PluginBase.h"
#include "zyv_common/processor/PluginLocked.h"
#include "zyv_common/processor/PluginOptionalBase.h"
#include "zyv_common/processor/PluginPlaybackState.h"
#include "zyv_loudness/dynamics/LoudnessCompensationFeature.h"
#include "zyv_loudness/dynamics/LoudnessLimiterMeterFeature.h"
#include "zyv_loudness/engine/LoudnessAnalysisState.h"
#include "zyv_loudness/engine/LoudnessBlockProcessor.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/engine/LoudnessOptimizationState.h"
#include "zyv_loudness/measurement/LoudnessHistory.h"
#include "zyv_loudness/presets/LoudnessChannelArrangements.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/presets/LoudnessPresets.h"
#include "zyv_loudness/presets/LoudnessSnapshots.h"
#include "zyv_loudness/processor/LoudnessParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <shared_mutex>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessContourFrequencyResponseFeature;
class LoudnessAdaptiveSPLFeature;
class LoudnessLevelerFeature;
class LoudnessOptimizerCompensationFeature;
class LoudnessSyncFeature;
class LoudnessProgramChangeFeature;

/**
    The loudness engine: one per processor. It is at once the parameter table,
    the global settings, the channel arrangement, the preset and theme stores and
    the playback and optimisation state, and it tells its LoudnessListeners of
    every change of state.

    Lock order, everywhere: engine mutex (blockState), analysis mutex
    (analysisState), history mutex, snapshot mutex (snapshots). Listeners are
    notified only after the engine mutex has been released.
*/
class Loudness : public PluginBase,
                 public PluginAllocMonitor,
                 public PluginParamsListener,
                 public LoudnessGlobals,
                 public LoudnessChannelArrangements,
                 public LoudnessParams,
                 public LoudnessPresets<PresetType::presets>,
                 public LoudnessPresets<PresetType::themes>,
                 public PluginPlaybackState,
                 public LoudnessOptimizationState,
                 public PluginOptionalBase<LoudnessContourFrequencyResponseFeature, false>,
                 public PluginOptionalBase<LoudnessAdaptiveSPLFeature, false>,
                 public PluginOptionalBase<LoudnessLevelerFeature, false>,
                 public PluginOptionalBase<LoudnessCompensationFeature, true>,
                 public PluginOptionalBase<LoudnessLimiterMeterFeature, true>,
                 public PluginOptionalBase<LoudnessOptimizerCompensationFeature, false>,
                 public PluginOptionalBase<LoudnessSyncFeature, false>,
                 public PluginOptionalBase<LoudnessProgramChangeFeature, false>
{
public:
    /** Progress of a long task from 0 to 1; answering false cancels it. */
    using ProgressCallback = std::function<bool (double)>;

    /** A complete engine with default parameters and the global settings read. */
    Loudness();
    /** Waits for a running optimisation, leaves its table and saves the global settings. */
    ~Loudness() override;

    //==============================================================================
    /** Appends a listener (no duplicate check); throws a deadlock error from inside a notification. */
    void addListener (LoudnessListener* listener);
    /** Removes every entry of a listener; throws a deadlock error from inside a notification. */
    void removeListener (LoudnessListener* listener);
    /** Number of listener entries, duplicates counted. */
    int getNumListeners() const;
    /** Tells every listener to refresh its values. */
    void notifyRefresh();
    /** Tells every listener to redraw everything. */
    void notifyAppearance();

    //==============================================================================
    /** Sets the playback state; listeners hear of a change. */
    void setPlaybackState (std::int32_t newState) override;
    /** The same, comparing with the reference engine's state when one is given. */
    void setPlaybackState (std::int32_t newState, const Loudness* reference);
    /** Sets the optimisation phase and answers the previous one; listeners hear of a change. */
    virtual std::int32_t setOptimizationState (std::int32_t newPhase);
    /** The same, comparing with the reference engine's phase when one is given. */
    std::int32_t setOptimizationState (std::int32_t newPhase, const Loudness* reference);

    /** Waits for a running optimisation, then phase 3; answers the phase found, or what the phase change answered. */
    virtual std::int32_t waitForOptimization();
    /** waitForOptimization, then phase 3 in any case. */
    virtual std::int32_t finishOptimizing();
    /** startOptimizing without waiting, in parallel, never cancelled. */
    virtual void restartOptimizing();
    /** Waits for a running optimisation, then starts a new one as an asynchronous task. */
    void startOptimizing (bool wait, bool parallel, ProgressCallback progress);
    /** Settles a running analysis or optimisation and returns the phase to 0. */
    void resetAnalysis() override;

    std::int32_t setPhase (std::int32_t newPhase) override;
    void startOptimization() override;
    std::int32_t finishOptimization() override;
    std::int32_t completeOptimization() override;

    //==============================================================================
    /** Reset with no keep predicate. */
    void reset (bool parameters, bool blockSize, bool silent) override;
    /** Clears the analysis and writes the defaults, between resetBegins and resetEnded, with processing suspended. */
    void reset (bool parameters, bool blockSize, bool silent, const ResetExclusion& keep);
    /** Raises the suspension count; the first raise lets a running block finish. */
    void suspendProcessing();
    /** Lowers the suspension count, never below 0. */
    void resumeProcessing();
    /** Suspensions in force. */
    std::int32_t getSuspensionCount() const noexcept { return suspensionCount.load(); }

    //==============================================================================
    /** Prepares for a host configuration. */
    void prepare (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate);
    /** Latches the tempo and rebuilds the block state when anything (or force) asks for it. */
    void reconfigure (int numInputs, int numOutputs, bool force, double newSampleRate);
    /** Stores the host's main-bus channel set, re-applies the arrangement and tells the listeners. */
    void setHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet);

    /** Whether the gains jump to their targets after a reset. */
    virtual bool jumpOnReset() const;
    /** Whether a discontinuity of the input positions makes the gains jump. */
    virtual bool jumpOnDiscontinuity() const;

    //==============================================================================
    /** The block routine, single precision; views may have 0 channels and may share channels (in place). */
    void process (int numInputs, int numOutputs,
                  const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& detector,
                  juce::AudioBuffer<float>& output, std::int64_t position, bool bypassed);
    /** The block routine, double precision. */
    void processDouble (int numInputs, int numOutputs,
                        const juce::AudioBuffer<double>& input, const juce::AudioBuffer<double>& detector,
                        juce::AudioBuffer<double>& output, std::int64_t position, bool bypassed);

    /** Input channels of the last rebuild. */
    int getNumInputs() const noexcept;
    /** Output channels of the last rebuild. */
    int getNumOutputs() const noexcept;
    /** The gain the last block left for its last channel, dB. */
    float getLastGainDb() const noexcept { return lastGainDb; }
    /** Samples processed by the block routine. */
    std::int64_t getSampleCounter() const noexcept { return sampleCounter; }
    /** The maximum host block length last given to prepare. */
    int getMaxHostBlockSize() const noexcept { return maxHostBlockSize; }

    //==============================================================================
    /** The look-and-feel manager in use. */
    PluginLookAndFeelManager* getLookAndFeelManager() const noexcept { return lookAndFeelManager; }
    /** The processor that owns the engine, or nullptr. */
    LoudnessAudioProcessor* getProcessor() const noexcept { return ownerProcessor; }
    /** Set by the processor when it takes the engine on. */
    void setProcessor (LoudnessAudioProcessor* processor) noexcept { ownerProcessor = processor; }
    /** Whether an editor is open. */
    bool isEditorOpen() const noexcept { return editorOpen.load(); }
    /** Set while an editor is open. */
    void setEditorOpen (bool open) noexcept { editorOpen.store (open); }

private:
    class ListenerReadScope;

    template <typename Notification>
    void notifyListeners (Notification&& notification);

    void reconfigureLocked (PluginLocked<LoudnessBlockProcessor>::Access& access,
                            int numInputs, int numOutputs, bool force, double newSampleRate);
    void waitForOptimizationTask();
    bool isNotifyingOnThisThread() const noexcept;

    template <typename Sample>
    void passThrough (int numInputs, int numOutputs, const juce::AudioBuffer<Sample>& input,
                      juce::AudioBuffer<Sample>& output, std::int64_t position, bool bypassed);

    PluginLocked<LoudnessBlockProcessor> blockState;
    PluginLocked<LoudnessAnalysisState> analysisState;
    PluginLocked<LoudnessHistory> history;
    PluginLocked<LoudnessSnapshots> snapshots;
    bool rangeAdaptationPrimed = false;
    mutable std::shared_mutex listenerLock;
    std::vector<LoudnessListener*> listeners;
    PluginLookAndFeelManager ownLookAndFeelManager;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    std::atomic<bool> reconfiguring { false };
    std::atomic<std::int32_t> suspensionCount { 0 };
    std::atomic<bool> endOfInput { false };
    float pendingGainDb = 0.0f;
    float pendingGainSmoothing = 0.2f;
    float outputPeakDb = -std::numeric_limits<float>::infinity();
    float outputPeakHoldDb = -std::numeric_limits<float>::infinity();
    float gainRateDbPerSample = 0.0f;
    float lastGainDb = 0.0f;
    float limiterCeilingDb = -std::numeric_limits<float>::infinity();
    std::int32_t maxHostBlockSize = 0;
    std::atomic<bool> parametersChanged { true };
    std::int64_t sampleCounter = 0;
    LoudnessAudioProcessor* ownerProcessor = nullptr;
    std::atomic<bool> editorOpen { false };

    Loudness (const Loudness&) = delete;
    Loudness& operator= (const Loudness&) = delete;
};

/** Holds the read side of the listener lock and marks this thread as notifying the engine. */
class Loudness::ListenerReadScope
{
public:
    explicit ListenerReadScope (const Loudness& engine);
    ~ListenerReadScope();

    ListenerReadScope (const ListenerReadScope&) = delete;
    ListenerReadScope& operator= (const ListenerReadScope&) = delete;

private:
    std::shared_lock<std::shared_mutex> lock;
};

template <typename Notification>
void Loudness::notifyListeners (Notification&& notification)
{
    const ListenerReadScope scope (*this);

    for (auto* listener : listeners)
        notification (*listener);
}

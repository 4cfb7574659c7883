#pragma once

#include "zyv_common/dsp/PluginResidentPages.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginAllocMonitor.h"
#include "zyv_common/processor/PluginBase.h"
#include "zyv_common/processor/PluginLocked.h"
#include "zyv_common/processor/PluginOptionalBase.h"
#include "zyv_common/processor/PluginPlaybackState.h"
#include "zyv_loudness/dynamics/LoudnessCompensationFeature.h"
#include "zyv_loudness/dynamics/LoudnessDetectorEQSmoother.h"
#include "zyv_loudness/dynamics/LoudnessGainStage.h"
#include "zyv_loudness/dynamics/LoudnessLimiterMeterFeature.h"
#include "zyv_loudness/engine/LoudnessAnalysisState.h"
#include "zyv_loudness/engine/LoudnessBlockCall.h"
#include "zyv_loudness/engine/LoudnessBlockProcessor.h"
#include "zyv_loudness/engine/LoudnessBlockTrace.h"
#include "zyv_loudness/engine/LoudnessDryDelay.h"
#include "zyv_loudness/engine/LoudnessKeptInputGrower.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/measurement/store/LoudnessOptimizationState.h"
#include "zyv_loudness/engine/LoudnessStandInGains.h"
#include "zyv_loudness/engine/LoudnessStructuralWork.h"
#include "zyv_loudness/filters/LoudnessDetectorEQMonitor.h"
#include "zyv_loudness/measurement/store/LoudnessDistribution.h"
#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/measurement/store/LoudnessLookaheadWindow.h"
#include "zyv_loudness/measurement/store/LoudnessReferenceDistribution.h"
#include "zyv_loudness/presets/LoudnessChannelArrangements.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/presets/LoudnessPresets.h"
#include "zyv_loudness/presets/LoudnessSnapshots.h"
#include "zyv_loudness/presets/LoudnessSourceChannels.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <limits>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace juce
{
class Component;
class FileChooser;
} // namespace juce

/** Where a block's measurements come from, and so where they go. */
enum LoudnessMeasurementSourceMode : int
{
    MEASUREMENT_SOURCE_LIVE = 0,           ///< live input: the display history only
    MEASUREMENT_SOURCE_FILE_ANALYSIS = 1,  ///< a loaded file plays while it is analysed
    MEASUREMENT_SOURCE_FILE_OPTIMISED = 2, ///< a loaded file plays after the optimisation
    MEASUREMENT_SOURCE_SELF_TEST = 3       ///< a self-test run with positions
};

class LoudnessAudioProcessor;
class LoudnessFastAnalysis;
struct FastAnalyzeItem;
struct FastAnalysisPending;
struct LoudnessOptimizationTask;

/**
    The loudness engine: one per processor. It is at once the parameter table,
    the global settings, the channel arrangement, the preset and theme stores and
    the playback and optimisation state, and it tells its LoudnessListeners of
    every change of state. The stores reach back only to the table, the global
    settings and the two small interfaces it implements for them.

    Lock order, everywhere: engine mutex (blockState), analysis mutex
    (analysisState), history mutex, snapshot mutex (snapshots). Listeners are
    notified only after the engine mutex has been released.
*/
class Loudness : public PluginBase,
                 public PluginAllocMonitor,
                 public PluginParamsListener,
                 public LoudnessSourceChannels,
                 public LoudnessPresetLoadHost,
                 public LoudnessGlobals,
                 public LoudnessChannelArrangements,
                 public LoudnessParams,
                 public LoudnessPresets<PresetType::presets>,
                 public LoudnessPresets<PresetType::themes>,
                 public PluginPlaybackState,
                 public LoudnessOptimizationState,
                 public PluginOptionalBase<LoudnessCompensationFeature, true>,
                 public PluginOptionalBase<LoudnessLimiterMeterFeature, true>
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
    /** Runs work now or, on a thread inside a notification of this engine, once the listener lock is
        released: for hooks that wait for the host's callback lock, which the audio thread holds while
        it notifies. */
    void runOutsideListenerLock (std::function<void()> work);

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
    /** Waits for a running optimisation, then ranks a copy of the timeline as an asynchronous task; with wait, false when cancelled, std::bad_alloc when out of memory. */
    bool startOptimizing (bool wait, bool parallel, ProgressCallback progress);
    /** Settles a running analysis or optimisation and returns the phase to 0. */
    void resetAnalysis() override;

    //==============================================================================
    // Fast analysis and the distributions.

    /** Fills more of a buffer under analysis: answers how many of its samples are now ready (all of
        them once done), or -1 to cancel. */
    using SampleFeed = std::function<std::int64_t()>;

    /** Measures a whole buffer on every core into the analysis timeline, histograms and rings; false when cancelled, and
        std::bad_alloc once the workers stopped when one ran out of memory. oneKindPerPass measures each kind in a pass of its
        own, as adaptive edges always do. With a feed, the calling thread fills the buffer while the workers measure each part. */
    bool fastAnalyze (const juce::AudioBuffer<float>& buffer, ProgressCallback progress = [] (double) { return true; },
                      bool oneKindPerPass = false, const SampleFeed& feed = {});
    /** Where a block's measurements come from: a LoudnessMeasurementSourceMode. */
    int getMeasurementSourceMode (int blockIndex) const noexcept;
    /** The analysis and stage timelines and the optimisation future, with the analysis mutex. */
    PluginLocked<LoudnessAnalysisState>& getAnalysisState() noexcept { return analysisState; }
    /** The target distribution. */
    LoudnessDistribution& getDistribution() noexcept { return distribution; }
    /** The target level of a block from its source level and percentile, by "distributionType". */
    float mapToTargetLevel (float sourceLevel, float percentile) noexcept;
    /** The reference distribution, emptied with every analysis reset. */
    LoudnessReferenceDistribution& getReferenceDistribution() noexcept { return referenceDistribution; }
    /** The reference distribution, emptied with every analysis reset. */
    const LoudnessReferenceDistribution& getReferenceDistribution() const noexcept { return referenceDistribution; }
    /** Empties the reference distribution, without a lock. */
    void clearReferenceDistribution();
    /** Loads the reference distribution from a file (relative to the working directory) analysed like this
        engine, then applies its ranges; false, with nothing changed, when it cannot be read or analysed. */
    bool loadReferenceDistribution (const char* fileName);
    /** Whether the reference distribution holds the current type. */
    bool hasReferenceDistributionForAnalysis() const;
    /** Rebuilds a loaded reference distribution for the source percentiles and applies its ranges. */
    void rebuildReferenceDistribution();

    std::int32_t setPhase (std::int32_t newPhase) override;
    void startOptimization() override;
    std::int32_t finishOptimization() override;
    std::int32_t completeOptimization() override;

    //==============================================================================
    /** Reset with no keep predicate. */
    void reset (bool parameters, bool blockSize, bool silent) override;
    /** Clears the analysis and writes the defaults, between resetBegan and resetEnded, with processing suspended. */
    void reset (bool parameters, bool blockSize, bool silent, const ResetExclusion& keep);

    /** The keep predicate of a reset before a preset that forces its ranges (the preset
        stores' forcedRangesResetFilter with the process's settings). */
    static bool keepRangeParametersOnReset (int kind, int index);

    /** Waits for any holder of the analysis mutex of the engine (this one when none is given) and returns its timeline. */
    LoudnessTimeline* waitForTimeline (Loudness* engine = nullptr);
    /** Raises the suspension count; the first raise lets a running block finish (in a host's call
        while its audio runs in real time, only a block: never a rebuild holding the engine). */
    void suspendProcessing();
    /** Lowers the suspension count, never below 0. */
    void resumeProcessing();
    /** Suspensions in force. */
    std::int32_t getSuspensionCount() const noexcept { return suspensionCount.load(); }

    //==============================================================================
    /** Prepares for a host configuration: fresh meter banks, the detector EQ, then reconfigure. */
    void prepare (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate);
    /** A real-time host's activation that changes nothing (same rate, channels and largest block)
        while a rebuild is in flight: the worker prepares after that rebuild, and this returns at
        once; false (nothing done) where the call must prepare itself. */
    bool prepareAfterRebuild (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate);
    /** Whether the engine holds this host configuration (rate, channels, largest block) and the
        last rebuild did not fail: a prepare for it would change nothing but the engine's past. */
    bool isPreparedFor (int maximumHostBlockSize, int numInputs, int numOutputs, double newSampleRate) const noexcept;
    /** Latches the tempo and rebuilds the block state when anything (or force) asks for it. */
    /** A rebuild during audio starts its delay line from the input it replaces, so the output
        keeps its delay; a fresh one starts from zeros. */
    void reconfigure (int numInputs, int numOutputs, bool force, double newSampleRate, bool fresh = false);
    /** reconfigure with the channel counts of the last rebuild and the table's sample rate. */
    void reconfigureCurrent (bool force, bool fresh = false);
    /** Rebuilds the rows for a longer largest host block, keeping the rest of the configuration. */
    void reserveHostBlockSize (int maximumHostBlockSize);
    /** Prepares the detector-EQ holder for a channel count, block size (0: the host's) and rate. */
    void prepareMeasurement (int channels, int blockSize, double newSampleRate);
    /** Fresh meter banks and re-primed rows with the present lengths, under the engine mutex. */
    void resetMeasurementsLocked();
    /** Prepares three banks outside every lock, installs them and clears the history and limiter meter. */
    void restartMeasurements();
    /** Takes the history mutex and resizes the history. */
    void resizeHistory (bool clear, bool rebuild);
    /** Fresh meter banks and detector EQ for the present configuration. */
    virtual void reanalyze();
    /** Clears every snapshot and rebuilds the history (or its companion) for the current type. */
    void refreshMeasurementType();
    /** Stores the host's main-bus channel set, re-applies the arrangement and tells the listeners. */
    void setHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet);
    /**
        Gives this engine another's state: the parameters (listeners hear what differs), the loaded
        preset, and unless parametersOnly the arrangement, reference distribution, playback state and
        optimisation phase. Without a source the parameters are re-applied and the preset forgotten.
    */
    void copyStateFrom (const Loudness* source, bool parametersOnly);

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
    /** The block routine on one buffer that is input, detector and output at once. */
    void processInPlace (int numInputs, int numOutputs, juce::AudioBuffer<float>& buffer, std::int64_t position, bool bypassed);
    /** The in-place block routine, double precision. */
    void processInPlaceDouble (int numInputs, int numOutputs, juce::AudioBuffer<double>& buffer, std::int64_t position, bool bypassed);
    /** Who runs the blocks: the processor says so before each one. */
    enum class BlockMode : std::int32_t
    {
        unknown = 0,  ///< no processor: a PlayingOffline state stands for an offline render
        realtime = 1, ///< a device or a host's real-time callback, which never waits or allocates
        offline = 2   ///< a host's offline render or an export, which may wait for what it needs
    };
    /** Sets who runs the next blocks. */
    void setBlockMode (BlockMode newMode) noexcept { blockMode.store (static_cast<std::int32_t> (newMode)); }
    /** Whether the blocks run as an offline render, which may wait and allocate. */
    bool isOfflineBlock() const noexcept;
    /** Whether the blocks run in a real-time callback that must never wait. */
    bool isRealtimeBlock() const noexcept { return blockMode.load() == static_cast<std::int32_t> (BlockMode::realtime); }

    /** Offline, on the thread that renders: a render begins before the next block. The engine is
        rebuilt afresh (latency of zeros, meters and gains new) and then hears again the last
        keepSamples of the input it was handed (a pre-roll the host fed before its transport said
        so), at most its latency. */
    void startRender (int keepSamples, bool bypassed, bool doublePrecision);

    /** Asks for a fresh start of meters, gains and delay lines (a file's play, jump or loop wrap):
        on the worker when this thread must not wait, else at once. Never blocks a real-time thread. */
    void requestFreshStart() noexcept;
    /** True from a request until its fresh start has been made; the file player plays silence meanwhile. */
    bool isFreshStartPending() const noexcept { return freshStartsDone.load() != freshStartsAsked.load(); }
    /** Makes the fresh starts asked for so far. Not on a real-time thread. */
    void runFreshStart();
    /** The worker's share of a host's activation left to it: what prepare sets, in the present configuration. */
    void runDeferredPrepare();
    /** The meters and the measurement for a host configuration (-1 outputs: the engine's own), under the engine mutex. */
    void prepareMeters (int numOutputs, double newSampleRate);
    /** The one implementation behind process and processInPlace; position -1 stands for none. */
    void processBuffers (int numInputs, int numOutputs,
                         const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& detector,
                         juce::AudioBuffer<float>& output, std::int64_t position, bool bypassed);
    /** processBuffers in double precision. */
    void processBuffersDouble (int numInputs, int numOutputs,
                               const juce::AudioBuffer<double>& input, const juce::AudioBuffer<double>& detector,
                               juce::AudioBuffer<double>& output, std::int64_t position, bool bypassed);
    /** While "thresholdLink" is on, "limiterCeiling" follows "limiterThreshold". */
    void linkLimiterCeiling();
    /** Set by the file paths while they feed samples past the end of a file: the rows then drain unmeasured. */
    void setEndOfInput (bool ended) noexcept { endOfInput.store (ended); }
    /** Whether the file paths are feeding samples past the end of a file. */
    bool isEndOfInput() const noexcept { return endOfInput.load(); }
    /** The largest newest output peak over the channels, dB. */
    float getOutputPeakDb() const noexcept { return outputPeakDb; }
    /** The largest windowed output peak over the channels, dB. */
    float getOutputPeakHoldDb() const noexcept { return outputPeakHoldDb; }
    /** The limiter ceiling in force, minus infinity while the limiter is off. */
    float getLimiterCeilingDb() const noexcept { return gainStage.getLimiterCeilingDb(); }
    /** The detector-EQ monitor of the output stage. */
    const LoudnessDetectorEQMonitor& getDetectorEQMonitor() const noexcept { return detectorEQMonitor; }

    //==============================================================================
    /** The signed look-ahead in engine blocks: the whole count and the fraction. */
    std::pair<int, float> getLookaheadInBlocks() const noexcept;
    /** Blocks the budget sum occupies, rounded up; 0 without budgets. */
    int getBudgetBlockCount() const noexcept;
    /** The block ring's length: twice the budget blocks plus 2. */
    int getBlockRingSize() const noexcept;
    /** The pre-roll of a type (13: 3 s) in samples, rounded up to whole blocks. */
    int getAnalysisWindowSamples (int type) const noexcept;

    //==============================================================================
    /** The sidechain bank, read without a lock. */
    LoudnessMeterBank* getSidechainBank() const noexcept;
    /** The output bank, read without a lock. */
    LoudnessMeterBank* getOutputBank() const noexcept;
    /** The sidechain bank, read under the engine mutex. */
    LoudnessMeterBank* getSidechainBankLocked();
    /** The output bank, read under the engine mutex. */
    LoudnessMeterBank* getOutputBankLocked();
    /** Whether the output bank measures a type, asked under the engine mutex; false without a bank. */
    bool outputMeterHasLoudnessType (int type);
    /** The sidechain bank with its loudness range (minus infinity without a bank). */
    std::pair<LoudnessMeterBank*, float> getSidechainLoudnessRange() const noexcept;
    /** Whether a sidechain channel is measured (throws std::out_of_range for a bad channel or no bank). */
    bool isSidechainChannelUsed (int channelIndex) const;
    /** 1 for a linked type, else the input channels. */
    int getInputChannelCountForType (int type) const noexcept;
    /** 1 for a linked type, else the output channels. */
    int getOutputChannelCountForType (int type) const noexcept;
    /** The processing latency in samples. */
    int getLatencySamples() const noexcept;
    /** The latency the host is told while "delayCompensation" is on, else 0: the one the settings give
        (getSettingsLatency), which a pending rebuild brings the rows to; the rows' own after a failed one. */
    int getReportedLatency() const noexcept;
    /** The rows' latency that the current settings and rate give, whether or not a rebuild has run. */
    int getSettingsLatency() const noexcept;
    /** The rows' latency for an engine block and a look-ahead budget, in samples. */
    static std::int32_t latencyForBudget (int blockSize, int budget) noexcept;
    /** The display's latency offset. */
    int getLatencyOffset() const noexcept;
    /** Samples the latency buffer holds after the last input stage. */
    int getInputAvailable() const noexcept;
    /** The look-ahead delay in samples. */
    int getDelaySamples() const noexcept;
    /** Gain-stage blocks since the last rebuild. */
    std::int64_t getGainBlockCount() const noexcept;
    /** The limiter reduction the meters show. */
    float getDisplayReductionDb() const noexcept;
    /** "gainReduction" while "vibeCheck" is on, else the smoothed pending gain. */
    float getDisplayGainDb() const noexcept;
    /** The vibe-check swing's next target in dB: negative while the gain heads down (attack), positive on the way up. */
    float getVibePhase() const noexcept { return gainStage.getVibePhaseDb(); }
    /** "showStats" on or "meterTypeV2" 0. */
    bool isStatsOrDefaultMeter() const noexcept;
    /** "deltaField" or "vibeCheck" on. */
    bool isDeltaOrVibe() const noexcept;
    /** "breath" or "vibeCheck" on. */
    bool isBreathOrVibe() const noexcept;
    /** Whether a level lies in the source range of a type (13: the current type). */
    bool isInSourceRange (int type, float level) const noexcept;
    /** Whole engine blocks in a sample count (at least 1) and the unrounded quotient. */
    std::pair<int, float> samplesToBlocks (float samples) const noexcept;
    /** Seconds plus one block in samples, rounded up to whole blocks. */
    int secondsToBlockSamples (float seconds) const noexcept;
    /** The next range adaptation starts from cleared histograms. */
    void clearRangeAdaptationPrimed() noexcept { rangeAdaptationPrimed = false; }
    /** Returns once a running block has finished; never from the block routine. */
    void waitForBlock();
    /** Lowest level at lowFraction and highest at highFraction of the level histograms of a type (13: the current
        one) on a channel (-1: every channel of a per-channel type, else channel 0); (0, -70) without data. */
    void getPercentileRange (float& low, float& high, int type, int channel, float lowFraction, float highFraction);
    /** Writes the two percentile parameters and stores the percentile range of a type (13: the current one)
        as the measured range of every channel (linked types) or of each channel (per-channel types). */
    void setSourceRangeFromPercentiles (int type, float lowFraction, float highFraction);
    /** The measured range of a type on a channel, read under its mutex; (-70, 0) when there is none. */
    std::pair<float, float> getMeasuredRange (int channel, int type) const;
    /** The rank of x (limited to 0..1) in the reference distribution of a type (13: the current one); x itself without one.
        A plain read: the caller holds the analysis lock or owns the engine. */
    float getPercentileRank (int type, float x) const;

    //==============================================================================
    // The dynamics maths on this engine's parameters and state.

    /** The knee width of the transfer curve, dB. */
    float getKneeWidth() const noexcept;
    /** The transfer curve's output level for a measured level (see the free compressLoudness). */
    float compressLoudness (float level, float sourceLevel, float* levelOut, float currentGain) const noexcept;
    /** The low-level gate's hold on one channel's ballistics time. */
    void applyGateBallistics (std::vector<LoudnessChannelGainState>& states, int channelIndex, float& time,
                              bool useAttackSet, bool advance, float level, float threshold) const noexcept;
    /** Distribution ranges of a type (13: all) from the measured ranges, unless "loadPresetRanges" or the loaded
        preset keeps the preset's own. Throws the system error when the global settings lock cannot be taken. */
    void applyMeasuredRanges (int type, int channelIndex);
    /** Distribution ranges of a type from the reference distribution, gated as applyMeasuredRanges; no type has reference data yet. */
    void applyReferenceRanges (int type);
    /** Whether "loadPresetRanges" or the loaded preset keeps the preset's ranges from the measured ones. */
    bool keepsPresetRanges() const;
    /** The compensation gain the gain stage adds, dB. */
    float getGainDb() const noexcept;
    /** One compensation-learning step from the output bank; true when the learned gain changed. */
    bool updateLearnedGain (const LoudnessMeterBank& outputMeters);
    /** "compensationLearn" changed. */
    void onLearnChanged (bool learn);
    /** "compensationMode" changed. */
    void onParameterChanged (int newMode) noexcept;
    /** One smoothing step of the detector-EQ settings for a gain block; engine mutex held. */
    LoudnessDetectorEQ::Settings updateFilterSmoothing (std::int64_t token) noexcept;

    //==============================================================================
    // The measurement store on this engine. The Locked forms take the analysis lock (and
    // the history lock where named); the others expect the caller to hold them.

    /** The largest finite value of a series over the analysis timeline; minus infinity for none. */
    float getTimelineMax (int type, int series);
    /** getTimelineMax of the sample peak's source series. */
    float getTimelinePeak();
    /**
        Orders block indices by the source value of a (type, channel) of a timeline: below first,
        equal values by index; a NaN orders neither way. Reads through getSlot, so a block past
        the end grows the timeline.
    */
    static bool compareTimelineBlocks (LoudnessTimeline& timeline, int type, int channel, int a, int b);
    /** Resets the displayed extrema of the history under the history lock. */
    void resetHistoryExtrema();
    /** Writes a type's analysis cells as CSV to name + ".csv"; an error text, empty on success. */
    juce::String dumpMeasurements (const juce::String& fileName, int type);
    /** The block path's learning entry (analysis and history locks held by the caller). */
    void updateSourceHistograms (LoudnessHistograms& levelSet, float level);

    /** Input channels of the last rebuild. */
    int getNumInputs() const noexcept;
    /** Output channels of the last rebuild. */
    int getNumOutputs() const noexcept;
    /** The gain the last block left for its last channel, dB. */
    float getLastGainDb() const noexcept { return gainStage.getLastGainDb(); }
    /** Samples processed by the block routine. */
    std::int64_t getSampleCounter() const noexcept { return sampleCounter; }
    /** The display history with its mutex (after the engine and analysis mutexes in the lock order). */
    PluginLocked<LoudnessHistory>& getHistory() noexcept { return history; }
    /** The snapshot store with its mutex (last in the lock order). */
    PluginLocked<LoudnessSnapshots>& getSnapshots() noexcept { return snapshots; }
    /** Sets the snapshot store's channel count under its mutex. */
    void setSnapshotChannelCount (int channels);
    /** Switches the destination type's snapshot on, then copies the source type's snapshots into it. */
    void copySnapshot (int fromType, int toType);
    /** Switches a type's snapshot on and reads a snapshot file into it; fails, with a user text, when the file holds none. */
    juce::Result importSnapshotFromFile (int type, const juce::File& file);
    /** Writes a type's snapshot to a file; fails when the type holds none or the file cannot be written. */
    juce::Result exportSnapshotToFile (int type, const juce::File& file);
    /** Asks the user for a snapshot file and imports it into a type. */
    void importSnapshot (int type, juce::Component* parent);
    /** Asks the user for a file and exports a type's snapshot into it; a write failure is shown. */
    void exportSnapshot (int type, juce::Component* parent);
    /** The maximum host block length last given to prepare. */
    int getMaxHostBlockSize() const noexcept { return maxHostBlockSize.load (std::memory_order_relaxed); }
    /** The engine block a sample position falls in, rounded to the nearest block (block size 64: 95 -> 1, 96 -> 2). */
    static int getBlockIndex (std::int64_t position, int blockSize) noexcept;
    /** The deferred structural work of parameter changes on the audio thread. */
    LoudnessStructuralWork& getStructuralWork() noexcept { return structuralWork; }
    /** The latency the host was told, as the processor reports it; the stand-in that plays during
        a rebuild is delayed by it. The kept input grows for it on a thread of the engine's own, so
        the host's call returns at once (the span before the switch and half a second after it are
        kept meanwhile). Never on the audio thread. */
    void setHostLatency (int samples)
    {
        hostLatency.store (samples);
        LoudnessBlockTrace::Record r;
        r.who = this;
        r.kind = LoudnessBlockTrace::latencyTold;
        r.delay = samples;
        r.written = dryDelay.getWritten();
        LoudnessBlockTrace::add (r);
        keptInputGrower.request (samples, holdsWakesForHost());
    }
    /** The audio thread, each block: wakes the threads whose work a host's call left held. */
    void releaseHeldWakes() noexcept
    {
        structuralWork.releaseHeldWake();
        keptInputGrower.releaseHeldWake();
    }
    /** Marks the calling thread as inside a host's call that sets this engine's program or state:
        while the host's audio runs in real time, the rebuild the call brings is left to the worker
        on any thread, so that the call returns at once (the stand-in plays meanwhile). */
    class HostSetScope
    {
    public:
        /** hostHoldsItsAudio: the host passes the plug-in by for every period that begins while the
            call runs (Ardour, under its lock): the threads the call gives work wake at the next block. */
        explicit HostSetScope (const Loudness& engine, bool hostHoldsItsAudio = false) noexcept;
        ~HostSetScope();
        HostSetScope (const HostSetScope&) = delete;
        HostSetScope& operator= (const HostSetScope&) = delete;

    private:
        const Loudness* previous;
        bool previousHolds;
    };
    /** The engine mutex, for checks that hold it as a rebuild on the worker does. */
    std::mutex& getEngineMutexForTesting() noexcept { return blockState.getMutex(); }
    /** The analysis mutex, for checks that hold it as a block or a rebuild does. */
    std::mutex& getAnalysisMutexForTesting() noexcept { return analysisState.getMutex(); }
    /** True while a rebuild runs on any thread or one posted to the worker has not run yet. */
    bool isReconfiguring() const noexcept;
    /** True when the last rebuild ran out of memory; audio then passes through unprocessed. */
    bool hasPreparationFailed() const noexcept { return preparationFailed.load(); }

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

    //==============================================================================
    void floatParamChanged (int index, bool silent, float oldValue, float newValue) override;
    void intParamChanged (int index, int oldValue, int newValue, bool silent) override;
    void boolParamChanged (int index, bool oldValue, bool newValue, bool silent) override;

protected:
    /** The channel arrangement changed: fresh meters, as reanalyze. */
    void arrangementChanged() override;
    /** Takes the panel histograms of a type into its armed channels; off the message thread, later on it. */
    void captureSnapshot (int type);
    /** Installs a new arrangement between two blocks, never while one reads it. */
    void publishArrangement (AppliedArrangement& fresh) noexcept override;

private:
    class ListenerReadScope;
    friend class LoudnessBlockProcessor;
    friend class LoudnessStructuralWork;

    // What the stores ask of the engine.
    int getSourceChannelCount() const noexcept override { return getNumInputs(); }
    void getSourcePercentileRange (float& low, float& high, int type, int channelIndex, float lowFraction, float highFraction) override
    {
        getPercentileRange (low, high, type, channelIndex, lowFraction, highFraction);
    }
    void setSourceRangeToPercentiles (int type, float lowFraction, float highFraction) override
    {
        setSourceRangeFromPercentiles (type, lowFraction, highFraction);
    }
    /** Suspends processing; the rebuilds the preset's values ask for wait for its end. */
    void suspendForPresetLoad() override;
    /** Resumes processing; the last load to end runs the rebuilds it held, once. */
    void resumeAfterPresetLoad() override;
    void resetForPresetLoad (const ResetExclusion& keep) override { reset (true, true, false, keep); }

    /** Prepares a fresh bank for the present table and arrangement. */
    void prepareMeterBank (LoudnessMeterBank& bank, int channels, int type, int blockSize) const;
    /** Makes the states the banks' enabled types need: at once where allocating is allowed, else on the worker; engine mutex held. */
    void ensureMeterStates (LoudnessBlockProcessor& block);
    /** Makes the states the banks' enabled types need; engine mutex held, never on the audio thread. */
    void makeMeterStatesLocked (LoudnessBlockProcessor& block);
    /** Makes the loaded file's target and output columns of the types a playing optimised file
        writes: at once where allocating is allowed, else on the worker; analysis mutex held. */
    void ensureFileTimelineColumns (LoudnessTimeline& fileTimeline, std::uint32_t types);
    /** Gives the three range tables one record per channel. */
    void resizeRangeTables (int channels);
    /** Sizes and primes the rows; primed with zeros and a forgotten input unless fromInput, when the
        audio thread's next block fills the primed delay with the input it last handed in. */
    void prepareRows (LoudnessBlockProcessor& block, int blockSize, bool fromInput = false);
    void rebuildLocked (LoudnessBlockProcessor& block, int numInputs, int numOutputs, int blockSize,
                        int budget, double newSampleRate, bool fresh);
    /** The dry input rings sized for the latency, the host block and the channels; engine mutex held. */
    void sizeDryDelayLocked (const LoudnessBlockProcessor& block, int blockSize);
    int keptInputSpan (int latency, int blockSize) const noexcept;
    int keptInputSlack() const noexcept;
    void reserveKeptInput (int latency);
    void releaseRowsLocked (LoudnessBlockProcessor& block) noexcept;
    /** Drops the noted spans before the storage they lie in is freed; engine mutex held. */
    void forgetResidentPages() noexcept;
    /** Notes spans made under a collector for the worker, fronts first, and posts the work. */
    void offerResidentPages (const std::vector<PluginPageRange>& ranges) noexcept;
    /** The worker's part: faults the noted spans in, a slice at a time, without the engine mutex. */
    void makeResidentPages() noexcept;
    /** Runs work that makes storage the blocks fill soon; for a real-time player its pages are then
        offered to the worker, else left to come in as they are written. */
    template <typename Work>
    void makingResidentPages (Work&& work)
    {
        std::vector<PluginPageRange> made;
        {
            const PluginResidentCollector collect (made, isRealtimeBlock());
            work();
        }
        offerResidentPages (made);
    }
    /** Empties the rows in place and primes the delay from the rings, as a rebuild leaves them but
        without reallocating: the audio thread may call it. */
    void restartRowsLocked (LoudnessBlockProcessor& block) noexcept;
    void failPreparationLocked (LoudnessBlockProcessor& block);
    /** Offline, with the engine mutex held: a rebuild asked for before this block runs or ends
        first; returns holding the mutex with no rebuild pending. */
    void finishRebuildsBeforeBlock (PluginLocked<LoudnessBlockProcessor>::Access& access);
    /** While a rebuild runs: the input into the dry rings, the output their input delayed by the engine's last latency. */
    template <typename Sample>
    void playDryWhileRebuilding (int numInputs, int numOutputs, const juce::AudioBuffer<Sample>& input,
                                 const juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output, bool bypassed);
    /** The stand-in's settings: the output mix of the parameters in force, and the lower of the
        ceilings in force before and after the values the engine is being rebuilt for. */
    std::pair<LoudnessGainStage::Settings, float> readStandInSettings (bool bypassed) const noexcept;
    /** The block's input into the dry rings, after a rebuild's primed delay took the input before it; engine mutex held. */
    template <typename Sample>
    void keepDryInput (const LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, int numInputs,
                       const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector, bool bypassed);
    template <typename Sample>
    void startRenderWith (int keepSamples, bool bypassed);
    /** Runs structural routes (LoudnessStructuralWork bits other than the rebuilds) now. */
    void runStructuralWork (std::uint32_t bits);
    /** The worker's part of a clear a host's call left to it, unless a load has replaced the distribution since. */
    void clearOwedReferenceDistribution();
    /** Runs the routes now, or leaves them to the worker when this thread must not; true when left. */
    bool deferStructuralWork (std::uint32_t bits);
    /** Whether the calling thread is inside a host's program or state call while its audio runs in real time. */
    bool isHostCallInRealTime() const noexcept;
    /** Inside such a call, where the host keeps its audio from the plug-in while the call runs:
        the threads given work are woken by the next block, not inside the call. */
    bool holdsWakesForHost() const noexcept;
    void resizeHistoryLocked (LoudnessHistory& target, bool clear, bool rebuild);
    void setDistributionRange (int type, float lower, float upper);
    /** The distribution of a type from its centre ("distributionLoudness") and width ("distributionRange"). */
    void setDistributionCentre (int type, float centre, float width);

    template <typename Notification>
    void notifyListeners (Notification&& notification);
    /** Runs the work left by this engine's notifications once this thread has left them all. */
    void runWorkOutsideListenerLock();

    void reconfigureLocked (PluginLocked<LoudnessBlockProcessor>::Access& access,
                            int numInputs, int numOutputs, bool force, double newSampleRate, bool fresh = false);
    /** Tells every listener the latency in force, one rebuild's news at a time. */
    void notifyLatencyChanged();
    void waitForOptimizationTask();
    /** Whether a rebuild would now wait for an optimisation task that has not ended. */
    bool isOptimizationTaskRunning();
    /** Starts the workers on the queued items, feeds them and waits; true when every item was measured. */
    bool runFastAnalysisWorkers (LoudnessFastAnalysis& shared, const ProgressCallback& progress, const SampleFeed& feed);
    void runFastAnalyzeWorker (LoudnessFastAnalysis& shared, const FastAnalyzeItem& item, LoudnessMeterBank& bank);
    void configureFastAnalysisBank (LoudnessMeterBank& bank, const LoudnessFastAnalysis& shared,
                                    const FastAnalyzeItem& item, const std::vector<int>& kinds, bool learnsRanges);
    /** Writes a worker's waiting blocks into the store; false when a reset ended the analysis. */
    bool writeFastAnalysisBlocks (LoudnessFastAnalysis& shared, FastAnalysisPending& pending);
    void runOptimization (LoudnessOptimizationTask& task);
    void runOptimizationPass (LoudnessOptimizationTask& task, int kind, int channelIndex, int firstBlock, int endBlock);
    void abandonOptimization();
    bool isNotifyingOnThisThread() const noexcept;

    template <typename Sample>
    LoudnessBlockRows<Sample> getBlockRows (LoudnessBlockProcessor& block) noexcept;
    template <typename Sample>
    void runBlockRoutine (int numInputs, int numOutputs, const juce::AudioBuffer<Sample>& input,
                          const juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output,
                          std::int64_t position, bool bypassed);
    /** The call's lengths, counts and modes, from the rows and the parameters; engine mutex held. */
    template <typename Sample>
    void fillBlockCall (LoudnessBlockCall& call, const LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows,
                        int numInputs, int numOutputs, int outputChannels) const noexcept;
    /** The types the meter banks measure for this call. */
    void enableMeterTypes (LoudnessBlockProcessor& block, const LoudnessBlockCall& call);
    /** New meter settings after a parameter change, else the detector-EQ glide's next step. */
    void updateMeterSettings (LoudnessBlockProcessor& block, const LoudnessDetectorEQ::Settings& detectorSettings);
    /** The host block into the input, sidechain and monitor rows, with the input gain. */
    template <typename Sample>
    void runInputStage (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call,
                        const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector, std::int64_t position);
    /** Every whole engine block the rows hold: metering, look-ahead, gain stage and hand-off. */
    template <typename Sample>
    void runEngineBlocks (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, LoudnessBlockCall& call);
    template <typename Sample>
    void meterBlock (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, LoudnessBlockCall& call, int passLength);
    template <typename Sample>
    int analyseLookahead (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call);
    /** The look-ahead's levels and the curve's gains into the stage cells, steered for an optimised file. */
    void updateStageLevels (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex, bool inputDiscontinuity);
    template <typename Sample>
    void runGainStage (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call);
    template <typename Sample>
    void runEndOfInputPass (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call);
    template <typename Sample>
    void runOutputStage (LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call, juce::AudioBuffer<Sample>& output,
                         const LoudnessDetectorEQ::Settings& detectorSettings);
    template <typename Sample>
    void handOffBlock (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call,
                       int blockIndex, bool afterGainStage);
    /** The stage cells' levels and predicted targets after the gain stage, and the learning histograms. */
    void recordGainStageTargets (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex);
    /** The stage cells' output levels after the gain stage, and the compensation learning. */
    void recordGainStageOutputs (LoudnessBlockProcessor& block, const LoudnessBlockCall& call);
    /** The stage cells into the display history and, while a file or a self test drives the engine, its timeline. */
    void storeBlockMeasurements (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex);
    void configureMeterBanks (LoudnessBlockProcessor& block, const LoudnessDetectorEQ::Settings& detectorSettings);
    /** The gain stage's settings for this block, read once from the parameters. */
    LoudnessGainStage::Settings readGainStageSettings (const LoudnessBlockCall& call) const noexcept;

    PluginLocked<LoudnessBlockProcessor> blockState;
    PluginLocked<LoudnessAnalysisState> analysisState;
    PluginLocked<LoudnessHistory> history;
    PluginLocked<LoudnessSnapshots> snapshots;
    std::shared_ptr<juce::FileChooser> snapshotChooser; // shared: the engine header stays free of GUI types

    /** Captures asked for off the message thread (host automation), taken there later. */
    struct SnapshotCapture : juce::AsyncUpdater
    {
        explicit SnapshotCapture (Loudness& e) : engine (e) {}
        ~SnapshotCapture() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override;
        Loudness& engine;
        std::atomic<int> types { 0 }; ///< bit per measurement type
    } snapshotCapture { *this };
    mutable std::mutex measuredRangesMutex; // guards measuredRanges against the percentile writer
    std::atomic<bool> rangeAdaptationPrimed { false };
    mutable std::shared_mutex listenerLock;
    std::vector<LoudnessListener*> listeners;
    // Recursive: a host may re-prepare from inside the latency answer on the same thread.
    std::recursive_mutex latencyNotificationLock;
    PluginLookAndFeelManager ownLookAndFeelManager;
    PluginLookAndFeelManager* lookAndFeelManager = nullptr;
    // Rebuilds running on any thread. With those owed by the worker, the block routine plays the
    // stand-in (real time) or waits (offline) while any is left (isReconfiguring).
    std::atomic<std::int32_t> rebuildsRunning { 0 };
    // The latency the host was told (the processor's report), -1 while none: the stand-in keeps to it.
    std::atomic<std::int32_t> hostLatency { -1 };
    std::atomic<bool> preparationFailed { false }; // the last rebuild ran out of memory: copy through
    std::atomic<std::int32_t> blockMode { 0 };
    // The input as handed in, and what the audio thread does with it after a rebuild.
    LoudnessDryDelay dryDelay;
    LoudnessKeptInputGrower keptInputGrower { [this] (int latency) { reserveKeptInput (latency); } };
    std::atomic<bool> primeFromDry { false };     // the next block fills the primed delay from the rings
    std::atomic<bool> standInPlayed { false };    // the stand-in played input the rows have not taken
    std::atomic<std::int32_t> dryDelaySamples { 0 }; // the delay of the engine's last block, for the stand-in
    LoudnessStandInGains standInGains;                // the gains and ceiling the stand-in plays at
    // A preset's values rebuild the engine once, after the last of them: one hole-free switch
    // and one latency for the host instead of one per value.
    std::atomic<std::int32_t> presetLoads { 0 };
    std::atomic<std::uint32_t> heldRebuilds { 0 };
    std::atomic<std::uint32_t> freshStartsAsked { 0 };
    std::atomic<std::uint32_t> freshStartsDone { 0 };
    std::atomic<std::int32_t> suspensionCount { 0 };
    // Set while a block holds the engine mutex: what a suspension in a host's real-time call waits for.
    std::atomic<bool> blockInEngine { false };
    // A clear of the reference distribution left to the worker; a distribution loaded since cancels it.
    std::atomic<bool> referenceClearOwed { false };
    std::atomic<bool> endOfInput { false };
    // The types the side-chain bank measured in the last block, and those whose file timeline
    // columns the audio thread left to the worker.
    std::atomic<std::uint32_t> sidechainTypes { 0 };
    std::atomic<std::uint32_t> wantedTimelineTypes { 0 };
    // Display values: written once per block by the audio thread, read by the editor without a lock.
    std::atomic<float> outputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> outputPeakHoldDb { -std::numeric_limits<float>::infinity() };
    // Written by prepare, read by the structural worker's rebuilds.
    std::atomic<std::int32_t> maxHostBlockSize { 0 };
    // The precision the last block played in: a rebuild faults in only those rows.
    std::atomic<bool> blocksInDouble { false };
    // Storage a rebuild made, whose pages the worker faults in once the blocks have it; what frees
    // that storage empties the list first. The audio thread never takes this lock.
    std::mutex residentPagesLock;
    std::vector<PluginPageRange> residentPages;
    LoudnessRowBuffer monitorRows;
    LoudnessRowBufferDouble monitorRowsDouble;
    LoudnessDetectorEQSmoother detectorEQSmoother;
    LoudnessDetectorEQMonitor detectorEQMonitor;
    LoudnessGainStage gainStage; // under the engine mutex; its display values are read without it
    std::vector<float*> outputChannelPointers;
    std::vector<const float*> monitorChannelPointers;
    std::vector<double*> outputChannelPointersDouble;
    std::vector<const double*> monitorChannelPointersDouble;
    LoudnessLookaheadWindow lookaheadWindow;
    std::uint8_t learningStarted = 0;
    std::atomic<bool> parametersChanged { true };
    std::int64_t sampleCounter = 0;
    LoudnessAudioProcessor* ownerProcessor = nullptr;
    std::atomic<bool> editorOpen { false };
    LoudnessDistribution distribution { this, &referenceDistribution };
    LoudnessReferenceDistribution referenceDistribution;
    LoudnessStructuralWork structuralWork { *this }; // last: the worker stops calling first

    Loudness (const Loudness&) = delete;
    Loudness& operator= (const Loudness&) = delete;
};

/** Whether a meter's channel is measured: its weighted state's first channel has a role (throws std::out_of_range for a bad channel). */
bool channelIsUsed (const LoudnessMeterBank& meter, int channel);

/** Holds the read side of the listener lock and marks this thread as notifying the engine. */
class Loudness::ListenerReadScope
{
public:
    explicit ListenerReadScope (const Loudness& engine);
    ~ListenerReadScope();

    ListenerReadScope (const ListenerReadScope&) = delete;
    ListenerReadScope& operator= (const ListenerReadScope&) = delete;

private:
    const Loudness& engine;
    const int exceptionsAtEntry;
    std::shared_lock<std::shared_mutex> lock;
};

template <typename Notification>
void Loudness::notifyListeners (Notification&& notification)
{
    {
        const ListenerReadScope scope (*this);

        for (auto* listener : listeners)
            notification (*listener);
    }

    runWorkOutsideListenerLock();
}

#pragma once

#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/core/PluginMessageThreadCall.h"
#include "zyv_common/processor/PluginOptionalBase.h"
#include "zyv_common/processor/PluginTrace.h"
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"
#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/presets/LoudnessABSlots.h"
#include "zyv_loudness/processor/LoudnessGainChangeWriteFeature.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

/** The product's processor: owns the Loudness engine and the audio-file objects. */
class LoudnessAudioProcessor : public PluginTrace<LoudnessAudioProcessor>,
                               public PluginAudioProcessor,
                               public LoudnessInterfaceManager,
                               public LoudnessListener,
                               public PluginOptionalBase<LoudnessGainChangeWriteFeature, true>
{
public:
    /** The name becomes the state type only; the processor's name is always "ZYVKavrel". */
    explicit LoudnessAudioProcessor (const juce::String& name);
    ~LoudnessAudioProcessor() override;

    /** The engine. */
    Loudness& getLoudness() noexcept { return loudness; }
    /** The engine. */
    const Loudness& getLoudness() const noexcept { return loudness; }

    /** The engine's table. */
    const LoudnessParams& getParams() const override;
    /** The engine's table. */
    LoudnessParams& getParams() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    /** Equal main input and output of 1 to maximumBusChannels channels; no bus wider than that. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    /** The product's own "Bypass": the host's bypass switch is this parameter, not one of the framework's. */
    juce::AudioProcessorParameter* getBypassParameter() const override;
    /** A switch to offline processing starts a render: the engine then starts afresh. */
    void setNonRealtime (bool isNonRealtime) noexcept override;
    /** The host stopped processing: the next offline block begins a render. */
    void reset() override;
    /** The widest bus accepted: the framework's VST3 channel mapping breaks on wider ones. */
    static constexpr int maximumBusChannels = 32;

    /**
        Runs one block through the engine: position -1 for none. While the file player plays, or
        forcePlaying asks for it (export, offline renders), the block is the loaded file's next
        block rendered through the engine, in place of the input.
    */
    void processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           std::int64_t startPosition, bool bypassed, bool forcePlaying);
    /** The double-precision form. */
    void processBlockImpl (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi,
                           std::int64_t startPosition, bool bypassed, bool forcePlaying);

    /** Hands the block's gain change to the gain-change-write feature. */
    void updateGainChangeWrite (int lastSampleIndex, bool playing, float gainDb);

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** getStateInformation, but while an audio file is loaded with the values its close puts back
        (the parameter snapshot) in place of those the file holds meanwhile. Message thread, where
        files are loaded. */
    void getUserStateInformation (juce::MemoryBlock& destData) override;
    /** Loads, A/B recalls, undo and redo run one at a time under the processor's mutex. */
    std::recursive_mutex& getStateChangeMutex() noexcept override { return processorMutex; }

    /** Writes the table into the state tree (from the host parameters), through the undo manager when asked. */
    void writeStateTree (bool withUndo);
    /** Sets every host parameter from the table, latency group first. */
    void pushParametersToHost();
    /** Re-derives the look-ahead ranges from the look-ahead budget. */
    void updateLookaheadRanges();
    /** Message thread: sets each deferred host parameter that a held-back host write moved back to the table's value. */
    void realignDeferredHostParameters();

    //==============================================================================
    /** Host value into the engine's table; deferred entries only from the tree's undo and redo. */
    void copyHostValueToParams (int hostIndex, float newValue) override;
    /** Tells the engine's listeners to refresh after a host change of an ordinary parameter. */
    void handleHostParameterValue (int hostIndex, float newValue) override;
    /** True for "gainReduction" and "gainChangeWrite". */
    bool isOutputParameter (int kind, int index) const override;
    /** Table ids, legacy ones included, and the state's extras. */
    bool isStateAttributeKnown (const juce::Identifier& name) const override;

    /** Table to host, then the look-ahead ranges when a budget changed. */
    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override;
    /** Table to host, then the look-ahead ranges when a budget unit changed. */
    void intParamChanged (int index, int oldValue, int newValue, bool notify) override;
    /** Table to host. */
    void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) override;

    //==============================================================================
    /** Takes the processor's listeners off the engine it knew. */
    void interfacesAboutToChange() override;
    /** Puts the processor's listeners on the engine of the new set. */
    void interfacesChanged() override;

    /** Forwards the engine's latency to the host, on the message thread. */
    void latencyChanged (std::int32_t newLatency) override;
    /** Closes a loaded audio file before the engine resets. */
    void resetBegan (bool parameters, bool blockSize, bool silent) override;
    /** Applies the host's channel set to the main bus and prepares the file player with it. */
    void channelSetChanged (std::optional<juce::AudioChannelSet> channelSet) override;
    /** The player of the loaded audio file. */
    const LoudnessAudioFilePlaybackState& getPlaybackState() const noexcept { return playbackState; }
    /** The player of the loaded audio file. */
    LoudnessAudioFilePlaybackState& getPlaybackState() noexcept { return playbackState; }
    /** The loaded audio file. */
    LoudnessAudioFile& getAudioFile() noexcept { return audioFile; }
    /** The mutex that serialises loading, closing and optimising the audio file. */
    std::mutex& getFileMutex() noexcept { return fileMutex; }

    /** Closes a loaded file (restoring its snapshot), restarts the measurements and tells the listeners; nothing without a file. */
    void closeAudioFile();
    /** Loads and analyses the first of the paths; a load that fails is closed again. */
    void loadAudioFiles (const juce::StringArray& paths);
    /** Loads one file, then optimises it. */
    void loadAndOptimize (const juce::String& path);
    /** Exports the loaded file to a path (none: asks, or runs the batch); true when written. */
    bool exportAudioFile (const juce::String& path);
    /** False until a file is analysed; then whether the set is compatible with the player's. */
    bool isPlaybackChannelSetCompatible (const std::optional<juce::AudioChannelSet>& channelSet);
    /** The optimisation tests' name for isPlaybackChannelSetCompatible. */
    bool canPlayInChannelSet (const std::optional<juce::AudioChannelSet>& channelSet) { return isPlaybackChannelSetCompatible (channelSet); }
    /** Re-derives the look-ahead ranges for the new configuration. */
    void configurationChanged (std::int32_t numInputs, std::int32_t numOutputs, bool force, double sampleRate) override;
    /** Returns to slot A, stores the values just reset into every A/B slot and tells the open editors. */
    void resetEnded (bool parameters, bool blockSize, bool silent) override;
    /** Asks every open editor for a parameter refresh. */
    void refresh() override;
    /** Asks every open editor for an appearance refresh and a parameter refresh. */
    void refreshAppearance() override;

    //==============================================================================
    /** The product's editor at the stored editor size. */
    juce::AudioProcessorEditor* createEditor() override;
    /** The product has its own editor. */
    bool hasEditor() const override;

    /** Called by an editor as it opens; the engine then knows that an editor is open. */
    void addOpenEditor (LoudnessAudioProcessorEditor* editor);
    /** Called by an editor as it closes; the engine's editor-open flag follows what remains. */
    void removeOpenEditor (LoudnessAudioProcessorEditor* editor);
    /** Number of open editors. */
    int getNumOpenEditors() const;

    /** The A/B comparison slots. */
    LoudnessABSlots& getABSlots() noexcept { return abSlots; }
    /** Stores the current values into a slot, apart from a state save or load. */
    void storeABSlot (int slot);
    /** Recalls a slot; after a recall the gain-change writing starts afresh. False for an empty slot. */
    bool recallABSlot (int slot);
    /** The copy button's store and copy; answers the slot whose button is clicked next, or -1. */
    int copyActiveABSlot();

    /** What the processor captures in a capture run. */
    PluginCaptureOutput& getCaptureOutput() noexcept { return captureOutput; }

    /** Upper bound of "limiterLookaheadMs" whatever the budget. */
    static constexpr double maxLimiterLookaheadMs = 40.0;

private:
    /** The state block; userValues puts the loaded file's parameter snapshot in. */
    void writeState (juce::MemoryBlock& destData, bool userValues);
    /** Message thread: re-sends the look-ahead values in their new ranges and has the host re-read them. */
    void tellHostOfLookaheadRanges();
    /** Message thread, the host's thread or prepareToPlay: the framework's latency becomes the one the
        engine reports, and the host hears of a change. */
    void applyEngineLatency();
    /** After a program or a state: the latency and values the plug-in changed reach the host. */
    void tellHostOwnChanges();
    /** At a host's call on its own thread: the latency and values changed elsewhere reach it. */
    void deliverAtHostCall();
    /** setCurrentProgram's work under the store lock; then the edits marked after keptEditsAfter
        go back over the preset. */
    void loadProgram (int index, std::uint64_t keptEditsAfter);
    /** The host's program, applied as inside its call: the latency before it returns, the news after. */
    void applyHostProgram (int index, std::uint64_t keptEditsAfter = noEditsKept);
    /** Any thread: a host's or the user's edit of a host parameter, in the order they came. */
    void markEdit (int hostIndex, float normalisedValue) noexcept;
    /** The edits marked after the mark, put back as they came. */
    void reapplyEditsAfter (std::uint64_t mark);
    /** Whether a program the host sets now is applied on the message loop's next turn instead. */
    bool defersProgramToMessageLoop();
    /** Or by the host notifier's own thread (the window closed, the transport rolling). */
    bool defersProgramToOwnThread();
    /** The message loop, the notifier's own thread or the host's next call: the program the host
        set last, if not applied yet. */
    void loadDeferredProgram();
    /** The preset search on the values in force; a program that moved is told to the host. */
    void followProgramToValues();
    /** setStateInformation's work under the processor's lock. */
    void loadState (const void* data, int sizeInBytes);

    static BusesProperties makeBuses();

    template <typename Sample>
    void runBlock (juce::AudioBuffer<Sample>& buffer, std::int64_t startPosition, bool bypassed, bool forcePlaying);
    template <typename Sample>
    bool renderPlayingFile (juce::AudioBuffer<Sample>& buffer, bool forcePlaying);
    /** Reads the host's transport into the engine (tempo, playback state); returns the block's position. */
    std::int64_t followTransport (std::int64_t startPosition, bool offline, bool playerPlaying, bool forcePlaying,
                                  TransportInfo& transport, bool& hostPlaying);
    /** Offline: starts the engine afresh where the host begins a render, keeping its pre-roll. */
    void followRenderStart (const TransportInfo& transport, int numSamples, bool bypassed, bool doublePrecision);
    /** Hands the block's input, detector and output buses to the engine. */
    template <typename Sample>
    void processBuses (juce::AudioBuffer<Sample>& buffer, std::int64_t position, bool bypassed);

    template <typename Visit>
    void forEachOpenEditor (Visit&& visit);

    /** Advances the capture's frame clock by a block of the run's own and has the editor draw the due frames. */
    void captureEditorFrames (int numSamples);

    std::set<LoudnessAudioProcessorEditor*> openEditors;
    mutable std::mutex openEditorsLock; // refresh requests come from any thread
    Loudness loudness;
    std::recursive_mutex processorMutex;
    std::mutex fileMutex;
    LoudnessAudioFile audioFile;
    LoudnessAudioFilePlaybackState playbackState;
    LoudnessABSlots abSlots;
    PluginCaptureOutput captureOutput;
    juce::AudioBuffer<float> playbackScratch;
    // The channel set of the last preparation that reached the engine; only prepareToPlay uses it.
    std::optional<std::optional<juce::AudioChannelSet>> preparedChannelSet;
    // A new render's signals from the host's threads, and the audio thread's view of its transport.
    std::atomic<bool> renderStartRequested { true };
    std::atomic<bool> programSearchDue { false }; ///< a host or user moved a value since the last search
    bool hostWasPlaying = false;
    struct PreRollChain
    {
        std::int64_t samples = 0;  // stopped samples in a row, each block following the last one
        bool timed = false;        // the last block's time, position and length
        std::int64_t position = 0;
        int length = 0;
    } preRollChain;
    // Message-thread calls that may be cancelled from any thread: a self-test runner destroys
    // its processors on its own threads.
    /** Tells the host that parameter ranges changed. */
    PluginMessageThreadCall parameterInfoNotifier { [this] { tellHostOfLookaheadRanges(); } };
    /** Sets deferred host parameters back to the table. */
    PluginMessageThreadCall deferredRealigner { [this] { realignDeferredHostParameters(); } };
    /** Guards the two flags below only; never held across the framework's latency setter. */
    std::mutex latencyWriteLock;
    bool latencyWriting = false;     // a thread is inside the setter
    bool latencyNewsPending = false; // the latency may have changed since the writer last read it
    /** Passes a latency that changed on another thread to the framework. */
    PluginMessageThreadCall latencySetter { [this] { applyEngineLatency(); } };
    /** A program the host set inside its call, applied just after it; -1 for none. */
    std::atomic<int> deferredProgram { -1 };
    // An edit the host makes after its program call may reach the parameters (in the next process)
    // before the deferred program is applied: the edits marked after the call go back over it.
    static constexpr std::uint64_t noEditsKept = std::numeric_limits<std::uint64_t>::max();
    static constexpr int markedParameters = LoudnessParams::numFloats + LoudnessParams::numInts + LoudnessParams::numBools;
    std::atomic<std::uint64_t> lastEditMark { 0 };
    std::atomic<std::uint64_t> deferredProgramMark { noEditsKept }; ///< lastEditMark at the deferred program's call
    std::array<std::atomic<std::uint64_t>, markedParameters> editMarks {};
    std::array<std::atomic<float>, markedParameters> editValues {};
    std::recursive_mutex programApplyLock; // outside the store and tree locks
    PluginMessageThreadCall deferredProgramLoader { [this] { loadDeferredProgram(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessor)
};

/** Allocates a processor under the given name. */
juce::AudioProcessor* createLoudnessAudioProcessor (const juce::String& name);

/** The processor entry of the plug-in factory and the standalone holder. */
juce::AudioProcessor* createPluginProcessor();

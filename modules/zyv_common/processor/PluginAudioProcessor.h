#pragma once

#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/params/PluginParams.h"
#include "zyv_common/processor/PluginEditorState.h"
#include "zyv_common/processor/PluginGainReductionInfo.h"
#include "zyv_common/processor/PluginHostNotifier.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

/**
    The common processor base: a framework processor that owns an editor size,
    the host parameters with the state tree, and a parameter table, and keeps
    table and host parameters in step. A product derives from it, hands in its
    buses, answers getParams with its own table and registers its parameters.
*/
class PluginAudioProcessor : public juce::AudioProcessor,
                             public PluginEditorState,
                             public PluginAudioParameterState,
                             public PluginParamsListener,
                             public juce::VST3ClientExtensions
{
public:
    static constexpr std::int32_t defaultEditorWidth = 1024;
    static constexpr std::int32_t defaultEditorHeight = 576;

    /** What the host's play head tells about the block; all zero when it tells nothing. */
    struct TransportInfo
    {
        bool hasTime = false;
        bool isPlaying = false;
        double bpm = 0.0;
        bool hasTempo = false;
        std::int64_t timeInSamples = 0;
    };

    /** A stereo "Input" and "Output"; the own table of the catalogue reset to its defaults and registered with the host. */
    explicit PluginAudioProcessor (const PluginParamCatalogue& catalogue);
    /** The given buses; the subclass resets its table, registers its parameters and its listeners. */
    PluginAudioProcessor (const BusesProperties& buses, const PluginParamCatalogue& catalogue);
    ~PluginAudioProcessor() override;

    /** A default common processor ("Input", "Output", named by the product's short name) with a table of the product's
        catalogue: what the metadata dump and the common self tests use. */
    static std::unique_ptr<PluginAudioProcessor> createDefaultForTraits (const PluginParamCatalogue& catalogue);

    /** The table that host parameters and state use. */
    virtual const PluginParams& getParams() const;
    /** The table that host parameters and state use. */
    virtual PluginParams& getParams();

    /** Fills the record from a play head; leaves it zero without one or without a position. */
    static void readPlayHeadPosition (TransportInfo& info, juce::AudioPlayHead* playHead);

    /** Channel count of the first input bus, 0 without one. */
    int getMainInputChannels() const;
    /** Channel count of the first output bus, 0 without one. */
    int getMainOutputChannels() const;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** The state kept for the user beyond this moment (the standalone's remembered state, its state
        files): getStateInformation here. A product whose processor holds some values only for a while
        (while an audio file is loaded) gives the user's values instead. Message thread. */
    virtual void getUserStateInformation (juce::MemoryBlock& destData);

    //==============================================================================
    /** Host value into the table that getParams returns. */
    void copyHostValueToParams (int hostIndex, float newValue) override;

    /** Table to host. */
    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override;
    /** Table to host. */
    void intParamChanged (int index, int oldValue, int newValue, bool notify) override;
    /** Table to host. */
    void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) override;

    /** Answers the host's gain-reduction query from the meter-category parameter. */
    std::int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    /** The gain reduction the host is told, in dB. */
    double getGainReductionDb() const { return gainReductionInfo.getGainReductionDb(); }
    /** Keeps the VST3 host's component handler, through which range changes reach the host. */
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    /** Tells the host notifier which host it serves: the road of its news depends on it. */
    void setIHostApplication (Steinberg::FUnknown* host) override;
    /** A restart the framework's client would make inside a host's call that sets a program or a
        state: the notifier tells it after the call. */
    bool restartAfterHostCall (std::int32_t flags) override;
    /** What tells the VST3 host of values, programs, latencies and ranges the plug-in changed itself. */
    PluginHostNotifier& getHostNotifier() noexcept { return hostNotifier; }

    /** The framework's VST3 edit controller listens through the host notifier's gate. */
    void addListener (juce::AudioProcessorListener* listener) override;
    /** Removes a listener added through addListener. */
    void removeListener (juce::AudioProcessorListener* listener) override;
    /** The announced values reach a VST3 host through the notifier. */
    void ownValuesAnnounced() override;

private:
    static BusesProperties makeDefaultBuses();

    PluginParams ownParams;
    PluginGainReductionInfo gainReductionInfo { *this };
    PluginHostNotifier hostNotifier { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioProcessor)
};

/** Constructs a processor under the given name. */
using PluginProcessorFactory = juce::AudioProcessor* (*) (const juce::String& name);

/** Calls the factory with the product's short name (PluginProductInfo); no processor without a factory. */
juce::AudioProcessor* createNamedProcessor (PluginProcessorFactory factory);

/** The processor's getUserStateInformation, or its getStateInformation when it is not one of ours. */
void getUserStateInformation (juce::AudioProcessor& processor, juce::MemoryBlock& destData);

/** Whether the framework wraps the processor as a VST or VST3 plug-in; false for none and every other format. */
bool isVstWrapper (const juce::AudioProcessor* processor) noexcept;

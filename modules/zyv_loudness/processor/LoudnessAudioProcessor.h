#pragma once

#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/processor/PluginOptionalBase.h"
#include "zyv_common/processor/PluginTrace.h"
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"
#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/presets/LoudnessABSlots.h"
#include "zyv_loudness/processor/LoudnessGainChangeWriteFeature.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <cstdint>
#include <mutex>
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
    const PluginParams& getParams() const override;
    /** The engine's table. */
    PluginParams& getParams() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Runs one block through the engine: position -1 for none; offlineRender for renders outside real time. */
    void processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           std::int64_t startPosition, bool bypassed, bool offlineRender);
    /** The double-precision form. */
    void processBlockImpl (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi,
                           std::int64_t startPosition, bool bypassed, bool offlineRender);

    /** Hands the block's gain change to the gain-change-write feature. */
    void updateGainChangeWrite (int lastSampleIndex, bool playing, float gainDb);

    //==============================================================================
    /** Takes the processor's listeners off the engine it knew. */
    void interfacesAboutToChange() override;
    /** Puts the processor's listeners on the engine of the new set. */
    void interfacesChanged() override;

    /** Forwards the engine's latency to the host. */
    void latencyChanged (std::int32_t newLatency) override;

private:
    static BusesProperties makeBuses();

    template <typename Sample>
    void runBlock (juce::AudioBuffer<Sample>& buffer, std::int64_t startPosition, bool bypassed, bool offlineRender);

    std::set<LoudnessAudioProcessorEditor*> openEditors;
    Loudness loudness;
    std::recursive_mutex processorMutex;
    LoudnessAudioFile audioFile;
    LoudnessAudioFilePlaybackState playbackState;
    LoudnessABSlots abSlots;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessor)
};

/** Allocates a processor under the given name. */
juce::AudioProcessor* createLoudnessAudioProcessor (const juce::String& name);

/** The processor entry of the plug-in factory and the standalone holder. */
juce::AudioProcessor* createPluginProcessor();

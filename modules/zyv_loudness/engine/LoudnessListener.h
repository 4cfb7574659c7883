#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

/** Observer of the engine; every notification is empty by default. */
class LoudnessListener
{
public:
    virtual ~LoudnessListener() = default;

    /** A reset is about to start. */
    virtual void resetBegan (bool parameters, bool blockSize, bool silent) { juce::ignoreUnused (parameters, blockSize, silent); }
    /** A reset has ended. */
    virtual void resetEnded (bool parameters, bool blockSize, bool silent) { juce::ignoreUnused (parameters, blockSize, silent); }
    /** The host's main-bus channel set changed. */
    virtual void channelSetChanged (std::optional<juce::AudioChannelSet> channelSet) { juce::ignoreUnused (channelSet); }
    /** The latency to report to the host changed. */
    virtual void latencyChanged (std::int32_t latencySamples) { juce::ignoreUnused (latencySamples); }
    /** Displayed values changed. */
    virtual void refresh() {}
    /** Everything should be redrawn. */
    virtual void refreshAppearance() {}
    /** The engine was reconfigured (or asked to be, with nothing to rebuild). */
    virtual void configurationChanged (std::int32_t numInputs, std::int32_t numOutputs, bool force, double sampleRate) { juce::ignoreUnused (numInputs, numOutputs, force, sampleRate); }
    /** The optimisation phase changed. */
    virtual void optimizationStateChanged (std::int32_t oldPhase, std::int32_t newPhase) { juce::ignoreUnused (oldPhase, newPhase); }
    /** The playback state changed. */
    virtual void playbackStateChanged (std::int32_t oldState, std::int32_t newState) { juce::ignoreUnused (oldState, newState); }
};

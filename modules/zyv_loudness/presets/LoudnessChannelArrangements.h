#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

class Loudness;

/** The engine's channel arrangement: the host's main-bus channel set and what is built from it. */
class LoudnessChannelArrangements
{
public:
    /** Everything empty. */
    explicit LoudnessChannelArrangements (Loudness& owner) noexcept;
    virtual ~LoudnessChannelArrangements();

    /** Rebuilds the effective arrangement; with notify the change hook runs. */
    void applyArrangement (bool notify);

    /** The host's main-bus channel set, when one was given. */
    const std::optional<juce::AudioChannelSet>& getHostChannelSet() const noexcept { return hostChannelSet; }

protected:
    /** Called when the arrangement was applied with notification. */
    virtual void arrangementChanged();

    /** Stores the host's channel set, or clears it. */
    void storeHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet) { hostChannelSet = channelSet; }

private:
    Loudness* owner;
    std::optional<juce::AudioChannelSet> hostChannelSet;

    LoudnessChannelArrangements (const LoudnessChannelArrangements&) = delete;
    LoudnessChannelArrangements& operator= (const LoudnessChannelArrangements&) = delete;
};

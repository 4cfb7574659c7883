#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class Loudness;

/** One channel of an arrangement; type 0 lets the host's type stand. */
struct LoudnessChannelArrangementEntry
{
    std::int32_t type = 0;
    bool enabled = true;
    bool solo = false;
    bool mute = false;

    bool operator== (const LoudnessChannelArrangementEntry& other) const noexcept
    {
        return type == other.type && enabled == other.enabled && solo == other.solo && mute == other.mute;
    }
};

/** An arrangement: one entry per channel, channel 0 first. */
using LoudnessChannelArrangement = std::vector<LoudnessChannelArrangementEntry>;

/** {"channels": [{"type", "enabled", "solo", "mute"}, ...]}. */
juce::var channelArrangementToVar (const LoudnessChannelArrangement& arrangement);
/** The arrangement of a value of that form; none when it holds no channel object. */
std::optional<LoudnessChannelArrangement> channelArrangementFromVar (const juce::var& value);
/** JSON text parsed for an arrangement; void when it is no JSON or nests deeper than an arrangement could. */
juce::var parseArrangementJson (const juce::String& text);

/** The engine's channel arrangement: the host's main-bus channel set and what is built from it. */
class LoudnessChannelArrangements
{
public:
    /** Everything empty. */
    explicit LoudnessChannelArrangements (Loudness& owner) noexcept;
    virtual ~LoudnessChannelArrangements();

    /** Rebuilds the effective arrangement; with notify the change hook runs. */
    void applyArrangement (bool notify);

    /** The value's arrangement becomes the override (none clears it); then re-applies with notification. */
    void loadArrangement (const juce::var& value);
    /** The list becomes the override, even when empty; then re-applies with notification. */
    void setOverrideArrangement (LoudnessChannelArrangement arrangement);
    /** Drops the override; then re-applies with notification. */
    void clearOverride();
    /** The per-instance override, when there is one. */
    const std::optional<LoudnessChannelArrangement>& getOverrideArrangement() const noexcept { return overrideArrangement; }

    /** The host's main-bus channel set, when one was given. */
    const std::optional<juce::AudioChannelSet>& getHostChannelSet() const noexcept { return hostChannelSet; }
    /** The per-channel kinds handed to the meter banks, or nullptr while no channel set is known. */
    const juce::Array<juce::AudioChannelSet::ChannelType>* getChannelTypes() const noexcept
    {
        return hostChannelSet.has_value() ? &channelTypes : nullptr;
    }

    /** (processed, audible) of a channel in the effective arrangement; a channel beyond it is both. */
    std::pair<bool, bool> getChannelFlags (int channel) const noexcept
    {
        if (channel >= 0 && channel < static_cast<int> (effectiveChannels.size()))
            return effectiveChannels[static_cast<std::size_t> (channel)];

        return { true, true };
    }

protected:
    /** Called when the arrangement was applied with notification. */
    virtual void arrangementChanged();

    /** Stores the host's channel set, or clears it, with the channel kinds it gives. */
    void storeHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet)
    {
        hostChannelSet = channelSet;
        channelTypes = channelSet.has_value() ? channelSet->getChannelTypes() : juce::Array<juce::AudioChannelSet::ChannelType>();
    }

private:
    Loudness* owner;
    std::optional<juce::AudioChannelSet> hostChannelSet;
    juce::Array<juce::AudioChannelSet::ChannelType> channelTypes;
    std::optional<LoudnessChannelArrangement> overrideArrangement;
    std::vector<std::pair<bool, bool>> effectiveChannels; ///< (processed, audible) per channel

    LoudnessChannelArrangements (const LoudnessChannelArrangements&) = delete;
    LoudnessChannelArrangements& operator= (const LoudnessChannelArrangements&) = delete;
};

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class LoudnessGlobals;
class LoudnessSourceChannels;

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
/** The value as an override: like channelArrangementFromVar, but {"channels": []} gives an empty list. */
std::optional<LoudnessChannelArrangement> overrideArrangementFromVar (const juce::var& value);
/** JSON text parsed for an arrangement; void when it is no JSON, nests deeper or runs longer (1 MB) than an arrangement could. */
juce::var parseArrangementJson (const juce::String& text);

/** The engine's channel arrangement: the host's main-bus channel set and what is built from it. */
class LoudnessChannelArrangements
{
public:
    /** Channels an arrangement read from settings or a state may hold; the rest is taken for damage. */
    static constexpr int maxChannels = 1024;

    /** What the block routine reads of a channel. */
    struct ChannelState
    {
        bool process = true;
        bool audible = true;
    };

    /** Everything built by applyArrangement, replaced whole so that a running block never sees half of it. */
    struct AppliedArrangement
    {
        LoudnessChannelArrangement effective;
        juce::Array<juce::AudioChannelSet::ChannelType> channelTypes;
        std::vector<ChannelState> channelStates;
        bool anySolo = false;

        /** Exchanges the contents; the objects keep their addresses, so pointers to channelTypes stay valid. */
        void swapWith (AppliedArrangement& other) noexcept;
    };

    /**
        Everything empty. The stored lists live in the global settings; without them they read
        as empty and nothing is stored. Without a host channel set there is one channel per
        source channel (none without the source channels).
    */
    LoudnessChannelArrangements (LoudnessGlobals* settings, const LoudnessSourceChannels* channels) noexcept;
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

    /** One entry per channel of the host set, or the input count of default entries without one. */
    LoudnessChannelArrangement getHostArrangement() const;
    /** The host arrangement with a chosen one laid over it; channels the chosen one lacks are switched off. */
    static LoudnessChannelArrangement mergeArrangement (const LoudnessChannelArrangement& host,
                                                        const std::optional<LoudnessChannelArrangement>& chosen);
    /** The stored default for a channel count, else the one for all counts. */
    std::optional<LoudnessChannelArrangement> getDefaultArrangementForChannelCount (int channelCount) const;
    /** Stores a default for a channel count or for all counts in the settings in memory. */
    void saveDefaultArrangement (const LoudnessChannelArrangement& arrangement, int channelCount, bool forAllCounts);

    /** The four factory presets, then the stored user presets unchanged. */
    juce::var getChannelArrangementPresets() const;
    /** The stored user presets; void without settings. */
    juce::var getStoredArrangementPresets() const;
    /** Replaces the stored user presets. */
    void saveChannelArrangementPreset (const juce::var& presets);
    /** The stored per-count defaults; void without settings. */
    juce::var getStoredArrangementDefaults() const;
    /** Replaces the stored per-count defaults. */
    void setArrangementDefaults (const juce::var& defaults);

    /** "Channel n", with " - " and the type's name when the channel has a known type. */
    juce::String getChannelDisplayName (int channel) const;
    /** The framework's name of a channel's type; empty for type 0 or a channel outside the arrangement. */
    juce::String getChannelTypeName (int channel) const;

    /** The arrangement in force (message thread). */
    const LoudnessChannelArrangement& getEffectiveArrangement() const noexcept { return applied.effective; }
    /** Whether any channel in force is soloed. */
    bool hasAnySolo() const noexcept { return applied.anySolo; }

    /** The host's main-bus channel set, when one was given. */
    const std::optional<juce::AudioChannelSet>& getHostChannelSet() const noexcept { return hostChannelSet; }
    /** The per-channel kinds handed to the meter banks, or nullptr while no channel set is known. */
    const juce::Array<juce::AudioChannelSet::ChannelType>* getChannelTypes() const noexcept
    {
        return hostChannelSet.has_value() ? &applied.channelTypes : nullptr;
    }

    /** (processed, audible) of a channel in the effective arrangement; a channel beyond it is both. */
    std::pair<bool, bool> getChannelFlags (int channel) const noexcept
    {
        if (channel >= 0 && channel < static_cast<int> (applied.channelStates.size()))
        {
            const auto& state = applied.channelStates[static_cast<std::size_t> (channel)];
            return { state.process, state.audible };
        }

        return { true, true };
    }

    /** The four factory presets' names and channel types. */
    static juce::var makeFactoryPresets();

protected:
    /** Called when the arrangement was applied with notification. */
    virtual void arrangementChanged();
    /** Installs a freshly built arrangement; the old one is left in fresh, to be freed by the caller. */
    virtual void publishArrangement (AppliedArrangement& fresh) noexcept;
    /** The stored arrangement presets (false) or defaults (true), as the settings slot holds them. */
    virtual juce::var readArrangementSlot (bool defaults) const;
    /** Replaces the stored arrangement presets (false) or defaults (true) in memory. */
    virtual void writeArrangementSlot (bool defaults, const juce::var& value);

    /** Stores the host's channel set, or clears it. */
    void storeHostChannelSet (const std::optional<juce::AudioChannelSet>& channelSet) { hostChannelSet = channelSet; }
    /** Copies another instance's override and host set. */
    void copyArrangementFrom (const LoudnessChannelArrangements& source)
    {
        overrideArrangement = source.overrideArrangement;
        hostChannelSet = source.hostChannelSet;
    }

private:
    LoudnessGlobals* globalSettings;
    const LoudnessSourceChannels* sourceChannels;
    std::optional<juce::AudioChannelSet> hostChannelSet;
    std::optional<LoudnessChannelArrangement> overrideArrangement;
    AppliedArrangement applied;

    LoudnessChannelArrangements (const LoudnessChannelArrangements&) = delete;
    LoudnessChannelArrangements& operator= (const LoudnessChannelArrangements&) = delete;
};

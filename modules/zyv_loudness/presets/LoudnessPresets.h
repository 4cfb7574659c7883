#pragma once

#include <juce_core/juce_core.h>

class Loudness;

/** The kinds of stored collections. */
enum class PresetType : int
{
    presets = 0,
    themes = 1
};

/** A store of presets or themes, a base of the engine. */
template <PresetType type>
class LoudnessPresets
{
public:
    /** The embedded factory collection, empty loaded name, no forced ranges. */
    explicit LoudnessPresets (Loudness& owner);
    virtual ~LoudnessPresets() = default;

    /** Applies the user's default preset; with none stored, only forgets the loaded one. */
    void applyDefaultPreset();

    /** The collection: an array of objects with at least "name"; void when none is loaded. */
    juce::var& getCollection() noexcept { return collection; }
    /** Index of the entry applied last, -1 for none. */
    int getCurrentIndex() const noexcept { return currentIndex; }
    /** Applies the values of an entry, latency group first, never the transient floats. */
    void applyPreset (int index);

    /** Name of the preset loaded last; empty for none. */
    const juce::String& getLoadedName() const noexcept { return loadedName; }
    /** Whether the loaded preset forces its ranges to load. */
    bool getLoadedPresetForcesLoadPresetRanges() const noexcept { return loadedPresetForcesLoadPresetRanges; }
    /** Sets whether the loaded preset forces its ranges to load. */
    void setLoadedPresetForcesLoadPresetRanges (bool forces) noexcept { loadedPresetForcesLoadPresetRanges = forces; }
    /** The hint by which the editor finds the entry matching the current parameters. */
    const juce::String& getPresetMatchHint() const noexcept { return presetMatchHint; }
    /** Sets the preset-match hint. */
    void setPresetMatchHint (const juce::String& hint) { presetMatchHint = hint; }

private:
    Loudness* engine;
    juce::var collection;
    int currentIndex = -1;
    juce::String loadedName;
    juce::String presetMatchHint;
    bool loadedPresetForcesLoadPresetRanges = false;

    LoudnessPresets (const LoudnessPresets&) = delete;
    LoudnessPresets& operator= (const LoudnessPresets&) = delete;
};

extern template class LoudnessPresets<PresetType::presets>;
extern template class LoudnessPresets<PresetType::themes>;

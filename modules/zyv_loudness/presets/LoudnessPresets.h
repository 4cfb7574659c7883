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
    /** Empty loaded name, no forced ranges. */
    explicit LoudnessPresets (Loudness& owner) noexcept : engine (&owner) {}
    virtual ~LoudnessPresets() = default;

    /** Applies the user's default preset; with none stored, only forgets the loaded one. */
    void applyDefaultPreset();

    /** Name of the preset loaded last; empty for none. */
    const juce::String& getLoadedName() const noexcept { return loadedName; }
    /** Whether the loaded preset forces its ranges to load. */
    bool getLoadedPresetForcesLoadPresetRanges() const noexcept { return loadedPresetForcesLoadPresetRanges; }

private:
    Loudness* engine;
    juce::String loadedName;
    bool loadedPresetForcesLoadPresetRanges = false;

    LoudnessPresets (const LoudnessPresets&) = delete;
    LoudnessPresets& operator= (const LoudnessPresets&) = delete;
};

extern template class LoudnessPresets<PresetType::presets>;
extern template class LoudnessPresets<PresetType::themes>;

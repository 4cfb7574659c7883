#pragma once

#include "zyv_common/params/PluginParams.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <juce_core/juce_core.h>

class LoudnessGlobals;
class LoudnessParams;

/**
    What a preset load asks of the engine beyond its parameter table: block processing held
    throughout the load, and the reset a load may begin with. The engine implements it.
*/
class LoudnessPresetLoadHost
{
public:
    virtual ~LoudnessPresetLoadHost() = default;

    /** Holds block processing until the matching resume; holds nest. */
    virtual void suspendForPresetLoad() = 0;
    /** Ends one hold. */
    virtual void resumeAfterPresetLoad() = 0;
    /** Puts every parameter that keep does not keep (an empty keep keeps none) back to its default and clears the analysis. */
    virtual void resetForPresetLoad (const PluginParams::ResetExclusion& keep) = 0;
};

/** Holds block processing (and the rebuilds it would run) for its lifetime; a null host holds nothing. */
struct LoudnessPresetLoadHold
{
    explicit LoudnessPresetLoadHold (LoudnessPresetLoadHost* h) : host (h)
    {
        if (host != nullptr)
            host->suspendForPresetLoad();
    }

    ~LoudnessPresetLoadHold()
    {
        if (host != nullptr)
            host->resumeAfterPresetLoad();
    }

    LoudnessPresetLoadHold (const LoudnessPresetLoadHold&) = delete;
    LoudnessPresetLoadHold& operator= (const LoudnessPresetLoadHold&) = delete;

    LoudnessPresetLoadHost* host;
};

/** The kinds of stored collections. */
enum class PresetType : int
{
    presets = 0,
    themes = 1
};

/** Whether a preset's "options" is an object whose "forceLoadPresetRanges" is true. */
bool presetForcesLoadPresetRanges (const juce::var& preset);

/** Whether an entry may join a store: an object whose "name", when present, is text (so item ids and names stay aligned). */
bool isStorablePresetEntry (const juce::var& entry);

/**
    A store of presets (type presets) or themes (type themes), a base of the engine.

    The store keeps no list: it works on the "presets" or "themes" array of the global
    settings slots, where the factory entries and the user's are merged, and it reads and
    writes the parameter table. Lookups
    return the stored entry itself, so changes through it change the store. Stores take
    no lock and never run on the audio thread.
*/
template <PresetType type>
class LoudnessPresets
{
public:
    /** Nothing loaded, current index 0; the three are only kept. */
    LoudnessPresets (LoudnessGlobals& settings, LoudnessParams& parameterTable, LoudnessPresetLoadHost& host);
    virtual ~LoudnessPresets();

    /** The slot's array, shared with the slot; void when the slot holds none. */
    juce::var getCollection() const;
    /** The first entry whose "name" equals name exactly; void for none. */
    juce::var findPresetByName (const juce::String& name) const;
    /**
        The current index of the parameter a preset key names (kind 0 integer, 1 float, 2 boolean),
        or -1. Digit-only keys are old indices, read through the migration lists only in version 1.
    */
    int parameterIndexForKey (int version, const juce::String& key, int kind) const;
    /** Index + 1 of the entry the current parameters match (0 for none, or for a tie without the loaded name); sets the current index. */
    int findMatchingPreset();
    /** The index found by the last match, 0 when nothing matched; the host's current program. */
    int getCurrentIndex() const noexcept { return currentIndex; }

    /**
        Applies an entry. Presets: with gated true the load settings decide what loads;
        processing is suspended throughout and listeners get one whole-table notification.
        Themes: with gated true only the colours load. A void entry changes nothing.
    */
    void applyPreset (const juce::var& preset, bool gated);
    /** Presets: applies the user's default preset ungated, or records the factory default name when there is none. */
    void applyDefaultPreset();
    /** Presets: resets the engine before a preset loads when "resetOnPresetLoad" is on, keeping what the load would keep. */
    void applyResetOnPresetLoad (const juce::var& preset);

    /** Name of the entry applied last ("presetMatchHint" in the plug-in state); empty for none. */
    const juce::String& getLoadedName() const noexcept { return loadedName; }
    /** Sets the loaded name (state loading, engine copies). */
    void setLoadedName (const juce::String& name) { loadedName = name; }
    /** Whether the preset applied last forces its ranges to load. */
    bool getLoadedPresetForcesLoadPresetRanges() const noexcept { return loadedForcesRanges; }
    /** Sets whether the loaded preset forces its ranges to load. */
    void setLoadedPresetForcesLoadPresetRanges (bool forces) noexcept { loadedForcesRanges = forces; }

private:
    void applyGroup (const juce::var& preset, int group, bool gated, bool forcesRanges, bool scaleLookahead, int version,
                     const LoudnessPresetLoadGates& gates);
    bool matches (const juce::var& entry, float windowMs, int trueGainMode, const LoudnessPresetLoadGates& gates) const;

    LoudnessGlobals& globalSettings;
    LoudnessParams& table;
    LoudnessPresetLoadHost& loadHost;
    int currentIndex = 0;
    bool loadedForcesRanges = false;
    bool applyingDefaultPreset = false;
    juce::String loadedName;

    LoudnessPresets (const LoudnessPresets&) = delete;
    LoudnessPresets& operator= (const LoudnessPresets&) = delete;
};

extern template class LoudnessPresets<PresetType::presets>;
extern template class LoudnessPresets<PresetType::themes>;

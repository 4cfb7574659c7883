#pragma once

#include "zyv_common/processor/PluginLocked.h"

#include <juce_data_structures/juce_data_structures.h>

class PluginGuiParameterComponents;

namespace juce
{
class Button;
}

/**
    The visual and preset-load settings shared by every engine of the process,
    guarded by the global settings lock. Take an Access for the shortest time:
    copy what is needed and let go; nothing else is locked while it is held.
*/
struct LoudnessVisualSettings
{
    std::int32_t renderBPP = 8;
    bool velocitySensitiveKnobs = false;
    bool resetOnPresetLoad = true;
    bool loadPresetVisuals = true;
    bool loadPresetRanges = false;
    juce::String scaleFactorAxis { "100%" };
    juce::String meterFilename, panelFilename, sliderFilename, backgroundFilename;
    bool meterExternal = false, panelExternal = false, sliderExternal = false, backgroundExternal = false;

    /** The process's record with the global settings lock. */
    static PluginLocked<LoudnessVisualSettings>& get();
    /** A copy of the process's record, taken under the lock. */
    static LoudnessVisualSettings copy();

    /** Reads every field from a settings file; absent keys take the given defaults. */
    void read (const juce::PropertySet& file, bool firstRun, bool loadPresetRangesDefault);
    /** Writes every field into a settings file. */
    void write (juce::PropertySet& file) const;
};

//==============================================================================
/** The two load settings that gate a preset load, copied once so a load sees one consistent answer. */
struct LoudnessPresetLoadGates
{
    bool loadPresetVisuals = true;
    bool loadPresetRanges = false;

    /** The process's settings, read under the global settings lock. */
    static LoudnessPresetLoadGates current();
};

/** Visual parameters: floats 12..16, 50..71, 90..96 and integers 2, 3, 13. */
bool isVisualFloatParameter (int index) noexcept;
bool isVisualIntParameter (int index) noexcept;
/** Range parameters: floats 29..36, 98, 99, 107..110, 148..150, 199, 200 and integers 17, 27. */
bool isRangeFloatParameter (int index) noexcept;
bool isRangeIntParameter (int index) noexcept;

/** Whether an integer keeps its value in a gated preset load, for the given settings (takes no lock). */
bool isIntParameterExcludedFromPresetLoad (int index, bool forcesRanges, const LoudnessPresetLoadGates& gates) noexcept;
/** Whether a float keeps its value in a gated preset load, for the given settings (takes no lock). */
bool isFloatParameterExcludedFromPresetLoad (int index, bool forcesRanges, const LoudnessPresetLoadGates& gates) noexcept;
/** The same for the process's settings, read under the global settings lock. */
bool isIntParameterExcludedFromPresetLoad (int index, bool forcesRanges);
/** The same for the process's settings, read under the global settings lock. */
bool isFloatParameterExcludedFromPresetLoad (int index, bool forcesRanges);

/** Keep filter of the reset before an ordinary preset load (kind 0 int, 1 float, 2 bool): what a gated load keeps. */
bool presetLoadResetFilter (const LoudnessPresetLoadGates& gates, int kind, int index) noexcept;
/** Keep filter of the reset before a preset that forces its ranges: the visuals when gated, every range parameter. */
bool forcedRangesResetFilter (const LoudnessPresetLoadGates& gates, int kind, int index) noexcept;
/** presetLoadResetFilter with the process's settings. */
bool presetLoadResetFilter (int kind, int index);
/** forcedRangesResetFilter with the process's settings. */
bool forcedRangesResetFilter (int kind, int index);

//==============================================================================
/** Sets the velocity drag mode of every rotary knob (horizontal and vertical drag) from "velocitySensitiveKnobs". */
void applyVelocitySensitiveKnobs (PluginGuiParameterComponents& controls);
/** The "velocitySensitiveKnobs" toggle changed: stores its state, then applies it to the knobs. */
void onVelocitySensitiveKnobsChanged (const juce::Button& toggle, PluginGuiParameterComponents& controls);
/** Shows the three preset-load settings on their toggles without notification; the ranges toggle becomes visible. */
void syncPresetLoadToggles (juce::Button& resetOnPresetLoad, juce::Button& loadPresetVisuals, juce::Button& loadPresetRanges);

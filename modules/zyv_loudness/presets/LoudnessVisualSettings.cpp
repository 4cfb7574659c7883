/*
 * Keeps one record of visual and preset-load settings for the whole process, saves and loads it as
 * key-value pairs, and turns two of its flags into answers about which parameters a preset load
 * leaves alone. Index tests sort a parameter into the visual or the range group, and that group's
 * flag then decides. The overloads without a gates argument take a snapshot of the two flags under
 * the lock and pass it on, so the decisions themselves run unlocked. The knob and toggle functions
 * carry the same record to and from GUI controls.
 */
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include "zyv_common/gui/PluginGuiParameterComponents.h"

PluginLocked<LoudnessVisualSettings>& LoudnessVisualSettings::get()
{
    // Built on the first call; C++ makes that initialisation thread-safe, so threads racing here
    // still share one record and one lock.
    static PluginLocked<LoudnessVisualSettings> settings;
    return settings;
}

LoudnessVisualSettings LoudnessVisualSettings::copy()
{
    const PluginLocked<LoudnessVisualSettings>::Access access (get());
    // The return value is copied before the Access is destroyed, so the strings and flags in it
    // come from the same locked moment.
    return *access;
}

// Takes no lock itself: a caller filling the shared record must hold an Access around the call.
void LoudnessVisualSettings::read (const juce::PropertySet& file, bool firstRun, bool loadPresetRangesDefault)
{
    renderBPP = file.getIntValue ("renderBPP", 8);
    velocitySensitiveKnobs = file.getBoolValue ("velocitySensitiveKnobs", false);
    // A stored value wins over firstRun. With the key absent, a first run gives true and a later
    // run gives false.
    resetOnPresetLoad = file.getBoolValue ("resetOnPresetLoad", firstRun);
    loadPresetVisuals = file.getBoolValue ("loadPresetVisuals", true);
    loadPresetRanges = file.getBoolValue ("loadPresetRanges", loadPresetRangesDefault);
    scaleFactorAxis = file.getValue ("scaleFactorAxis", "100%");
    meterFilename = file.getValue ("meterFilename");
    panelFilename = file.getValue ("panelFilename");
    sliderFilename = file.getValue ("sliderFilename");
    backgroundFilename = file.getValue ("backgroundFilename");
    meterExternal = file.getBoolValue ("meterExternal", false);
    panelExternal = file.getBoolValue ("panelExternal", false);
    sliderExternal = file.getBoolValue ("sliderExternal", false);
    backgroundExternal = file.getBoolValue ("backgroundExternal", false);
}

void LoudnessVisualSettings::write (juce::PropertySet& file) const
{
    // The keys must match those in read() letter for letter; a key renamed on one side makes the
    // next load fall back to its default without an error.
    file.setValue ("renderBPP", renderBPP);
    file.setValue ("velocitySensitiveKnobs", velocitySensitiveKnobs);
    file.setValue ("resetOnPresetLoad", resetOnPresetLoad);
    file.setValue ("loadPresetVisuals", loadPresetVisuals);
    file.setValue ("loadPresetRanges", loadPresetRanges);
    file.setValue ("scaleFactorAxis", scaleFactorAxis);
    file.setValue ("meterFilename", meterFilename);
    file.setValue ("panelFilename", panelFilename);
    file.setValue ("sliderFilename", sliderFilename);
    file.setValue ("backgroundFilename", backgroundFilename);
    file.setValue ("meterExternal", meterExternal);
    file.setValue ("panelExternal", panelExternal);
    file.setValue ("sliderExternal", sliderExternal);
    file.setValue ("backgroundExternal", backgroundExternal);
}

//==============================================================================
LoudnessPresetLoadGates LoudnessPresetLoadGates::current()
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    return { access->loadPresetVisuals, access->loadPresetRanges };
}

bool isVisualFloatParameter (int index) noexcept
{
    return (index >= 12 && index <= 16) || (index >= 50 && index <= 71) || (index >= 90 && index <= 96);
}

bool isVisualIntParameter (int index) noexcept
{
    // Integers and floats are numbered separately: 13 is visual in both, while 2 and 3 are visual
    // as integers but not as floats. The caller must pick the test by kind first.
    return index == 2 || index == 3 || index == 13;
}

bool isRangeFloatParameter (int index) noexcept
{
    return (index >= 29 && index <= 36) || index == 98 || index == 99 || (index >= 107 && index <= 110)
        || (index >= 148 && index <= 150) || index == 199 || index == 200;
}

bool isRangeIntParameter (int index) noexcept
{
    return index == 17 || index == 27;
}

bool isIntParameterExcludedFromPresetLoad (int index, bool forcesRanges, const LoudnessPresetLoadGates& gates) noexcept
{
    // With both gates off, integer 17 is excluded when forcesRanges is false and loaded when it is
    // true. Integer 3 stays excluded either way, since forcing ranges does not open the visual
    // gate. An index in neither group, such as 5, is never excluded.
    return (isVisualIntParameter (index) && ! gates.loadPresetVisuals)
        || (isRangeIntParameter (index) && ! gates.loadPresetRanges && ! forcesRanges);
}

bool isFloatParameterExcludedFromPresetLoad (int index, bool forcesRanges, const LoudnessPresetLoadGates& gates) noexcept
{
    return (isVisualFloatParameter (index) && ! gates.loadPresetVisuals)
        || (isRangeFloatParameter (index) && ! gates.loadPresetRanges && ! forcesRanges);
}

bool isIntParameterExcludedFromPresetLoad (int index, bool forcesRanges)
{
    // Each call reads the settings afresh, so a change between two calls can gate two parameters
    // of one load differently. A loop over parameters should take the gates once and use the other
    // overload.
    return isIntParameterExcludedFromPresetLoad (index, forcesRanges, LoudnessPresetLoadGates::current());
}

bool isFloatParameterExcludedFromPresetLoad (int index, bool forcesRanges)
{
    return isFloatParameterExcludedFromPresetLoad (index, forcesRanges, LoudnessPresetLoadGates::current());
}

bool presetLoadResetFilter (const LoudnessPresetLoadGates& gates, int kind, int index) noexcept
{
    switch (kind)
    {
        case 0:  return isIntParameterExcludedFromPresetLoad (index, false, gates);
        case 1:  return isFloatParameterExcludedFromPresetLoad (index, false, gates);
        // Bools and unknown kinds are never kept, so the reset applies to them whatever the gates
        // say.
        default: return false;
    }
}

bool forcedRangesResetFilter (const LoudnessPresetLoadGates& gates, int kind, int index) noexcept
{
    switch (kind)
    {
        // The range test ignores loadPresetRanges here: with both gates on, integer 27 is kept,
        // whereas presetLoadResetFilter would let it reset.
        case 0:  return (isVisualIntParameter (index) && ! gates.loadPresetVisuals) || isRangeIntParameter (index);
        // Passing false is harmless to the result: any range float the call leaves out is caught
        // by the second test, so the call matters just for the visual floats.
        case 1:  return isFloatParameterExcludedFromPresetLoad (index, false, gates) || isRangeFloatParameter (index);
        default: return false;
    }
}

// One read of the settings per call; the gate functions used inside take no lock, so
// nothing here re-enters the global settings lock.
bool presetLoadResetFilter (int kind, int index)
{
    return presetLoadResetFilter (LoudnessPresetLoadGates::current(), kind, index);
}

bool forcedRangesResetFilter (int kind, int index)
{
    return forcedRangesResetFilter (LoudnessPresetLoadGates::current(), kind, index);
}

//==============================================================================
void applyVelocitySensitiveKnobs (PluginGuiParameterComponents& controls)
{
    // Held across the loop so that the knobs updated in one pass get the same mode even if another
    // thread changes the setting.
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());

    for (auto& slider : controls.sliders)
        if (slider != nullptr && slider->getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
            slider->setVelocityBasedMode (access->velocitySensitiveKnobs);
}

void onVelocitySensitiveKnobsChanged (const juce::Button& toggle, PluginGuiParameterComponents& controls)
{
    {
        // This scope ends before the knobs are updated because applyVelocitySensitiveKnobs takes
        // the same lock itself. The store must come first, as that function reads the record and
        // not the toggle.
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        access->velocitySensitiveKnobs = toggle.getToggleState();
    }

    applyVelocitySensitiveKnobs (controls);
}

void syncPresetLoadToggles (juce::Button& resetOnPresetLoad, juce::Button& loadPresetVisuals, juce::Button& loadPresetRanges)
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    // Suppressing notifications matters while the lock is held: a listener reacting to the toggle
    // could otherwise ask for the settings again from inside this scope.
    resetOnPresetLoad.setToggleState (access->resetOnPresetLoad, juce::dontSendNotification);
    loadPresetVisuals.setToggleState (access->loadPresetVisuals, juce::dontSendNotification);
    loadPresetRanges.setToggleState (access->loadPresetRanges, juce::dontSendNotification);
    loadPresetRanges.setVisible (true);
}

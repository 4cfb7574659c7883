// The standard GUI's refresh of its controls from flagged parameter changes, and its layout pass.
#include "zyv_loudness/editor/LoudnessGuiStandard.h"

#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_common/gui/PluginScreenVisibility.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <cmath>
#include <initializer_list>

namespace
{
// Gives null for a missing holder, an index outside 0 to numFloats - 1, or a slot that holds no
// slider, so one null test at the call site covers all three. The holder keeps ownership of the
// slider.
juce::Slider* sliderOf (const PluginGuiParameterComponents* controls, int index)
{
    return controls != nullptr && index >= 0 && index < LoudnessParams::numFloats ? controls->sliders[static_cast<size_t> (index)].get() : nullptr;
}

// Follows the same null rules as sliderOf, but with integer parameter indexes, which count
// separately from the float ones.
juce::ComboBox* comboOf (const PluginGuiParameterComponents* controls, int index)
{
    return controls != nullptr && index >= 0 && index < LoudnessParams::numInts ? controls->comboBoxes[static_cast<size_t> (index)].get() : nullptr;
}

// Boolean indexes form a third numbering, so the same number passed here and to sliderOf means two
// unrelated parameters.
juce::ToggleButton* toggleOf (const PluginGuiParameterComponents* controls, int index)
{
    return controls != nullptr && index >= 0 && index < LoudnessParams::numBools ? controls->buttons[static_cast<size_t> (index)].get() : nullptr;
}

// Indexes without a slider are skipped, so a list may name parameters that have no control in the
// current holder.
void enableSliders (const PluginGuiParameterComponents* controls, std::initializer_list<int> floats, bool enabled)
{
    for (const auto index : floats)
        if (auto* slider = sliderOf (controls, index))
            slider->setEnabled (enabled);
}

void enableCombos (const PluginGuiParameterComponents* controls, std::initializer_list<int> ints, bool enabled)
{
    for (const auto index : ints)
        if (auto* box = comboOf (controls, index))
            box->setEnabled (enabled);
}

/** Booleans whose change asks for a new appearance without enabling anything. */
bool isAppearanceBool (int index) noexcept
{
    // The listed cases and the run 40 to 59 answer true: 45 reaches the default and gives true, 60
    // reaches it and gives false, 62 is listed. The answer is only the starting value in
    // updateBoolControl, where some branches overrule it.
    switch (index)
    {
        case 2: case 8: case 10: case 14: case 15: case 17: case 19: case 31: case 32: case 33:
        case 62: case 63: case 65: case 83: case 84: case 85:
            return true;
        default:
            return index >= 40 && index <= 59;
    }
}

// Each variant's palette change counter (a palette missing is made).
std::array<int, 4> paletteCounters (PluginLookAndFeelManager& manager)
{
    // A variant without a look-and-feel counts as 0, which still differs from the -1 that
    // refreshedCounters starts with, so the first comparison in refreshTopLevelLookAndFeels sees a
    // change.
    std::array<int, 4> counters {};
    for (int variant = 0; variant < 4; ++variant)
        if (auto* variantLookAndFeel = manager.getLookAndFeel (variant))
            counters[static_cast<size_t> (variant)] = variantLookAndFeel->getChangeCounter();
    return counters;
}
} // namespace

//==============================================================================
void LoudnessGuiStandard::refreshChangedParameters()
{
    auto* engine = set.engine;
    // Leaving here consumes nothing: the change flags and a pending discard stay set for the first
    // refresh that finds the GUI built and an engine present.
    if (! isBuilt || engine == nullptr)
        return;

    // A transient-settings change elsewhere drops the edits pending in the GUI. The discard runs as its own
    // click message: its controls notify synchronously and lay out, which must not nest inside this refresh.
    if (discardPending.exchange (false) && discardButton != nullptr)
        discardButton->triggerClick();

    // While the link is on, each refresh copies the limiter threshold into the ceiling. It happens
    // before the flags are consumed, and the float pass reads its values from the engine, so a
    // ceiling control updated in this pass shows the linked value.
    if (engine->getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK))
        engine->setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, engine->getFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD));

    // The order must match the TabBar enum, since one index addresses both this array and tabBars.
    // The values are copied first, so a tab callback that stores its index during the loop does
    // not alter what the loop compares.
    const int remembered[] = { mainTabIndex, limiterTabIndex, gateTabIndex, levelerTabIndex, ballisticsTabIndex };
    // A bar that is not built, already shows the right tab, or has too few tabs is left alone: a
    // remembered index of 5 on a bar with 4 tabs changes nothing. Skipping bars that already match
    // also avoids a needless tab callback, which would lay the GUI out.
    for (size_t bar = 0; bar < tabBars.size(); ++bar)
        if (auto* tabs = tabBars[bar].get(); tabs != nullptr && tabs->getCurrentTabIndex() != remembered[bar]
                                             && remembered[bar] < tabs->getNumTabs())
            tabs->setCurrentTabIndex (remembered[bar], true);

    // Each word is taken with one exchange: writers on other threads never wait for this pass.
    auto& changed = changeFlagListener.getFlags();
    // A flag carries only the parameter's index. The value is read from the engine when the flag
    // is handled, so several changes to one parameter between two refreshes end in one update with
    // the latest value.
    changed.consume (LoudnessChangeFlags::floatKind, [this, engine] (int i) { updateFloatControl (i, engine->getFloat (i)); });
    changed.consume (LoudnessChangeFlags::intKind, [this, engine] (int i) { updateIntControl (i, engine->getInt (i)); });
    changed.consume (LoudnessChangeFlags::boolKind, [this, engine] (int i) { updateBoolControl (i, engine->getBool (i)); });

    // These run after the single controls are up to date. The false matters for the themes call:
    // with true, syncThemeComboBox calls this method again.
    loadSelectedPreset (false);
    syncThemeComboBox (false);

    // A user's range preset choice is applied; otherwise each box follows the matching entry.
    for (int p = 0; p < numRangeCombos; ++p)
        if (auto* box = rangeComboBoxes[static_cast<size_t> (p)].get())
            LoudnessRangePresetCombos::update (*engine, p, *box, rangeComboStates[static_cast<size_t> (p)]);
}

// The value argument is not used; the slider takes the engine's current value. The steps go from
// range to value to range sliders to palettes, and the range has to come first because a slider
// clamps its value to the range it has at that moment.
void LoudnessGuiStandard::updateFloatControl (int index, float value)
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    // The three true gain parameters skip only this slider step; the range slider update and the
    // colour check below still run for them.
    if (auto* slider = sliderOf (parameterControls, index);
        slider != nullptr && processor != nullptr && index != PLUGIN_PARAM_FLOAT_TRUE_GAIN && index != PLUGIN_PARAM_FLOAT_TRUE_GAIN_V2
            && index != PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3)
    {
        if (auto* parameter = processor->getFloatParameter (index))
        {
            // The range is read anew at each update, so limits that moved since the last one reach
            // the slider together with the value.
            const auto range = parameter->getLiveRange();
            const auto start = static_cast<double> (range.start);
            const auto end = static_cast<double> (range.end);
            const auto interval = static_cast<double> (range.interval);

            // Ends less than 0.01 apart count as a single value: a range from 1.0 to 1.005 lands
            // here and greys the slider out.
            if (start == end || std::abs (start - end) < 0.01)
            {
                // Nothing to choose: show the one value on a minimal track, greyed out.
                const auto top = start + interval > start ? start + interval : start;
                // With start 0 and interval 0.5 the track runs from 0 to 0.5. An interval of 0
                // makes top equal to start.
                slider->setRange (start, top, interval);
                slider->setValue (engine->getFloat (index), juce::dontSendNotification);
                slider->setEnabled (false);
            }
            else
            {
                // The larger end is taken so that the track never runs backwards: start 5 with end
                // 3 becomes 5 to 5.
                slider->setRange (start, juce::jmax (start, end), interval);
                // The value is set silently. A staged slider's onValueChange runs updateLayout,
                // which would start another refresh inside this one.
                slider->setValue (engine->getFloat (index), juce::dontSendNotification);
            }
        }
    }

    juce::ignoreUnused (value);
    // This stands outside the slider test, so a range slider follows its parameter even when that
    // parameter has no slider of its own.
    guiRanges.updateFromParameter (index);

    // A colour's palettes are rebuilt when the colours moved (the manager compares them) and resent
    // through the window by the next layout. A program or state that sets the same colours again
    // rebuilds nothing: every palette rebuilt made each slider and combo box of the window anew.
    if (index >= PLUGIN_PARAM_FLOAT_SOURCE_R && index <= PLUGIN_PARAM_FLOAT_OUTPUT_B)
        if (auto* manager = set.lookAndFeelManager)
        {
            manager->applyPendingColours();
            // refreshedCounters is brought up to date only in refreshTopLevelLookAndFeels, so a
            // difference here means that the window has not yet been refreshed with the current
            // palettes. Several colours changed in one pass can therefore each ask for an update.
            if (auto* editor = set.editor; editor != nullptr && paletteCounters (*manager) != refreshedCounters)
                editor->triggerPendingUpdates (true);
        }
}

// Shows one integer parameter and then asks for a new appearance. Two indexes have extra work
// before the combo box is set, and the rate mode hands its notification on to
// updateRateModeControls.
void LoudnessGuiStandard::updateIntControl (int index, int value)
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    if (index == PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)
        guiRanges.updateForMeasurementType (value);
    if (index == PLUGIN_PARAM_INT_OUTPUT_TYPE)
        updateOutputTypeButtons();

    // The parameter's value is the zero-based position in the box, not the item id. It is set
    // silently so that showing a value is not taken for a user's choice.
    if (auto* box = comboOf (parameterControls, index))
        box->setSelectedItemIndex (engine->getInt (index), juce::dontSendNotification);

    // updateRateModeControls notifies the appearance itself, so the else keeps a rate mode change
    // from notifying twice.
    if (index == PLUGIN_PARAM_INT_RATE_MODE)
        updateRateModeControls (value);
    else
        engine->notifyAppearance();
}

// Enables the controls that depend on a boolean, then sets its own toggle, then notifies at most
// once. Values are read from the engine rather than from the argument, because some branches look
// at several booleans and not just the flagged one.
void LoudnessGuiStandard::updateBoolControl (int index, bool value)
{
    auto* engine = set.engine;
    if (engine == nullptr)
        return;

    const PluginGuiParameterComponents* controls = parameterControls;
    juce::ignoreUnused (value);
    // The host's bypass switch shows in the output-type buttons.
    if (index == PLUGIN_PARAM_BOOL_BYPASS)
        updateOutputTypeButtons();
    const auto on = [engine] (int i) { return engine->getBool (i); };
    // This is only the default; the branches below may set it either way, and the last assignment
    // decides.
    bool appearance = isAppearanceBool (index);

    if (index == PLUGIN_PARAM_BOOL_RANGE_AUTO)
    {
        // The six sliders can be edited only while the automatic range is off. The numbers are
        // float parameter indexes, unrelated to the boolean index being handled.
        enableSliders (controls, { 62, 63, 64, 65, 66, 67 }, ! on (index));
        guiRanges.setRangeAuto (on (index));
        appearance = true;
    }
    else if (index >= PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED && index <= PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED)
    {
        // A change to one of the three filter switches renews the enabling of all three sections.
        // Each section reads its own switch, so the result does not depend on which flag arrived
        // or in what order.
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ }, on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED));
        enableCombos (controls, { PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE }, on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED));
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_FREQ, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_GAIN,
                                   PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q },
                       on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED));
        enableCombos (controls, { PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE }, on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED));
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ }, on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED));
        enableCombos (controls, { PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE }, on (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED));
        // This overrules isAppearanceBool: a detector switch changes which controls are enabled
        // without asking for a new appearance.
        appearance = false;
    }
    else if (index == PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED || index == PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED
             || (index >= PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED && index <= PLUGIN_PARAM_BOOL_EQ_BAND_8_ENABLED))
    {
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ, PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q }, on (PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED));
        enableCombos (controls, { PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE }, on (PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED));
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ, PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_Q }, on (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED));
        enableCombos (controls, { PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE }, on (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED));
        // The band switches must have consecutive indexes, since band 0 reads the first switch and
        // band 7 the eighth. getBandParamIndex turns a first-band parameter into the same one of
        // the given band, so a new band parameter needs to fit that scheme.
        for (int band = 0; band < 8; ++band)
        {
            const auto enabled = on (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + band);
            enableCombos (controls, { LoudnessParams::getBandParamIndex (band, PLUGIN_PARAM_INT_EQ_BAND_1_TYPE) }, enabled);
            enableSliders (controls, { LoudnessParams::getBandParamIndex (band, PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ),
                                       LoudnessParams::getBandParamIndex (band, PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN),
                                       LoudnessParams::getBandParamIndex (band, PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q) },
                           enabled);
        }
        appearance = true;
    }
    else if (index == PLUGIN_PARAM_BOOL_COMPENSATION_LEARN)
    {
        // While learning is on, the gain delta slider cannot be edited by hand.
        enableSliders (controls, { PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB }, ! on (index));
        appearance = true;
    }

    // The toggle is set for every index, whichever branch ran. It is silent because a staged
    // toggle's onClick would start a layout from within the refresh.
    if (auto* toggle = toggleOf (controls, index))
        toggle->setToggleState (on (index), juce::dontSendNotification);

    if (appearance)
        engine->notifyAppearance();
}

// Mode 0 enables the time controls only, mode 2 the rate controls only, and any other value, such
// as 1, enables both groups.
void LoudnessGuiStandard::updateRateModeControls (int rateMode)
{
    const PluginGuiParameterComponents* controls = parameterControls;
    const bool timed = rateMode != 2;
    enableSliders (controls,
                   { PLUGIN_PARAM_FLOAT_ATTACK, PLUGIN_PARAM_FLOAT_ATTACK_MS, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM,
                     PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, PLUGIN_PARAM_FLOAT_RELEASE,
                     PLUGIN_PARAM_FLOAT_RELEASE_MS, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN,
                     PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, PLUGIN_PARAM_FLOAT_ATTACK_HOLD, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS,
                     PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, PLUGIN_PARAM_FLOAT_RELEASE_HOLD,
                     PLUGIN_PARAM_FLOAT_RELEASE_HOLD_MS, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT },
                   timed);
    enableCombos (controls, { PLUGIN_PARAM_INT_ATTACK_UNITS, PLUGIN_PARAM_INT_RELEASE_UNITS }, timed);
    // The rate sliders test against 0 while the time controls test against 2, which is why the two
    // groups overlap in the modes between.
    enableSliders (controls, { PLUGIN_PARAM_FLOAT_ATTACK_RATE, PLUGIN_PARAM_FLOAT_RELEASE_RATE }, rateMode != 0);

    if (auto* engine = set.engine)
        engine->notifyAppearance();
}

void LoudnessGuiStandard::syncThemeComboBox (bool force)
{
    // A forced call only marks the selection as pending and runs a refresh, which calls back here
    // with false and applies it. If that refresh leaves early, the mark stays for a later one.
    if (force)
    {
        themeComboChanged = true;
        refreshChangedParameters();
        return;
    }

    auto* engine = set.engine;
    if (engine == nullptr || themesComboBox == nullptr)
        return;

    if (themeComboChanged)
    {
        // Item ids start at 1 and item indexes at 0, so id 3 reads the text of item 2. The themes
        // box has to be filled with consecutive ids for this to hold.
        const auto id = themesComboBox->getSelectedId();
        selectTheme (themesComboBox->getItemText (id - 1));
        // Recording the applied id keeps the matching step below from selecting the same theme
        // again at the next refresh.
        lastThemeId = id;
        themeComboChanged = false;
        engine->notifyAppearance();
        return;
    }

    int match = 0;
    {
        // The store lock covers only the search and is released before the combo box is touched.
        const std::lock_guard<std::recursive_mutex> stores (engine->getStoreLock());
        // The cast picks the themes store, as the engine holds more than one kind of preset. The
        // result serves directly as a combo box item id, where 0 selects nothing.
        match = static_cast<LoudnessPresets<PresetType::themes>&> (*engine).findMatchingPreset();
    }

    // While the user has the list open the selection is not moved. lastThemeId stays unchanged
    // too, so the next refresh after the list closes finds the difference again and catches up.
    if (match != lastThemeId && ! themesComboBox->isPopupActive())
    {
        lastThemeId = match;
        themesComboBox->setSelectedId (match, juce::dontSendNotification);
    }
}

//==============================================================================
void LoudnessGuiStandard::updateLayout()
{
    // The order of the pass matters: values are refreshed first, then the visualiser and the page
    // are placed, then the controls the page left out are parked, and colours come last.
    if (! isBuilt)
        return;

    // A control that moves has the framework ask the display whether the window is minimised: a pass
    // sets only the bounds that change, so that one that changes nothing asks nothing.
    const juce::ScopeGuard readQueuedInput { [] { drainFrameworkInputSoon(); } };
    // The refresh comes before anything is placed, because it may consume flags that change the
    // mode, the enabling and the ranges the layout builds on.
    refreshChangedParameters();

    // Another child with the visualiser's component id is moved out of view. The test on its x
    // position skips one that is already parked, so a repeated pass moves nothing.
    for (auto* child : getChildren())
        if (child->getComponentID() == "LoudnessVisualizationComponent" && child != visualizer.get() && child->getX() > -10000)
            child->setTopLeftPosition (-10000, -10000);

    // The groups are hidden ahead of the page layout, so that one shown by an earlier page does
    // not linger when the next page leaves it alone.
    for (const auto& [key, group] : getGroups())
        if (key == "Visualization" || key == "Dynamics")
            group->setVisible (false);

    if (visualizer != nullptr)
    {
        // The visualiser fills the GUI in every mode; what differs between the modes is its place
        // in the stacking order and whether a page is laid out over it.
        visualizer->setBounds (getLocalBounds());
        visualizer->setVisible (true);
    }

    auto* engine = set.engine;
    // Mini mode is tested first and so wins over a maximised visualiser. Without an engine it
    // counts as off.
    const bool miniMode = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_MINI_MODE);

    if (miniMode)
    {
        // Nothing but the visualiser: no page is laid out.
        if (layoutPage)
            layoutPage (-1);
    }
    else if (visualizerMaximised)
    {
        // An index of -1 stands for no page, so the hook must accept it besides the real tab
        // indexes.
        if (layoutPage)
            layoutPage (-1);
        if (visualizer != nullptr)
        {
            visualizer->setVisibleArea (visualizer->getLocalBounds().toFloat());
            // The false raises the visualiser without taking the keyboard focus.
            visualizer->toFront (false);
        }
    }
    else
    {
        if (layoutPage)
            layoutPage (mainTabIndex);
        // At the back, the visualiser leaves the page's controls visible and reachable by the
        // mouse.
        if (visualizer != nullptr)
            visualizer->toBack();
    }

    // This must follow layoutPage, since wasPlaced answers for the last page laid out; earlier it
    // would judge by the previous page.
    parkControls();

    if (presetBrowser != nullptr && presetBrowser->isVisible())
        positionPresetBrowser();

    updateGroupDividers();
    refreshTopLevelLookAndFeels();
    recolourToolbar();
    repaint();
}

void LoudnessGuiStandard::parkControls()
{
    // Controls keep their size; one the page did not place stays out of sight instead of where it was last.
    const auto park = [this] (juce::Component* component) {
        // Only direct children of this GUI are moved; a control that sits in another parent keeps
        // its place. Without the wasPlaced hook, every direct child passed in is parked.
        if (component != nullptr && component->getParentComponent() == this && ! (wasPlaced && wasPlaced (component)))
            component->setTopLeftPosition (-10000, -10000);
    };

    // No null test is needed for the holder, because setParameterControls puts the GUI's own
    // controls in place of null.
    for (auto& slider : parameterControls->sliders)
        park (slider.get());
    for (auto& box : parameterControls->comboBoxes)
        park (box.get());
    for (auto& toggle : parameterControls->buttons)
        park (toggle.get());
    for (int slot = 0; slot < LoudnessGuiRanges::numSlots; ++slot)
        park (guiRanges.getSlider (slot));
}

void LoudnessGuiStandard::refreshTopLevelLookAndFeels()
{
    auto* manager = set.lookAndFeelManager;
    if (manager == nullptr)
        return;

    // A colour change deferred out of a host's call lands before the palettes are compared.
    manager->applyPendingColours();

    // A refresh resends the look-and-feel through the whole tree (every slider's and combo box's text too):
    // only after the palette changed, not on every layout, or automated appearance changes flood the queue.
    const auto counters = paletteCounters (*manager);
    // The window is compared as well as the palettes: a GUI moved into another top-level component
    // needs a refresh there even when no colour changed. The safe pointer reads as null once the
    // old one is gone.
    auto* top = getTopLevelComponent();
    if (counters != refreshedCounters || top != refreshedTopLevel.getComponent())
    {
        manager->refreshComponent (top);
        refreshedCounters = counters;
        refreshedTopLevel = top;
    }

    // These windows are refreshed at each call, outside the counter test, so one opened since the
    // last palette change still gets the current look.
    for (auto* window : std::initializer_list<juce::Component*> { fileCheckWindow.get(), presetManager.get(), themeManager.get() })
        if (window != nullptr)
            manager->refreshComponent (window);
}

void LoudnessGuiStandard::recolourToolbar()
{
    auto* manager = set.lookAndFeelManager;
    if (manager == nullptr)
        return;

    const auto normal = manager->getColour (1);
    const auto source = manager->getColour (0);
    // Each on colour equals its off colour, so a button's toggle state does not change its look.
    // Toolbar buttons not listed here keep the colours they have.
    for (const auto which : { openFileButton, closeFileButton, playButton, stopButton, analyzeAllButton })
        if (auto* button = toolbarButtons[static_cast<size_t> (which)])
        {
            button->setColour (juce::TextButton::buttonColourId, normal);
            button->setColour (juce::TextButton::buttonOnColourId, normal);
            button->setColour (juce::TextButton::textColourOffId, source);
            button->setColour (juce::TextButton::textColourOnId, source);
        }
}

//==============================================================================
bool LoudnessGuiStandard::transientControlsDiffer() const
{
    auto* engine = set.engine;
    const PluginGuiParameterComponents* controls = parameterControls;
    if (engine == nullptr || controls == nullptr || processor == nullptr)
        return false;

    // Only staged parameters that the processor also has are compared; the same filter is used
    // when installing callbacks, discarding and applying, and the four must stay in step.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (engine->isDeferredParamFloat (i) && processor->hasFloatParameter (i))
            if (auto* slider = sliderOf (controls, i))
            {
                const auto a = static_cast<double> (engine->getFloat (i));
                const auto b = slider->getValue();
                // Comparisons with NaN are false, so a value that is not finite has to be tested
                // for and counts as a difference. The tolerance absorbs rounding: 0.1 stored as a
                // float and read as a double differs from the slider's 0.1 by far less than 0.001.
                if (! std::isfinite (a) || ! std::isfinite (b) || std::abs (a - b) >= 0.001)
                    return true;
            }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (engine->isDeferredParamInt (i) && processor->hasIntParameter (i))
            if (auto* box = comboOf (controls, i); box != nullptr && box->getSelectedItemIndex() != engine->getInt (i))
                return true;

    for (int i = 0; i < LoudnessParams::numBools; ++i)
        if (engine->isDeferredParamBool (i) && processor->hasBoolParameter (i))
            if (auto* toggle = toggleOf (controls, i); toggle != nullptr && toggle->getToggleState() != engine->getBool (i))
                return true;

    return false;
}

void LoudnessGuiStandard::updateApplyDiscardButtons()
{
    if (applyButton == nullptr || discardButton == nullptr)
        return;

    const auto differs = transientControlsDiffer();
    // The discard button's state stands for both buttons, so they have to be enabled and disabled
    // together wherever that happens.
    if (differs != discardButton->isEnabled())
    {
        discardButton->setEnabled (differs);
        applyButton->setEnabled (differs);
    }
}

void LoudnessGuiStandard::installTransientCallbacks()
{
    // Works on the holder in use at the time of the call, and each assignment replaces the
    // callback the control had before. Controls handed over later do not get these callbacks by
    // themselves.
    const PluginGuiParameterComponents* controls = parameterControls;
    auto* engine = set.engine;
    if (controls == nullptr || processor == nullptr || engine == nullptr)
        return;

    // A staged setting edited in the GUI waits for Apply: the control no longer writes its parameter.
    const auto pending = [this] {
        // The buttons are settled before the layout, which shows the GUI with their new state.
        updateApplyDiscardButtons();
        updateLayout();
    };

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (engine->isDeferredParamFloat (i) && processor->hasFloatParameter (i))
            if (auto* slider = sliderOf (controls, i))
                slider->onValueChange = pending;

    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (engine->isDeferredParamInt (i) && processor->hasIntParameter (i))
            if (auto* box = comboOf (controls, i))
                box->onChange = pending;

    for (int i = 0; i < LoudnessParams::numBools; ++i)
        if (engine->isDeferredParamBool (i) && processor->hasBoolParameter (i))
            if (auto* toggle = toggleOf (controls, i))
                toggle->onClick = pending;
}

void LoudnessGuiStandard::discardTransientChanges()
{
    auto* engine = set.engine;
    const PluginGuiParameterComponents* controls = parameterControls;
    if (engine != nullptr && controls != nullptr && processor != nullptr)
    {
        // The synchronous notification runs a control's pending callback inside this loop, so a
        // control that changes causes a button check and a full layout before the next one is
        // reverted.
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
            if (engine->isDeferredParamFloat (i) && processor->hasFloatParameter (i))
                if (auto* slider = sliderOf (controls, i))
                    slider->setValue (engine->getFloat (i), juce::sendNotificationSync);

        for (int i = 0; i < LoudnessParams::numInts; ++i)
            if (engine->isDeferredParamInt (i) && processor->hasIntParameter (i))
                if (auto* box = comboOf (controls, i))
                    box->setSelectedItemIndex (engine->getInt (i), juce::sendNotificationSync);

        for (int i = 0; i < LoudnessParams::numBools; ++i)
            if (engine->isDeferredParamBool (i) && processor->hasBoolParameter (i))
                if (auto* toggle = toggleOf (controls, i))
                    toggle->setToggleState (engine->getBool (i), juce::sendNotificationSync);
    }

    // This runs even without an engine or processor, so the buttons do not stay enabled when there
    // is nothing to revert to.
    if (applyButton != nullptr)
        applyButton->setEnabled (false);
    if (discardButton != nullptr)
        discardButton->setEnabled (false);
}

void LoudnessGuiStandard::applyTransientChanges()
{
    auto* engine = set.engine;
    const PluginGuiParameterComponents* controls = parameterControls;
    if (engine != nullptr && controls != nullptr && processor != nullptr)
    {
        // The loaded file is closed before the first setting is written, so it does not run
        // through a half-changed set of settings.
        processor->closeAudioFile();

        // Not the user's edits for the host: the host may not write these settings (the processor
        // holds its writes back), so they reach it as the plug-in's own values.
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
            if (engine->isDeferredParamFloat (i) && processor->hasFloatParameter (i))
                if (auto* slider = sliderOf (controls, i))
                    engine->setFloat (i, false, nullptr, static_cast<float> (slider->getValue()));

        // Like the refresh and the comparison, this treats the zero-based item position as the
        // parameter's value.
        for (int i = 0; i < LoudnessParams::numInts; ++i)
            if (engine->isDeferredParamInt (i) && processor->hasIntParameter (i))
                if (auto* box = comboOf (controls, i))
                    engine->setInt (i, box->getSelectedItemIndex(), false);

        for (int i = 0; i < LoudnessParams::numBools; ++i)
            if (engine->isDeferredParamBool (i) && processor->hasBoolParameter (i))
                if (auto* toggle = toggleOf (controls, i))
                    engine->setBool (i, toggle->getToggleState(), false);

        // The new settings measure from scratch.
        engine->restartMeasurements();
        engine->resetAnalysis();

        // Writing the settings flagged a discard; the controls already show the written values.
        discardPending.store (false);
    }

    if (applyButton != nullptr)
        applyButton->setEnabled (false);
    if (discardButton != nullptr)
        discardButton->setEnabled (false);
}

//==============================================================================
void LoudnessGuiStandard::chooseTextureFile (int slot, bool browse)
{
    using Member = juce::String LoudnessVisualSettings::*;
    using Flag = bool LoudnessVisualSettings::*;
    // A slot number picks a filename member and the flag that belongs to it, so slot 1 gives the
    // panel's pair. Both pointers lead into the shared visual settings, which lets one code path
    // serve all slots.
    static constexpr std::pair<Member, Flag> slots[] = {
        { &LoudnessVisualSettings::backgroundFilename, &LoudnessVisualSettings::backgroundExternal },
        { &LoudnessVisualSettings::panelFilename, &LoudnessVisualSettings::panelExternal },
        { &LoudnessVisualSettings::meterFilename, &LoudnessVisualSettings::meterExternal },
        { &LoudnessVisualSettings::sliderFilename, &LoudnessVisualSettings::sliderExternal },
    };
    // The limit has to match the number of entries in the table above: 3 is the last valid slot,
    // and -1 or 4 returns without a change.
    if (slot < 0 || slot >= 4)
        return;

    const auto [path, flag] = slots[slot];
    juce::String chosen;

    if (browse)
    {
        // The token is a member, so this weak pointer expires when the GUI is destroyed. It has to
        // be taken before the chooser opens, as the chooser runs a message loop in which that can
        // happen, and afterwards even reading a member would be invalid.
        const std::weak_ptr<bool> alive = aliveToken;
        juce::FileChooser chooser ("Select an image file...", juce::File(), "*.jpg;*.jpeg;*.png;*.gif;*.bmp");
        const auto picked = chooser.browseForFileToOpen();
        // The host may have closed the editor while the chooser ran.
        if (alive.expired() || ! picked)
            return;
        chosen = chooser.getResult().getFullPathName();
    }

    {
        // Flag and path change under one lock, so a reader that takes the lock sees a matching
        // pair. When closing, the flag becomes false and the path is cleared. The inner scope
        // releases the lock before the layout below.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        (*settings).*flag = browse;
        (*settings).*path = chosen;
    }

    updateLayout();
}

/*
 * Lays out the pages of the tab and brings their controls up to date with the parameters. A page
 * method typically records its page id, lays out a frame of named groups, then lays rows and
 * columns into the bounds those groups received. The row and column builders fill flex boxes from
 * a shared pool; items refer to live components and to other pooled boxes, so the boxes must stay
 * alive and in place until the outermost performLayout has run. Pages with plots finish in
 * getGroupVisualization, which cuts side columns, range row and meter off the group and gives the
 * rest to the visualiser. The page id must be set before that, since it decides which extras
 * appear.
 */
#include "zyv_loudness/pages/LoudnessGuiTab.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_common/params/PluginValueText.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGuiRanges.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"


namespace
{
/** An item for a component that may be missing: an empty item then keeps the row's shape. */
juce::FlexItem itemOf (juce::Component* component)
{
    // A JUCE flex item refers to the component and does not own it, so the component must outlive
    // the layout pass. Sizes chained onto the result apply to the empty item as well.
    return component != nullptr ? juce::FlexItem (*component) : juce::FlexItem();
}

// Gives the text used for parameter captions, or an empty string when the index has no entry or
// the entry has no short name.
juce::String floatShortName (int index)
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr && info->shortName != nullptr ? juce::String (info->shortName) : juce::String();
}

// Same null handling as floatShortName, but for the longer text shown as a tooltip.
juce::String floatDescription (int index)
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr && info->description != nullptr ? juce::String (info->description) : juce::String();
}

juce::String intDescription (int index)
{
    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
    return info != nullptr && info->description != nullptr ? juce::String (info->description) : juce::String();
}

// Ignores a missing slider and does nothing when the suffix is already right, so the builders can
// call it on every layout pass.
void setSuffix (juce::Slider* slider, const juce::String& suffix)
{
    if (slider != nullptr && slider->getTextValueSuffix() != suffix)
        slider->setTextValueSuffix (suffix);
}

// Accepts null, which lets the callers pass on a failed lookup without checking it.
void enableIf (juce::Component* component, bool enabled)
{
    if (component != nullptr)
        component->setEnabled (enabled);
}

// Width to reserve when a slider stands in a row with just its text box. A missing slider takes no
// width.
float textBoxWidth (juce::Slider* slider)
{
    return slider != nullptr ? static_cast<float> (slider->getTextBoxWidth()) : 0.0f;
}

// The two predicates overlap: types 2 and 6 are both histogram and delta, 1 and 5 are histogram
// only, 4 is delta only, and 0 and 3 are neither. The button row and the range row branch on them.
bool isHistogramRaster (int type) noexcept { return type == 1 || type == 2 || type == 5 || type == 6; }
bool isDeltaRaster (int type) noexcept { return type == 2 || type == 4 || type == 6; }

/** Sets a slider's range from its host parameter: start, the larger of start and end, the interval. */
void applyHostRange (juce::Slider* slider, const PluginAudioParameterFloat* parameter)
{
    if (slider == nullptr || parameter == nullptr)
        return;
    const auto range = parameter->getLiveRange();
    // A live range that ends below its start, say 5 to 3, becomes 5 to 5, so the slider isn't
    // handed a reversed range.
    slider->setRange (range.start, juce::jmax (range.start, range.end), range.interval);
}
} // namespace

//==============================================================================
void LoudnessGuiTab::layoutPageCompression()
{
    // The id is set first because getGroupVisualization and setupVisualizerButtons read it later
    // in this pass.
    layoutPageId = pageCompression;
    updateOutputTypeButtons();

    auto& visualRow = acquirePooledItem (juce::FlexBox::Direction::row);
    visualRow.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withMinHeight (26.0f).withFlex (1.0f).withMargin (marginAll));
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (visualRow).withFlex (1.0f));
    column.items.add (juce::FlexItem().withHeight (8.0f));

    const auto dynamicsType = intParam (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    // The comparison needs the dynamics enumerators to be contiguous from
    // LOUDNESS_DYNAMICS_SOURCE_TARGET to LOUDNESS_DYNAMICS_SOFT_LIMIT. For a value outside them
    // the Dynamics group is left out and the plots get its room.
    const bool hasDynamics = dynamicsType >= LOUDNESS_DYNAMICS_SOURCE_TARGET && dynamicsType <= LOUDNESS_DYNAMICS_SOFT_LIMIT;
    // Source-target mode is 52 pixels taller, 199 against 147, which is the height of the two 26
    // pixel rows built by getGroupRanges.
    if (hasDynamics)
        column.items.add (juce::FlexItem (addGroupFlexItem ("Dynamics")).withMinHeight (dynamicsType == LOUDNESS_DYNAMICS_SOURCE_TARGET ? 199.0f : 147.0f).withMargin (marginAll));

    auto& frame = getPageFrame (true);
    frame.items.add (juce::FlexItem (column).withMinHeight (26.0f).withFlex (1.0f).withMargin (marginAll));
    // The groups get their bounds here. Everything below places content inside those bounds, so it
    // has to come after this call.
    frame.performLayout (getLocalBounds().toFloat());

    int gateIndex = 0;
    const bool gate = intParam (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3) == 3;
    auto* gateBar = gui().getTabBar (LoudnessGuiStandard::gateTabBar);
    // The first tab of the gate bar selects the gate's attack and release sliders and the second
    // the normal ones. Outside low level type 3 the index stays 0, so the normal sliders show.
    if (gate && gateBar != nullptr)
        gateIndex = gateBar->getCurrentTabIndex() == 0 ? 1 : 0;

    // A lookahead budget of zero disables the mode combo box and, further down, drops the whole
    // lookahead column.
    const bool budget = set.engine != nullptr && set.engine->getLookaheadBudget() != 0;
    enableIf (combo (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2), budget);
    updateLookaheadSlider();

    if (hasDynamics)
    {
        auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
        auto add = [this, &row] (juce::FlexItem item) { row.items.add (item.withHeight (117.0f).withMargin (marginAll)); };
        if (gate && gateBar != nullptr)
            add (juce::FlexItem (*gateBar).withWidth (24.0f));
        // The flex values are shares of the free width. With the lookahead column they add up to
        // 10.7, without it to 9, so the other columns widen to fill the gap.
        add (juce::FlexItem (getColumnAttackRelease (true, gateIndex == 1)).withFlex (2.0f));
        add (juce::FlexItem (getColumnAttackRelease (false, gateIndex == 1)).withFlex (2.0f));
        add (juce::FlexItem (getColumnRate()).withFlex (2.0f));
        if (budget)
            add (juce::FlexItem (getColumnLookahead()).withFlex (1.7f));
        add (juce::FlexItem (getColumnKnee()).withFlex (1.0f));
        add (juce::FlexItem (getColumnDryWet()).withFlex (1.0f));
        add (juce::FlexItem (getColumnGain (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2)).withFlex (1.0f));
        // The larger offset of 60 instead of 9 moves the slider row down to clear the two range
        // rows of source-target mode.
        layoutGroupContent (row, "Dynamics", 0, dynamicsType == LOUDNESS_DYNAMICS_SOURCE_TARGET ? 60.0f : 9.0f);
    }

    auto& presets = acquirePooledItem (juce::FlexBox::Direction::column);
    setupGroupRow (presets, juce::FlexItem (getRowPresets()));
    presets.performLayout (getGroupBounds ("Presets", 0));
    auto& loudnessType = acquirePooledItem (juce::FlexBox::Direction::column);
    setupGroupRow (loudnessType, juce::FlexItem (getRowLoudnessType (false)));
    loudnessType.performLayout (getGroupBounds ("Loudness type", 0));
    getRowOutputType().performLayout (getGroupBounds ("Output type", 0));

    // The button row and the ranges go into the Dynamics group, which was added to the frame under
    // this same condition.
    if (hasDynamics)
    {
        setupDynamicsButtons ("Dynamics");
        getGroupRanges().performLayout (getGroupBounds ("Dynamics", 2));
    }

    // Comes last: it reads the bounds given to the Visualization group by the frame and stores the
    // area left for the plots.
    getGroupVisualization();
}

// The Visualization group takes the height that the three fixed groups leave over.
void LoudnessGuiTab::layoutPageLoudness()
{
    layoutPageId = pageLoudness;
    updateLookaheadSlider();

    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withFlex (1.0f).withMargin (marginAll));
    // The minimum heights follow the number of rows: 26 for the group itself plus 26 for each row.
    // One row gives 52, the detector's five rows give 156 and the two adaptive rows give 78. A
    // group that gains a row needs 26 more.
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Loudness window")).withMinHeight (52.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Detector EQ")).withMinHeight (156.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Adaptive window")).withMinHeight (78.0f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());

    auto& window = acquirePooledItem (juce::FlexBox::Direction::column);
    // The same row builder serves the compression page. Passing true adds the contour combo box,
    // which that page has in its dynamics buttons instead.
    window.items.add (juce::FlexItem (getRowLoudnessType (true)).withHeight (22.0f).withMargin (marginAll));
    window.performLayout (getGroupBounds ("Loudness window", 1));
    getGroupAdaptiveWindow().performLayout (getGroupBounds ("Adaptive window", 1));
    getGroupDetectorEQ().performLayout (getGroupBounds ("Detector EQ", 1));
    getGroupVisualization();
}

// Puts the limiter and the gain compensation side by side under the plots, with three rows in
// each.
void LoudnessGuiTab::layoutPageLimiter()
{
    layoutPageId = pageLimiter;
    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withFlex (1.0f).withMargin (marginAll));
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    // The widths split 1.2 to 1 after the 5 pixel gap: a row 445 wide leaves 440, so the limiter
    // gets 240 and the compensation 200.
    row.items.add (juce::FlexItem (addGroupFlexItem ("Limiter")).withMinHeight (117.0f).withFlex (1.2f));
    row.items.add (juce::FlexItem().withWidth (5.0f));
    row.items.add (juce::FlexItem (addGroupFlexItem ("Gain compensation")).withMinHeight (117.0f).withFlex (1.0f));
    frame.items.add (juce::FlexItem (row).withMinHeight (117.0f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());

    getColumnLimiter().performLayout (getGroupBounds ("Limiter", 2));
    getGroupCompressorCompensation().performLayout (getGroupBounds ("Gain compensation", 2));
    getGroupVisualization();
}

// The Visualizer group holds six rows, hence 182 as 26 plus six times 26. On this page
// setupVisualizerButtons shows the two range toggles whatever the raster type.
void LoudnessGuiTab::layoutPageVisualization()
{
    layoutPageId = pageVisualization;
    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withFlex (1.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualizer")).withMinHeight (182.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("History")).withMinHeight (52.0f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());

    auto& history = acquirePooledItem (juce::FlexBox::Direction::column);
    history.items.add (juce::FlexItem (getRowHistory()).withHeight (22.0f).withMargin (marginAll));
    history.performLayout (getGroupBounds ("History", 1));
    getGroupVisualizer().performLayout (getGroupBounds ("Visualizer", 1));
    getGroupVisualization();
}

// The textures take four rows, 26 plus four times 26, or 130. The colour group has five rows and a
// thin spacer below the theme row.
void LoudnessGuiTab::layoutPageTheme()
{
    layoutPageId = pageTheme;
    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withFlex (1.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Colors")).withMinHeight (169.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Textures")).withMinHeight (130.0f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());

    getGroupColors().performLayout (getGroupBounds ("Colors", 1));
    getGroupTextures().performLayout (getGroupBounds ("Textures", 1));
    getGroupVisualization();
}

// General has three rows and Latency four. Which items they contain depends partly on whether the
// program runs standalone, but the number of rows stays the same.
void LoudnessGuiTab::layoutPageSettings()
{
    layoutPageId = pageSettings;
    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Visualization")).withFlex (1.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("General")).withMinHeight (104.0f).withMargin (marginAll));
    frame.items.add (juce::FlexItem (addGroupFlexItem ("Latency")).withMinHeight (136.5f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());

    getGroupGeneral().performLayout (getGroupBounds ("General", 1));
    getGroupLatency().performLayout (getGroupBounds ("Latency", 1));
    getGroupVisualization();
}

void LoudnessGuiTab::layoutPageUpdate()
{
    layoutPageId = pageUpdate;
    // Cleared before the installed layout takes over, so a right click finds no plot area here
    // unless that layout sets one.
    visualiserArea = {};
    // An installed layout function replaces the whole page, frame included.
    if (updatePageLayout)
    {
        updatePageLayout();
        return;
    }
    // Until the update check installs its page: the frame alone, and no visualiser.
    getPageFrame (false).performLayout (getLocalBounds().toFloat());
    // An empty visible area takes the plots off the page and makes isInsideVisibleArea reject
    // clicks.
    if (auto* visualiser = dynamic_cast<LoudnessVisualizationComponent*> (gui().getVisualizer()))
        visualiser->setVisibleArea (visualiserArea = {});
}

// This page has no plots, so it skips getGroupVisualization and gives the visualiser an empty area
// itself.
void LoudnessGuiTab::layoutPageAbout()
{
    layoutPageId = pageAbout;
    auto& frame = getPageFrame (false);
    frame.items.add (juce::FlexItem (addGroupFlexItem ("About")).withFlex (1.0f).withMargin (marginAll));
    frame.performLayout (getLocalBounds().toFloat());
    getGroupAbout().performLayout (getGroupBounds ("About", 3));
    visualiserArea = {};
    if (auto* visualiser = dynamic_cast<LoudnessVisualizationComponent*> (gui().getVisualizer()))
        visualiser->setVisibleArea (visualiserArea = {});
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowLoudnessType (bool withExtras)
{
    // Builds the row shared by the compression and loudness pages. The stored type combines a base
    // type with the channel link, so it is split here and shown in two controls.
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    const auto type = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto base = LoudnessParams::getBaseLoudnessType (type);
    const auto linked = LoudnessParams::isChannelLinked (type);

    if (loudnessTypeComboBox != nullptr)
    {
        // JUCE keeps id 0 for no selection, so the items start at 1: base type 0 selects id 1 and
        // base type 5 selects id 6. The change goes out silently, otherwise syncing the box would
        // count as a choice by the user.
        loudnessTypeComboBox->setSelectedId (base + 1, juce::dontSendNotification);
        loudnessTypeComboBox->setEnabled (true);
    }
    if (channelLinkButton != nullptr)
    {
        channelLinkButton->setToggleState (linked, juce::dontSendNotification);
        // The icon follows the stored state and not the last click, so a change made elsewhere
        // shows on the next layout pass.
        channelLinkButton->setButtonText (getIconText (linked ? "<link>" : "<link_off>"));
        channelLinkButton->setEnabled (true);
    }

    row.items.add (itemOf (loudnessTypeComboBox.get()).withHeight (22.0f).withFlex (1.0f));
    // The contour combo box needs three things: a caller that asked for extras, an optimization
    // phase no later than analyzing, and a LUFS type.
    if (withExtras && getOptimizationPhase() <= LOUDNESS_OPTIMIZATION_ANALYZING && LoudnessParams::isLufsLoudnessType (type))
    {
        row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
        row.items.add (itemOf (combo (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2)).withHeight (22.0f).withWidth (130.0f));
    }
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    row.items.add (itemOf (channelLinkButton).withHeight (22.0f).withWidth (60.0f));

    // Adds a timer button for base types 0 to 2 and does nothing for the others, so the row gets
    // either that button, the reset button of base type 5, or neither.
    setupWindowDuration (row, base);
    if (base == 5)
        setupIntegratedResetButton (row, "integratedReset", true);
    return row;
}

// The browser button takes the free width and the manager button keeps 60 pixels. If a button is
// missing, an empty item holds its place.
juce::FlexBox& LoudnessGuiTab::getRowPresets()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (itemOf (gui().getToolbarButton (LoudnessGuiStandard::presetBrowserButton)).withHeight (22.0f).withFlex (1.0f));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    row.items.add (itemOf (gui().getToolbarButton (LoudnessGuiStandard::presetManagerButton)).withHeight (22.0f).withWidth (60.0f));
    return row;
}

// The buttons share the width equally with 4 pixel gaps between them. A gap goes in before each
// button except the first, so none trails at the right edge.
juce::FlexBox& LoudnessGuiTab::getRowOutputType()
{
    auto& result = acquirePooledItem (juce::FlexBox::Direction::column);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    for (size_t i = 0; i < outputTypeButtons.size(); ++i)
    {
        if (i > 0)
            row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (4.0f));
        row.items.add (itemOf (outputTypeButtons[i].get()).withHeight (22.0f).withFlex (1.0f));
    }
    setupGroupRow (result, juce::FlexItem (row));
    return result;
}

// Bypass shows as output type 1 whatever the output parameter holds. That parameter isn't changed,
// so its own choice shows again once bypass is off.
int LoudnessGuiTab::getShownOutputType() const
{
    return boolParam (PLUGIN_PARAM_BOOL_BYPASS) ? 1 : intParam (PLUGIN_PARAM_INT_OUTPUT_TYPE);
}

void LoudnessGuiTab::updateOutputTypeButtons()
{
    // Works on the full set or not at all: one missing button ends the update before a toggle
    // state has been touched.
    for (auto& button : outputTypeButtons)
        if (button == nullptr)
            return;
    const auto value = getShownOutputType();
    // A button's position in the array is the output type it stands for. The states are set
    // silently, so this sync doesn't trigger the buttons' own handlers.
    for (size_t i = 0; i < outputTypeButtons.size(); ++i)
        outputTypeButtons[i]->setToggleState (value == static_cast<int> (i), juce::dontSendNotification);
}

// A mode combo box above two sliders side by side, attack on the left and release on the right.
juce::FlexBox& LoudnessGuiTab::getColumnRate()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    column.items.add (itemOf (combo (PLUGIN_PARAM_INT_RATE_MODE)).withHeight (22.0f));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_ATTACK_RATE)).withFlex (1.0f));
    row.items.add (juce::FlexItem().withWidth (4.0f));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_RELEASE_RATE)).withFlex (1.0f));
    column.items.add (juce::FlexItem (row).withFlex (1.0f));
    setSuffix (slider (PLUGIN_PARAM_FLOAT_ATTACK_RATE), " dB/s");
    setSuffix (slider (PLUGIN_PARAM_FLOAT_RELEASE_RATE), " dB/s");
    return column;
}

// The slider's range, suffix and enabled state aren't handled here. layoutPageCompression has
// already called updateLookaheadSlider by the time it adds this column.
juce::FlexBox& LoudnessGuiTab::getColumnLookahead()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (itemOf (combo (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2)).withHeight (22.0f));
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2)).withFlex (1.0f));
    column.items.add (juce::FlexItem (row).withFlex (1.0f));
    return column;
}

// The knee is measured in the units of the current loudness type. The suffix is set here because
// getColumnGain leaves this slider's suffix alone.
juce::FlexBox& LoudnessGuiTab::getColumnKnee()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_KNEE), LoudnessParams::getLoudnessTypeUnitsStr (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    return getColumnGain (PLUGIN_PARAM_FLOAT_KNEE);
}

// Like the knee, this slider brings its own unit, a percent sign, and uses getColumnGain for the
// shape alone.
juce::FlexBox& LoudnessGuiTab::getColumnDryWet()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DRY_WET), "%");
    return getColumnGain (PLUGIN_PARAM_FLOAT_DRY_WET);
}

// The general column of a centred caption over one slider. It is used for the output gain, the
// knee and the dry/wet mix.
juce::FlexBox& LoudnessGuiTab::getColumnGain (int floatIndex)
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    auto* label = findLabel (floatShortName (floatIndex));
    label->setJustificationType (juce::Justification::centred);
    column.items.add (juce::FlexItem (*label).withHeight (22.0f));
    column.items.add (itemOf (slider (floatIndex)).withFlex (1.0f));
    // The two excluded parameters had their suffix set by their callers, and writing " dB" here
    // would overwrite it.
    if (floatIndex != PLUGIN_PARAM_FLOAT_KNEE && floatIndex != PLUGIN_PARAM_FLOAT_DRY_WET)
        setSuffix (slider (floatIndex), " dB");
    return column;
}

// Brings the lookahead slider in line with the host parameter, whose live range can change.
// Without the host parameter or the slider nothing is touched.
void LoudnessGuiTab::updateLookaheadSlider()
{
    const auto mode = intParam (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2);
    const auto budget = set.engine != nullptr ? set.engine->getLookaheadBudget() : 0;
    auto* host = set.processor != nullptr ? set.processor->getFloatParameter (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2) : nullptr;
    auto* s = slider (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2);
    if (host == nullptr || s == nullptr)
        return;

    // The range goes first and the refresh second, because a JUCE slider holds its value within
    // the range it has at that time.
    applyHostRange (s, host);
    if (auto* c = controls())
        c->refreshSlider (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2);
    // The slider can be moved only when there is a budget to spend and the lookahead mode is not
    // off.
    s->setEnabled (budget != 0 && mode != LOUDNESS_LOOKAHEAD_OFF);
    setSuffix (s, " ms");
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getGroupDetectorEQ()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    // The initialiser list runs from left to right, so the rows are built in the order they
    // appear. The column's items point to the pooled row boxes, which must therefore outlive this
    // method.
    for (auto* row : { &getRowDetectorEQMonitor(), &getRowDetectorEQTrimMix(), &getRowDetectorEQLowPass(), &getRowDetectorEQMid(),
                       &getRowDetectorEQHighPass() })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

// The combo box stretches between a fixed caption and a toggle as wide as its own text.
juce::FlexBox& LoudnessGuiTab::getRowDetectorEQMonitor()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Monitor", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE)).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    auto* show = toggle (PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ);
    // A missing toggle gets an item of zero width, which avoids measuring the text of a null
    // button.
    row.items.add (itemOf (show).withHeight (22.0f).withWidth (show != nullptr ? static_cast<float> (getButtonTextWidth (*show)) : 0.0f).withMargin (marginAll));
    return row;
}

// Two halves share one row. Both sliders have the same flex, so trim and mix end up equally wide.
juce::FlexBox& LoudnessGuiTab::getRowDetectorEQTrimMix()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM), " dB");
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX), "%");
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Trim", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    row.items.add (addSizedLabel ("Mix", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    return row;
}

// The filter rows share one pattern: caption, enable toggle, frequency slider, then a 160 pixel
// combo box. The fixed widths keep these columns aligned from row to row.
juce::FlexBox& LoudnessGuiTab::getRowDetectorEQLowPass()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ), " Hz");
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Low-pass", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (toggle (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED)).withHeight (22.0f).withWidth (26.0f).withMargin (marginAll));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE)).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

// This row fits three sliders where the pass filters have one, so two of them get narrower text
// boxes of 78 and 70 pixels.
juce::FlexBox& LoudnessGuiTab::getRowDetectorEQMid()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_FREQ), " Hz");
    if (auto* gain = slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_GAIN))
    {
        setSuffix (gain, " dB");
        gain->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 78, 20);
    }
    if (auto* q = slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q))
    {
        // The empty suffix clears whatever the slider carried before, as this value is shown
        // without a unit.
        setSuffix (q, {});
        q->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 70, 20);
    }
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Mid", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (toggle (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED)).withHeight (22.0f).withWidth (26.0f).withMargin (marginAll));
    // The sliders split their room 1.55 to 1.1 to 0.95. Leaving margins aside, 360 free pixels
    // become 155, 110 and 95, with the frequency getting the most.
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_FREQ)).withHeight (22.0f).withFlex (1.55f).withMargin (marginTopSides));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_GAIN)).withHeight (22.0f).withFlex (1.1f).withMargin (marginTopSides));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q)).withHeight (22.0f).withFlex (0.95f).withMargin (marginTopSides));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE)).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

// Mirrors the low-pass row with the high-pass parameters. A change to the widths of one row should
// be made in the other too, or the columns no longer line up.
juce::FlexBox& LoudnessGuiTab::getRowDetectorEQHighPass()
{
    setSuffix (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ), " Hz");
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("High-pass", "detectorEQ", 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (toggle (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED)).withHeight (22.0f).withWidth (26.0f).withMargin (marginAll));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE)).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

// Two rows, which is what the height of 78 in layoutPageLoudness allows for.
juce::FlexBox& LoudnessGuiTab::getGroupAdaptiveWindow()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowAdaptiveGeneral()).withHeight (22.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem (getRowAdaptiveThreshold()).withHeight (22.0f).withMargin (marginAll));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowAdaptiveGeneral()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("General", "adaptive", 130.0f).withHeight (22.0f).withMargin (marginAll));
    for (int index : { PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES })
    {
        auto* t = toggle (index);
        // The width comes from the button's text, with zero standing in for a missing toggle.
        row.items.add (itemOf (t).withHeight (22.0f).withWidth (t != nullptr ? static_cast<float> (getButtonTextWidth (*t)) : 0.0f).withMargin (marginAll));
    }
    // The empty flexible item takes the spare width and pushes the type combo box to the right
    // edge.
    row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_ADAPTIVE_TYPE)).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowAdaptiveThreshold()
{
    auto* threshold = slider (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
    // Adaptive type 0 has the threshold disabled. The slider stays in the row, so the layout
    // doesn't jump when the type changes.
    enableIf (threshold, intParam (PLUGIN_PARAM_INT_ADAPTIVE_TYPE) != 0);
    setSuffix (threshold, LoudnessParams::getLoudnessTypeUnitsStrRelative (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), false));
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel ("Threshold", "adaptive", 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (threshold).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    return row;
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowLimiterThreshold()
{
    // The limiter mode decides the unit and whether the slider can be used. Modes other than peak
    // show " dBTP", and that includes LIMITER_MODE_NONE, where the slider is disabled.
    const auto mode = intParam (PLUGIN_PARAM_INT_LIMITER_MODE);
    auto* threshold = slider (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD);
    enableIf (threshold, mode != LIMITER_MODE_NONE);
    setSuffix (threshold, mode == LIMITER_MODE_PEAK ? " dBFS" : " dBTP");
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (threshold).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_LIMITER_MODE)).withHeight (22.0f).withWidth (150.0f).withMargin (marginAll));
    return row;
}

// Applies the host range in the same order as updateLookaheadSlider, range before refresh, and
// also sets the slider's reset value.
juce::FlexBox& LoudnessGuiTab::getRowLimiterLookahead()
{
    const auto mode = intParam (PLUGIN_PARAM_INT_LIMITER_MODE);
    const auto budget = set.engine != nullptr ? set.engine->getLookaheadBudget() : 0;
    auto* lookahead = slider (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS);
    auto* host = set.processor != nullptr ? set.processor->getFloatParameter (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS) : nullptr;
    if (lookahead != nullptr && host != nullptr)
    {
        applyHostRange (lookahead, host);
        if (auto* c = controls())
            c->refreshSlider (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS);
        // The reset value is 3.0 held inside the range: 0 to 10 gives 3, 0 to 2 gives 2, and 5 to
        // 10 gives 5. An alt-click resets as well as a double click. With no budget the earlier
        // reset value is kept.
        if (budget != 0)
            lookahead->setDoubleClickReturnValue (true, juce::jmax (lookahead->getMinimum(), juce::jmin (lookahead->getMaximum(), 3.0)),
                                                  juce::ModifierKeys::altModifier);
    }
    enableIf (lookahead, mode != 0);
    setSuffix (lookahead, " ms");

    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (lookahead).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    // An empty item as wide as the combo box and the link button in the other two rows, so the
    // three sliders end at the same place.
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (150.0f).withMargin (marginAll));
    return row;
}

// The ceiling can be edited only when the limiter is on and the threshold link is off. The button
// beside it shows the state of that link.
juce::FlexBox& LoudnessGuiTab::getRowLimiterCeiling()
{
    const auto mode = intParam (PLUGIN_PARAM_INT_LIMITER_MODE);
    const auto linked = boolParam (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    auto* ceiling = slider (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
    const auto* info = LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    // The fallback text keeps the button's name usable when the catalogue has no entry. The icon
    // passed here is just a starting value, as the real one is set below from the current link
    // state.
    auto* link = addSymbolButton (info != nullptr ? info->shortName : "Threshold link", "<sync_disabled>");
    enableIf (ceiling, mode != LIMITER_MODE_NONE && ! linked);
    link->setButtonText (getIconText (linked ? "<sync>" : "<sync_disabled>"));
    // The link button depends on the limiter mode alone. It has to stay usable while linked, or
    // the link couldn't be undone here.
    link->setEnabled (mode != LIMITER_MODE_NONE);
    setSuffix (ceiling, mode == LIMITER_MODE_PEAK ? " dBFS" : " dBTP");

    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (ceiling).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (*link).withHeight (22.0f).withWidth (150.0f).withMargin (marginAll));
    return row;
}

// The visible order is threshold, ceiling, lookahead, so the two levels joined by the link stand
// next to each other.
juce::FlexBox& LoudnessGuiTab::getColumnLimiter()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (auto* row : { &getRowLimiterThreshold(), &getRowLimiterCeiling(), &getRowLimiterLookahead() })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

// Turns one button into a three-state action. While learning it locks, with a stored correction it
// resets, and otherwise it starts learning. Text, tooltip, colour flags and click handler are set
// together, so the method can be called again whenever the state may have changed.
void LoudnessGuiTab::syncCompensationActionButton (juce::TextButton& button)
{
    // The enumerators index the text and tooltip tables below, so the three must keep the same
    // order.
    enum { lock, learn, reset };
    auto stateNow = [this] {
        if (boolParam (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN))
            return lock;
        // A correction below 0.01 dB counts as none, which matches the slider's text, where such a
        // value reads 0.00. So 0.004 offers "Learn" and -0.5 offers "Reset".
        const auto gain = floatParam (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB);
        return gain != 0.0f && std::abs (gain) >= 0.01f ? reset : learn;
    };

    // The button carries out an action and holds no on/off state. Its state comes from the
    // parameters.
    button.setClickingTogglesState (false);
    const auto state = stateNow();
    static constexpr const char* texts[] = { "Lock", "Learn", "Reset" };
    static constexpr const char* tooltips[] = { "Lock and store the current learned Compressor compensation",
                                                "Start learning Compressor compensation from the selected output measurement mode",
                                                "Reset stored Compressor compensation to 0.00 dB" };
    button.setButtonText (texts[state]);
    button.setTooltip (tooltips[state]);
    // These properties pass the state on to the code that draws the button. The active flag is set
    // for "Lock" and "Reset" and cleared for "Learn".
    button.getProperties().set (PluginComponentStyle::levelerCompensationAction, true);
    button.getProperties().set (PluginComponentStyle::levelerCompensationActionActive, state != learn);

    // The page may be rebuilt or the button deleted before a click has been fully handled. A
    // SafePointer turns null in that case, where a plain pointer would dangle.
    juce::Component::SafePointer<juce::TextButton> safe (&button);
    button.onClick = [this, safe, stateNow] {
        // A parameter write can relayout the page, which replaces this handler while it runs:
        // nothing captured may be read after the write.
        auto* tab = this;
        const auto target = safe;
        // The state is worked out again at the click. The one found during layout may be stale,
        // for example after the host has changed the learn parameter.
        switch (stateNow())
        {
            case lock: tab->setBoolParam (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false); break;
            case learn: tab->setBoolParam (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true); break;
            case reset: tab->setFloatParam (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 0.0f); break;
            default: break;
        }
        // Shows the new state straight away, even when the write caused no new layout. The check
        // covers a button that went away during the write.
        if (target != nullptr)
            tab->syncCompensationActionButton (*target);
    };
}

juce::FlexBox& LoudnessGuiTab::getGroupCompressorCompensation()
{
    // Compensation mode 1 measures with base type 5 and the current channel link, and other modes
    // use the selected loudness type. In this method the result decides just the unit of the
    // target slider.
    const auto measurement = intParam (PLUGIN_PARAM_INT_COMPENSATION_MODE) == 1
                                 ? LoudnessParams::makeLoudnessType (5, boolParam (PLUGIN_PARAM_BOOL_CHANNEL_LINK))
                                 : intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    auto* target = slider (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS);
    auto* gain = slider (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB);
    auto* action = addNamedButton (*this, "Learn", "compressorCompensationAction");

    // Both sliders get the same horizontal style with a 92 pixel text box on the right, whatever
    // style they had before.
    for (auto* s : { target, gain })
        if (s != nullptr)
        {
            s->lookAndFeelChanged();
            s->setSliderStyle (juce::Slider::LinearHorizontal);
            s->setTextBoxStyle (juce::Slider::TextBoxRight, false, 92, 20);
        }
    setSuffix (target, LoudnessParams::getLoudnessTypeUnitsStr (measurement));
    setSuffix (gain, " dB");
    if (target != nullptr)
        target->setTooltip (floatDescription (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS));
    if (auto* mode = combo (PLUGIN_PARAM_INT_COMPENSATION_MODE))
        mode->setTooltip (intDescription (PLUGIN_PARAM_INT_COMPENSATION_MODE));

    if (gain != nullptr)
    {
        gain->setTooltip ("Compensation gain correction. Applies an additive gain delta on top of the Compressor's calculated dynamics gain.");
        // While learning, the text shows the gain the engine has learned so far and ignores the
        // slider's own value. With learning off, or without an engine, it shows the slider's
        // value.
        gain->textFromValueFunction = [this] (double value) {
            if (boolParam (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN) && set.engine != nullptr)
                value = static_cast<const LoudnessCompensationFeature&> (*set.engine).learnedGainDb.load();
            // Small values are set to plain zero, so -0.004 reads 0.00 without a minus sign.
            if (std::abs (value) < 0.01)
                value = 0.0;
            return juce::String (value, 2); // the slider adds its " dB"
        };
        // Keeps digits, point and minus sign, so typed text with its unit still parses: "-1.50 dB"
        // becomes -1.5.
        gain->valueFromTextFunction = [] (const juce::String& text) {
            return text.retainCharacters ("0123456789.-").getDoubleValue();
        };
        juce::Component::SafePointer<juce::TextButton> safeAction (action);
        // Moving the slider across the 0.01 dB limit changes what the button offers, so the button
        // is synced on each value change.
        gain->onValueChange = [this, safeAction] {
            if (safeAction != nullptr)
                syncCompensationActionButton (*safeAction);
        };
        // The correction can't be edited by hand while it is being learned.
        gain->setEnabled (! boolParam (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN));
        // Assigning the text function doesn't redraw the text already shown, so it is refreshed
        // here.
        gain->updateText();
    }
    // Runs after the gain slider has been set up, and once more on each layout pass, which
    // replaces the button's click handler.
    syncCompensationActionButton (*action);

    // The captions are 90 pixels wide here instead of 130, because the group shares the page width
    // with the limiter.
    auto& row1 = acquirePooledItem (juce::FlexBox::Direction::row);
    row1.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS), {}, 90.0f).withHeight (22.0f).withMargin (marginAll));
    row1.items.add (itemOf (target).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    auto& row2 = acquirePooledItem (juce::FlexBox::Direction::row);
    row2.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), {}, 90.0f).withHeight (22.0f).withMargin (marginAll));
    row2.items.add (itemOf (gain).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    auto& row3 = acquirePooledItem (juce::FlexBox::Direction::row);
    row3.items.add (itemOf (combo (PLUGIN_PARAM_INT_COMPENSATION_MODE)).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row3.items.add (juce::FlexItem (*action).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));

    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (auto* row : { &row1, &row2, &row3 })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowVisualizerGeneral()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem (*findLabel ("General")).withWidth (130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (combo (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE)).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (itemOf (gui().getBitsPerPixelComboBox()).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    return row;
}

// A plain row of caption and slider. The slider's suffix and range are left as they are.
juce::FlexBox& LoudnessGuiTab::getRowBucketSize()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (slider (PLUGIN_PARAM_FLOAT_BUCKET_SIZE)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    return row;
}

namespace
{
// Places three parameters that follow one another in the index list, first to first + 2, under the
// caption of the first. The three indices must stay consecutive in the catalogue, or the row picks
// up unrelated sliders. The lookup comes in as a function because this helper is not a member of
// the tab.
void addThreeSliderRow (LoudnessGuiTab& tab, juce::FlexBox& row, int first, std::function<juce::Slider*(int)> sliderOf)
{
    row.items.add (tab.addSizedLabel (floatShortName (first), {}, 130.0f).withHeight (22.0f).withMargin (tab.marginAll));
    for (int i = 0; i < 3; ++i)
        row.items.add (itemOf (sliderOf (first + i)).withHeight (22.0f).withFlex (1.0f).withMargin (tab.marginTopSides));
}
} // namespace

// The three delta sliders start at PLUGIN_PARAM_FLOAT_DELTA_X and share its caption.
juce::FlexBox& LoudnessGuiTab::getRowDeltaField()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    addThreeSliderRow (*this, row, PLUGIN_PARAM_FLOAT_DELTA_X, [this] (int i) { return slider (i); });
    return row;
}

// Same shape as the delta field row, starting from the first shader parameter.
juce::FlexBox& LoudnessGuiTab::getRowShaderParams()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    addThreeSliderRow (*this, row, PLUGIN_PARAM_FLOAT_SHADER_PARAM_1, [this] (int i) { return slider (i); });
    return row;
}

// Same shape again for the panel parameters, so sliders and captions line up over the three rows.
juce::FlexBox& LoudnessGuiTab::getRowPanelParams()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    addThreeSliderRow (*this, row, PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, [this] (int i) { return slider (i); });
    return row;
}

// The theme list takes the free width, with a 60 pixel edit button beside it.
juce::FlexBox& LoudnessGuiTab::getRowTheme()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (itemOf (gui().getThemesComboBox()).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (*addNamedButton (*this, "<edit>", "theme")).withHeight (22.0f).withWidth (60.0f).withMargin (marginAll));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowUiSettings()
{
    auto& standard = gui();
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    // The leading empty item pushes the toggle and the two scale boxes to the right.
    row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    auto* velocity = standard.getVelocityToggle();
    row.items.add (itemOf (velocity).withHeight (22.0f).withWidth (velocity != nullptr ? static_cast<float> (getButtonTextWidth (*velocity)) : 0.0f).withMargin (marginAll));
    // The boxes are as wide as their content needs, and a missing box takes no width.
    for (auto* box : { standard.getUiScaleComboBox(), standard.getAxisScaleComboBox() })
        row.items.add (itemOf (box).withHeight (22.0f).withWidth (box != nullptr ? static_cast<float> (getComboBoxWidth (*box)) : 0.0f).withMargin (marginAll));
    return row;
}

// Both buttons have a fixed width and sit at the right, discard before apply.
juce::FlexBox& LoudnessGuiTab::getRowSettingsButtons()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (itemOf (gui().getDiscardButton()).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    row.items.add (itemOf (gui().getApplyButton()).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

// Equal flexible items on both sides centre the logo: a row 525 wide leaves 200 on the left and
// 200 on the right of its 125 pixels.
juce::FlexBox& LoudnessGuiTab::getRowUpdateLogo()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (itemOf (aboutLogo.get()).withWidth (125.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}

//==============================================================================
juce::Rectangle<float> LoudnessGuiTab::getGroupVisualization (bool tallTitle)
{
    // Relies on addGroup returning the group that the page frame has already laid out under this
    // title, since its bounds are the starting point for everything below.
    const auto group = addGroup ("Visualization")->getBounds().toFloat();
    setupVisualizerButtons ("Visualization");

    // The plots start 19 pixels below the group's top, or 25 with a tall title, and keep 12 pixels
    // at each side and 5 at the bottom. A 600 by 300 group with the normal title leaves 576 by
    // 276. The jmax calls stop a tiny group from giving negative sizes.
    const auto t = tallTitle ? 25.0f : 19.0f;
    juce::Rectangle<float> area { group.getX() + 12.0f, group.getY() + t, juce::jmax (group.getWidth() - 24.0f, 0.0f),
                                  juce::jmax (group.getHeight() - t - 5.0f, 0.0f) };

    const auto dynamicsType = intParam (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    // The side columns belong to the compression page. Source-target mode has none, and the soft
    // limit gets a threshold but no ratio.
    if (dynamicsType != LOUDNESS_DYNAMICS_SOURCE_TARGET && layoutPageId == pageCompression)
    {
        layoutThresholdColumn (area);
        if (dynamicsType != LOUDNESS_DYNAMICS_SOFT_LIMIT)
            layoutRatioColumn (area);
    }
    // Called after the side columns, so the range row spans just the width between them. Each of
    // these helpers shrinks the area it is given.
    layoutVisualizerRange (area);

    if (auto* analyzeAll = gui().getToolbarButton (LoudnessGuiStandard::analyzeAllButton))
        analyzeAll->setButtonText (getIconText (boolParam (PLUGIN_PARAM_BOOL_ANALYZE_ALL) ? "<layers>" : "<layers_clear>"));

    auto* visualiser = dynamic_cast<LoudnessVisualizationComponent*> (gui().getVisualizer());
    if (boolParam (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER) && visualiser != nullptr)
    {
        // The meter takes up to 20 pixels from the right. It starts 2 pixels higher than the plots
        // and is 3 taller, so it reaches 1 pixel below them.
        const auto m = juce::jmin (area.getWidth(), 20.0f);
        acquirePooledItemDefault (visualiser->getPeakGRMeter())
            .performLayout (juce::Rectangle<float> { area.getRight() - m, area.getY() - 2.0f, m, area.getHeight() + 3.0f });
        area.setWidth (area.getWidth() - m);
    }
    // Kept as a member because mouseDown tests clicks against it. It has to equal the area given
    // to the visualiser, or the menu would open in the wrong places.
    visualiserArea = area;
    if (visualiser != nullptr)
        visualiser->setVisibleArea (area);
    return area;
}

// Fills the title line of the group with the file transport on the left and the display controls
// on the right. Which controls appear depends on the page and the raster type.
void LoudnessGuiTab::setupVisualizerButtons (const juce::String& title)
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    addTransportItems (row);

    auto addToggle = [this, &row] (int index) {
        if (auto* t = toggle (index))
            row.items.add (juce::FlexItem (*t).withHeight (22.0f).withWidth (static_cast<float> (getButtonTextWidth (*t))));
        // The gap is added even when the toggle is missing, so the spacing of the rest stays the
        // same.
        row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));
    };

    const auto raster = intParam (PLUGIN_PARAM_INT_RASTER_TYPE);
    if (layoutPageId == pageVisualization)
    {
        addToggle (PLUGIN_PARAM_BOOL_RANGE_AUTO);
        addToggle (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
    }
    else
    {
        // Raster type 2 gets the hold toggle and both range toggles, type 1 gets the hold toggle
        // and the range presets, and type 3 gets the presets alone.
        if (isHistogramRaster (raster))
            addToggle (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD);
        if (isDeltaRaster (raster))
        {
            addToggle (PLUGIN_PARAM_BOOL_RANGE_AUTO);
            addToggle (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
        }
        else
        {
            if (auto* ranges = gui().getRangeComboBox (LoudnessGuiStandard::visualRanges))
                row.items.add (juce::FlexItem (*ranges).withHeight (22.0f).withWidth (static_cast<float> (getComboBoxWidth (*ranges))));
            row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));
        }
    }

    if (isHistogramRaster (raster))
    {
        // Snapshots are offered for the histogram rasters on every page that shows the plots. The
        // null target makes the menu open at the mouse.
        auto* snapshots = addNamedButton (*this, "<layers>", "viz");
        snapshots->setTooltip ("Snapshot settings");
        snapshots->onClick = [this] { triggerSnapshotsPopupMenu (nullptr); };
        row.items.add (juce::FlexItem (*snapshots).withHeight (22.0f).withWidth (60.0f));
        row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));
    }

    // The key "viz" differs from the "dyn" used in setupDynamicsButtons, because both places ask
    // for a button with the same icon text.
    auto* settings = addNamedButton (*this, "<settings>", "viz");
    settings->setTooltip ("Visualization settings");
    settings->onClick = [this] { triggerVisualizerPopupMenu (nullptr); };
    row.items.add (juce::FlexItem (*settings).withHeight (22.0f).withWidth (60.0f));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));

    // The group goes behind its siblings so that it doesn't cover the buttons laid over its title
    // line or take their clicks.
    addGroup (title)->toBack();
    row.performLayout (getGroupBoundsShifted (title, -6.0f));
}

void LoudnessGuiTab::addTransportItems (juce::FlexBox& row)
{
    // The file's transport opens the row above the plots, left, where a player's controls stand;
    // the file's name takes the room up to the visualiser's own buttons.
    auto& standard = gui();
    const auto addButton = [&row, &standard] (int which, float width) {
        if (auto* button = standard.getToolbarButton (which))
        {
            // A width of zero means as wide as the button's text. Play and stop pass 36, so the
            // row doesn't shift when their text changes.
            const auto w = width > 0.0f ? width : static_cast<float> (getButtonTextWidth (*button));
            row.items.add (juce::FlexItem (*button).withHeight (22.0f).withWidth (w));
            row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (4.0f));
        }
    };
    addButton (LoudnessGuiStandard::openFileButton, 0.0f);
    addButton (LoudnessGuiStandard::closeFileButton, 0.0f);
    addButton (LoudnessGuiStandard::playButton, 36.0f);
    addButton (LoudnessGuiStandard::stopButton, 36.0f);
    addButton (LoudnessGuiStandard::resetMetersButton, 0.0f);
    addButton (LoudnessGuiStandard::fileCheckButton, 0.0f);
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (4.0f));
    // A minimum width of zero lets a long file name give way before the buttons do. Without a
    // label an empty flexible item takes its place, and the display controls stay on the right.
    if (auto* label = standard.getFileLabel())
        row.items.add (juce::FlexItem (*label).withHeight (22.0f).withFlex (1.0f).withMinWidth (0.0f));
    else
        row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));
}

// Adds the row with the manual plot range and takes its height from the area passed in. When no
// such row is needed the area is left as it was.
void LoudnessGuiTab::layoutVisualizerRange (juce::Rectangle<float>& area)
{
    const auto raster = intParam (PLUGIN_PARAM_INT_RASTER_TYPE);
    const bool delta = isDeltaRaster (raster);
    const bool manual = set.engine != nullptr && set.engine->manualRanges;
    // Delta rasters show the row when the automatic range is off or when the engine uses manual
    // ranges. Other rasters show it for manual ranges alone. So a delta raster with the automatic
    // range on and no manual ranges returns here.
    if (delta ? (boolParam (PLUGIN_PARAM_BOOL_RANGE_AUTO) && ! manual) : ! manual)
        return;

    // The row is up to 26 pixels high and drawn 6 pixels further up, towards the title line, while
    // the plots lose the full height.
    const auto s = juce::jmin (26.0f, area.getHeight());
    const juce::Rectangle<float> rowArea { area.getX(), area.getY() - 6.0f, area.getWidth(), s };
    area.removeFromTop (s);

    auto* ranges = gui().getGuiRanges();
    // The delta and loudness ranges have their own minimum, maximum and range slider. The three
    // have to be picked by the same flag, or the ends would belong to another range.
    auto* minimum = slider (delta ? PLUGIN_PARAM_FLOAT_DELTA_MIN : PLUGIN_PARAM_FLOAT_LOUDNESS_MIN);
    auto* maximum = slider (delta ? PLUGIN_PARAM_FLOAT_DELTA_MAX : PLUGIN_PARAM_FLOAT_LOUDNESS_MAX);
    auto* range = ranges != nullptr ? ranges->getSlider (delta ? LoudnessGuiRanges::visualDelta : LoudnessGuiRanges::visualLoudness) : nullptr;

    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    // The two end sliders get just the width of their text boxes, and the range slider between
    // them takes the rest.
    row.items.add (itemOf (minimum).withHeight (22.0f).withWidth (textBoxWidth (minimum)).withMargin (marginTopLeft));
    row.items.add (itemOf (range).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopRight));
    row.items.add (itemOf (maximum).withHeight (22.0f).withWidth (textBoxWidth (maximum)).withMargin (marginTop));
    const juce::String unit = LoudnessParams::getLoudnessTypeUnitsStrRelative (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), delta);
    setSuffix (minimum, unit);
    setSuffix (maximum, unit);
    row.performLayout (rowArea);
}

// Places the threshold column at the left of the plots and cuts its width off the area passed in.
void LoudnessGuiTab::layoutThresholdColumn (juce::Rectangle<float>& area)
{
    auto* label = findLabel ("Threshold");
    label->setJustificationType (juce::Justification::centred);
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;
    const auto type = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // Peak types and the other loudness types store their thresholds in separate parameters, so
    // changing the type can swap the slider shown here.
    auto* threshold = slider (LoudnessParams::isPeakLoudnessType (type) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);
    column.items.add (juce::FlexItem (*label).withHeight (22.0f).withWidth (90.0f).withMargin (marginAll));
    column.items.add (itemOf (threshold).withFlex (1.0f).withWidth (90.0f).withMargin (marginAll));
    setSuffix (threshold, LoudnessParams::getLoudnessTypeUnitsStr (type));

    // The column is at most 108 wide and starts 16 pixels left of the area, while the area loses
    // the full 108. At full width that leaves a 16 pixel gap between column and plots.
    const auto m = juce::jmin (area.getWidth(), 108.0f);
    column.performLayout (juce::Rectangle<float> { area.getX() - 16.0f, area.getY(), m, area.getHeight() });
    area.removeFromLeft (m);
}

// Counterpart of formatRatioText. Both must choose the inverse form under the same flag, or a
// typed ratio would come back as a different value.
double LoudnessGuiTab::parseRatioText (const juce::String& text, bool expansion)
{
    return expansion ? PluginValueText::textToInverseRatio (text) : PluginValueText::textToRatio (text);
}

// Expansion ratios are written in the inverse form and compression ratios in the normal one.
juce::String LoudnessGuiTab::formatRatioText (double value, bool expansion)
{
    return expansion ? PluginValueText::inverseRatioToText (value) : PluginValueText::ratioToText (value);
}

// Places ratio and maximum range at the right of the plots and cuts their width off the area
// passed in.
void LoudnessGuiTab::layoutRatioColumn (juce::Rectangle<float>& area)
{
    const auto dynamicsType = intParam (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    auto* ratioLabel = findLabel ("Ratio");
    auto* rangeLabel = findLabel ("Max Range");
    ratioLabel->setJustificationType (juce::Justification::centred);
    rangeLabel->setJustificationType (juce::Justification::centred);
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.alignItems = juce::FlexBox::AlignItems::flexEnd;

    // These comparisons need the enumerators in order: the compression types first, then the
    // expansion types, with LOUDNESS_DYNAMICS_EXPAND_DOWNWARD as the first expansion type.
    if (dynamicsType >= LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD && dynamicsType <= LOUDNESS_DYNAMICS_EXPAND_UPWARD)
    {
        const bool expansion = dynamicsType >= LOUDNESS_DYNAMICS_EXPAND_DOWNWARD;
        auto* ratio = slider (expansion ? PLUGIN_PARAM_FLOAT_RATIO_EXPAND : PLUGIN_PARAM_FLOAT_RATIO_COMPRESS);
        // The downward types are limited by the negative maximum range and the upward types by the
        // positive one.
        auto* maxRange = slider (dynamicsType == LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD || dynamicsType == LOUDNESS_DYNAMICS_EXPAND_DOWNWARD ? PLUGIN_PARAM_FLOAT_MAX_RANGE_NEGATIVE : PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE);
        column.items.add (juce::FlexItem().withHeight (4.0f).withWidth (90.0f));
        column.items.add (juce::FlexItem (*ratioLabel).withHeight (22.0f).withWidth (90.0f).withMargin (marginAll));
        // The height limit of 117 keeps the two sliders from growing without end on a tall window.
        column.items.add (itemOf (ratio).withFlex (1.0f).withMaxHeight (117.0f).withWidth (90.0f).withMargin (marginAll));
        column.items.add (juce::FlexItem (*rangeLabel).withHeight (22.0f).withWidth (90.0f).withMargin (marginAll));
        column.items.add (itemOf (maxRange).withFlex (1.0f).withMaxHeight (117.0f).withWidth (90.0f).withMargin (marginAll));

        if (ratio != nullptr)
        {
            // Set on each pass with the current flag. The text is then refreshed, since assigning
            // the function leaves the old text on screen.
            ratio->textFromValueFunction = [expansion] (double value) { return formatRatioText (value, expansion); };
            ratio->valueFromTextFunction = [expansion] (const juce::String& text) { return parseRatioText (text, expansion); };
            ratio->updateText();
        }
        setSuffix (maxRange, LoudnessParams::getLoudnessTypeUnitsStr (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    }

    // The width is taken off whether or not the column received any controls.
    const auto m = juce::jmin (area.getWidth(), 108.0f);
    column.performLayout (juce::Rectangle<float> { area.getRight() - m, area.getY(), m, area.getHeight() });
    area.setWidth (area.getWidth() - m);
}

//==============================================================================
void LoudnessGuiTab::setupDynamicsButtons (const juce::String& title)
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.justifyContent = juce::FlexBox::JustifyContent::flexEnd;
    // The flexible item takes the spare width, so the controls that follow gather at the right of
    // the title line.
    row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f));
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));

    auto add = [&row] (juce::Component* component, float width) {
        if (component != nullptr)
            row.items.add (juce::FlexItem (*component).withHeight (22.0f).withWidth (width));
        // The gap is added even when there is no component, as in setupVisualizerButtons.
        row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (8.0f));
    };
    auto addToggle = [this, &add] (int index) {
        auto* t = toggle (index);
        add (t, t != nullptr ? static_cast<float> (getButtonTextWidth (*t)) : 0.0f);
    };
    auto addCombo = [this, &add] (int index) {
        auto* c = combo (index);
        add (c, c != nullptr ? static_cast<float> (getComboBoxWidth (*c)) : 0.0f);
    };

    addToggle (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    // The sidechain toggle is left out in the standalone program, where there is no host to feed a
    // sidechain.
    if (! isStandaloneApp())
        addToggle (PLUGIN_PARAM_BOOL_SIDECHAIN);
    addCombo (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    // The same condition greys the contour items in the dynamics menu, so the two should change
    // together.
    if (getOptimizationPhase() <= LOUDNESS_OPTIMIZATION_ANALYZING && LoudnessParams::isLufsLoudnessType (intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)))
        addCombo (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2);
    addCombo (PLUGIN_PARAM_INT_LIMITER_MODE);

    auto* settings = addNamedButton (*this, "<settings>", "dyn");
    settings->setTooltip ("Dynamics settings");
    juce::Component::SafePointer<juce::TextButton> safe (settings);
    // The menu opens at the button. If the button is gone by then the pointer gives null, and
    // getPopupMenuOptions falls back to the mouse position.
    settings->onClick = [this, safe] { triggerDynamicsPopupMenu (safe.getComponent()); };
    add (settings, 60.0f);

    // Puts the group behind the buttons that lie over its title line.
    addGroup (title)->toBack();
    row.performLayout (getGroupBoundsShifted (title, -7.0f));
}

// Builds one range line: caption, minimum, range slider and maximum, then an optional toggle and
// an optional combo box. labelFloat gives the caption and the suffix goes to both ends.
juce::FlexBox& LoudnessGuiTab::getRowRange (int labelFloat, juce::Component* minimum, juce::Component* range, juce::Component* maximum,
                                            juce::Component* toggleButton, juce::Component* comboBox, const juce::String& suffix)
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (addSizedLabel (floatShortName (labelFloat), {}, 110.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem().withWidth (4.0f).withHeight (22.0f).withMargin (marginAll));
    // The component may be null or something other than a slider. The cast then gives null, the
    // width becomes 0 and the suffix call below does nothing.
    row.items.add (itemOf (minimum).withHeight (22.0f).withWidth (textBoxWidth (dynamic_cast<juce::Slider*> (minimum))).withMargin (marginTopLeft));
    row.items.add (itemOf (range).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopRight));
    row.items.add (itemOf (maximum).withHeight (22.0f).withWidth (textBoxWidth (dynamic_cast<juce::Slider*> (maximum))).withMargin (marginTop));
    // The optional parts are left out completely when null, with no placeholder, so the range
    // slider widens into their room.
    if (toggleButton != nullptr)
    {
        row.items.add (juce::FlexItem (*toggleButton).withWidth (70.0f).withHeight (22.0f).withMargin (marginAll));
        row.items.add (juce::FlexItem().withWidth (4.0f).withHeight (22.0f).withMargin (marginAll));
    }
    if (comboBox != nullptr)
        row.items.add (juce::FlexItem (*comboBox).withWidth (250.0f).withHeight (22.0f).withMargin (marginAll));
    setSuffix (dynamic_cast<juce::Slider*> (minimum), suffix);
    setSuffix (dynamic_cast<juce::Slider*> (maximum), suffix);
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowSourceRange()
{
    // Ranges exist for dynamics type 0 alone. Other types get an empty row, so getGroupRanges can
    // treat both rows alike.
    if (intParam (PLUGIN_PARAM_INT_DYNAMICS_TYPE) != 0)
        return acquirePooledItem (juce::FlexBox::Direction::row);
    const auto type = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const bool peak = LoudnessParams::isPeakLoudnessType (type);
    auto* ranges = gui().getGuiRanges();
    // The minimum's index serves twice, for the slider and for the row's caption.
    const auto minIndex = peak ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS;
    // Peak types work on the dBFS parameters and have no preset combo box, while the other types
    // use the LUFS parameters and get one.
    return getRowRange (minIndex, slider (minIndex),
                        ranges != nullptr ? ranges->getSlider (peak ? LoudnessGuiRanges::sourceDbfs : LoudnessGuiRanges::sourceLufs) : nullptr,
                        slider (peak ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), toggle (PLUGIN_PARAM_BOOL_LEARN_SOURCE),
                        peak ? nullptr : gui().getRangeComboBox (LoudnessGuiStandard::sourceRanges), LoudnessParams::getLoudnessTypeUnitsStr (type));
}

// The counterpart of getRowSourceRange for the target side. Both share getRowRange, so their
// columns line up.
juce::FlexBox& LoudnessGuiTab::getRowTargetRange()
{
    if (intParam (PLUGIN_PARAM_INT_DYNAMICS_TYPE) != 0)
        return acquirePooledItem (juce::FlexBox::Direction::row);
    const auto type = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const bool peak = LoudnessParams::isPeakLoudnessType (type);
    auto* ranges = gui().getGuiRanges();
    const auto minIndex = peak ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS;
    return getRowRange (minIndex, slider (minIndex),
                        ranges != nullptr ? ranges->getSlider (peak ? LoudnessGuiRanges::targetDbfs : LoudnessGuiRanges::targetLufs) : nullptr,
                        slider (peak ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), toggle (PLUGIN_PARAM_BOOL_LEARN_TARGET),
                        peak ? nullptr : gui().getRangeComboBox (LoudnessGuiStandard::targetRanges), LoudnessParams::getLoudnessTypeUnitsStr (type));
}

// Called for each dynamics type that has a group, so outside source-target mode it holds two empty
// rows.
juce::FlexBox& LoudnessGuiTab::getGroupRanges()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowSourceRange()).withHeight (26.0f));
    column.items.add (juce::FlexItem (getRowTargetRange()).withHeight (26.0f));
    return column;
}

// Builds the attack or release column for either the gate or the normal ballistics: a combo box on
// top and up to two sliders below. The combo box's value decides which sliders show or whether
// they can be used.
juce::FlexBox& LoudnessGuiTab::getColumnAttackRelease (bool attack, bool gate)
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    juce::Slider* first = nullptr;
    juce::Slider* second = nullptr;

    if (gate)
    {
        const auto modeIndex = attack ? PLUGIN_PARAM_INT_GATE_ATTACK_MODE : PLUGIN_PARAM_INT_GATE_RELEASE_MODE;
        column.items.add (itemOf (combo (modeIndex)).withHeight (22.0f));
        first = slider (attack ? PLUGIN_PARAM_FLOAT_GATE_ATTACK_MS : PLUGIN_PARAM_FLOAT_GATE_RELEASE_MS);
        second = slider (attack ? PLUGIN_PARAM_FLOAT_GATE_ATTACK_HOLD_MS : PLUGIN_PARAM_FLOAT_GATE_RELEASE_HOLD_MS);
        const auto mode = intParam (modeIndex);
        for (auto* s : { first, second })
        {
            setSuffix (s, " ms");
            // The times have a meaning in the two millisecond modes alone, so in other gate modes
            // the sliders stay visible but disabled.
            enableIf (s, mode == LOUDNESS_GATE_MS || mode == LOUDNESS_GATE_MS_SOFT);
        }
    }
    else
    {
        const auto unitsIndex = attack ? PLUGIN_PARAM_INT_ATTACK_UNITS : PLUGIN_PARAM_INT_RELEASE_UNITS;
        column.items.add (itemOf (combo (unitsIndex)).withHeight (22.0f));
        struct Pair { int attackFirst, attackSecond, releaseFirst, releaseSecond; const char* suffix; };
        // The position in this table is the value of the units parameter: 0 samples, 1
        // milliseconds, 2 beats, 3 percent. For attack with units 1 the sliders are
        // PLUGIN_PARAM_FLOAT_ATTACK_MS and PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS. Beats use the pair
        // as numerator and denominator and have no suffix.
        static const Pair pairs[] = {
            { PLUGIN_PARAM_FLOAT_ATTACK, PLUGIN_PARAM_FLOAT_ATTACK_HOLD, PLUGIN_PARAM_FLOAT_RELEASE, PLUGIN_PARAM_FLOAT_RELEASE_HOLD, " smp" },
            { PLUGIN_PARAM_FLOAT_ATTACK_MS, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, PLUGIN_PARAM_FLOAT_RELEASE_MS, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_MS, " ms" },
            { PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM,
              PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN, nullptr },
            { PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT,
              PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, "%" },
        };
        const auto units = intParam (unitsIndex);
        // A units value beyond the table leaves both sliders null, and the column then shows just
        // its combo box.
        if (units >= 0 && units < static_cast<int> (std::size (pairs)))
        {
            const auto& pair = pairs[units];
            first = slider (attack ? pair.attackFirst : pair.releaseFirst);
            second = slider (attack ? pair.attackSecond : pair.releaseSecond);
            if (pair.suffix != nullptr)
            {
                setSuffix (first, pair.suffix);
                setSuffix (second, pair.suffix);
            }
        }
    }

    if (first != nullptr || second != nullptr)
    {
        row.items.add (itemOf (first).withFlex (1.0f));
        row.items.add (juce::FlexItem().withWidth (4.0f));
        row.items.add (itemOf (second).withFlex (1.0f));
    }
    // The row is added even when it is empty, so the combo box keeps its place at the top of the
    // column.
    column.items.add (juce::FlexItem (row).withFlex (1.0f));
    return column;
}

//==============================================================================
void LoudnessGuiTab::setupWindowDuration (juce::FlexBox& row, int kind)
{
    // The three tables below have entries for kinds 0, 1 and 2 only, so other kinds must stop
    // here. The caller passes the base loudness type as the kind.
    if (kind < 0 || kind > 2)
        return;

    static constexpr const char* names[] = { "momentaryTimer", "rmsTimer", "rmsTimer" };
    static constexpr const char* tooltips[] = { "Set momentary window duration", "Set short-term window duration", "Set RMS window duration" };
    static constexpr int params[] = { PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS };

    // Kinds 1 and 2 ask for the same button name, so the tooltip and the click handler have to be
    // set again on each pass.
    auto* button = addNamedButton (*this, "<timer>", names[kind]);
    button->setTooltip (tooltips[kind]);
    const auto index = params[kind];
    juce::Component::SafePointer<juce::TextButton> safe (button);
    button->onClick = [this, safe, index] {
        // The slider is looked up at the click, so no slider pointer is kept between layout
        // passes.
        auto* s = slider (index);
        if (s == nullptr || safe == nullptr)
            return;
        showSliderPopup (*s, *findLabel (floatShortName (index)), " ms", safe.getComponent());
    };
    // The window length can be changed only while no optimization is in progress.
    button->setEnabled (getOptimizationPhase() == LOUDNESS_OPTIMIZATION_IDLE);
    row.items.add (juce::FlexItem().withHeight (22.0f).withWidth (5.0f));
    row.items.add (juce::FlexItem (*button).withHeight (22.0f).withWidth (60.0f));
}

namespace
{
// Describes a row whose sliders depend on a units combo box. The units are listed in the order of
// that combo box's items, because buildUnitRow uses the selected item's index to pick one.
struct UnitRow
{
    int unitsIndex;
    const char* rowKey;
    float comboWidth;
    // A second index of -1 means a single slider, and a real index makes the row a fraction. A
    // null suffix leaves the slider's suffix as it is, and plainNumber replaces the slider's
    // number formatting.
    struct Unit { int first; int second; const char* suffix; bool plainNumber; };
    std::vector<Unit> units;
};

// Built once on first use and then shared. The fourth unit, beats, is the one with two sliders.
const UnitRow& historyRow()
{
    static const UnitRow row { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, "history", 160.0f,
                               { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, -1, " smp", false },
                                 { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, -1, " secs", false },
                                 { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, -1, " mins", false },
                                 { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN, nullptr, false } } };
    return row;
}

// The first unit is a bare count, shown through the plain number format and without a suffix.
const UnitRow& blockSizeRow()
{
    static const UnitRow row { PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, "blockSize", 250.0f,
                               { { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, -1, nullptr, true },
                                 { PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, -1, " ms", false },
                                 { PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, nullptr, false } } };
    return row;
}

// Same structure as the block size row, with the lookahead budget's parameters and its own key for
// the "/" label.
const UnitRow& budgetRow()
{
    static const UnitRow row { PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, "lookahead-budget", 250.0f,
                               { { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, -1, nullptr, true },
                                 { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, -1, " ms", false },
                                 { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN, nullptr, false } } };
    return row;
}
} // namespace

// Fills a row for the unit now selected. For the history row, item 1 shows the seconds slider with
// " secs", and item 3 shows the numerator, a "/" and the denominator.
static juce::FlexBox& buildUnitRow (LoudnessGuiTab& tab, juce::FlexBox& row, const UnitRow& spec, juce::ComboBox* units,
                                    const std::function<juce::Slider*(int)>& sliderOf)
{
    // JUCE returns -1 when nothing is selected. That, like a missing combo box, skips the sliders
    // and leaves the row with its units item.
    const auto selected = units != nullptr ? units->getSelectedItemIndex() : -1;
    if (selected >= 0 && selected < static_cast<int> (spec.units.size()))
    {
        const auto& unit = spec.units[static_cast<size_t> (selected)];
        auto* first = sliderOf (unit.first);
        row.items.add (tab.addSizedLabel (floatShortName (unit.first), {}, 130.0f).withHeight (22.0f).withMargin (tab.marginAll));
        row.items.add (itemOf (first).withHeight (22.0f).withFlex (1.0f).withMargin (tab.marginTopSides));
        if (unit.second >= 0)
        {
            row.items.add (tab.addSizedLabel ("/ ", spec.rowKey, 0.0f).withHeight (22.0f).withMargin (tab.marginAll));
            row.items.add (itemOf (sliderOf (unit.second)).withHeight (22.0f).withFlex (1.0f).withMargin (tab.marginTopSides));
        }
        // The suffix goes to the first slider alone. The entries with a second slider have no
        // suffix, so the two never mix.
        if (unit.suffix != nullptr)
            setSuffix (first, unit.suffix);
        if (unit.plainNumber && first != nullptr)
        {
            // Assigning the function doesn't change the text on screen, so it is refreshed right
            // after.
            first->textFromValueFunction = [] (double value) { return PluginValueText::plainToText (value); };
            first->updateText();
        }
    }
    // Added outside the check, so the user can still choose a unit when none is selected.
    row.items.add (itemOf (units).withHeight (22.0f).withWidth (spec.comboWidth).withMargin (tab.marginAll));
    return row;
}

// The lookup is passed as a function because buildUnitRow is a free function. The same goes for
// the two rows that follow.
juce::FlexBox& LoudnessGuiTab::getRowHistory()
{
    return buildUnitRow (*this, acquirePooledItem (juce::FlexBox::Direction::row), historyRow(), combo (historyRow().unitsIndex),
                         [this] (int i) { return slider (i); });
}

// As for the history row, the units combo box comes from the specification, so sliders and units
// can't be paired wrongly.
juce::FlexBox& LoudnessGuiTab::getRowBlockSize()
{
    return buildUnitRow (*this, acquirePooledItem (juce::FlexBox::Direction::row), blockSizeRow(), combo (blockSizeRow().unitsIndex),
                         [this] (int i) { return slider (i); });
}

// Shows the budget itself. The lookahead sliders on the other pages are disabled or left out
// according to what the engine reports for it.
juce::FlexBox& LoudnessGuiTab::getRowLookaheadBudget()
{
    return buildUnitRow (*this, acquirePooledItem (juce::FlexBox::Direction::row), budgetRow(), combo (budgetRow().unitsIndex),
                         [this] (int i) { return slider (i); });
}

juce::FlexBox& LoudnessGuiTab::getRowTempo()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    auto* bpm = slider (PLUGIN_PARAM_FLOAT_BPM);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_BPM), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (bpm).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    setSuffix (bpm, " bpm");
    // While the tempo follows the host it can't be edited here.
    enableIf (bpm, ! boolParam (PLUGIN_PARAM_BOOL_HOST_BPM));
    // The standalone program has no host tempo to follow, so there the tempo slider takes the full
    // width.
    if (! isStandaloneApp())
        row.items.add (itemOf (toggle (PLUGIN_PARAM_BOOL_HOST_BPM)).withWidth (250.0f).withHeight (22.0f).withMargin (marginAll));
    return row;
}

juce::FlexBox& LoudnessGuiTab::getRowDither()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    auto* dither = slider (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH);
    row.items.add (addSizedLabel (floatShortName (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH), {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (itemOf (dither).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    // The empty suffix shows the strength as a bare number.
    setSuffix (dither, {});
    // The write mode needs a host, and the processor doesn't have this parameter in every case, so
    // its presence is checked before the combo box is placed.
    if (! isStandaloneApp() && set.processor != nullptr && set.processor->hasIntParameter (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE))
        row.items.add (itemOf (combo (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE)).withWidth (250.0f).withHeight (22.0f).withMargin (marginAll));
    return row;
}

// In the standalone program this is a blank row. Keeping it holds the settings buttons below at
// the same height in both forms.
juce::FlexBox& LoudnessGuiTab::getRowDelayCompensation()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (22.0f).withMargin (marginAll));
    if (! isStandaloneApp())
    {
        auto* t = toggle (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION);
        row.items.add (juce::FlexItem().withWidth (160.0f).withHeight (22.0f).withMargin (marginAll));
        row.items.add (itemOf (t).withWidth (t != nullptr ? static_cast<float> (getButtonTextWidth (*t)) : 0.0f).withHeight (22.0f).withMargin (marginAll));
    }
    return row;
}

// Three rows, matching the height of 104 that layoutPageSettings reserves.
juce::FlexBox& LoudnessGuiTab::getGroupGeneral()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (auto* row : { &getRowTempo(), &getRowDither(), &getRowUiSettings() })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

// The buttons come last, below the block size and budget rows. The order of the list is the order
// on screen.
juce::FlexBox& LoudnessGuiTab::getGroupLatency()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (auto* row : { &getRowBlockSize(), &getRowLookaheadBudget(), &getRowDelayCompensation(), &getRowSettingsButtons() })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

//==============================================================================
namespace
{
// The fixed texts and component names of one texture row. The browse and close names must differ
// from row to row, because they are what tells the rows' buttons apart.
struct TextureRowSpec
{
    const char* caption;
    const char* labelName;
    const char* browseName;
    const char* closeName;
    const char* browseTooltip;
    const char* closeTooltip;
};

// The position is the slot number, so the order must match textureSetting: panel, meter, slider,
// background.
constexpr TextureRowSpec textureRows[] = {
    { "Panel texture", "panelTexture", "browsePanelFilename", "closePanelTexture", "Browse for panel texture file, saved with user scope",
      "Close panel texture file, saved with user scope" },
    { "Meter texture", "meterTexture", "browseMeterFilename", "closeMeterTexture", "Browse for meter texture file, saved with user scope",
      "Close meter texture file, saved with user scope" },
    { "Slider texture", "sliderTexture", "browseSliderFilename", "closeSliderTexture", "Browse for slider texture file, saved with user scope",
      "Close slider texture file, saved with user scope" },
    { "Background texture", "backgroundTexture", "browseBackgroundFilename", "closeBackgroundTexture",
      "Browse for background texture file, saved with user scope", "Close background texture file, saved with user scope" },
};

/** The path and flag of a texture slot (0 panel, 1 meter, 2 slider, 3 background). */
std::pair<juce::String*, bool*> textureSetting (LoudnessVisualSettings& settings, int slot)
{
    // Slot 3 and anything outside 0 to 2 fall to the background. The returned pointers lead into
    // the settings object and may be used only while the caller holds its access.
    switch (slot)
    {
        case 0: return { &settings.panelFilename, &settings.panelExternal };
        case 1: return { &settings.meterFilename, &settings.meterExternal };
        case 2: return { &settings.sliderFilename, &settings.sliderExternal };
        default: return { &settings.backgroundFilename, &settings.backgroundExternal };
    }
}
} // namespace

// Builds the row of one texture slot. Both buttons are set up on each pass, but just one is
// placed: "Close" when an external file is in use, "Browse ..." otherwise.
juce::FlexBox& LoudnessGuiTab::getRowTexture (int slot)
{
    // Guards the table lookup: 7 becomes 3 and -1 becomes 0.
    slot = juce::jlimit (0, 3, slot);
    const auto& spec = textureRows[slot];
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);

    auto* browse = addNamedButton (*this, spec.browseName);
    browse->setTooltip (spec.browseTooltip);
    browse->setButtonText ("Browse ...");
    auto* close = addNamedButton (*this, spec.closeName);
    close->setTooltip (spec.closeTooltip);
    close->setButtonText ("Close");
    // Only one of the pair shows; the other counts as a page control from its first row on.
    adoptPageComponent (browse);
    adoptPageComponent (close);

    auto relayout = [this, slot] {
        // The background row shows its change on the next pass.
        if (slot != 3)
            gui().updateLayout();
    };
    // The token is held weakly, so a chooser that answers after the tab has gone finds it expired
    // and leaves the captured pointers alone.
    browse->onClick = [this, slot, relayout] {
        std::weak_ptr<bool> alive = aliveToken;
        auto chosen = [alive, slot, relayout] (const juce::File& file) {
            // JUCE returns a default File when the user cancels, and the current texture is then
            // kept.
            if (alive.expired() || file == juce::File())
                return;
            {
                // The inner block ends the access before relayout runs. A new layout comes back to
                // this method, which takes the same access again to read the path.
                const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
                auto [path, external] = textureSetting (*settings, slot);
                *external = true;
                *path = file.getFullPathName();
            }
            relayout();
        };
        // A function installed here replaces the JUCE dialog, but its result takes the same path
        // through chosen.
        if (chooseTextureImage)
        {
            chooseTextureImage (chosen);
            return;
        }
        // Asynchronous: a plug-in runs no modal loop, and the editor may close while the chooser shows.
        textureChooser = std::make_unique<juce::FileChooser> ("Select an image file...", juce::File(), "*.jpg;*.jpeg;*.png;*.gif;*.bmp");
        // The chooser is a member because JUCE needs the object to live until the callback has
        // run. A local one would be destroyed on return and close the dialog.
        textureChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                     [chosen] (const juce::FileChooser& chooser) { chosen (chooser.getResult()); });
    };
    close->onClick = [slot, relayout] {
        {
            // As with browsing, the access lasts just for the write and is released before the new
            // layout.
            const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
            auto [path, external] = textureSetting (*settings, slot);
            *external = false;
            // The path is cleared together with the flag, so the row shows no file name for a
            // texture that is no longer used.
            path->clear();
        }
        relayout();
    };

    juce::String path;
    bool external = false;
    {
        // The values are copied out so that the access isn't held while labels and buttons are
        // changed.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        auto [p, e] = textureSetting (*settings, slot);
        path = *p;
        external = *e;
    }
    auto* fileLabel = findLabel (spec.labelName);
    // Shows the file name without its folder. The unchecked form takes a stored string as it is,
    // even if it isn't a valid absolute path.
    fileLabel->setText (juce::File::createFileWithoutCheckingPath (path).getFileName(), juce::dontSendNotification);
    if (path.isEmpty())
        fileLabel->setText ({}, juce::dontSendNotification);

    row.items.add (addSizedLabel (spec.caption, {}, 130.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (*fileLabel).withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (external ? *close : *browse).withHeight (22.0f).withWidth (160.0f).withMargin (marginAll));
    return row;
}

// One row for each of the four slots. The slot number links the row to its texts and its setting.
juce::FlexBox& LoudnessGuiTab::getGroupTextures()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (int slot = 0; slot < 4; ++slot)
        column.items.add (juce::FlexItem (getRowTexture (slot)).withHeight (22.0f).withMargin (marginAll));
    return column;
}

//==============================================================================
juce::FlexBox& LoudnessGuiTab::getRowColor (juce::Component* picker, int firstFloat)
{
    // One colour as a picker button and three captioned sliders. The three components must have
    // consecutive parameter indices, beginning at firstFloat.
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (itemOf (picker).withWidth (24.0f).withHeight (22.0f).withMargin (marginAll));
    for (int i = 0; i < 3; ++i)
    {
        row.items.add (addSizedLabel (floatShortName (firstFloat + i), {}, 75.0f).withHeight (22.0f).withMargin (marginAll));
        row.items.add (itemOf (slider (firstFloat + i)).withHeight (22.0f).withFlex (1.0f).withMargin (marginTopSides));
    }
    return row;
}

// The theme row, a thin spacer and four colour rows. The spacer sets the theme apart from the
// single colours.
juce::FlexBox& LoudnessGuiTab::getGroupColors()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem (getRowTheme()).withHeight (22.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem().withHeight (4.0f).withMargin (marginAll));
    // The twelve colour parameters must follow one another in groups of three from
    // PLUGIN_PARAM_FLOAT_SOURCE_R: variant 0 uses offsets 0 to 2 and variant 2 uses offsets 6 to
    // 8. The same number picks the colour button.
    for (int variant = 0; variant < 4; ++variant)
        column.items.add (juce::FlexItem (getRowColor (gui().getColourButton (variant), PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * variant))
                              .withHeight (22.0f).withMargin (marginAll));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowVisualizerToggles()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withHeight (22.0f).withFlex (1.0f).withMargin (marginAll));
    std::vector<int> toggles { PLUGIN_PARAM_BOOL_BREATH, PLUGIN_PARAM_BOOL_BAR_MODE, PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, PLUGIN_PARAM_BOOL_DELTA_FIELD };
    // In milk mode the thresholds toggle is left out, and the others keep their order.
    if (! boolParam (PLUGIN_PARAM_BOOL_MILK_MODE))
        toggles.push_back (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS);
    for (int index : toggles)
    {
        auto* t = toggle (index);
        row.items.add (itemOf (t).withWidth (t != nullptr ? static_cast<float> (getButtonTextWidth (*t)) : 0.0f).withHeight (22.0f).withMargin (marginAll));
    }
    return row;
}

// Six rows, which is what the 182 pixels on the visualization page are meant for. The toggles come
// last, under the sliders.
juce::FlexBox& LoudnessGuiTab::getGroupVisualizer()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    for (auto* row : { &getRowVisualizerGeneral(), &getRowBucketSize(), &getRowDeltaField(), &getRowShaderParams(), &getRowPanelParams(),
                       &getRowVisualizerToggles() })
        column.items.add (juce::FlexItem (*row).withHeight (22.0f).withMargin (marginAll));
    return column;
}

juce::FlexBox& LoudnessGuiTab::getRowAboutLogos()
{
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (200.0f).withMargin (marginAll));
    row.items.add (itemOf (aboutLogo.get()).withFlex (1.0f).withHeight (200.0f).withMargin (marginAll));
    // At most one further logo is shown: vstLogo if it exists, else asioLogo. With neither, the
    // first logo stands alone between two flexible items of the same share.
    if (auto* second = vstLogo != nullptr ? vstLogo.get() : asioLogo.get())
    {
        row.items.add (juce::FlexItem().withWidth (10.0f).withHeight (200.0f).withMargin (marginAll));
        row.items.add (juce::FlexItem (*second).withFlex (1.0f).withHeight (200.0f).withMargin (marginAll));
    }
    row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (200.0f).withMargin (marginAll));
    return row;
}

//==============================================================================
const juce::String& LoudnessGuiTab::getAboutDescription()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that store it.
    static const juce::String description = juce::String ("ZYV Kavrel") + " v" + "6.0.3";
    return description;
}

// The text is set on each pass, since the label is found by name and starts without it. Flexible
// items on both sides centre its 400 pixels.
juce::FlexBox& LoudnessGuiTab::getRowAboutDescription()
{
    auto* label = findLabel ("About:Description");
    label->setText (getAboutDescription(), juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centred);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (juce::FlexItem (*label).withWidth (400.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}

// Same shape as the description row, with its own label, so the two lines stand centred one above
// the other.
juce::FlexBox& LoudnessGuiTab::getRowAboutNotice()
{
    auto* label = findLabel ("About:Copyright");
    label->setText ("Copyright (C) ZYV Software. Licensed under the GNU General Public License v3.", juce::dontSendNotification);
    label->setJustificationType (juce::Justification::centred);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withFlex (1.0f));
    row.items.add (juce::FlexItem (*label).withWidth (400.0f));
    row.items.add (juce::FlexItem().withFlex (1.0f));
    return row;
}

// Returns null when there is nothing to tell: no engine, saves not held back, or an empty notice.
// Callers must check for that and leave the row out.
juce::FlexBox* LoudnessGuiTab::getRowSettingsNotice()
{
    if (set.engine == nullptr)
        return nullptr;

    juce::String notice;
    {
        // The check and the text are read under one lock, so they belong to the same state of the
        // stores. The notice is copied and the lock released before any label is touched.
        const std::lock_guard<std::recursive_mutex> stores (set.engine->getStoreLock());
        if (set.engine->areSavesHeld())
            notice = set.engine->getSettingsNotice();
    }

    if (notice.isEmpty())
        return nullptr;

    auto* label = findLabel ("About:SettingsNotice");
    label->setText (notice, juce::dontSendNotification);
    label->setJustificationType (juce::Justification::topLeft);
    // A minimum scale of 1 stops JUCE from squeezing the text to fit, and the property asks the
    // drawing code to wrap long lines instead.
    label->setMinimumHorizontalScale (1.0f);
    label->getProperties().set (PluginComponentStyle::wordWrap, true);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withWidth (25.0f));
    row.items.add (juce::FlexItem (*label).withFlex (1.0f));
    row.items.add (juce::FlexItem().withWidth (25.0f));
    return &row;
}

// Each link shows its own address as its text. One is aligned to the left and the other to the
// right, inside margins of 25 pixels.
juce::FlexBox& LoudnessGuiTab::getRowLinks()
{
    static const juce::String site ("https://zyv.invalid"), docs ("https://docs.zyv.invalid");
    auto* siteLink = addHyperlinkButton (site, site);
    auto* docsLink = addHyperlinkButton (docs, docs);
    siteLink->setJustificationType (juce::Justification::centredLeft);
    docsLink->setJustificationType (juce::Justification::centredRight);
    auto& row = acquirePooledItem (juce::FlexBox::Direction::row);
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (*siteLink).withFlex (1.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem (*docsLink).withFlex (1.0f).withHeight (22.0f).withMargin (marginAll));
    row.items.add (juce::FlexItem().withWidth (25.0f).withHeight (22.0f).withMargin (marginAll));
    return row;
}

// Stacks the about page from top to bottom. The flexible items above and below the logos share the
// spare height, so the logos sit midway between the texts and the links.
juce::FlexBox& LoudnessGuiTab::getGroupAbout()
{
    auto& column = acquirePooledItem (juce::FlexBox::Direction::column);
    column.items.add (juce::FlexItem().withHeight (8.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem (getRowAboutDescription()).withHeight (22.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem (getRowAboutNotice()).withHeight (22.0f).withMargin (marginAll));
    // The notice takes 90 pixels when there is one. Without it the row is left out and the
    // flexible items absorb the height.
    if (auto* settingsNotice = getRowSettingsNotice())
        column.items.add (juce::FlexItem (*settingsNotice).withHeight (90.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem().withFlex (1.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem (getRowAboutLogos()).withHeight (200.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem().withFlex (1.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem().withHeight (8.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem (getRowLinks()).withHeight (22.0f).withMargin (marginAll));
    column.items.add (juce::FlexItem().withHeight (8.0f).withMargin (marginAll));
    return column;
}

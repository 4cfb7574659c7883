/*
 * Builds the tab's three popup menus (visualizer settings, snapshots and dynamics) from the
 * current parameter values and shows them asynchronously. Each trigger method builds a fresh menu,
 * so ticks and enabled states match the parameters at that moment, and hands it to showPopupMenu,
 * which applies the menu look and picks the place and parent. Picked items write parameters or
 * call the engine, and they check the tab's alive token first because the pick arrives after the
 * trigger method has returned. A right click inside the plot area, as last stored in
 * visualiserArea, opens the visualizer menu.
 */
#include "zyv_loudness/pages/LoudnessGuiTab.h"

#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

namespace
{
/** The choice texts of an integer parameter, value i at position i. */
juce::StringArray choicesOf (int intIndex)
{
    juce::StringArray texts;
    // An unknown index or a parameter without choice texts gives an empty list, so the submenus
    // built from it come out empty.
    const auto* info = LoudnessParamCatalogue::getIntInfo (intIndex);
    if (info != nullptr && info->choices != nullptr)
        for (int i = 0; i < info->numChoices; ++i)
            texts.add (info->choices[i]);
    return texts;
}

// Raster types 3 to 6 are the ones for which the menu offers the history items.
bool isHistoryRaster (int type) noexcept { return type >= 3 && type <= 6; }
} // namespace

//==============================================================================
juce::PopupMenu LoudnessGuiTab::buildVisualizerPopupMenu()
{
    // Actions hold the tab only while it lives: an item picked after the editor closed does nothing.
    std::weak_ptr<bool> alive = aliveToken;
    auto setInt = [this, alive] (int index, int value) {
        return [this, alive, index, value] {
            if (! alive.expired())
                setIntParam (index, value);
        };
    };
    // The value is captured when the menu is built, so a pick writes the opposite of the tick the
    // user saw, even if the parameter has changed since.
    auto invert = [this, alive] (int index, bool current, bool resetPeaks = false) {
        return [this, alive, index, current, resetPeaks] {
            if (alive.expired())
                return;
            // The parameter is written before the extrema are reset, so the reset happens with the
            // new setting in place.
            setBoolParam (index, ! current);
            if (resetPeaks && set.engine != nullptr)
                set.engine->resetHistoryExtrema();
        };
    };

    juce::PopupMenu menu;
    auto choiceMenu = [&] (const char* title, int intIndex, int count) {
        juce::PopupMenu sub;
        const auto texts = choicesOf (intIndex);
        const auto current = intParam (intIndex);
        // Both limits count: with a count of 5 and 3 texts the submenu gets 3 items. The item's
        // position is also the value written to the parameter.
        for (int value = 0; value < count && value < texts.size(); ++value)
            sub.addItem (texts[value], true, value == current, setInt (intIndex, value));
        menu.addSubMenu (title, sub, true);
    };
    choiceMenu ("Source panel", PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 5);
    choiceMenu ("Target panel", PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE, 5);
    choiceMenu ("Output panel", PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, 5);
    choiceMenu ("Raster type", PLUGIN_PARAM_INT_RASTER_TYPE, 7);

    auto switchItem = [&] (const char* text, int index, bool resetPeaks = false) {
        const auto on = boolParam (index);
        menu.addItem (text, true, on, invert (index, on, resetPeaks));
    };
    switchItem ("Show thresholds", PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS);
    switchItem ("Show xfer func", PLUGIN_PARAM_BOOL_SHOW_TRANSFER);
    switchItem ("Show detector EQ", PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ);
    switchItem ("Show peak meter", PLUGIN_PARAM_BOOL_SHOW_PEAK_METER);
    switchItem ("Show axis labels", PLUGIN_PARAM_BOOL_SHOW_AXIS);
    switchItem ("Show axis lines", PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES);

    if (isHistoryRaster (intParam (PLUGIN_PARAM_INT_RASTER_TYPE)))
    {
        switchItem ("Show history peak", PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, true);
        // The reset item is greyed out while the history peak is switched off.
        menu.addItem ("Reset history peak", boolParam (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK), false, [this, alive] {
            if (! alive.expired() && set.engine != nullptr)
                set.engine->resetHistoryExtrema();
        });
        if (! isStandaloneApp())
            switchItem ("Show companion", PLUGIN_PARAM_BOOL_SHOW_COMPANION);
    }
    switchItem ("Show param context", PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT);
    return menu;
}

juce::PopupMenu LoudnessGuiTab::buildSnapshotsPopupMenu()
{
    std::weak_ptr<bool> alive = aliveToken;
    struct Panel { int variant; const char* title; const char* name; int enable, fill, show; };
    // The variants go to the engine's snapshot calls as they stand. They run 0, 2, 3, so a panel's
    // place in this table can't stand in for its variant.
    static const Panel panels[] = {
        { 0, "Snapshot: Source", "source", PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC },
        { 2, "Snapshot: Target", "target", PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_TRG, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_TRG },
        { 3, "Snapshot: Output", "output", PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_OUT, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT },
    };

    auto invert = [this, alive] (int index, bool current) {
        return [this, alive, index, current] {
            if (! alive.expired())
                setBoolParam (index, ! current);
        };
    };

    juce::PopupMenu menu;
    for (const auto& p : panels)
    {
        juce::PopupMenu sub;
        const auto enabled = boolParam (p.enable);
        const auto fill = boolParam (p.fill);
        const auto show = boolParam (p.show);
        // One parameter serves both texts: when it is on the item reads "Clear snapshot" and a
        // pick turns it off, when it is off the item reads "Save snapshot" and a pick turns it on.
        sub.addItem (enabled ? "Clear snapshot" : "Save snapshot", true, false, invert (p.enable, enabled));
        sub.addItem ("Fill snapshot", true, fill, invert (p.fill, fill));
        sub.addItem ("Show snapshot", true, show, invert (p.show, show));
        for (const auto& other : panels)
            if (&other != &p)
                sub.addItem (juce::String ("Copy snapshot to ") + other.name, true, false, [this, alive, from = p.variant, to = other.variant] {
                    if (! alive.expired() && set.engine != nullptr)
                        set.engine->copySnapshot (from, to);
                });
        sub.addSeparator();
        sub.addItem ("Import snapshot ...", true, false, [this, alive, variant = p.variant] {
            if (! alive.expired() && set.engine != nullptr)
                set.engine->importSnapshot (variant, this);
        });
        sub.addItem ("Export snapshot ...", true, false, [this, alive, variant = p.variant] {
            if (! alive.expired() && set.engine != nullptr)
                set.engine->exportSnapshot (variant, this);
        });
        menu.addSubMenu (p.title, sub, true);
    }
    return menu;
}

juce::PopupMenu LoudnessGuiTab::buildDynamicsPopupMenu()
{
    std::weak_ptr<bool> alive = aliveToken;
    const auto type = intParam (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // This has to agree with the condition under which the pages show the contour combo box. Here
    // it greys the items, while the submenu itself still opens.
    const bool contourEnabled = getOptimizationPhase() <= LOUDNESS_OPTIMIZATION_ANALYZING && LoudnessParams::isLufsLoudnessType (type);

    juce::PopupMenu menu;
    auto choiceMenu = [&] (const char* title, int intIndex, int count, bool enabled) {
        juce::PopupMenu sub;
        const auto texts = choicesOf (intIndex);
        const auto current = intParam (intIndex);
        for (int value = 0; value < count && value < texts.size(); ++value)
            sub.addItem (texts[value], enabled, value == current, [this, alive, intIndex, value] {
                if (! alive.expired())
                    setIntParam (intIndex, value);
            });
        menu.addSubMenu (title, sub, true);
    };
    choiceMenu ("Dynamics type", PLUGIN_PARAM_INT_DYNAMICS_TYPE, 6, true);
    choiceMenu ("Ballistics type", PLUGIN_PARAM_INT_BALLISTICS_TYPE, 4, true);
    choiceMenu ("IIR contour type", PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 5, contourEnabled);
    choiceMenu ("Low level type", PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 4, true);
    choiceMenu ("Limiter mode", PLUGIN_PARAM_INT_LIMITER_MODE, 3, true);
    return menu;
}

//==============================================================================
juce::PopupMenu::Options LoudnessGuiTab::getPopupMenuOptions (juce::Component* target)
{
    auto options = juce::PopupMenu::Options();
    // Without a target the menu opens at the mouse and is kept inside the tab.
    if (target == nullptr)
        return options.withMousePosition().withParentComponent (this);

    // The nearest ancestor that is a LoudnessGuiComponentManager becomes the parent. Failing that
    // the target's direct parent is used, and for a target with no parent, the tab itself.
    juce::Component* parent = nullptr;
    for (auto* c = target->getParentComponent(); c != nullptr && parent == nullptr; c = c->getParentComponent())
        if (dynamic_cast<LoudnessGuiComponentManager*> (c) != nullptr)
            parent = c;
    if (parent == nullptr)
        parent = target->getParentComponent() != nullptr ? target->getParentComponent() : this;
    return options.withTargetComponent (target).withParentComponent (parent);
}

void LoudnessGuiTab::showPopupMenu (juce::PopupMenu& menu, juce::Component* target)
{
    if (set.lookAndFeelManager != nullptr)
        PluginLookAndFeelManager::setMenuLookAndFeel (&menu, set.lookAndFeelManager->getLookAndFeel (1));
    // The call returns at once, and JUCE's menu window keeps its own copy of the items, so the
    // caller's local menu may go out of scope. The empty callback is enough because the items
    // carry their own actions.
    menu.showMenuAsync (getPopupMenuOptions (target), [] (int) {});
}

void LoudnessGuiTab::triggerVisualizerPopupMenu (juce::Component* target)
{
    auto menu = buildVisualizerPopupMenu();
    showPopupMenu (menu, target);
}

void LoudnessGuiTab::triggerSnapshotsPopupMenu (juce::Component* target)
{
    auto menu = buildSnapshotsPopupMenu();
    showPopupMenu (menu, target);
}

void LoudnessGuiTab::triggerDynamicsPopupMenu (juce::Component* target)
{
    auto menu = buildDynamicsPopupMenu();
    showPopupMenu (menu, target);
}

// Tests against edges rounded to whole pixels, with left and top included, right and bottom
// excluded. An area at x 10.4 and 100.3 wide covers 10 up to but not including 111. An empty area
// contains no point.
bool LoudnessGuiTab::isInsideVisibleArea (juce::Rectangle<float> visible, juce::Point<float> position) noexcept
{
    const auto x0 = juce::roundToInt (visible.getX()), y0 = juce::roundToInt (visible.getY());
    const auto x1 = juce::roundToInt (visible.getX() + visible.getWidth());
    const auto y1 = juce::roundToInt (visible.getY() + visible.getHeight());
    return static_cast<float> (x0) <= position.x && position.x < static_cast<float> (x1) && static_cast<float> (y0) <= position.y
           && position.y < static_cast<float> (y1);
}

void LoudnessGuiTab::mouseDown (const juce::MouseEvent& event)
{
    auto* visualiser = dynamic_cast<LoudnessVisualizationComponent*> (gui().getVisualizer());
    if (visualiser == nullptr || ! event.mods.isRightButtonDown())
        return;
    // Clicks on the visualiser or on one of its direct children count; deeper descendants and
    // other components are ignored.
    if (event.originalComponent != visualiser && event.originalComponent->getParentComponent() != visualiser)
        return;

    // The event may come from a child, so its position is first converted to the visualiser's
    // coordinates.
    const auto position = event.getEventRelativeTo (visualiser).position;
    if (isInsideVisibleArea (visualiserArea, position))
        triggerVisualizerPopupMenu (nullptr);
}

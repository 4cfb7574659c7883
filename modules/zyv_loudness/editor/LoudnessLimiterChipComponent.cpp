/*
 * Paints the two chip rows of the limiter page and turns mouse clicks into a selection or a
 * switched measurement kind. The component stores just the areas, the selection and the shown
 * flag; whether a chip is on is read from the engine at each paint. The owner sets the areas
 * first, since paint skips an empty one, and then hears of clicks through onSelectionChanged.
 * Painting and hit testing both go through LoudnessChipRow, so the chip counts and areas given to
 * the two must agree.
 */
#include "zyv_loudness/editor/LoudnessLimiterChipComponent.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessChipRow.h"
#include "zyv_loudness/engine/Loudness.h"

#include <cmath>

namespace
{
// Item numbers by chip position. Row 0 has the same kind order as the limiter tab bar, so position
// 5 is kind 3 in both.
constexpr int row0Items[] = { 5, 1, 0, 2, 4, 3 };
constexpr int row1Items[] = { 6, 7 };
} // namespace

LoudnessLimiterChipComponent::LoudnessLimiterChipComponent (const LoudnessInterfaces<true, true, true, false>* interfacesToUse)
    : interfaces (interfacesToUse)
{
    setInterceptsMouseClicks (true, true);
}

void LoudnessLimiterChipComponent::setFrameArea (juce::Rectangle<float> area)
{
    if (area != frameArea)
    {
        frameArea = area;
        repaint();
    }
}

void LoudnessLimiterChipComponent::setRowAreas (juce::Rectangle<float> row0, juce::Rectangle<float> row1)
{
    if (row0 != row0Area || row1 != row1Area)
    {
        row0Area = row0;
        row1Area = row1;
        repaint();
    }
}

void LoudnessLimiterChipComponent::setSelectedItem (int item)
{
    // Folding every invalid number into -1 means that going from -1 to, say, 8 is no change and
    // causes no repaint.
    const auto value = item >= 0 && item <= 7 ? item : -1;
    if (value != selected)
    {
        selected = value;
        repaint();
    }
}

void LoudnessLimiterChipComponent::selectItem (int item)
{
    const auto value = item >= 0 && item <= 7 ? item : -1;
    if (value == selected)
        return;

    // Stored before the callback, so a handler that reads getSelectedItem or passes the same item
    // back to setSelectedItem finds the new state.
    selected = value;
    if (onSelectionChanged)
        onSelectionChanged (value, 0);
}

void LoudnessLimiterChipComponent::setShown (bool shouldShow)
{
    if (shouldShow != shown)
    {
        shown = shouldShow;
        repaint();
    }
}

int LoudnessLimiterChipComponent::getNumChips (int row) const noexcept
{
    if (! shown)
        return 0;
    return row == 0 ? 6 : row == 1 ? 2 : 0;
}

// Static, so it answers for a hidden component too, unlike getNumChips. Row 0, position 1 gives
// item 1; position 6 gives -1.
int LoudnessLimiterChipComponent::getItemAt (int row, int position) noexcept
{
    if (row == 0 && position >= 0 && position < 6)
        return row0Items[position];
    if (row == 1 && position >= 0 && position < 2)
        return row1Items[position];
    return -1;
}

bool LoudnessLimiterChipComponent::isItemEnabled (int item) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    if (engine == nullptr)
        return false;

    // Relies on the six enable parameters being consecutive and in kind order: item 2 reads
    // PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY + 2.
    if (item >= 0 && item <= 5)
        return engine->getBool (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY + item);
    // Compensation shows as on while learning, or once the gain delta is more than 0.01 dB either
    // way: -0.5 counts, 0.005 does not.
    if (item == 7)
        return engine->getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN)
               || std::abs (engine->getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB)) > 0.01f;
    return false;
}

bool LoudnessLimiterChipComponent::setKindEnabled (int kind, bool on)
{
    auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    // A kind that already has the wanted state is left alone, so the listeners are not notified
    // for nothing.
    if (engine == nullptr || kind < 0 || kind > 5 || engine->getBool (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY + kind) == on)
        return false;

    // The value is written before the notification, so that listeners reading it back get the new
    // state.
    engine->setBool (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY + kind, on, false);
    engine->notifyAppearance(); // under the listener lock, read side
    return true;
}

juce::String LoudnessLimiterChipComponent::getItemTitle (int item)
{
    if (item == 6)
        return "Gain & Response";
    if (item == 7)
        return "Compensation";
    if (item >= 0 && item <= 5)
        return LoudnessParams::getLoudnessTypeName (LoudnessParams::makeLoudnessType (item, false));
    return {};
}

juce::String LoudnessLimiterChipComponent::getKindName (int item)
{
    static const char* const names[] = { "Momentary", "Short-term", "RMS", "True Peak", "Peak", "Integrated" };
    return item >= 0 && item <= 5 ? names[item] : "Limiter";
}

void LoudnessLimiterChipComponent::styleLabel (juce::Label& label, juce::Justification justification)
{
    label.setJustificationType (justification);
    label.getProperties().set ("noshadow", true);
}

void LoudnessLimiterChipComponent::paint (juce::Graphics& g)
{
    if (! shown || frameArea.isEmpty())
        return;

    const auto* manager = interfaces != nullptr ? interfaces->getInterfaces().lookAndFeelManager : nullptr;
    // Without a look-and-feel manager the chips are still drawn, in black and white.
    const auto base = manager != nullptr ? manager->getColour (1) : juce::Colours::black;
    const auto accent = manager != nullptr ? manager->getColour (3) : juce::Colours::white;

    g.setColour (accent.withAlpha (0.26f));
    g.drawRoundedRectangle (frameArea, 8.0f, 1.0f);

    // Built afresh for each paint, so after a change in the engine a repaint is enough. The last
    // field is true for row 0 only, matching the flag mouseDown passes to the hit test of each
    // row.
    const auto chipsOf = [this] (int row, int count) {
        std::vector<LoudnessChipRow::Chip> chips;
        for (int i = 0; i < count; ++i)
        {
            const auto item = getItemAt (row, i);
            chips.push_back ({ item, getItemTitle (item), item == selected, isItemEnabled (item), true, row == 0 });
        }
        return chips;
    };

    if (! row0Area.isEmpty())
        LoudnessChipRow::paint (g, row0Area, chipsOf (0, 6), base, accent);
    if (! row1Area.isEmpty())
        LoudnessChipRow::paint (g, row1Area, chipsOf (1, 2), base, accent);
}

void LoudnessLimiterChipComponent::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || ! shown)
        return;

    int item = -1;
    // Row 0 is tried first; row 1 is tested only when row 0 was missed.
    const auto hit0 = LoudnessChipRow::hitTest (row0Area, 6, true, event.position);
    if (hit0.index >= 0)
    {
        item = getItemAt (0, hit0.index);
        // A click on the toggle changes the engine alone: the selection stays and
        // onSelectionChanged is not called.
        if (hit0.onToggle)
        {
            setKindEnabled (item, ! isItemEnabled (item));
            repaint();
            return;
        }
    }
    else
    {
        const auto hit1 = LoudnessChipRow::hitTest (row1Area, 2, false, event.position);
        if (hit1.index < 0)
            return;
        item = getItemAt (1, hit1.index);
    }

    // A row-0 chip body selects its own kind, as a row-1 chip does.
    selected = item == selected ? -1 : item;
    // Clicking the selected chip again clears it: with item 3 selected, a second click on it
    // reports -1.
    if (onSelectionChanged)
        onSelectionChanged (selected, 2);
    repaint();
}

// Limits the mouse area to the rows plus a margin of 2 pixels. Elsewhere inside the frame JUCE
// passes the click to whatever lies behind.
bool LoudnessLimiterChipComponent::hitTest (int x, int y)
{
    if (frameArea.isEmpty() || ! shown)
        return false;

    const juce::Point<float> p (static_cast<float> (x), static_cast<float> (y));
    return row0Area.expanded (2.0f).contains (p) || row1Area.expanded (2.0f).contains (p);
}

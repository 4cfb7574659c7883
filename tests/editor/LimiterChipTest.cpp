// The chip-row painter's geometry and the limiter chip: toggles switch the
// measurement kinds, bodies select, narrow chips have no toggles.
#include "EditorTestSupport.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessChipRow.h"
#include "zyv_loudness/editor/LoudnessLimiterChipComponent.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
// Tests the chip row's geometry as plain functions, then drives a limiter chip with synthetic
// mouse events and reads the result from three places: the engine's switches, the selections
// reported by the callback and the number of appearance notifications. Clicks are aimed with the
// same geometry functions that the first test pins to fixed numbers. Chips are addressed by row
// and position, while selections carry item numbers, and the two differ in the first row.
struct AppearanceCounter : LoudnessListener
{
    int appearances = 0;
    void refreshAppearance() override { ++appearances; }
};

// Member order matters: the chip uses the registry and the registry points into the processor, so
// they are built in that order and destroyed in reverse.
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    LoudnessLimiterChipComponent chip { &registry };
    AppearanceCounter counter;
    std::vector<std::pair<int, int>> selections;

    // The width is that of the rows; the component is 8 px wider for a 4 px margin on each side.
    // The rows cover y 4 to 34 and 40 to 70, which leaves a 6 px gap.
    explicit Fixture (float width = 480.0f)
    {
        chip.setSize (static_cast<int> (width) + 8, 80);
        chip.setFrameArea ({ 0.0f, 0.0f, width + 8.0f, 80.0f });
        chip.setRowAreas ({ 4.0f, 4.0f, width, 30.0f }, { 4.0f, 40.0f, width, 30.0f });
        chip.onSelectionChanged = [this] (int item, int part) { selections.emplace_back (item, part); };
        engine().addListener (&counter);
    }
    // Runs before the members are destroyed. The counter goes before the processor, so without
    // this the engine would keep a dangling listener.
    ~Fixture() { engine().removeListener (&counter); }

    Loudness& engine() { return processor.getLoudness(); }

    /** Clicks a chip of a row, on its toggle or its body. */
    void click (int row, int position, bool onToggle)
    {
        const auto bounds = LoudnessChipRow::chipBounds (chip.getRowArea (row), row == 0 ? 6 : 2, position);
        const auto toggle = LoudnessChipRow::toggleBounds (bounds, row == 0);
        // Toggles sit at the left of a chip, so a point 4 px from the right edge lands on the
        // body. Only row 0 has toggles to aim at.
        const auto at = onToggle ? toggle.getCentre() : juce::Point<float> (bounds.getRight() - 4.0f, bounds.getCentreY());
        chip.mouseDown (mouse (chip, at.x, at.y));
    }
};
} // namespace

TEST (GuiMetersChipRow, GeometryAndContrast)
{
    const juce::Rectangle<float> row (10.0f, 0.0f, 300.0f, 30.0f);
    // 300 px for three chips gives cells of 100; the second spans 110 to 210 and is inset by 1 px
    // on each side, hence x 111 and width 98.
    EXPECT_EQ (LoudnessChipRow::chipBounds (row, 3, 1), juce::Rectangle<float> (111.0f, 1.0f, 98.0f, 28.0f));

    struct Case
    {
        float width, height, toggle;
    };
    // The minimum of 18 holds against the chip's height only: at 60 x 18, 0.92 * 18 is 16.56 but
    // 18 is expected, while at 40 px wide 0.38 * 40 = 15.2 stands.
    const Case cases[] = {
        { 39.0f, 28.0f, 0.0f },                     // too narrow: none
        { 40.0f, 28.0f, 15.2f },                    // 0.38 cw below 18
        { 60.0f, 18.0f, 18.0f },                    // low chip: 18
        { 100.0f, 28.0f, 0.92f * 28.0f },           // the smallest of 0.38 cw, 30, 0.92 ch
        { 100.0f, 60.0f, 30.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (LoudnessChipRow::toggleBounds ({ 0.0f, 0.0f, c.width, c.height }, true).getWidth(), c.toggle, 1e-4f) << c.width;
    EXPECT_TRUE (LoudnessChipRow::toggleBounds ({ 0.0f, 0.0f, 100.0f, 28.0f }, false).isEmpty());

    // Between chips, outside the row and in the gap a click hits nothing.
    EXPECT_EQ (LoudnessChipRow::hitTest (row, 3, true, { 110.5f, 10.0f }).index, -1);
    EXPECT_EQ (LoudnessChipRow::hitTest (row, 3, true, { 120.0f, 40.0f }).index, -1);
    // 4 px into the second chip, whose toggle is 0.92 * 28 = 25.76 px wide.
    const auto hit = LoudnessChipRow::hitTest (row, 3, true, { 115.0f, 10.0f });
    EXPECT_EQ (hit.index, 1);
    EXPECT_TRUE (hit.onToggle);

    EXPECT_EQ (LoudnessChipRow::contrastColour (juce::Colours::white), juce::Colours::black);
    EXPECT_EQ (LoudnessChipRow::contrastColour (juce::Colour (0xff202020)), juce::Colours::white);
    EXPECT_EQ (LoudnessChipRow::contrastColour (juce::Colours::yellow), juce::Colours::black);
}

TEST (GuiMetersLimiterChip, ItemsTitlesAndEnabledChips)
{
    Fixture f;
    // Item numbers by position: the first chip shows item 5 and the third item 0. The clicks in
    // the later tests depend on this order.
    const int row0[] = { 5, 1, 0, 2, 4, 3 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (LoudnessLimiterChipComponent::getItemAt (0, i), row0[i]);
    EXPECT_EQ (LoudnessLimiterChipComponent::getItemAt (1, 1), 7);
    EXPECT_EQ (LoudnessLimiterChipComponent::getItemTitle (6), "Gain & Response");
    EXPECT_EQ (LoudnessLimiterChipComponent::getItemTitle (0), "Momentary");
    EXPECT_EQ (LoudnessLimiterChipComponent::getItemTitle (4), "Peak");
    EXPECT_EQ (LoudnessLimiterChipComponent::getKindName (1), "Short-term");
    // 9 lies beyond the items 0 to 7 and still yields a name.
    EXPECT_EQ (LoudnessLimiterChipComponent::getKindName (9), "Limiter");
    EXPECT_EQ (f.chip.getNumChips (0), 6);

    // "Compensation" shows as on while the learnt delta is off zero, whatever the learn switch says.
    f.engine().setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    // 0.02 dB counts as off zero and 0.005 dB does not, so small residues leave the chip off.
    // Learning is switched off in both checks.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 0.02f);
    EXPECT_TRUE (f.chip.isItemEnabled (7));
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 0.005f);
    EXPECT_FALSE (f.chip.isItemEnabled (7));
    EXPECT_FALSE (f.chip.isItemEnabled (6));

    // Out-of-range selections clear; hidden chips count none.
    f.chip.setSelectedItem (3);
    // One past the last item, 7. It must drop the earlier selection of 3, not leave it standing.
    f.chip.setSelectedItem (8);
    EXPECT_EQ (f.chip.getSelectedItem(), -1);
    f.chip.selectItem (2);
    EXPECT_EQ (f.selections.back(), std::make_pair (2, 0));
    f.chip.setShown (false);
    EXPECT_EQ (f.chip.getNumChips (1), 0);
}

TEST (GuiMetersLimiterChip, TogglesSwitchKindsAndBodiesSelect)
{
    Fixture f;
    // Sets a known start, so the first click has to switch off. The count of 1 below also shows
    // that this call raises no appearance notification.
    f.engine().setBool (PLUGIN_PARAM_BOOL_ENABLE_PEAK, true, false);

    // The "Peak" toggle: off with one appearance notification, then on again.
    f.click (0, 4, true);
    EXPECT_FALSE (f.engine().getBool (PLUGIN_PARAM_BOOL_ENABLE_PEAK));
    EXPECT_EQ (f.counter.appearances, 1);
    f.click (0, 4, true);
    EXPECT_TRUE (f.engine().getBool (PLUGIN_PARAM_BOOL_ENABLE_PEAK));
    EXPECT_EQ (f.counter.appearances, 2);
    // Toggle clicks leave the selection alone.
    EXPECT_TRUE (f.selections.empty());
    EXPECT_FALSE (f.chip.setKindEnabled (4, true)); // unchanged: no notification
    EXPECT_EQ (f.counter.appearances, 2);

    // A row-0 chip body selects its own kind; a second click clears it.
    f.click (0, 4, false);
    EXPECT_EQ (f.chip.getSelectedItem(), 4);
    // Position 0 holds item 5, so the selection moves there from item 4.
    f.click (0, 0, false);
    EXPECT_EQ (f.chip.getSelectedItem(), 5);

    // "Compensation" twice: selected, then cleared.
    f.click (1, 1, false);
    f.click (1, 1, false);
    // The clicks in order: item 4, item 5, item 7, then -1 for the cleared selection. Each mouse
    // click reports part 2, whereas selectItem reports 0 in the test above.
    const std::vector<std::pair<int, int>> expected { { 4, 2 }, { 5, 2 }, { 7, 2 }, { -1, 2 } };
    EXPECT_EQ (f.selections, expected);

    // The right button and a hidden chip do nothing.
    f.chip.mouseDown (mouse (f.chip, 20.0f, 19.0f, juce::ModifierKeys::rightButtonModifier));
    f.chip.setShown (false);
    // The event goes straight to mouseDown, past JUCE's own visibility and hit checks, so the chip
    // itself has to ignore it.
    f.click (1, 1, false);
    EXPECT_EQ (f.selections.size(), 4u);
    EXPECT_FALSE (f.chip.hitTest (20, 19));
}

TEST (GuiMetersLimiterChip, NarrowChipsHaveNoTogglesAndAlwaysSelect)
{
    Fixture f (200.0f); // chips of about 31 px
    f.engine().setBool (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, true, false);
    const auto bounds = LoudnessChipRow::chipBounds (f.chip.getRowArea (0), 6, 2);
    // 200 / 6 less the inset is about 31 px, under the 40 px from which a chip gets a toggle.
    ASSERT_LT (bounds.getWidth(), 40.0f);

    // 3 px from the left edge, where a wider chip has its toggle. Here the press selects item 0
    // and leaves its switch on.
    f.chip.mouseDown (mouse (f.chip, bounds.getX() + 3.0f, bounds.getCentreY()));
    EXPECT_EQ (f.chip.getSelectedItem(), 0);
    EXPECT_TRUE (f.engine().getBool (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY));

    EXPECT_TRUE (f.chip.hitTest (3, 3)); // the row grown by 2 px
    // Row 0 ends at 34, or 36 when grown, and row 1 begins at 38 when grown, so y 36 falls in the
    // gap.
    EXPECT_FALSE (f.chip.hitTest (3, 36));
}

TEST (GuiMetersLimiterChip, PaintsFrameChipsAndTheSelection)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    // The last colour is the accent. Its red (224) is far above its blue (32), which the ring
    // check at the end relies on.
    f.registry.getInterfaces().lookAndFeelManager->setThemeColours (
        { juce::Colour (0xff3070c0), juce::Colour (0xff202020), juce::Colour (0xff40a040), juce::Colour (0xffe0a020) }, false);
    f.engine().setBool (PLUGIN_PARAM_BOOL_ENABLE_INTEGRATED, true, false);
    f.engine().setBool (PLUGIN_PARAM_BOOL_ENABLE_SHORT_TERM, false, false);
    // Item 5 is the first chip, so the enabled chip is also the selected one; its neighbour, item
    // 1, is switched off.
    f.chip.setSelectedItem (5);

    juce::Component holder;
    holder.setSize (f.chip.getWidth(), f.chip.getHeight());
    // The chip sits at the holder's origin and the snapshot is taken at scale 1, so chip
    // coordinates can be used directly as pixel positions.
    holder.addAndMakeVisible (f.chip);
    const auto image = holder.createComponentSnapshot (holder.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
    savePng (image, "limiter-chip.png");

    const auto accent = f.registry.getInterfaces().lookAndFeelManager->getColour (3);
    const auto enabledChip = LoudnessChipRow::chipBounds (f.chip.getRowArea (0), 6, 0);
    const auto disabledChip = LoudnessChipRow::chipBounds (f.chip.getRowArea (0), 6, 1);

    // The enabled, selected chip's knob is bright accent; the disabled one's toggle centre is not.
    const auto knob = LoudnessChipRow::toggleBounds (enabledChip, true).getCentre().toInt();
    const auto off = LoudnessChipRow::toggleBounds (disabledChip, true).getCentre().toInt();
    const auto knobColour = image.getPixelAt (knob.x, knob.y + 2);
    // A third of the way to white turns the accent into about (234, 190, 103); the tolerance of 40
    // leaves room for shading.
    EXPECT_TRUE (similar (knobColour, accent.interpolatedWith (juce::Colours::white, 0.32f), 40)) << knobColour.toDisplayString (false);
    EXPECT_FALSE (similar (image.getPixelAt (off.x, off.y + 2), knobColour, 40));

    // The selection ring in accent along the selected chip's top edge.
    const auto ring = image.getPixelAt (juce::roundToInt (enabledChip.getCentreX()), juce::roundToInt (enabledChip.getY() + 1.0f));
    // Compares red with blue instead of matching the accent exactly, so a ring pixel blended with
    // its surroundings still passes.
    EXPECT_GT (ring.getRed(), ring.getBlue() + 30) << ring.toDisplayString (false);
}

// The equaliser editor: axes, handle hit tests, drags, wheel steps, chips and the graph.
#include "EditorTestSupport.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessChipRow.h"
#include "zyv_loudness/editor/LoudnessEQComponent.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
// Joins a processor, its interface registry and one EQ component, with counters filled by the
// component's callbacks. The registry takes the processor's address and the component takes the
// registry's, so the declaration order matters. Both callbacks capture this, so a Fixture has to
// stay where it was built.
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    LoudnessEQComponent eq { &registry };
    std::vector<std::pair<int, int>> selections;
    int valueChanges = 0;

    Fixture()
    {
        // The pixel numbers in the tests follow from this layout. The graph runs from x 20 to 620
        // and from y 40 to 340, so 60 dB over 300 px give 5 px per dB, with 0 dB at y 190. A
        // different area means recomputing them.
        eq.setSize (640, 420);
        eq.setGraphArea ({ 20.0f, 40.0f, 600.0f, 300.0f });
        eq.setChipRowAreas ({ 0.0f, 0.0f, 640.0f, 30.0f }, { 0.0f, 380.0f, 300.0f, 30.0f });
        eq.onSelectionChanged = [this] (int item, int sub) { selections.emplace_back (item, sub); };
        eq.onValuesChanged = [this] { ++valueChanges; };

        // Bands spread over the graph, the utility filters at the edges.
        const float frequencies[] = { 50.0f, 100.0f, 250.0f, 500.0f, 1000.0f, 2500.0f, 5000.0f, 10000.0f };
        // Bands count from 1, the frequency table from 0. The bands start switched off, so a test
        // that later finds one on knows that its own action did it.
        for (int band = 1; band <= 8; ++band)
        {
            place (band, frequencies[band - 1], 0.0f, 1.0f);
            engine().setBool (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + band - 1, false, false);
        }
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ, false, nullptr, 20.0f);
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_Q, false, nullptr, 0.707f);
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ, false, nullptr, 18000.0f);
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q, false, nullptr, 0.707f);
        engine().setInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, 1, false);
    }

    Loudness& engine() { return processor.getLoudness(); }

    // The offsets rely on the bands' frequency, gain and Q ids each being numbered in sequence:
    // band 3 writes to the band 1 id plus 2. The band must lie in 1 to 8.
    void place (int band, float hz, float gain, float q)
    {
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ + band - 1, false, nullptr, hz);
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN + band - 1, false, nullptr, gain);
        engine().setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q + band - 1, false, nullptr, q);
    }

    // Sends one wheel event at the handle's present position, read anew on each call because an
    // earlier step may have moved it. The event carries only a position, so the handle must not
    // share its spot with another that wins the hit test.
    void wheel (int item, float delta, juce::ModifierKeys mods = {})
    {
        const auto p = eq.getHandlePosition (item);
        juce::MouseWheelDetails details {};
        details.deltaY = delta;
        eq.mouseWheelMove (mouse (eq, p.x, p.y, mods), details);
    }

    /** Press on a handle and drag it by (dx, dy). */
    void drag (int item, float dx, float dy, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // Read once, before the press: the handle moves with the drag, while the later events
        // still need the original press point.
        const auto p = eq.getHandlePosition (item);
        eq.mouseDown (mouse (eq, p.x, p.y, mods));
        eq.mouseDrag (mouse (eq, p.x + dx, p.y + dy, mods, 1, p));
        eq.mouseUp (mouse (eq, p.x + dx, p.y + dy, mods, 1, p));
    }
};
} // namespace

TEST (GuiMetersEQ, AxesMapBothWays)
{
    Fixture f;
    // The axis spans +30 to -30 dB, wider than the gain a band may take, so gainToY and yToGain
    // are not inverses beyond 15 dB.
    EXPECT_FLOAT_EQ (f.eq.gainToY (30.0f), 40.0f);
    EXPECT_FLOAT_EQ (f.eq.gainToY (-30.0f), 340.0f);
    EXPECT_FLOAT_EQ (f.eq.gainToY (0.0f), 190.0f);
    EXPECT_FLOAT_EQ (f.eq.yToGain (40.0f), 15.0f); // gains stop at +-15
    // 90 px below the top edge at 5 px per dB is 18 dB less than +30, which gives 12.
    EXPECT_FLOAT_EQ (f.eq.yToGain (130.0f), 12.0f);

    // Q runs from 20 at the top to 0.2 at the bottom, and values beyond stick to the edges. 0.707
    // sits exactly halfway although the geometric mean of the two ends is 2, so one plain
    // logarithmic scale would not pass.
    EXPECT_NEAR (f.eq.qToY (20.0f), 40.0f, 0.01f);
    EXPECT_NEAR (f.eq.qToY (0.2f), 340.0f, 0.01f);
    EXPECT_FLOAT_EQ (f.eq.qToY (50.0f), 40.0f);
    EXPECT_FLOAT_EQ (f.eq.qToY (0.1f), 340.0f);
    EXPECT_FLOAT_EQ (f.eq.qToY (0.707f), 190.0f);
    // The tolerance is relative, 0.1 % of each value, so small and large Q are held to the same
    // precision.
    for (float q : { 0.3f, 0.707f, 2.0f, 12.0f })
        EXPECT_NEAR (f.eq.yToQ (f.eq.qToY (q)), q, q * 1e-3f) << q;
    // Positions above and below the graph, at y 0 and 400, give the end values of the Q range.
    EXPECT_NEAR (f.eq.yToQ (0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (f.eq.yToQ (400.0f), 0.2f, 1e-4f);

    for (float hz : { 10.0f, 100.0f, 1000.0f, 15000.0f })
        EXPECT_NEAR (f.eq.xToFrequency (f.eq.frequencyToX (hz)), hz, hz * 1e-3f) << hz;
    EXPECT_FLOAT_EQ (f.eq.frequencyToX (1.0f), 20.0f); // below the range: its left edge
}

TEST (GuiMetersEQ, HandleHitTestPrefersUtilityFiltersThenTheNearestLowerBand)
{
    Fixture f;
    f.place (3, 1000.0f, 0.0f, 1.0f); // bands 3 and 5 on one spot
    const auto spot = f.eq.getHandlePosition (5);
    // Both handles are equally near, so the lower band number decides. The two checks after this
    // one put a band's reach between 9.9 and 10.5 px.
    EXPECT_EQ (f.eq.findHandle (spot), 3);
    EXPECT_EQ (f.eq.findHandle (spot.translated (0.0f, 9.9f)), 3);
    EXPECT_EQ (f.eq.findHandle (spot.translated (0.0f, 10.5f)), -1);

    const auto hp = f.eq.getHandlePosition (0);
    f.place (1, f.eq.xToFrequency (hp.x), 0.0f, 1.0f); // band 1 right under the high-pass
    // Both handles are at y 190: the high-pass by its Q of 0.707, band 1 by its gain of 0. At 11
    // px band 1 is already out of reach, so the result 0 also shows that the high-pass can be
    // grabbed from further away.
    EXPECT_EQ (f.eq.findHandle (hp.translated (0.0f, 11.0f)), 0);
    EXPECT_EQ (f.eq.findHandle ({ 5.0f, 5.0f }), -1); // outside the graph

    EXPECT_TRUE (f.eq.hitTest (300, 395)); // row 1 of the chips
    EXPECT_TRUE (f.eq.hitTest (juce::roundToInt (spot.x), juce::roundToInt (spot.y)));
    // Inside the graph but far from the handles, which are all at y 190 here, so the component
    // does not claim the point.
    EXPECT_FALSE (f.eq.hitTest (400, 300));
    // With an empty graph area the handle that answered above must stop answering at the same
    // point.
    f.eq.setGraphArea ({});
    EXPECT_FALSE (f.eq.hitTest (juce::roundToInt (spot.x), juce::roundToInt (spot.y)));
    EXPECT_TRUE (f.eq.hitTest (10, 10)); // the chips still answer
}

TEST (GuiMetersEQ, DragsClampAndScaleQ)
{
    Fixture f;
    // A band handle grabbed: switched on, selected, gain stops at +15 above the graph.
    f.drag (2, 0.0f, -400.0f);
    EXPECT_TRUE (f.eq.isItemEnabled (2));
    EXPECT_EQ (f.eq.getSelectedItem(), 2);
    // The handle starts at y 190, so the drag ends at y -210, far above the graph. The axis alone
    // would give more than +30 dB there; the band's own limit of 15 applies.
    EXPECT_FLOAT_EQ (f.eq.getGain (2), 15.0f);
    EXPECT_NEAR (f.eq.getFrequency (2), 100.0f, 0.5f);
    EXPECT_GT (f.valueChanges, 0);

    // Ctrl: Q only, doubling for every 120 px upward, four times slower with Alt.
    f.drag (4, 50.0f, -120.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    // 120 px up is one doubling, from 1 to 2. The 50 px sideways must leave the frequency at 500
    // Hz.
    EXPECT_NEAR (f.eq.getQ (4), 2.0f, 1e-4f);
    EXPECT_NEAR (f.eq.getFrequency (4), 500.0f, 1e-3f);
    f.drag (6, 0.0f, -480.0f,
            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier));
    // With Alt, 480 px count as 120, so the result is again one doubling.
    EXPECT_NEAR (f.eq.getQ (6), 2.0f, 1e-4f);

    // A utility filter: Q from the vertical position, stopping at 0.2 below the graph.
    f.drag (0, 0.0f, 500.0f);
    // 500 px below y 190 is past the bottom edge at 340, so Q ends at its minimum.
    EXPECT_NEAR (f.eq.getQ (0), 0.2f, 1e-5f);
    EXPECT_TRUE (f.eq.isItemEnabled (0));
    EXPECT_EQ (f.selections.back(), std::make_pair (0, 0));
}

TEST (GuiMetersEQ, WheelStepsAndTheirLimits)
{
    Fixture f;
    struct Case
    {
        int start, delta, expected;
    };
    // Slope steps stop at 0 and 4 instead of wrapping. Each case writes its own start value, so
    // none depends on the one before.
    for (const Case c : { Case { 4, +1, 4 }, Case { 0, -1, 0 }, Case { 2, +1, 3 }, Case { 2, -1, 1 } })
    {
        f.engine().setInt (PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE, c.start, false);
        f.wheel (0, static_cast<float> (c.delta) * 0.1f);
        EXPECT_EQ (f.engine().getInt (PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE), c.expected) << c.start << " " << c.delta;
    }

    f.wheel (9, 0.1f, juce::ModifierKeys::ctrlModifier);
    // One wheel step multiplies or divides Q by 1.08, whatever the size of Q, for the utility
    // filter here and the band below.
    EXPECT_NEAR (f.eq.getQ (9), 0.707f * 1.08f, 1e-4f);

    f.wheel (3, 0.1f, juce::ModifierKeys::shiftModifier);
    // Band 3 uses all three modes in turn: Shift moves the gain by 0.5 dB, Ctrl scales the
    // frequency by 1.015, and no modifier scales Q.
    EXPECT_FLOAT_EQ (f.eq.getGain (3), 0.5f);
    EXPECT_EQ (f.eq.getSelectedItem(), 3);
    f.wheel (3, -0.1f, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (f.eq.getFrequency (3), 250.0f / 1.015f, 0.01f);
    f.wheel (3, -0.1f);
    EXPECT_NEAR (f.eq.getQ (3), 1.0f / 1.08f, 1e-4f);
    // The counter runs from the start of the test, so the eight wheel events, slope steps
    // included, leave three reports in total.
    EXPECT_EQ (f.valueChanges, 3);
}

TEST (GuiMetersEQ, ChipsSelectSwitchAndDeselect)
{
    Fixture f;
    const auto& items = LoudnessEQComponent::getRowItems (0);
    ASSERT_EQ (items.size(), 10u);
    // The chip index counts from 0 and matches the item number in this row, because item 0 is the
    // high-pass and the bands follow.
    const auto chip = LoudnessChipRow::chipBounds (f.eq.getChipRowArea (0), 10, 3); // band 3
    const auto toggle = LoudnessChipRow::toggleBounds (chip, true);
    ASSERT_FALSE (toggle.isEmpty());

    f.eq.mouseDown (mouse (f.eq, toggle.getCentreX(), toggle.getCentreY()));
    EXPECT_TRUE (f.eq.isItemEnabled (3));
    // The toggle switches the band without selecting it, so no selection is reported.
    EXPECT_TRUE (f.selections.empty());

    // The body selects; a second click deselects with (-1, 0).
    f.eq.mouseDown (mouse (f.eq, chip.getRight() - 3.0f, chip.getCentreY()));
    f.eq.mouseDown (mouse (f.eq, chip.getRight() - 3.0f, chip.getCentreY()));
    const std::vector<std::pair<int, int>> expected { { 3, -1 }, { -1, 0 } };
    EXPECT_EQ (f.selections, expected);

    // Row 1 chips pass their sub-index.
    const auto out = LoudnessChipRow::chipBounds (f.eq.getChipRowArea (1), 3, 2);
    f.eq.mouseDown (mouse (f.eq, out.getCentreX(), out.getCentreY()));
    // Index 2 is the third chip of row 1. It reports item 14 with sub-index 1, whereas a band chip
    // reports -1 as its sub-index.
    EXPECT_EQ (f.selections.back(), std::make_pair (14, 1));
    EXPECT_EQ (LoudnessEQComponent::getSubIndex (9), 0);
    EXPECT_EQ (LoudnessEQComponent::getSubIndex (10), 1);
    f.eq.setSelectedItem (11);
    // Item 11 cannot be selected this way; the selection ends up empty instead of staying on 14.
    EXPECT_EQ (f.eq.getSelectedItem(), -1);

    // Chips under 40 px have no toggle: a click there selects instead.
    f.eq.setChipRowAreas ({ 0.0f, 0.0f, 300.0f, 30.0f }, {});
    // Ten chips share 300 px, so none can be wider than 30. The click lands 2 px inside the left
    // edge and still selects.
    const auto narrow = LoudnessChipRow::chipBounds (f.eq.getChipRowArea (0), 10, 5);
    f.eq.mouseDown (mouse (f.eq, narrow.getX() + 2.0f, narrow.getCentreY()));
    EXPECT_FALSE (f.eq.isItemEnabled (5));
    EXPECT_EQ (f.eq.getSelectedItem(), 5);

    // A double-click on a handle switches the item off and clears the selection.
    const auto p = f.eq.getHandlePosition (3);
    f.eq.mouseDoubleClick (mouse (f.eq, p.x, p.y));
    EXPECT_FALSE (f.eq.isItemEnabled (3));
    // Band 5 was selected before the double-click on band 3, so the selection is cleared even when
    // it belongs to another item.
    EXPECT_EQ (f.eq.getSelectedItem(), -1);
    EXPECT_NEAR (f.eq.getFrequency (3), 250.0f, 1e-3f); // no host default: the values stay
}

TEST (GuiMetersEQ, PaintsChipsAndTheGraph)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    auto* manager = f.registry.getInterfaces().lookAndFeelManager;
    manager->setThemeColours ({ juce::Colour (0xff3070c0), juce::Colour (0xff202020), juce::Colour (0xff40a040), juce::Colour (0xffe0a020) },
                              false);
    f.engine().setBool (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + 4, true, false);
    f.place (5, 1000.0f, 6.0f, 1.0f);
    f.eq.setSelectedItem (5);

    juce::Component holder;
    holder.setSize (f.eq.getWidth(), f.eq.getHeight());
    holder.addAndMakeVisible (f.eq);
    juce::Image image (juce::Image::ARGB, f.eq.getWidth(), f.eq.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (manager->getColour (1));
        // The graph is painted by a separate call after the component's own paint, on a background
        // already filled with theme colour 1.
        f.eq.paint (g);
        f.eq.paintGraph (g);
    }
    savePng (image, "eq-editor.png");

    const auto O = manager->getColour (3), N = manager->getColour (1);
    const auto selectedDot = f.eq.getHandlePosition (5).toInt();
    // Sampled 5 px beside the handle's centre. The expected colour is the blend over the
    // background at 95 % for the selected band and 32 % for a band that is off.
    EXPECT_TRUE (similar (image.getPixelAt (selectedDot.x + 5, selectedDot.y), N.overlaidWith (O.withAlpha (0.95f)), 12))
        << image.getPixelAt (selectedDot.x + 5, selectedDot.y).toDisplayString (false);
    const auto offDot = f.eq.getHandlePosition (2).toInt();
    EXPECT_TRUE (similar (image.getPixelAt (offDot.x + 3, offDot.y + 3), N.overlaidWith (O.withAlpha (0.32f)), 12));

    // The selected band's width is shaded across the graph's full height.
    const auto strip = image.getPixelAt (selectedDot.x + 15, 60);
    EXPECT_TRUE (similar (strip, N.overlaidWith (O.withAlpha (0.08f)), 4)) << strip.toDisplayString (false);
    EXPECT_TRUE (similar (image.getPixelAt (30, 60), N, 2));
}

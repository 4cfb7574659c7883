// The guard meter, rendered and driven: layout, handle hit tests, drags and resets,
// ribbon rows, hover readout and the repaint comparison.
#include "EditorTestSupport.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/GuardMeter.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
/** The product registers no host parameters for the thresholds; this meter has its own pair. */
struct HostedGuardMeter : GuardMeter
{
    using GuardMeter::GuardMeter;
    juce::AudioParameterFloat tail { "tailPercentile", "Tail", { 0.0f, 50.0f, 0.01f }, 20.0f };
    juce::AudioParameterFloat transient { "transientPercentile", "Transient", { 50.0f, 100.0f, 0.01f }, 95.0f };
    bool hosted = true;

    const juce::AudioParameterFloat* findThresholdParameter (int type) const override
    {
        return ! hosted ? nullptr : type == 1 ? &tail : type == 2 ? &transient : nullptr;
    }
};

struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    juce::String readout = "untouched"; // outlives the meter, which clears the readout when it goes
    HostedGuardMeter meter { &registry };

    Fixture (int mode = 3, float tail = 20.0f, float transient = 95.0f)
    {
        engine().setInt (PLUGIN_PARAM_INT_GUARD_MODE, mode, false);
        engine().setFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE, false, nullptr, tail);
        engine().setFloat (PLUGIN_PARAM_FLOAT_TRANSIENT_PERCENTILE, false, nullptr, transient);
        meter.hoverReadout = [this] (const juce::String& text, juce::Rectangle<int>, juce::Point<float>) { readout = text; };
        meter.setSize (40, 200);
    }

    Loudness& engine() { return processor.getLoudness(); }
    float row (float percentile) const { return static_cast<float> (meter.getLayout().rowOf (percentile)); }

    void show (GuardMeterState state)
    {
        meter.setState (std::move (state));
        meter.refresh();
    }

    static GuardMeterState liveState()
    {
        GuardMeterState s;
        s.active = true;
        s.tailEnabled = s.transientEnabled = true;
        s.tailPercentile = 20.0f;
        s.transientPercentile = 95.0f;
        return s;
    }
};
} // namespace

TEST (GuiMetersGuard, LayoutFollowsTheBounds)
{
    const auto l = GuardMeter::computeLayout ({ 0, 0, 40, 200 });
    EXPECT_EQ (l.outer, juce::Rectangle<float> (4.0f, 5.0f, 32.0f, 190.0f));
    EXPECT_EQ (l.inner, juce::Rectangle<float> (5.5f, 6.5f, 29.0f, 187.0f));
    EXPECT_NEAR (l.ribbonFactor, 0.18f * 29.0f + 2.0f, 1e-4f); // between 0.33 iw and the cap
    EXPECT_NEAR (l.edgeBarWidth, 3.4f, 1e-4f);
    EXPECT_NEAR (l.handleLength, 8.72f, 1e-3f);
    EXPECT_EQ (l.rowOf (0.0f), l.bottomRow);
    EXPECT_EQ (l.rowOf (100.0f), l.bottomRow - static_cast<int> ((l.innerInt.getHeight() - 1) + 0.5f));
    EXPECT_EQ (l.rowOf (-5.0f), l.rowOf (0.0f));
    EXPECT_EQ (l.rowOf (250.0f), l.rowOf (100.0f));

    // Too small: the outer area is under 8 x 16, nothing inside it.
    for (const auto& bounds : { juce::Rectangle<int> (0, 0, 15, 200), juce::Rectangle<int> (0, 0, 40, 25), juce::Rectangle<int> (0, 0, 2, 2) })
        EXPECT_TRUE (GuardMeter::computeLayout (bounds).innerInt.isEmpty()) << bounds.toString();
}

TEST (GuiMetersGuard, HandleHitTestsFollowTheGuardModeAndTheEdgeZones)
{
    Fixture f (3, 50.0f, 52.0f); // both thresholds within a pixel or two of each other
    const auto& l = f.meter.getLayout();
    const auto left = l.outer.getX() + 1.0f, right = l.outer.getRight() - 1.0f, middle = l.inner.getCentreX();
    const auto tailRow = f.row (50.0f), transientRow = f.row (52.0f);
    ASSERT_LT (transientRow, tailRow);

    struct Case
    {
        const char* name;
        float x, y;
        int expected;
    };
    const Case cases[] = {
        { "left edge zone picks the tail", left, transientRow, 1 },
        { "right edge zone picks the transient", right, tailRow, 2 },
        { "middle, nearer the tail", middle, tailRow + 3.0f, 1 },
        { "middle, nearer the transient", middle, transientRow - 3.0f, 2 },
        { "middle, equally near: left half", middle - 2.0f, (tailRow + transientRow) * 0.5f, 1 },
        { "middle, equally near: right half", middle + 2.0f, (tailRow + transientRow) * 0.5f, 2 },
        { "too far from both", middle, tailRow + 30.0f, 0 },
        { "outside the widened outer area", l.outer.getRight() + 5.0f, tailRow, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (f.meter.findHandle (c.x, c.y), c.expected) << c.name;

    // "Tail Guard" only: the transient handle is never found, hovered or dragged.
    f.engine().setInt (PLUGIN_PARAM_INT_GUARD_MODE, 1, false);
    EXPECT_EQ (f.meter.findHandle (right, transientRow), 1);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE, false, nullptr, 5.0f);
    EXPECT_EQ (f.meter.findHandle (right, transientRow), 0);
    f.meter.mouseDown (mouse (f.meter, right, transientRow));
    EXPECT_EQ (f.meter.getDraggedHandle(), 0);
    EXPECT_EQ (f.meter.getHoveredHandle(), 0);

    for (int mode : { 0, 4, -1 })
    {
        f.engine().setInt (PLUGIN_PARAM_INT_GUARD_MODE, mode, false);
        EXPECT_FALSE (f.meter.isGuardActive (1) || f.meter.isGuardActive (2)) << mode;
    }

    // Without the processor's host parameter (as in the product) or an engine no guard takes part.
    f.engine().setInt (PLUGIN_PARAM_INT_GUARD_MODE, 3, false);
    EXPECT_TRUE (f.meter.isGuardActive (1) && f.meter.isGuardActive (2));
    f.meter.hosted = false;
    EXPECT_FALSE (f.meter.isGuardActive (1) || f.meter.isGuardActive (2));
    EXPECT_EQ (f.meter.findHandle (left, f.row (5.0f)), 0);

    GuardMeter lonely { nullptr };
    lonely.setSize (40, 200);
    EXPECT_FALSE (lonely.isGuardActive (1));
    EXPECT_EQ (lonely.findHandle (left, f.row (0.0f)), 0);
}

TEST (GuiMetersGuard, DragsAndDoubleClicksWriteTheThresholds)
{
    Fixture f;
    const auto& l = f.meter.getLayout();
    const auto* tail = &f.meter.tail;
    const auto x = l.outer.getX() + 1.0f, y = f.row (20.0f);

    // Up by a tenth of the inner height: +10 percent.
    f.meter.mouseDown (mouse (f.meter, x, y));
    EXPECT_EQ (f.meter.getDraggedHandle(), 1);
    f.meter.mouseDrag (mouse (f.meter, x, y - 0.1f * l.inner.getHeight()));
    EXPECT_NEAR (f.engine().getFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE), 30.0f, 0.02f);
    // Up by the whole height: +100, then clamped into the host range.
    f.meter.mouseDrag (mouse (f.meter, x, y - l.inner.getHeight()));
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE), tail->getNormalisableRange().end);
    EXPECT_EQ (f.meter.getHoveredHandle(), 1); // the hover stays on the dragged handle
    f.meter.mouseUp (mouse (f.meter, x, 0.0f));
    EXPECT_EQ (f.meter.getDraggedHandle(), 0);

    // A double-click on the handle restores the host default.
    const auto at = f.row (f.engine().getFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE));
    f.meter.mouseDoubleClick (mouse (f.meter, x, at));
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE),
                     tail->convertFrom0to1 (static_cast<const juce::AudioProcessorParameter*> (tail)->getDefaultValue()));

    // The right button neither drags nor resets.
    f.meter.mouseDown (mouse (f.meter, x, f.row (20.0f), juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (f.meter.getDraggedHandle(), 0);
    EXPECT_EQ (f.meter.getHandleText (1), "tail threshold: 20.00%");
}

TEST (GuiMetersGuard, RibbonRowsJoinConsecutiveValuesAndWeighByAge)
{
    std::vector<GuardMeter::RibbonRow> rows;
    auto state = Fixture::liveState();

    state.history = { { 50.0f }, 1 };
    GuardMeter::buildRibbonRows (state, 101, rows);
    EXPECT_TRUE (rows[50].set);
    EXPECT_EQ (rows[50].weight, 0.0f); // a single value draws nothing
    EXPECT_EQ (std::count_if (rows.begin(), rows.end(), [] (auto r) { return r.set; }), 1);

    state.history = { { 40.0f, 50.0f }, 2 };
    GuardMeter::buildRibbonRows (state, 101, rows);
    for (int k = 40; k <= 50; ++k)
        EXPECT_TRUE (rows[(size_t) k].set && rows[(size_t) k].weight == 1.0f) << k; // joined, at the newer weight
    EXPECT_FALSE (rows[39].set || rows[51].set);

    // A non-finite entry breaks the chain; inactive states set nothing.
    state.history = { { 10.0f, std::numeric_limits<float>::quiet_NaN(), 30.0f }, 3 };
    GuardMeter::buildRibbonRows (state, 101, rows);
    EXPECT_TRUE (rows[10].set && rows[30].set);
    EXPECT_FALSE (rows[20].set);
    state.active = false;
    GuardMeter::buildRibbonRows (state, 101, rows);
    EXPECT_TRUE (std::none_of (rows.begin(), rows.end(), [] (auto r) { return r.set; }));
}

TEST (GuiMetersGuard, RefreshComparesBeforeItRepaintsAndAnInactiveStateClearsTheHover)
{
    Fixture f;
    auto state = Fixture::liveState();
    state.currentPercentile = 50.0f;
    state.hasCurrentPercentile = true;

    auto moved = state;
    moved.currentPercentile = 50.2f; // under the bead's 0.25
    moved.level = -12.0f; // carried, not compared
    EXPECT_TRUE (moved.showsLike (state));
    moved.currentPercentile = 50.3f;
    EXPECT_FALSE (moved.showsLike (state));
    moved = state;
    moved.tailPercentile += 0.002f;
    EXPECT_FALSE (moved.showsLike (state));

    // Hovering a handle shows its text; a state going inactive clears hover and readout.
    f.show (state);
    const auto x = f.meter.getLayout().outer.getX() + 1.0f;
    f.meter.mouseMove (mouse (f.meter, x, f.row (20.0f), {}));
    EXPECT_EQ (f.meter.getHoveredHandle(), 1);
    EXPECT_EQ (f.readout, "tail threshold: 20.00%");

    state.active = false;
    f.show (state);
    EXPECT_EQ (f.meter.getHoveredHandle(), 0);
    EXPECT_TRUE (f.readout.isEmpty());
}

TEST (GuiMetersGuard, PaintsZonesRibbonBeadAndHandles)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    f.registry.getInterfaces().lookAndFeelManager->setThemeColours (
        { juce::Colour (0xff3070c0), juce::Colour (0xff202020), juce::Colour (0xff40a040), juce::Colour (0xffe0e0e0) }, false);
    auto state = Fixture::liveState();
    state.currentPercentile = 60.0f;
    state.hasCurrentPercentile = true;
    state.history = { { 30.0f, 40.0f }, 2 };
    f.show (state);

    const auto image = snapshot (f.meter);
    savePng (image, "guard-meter.png");
    const auto& l = f.meter.getLayout();
    const auto* manager = f.registry.getInterfaces().lookAndFeelManager;
    const auto S = manager->getColour (0), N = manager->getColour (1), O = manager->getColour (3);
    const auto bead = S.interpolatedWith (O, 0.45f);
    const auto cx = l.ribbonInt.getCentreX();

    EXPECT_TRUE (similar (image.getPixelAt (1, 1), N, 1)); // outside the face
    EXPECT_TRUE (similar (image.getPixelAt (cx, f.meter.getLayout().rowOf (60.0f)), bead, 12))
        << image.getPixelAt (cx, l.rowOf (60.0f)).toDisplayString (false);

    // The tail zone (below 20 %) is tinted; the open middle is not.
    const auto face = image.getPixelAt (cx - 8, l.rowOf (70.0f));
    const auto tint = image.getPixelAt (cx - 8, l.rowOf (10.0f));
    EXPECT_NE (face.getARGB(), tint.getARGB());

    // The newest ribbon row is drawn opaque and wide; the handle bar sits at the left edge.
    const auto ribbonRow = l.ribbonInt.getBottom() - 1 - static_cast<int> ((l.ribbonInt.getHeight() - 1) * 0.4f + 0.5f);
    EXPECT_NE (image.getPixelAt (cx, ribbonRow).getARGB(), face.getARGB());
    EXPECT_NE (image.getPixelAt (static_cast<int> (l.inner.getX()) + 2, l.rowOf (20.0f)).getARGB(), tint.getARGB());
}

// The visualiser's view geometry as pure functions: panel layout, strips,
// ranges, hint fades, history columns, histogram bins, threshold handles and
// axis ticks.
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/visualiser/LoudnessAxisLabels.h"
#include "zyv_loudness/visualiser/LoudnessPanelLayout.h"
#include "zyv_loudness/visualiser/LoudnessPlotCache.h"
#include "zyv_loudness/visualiser/LoudnessThresholds.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include "zyv_loudness/params/LoudnessParamIndices.h"

#include <gtest/gtest.h>

#include <random>

using namespace LoudnessPanelLayout;

// The first argument, 1, is the Auto mode. In these rows raster types 1 and 5 give 2 for both
// panels whatever the dynamics type, types 2, 4 and 6 hide the source and give the output 4, and
// types 0 and 3 leave the choice to the dynamics type.
TEST (VisualiserLayout, AutoModesFollowTheRasterAndDynamicsTypes)
{
    struct Case { int raster, dynamics, source, output; };
    const Case cases[] {
        { 1, 0, 2, 2 }, { 5, 3, 2, 2 }, { 2, 0, 0, 4 }, { 4, 1, 0, 4 }, { 6, 2, 0, 4 },
        { 0, 0, 2, 4 }, { 0, 1, 0, 3 }, { 0, 2, 4, 0 }, { 3, 3, 0, 3 }, { 3, 4, 4, 0 }, { 0, 5, 0, 3 }, { 0, 7, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "raster " << c.raster << " dynamics " << c.dynamics);
        EXPECT_EQ (getSourceLayout (1, c.raster, c.dynamics), c.source);
        EXPECT_EQ (getOutputLayout (1, c.raster, c.dynamics), c.output);
    }

    EXPECT_EQ (getSourceLayout (3, 2, 0), 3); // explicit modes are kept
    EXPECT_EQ (getTargetLayout (1), 0);       // Auto never shows a target panel
    EXPECT_EQ (getTargetLayout (4), 4);
}

TEST (VisualiserLayout, PanelsCountSlotAndShareTheWidth)
{
    // The arguments are the source, target and output modes, then the raster and dynamics types.
    // Panel 0 is the source, 2 the target and 3 the output. A slot is a panel's place among the
    // panels that exist, so panel 2 sits in slot 1, and a panel that doesn't exist reports -1.
    const auto all = resolveModes (2, 2, 2, 3, 0);
    EXPECT_EQ (all.countPanels (false), 3);
    EXPECT_EQ (all.countPanels (true), 2);
    EXPECT_EQ (all.getPanelSlot (0), 0);
    EXPECT_EQ (all.getPanelSlot (2), 1);
    EXPECT_EQ (all.getPanelSlot (3), 2);
    EXPECT_EQ (all.getPanelSlot (1), -1);

    const juce::Rectangle<float> base (10, 0, 900, 200);
    // The 900 px split into three equal parts that start at x 10, 310 and 610, so the offset of
    // the base rectangle has to carry through.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (splitRectangle (base, i, 3, false), juce::Rectangle<float> (10 + 300.0f * i, 0, 300, 200));
    // An index equal to the count is out of range and gives an empty rectangle instead of one
    // beyond the base.
    EXPECT_TRUE (splitRectangle (base, 3, 3, false).isEmpty());

    // Delta raster types hide an Auto source panel; the output then stands alone in slot 0.
    const auto delta = resolveModes (1, 1, 1, 2, 0);
    EXPECT_FALSE (delta.exists (0));
    EXPECT_FALSE (delta.exists (2));
    EXPECT_EQ (delta.getPanelSlot (3), 0);
    EXPECT_EQ (resolveModes (1, 0, 0, 0, 2).mode[0], 4); // "Source over Output"
    // Modes 3 and 4 draw one panel over another. Given a panel and its mode, this names the panel
    // underneath: the output in mode 3 has the source (0) below it, and the source in mode 4 has
    // the output (3).
    EXPECT_EQ (getUnderlayPanel (3, 3), 0);
    EXPECT_EQ (getUnderlayPanel (0, 4), 3);
}

// A strip is 150 px wide or absent, never squeezed. The transfer strip is served first, so at 299
// px with both wanted it alone appears, while at 300 px both fit and nothing is left for the rest.
TEST (VisualiserLayout, StripsTakeWhatFits)
{
    struct Case { float width; bool transfer, eq; bool transferOut, eqOut; };
    const Case cases[] {
        { 149, true, true, false, false }, { 299, true, true, true, false }, { 300, true, true, true, true },
        { 200, false, true, false, true }, { 0, true, false, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        const auto s = placeStrips ({ 5, 0, c.width, 100 }, c.transfer, c.eq);
        EXPECT_EQ (! s.transfer.isEmpty(), c.transferOut);
        EXPECT_EQ (! s.detectorEQ.isEmpty(), c.eqOut);
        if (c.transferOut)
        {
            // The transfer strip ends flush with the right edge and the detector EQ strip starts
            // at the left one, which leaves the rest between them. The area starts at x 5 so that
            // a lost offset shows up.
            EXPECT_EQ (s.transfer.getRight(), 5 + c.width);
        }
        if (c.eqOut)
        {
            EXPECT_EQ (s.detectorEQ.getX(), 5);
        }
        EXPECT_FLOAT_EQ (s.rest.getWidth(), c.width - 150.0f * ((c.transferOut ? 1 : 0) + (c.eqOut ? 1 : 0)));
    }
}

TEST (VisualiserLayout, RangesAndConversions)
{
    const auto m = withMargin ({ -30, -10 });
    EXPECT_FLOAT_EQ (m.low, -32.0f);
    EXPECT_FLOAT_EQ (m.high, -8.0f);

    // A measured span of only 1.2 is stretched to 3 around its own centre of -19.4, giving about
    // -20.9 to -17.9. The sum of both ends is twice the centre, which is what the second check
    // compares.
    const auto narrow = widenMeasuredRange ({ -20.0f, -18.8f });
    EXPECT_NEAR (narrow.high - narrow.low, 3.0f, 1e-5f);
    EXPECT_NEAR (narrow.low + narrow.high, -38.8f, 1e-5f);
    const auto wide = widenMeasuredRange ({ -40, -20 });
    EXPECT_FLOAT_EQ (wide.low, -42.0f);

    // Zero and non-finite spans never normalise.
    EXPECT_EQ (normalise (-10, { -10, -10 }, -100.0f), -100.0f);
    // The third argument is the fallback for input that can't be normalised. At -100 it lies far
    // outside 0 to 1, so it can't be mistaken for a real position.
    EXPECT_EQ (normalise (std::nanf (""), { -60, 0 }, -100.0f), -100.0f);
    EXPECT_FLOAT_EQ (normalise (-30, { -60, 0 }, -100.0f), 0.5f);

    // Render-target pixels at twice the component's size, flipped.
    const auto c = toComponentRect ({ 20, 40, 100, 60 }, 800, 400, 400, 200, true);
    // Both axes halve. The flip measures y from the other end: the rectangle spans 40 to 100 of
    // 400, so its far edge is 400 - 100 = 300 away, which halves to 150.
    EXPECT_EQ (c, juce::Rectangle<float> (10, 150, 50, 30));
    // The inverse conversion always flips here, so the round trip returns the starting rectangle:
    // 150 to 180 doubles to 300 to 360, and 400 - 360 = 40.
    EXPECT_EQ (toTargetRect (c, 800, 400, 400, 200), juce::Rectangle<float> (20, 40, 100, 60));
    // A render target without a size would mean dividing by zero, so the result is an empty
    // rectangle.
    EXPECT_TRUE (toComponentRect ({ 0, 0, 10, 10 }, 0, 0, 100, 100, true).isEmpty());
}

//==============================================================================
TEST (VisualiserHints, FadeInHoldAndFadeOut)
{
    LoudnessParams params;
    // Fixing the display clock makes the fade depend on the times set here and not on how fast the
    // test runs.
    params.setDisplayTimeOverride (10000.0);

    // The start-up quiet period ignores setDisplayHint but not showDisplayHint.
    params.setDisplayHint (1, PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);
    EXPECT_EQ (params.getFloatHint(), -1);
    params.endDisplayHintSuppression();

    params.setDisplayHint (1, PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);
    struct Case { double at; float level; };
    // Counted from the hint at 10000, the level is half at 50 ms, full from 100 to 2600 ms and
    // half again at 2800 ms. At 2999 ms it must be within 0.001 of zero; a straight ramp from 2600
    // to 3000 ms would still read 0.0025.
    const Case cases[] { { 10000, 0 }, { 10050, 0.5f }, { 10100, 1 }, { 12599, 1 }, { 12600, 1 }, { 12800, 0.5f }, { 12999, 0.0f } };
    for (const auto& c : cases)
    {
        params.setDisplayTimeOverride (c.at);
        EXPECT_NEAR (params.getDisplayHintLevel(), c.level, 1e-3f) << c.at;
    }

    // A second float hint 2 s in extends the first without a second fade-in.
    params.setDisplayTimeOverride (12000.0);
    params.setDisplayHint (1, PLUGIN_PARAM_FLOAT_KNEE);
    params.setDisplayTimeOverride (14600.0);
    // 14600 is 2600 ms after the second hint, the last moment checked at full level. The first
    // hint alone would have been over by 13000, so the hold must count from the newer one.
    EXPECT_FLOAT_EQ (params.getDisplayHintLevel(), 1.0f);
    EXPECT_EQ (params.getFloatHint(), PLUGIN_PARAM_FLOAT_KNEE);
    params.setDisplayTimeOverride (15000.0);
    EXPECT_EQ (params.getDisplayHintLevel(), 0.0f);
    EXPECT_EQ (params.getFloatHint(), -1);
    EXPECT_EQ (params.getDisplayHintKind(), 0);

    // An integer hint after a float one fades in anew; a clearing call ends it at once.
    params.setDisplayTimeOverride (20000.0);
    params.setDisplayHint (1, PLUGIN_PARAM_FLOAT_KNEE);
    params.setDisplayTimeOverride (20500.0);
    params.setDisplayHint (2, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE);
    // At 20500 the float hint was at full level. The change of kind restarts the fade, so the
    // level drops to 0 at the very moment the integer hint appears.
    EXPECT_EQ (params.getDisplayHintLevel(), 0.0f);
    EXPECT_EQ (params.getIntHint(), PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE);
    // An index of -1 clears whatever hint is showing: the call names kind 1, the float kind, yet
    // it removes the integer hint.
    params.setDisplayHint (1, -1);
    EXPECT_EQ (params.getIntHint(), -1);
}

TEST (VisualiserHints, SurviveMonthsOfDisplayTime)
{
    LoudnessParams params;
    params.endDisplayHintSuppression();

    // 40 days: past where 32-bit milliseconds wrap.
    const double start = 40.0 * 24 * 3600 * 1000;
    // The start is 3,456,000,000 ms, above the signed 32-bit maximum of 2,147,483,647. A float
    // would fail here too, as its steps at this size are 256 ms, longer than the whole fade-in.
    // Times have to stay in double.
    params.setDisplayTimeOverride (start);
    params.setDisplayHint (1, PLUGIN_PARAM_FLOAT_KNEE);
    params.setDisplayTimeOverride (start + 1000);
    EXPECT_FLOAT_EQ (params.getDisplayHintLevel(), 1.0f);
    params.setDisplayTimeOverride (start + 3000);
    EXPECT_EQ (params.getFloatHint(), -1);
}

//==============================================================================
namespace
{
// Values are pushed oldest first, so the first one in the list ends up in the leftmost group when
// the ring is folded into columns.
LoudnessRingValues makeRing (int n, const std::vector<float>& values)
{
    LoudnessRingValues ring (static_cast<size_t> (n));
    for (auto v : values)
        ring.push_back (v);
    return ring;
}

// Copies the column ring into a plain vector, oldest column first, so that whole plots can be
// compared with one check.
std::vector<float> columns (const LoudnessPlotRecord& r)
{
    return { r.columnRing.begin(), r.columnRing.end() };
}
} // namespace

TEST (VisualiserHistory, ColumnsTakeTheMeanOrThePeakOfTheirGroup)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto ring = makeRing (8, { -10, -20, -30, -50, -inf, -inf, -1, -3 });

    LoudnessPlotRecord mean;
    // Eight values in four columns make groups of two: -10 and -20 average to -15, -30 and -50 to
    // -40. A group that is silent throughout stays at minus infinity and must not turn into NaN.
    ASSERT_TRUE (mean.update (ring, 8, 8, 4, false, 0));
    EXPECT_EQ (columns (mean), (std::vector<float> { -15, -40, -inf, -2 }));

    LoudnessPlotRecord peak;
    peak.update (ring, 8, 8, 4, true, 3);
    // The same groups with the peak flag set keep their larger value, so -10 and -20 give -10, and
    // -1 and -3 give -1.
    EXPECT_EQ (columns (peak), (std::vector<float> { -10, -30, -inf, -1 }));

    // A history shorter than the plot: one column per value.
    const auto g = LoudnessHistoryGeometry::compute (1000.0f, 1.0f, 50);
    EXPECT_EQ (g.columns, 50);
    EXPECT_DOUBLE_EQ (g.valuesPerColumn, 1.0);
    // A plot without width has no columns, which also keeps the values per column from being
    // worked out with a zero divisor.
    EXPECT_EQ (LoudnessHistoryGeometry::compute (0.0f, 1.0f, 50).columns, 0);
}

// Feeds one record step by step and compares it after each step with a new record that has to fold
// the whole ring at once. The fixed seed makes a failure repeatable.
TEST (VisualiserHistory, IncrementalFoldingMatchesARebuild)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> level (-60.0f, 0.0f);
    const int n = 64;

    // 64 columns take one value each, while 20 and 7 columns take 3.2 and about 9.1, so column
    // borders fall between whole values and groups differ in size.
    for (const int m : { 64, 20, 7 })
    {
        LoudnessRingValues ring (n);
        LoudnessPlotRecord running;
        // This counts every push since the start and doesn't stop at the ring's size. The record
        // compares it with what it has already folded to find how many values are new.
        std::uint64_t pushed = 0;

        for (int step = 0; step < 40; ++step)
        {
            // Between 0 and 8 values arrive per step, so some updates have nothing new to fold.
            // Steps with at least four values also push a NaN as the fourth.
            const auto k = static_cast<int> (rng() % 9);
            for (int i = 0; i < k; ++i, ++pushed)
                ring.push_back (i == 3 ? std::nanf ("") : level (rng));

            running.update (ring, pushed, n, m, false, 0);
            LoudnessPlotRecord fresh;
            fresh.update (ring, pushed, n, m, false, 0);
            ASSERT_EQ (columns (running).size(), columns (fresh).size());
            // The oldest column may hold values that have left the ring: compare the rest.
            const auto a = columns (running), b = columns (fresh);
            for (size_t c = 1; c < b.size(); ++c)
            {
                // Subtracting minus infinity from itself gives NaN, which would fail the tolerance
                // check, so two non-finite columns are compared for equality. NaN never equals
                // itself, so this also fails if a pushed NaN gets through to a column.
                if (std::isfinite (a[c]) || std::isfinite (b[c]))
                    ASSERT_NEAR (a[c], b[c], 1e-3f) << "m " << m << " step " << step;
                else
                    ASSERT_EQ (a[c], b[c]);
            }
            // The newest column may be only partly filled. How full it is must match as well,
            // since the scroll position is computed from a fill of this kind.
            EXPECT_DOUBLE_EQ (running.getOpenFill(), fresh.getOpenFill());
        }

        // A reset (fewer pushes than folded) rebuilds.
        ring.clear();
        ring.push_back (-5.0f);
        // The count falls to 1, below what the record has folded. Adding to the old columns would
        // mix both histories, so the update must start over and report a change.
        EXPECT_TRUE (running.update (ring, 1, n, m, false, 0));
        EXPECT_EQ (running.processed, 1u);
    }
}

TEST (VisualiserHistory, ShiftMovesWithinOneValueAndHoldsWhenStopped)
{
    const auto g = LoudnessHistoryGeometry::compute (400.0f, 4.0f, 200);
    ASSERT_GT (g.columns, 0);

    // The arguments are the fill of the open column in values and the milliseconds since the
    // newest value. Values arrive every 10 ms, and 200 of them span the plot, so one value is
    // 1/200 of its width.
    const auto at = [&] (double fill, double ms) { return computeHistoryShift (g, 200, fill, ms, 10.0); };
    const auto oneValue = 1.0f / 200.0f;

    EXPECT_NEAR (at (1.0, 5.0) - at (1.0, 0.0), 0.5f * oneValue, 1e-6f);
    // A stopped transport: the time since the newest value grows, the curve stays after one value.
    EXPECT_FLOAT_EQ (at (1.0, 1.0e9), at (1.0, 10.0));
    // Fill and elapsed time add up: half a value plus 10 ms, one whole value, equals a fill of 1.5
    // with no time passed. The curve therefore doesn't jump when a new value arrives.
    EXPECT_FLOAT_EQ (at (0.5, 10.0), at (1.5, 0.0));
    EXPECT_TRUE (std::isfinite (at (std::nan (""), std::nan (""))));
}

//==============================================================================
TEST (VisualiserHistogram, BinsAverageTheirBucketsAndReachTheTopBucket)
{
    // Ten buckets of 1 dB from -10: values -10 .. 0.
    const float counts[10] { 0, 0, 0, 0, 4, 8, 0, 0, 0, 6 };
    float bins[5] {};

    // Two buckets per bin over the whole range; the top bucket (index 9) is part of the last bin.
    const auto top = computeHistogramBins (counts, 10, 1.0f, -10.0f, { -10.0f, -1.0f }, 5, bins);
    // The range ends name buckets, and both count: -10 is bucket 0 and -1 is bucket 9, ten buckets
    // for five bins. Bin 2 averages buckets 4 and 5, (4 + 8) / 2 = 6, and bin 4 averages 8 and 9,
    // (0 + 6) / 2 = 3.
    EXPECT_FLOAT_EQ (bins[2], 6.0f);
    EXPECT_FLOAT_EQ (bins[4], 3.0f);
    EXPECT_FLOAT_EQ (top, 6.0f);

    // A bin straddling two buckets gets the overlap-weighted average.
    float half[1] {};
    computeHistogramBins (counts, 10, 1.0f, -10.0f, { -5.5f, -5.5f + 1.0f / 1.0f }, 1, half);
    // The range starts at bucket position 4.5, and buckets 4 and 5 are both filled, so the bin
    // can't be zero. Only the sign is checked, not the exact weighting.
    EXPECT_GT (half[0], 0.0f);

    // Empty and degenerate inputs leave the bins and report nothing.
    float untouched[2] { 7, 7 };
    EXPECT_EQ (computeHistogramBins (counts, 10, 1.0f, -10.0f, { -3, -3 }, 2, untouched), 0.0f);
    EXPECT_EQ (computeHistogramBins (nullptr, 10, 1.0f, -10.0f, { -9, -3 }, 2, untouched), 0.0f);
    // The return value is 0 but the array keeps its old contents, so a caller that wants zeros
    // after such input has to clear it beforehand.
    EXPECT_EQ (untouched[0], 7.0f);

    float v[4] {};
    makeHistogramVertex (0.5f, false, 1, v);
    EXPECT_EQ (v[1], 2.0f);
    EXPECT_EQ (v[2], 0.5f);
    makeHistogramVertex (0.0f, true, 0, v);
    EXPECT_EQ (v[1], 0.5f);
    makeHistogramVertex (0.0f, false, 2, v);
    // An empty bin in this mode must still give a finite coordinate, and one below -1.
    EXPECT_TRUE (std::isfinite (v[1]));
    EXPECT_LT (v[1], -1.0f);
}

//==============================================================================
namespace
{
// Builds a handle on a -60 to 0 scale for the tests below. A value v lies at y = -10 v, so -30 is
// at 300 and the higher value is nearer the top.
LoudnessThresholds::Handle band (float low, float high, int pinned = 0)
{
    LoudnessThresholds::Handle h;
    h.kind = 3;
    h.panel = 0;
    h.rangeMin = -60.0f;
    h.rangeMax = 0.0f;
    h.panelRect = { 0, 0, 100, 600 }; // 10 px per dB
    h.pinned = pinned;
    h.low = low;
    h.high = high;
    // The bounds are derived from the range, panel rectangle and pinning in the handle itself, so
    // this has to come after those fields are set.
    h.handleRect = LoudnessThresholds::getHandleBounds (h, low, high, true);
    return h;
}
} // namespace

TEST (VisualiserThresholds, ValuesAndPixelsMapBothWays)
{
    const LoudnessValueRange range { -60, 0 };
    const juce::Rectangle<float> r (10, 20, 100, 600);
    // -30 is halfway up the range. Vertically that is 20 + 600 / 2 = 320 and horizontally 10 + 100
    // / 2 = 60.
    EXPECT_FLOAT_EQ (LoudnessThresholds::valueToPixel (range, r, true, -30), 320.0f);
    EXPECT_FLOAT_EQ (LoudnessThresholds::valueToPixel (range, r, false, -30), 60.0f);
    EXPECT_FLOAT_EQ (LoudnessThresholds::pixelToValue (range, r, true, { 0, 320 }), -30.0f);
    // A range without a span puts every value at its low end, here the bottom edge at 20 + 600. In
    // the other direction a rectangle without a size yields the low value, -60.
    EXPECT_FLOAT_EQ (LoudnessThresholds::valueToPixel ({ -5, -5 }, r, true, -30), 620.0f);
    EXPECT_FLOAT_EQ (LoudnessThresholds::pixelToValue (range, { 0, 0, 0, 0 }, true, { 0, 320 }), -60.0f);

    // A thin band gets a 6 px handle centred on it.
    const auto thin = band (-30.0f, -30.1f);
    // The ends are given in reverse and lie at y 300 and 301. The bounds accept either order and
    // grow the 1 px band to 6 px so it can still be grabbed.
    EXPECT_FLOAT_EQ (thin.handleRect.getHeight(), 6.0f);
    EXPECT_NEAR (thin.handleRect.getCentreY(), 300.5f, 1e-3f);
    EXPECT_TRUE (LoudnessThresholds::getHandleBounds (band (-90, -80), -90, -80, true).isEmpty());
}

TEST (VisualiserThresholds, ReadoutsSayTheRangeAndTheTargetAverage)
{
    auto h = band (-23, -16);
    h.kind = 4;
    // The ends are passed high first and the text still puts the lower one first. The average is
    // (-23 - 16) / 2 = -19.5.
    EXPECT_EQ (LoudnessThresholds::formatReadout (h, -16, -23, " LUFS"),
               "target range: -23.00 LUFS to -16.00 LUFS (range: 7.00 LUFS)\ntarget average: -19.50 LUFS");
    h.kind = 1;
    h.unit = " dB";
    // A unit set in the handle takes precedence over the one passed in, and kinds other than the
    // target get no average line.
    EXPECT_EQ (LoudnessThresholds::formatReadout (h, -20, -18, " LUFS"), "threshold: -20.00 dB to -18.00 dB (range: 2.00 dB)");
}

// Part 1 is the low edge, 2 the body and 3 the high edge. The later band runs from y 100 (-10)
// down to y 500 (-50) and encloses the earlier one. Edges catch the mouse within 6 px inside the
// band, but only about 2 px outside it.
TEST (VisualiserThresholds, HitTestsFindTheLatestBandAndItsPart)
{
    // -30 .. -20: low edge at y 300, high edge at y 200.
    const std::vector<LoudnessThresholds::Handle> list { band (-30, -20), band (-50, -10) };
    LoudnessThresholds::Handle hit;
    int part = 0;

    struct Case { float y; bool hits; int part; float low; };
    const Case cases[] {
        { 250, true, 2, -50 },  // inside both: the later one wins
        { 494, true, 1, -50 },  // 6 px from the low edge of the later band
        { 493, true, 2, -50 },  // 7 px from both edges
        { 401, true, 2, -50 },
        { 98, true, 3, -50 },   // 2 px above the high edge
        { 501, true, 1, -50 },  // 2 px below the handle's last row
        { 97, false, 0, 0 },    // 3 px above it
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.y);
        EXPECT_EQ (LoudnessThresholds::findHandleIn (list, { 50, c.y }, true, hit, part), c.hits);
        if (c.hits)
        {
            EXPECT_EQ (part, c.part);
            EXPECT_EQ (hit.low, c.low);
        }
    }

    // Equidistant edges within 6 px give the low edge.
    const std::vector<LoudnessThresholds::Handle> narrow { band (-30.0f, -29.0f) };
    // The band spans y 290 to 300, so 295 is 5 px from either edge.
    ASSERT_TRUE (LoudnessThresholds::findHandleIn (narrow, { 50, 295 }, true, hit, part));
    EXPECT_EQ (part, 1);

    // Pinned bands have one free edge.
    const std::vector<LoudnessThresholds::Handle> pinned { band (-30, -20, 1) };
    ASSERT_TRUE (LoudnessThresholds::findHandleIn (pinned, { 50, 203 }, true, hit, part));
    EXPECT_EQ (part, 3);
    // The band's low value is at y 300, yet y 400 still hits its body: with this pinning the
    // handle reaches beyond the low value, and that side offers no edge to drag.
    ASSERT_TRUE (LoudnessThresholds::findHandleIn (pinned, { 50, 400 }, true, hit, part));
    EXPECT_EQ (part, 2);

    // Halves round away from zero on both sides. Both inputs are exact in binary, so they are true
    // ties.
    EXPECT_FLOAT_EQ (LoudnessThresholds::roundToTenth (-23.25), -23.3f);
    EXPECT_FLOAT_EQ (LoudnessThresholds::roundToTenth (23.25), 23.3f);
}

//==============================================================================
TEST (VisualiserAxes, TicksOnEveryScale)
{
    std::vector<float> values;
    for (const auto& t : LoudnessAxisLabels::computeValueTicks ({ -30, -10 }, 6))
        values.push_back (t.value);
    // Ticks are multiples of the step and run one step past the top of the range, to -6.
    EXPECT_EQ (values, (std::vector<float> { -30, -24, -18, -12, -6 }));
    EXPECT_TRUE (LoudnessAxisLabels::computeValueTicks ({ -30, -10 }, -std::numeric_limits<float>::infinity()).empty());
    // This range would need about 2e31 ticks, so the list has to be capped or it would exhaust
    // memory.
    EXPECT_LE (LoudnessAxisLabels::computeValueTicks ({ -1e30f, 1e30f }, 0.1f).size(), 2000u);

    const auto linear = LoudnessAxisLabels::computeFrequencyTicks (10, 21609, 0);
    // An assertion that ends the test, since the checks below read index 5.
    ASSERT_GE (linear.size(), 6u);
    // The first tick lies at 0, below the 10 Hz where the range starts.
    EXPECT_EQ (linear[0].value, 0.0f);
    EXPECT_FALSE (linear[0].major);
    EXPECT_TRUE (linear[5].major);
    EXPECT_EQ (linear.back().value, 21000.0f);

    const auto log = LoudnessAxisLabels::computeFrequencyTicks (10, 21609, 1);
    EXPECT_EQ (log.front().value, 10.0f);
    EXPECT_FALSE (log.front().major); // the first decade
    EXPECT_TRUE (std::any_of (log.begin(), log.end(), [] (auto t) { return t.value == 100.0f && t.major; }));

    const auto notes = LoudnessAxisLabels::computeFrequencyTicks (200, 300, 2);
    // Only one C lies between 200 and 300 Hz; its neighbours are near 131 and 523 Hz.
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_NEAR (notes[0].value, 261.63f, 0.01f);
    // 261.6 is slightly below the exact pitch, so the note number has to be rounded to the nearest
    // and not cut off.
    EXPECT_EQ (LoudnessAxisLabels::noteNumber (261.6f), 60);
    EXPECT_EQ (LoudnessAxisLabels::formatTick (261.6f, false, 2, false), " C4 ");
    EXPECT_EQ (LoudnessAxisLabels::formatTick (261.6f, false, 2, true), " - C4      ");
    EXPECT_EQ (LoudnessAxisLabels::formatTick (-12.0f, true, 0, true), " -  -12.00 ");
    EXPECT_EQ (LoudnessAxisLabels::formatTick (5000.0f, false, 0, false), "  5 kHz ");

    const auto mel = LoudnessAxisLabels::computeFrequencyTicks (10, 21609, 3);
    ASSERT_FALSE (mel.empty());
    EXPECT_TRUE (LoudnessAxisLabels::computeFrequencyTicks (std::nanf (""), 100, 1).empty());
}

TEST (VisualiserAxes, LabelCandidatesAndTheMouse)
{
    LoudnessAxisLabels::CandidateContext context { 20, 10, false, { 0, 0, 200, 100 }, { 50, 50, 10, 10 }, { 50, 50, 10, 10 } };
    LoudnessAxisLabels::Candidate c;

    LoudnessAxisLabels::scoreLabelCandidate (c, context, 30, 40); // touches the obstacle's corner along edges only
    // The 20 by 10 label ends exactly at (50, 50), where the obstacle begins. A shared corner has
    // no area and doesn't count.
    EXPECT_FALSE (c.overlaps);
    LoudnessAxisLabels::scoreLabelCandidate (c, context, 45, 45);
    EXPECT_TRUE (c.overlaps);
    // The label covers x 45 to 65 and y 45 to 55, so it shares 10 by 5 px with the obstacle. The
    // context holds that rectangle twice, but the area is 50 and not 100.
    EXPECT_FLOAT_EQ (c.overlapArea, 10.0f * 5.0f);

    context.width = 300;
    context.clamp = true;
    LoudnessAxisLabels::scoreLabelCandidate (c, context, 80, 20);
    // A label of 300 px can't fit an area of 200. Clamping shrinks it to the area's width and
    // starts it at the left edge.
    EXPECT_EQ (c.rect.getX(), 0.0f);
    EXPECT_EQ (c.rect.getWidth(), 200.0f);

    // Mode 10 over the mouse, in a strip too low for a place above or below it, moves to its right.
    const juce::Rectangle<float> area (0, 0, 800, 600), strip (0, 280, 800, 45), mouse (300, 300, 4, 4);
    const auto at = LoudnessAxisLabels::placeLabelBox (302, 330, strip, 10, 60, 20, 54, 17, 11, true, mouse);
    // The mouse grown by 12 px covers y 288 to 316, which leaves 8 px above and 9 px below it in
    // the strip. To the right, x becomes 316 + 12 = 328.
    EXPECT_FLOAT_EQ (at.x, mouse.expanded (12).getRight() + 12.0f);
    // With room everywhere the nearest clear place wins: below it.
    const auto below = LoudnessAxisLabels::placeLabelBox (302, 330, area, 10, 60, 20, 54, 17, 11, true, mouse);
    EXPECT_FLOAT_EQ (below.y, mouse.expanded (12).getBottom() + 12.0f);
    const auto free = LoudnessAxisLabels::placeLabelBox (100, 100, area, 10, 60, 20, 54, 17, 11, true, mouse);
    // Far from the mouse the label stays where it was asked for, centred on x: 100 - 60 / 2 = 70.
    EXPECT_FLOAT_EQ (free.x, 70.0f);
}

// The label and line switches are set to opposite values on the two axes, so reading the wrong one
// of a pair gives a wrong answer in at least one check.
TEST (VisualiserAxes, RotationSwapsTheAxisSwitches)
{
    LoudnessParams params;
    params.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS, true, false);
    params.setBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS, false, false);
    params.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, false, false);
    params.setBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES, true, false);
    params.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, 0, false);
    EXPECT_TRUE (params.isAxisLabelShown (false));
    EXPECT_FALSE (params.isAxisLineShown (false));
    // The alternate axis has its labels off and its lines on; either one is enough for the axis to
    // count as shown.
    EXPECT_TRUE (params.isAxisShown (true));

    params.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, 1, false);
    // With the raster turned, the main axis reads the alternate switches and the other way round.
    // The stored parameters themselves stay as they were set.
    EXPECT_FALSE (params.isAxisLabelShown (false));
    EXPECT_TRUE (params.isAxisLabelShown (true));
    EXPECT_TRUE (params.isAxisLineShown (false));
}

// At 48 kHz the 0.4 s limit is 19200 samples, needed both as already filled and as still to go. A
// latency below 0.8 s can't meet both, so short latencies never flash the text.
TEST (VisualiserStatus, TheBufferLineShowsOnlyWhileALongLatencyFills)
{
    struct Case
    {
        int latency, filled;
        bool realtime;
        const char* text;
    };
    const Case cases[] = {
        { 96000, 48000, true, "buffer 50.00% ..." },
        { 96000, 19200, true, "buffer 20.00% ..." },  // 0.4 s filled, 1.6 s to go
        { 96000, 19199, true, "" },                   // less than 0.4 s filled
        { 96000, 76801, true, "" },                   // less than 0.4 s to go
        { 96000, 96000, true, "" },                   // full
        { 96000, 120000, true, "" },                  // more than full
        { 0, 48000, true, "" },                       // no latency
        { 96000, 48000, false, "" },                  // capture runs and offline rendering
        { -5, 48000, true, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessVisualizationComponent::getBufferFillText (c.latency, c.filled, 48000.0, c.realtime), juce::String (c.text))
            << c.latency << " " << c.filled;
}

/*
 * Checks the sliding-window maximum, minimum and sum, which keep separate state for each channel.
 * In each test setChannels gives the window length and then the channel count, after which values
 * are pushed one at a time and the reading is compared with a window worked out by hand. Changes
 * of length, empty windows, NaN and infinity are the cases where running state most easily drifts
 * from the true window.
 */
#include "zyv_common/dsp/PluginMovingSum.h"
#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_common/dsp/PluginRunningMin.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
}

TEST (RunningExtremum, MaxFollowsTheWindow)
{
    PluginRunningMax max;
    max.setChannels (3, 2);
    const std::vector<float> in { 1, 5, 2, 2, 1 };
    // The last push leaves 2, 2, 1 in the window of three, so the 5 is gone and the maximum falls
    // to 2.
    const std::vector<float> want { 1, 5, 5, 5, 2 };
    for (size_t i = 0; i < in.size(); ++i)
    {
        max.push (0, in[i]);
        EXPECT_EQ (max.getMax (0), want[i]) << i;
    }
    EXPECT_EQ (max.getLatest (0), 1.0f);
    // getExtreme does not slide: it still reports the 5 that has left the window.
    EXPECT_EQ (max.getExtreme (0), 5.0f);
    EXPECT_EQ (max.getMax (1), -inf) << "channels are independent";
}

TEST (RunningExtremum, EmptyWindowsReadTheirInfinity)
{
    PluginRunningMin min;
    min.setChannels (4, 1);
    EXPECT_EQ (min.getMin (0), inf);
    EXPECT_EQ (min.getLatest (0), inf);
    min.push (0, 3.0f);
    min.push (0, 1.0f);
    min.push (0, 2.0f);
    EXPECT_EQ (min.getMin (0), 1.0f);
    min.clear();
    EXPECT_EQ (min.getMin (0), inf);
    EXPECT_EQ (min.getExtreme (0), inf);
}

TEST (RunningExtremum, ShrinkingKeepsTheNewestAndGrowingKeepsThem)
{
    PluginRunningMax max;
    max.setChannels (8, 1);
    for (const float v : { 9.0f, 1.0f, 8.0f, 2.0f, 3.0f, 7.0f, 4.0f, 5.0f })
        max.push (0, v);
    EXPECT_EQ (max.getMax (0), 9.0f);

    // Shrinking keeps 3, 7, 4, 5. Growing again cannot bring back the 9, because dropped values
    // are not stored.
    max.setLength (4);
    EXPECT_EQ (max.getMax (0), 7.0f);
    max.setLength (8);
    EXPECT_EQ (max.getMax (0), 7.0f);
    max.push (0, 6.0f);
    EXPECT_EQ (max.getMax (0), 7.0f);
}

TEST (RunningExtremum, NanNeitherEvictsNorBecomesTheExtreme)
{
    PluginRunningMax max;
    max.setChannels (4, 1);
    max.push (0, 2.0f);
    // Comparisons with NaN are false, so a careless eviction test could drop the 2 or let the NaN
    // take its place.
    max.push (0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (max.getMax (0), 2.0f);
    EXPECT_EQ (max.getExtreme (0), 2.0f);
}

TEST (RunningExtremum, WindowedReadsOfTheMaximum)
{
    PluginRunningMax max;
    max.setChannels (16, 1);
    for (const float v : { 5.0f, 1.0f, 3.0f, 2.0f })
        max.push (0, v);

    // The second argument selects the reading and the third is a count of pushes. A count beyond
    // the history, such as 100, covers all four values, and selector 7 reads as an empty window.
    EXPECT_EQ (max.getValue (0, 0, 0), 5.0f);
    EXPECT_EQ (max.getValue (0, 1, 2), 3.0f); // last two pushes: 3, 2
    EXPECT_EQ (max.getValue (0, 2, 0), 2.0f); // window of at least one
    EXPECT_EQ (max.getValue (0, 1, 100), 5.0f);
    EXPECT_EQ (max.getValue (0, 7, 2), -inf);

    max.clearHeld (0);
    EXPECT_EQ (max.getValue (0, 3, 0), -inf);

    // This leaves the newest two values, 3 and 2, so the 5 no longer counts.
    EXPECT_EQ (max.dropOlderThan (0, 2), 2u);
    EXPECT_EQ (max.getMax (0), 3.0f);
}

TEST (MovingSum, SumsAndMeansWhileFilling)
{
    PluginMovingSum sum;
    sum.setChannels (2, 1);
    sum.push (0, 1.0);
    EXPECT_EQ (sum.getSum (0), 1.0);
    // The mean divides by the full length even while the window fills: 1 / 2 = 0.5.
    EXPECT_EQ (sum.getMean (0), 0.5);
    sum.push (0, 2.0);
    EXPECT_EQ (sum.getSum (0), 3.0);
    sum.push (0, 4.0);
    EXPECT_EQ (sum.getSum (0), 6.0);
}

TEST (MovingSum, InfinityStaysOutOfTheSumButNanGetsIn)
{
    PluginMovingSum sum;
    sum.setChannels (2, 1);
    sum.push (0, 1.0);
    sum.push (0, std::numeric_limits<double>::infinity());
    // The infinity takes a place in the window but adds nothing, so pushing 2 drops the 1 and
    // leaves 2. When it leaves in turn, nothing may be subtracted, or the sum would turn into
    // minus infinity.
    EXPECT_EQ (sum.getSum (0), 1.0);
    sum.push (0, 2.0);
    EXPECT_EQ (sum.getSum (0), 2.0);
    sum.push (0, 3.0); // the infinity leaves
    EXPECT_EQ (sum.getSum (0), 5.0);
    sum.push (0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE (std::isnan (sum.getSum (0)));
}

TEST (MovingSum, SetLengthRules)
{
    PluginMovingSum sum;
    sum.setChannels (4, 1);
    for (const double v : { 1.0, 2.0, 3.0, 4.0 })
        sum.push (0, v);

    // Shrinking drops the oldest values at once, leaving 3 + 4 = 7; the next push replaces the 3
    // with 5.
    sum.setLength (2);
    EXPECT_EQ (sum.getSum (0), 7.0);
    sum.push (0, 5.0);
    EXPECT_EQ (sum.getSum (0), 9.0);

    // Growing keeps the values and lets the window fill again before anything leaves.
    sum.setLength (4);
    EXPECT_EQ (sum.getSum (0), 9.0);
    sum.push (0, 1.0);
    sum.push (0, 1.0);
    EXPECT_EQ (sum.getSum (0), 11.0);
    sum.push (0, 1.0); // the 4 leaves
    // The window now holds 5, 1, 1, 1, and the mean is 8 / 4.
    EXPECT_EQ (sum.getSum (0), 8.0);
    EXPECT_EQ (sum.getMean (0), 2.0);
}

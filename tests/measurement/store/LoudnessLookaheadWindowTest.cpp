/*
 * Checks how a window of blocks in a ring timeline is reduced to a pair of levels, and how a
 * limiter scan picks the peak to react to. The tests write levels by block number, then read them
 * back through the window reader, the window's modes, its clamped variant or the scan. Blocks
 * holding 100 mark positions around the wanted window and expose a stray read. Minus infinity
 * stands for silence and for nothing to read.
 */
#include "zyv_loudness/measurement/store/LoudnessLimiterScan.h"
#include "zyv_loudness/measurement/store/LoudnessLookaheadWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// A one-channel ring whose source series of type 0 holds the given values, block 0 first.
LoudnessTimeline makeRing (const std::vector<float>& values)
{
    LoudnessTimeline ring;
    ring.initialize (1, static_cast<int> (values.size()));

    for (std::size_t b = 0; b < values.size(); ++b)
        ring.getSlot (static_cast<int> (b), 0, 0).set (0, values[b]);

    return ring;
}

// A new window for each call keeps the cases independent. The default of 1000 seen blocks exceeds
// the size of every ring here, so written history limits look-back only where a test passes a
// smaller count.
std::pair<float, float> evaluate (LoudnessTimeline& ring, int position, int length, int mode, std::int64_t seen = 1000)
{
    LoudnessLookaheadWindow window;
    return window.evaluate (ring, position, seen, ring.getBlockCount(), 0, 0, length, mode, false);
}
} // namespace

TEST (TimelineWindowReader, WrapsClampsAndCollects)
{
    LoudnessTimeline ring;
    ring.initialize (1, 10);

    for (int b = 0; b < 10; ++b)
        ring.getSlot (b, 0, 0).set (2, static_cast<float> (b));

    // The reader stands at block 8 of 10 on series 2. Offset 5 gives 13, which wraps to 3 and
    // clamps to 9; offset -12 gives -4, which wraps to 6 and clamps to 0.
    const LoudnessTimelineWindowReader reader (ring, 0, 0, 8, 10, 2, false, 0);
    EXPECT_EQ (reader.readTimelineWrapped (5), 3.0f);
    EXPECT_EQ (reader.readTimelineClamped (5), 9.0f);
    EXPECT_EQ (reader.readTimelineWrapped (-12), 6.0f);
    EXPECT_EQ (reader.readTimelineClamped (-12), 0.0f);

    std::vector<float> out;
    // Four blocks from 8 onward wrap through 8, 9, 0, 1; the result comes back sorted by value,
    // not in reading order.
    ASSERT_TRUE (reader.collectTimelineWindow (out, 4, 1, false));
    EXPECT_EQ (out, (std::vector<float> { 0.0f, 1.0f, 8.0f, 9.0f }));

    // Series 0 was not written, so its silence is left out, and the earlier contents of out must
    // go as well.
    EXPECT_FALSE (reader.withComponent (0).collectTimelineWindow (out, 4, -1, false));
    EXPECT_TRUE (out.empty());

    const LoudnessTimelineWindowReader empty (ring, 0, 0, 8, 0, 2, false, 0);
    EXPECT_EQ (empty.readTimelineWrapped (0), -inf);
}

TEST (LookaheadWindow, ModesOverAKnownWindow)
{
    // Current block 2 holds 4; looking ahead 3 blocks reads 4, 1, 3, 8.
    auto ring = makeRing ({ 100.0f, 100.0f, 4.0f, 1.0f, 3.0f, 8.0f, 100.0f });

    // Modes 9 and -1 give the same as mode 0, the current block's 4. Mode 2 is the mean, 16 / 4;
    // mode 7 weights the blocks 1 to 4 from the current one outward, 47 / 10 = 4.7.
    const struct { int mode; float first, second; } cases[] = {
        { 0, 4.0f, 4.0f }, { 9, 4.0f, 4.0f }, { -1, 4.0f, 4.0f },
        { 1, 8.0f, 8.0f },
        { 2, 4.0f, 4.0f },
        { 3, 8.0f, 8.0f },
        { 4, 1.0f, 1.0f },
        { 6, 4.0f, 4.0f },
        { 7, (4.0f + 2.0f + 9.0f + 32.0f) / 10.0f, (4.0f + 2.0f + 9.0f + 32.0f) / 10.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = evaluate (ring, 2, 3, c.mode);
        EXPECT_FLOAT_EQ (r.first, c.first) << "mode " << c.mode;
        EXPECT_FLOAT_EQ (r.second, c.second) << "mode " << c.mode;
    }

    // Looking back 3 blocks from block 5 reads 8, 3, 1, 4; the newest weighs most.
    EXPECT_FLOAT_EQ (evaluate (ring, 5, -3, 7).first, (32.0f + 9.0f + 2.0f + 4.0f) / 10.0f);
}

TEST (LookaheadWindow, PercentileOverTwentyOneValues)
{
    std::vector<float> values;
    for (int i = 20; i >= 0; --i)
        values.push_back (static_cast<float> (i));

    auto ring = makeRing (values);
    const auto r = evaluate (ring, 0, 20, 5);
    // The pair is high end first, low end second, each 2.5 inside the range 0 to 20.
    EXPECT_FLOAT_EQ (r.first, 17.5f);
    EXPECT_FLOAT_EQ (r.second, 2.5f);

    auto single = makeRing ({ -14.0f, -inf });
    const auto one = evaluate (single, 0, 1, 5);
    EXPECT_EQ (one.first, -14.0f);
    EXPECT_EQ (one.second, -14.0f);
}

TEST (LookaheadWindow, TrendStaysInsideTheObservedRange)
{
    auto line = makeRing ({ -30.0f, -28.0f, -26.0f, -24.0f });
    EXPECT_FLOAT_EQ (evaluate (line, 0, 3, 8).first, -24.0f);
    // A line extended past the window is limited to the largest value seen.
    auto shortWindow = makeRing ({ -30.0f, -20.0f, -inf, -inf });
    // The slope of 10 per block would reach 0 at offset 3; the result stops at -20.
    EXPECT_FLOAT_EQ (evaluate (shortWindow, 0, 3, 8).first, -20.0f);
    auto falling = makeRing ({ -10.0f, -12.0f, -11.0f, -13.0f });
    // Least squares over offsets 0 to 3: mean -11.5, slope -4 / 5 = -0.8, so the line ends at
    // -11.5 - 0.8 * 1.5 = -12.7.
    EXPECT_FLOAT_EQ (evaluate (falling, 0, 3, 8).first, -12.7f);
}

TEST (LookaheadWindow, NothingToReadGivesMinusInfinity)
{
    auto silent = makeRing ({ -inf, -20.0f });

    for (int mode : { 2, 6, 7, 8 })
        EXPECT_EQ (evaluate (silent, 0, 0, mode).first, -inf) << mode;

    EXPECT_EQ (evaluate (silent, 1, 0, 2).first, -20.0f);

    LoudnessTimeline empty;
    empty.prepare (1);
    LoudnessLookaheadWindow window;

    for (int mode : { 2, 3, 4 })
    {
        const auto r = window.evaluate (empty, 0, 10, 0, 0, 0, 2, mode, false);
        EXPECT_EQ (r.first, -inf) << mode;
        EXPECT_EQ (r.second, -inf) << mode;
    }
}

TEST (LookaheadWindow, LookBackAfterResetRepeatsTheOldestWrittenBlock)
{
    // Ring of 8, one block seen: reads below block 5 - 1 repeat block 4; stale 100s stay unread.
    auto ring = makeRing ({ 100.0f, 100.0f, 100.0f, 100.0f, -30.0f, -10.0f, 100.0f, 100.0f });
    EXPECT_EQ (evaluate (ring, 5, -4, 3, 1).first, -10.0f);
    EXPECT_EQ (evaluate (ring, 5, -4, 4, 1).first, -30.0f);
    // Block 5 gives -10 and the four blocks before it all read as block 4: -130 / 5 = -26.
    EXPECT_EQ (evaluate (ring, 5, -4, 2, 1).first, (-10.0f - 4 * 30.0f) / 5.0f);
    EXPECT_EQ (evaluate (ring, 5, -4, 3, 100).first, 100.0f);
}

TEST (LookaheadWindow, ClampedVariantMapsTheLevelIntoTheTargetRange)
{
    LoudnessTimeline timeline;
    timeline.initialize (1, 3);
    const LoudnessLookaheadWindow::RangeMapping mapping { -40.0f, -10.0f, -30.0f, -15.0f, 0 };

    // The mapping takes source -40 to -10 into target -30 to -15. At -5 the level is 5 above the
    // source maximum, so -15 + 5 = -10; at -50 it is 10 below the minimum, so makeup gives -30 -
    // 10 = -40. The gate lowers to -70 but does not raise -80.
    const struct { float level; int lowLevel; float expected; } cases[] = {
        { -5.0f, 0, -10.0f },  // above: target max + excess
        { -20.0f, 0, -22.0f }, // inside: the target series
        { -50.0f, 0, -40.0f }, // makeup
        { -50.0f, 1, -47.0f }, // hold gain 3
        { -50.0f, 2, -50.0f }, // bypass
        { -50.0f, 3, -70.0f }, // gate
        { -80.0f, 3, -80.0f },
    };

    for (const auto& c : cases)
    {
        for (int b = 0; b < 3; ++b)
        {
            timeline.getSlot (b, 0, 0).set (0, c.level);
            timeline.getSlot (b, 0, 0).set (2, -22.0f);
        }

        auto m = mapping;
        m.lowLevelType = c.lowLevel;
        float level = 0.0f;
        LoudnessLookaheadWindow window;
        EXPECT_FLOAT_EQ (window.evaluateClamped (timeline, 0, 0, 2, 5, 2, m, 3.0f, &level), c.expected) << c.level;
        EXPECT_EQ (level, c.level);
    }
}

TEST (LimiterScan, FirstBlockOverTheCeilingStopsTheScan)
{
    LoudnessTimeline ring;
    ring.initialize (1, 8);

    for (int b = 0; b < 8; ++b)
        ring.getSlot (b, 4, 0).set (0, -6.0f);

    LoudnessLimiterScan scan;
    scan.type = 4;
    scan.ring = &ring;
    scan.threshold = -3.0f;
    scan.ceiling = -1.0f;
    scan.lookaheadSamples = 4 * 256.0f;
    scan.windowSamples = 256.0f;

    // Block 1 (the first look-ahead block) is at 0 dBFS, well over -1.
    ring.getSlot (1, 4, 0).set (0, 0.0f);
    scan.startBlock();
    float accumulator = 0.0f;
    scan.scan (&accumulator, 256, false);
    EXPECT_FLOAT_EQ (accumulator, 2.0f);
    EXPECT_FLOAT_EQ (scan.smallestHeadroom, -1.01f);
    EXPECT_EQ (scan.bestRate, 0.0f);
    EXPECT_EQ (scan.bestDistance, 1.0f);

    // A peak two blocks ahead asks for a rate over that distance.
    ring.getSlot (1, 4, 0).set (0, -6.0f);
    ring.getSlot (3, 4, 0).set (0, 0.0f);
    // startBlock() clears the last scan's results: smallestHeadroom is expected at 0 again after
    // the -1.01 above.
    scan.startBlock();
    scan.scan (&accumulator, 256, false);
    EXPECT_EQ (scan.smallestHeadroom, 0.0f);
    EXPECT_FLOAT_EQ (scan.bestHeadroom, -1.01f);
    // Distance counts from the first look-ahead block: (3 - 1) * 256 = 512 samples.
    EXPECT_FLOAT_EQ (scan.bestDistance, 512.0f);
    EXPECT_FLOAT_EQ (scan.bestRate, -1.01f / 512.0f);
}

/*
 * Checks histograms of loudness levels, kept per channel, type and series, first with hand-worked
 * cases and then against a sorted list of the same levels. The fixture prepares a set for two
 * channels over -70 to 20 in bins of 0.01, and gtest builds it afresh for each test. Levels are
 * stored as bin counts, so a query can only be as exact as a bin, which is where the tolerances
 * come from. The last test fills and thins one series at random and compares its queries with
 * plain linear computations.
 */
#include "zyv_loudness/measurement/store/LoudnessHistograms.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

struct Histograms : ::testing::Test
{
    void SetUp() override { set.prepare (2, &owner, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f); }

    // Declared before the set, so it is destroyed after the set that was given its address.
    LoudnessParams owner;
    LoudnessHistograms set;
};
} // namespace

TEST_F (Histograms, BinCountsFollowSinglePrecision)
{
    // A range of 90 holds 9000 steps of 0.01 and the set has two bins more; the range of 140 below
    // likewise gives 14000 + 2. The tree step is the largest power of two within the bin count:
    // 8192 <= 9002 < 16384.
    EXPECT_EQ (set.getBinCount(), 9002);
    EXPECT_EQ (set.getTreeStep(), 8192);

    LoudnessHistograms gains;
    gains.prepare (1, &owner, LoudnessHistograms::allEnabled(), -70.0f, 70.0f, 0.01f);
    EXPECT_EQ (gains.getBinCount(), 14002);
}

TEST_F (Histograms, AddCountsOnlyLevelsInRange)
{
    // A bin of -1 marks a level that must not be counted. Both ends of the range are inside: -70
    // falls in bin 0 and 20 in bin (20 + 70) / 0.01 = 9000, while one step further is already
    // rejected.
    const struct { float level; int bin; } cases[] = {
        { -70.0f, 0 }, { 20.0f, 9000 }, { 20.01f, -1 }, { std::nanf (""), -1 }, { -70.5f, -1 }, { inf, -1 }
    };

    for (const auto& c : cases)
    {
        // Emptying the set before each level means that the total can only be 0 or 1. The
        // arguments select every channel, every type and every active series.
        set.clearSelf (-1, 13, 1);
        set.add (0, 0, 0, c.level);
        EXPECT_EQ (set.getTotal (0, 0, 0), c.bin < 0 ? 0 : 1) << c.level;

        if (c.bin >= 0)
        {
            EXPECT_EQ (set.getBinCount (0, 0, 0, c.bin), 1) << c.level;
        }
    }

    // Only the first call may count. Type 12 and series 4 lie one past the last valid index, and
    // the removal at -30 meets an empty bin.
    set.add (0, 0, 0, -20.0f);
    set.add (0, 12, 0, -20.0f);
    set.add (0, 0, 4, -20.0f);
    set.remove (0, 0, 0, -30.0f);
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
}

TEST_F (Histograms, GatedMeanDropsEntriesBelowTheRelativeGate)
{
    // The gate lies 10 below the plain mean of the levels. For -20 and -40 the mean is -30 and the
    // gate -40, so both stay; for -20 and -45 the mean is -32.5 and the gate -42.5, so -45 drops
    // out and -20 remains.
    const struct { std::vector<float> levels; float mean; } cases[] = {
        { { -20.0f }, -20.0f },
        { { -20.0f, -40.0f }, -30.0f },
        { { -20.0f, -45.0f }, -20.0f },
        { {}, -inf },
    };

    for (const auto& c : cases)
    {
        set.clearSelf (-1, 13, 1);

        for (auto v : c.levels)
            set.add (0, 1, 2, v);

        if (std::isinf (c.mean))
        {
            // The difference of two equal infinities is NaN, so the empty case is tested for
            // equality instead of nearness.
            EXPECT_EQ (set.getGatedMean (0, 1, 2), -inf);
        }
        else
        {
            EXPECT_NEAR (set.getGatedMean (0, 1, 2), c.mean, 0.011f);
        }
    }
}

TEST_F (Histograms, SpreadPercentileAndLinkedTypesReadChannelZero)
{
    for (int i = 0; i < 100; ++i)
        set.add (0, 6, 0, -23.0f);

    EXPECT_EQ (set.getSpread (0, 6, 0), 0.0f);
    EXPECT_EQ (set.getSpread (1, 6, 0), 0.0f); // linked: channel 0 answers
    // Nothing was added to channel 1, yet it reports the 100 entries of channel 0, so for this
    // type the total is redirected as well as the spread.
    EXPECT_EQ (set.getTotal (1, 6, 0), 100);

    set.add (1, 2, 1, -30.0f);
    set.add (1, 2, 1, -10.0f);
    // With two entries the 0.5 point falls halfway between them: (-30 + -10) / 2 = -20. Channel 0
    // stays empty for this type, so type 2 keeps its channels apart.
    EXPECT_NEAR (set.getPercentile (1, 2, 0.5f), -20.0f, 0.011f);
    EXPECT_EQ (set.getPercentile (0, 2, 0.5f), -inf);
}

TEST_F (Histograms, RemoveOfAnEmptyBinChangesNothing)
{
    set.add (0, 0, 0, -10.0f);
    set.remove (0, 0, 0, -11.0f);
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
    set.remove (0, 0, 0, -10.0f);
    // The second removal finds the bin already empty. Without that check the total would fall to
    // -1 and the weighted total would go negative too.
    set.remove (0, 0, 0, -10.0f);
    EXPECT_EQ (set.getTotal (0, 0, 0), 0);
    EXPECT_EQ (set.getHistogram (0, 0, 0).getWeightedTotal(), 0);
}

TEST_F (Histograms, ClearSelectorsAndInactiveSeries)
{
    const auto fill = [this]
    {
        for (int s = 0; s < 4; ++s)
            set.add (1, 4, s, -5.0f);
    };
    const auto totals = [this]
    {
        std::vector<std::int64_t> t;
        for (int s = 0; s < 4; ++s)
            t.push_back (set.getTotal (1, 4, s));
        return t;
    };

    fill();
    // Selector 2 clears that series alone, whereas selector 1 further down clears all four.
    // Selector 7 matches no series, and a clear on channel 0 must not reach channel 1.
    set.clearSelf (1, 4, 2);
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 1, 1, 0, 1 }));
    set.clearSelf (-1, 13, 7);
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 1, 1, 0, 1 }));
    set.clearSelf (0, 4, 1);
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 1, 1, 0, 1 }));
    set.clearSelf (1, 4, 1);
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 0, 0, 0, 0 }));

    // Series 3 is switched off, so the next fill raises the other three only.
    set.setSeriesActive (0, 3);
    fill();
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 1, 1, 1, 0 }));
    set.setSeriesActive (0, 1);
    // With series 1 off, the clear that otherwise empties everything leaves series 0 and 2 filled
    // as well.
    set.clearSelf (-1, 13, 1); // inactive series are kept
    EXPECT_EQ (totals(), (std::vector<std::int64_t> { 1, 1, 1, 0 }));
}

TEST_F (Histograms, SetBinCountKeepsTreesConsistent)
{
    set.setBinCount (0, 3, 0, 100, 5);
    // A negative count must leave bin 200 empty, so the total stays at 5 and the prefix up to bin
    // 150 already holds all of it.
    set.setBinCount (0, 3, 0, 200, -3);
    EXPECT_EQ (set.getTotal (0, 3, 0), 5);
    EXPECT_EQ (set.getHistogram (0, 3, 0).getCountPrefix (150), 5);
    set.setBinCount (0, 3, 0, 100, 2);
    // The count is replaced, not added to, and the weighted total is the sum of bin times count:
    // 100 * 2 = 200.
    EXPECT_EQ (set.getHistogram (0, 3, 0).getWeightedTotal(), 200);
    set.setTotal (0, 3, 0, 42);
    // The total can be set apart from the bins: 42 is read back although no bin was given that
    // many.
    EXPECT_EQ (set.getTotal (0, 3, 0), 42);
}

TEST (HistogramsUnprepared, QueriesAnswerNothing)
{
    LoudnessHistograms set;
    // An unprepared set must leave the output arguments as they were, so they start at values that
    // would show a write.
    auto low = 1.0f, high = 2.0f;
    set.add (0, 0, 0, -20.0f);
    set.getPercentileRange (0, 0, 0, low, high, 0.1f, 0.9f);
    EXPECT_EQ (set.getGatedMean (0, 0, 0), -inf);
    EXPECT_EQ (set.getSpread (0, 0, 0), 0.0f);
    EXPECT_EQ (set.getPercentile (0, 0, 0.5f), -inf);
    EXPECT_EQ (low, 1.0f);
    EXPECT_EQ (high, 2.0f);
}

TEST (HistogramsDisabled, DisabledTypesAndSeriesHoldNothing)
{
    LoudnessParams owner;
    auto flags = LoudnessHistograms::allEnabled();
    // The flags hold the 12 types first and the series after them, so index 3 is type 3 and index
    // 12 + 2 is series 2. An entry counts only if both its type and its series are enabled.
    flags[3] = 0;
    flags[12 + 2] = 0;
    LoudnessHistograms set;
    set.prepare (1, &owner, flags, -70.0f, 20.0f, 0.01f);

    set.add (0, 3, 0, -20.0f);
    set.add (0, 1, 2, -20.0f);
    set.add (0, 1, 0, -20.0f);
    EXPECT_EQ (set.getHistogram (0, 3, 0).getNumBins(), 0);
    EXPECT_EQ (set.getTotal (0, 1, 2), 0);
    EXPECT_EQ (set.getTotal (0, 1, 0), 1);
    EXPECT_FALSE (set.isEnabled (3, 0));
}

TEST (PercentileHistogram, AddCountWalksBothFenwickTrees)
{
    LoudnessPercentileHistogram h;
    h.reset (8);
    h.addCount (0, 2);

    const auto asVector = [] (const LoudnessPercentileHistogram::Tree& tree) { return std::vector<std::int64_t> (tree.begin(), tree.end()); };
    // Trees are 1-based with entry 0 unused, so bin 0 sits at index 1 and its count is added at 1,
    // 2, 4 and 8, each index growing by its lowest set bit. The weighted tree stays at zero
    // because the weight is the bin number, here 0 * 2.
    const std::vector<std::int64_t> expected { 0, 2, 2, 0, 2, 0, 0, 0, 2 };
    EXPECT_EQ (asVector (h.getCountTree()), expected);
    EXPECT_EQ (asVector (h.getWeightedTree()), std::vector<std::int64_t> (9, 0));
    EXPECT_EQ (h.getWeightedTotal(), 0);

    h.addCount (5, 3);
    h.addCount (5, -3);
    h.addCount (0, -2);
    EXPECT_EQ (asVector (h.getCountTree()), std::vector<std::int64_t> (9, 0));
    EXPECT_EQ (h.getTotal(), 0);
}

//==============================================================================
// Every query against a brute-force answer from the sorted levels.
namespace
{
struct Reference
{
    const LoudnessHistograms& set;
    std::vector<int> bins; // sorted bin indices

    float level (int bin) const { return set.binToValue (bin); }

    // The target is a rank counted from 1. With bins 5, 5 and 9, target 2 gives 5, target 3 gives
    // 9, and target 4 exceeds the entries and gives the last bin of the set.
    int percentileBin (std::int64_t target) const
    {
        if (target <= 0)
            return 0;
        if (static_cast<std::int64_t> (bins.size()) < target)
            return set.getBinCount() - 1;
        return bins[static_cast<std::size_t> (target - 1)];
    }

    // Needs at least one entry, since the first mean divides by their number; the caller skips
    // empty rounds.
    float gatedMean() const
    {
        double sum = 0.0;
        for (auto b : bins)
            sum += set.getMinimum() + static_cast<double> (b) * set.getBinWidth();
        const auto mean = sum / static_cast<double> (bins.size());
        // The gate is worked out in single precision and cut to a whole bin. A mean of -30 puts it
        // at -40, about bin 3000, and an entry in the gate's own bin is kept. A gate at or below
        // bin 0 cannot exclude anything, so the plain mean is returned.
        const auto gate = static_cast<int> ((static_cast<float> (mean - 10.0) - set.getMinimum()) * (1.0f / set.getBinWidth()));
        if (gate <= 0)
            return static_cast<float> (mean);
        double gatedSum = 0.0;
        std::int64_t n = 0;
        for (auto b : bins)
            if (b >= gate)
            {
                gatedSum += set.getMinimum() + static_cast<double> (b) * set.getBinWidth();
                ++n;
            }
        return n == 0 ? -inf : static_cast<float> (gatedSum / static_cast<double> (n));
    }

    // The bin walk exactly as described: linear, over the running sum.
    std::pair<int, int> percentileRange (float lowFraction, float highFraction) const
    {
        const auto last = set.getBinCount() - 1;
        std::vector<std::int64_t> counts (static_cast<std::size_t> (set.getBinCount()), 0);
        for (auto b : bins)
            ++counts[static_cast<std::size_t> (b)];
        const auto n = static_cast<float> (bins.size());
        // Example with one entry each in bins 10, 20, 30 and 40 and fractions 0.25 and 0.5: t1 = 1
        // and t2 = 2. The low end is bin 10, where the sum reaches 1; the high end is bin 30,
        // since the sum of 2 at bin 20 does not exceed t2.
        const auto t1 = lowFraction * n, t2 = highFraction * n;
        std::int64_t sum = 0;
        int lowBin = last, b = 0;
        for (; b < last; ++b)
        {
            sum += counts[static_cast<std::size_t> (b)];
            // The test for a non-zero sum keeps a low fraction of 0 from stopping at an empty bin
            // 0.
            if (sum != 0 && static_cast<float> (sum) >= t1) { lowBin = b; break; }
        }
        int highBin = lowBin + 1 >= last ? lowBin + 1 : last;
        // The sum carries on from the first loop. If the fractions come in reverse order it
        // already exceeds t2, and the high end is the bin right after the low one.
        for (b = lowBin + 1; b < last; ++b)
        {
            sum += counts[static_cast<std::size_t> (b)];
            if (sum != 0 && static_cast<float> (sum) > t2) { highBin = b; break; }
        }
        return { std::clamp (lowBin, 0, last), std::clamp (highBin, 0, last) };
    }
};
} // namespace

TEST_F (Histograms, PropertyEveryQueryMatchesABruteForceSort)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random (20240611u);
    std::normal_distribution<float> loud (-23.0f, 8.0f);
    std::uniform_real_distribution<float> anywhere (-75.0f, 25.0f);
    std::uniform_real_distribution<float> fraction (0.0f, 1.0f);

    for (int round = 0; round < 40; ++round)
    {
        set.clearSelf (-1, 13, 1);
        std::vector<float> levels;
        // The first 20 rounds stay at 50 levels or fewer, where ranks and edge cases matter most;
        // the later ones go up to 5000.
        const auto n = 1 + static_cast<int> (random() % (round < 20 ? 50u : 5000u));

        for (int i = 0; i < n; ++i)
        {
            const auto v = (i % 3 == 0) ? anywhere (random) : loud (random);
            set.add (0, 0, 1, v);
            levels.push_back (v);
        }

        // Take some out again, including levels that were never counted.
        for (int i = 0; i < n / 4; ++i)
        {
            const auto v = levels.back();
            levels.pop_back();
            set.remove (0, 0, 1, v);
        }

        Reference ref { set, {} };
        // Binning uses the set's own valueToBin, so this test covers the queries over bins, not
        // the mapping from level to bin.
        for (auto v : levels)
            if (v >= -70.0f && v < set.getUpperLimit())
                ref.bins.push_back (set.valueToBin (true, v));
        std::sort (ref.bins.begin(), ref.bins.end());

        const auto total = static_cast<std::int64_t> (ref.bins.size());
        ASSERT_EQ (set.getTotal (0, 0, 1), total);

        if (total == 0)
            continue;

        const auto& h = set.getHistogram (0, 0, 1);
        // Below 14 entries the step is 1, so every rank is tried, including 0 and one past the
        // total.
        for (std::int64_t target = 0; target <= total + 1; target += std::max<std::int64_t> (1, total / 7))
            EXPECT_EQ (set.findPercentileBin (h, target), ref.percentileBin (target)) << target;

        // Ranks are rounded to the nearest entry and counted from 1. For 100 entries, 99 * 0.1 +
        // 0.5 = 10.4 gives rank 11, and 99 * 0.95 + 0.5 = 94.55 gives rank 95.
        const auto loTarget = static_cast<std::int64_t> ((static_cast<double> (total) - 1.0) * 0.1 + 0.5) + 1;
        const auto hiTarget = static_cast<std::int64_t> ((static_cast<double> (total) - 1.0) * 0.95 + 0.5) + 1;
        EXPECT_FLOAT_EQ (set.getSpread (0, 0, 1), ref.level (ref.percentileBin (hiTarget)) - ref.level (ref.percentileBin (loTarget)));
        EXPECT_NEAR (set.getGatedMean (0, 0, 1), ref.gatedMean(), 1e-3f);

        for (int q = 0; q < 10; ++q)
        {
            auto a = fraction (random), b = fraction (random);
            // The full range is forced once per round: no sum exceeds the total, so the high end
            // must be the last bin.
            if (q == 0) { a = 0.0f; b = 1.0f; }
            auto low = inf, high = -inf;
            set.getPercentileRange (0, 0, 1, low, high, a, b);
            const auto expected = ref.percentileRange (a, b);
            EXPECT_EQ (low, ref.level (expected.first)) << a << " " << b;
            EXPECT_EQ (high, ref.level (expected.second)) << a << " " << b;

            const auto from = static_cast<int> (random() % 9002u), to = static_cast<int> (random() % 9002u);
            // The interval is half-open and stops short of bin 9001; an empty or reversed one must
            // count 0.
            const auto inside = std::count_if (ref.bins.begin(), ref.bins.end(),
                                               [&] (int bin) { return bin >= std::max (from, 0) && bin < std::min (to, 9001); });
            EXPECT_EQ (set.countBetween (0, 0, 1, from, to), static_cast<float> (from >= to ? 0 : inside));
        }
    }
}

#include "zyv_loudness/measurement/r128/LoudnessR128WindowSum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (a)) == 0;
}

// Pushes the same interleaved stereo stream in the given chunk sizes, once channel by
// channel and once as a pair; the pair must leave every sum and ring bit-identical.
void expectPairMatchesSingles (size_t length, size_t capacity, const std::vector<size_t>& chunks, bool skewFirst)
{
    LoudnessR128WindowSum singles, pairs;
    singles.setChannels (length, 2, capacity);
    pairs.setChannels (length, 2, capacity);

    std::mt19937 rng (7);
    std::normal_distribution<double> noise (0.0, 0.3);

    // A skewed first channel sits elsewhere in its ring: the pair must fall back, not mix positions.
    if (skewFirst)
    {
        const double lone[3] { 0.5, -0.25, 0.125 };
        singles.pushSquares (0, lone, 1, 3);
        pairs.pushSquares (0, lone, 1, 3);
    }

    for (const auto n : chunks)
    {
        std::vector<double> frames (2 * n);
        for (auto& x : frames)
            x = noise (rng);

        singles.pushSquares (0, frames.data(), 2, n);
        singles.pushSquares (1, frames.data() + 1, 2, n);
        pairs.pushSquaresPair (0, frames.data(), 1, frames.data() + 1, 2, n);

        for (size_t c = 0; c < 2; ++c)
        {
            SCOPED_TRACE (testing::Message() << "length " << length << " capacity " << capacity << " channel " << c << " chunk " << n);
            const auto& a = singles.channels[c];
            const auto& b = pairs.channels[c];
            ASSERT_TRUE (sameBits (a.windowSum, b.windowSum));
            ASSERT_TRUE (sameBits (a.totalSum, b.totalSum));
            ASSERT_EQ (a.writePos, b.writePos);
            ASSERT_EQ (a.available, b.available);
            ASSERT_EQ (a.missing, b.missing);
            ASSERT_EQ (std::memcmp (a.ring.data(), b.ring.data(), a.ring.size() * sizeof (double)), 0);
        }
    }
}
} // namespace

TEST (LoudnessR128WindowSum, PairedPushesMatchSingleChannelPushesBitForBit)
{
    const std::vector<size_t> chunks { 48, 48, 1, 7, 100, 48, 333, 2, 48, 48, 512, 5 };

    // Window equal to the ring, shorter than the ring, longer than a chunk, shorter than a chunk,
    // and a ring that wraps mid-chunk (capacity not a multiple of the chunk).
    const struct { size_t length, capacity; } shapes[] = { { 64, 64 }, { 64, 200 }, { 300, 301 }, { 10, 37 }, { 1, 1 } };

    for (const auto& s : shapes)
    {
        expectPairMatchesSingles (s.length, s.capacity, chunks, false);
        expectPairMatchesSingles (s.length, s.capacity, chunks, true);
    }
}

TEST (LoudnessR128WindowSum, LengthChangeKeepsNewestValues)
{
    LoudnessR128WindowSum sums;
    sums.setChannels (4, 1, 8);
    const double x[6] { 1.0, 2.0, 3.0, 4.0, 5.0, 6.0 };
    sums.pushSquares (0, x, 1, 6);
    EXPECT_EQ (sums.getSum (0), 9.0 + 16.0 + 25.0 + 36.0);

    // Shrinking keeps the newest two; growing past what is held leaves the window filling.
    sums.setLength (2);
    EXPECT_EQ (sums.getSum (0), 25.0 + 36.0);
    sums.setLength (8);
    EXPECT_EQ (sums.getSum (0), 1.0 + 4.0 + 9.0 + 16.0 + 25.0 + 36.0);
    EXPECT_EQ (sums.channels[0].missing, 2u);

    const double y[3] { 1.0, 1.0, 1.0 };
    sums.pushSquares (0, y, 1, 3);
    EXPECT_EQ (sums.getSum (0), 4.0 + 9.0 + 16.0 + 25.0 + 36.0 + 3.0);
}

// A huge click inflates the running sum; once it has left the window the sum must be
// what the window holds again, not what rounding left of the click. Single and pair paths.
TEST (LoudnessR128WindowSum, HugeValueLeavesNoErrorOnceOutOfTheWindow)
{
    for (const double click : { 1.0e8, 1.0e15, 3.0e38 })
    {
        for (const bool paired : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "click " << click << " paired " << paired);
            constexpr size_t length = 4800;
            LoudnessR128WindowSum sums;
            sums.setChannels (length, 2, length);

            std::mt19937 rng (3);
            std::normal_distribution<double> noise (0.0, 0.01);
            std::vector<double> history;

            auto push = [&] (const std::vector<double>& block)
            {
                if (paired)
                    sums.pushSquaresPair (0, block.data(), 1, block.data(), 1, block.size());
                else
                    sums.pushSquares (0, block.data(), 1, block.size());
                history.insert (history.end(), block.begin(), block.end());
            };

            for (int b = 0; b < 40; ++b)
            {
                std::vector<double> block (512);
                for (auto& x : block)
                    x = noise (rng);
                if (b == 5)
                    block[17] = click;
                push (block);

                if (b > 20)
                {
                    double exact = 0.0;
                    for (size_t i = history.size() - length; i < history.size(); ++i)
                        exact += history[i] * history[i];

                    ASSERT_NEAR (sums.getSum (0), exact, 1.0e-9 * exact) << "block " << b;
                    if (paired)
                    {
                        ASSERT_NEAR (sums.getSum (1), exact, 1.0e-9 * exact);
                    }
                }
            }
        }
    }
}

/*
 * Checks a per-row sample FIFO whose rows pair stored values with runs of (start, length), where a
 * start of -1 marks samples without a position. Appending extends the last run or opens a new one,
 * and consuming moves read indices past values and runs before storage is dropped. Expectations
 * therefore look at live data from those indices onward, in both the float and the double variant.
 */
#include "zyv_common/dsp/LoudnessRowBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
// Starts at consumedRuns because runs already used up may still sit at the front of the vector.
template <typename Buffer>
std::vector<std::pair<int64_t, int32_t>> liveRuns (const Buffer& b, int row)
{
    const auto& r = b.getRow (row);
    std::vector<std::pair<int64_t, int32_t>> out;
    for (auto i = r.consumedRuns; i < r.runs.size(); ++i)
        out.emplace_back (r.runs[i].start, r.runs[i].length);
    return out;
}

using Runs = std::vector<std::pair<int64_t, int32_t>>;
} // namespace

TEST (RowBuffer, EmptyRowHasNothingToRead)
{
    LoudnessRowBuffer b;
    b.resize (2, 4);
    EXPECT_EQ (b.getReadPointer (0, 1), nullptr);
    EXPECT_EQ (b.getReadPointer (1), nullptr);
    EXPECT_EQ (b.getNumAvailable (0), 0);
}

TEST (RowBuffer, RunsMergeWhenTheyLineUp)
{
    LoudnessRowBuffer b;
    b.resize (1, 4);
    const std::vector<float> src (8, 1.0f);

    b.append (0, src.data(), 100, 4, 1.0f);
    // 104 is 100 + 4, exactly where the last run ends, so that run grows to 8 instead of a second
    // one starting.
    b.append (0, src.data(), 104, 4, 1.0f);
    EXPECT_EQ (liveRuns (b, 0), (Runs { { 100, 8 } }));

    b.append (0, src.data(), -1, 2, 1.0f);
    // Two neighbouring runs at -1 also merge, whether their samples come from a source or from
    // null.
    b.append (0, nullptr, -1, 2, 1.0f);
    EXPECT_EQ (liveRuns (b, 0), (Runs { { 100, 8 }, { -1, 4 } }));

    b.append (0, src.data(), 300, 1, 1.0f);
    EXPECT_EQ (liveRuns (b, 0), (Runs { { 100, 8 }, { -1, 4 }, { 300, 1 } }));
    // 4 + 4 + 2 + 2 + 1: samples appended from null count toward the total as well.
    EXPECT_EQ (b.getRow (0).total, 13.0f);
}

TEST (RowBuffer, ConsumeSplitsRunsAndCompacts)
{
    LoudnessRowBuffer b;
    b.resize (1, 4);
    std::vector<float> src (10);
    std::iota (src.begin(), src.end(), 0.0f);
    b.append (0, src.data(), 50, 6, 1.0f);
    b.append (0, src.data() + 6, -1, 4, 1.0f);

    b.consume (0, 3);
    EXPECT_EQ (liveRuns (b, 0), (Runs { { 53, 3 }, { -1, 4 } }));
    EXPECT_EQ (*b.getReadPointer (0, 1), 3.0f);
    EXPECT_EQ (b.getReadPointer (0, 1, 2)[0], 5.0f);

    // Three samples finish the run at 53 and one comes off the next, whose start stays -1 instead
    // of advancing to 0.
    b.consume (0, 4); // drops the first run, cuts into the unpositioned one
    EXPECT_EQ (liveRuns (b, 0), (Runs { { -1, 3 } }));
    EXPECT_EQ (b.getNumAvailable (0), 3);
    EXPECT_EQ (*b.getReadPointer (0, 3), 7.0f);

    // Asking for more than the 3 samples left empties the row and returns both read indices to
    // zero.
    b.consume (0, 10);
    EXPECT_EQ (b.getNumAvailable (0), 0);
    EXPECT_TRUE (b.getRow (0).values.empty());
    EXPECT_TRUE (b.getRow (0).runs.empty());
    EXPECT_EQ (b.getRow (0).consumed, 0u);
    EXPECT_EQ (b.getRow (0).consumedRuns, 0u);
}

TEST (RowBuffer, ConsumeZeroMeansOneBlock)
{
    LoudnessRowBufferDouble b;
    b.resize (1, 4);
    b.append (0, nullptr, 0, 10, 1.0f);
    // A count of 0 takes the block size, 4, so 10 samples become 6 and the run now starts at 4.
    b.consume (0);
    EXPECT_EQ (b.getNumAvailable (0), 6);
    EXPECT_EQ (liveRuns (b, 0), (Runs { { 4, 6 } }));
}

TEST (RowBuffer, ResizeEmptiesEveryRowEvenWithTheSameCount)
{
    LoudnessRowBuffer b;
    b.resize (2, 4);
    b.append (1, nullptr, 7, 4, 1.0f);
    b.getRow (1).position = 11;
    b.resize (2, 8);
    EXPECT_EQ (b.getNumAvailable (1), 0);
    EXPECT_EQ (b.getRow (1).position, -1);
    EXPECT_EQ (b.getBlockSize(), 8);
}

TEST (RowBuffer, PushAndTakeDelaysByTheFill)
{
    LoudnessRowBuffer b;
    b.resize (1, 1);
    b.append (0, nullptr, -1, 3, 1.0f);

    const float in[] = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    std::vector<float> out;
    for (const float v : in)
    {
        // Preset to a value that is never expected, so an output left unwritten would show.
        float o = -1.0f;
        b.pushAndTake (0, &v, &o, 1);
        out.push_back (o);
    }
    // The 3 silent samples queued first come out before any input; 3, 4 and 5 are still in the row
    // at the end.
    EXPECT_EQ (out, (std::vector<float> { 0.0f, 0.0f, 0.0f, 1.0f, 2.0f }));
}

TEST (RowBuffer, GainIsAppliedInTheRowPrecision)
{
    LoudnessRowBufferDouble d;
    d.resize (1, 2);
    const double src[] = { 1.0, -2.0 };
    d.append (0, src, 0, 2, 0.1f);
    // 0.1f widened to double differs from 0.1, so the expected values widen the same float.
    EXPECT_EQ (d.getReadPointer (0)[0], static_cast<double> (0.1f));
    EXPECT_EQ (d.getReadPointer (0)[1], -2.0 * static_cast<double> (0.1f));

    LoudnessRowBuffer f;
    f.resize (1, 1);
    float room[] = { 0.0f };
    // The room counts as appended at position 5 straight away; the value is written through the
    // pointer afterwards.
    float* p = f.appendRoom (0, 5, 1);
    ASSERT_NE (p, nullptr);
    *p = 0.25f;
    room[0] = *f.getReadPointer (0);
    EXPECT_EQ (room[0], 0.25f);
    EXPECT_EQ (liveRuns (f, 0), (Runs { { 5, 1 } }));
}

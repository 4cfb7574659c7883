/*
 * Checks two small stores through tables of calls and expected results: a set of rows that keeps
 * the highest value seen at each position, and a fixed-capacity queue of value and index pairs.
 * The tables are sequences, not separate cases, since one object lives through the whole loop and
 * each entry builds on the state left by those before it. Moving or inserting an entry therefore
 * changes what later entries must expect.
 */
#include "zyv_loudness/measurement/store/LoudnessPairRing.h"
#include "zyv_loudness/measurement/meters/LoudnessPeakHoldRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
const float notANumber = std::nanf ("");
} // namespace

TEST (PeakHoldRows, HoldRaisesOnlyByFiniteQuotients)
{
    struct Case
    {
        int row;
        std::vector<float> values; // empty: a null array
        float scale;
        std::vector<float> expected; // row 1 afterwards
    };

    // Each case starts from the row the previous one left.
    const Case cases[] {
        { 1, { 4.0f, -2.0f, -inf }, 2.0f, { 2.0f, -1.0f, -inf } },
        { 1, { 1.0f, 10.0f, -3.0f }, 1.0f, { 2.0f, 10.0f, -3.0f } }, // raises, never lowers
        { 1, { 9.0f, 99.0f, 9.0f }, 0.0f, { 2.0f, 10.0f, -3.0f } },
        { 1, { 9.0f, 99.0f, 9.0f }, -1.0f, { 2.0f, 10.0f, -3.0f } },
        { 1, { 9.0f, 99.0f, 9.0f }, notANumber, { 2.0f, 10.0f, -3.0f } },
        { 1, {}, 1.0f, { 2.0f, 10.0f, -3.0f } },
        { 1, { inf, notANumber, 1e30f }, 1e-30f, { 2.0f, 10.0f, -3.0f } }, // inf, NaN and an overflowing quotient
        { 0, { 50.0f, 50.0f, 50.0f }, 1.0f, { 2.0f, 10.0f, -3.0f } }, // another row
        { 5, { 50.0f, 50.0f, 50.0f }, 1.0f, { 2.0f, 10.0f, -3.0f } }, // out of range
        { -1, { 50.0f, 50.0f, 50.0f }, 1.0f, { 2.0f, 10.0f, -3.0f } },
    };

    // Untouched rows read -inf, so the first case stores 4 / 2 = 2 and -2 / 2 = -1. In the
    // overflow case 1e30 / 1e-30 would be 1e60, beyond a float, so the -3 stays.
    LoudnessPeakHoldRows rows (3, 3);

    for (const auto& c : cases)
    {
        rows.hold (c.row, c.values.empty() ? nullptr : c.values.data(), c.scale);
        // Row 1 is read even when the call names another row, which shows that holds on rows 0, 5
        // and -1 leave it alone.
        EXPECT_EQ (rows.getRow (1), c.expected) << "row " << c.row << ", scale " << c.scale;
    }

    EXPECT_EQ (rows.getRow (0), (std::vector<float> { 50.0f, 50.0f, 50.0f }));
    EXPECT_EQ (rows.getRow (2), (std::vector<float> (3, -inf)));

    // A row of no values holds nothing and reads nothing.
    LoudnessPeakHoldRows none (2, 0);
    const float one = 1.0f;
    none.hold (0, &one, 1.0f);
    EXPECT_TRUE (none.getRow (0).empty());
}

TEST (PeakHoldRows, ResetOneOrEveryRowAndTheSharedEmptyRow)
{
    LoudnessPeakHoldRows rows (3, 2);
    const float values[] { -6.0f, -12.0f };

    for (int r = 0; r < 3; ++r)
        rows.hold (r, values, 1.0f);

    // Rows 7 and -2 do not exist and must change nothing, while -1 further down is the selector
    // for all rows.
    rows.reset (1);
    rows.reset (7);
    rows.reset (-2);
    EXPECT_EQ (rows.getRow (0), (std::vector<float> { -6.0f, -12.0f }));
    EXPECT_EQ (rows.getRow (1), (std::vector<float> (2, -inf)));
    EXPECT_EQ (rows.getRow (2), (std::vector<float> { -6.0f, -12.0f }));

    rows.reset (-1);

    for (int r = 0; r < 3; ++r)
        EXPECT_EQ (rows.getRow (r), (std::vector<float> (2, -inf)));

    for (const auto index : { -1, 3, 1000 })
    {
        // Comparing addresses, not contents, shows that an unknown index yields the one shared
        // object.
        EXPECT_EQ (&rows.getRow (index), &LoudnessPeakHoldRows::getEmptyRow()) << index;
        EXPECT_EQ (&LoudnessPeakHoldRows().getRow (index), &LoudnessPeakHoldRows::getEmptyRow());
    }

    EXPECT_TRUE (LoudnessPeakHoldRows::getEmptyRow().empty());
}

TEST (PairRing, PushOverwritesTheOldestAndPopReturnsIt)
{
    struct Step
    {
        bool push;
        float value;
        std::int64_t index; // pushed, or expected from pop
        int sizeAfter;
    };

    // Capacity 3: wraps both while filling and while overwriting.
    const Step steps[] {
        { true, 1.0f, 10, 1 },  { true, 2.0f, 20, 2 },  { false, 1.0f, 10, 1 }, { true, 3.0f, 30, 2 },
        { true, 4.0f, 40, 3 },  { true, 5.0f, 50, 3 },  // overwrites (2, 20)
        { false, 3.0f, 30, 2 }, { false, 4.0f, 40, 1 }, { true, 6.0f, 60, 2 },  { false, 5.0f, 50, 1 },
        { false, 6.0f, 60, 0 }, { false, -inf, -1, 0 }, // empty: the default pair
    };

    // After the push of 5 the ring holds 3, 4 and 5, since 2 gave way as the oldest; the next pops
    // return 3 and 4, in order of arrival.
    LoudnessPairRing ring (3);

    for (const auto& s : steps)
    {
        if (s.push)
        {
            ring.push (s.value, s.index);
        }
        else
        {
            const auto pair = ring.pop();
            EXPECT_EQ (pair.value, s.value);
            EXPECT_EQ (pair.index, s.index);
        }

        EXPECT_EQ (ring.size(), s.sizeAfter) << "after " << (s.push ? "push " : "pop ") << s.index;
    }

    // With capacity 0 a push is dropped, and pop still answers with the default index of -1.
    LoudnessPairRing none (0);
    none.push (1.0f, 1);
    EXPECT_TRUE (none.isEmpty());
    EXPECT_EQ (none.pop().index, -1);
}

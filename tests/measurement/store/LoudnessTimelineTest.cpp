/*
 * Pins down how a timeline stores four level series for each block, type and channel, from layout
 * and growth through equality and block editing to the ordering of blocks. Asking getSlot() for a
 * later block makes the timeline longer. Each series of a cell keeps its levels in a column that
 * may be absent, and then reads as minus infinity, or shared, and then is copied before it
 * changes. The longest test drives three timelines through the same random steps and expects the
 * same levels from all.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

bool allEmpty (LoudnessTimeline& t)
{
    for (int i = 0; i < t.getMeasurementCount(); ++i)
        for (int s = 0; s < 4; ++s)
            if (t.getCell (i)[s] != -inf)
                return false;
    return true;
}
} // namespace

TEST (LoudnessTimeline, InitializeRefusesImpossibleShapesAndKeepsTheOldOne)
{
    LoudnessTimeline t;
    ASSERT_TRUE (t.initialize (2, 3));

    // The shapes break a range rule or overflow an int: 357913941 channels need 6 * 357913941 + 6
    // = 2147483652 cells per block, just past 2147483647. Blocks without channels are refused too,
    // while zero by zero is accepted below.
    const struct { int channels, blocks; } refused[] = {
        { -1, 0 }, { 0, 5 }, { 2, -1 }, { 2147483647, 1 }, { 4, 2147483647 }, { 357913941, 1 }
    };

    for (auto c : refused)
    {
        EXPECT_FALSE (t.initialize (c.channels, c.blocks)) << c.channels << " x " << c.blocks;
        EXPECT_EQ (t.getChannelCount(), 2);
        EXPECT_EQ (t.getBlockCount(), 3);
        EXPECT_EQ (t.getStride(), 18);
    }

    EXPECT_TRUE (allEmpty (t));
    EXPECT_TRUE (t.initialize (0, 0));
    EXPECT_EQ (t.getStride(), 6);
    EXPECT_EQ (t.getMeasurementCount(), 0);
    EXPECT_EQ (t.getBlockCount(), 0);
}

TEST (LoudnessTimeline, PreparedTimelineGrowsThroughGetSlot)
{
    LoudnessTimeline t;
    t.prepare (0);
    // Linked types have one cell whatever the channel count, so even with no channels type 5
    // reports 1 and the stride is 6.
    EXPECT_EQ (t.getChannelCount (0), 0);
    EXPECT_EQ (t.getChannelCount (5), 1);
    EXPECT_EQ (t.getBlockCount(), 0);
    EXPECT_EQ (t.getStride(), 6);

    t.prepare (2);
    ASSERT_NE (t.getSlot (5, 0, 1), nullptr);
    EXPECT_EQ (t.getBlockCount(), 6);
    EXPECT_EQ (t.getMeasurementCount(), 6 * 18);
    EXPECT_TRUE (allEmpty (t));
}

TEST (LoudnessTimeline, CellLayoutAndLinkedTypes)
{
    LoudnessTimeline t;
    t.prepare (2);

    // Per-channel: block x stride + algorithm x channels + channel; linked after the 12 channel cells.
    EXPECT_EQ (t.getCellIndex (1, 3, 1), 18 + 3 * 2 + 1);
    // Type 10 is per channel and takes the sixth row after types 0 to 4, hence 5 * 2; the linked
    // types fill the tail, 8 in place 3 and 11 in place 5.
    EXPECT_EQ (t.getCellIndex (1, 10, 0), 18 + 5 * 2);
    EXPECT_EQ (t.getCellIndex (1, 8, 1), 18 + 12 + 3);
    EXPECT_EQ (t.getCellIndex (0, 11, 0), 12 + 5);

    t.getSlot (0, 6, 0).set (2, -12.0f);
    // A linked cell ignores the channel, even one past the count such as 7.
    EXPECT_EQ (t.getSlot (0, 6, 1), t.getSlot (0, 6, 0));
    EXPECT_EQ (t.getSlot (0, 6, 7)[2], -12.0f);
}

TEST (LoudnessTimeline, GetSlotRefusesWhatWouldWriteOutsideTheLayout)
{
    LoudnessTimeline t;
    t.prepare (2);
    t.getSlot (1, 0, 0);

    // A refused request returns null and must not grow the timeline: the count is still 2 at the
    // end. The huge block number would overflow the cell index once multiplied by 18.
    EXPECT_EQ (t.getSlot (-1, 0, 0), nullptr);
    EXPECT_EQ (t.getSlot (0, 0, 2), nullptr);
    EXPECT_EQ (t.getSlot (0, 0, -1), nullptr);
    EXPECT_EQ (t.getSlot (2147483646, 0, 0), nullptr);
    EXPECT_EQ (t.getCell (-5), nullptr);
    EXPECT_EQ (t.getBlockCount(), 2);

    LoudnessTimeline unprepared;
    EXPECT_EQ (unprepared.getSlot (0, 5, 0), nullptr);
    EXPECT_EQ (unprepared.getMeasurementCount(), 0);

    // The checked getter does not grow: with 2 blocks, block 2 is out of range.
    EXPECT_THROW (t.getSlotChecked (2, 0, 0), std::out_of_range);
}

TEST (LoudnessTimeline, EqualityWithAndWithoutTheSilenceFloor)
{
    // With the floor, a level such as -75, minus infinity and NaN count as the same silence;
    // without it they are told apart, and NaN differs even from itself. The tolerance is 0.1, so
    // 0.05 apart is equal and 0.2 is not.
    const struct { float a, b; bool floor; bool equal; } cases[] = {
        { -75.0f, -inf, true, true },
        { -69.0f, -inf, true, false },
        { -75.0f, -inf, false, false },
        { -80.0f, std::nanf (""), true, true },
        { -20.0f, -20.05f, false, true },
        { -20.0f, -20.2f, true, false },
        { std::nanf (""), std::nanf (""), false, false },
    };

    for (const auto& c : cases)
    {
        LoudnessTimeline a, b;
        a.prepare (1);
        b.prepare (1);
        a.getSlot (0, 0, 0).set (1, c.a);
        b.getSlot (0, 0, 0).set (1, c.b);
        EXPECT_EQ (a.equal (b, 0, 0.1f, c.floor), c.equal) << c.a << " vs " << c.b << " floor " << c.floor;
        EXPECT_EQ (a.equal (b, 13, 0.1f, c.floor), c.equal);
    }
}

TEST (LoudnessTimeline, BlockCountsDecideEqualButNotOperatorEquals)
{
    LoudnessTimeline a, b;
    a.prepare (1);
    b.prepare (1);
    a.getSlot (1, 0, 0);
    b.getSlot (0, 0, 0);
    // All cells are empty, yet 2 blocks against 1 is a difference that neither tolerance nor floor
    // covers.
    EXPECT_FALSE (a.equal (b, 13, 1.0f, true));

    // operator== looks at the cells only, not at how they were made.
    LoudnessTimeline d;
    d.prepare (1);
    d.getSlot (0, 0, 0);
    LoudnessTimeline e;
    e.initialize (1, 1);
    EXPECT_TRUE (d == e);
    e.getSlot (0, 0, 0).set (3, 1.0f);
    EXPECT_FALSE (d == e);
}

TEST (LoudnessTimeline, KeepEraseFillAndSwap)
{
    LoudnessTimeline t;
    t.prepare (1);

    for (int b = 0; b < 5; ++b)
        t.getSlot (b, 0, 0).set (0, static_cast<float> (b));

    // Levels 0 to 4 lose blocks 1 and 2, which leaves 0, 3, 4; keeping 2 blocks from index 1 then
    // leaves 3, 4.
    t.eraseBlocks (1, 2);
    ASSERT_EQ (t.getBlockCount(), 3);
    EXPECT_EQ (t.getSlot (1, 0, 0)[0], 3.0f);

    t.keepBlocks (1, 2);
    ASSERT_EQ (t.getBlockCount(), 2);
    EXPECT_EQ (t.getSlot (0, 0, 0)[0], 3.0f);
    EXPECT_EQ (t.getMeasurementCount(), 24);
    EXPECT_THROW (t.keepBlocks (0, -1), std::length_error);

    t.fillSeries (0, 0);
    EXPECT_EQ (t.getSlot (1, 0, 0)[0], -inf);

    LoudnessTimeline other;
    // t takes over the empty state of other; clear() below drops the blocks but keeps the stride
    // of 6 * 1 + 6 = 12.
    t.swap (other);
    EXPECT_EQ (other.getBlockCount(), 2);
    EXPECT_EQ (t.getBlockCount(), 0);

    other.clear();
    EXPECT_EQ (other.getBlockCount(), 0);
    EXPECT_EQ (other.getStride(), 12);
}

TEST (LoudnessTimeline, CompareBlocksOrdersBySourceThenIndex)
{
    LoudnessTimeline t;
    t.prepare (2);
    const float sources[] { -20.0f, -30.0f, -20.0f, std::nanf (""), -inf, -inf };

    for (int b = 0; b < 6; ++b)
    {
        t.getSlot (b, 0, 1).set (0, sources[b]);
        t.getSlot (b, 0, 0).set (0, -static_cast<float> (b)); // the unbound channel orders the other way
        t.getSlot (b, 0, 1).set (1, 100.0f);                  // only the source series counts
    }

    const struct { int a, b; bool less; } cases[] = {
        { 1, 0, true }, { 0, 1, false },  // by value
        { 0, 2, true }, { 2, 0, false },  // equal values: by index
        { 0, 0, false },
        { 3, 0, false }, { 0, 3, false }, { 3, 3, false }, // NaN: neither way
        { 4, 5, true }, { 5, 4, false }, { 4, 1, true },   // silence is the lowest value
    };

    for (const auto& c : cases)
        EXPECT_EQ (Loudness::compareTimelineBlocks (t, 0, 1, c.a, c.b), c.less) << c.a << " < " << c.b;

    // Block 3 is left out: its NaN compares as neither less nor greater than anything, which
    // breaks the ordering std::sort relies on.
    std::vector<int> blocks { 5, 2, 0, 1, 4 };
    std::sort (blocks.begin(), blocks.end(), [&t] (int a, int b) { return Loudness::compareTimelineBlocks (t, 0, 1, a, b); });
    EXPECT_EQ (blocks, (std::vector<int> { 4, 5, 1, 0, 2 }));

    // A block past the end grows the timeline and reads as silence.
    EXPECT_TRUE (Loudness::compareTimelineBlocks (t, 0, 1, 9, 0));
    EXPECT_EQ (t.getBlockCount(), 10);
    EXPECT_FALSE (Loudness::compareTimelineBlocks (t, 0, 1, 1, 8));
}

namespace
{
/** Every level of every cell, bit for bit, through the cell getters. */
std::vector<std::uint32_t> levelBits (LoudnessTimeline& t)
{
    std::vector<std::uint32_t> bits;

    for (int i = 0; i < t.getMeasurementCount(); ++i)
        for (const auto v : t.getCell (i).values())
        {
            std::uint32_t b;
            // Bits are compared because == would call -0.0 and 0.0 equal and a NaN different from
            // itself.
            std::memcpy (&b, &v, sizeof (b));
            bits.push_back (b);
        }

    return bits;
}

/** The checked getter over every (block, type, channel), bit for bit. */
std::vector<std::uint32_t> checkedBits (const LoudnessTimeline& t)
{
    std::vector<std::uint32_t> bits;

    for (int b = 0; b < t.getBlockCount(); ++b)
        for (int type = 0; type < 12; ++type)
            for (int c = 0; c < t.getChannelCount (type); ++c)
                for (const auto v : t.getSlotChecked (b, type, c))
                {
                    std::uint32_t x;
                    std::memcpy (&x, &v, sizeof (x));
                    bits.push_back (x);
                }

    return bits;
}
} // namespace

// The same writes give the same readings whether every series' columns were made at once or each
// only at its first level, and a column someone shares keeps what it held while the timeline changes.
TEST (LoudnessTimeline, LazyPlanesReadWhatEagerOnesDoAndSharedOnesStayAsTheyWere)
{
    // Three of the ten entries are minus infinity, so empty writes are frequent; both zeros and
    // NaN catch copies that are not bitwise.
    const float pool[] { -inf, -inf, -inf, -20.0f, -0.0f, 0.0f, inf, std::nanf (""), -75.5f, 3.25f };

    for (const unsigned seed : { 1u, 2u, 3u })
    {
        SCOPED_TRACE (seed);
        std::mt19937 rng (seed);
        // mt19937 gives the same numbers on every platform, and the plain remainder keeps that
        // true, where a standard distribution could differ between libraries.
        const auto pick = [&rng] (int n) { return static_cast<int> (rng() % static_cast<unsigned> (n)); };

        // eager has its columns from the start, lazy gets them on demand, and shared does the same
        // while its columns are lent out.
        LoudnessTimeline eager, lazy, shared;
        eager.prepare (2);
        ASSERT_TRUE (lazy.initialize (2, 0));
        ASSERT_TRUE (shared.initialize (2, 0));

        // Each entry pairs a column still held with a copy of its contents at that moment.
        std::vector<std::pair<std::shared_ptr<const LoudnessTimeline::Column>, LoudnessTimeline::Column>> held;

        for (int step = 0; step < 3000; ++step)
        {
            // Draws are made once per step, before the loops over the timelines, so all three take
            // the same step. An op of 88 to 90 on two blocks or fewer falls through to the column
            // branch.
            const auto op = pick (100);
            const auto series = pick (4);

            if (op < 80)
            {
                // pick (3) also yields channel 2, which does not exist: per-channel types then
                // refuse with null, linked types accept.
                const auto block = pick (48), type = pick (12), channel = pick (3);
                const auto level = pool[pick (10)];

                for (auto* t : { &eager, &lazy, &shared })
                    if (const auto cell = t->getSlot (block, type, channel))
                        cell.set (series, level);
            }
            else if (op < 85)
            {
                const auto type = pick (12);

                for (auto* t : { &eager, &lazy, &shared })
                    t->fillSeries (type, series);
            }
            else if (op < 88)
            {
                const auto count = pick (48);

                for (auto* t : { &eager, &lazy, &shared })
                    t->setBlockCapacity (count);
            }
            else if (op < 90 && eager.getBlockCount() > 2)
            {
                // More than 2 blocks makes the half at least 1, so pick() does not divide by zero.
                const auto first = pick (eager.getBlockCount() / 2);

                for (auto* t : { &eager, &lazy, &shared })
                    t->eraseBlocks (first, 1);
            }
            else if (op < 91 && eager.getBlockCount() > 2)
            {
                for (auto* t : { &eager, &lazy, &shared })
                    t->keepBlocks (1, t->getBlockCount() - 1);
            }
            else if (op < 93)
            {
                // Made or given back early, columns read the same.
                if (pick (2) == 0)
                    lazy.makeColumns (series, pick (12));
                else
                    lazy.releasePlaneIfEmpty (series);
            }
            else if (op < 96)
            {
                for (const auto& column : shared.sharePlane (series))
                    if (column != nullptr)
                        held.emplace_back (column, *column);
            }
            else if (! held.empty())
            {
                // Letting go of a column lets the timeline write it in place again if no one else
                // holds it.
                held.erase (held.begin() + pick (static_cast<int> (held.size())));
            }
        }

        EXPECT_EQ (lazy.getBlockCount(), eager.getBlockCount());
        EXPECT_EQ (lazy.getMeasurementCount(), eager.getMeasurementCount());
        EXPECT_EQ (levelBits (lazy), levelBits (eager));
        EXPECT_EQ (levelBits (shared), levelBits (eager));
        EXPECT_EQ (checkedBits (lazy), checkedBits (eager));
        EXPECT_EQ (lazy == eager, eager == eager); // false both when a NaN was kept
        EXPECT_EQ (shared.equal (eager, 13, 0.0f, true), eager.equal (eager, 13, 0.0f, true));

        // A write to a lent column must have gone to a fresh copy, leaving the held one as it was
        // saved.
        for (const auto& [column, copy] : held)
            EXPECT_EQ (std::memcmp (column->data(), copy.data(), copy.size() * sizeof (float)), 0);
    }
}

TEST (LoudnessTimeline, OnlyCellsWithALevelHaveColumnsAndAbsentOnesReadEmpty)
{
    LoudnessTimeline t;
    ASSERT_TRUE (t.initialize (2, 4));
    const auto slot = t.getCellIndex (0, 0, 1);

    for (int b = 0; b < 4; ++b)
    {
        t.getSlot (b, 0, 1).set (MEASUREMENT_TYPE_SOURCE, -20.0f);
        // Writing minus infinity to an absent column makes none, since an absent column already
        // reads that way; fillSeries() below follows the same rule.
        t.getSlot (b, 0, 1).set (MEASUREMENT_TYPE_TARGET, -inf);
    }

    t.fillSeries (0, MEASUREMENT_TYPE_OUTPUT);
    EXPECT_TRUE (t.hasPlane (MEASUREMENT_TYPE_SOURCE));
    EXPECT_FALSE (t.hasPlane (MEASUREMENT_TYPE_NORMAL));
    EXPECT_FALSE (t.hasPlane (MEASUREMENT_TYPE_TARGET));
    EXPECT_FALSE (t.hasPlane (MEASUREMENT_TYPE_OUTPUT));
    EXPECT_EQ (t.getSlotChecked (3, 0, 1), (LoudnessTimelineCell { -20.0f, -inf, -inf, -inf }));

    // The written cell alone has a column: not the type's other channel, nor any other type.
    EXPECT_NE (t.getColumn (MEASUREMENT_TYPE_SOURCE, slot), nullptr);
    EXPECT_EQ (t.getColumn (MEASUREMENT_TYPE_SOURCE, t.getCellIndex (0, 0, 0)), nullptr);
    // Channel 0 has no column, and hasColumns() wants one for each channel of the type.
    EXPECT_FALSE (t.hasColumns (MEASUREMENT_TYPE_SOURCE, 0));
    t.makeColumns (MEASUREMENT_TYPE_OUTPUT, 5); // linked: one cell
    EXPECT_TRUE (t.hasColumns (MEASUREMENT_TYPE_OUTPUT, 5));
    EXPECT_FALSE (t.hasColumns (MEASUREMENT_TYPE_OUTPUT, 0));
    EXPECT_EQ (t.getSlotChecked (3, 5, 0)[MEASUREMENT_TYPE_OUTPUT], -inf);

    // Empty columns go; one holding a level stays, and so does the reading.
    t.makePlane (MEASUREMENT_TYPE_OUTPUT);
    t.releasePlaneIfEmpty (MEASUREMENT_TYPE_OUTPUT);
    t.releasePlaneIfEmpty (MEASUREMENT_TYPE_SOURCE);
    EXPECT_FALSE (t.hasPlane (MEASUREMENT_TYPE_OUTPUT));
    EXPECT_TRUE (t.hasPlane (MEASUREMENT_TYPE_SOURCE));
    EXPECT_EQ (t.getSlotChecked (3, 0, 1)[0], -20.0f);

    // Growth keeps a made column in its reservation and adds none.
    t.reserveBlocks (100);
    const auto* source = t.getColumn (MEASUREMENT_TYPE_SOURCE, slot);
    // Block 99 is the hundredth and fits the reservation, so the column is not moved and the
    // pointer taken before stays good.
    t.getSlot (99, 5, 0);
    EXPECT_EQ (t.getColumn (MEASUREMENT_TYPE_SOURCE, slot), source);
    EXPECT_FALSE (t.hasPlane (MEASUREMENT_TYPE_TARGET));

    // What a thread that must not allocate may write: nothing that makes or copies a column.
    const auto cell = t.getSlot (2, 0, 1);
    EXPECT_TRUE (t.writesInPlace (cell, MEASUREMENT_TYPE_SOURCE, -21.0f));
    EXPECT_TRUE (t.writesInPlace (cell, MEASUREMENT_TYPE_NORMAL, -inf));
    EXPECT_FALSE (t.writesInPlace (cell, MEASUREMENT_TYPE_NORMAL, -21.0f));
    EXPECT_FALSE (t.isShared());

    // Writing back the level a shared column holds copies nothing; a changed level copies that column alone.
    const auto held = t.sharePlane (MEASUREMENT_TYPE_SOURCE);
    // One entry per cell of a block, null where the column is absent, so slot indexes it directly.
    ASSERT_EQ (static_cast<int> (held.size()), t.getStride());
    EXPECT_TRUE (t.isShared());
    EXPECT_TRUE (t.writesInPlace (cell, MEASUREMENT_TYPE_SOURCE, -20.0f));
    EXPECT_FALSE (t.writesInPlace (cell, MEASUREMENT_TYPE_SOURCE, -21.0f));
    cell.set (MEASUREMENT_TYPE_SOURCE, -20.0f);
    EXPECT_EQ (t.getColumn (MEASUREMENT_TYPE_SOURCE, slot), held[static_cast<std::size_t> (slot)]->data());
    cell.set (MEASUREMENT_TYPE_SOURCE, -21.0f);
    EXPECT_NE (t.getColumn (MEASUREMENT_TYPE_SOURCE, slot), held[static_cast<std::size_t> (slot)]->data());
    // Columns are indexed by block: the holder still sees block 2 at -20 while the timeline reads
    // -21.
    EXPECT_EQ ((*held[static_cast<std::size_t> (slot)])[2], -20.0f);
    EXPECT_EQ (cell[MEASUREMENT_TYPE_SOURCE], -21.0f);
    // The timeline now owns its copy alone, so it is no longer shared although held still keeps
    // the old column.
    EXPECT_FALSE (t.isShared());
}

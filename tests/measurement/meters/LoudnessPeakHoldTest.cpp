/*
 * Checks a hold that keeps timed peaks in a ring and answers for the loudest one in a recent
 * window. Each push advances a clock by the block length, drops older entries that the new peak
 * exceeds and expires those a whole hold behind. Stored values therefore fall from oldest to
 * newest, while the running maximum survives expiry.
 */
#include "zyv_loudness/measurement/meters/LoudnessPeakHold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

std::vector<float> valuesOf (const LoudnessPeakHold& hold)
{
    std::vector<float> values;
    for (std::size_t i = 0; i < hold.getNumEntries(); ++i)
        values.push_back (hold.getEntry (i).value);
    return values;
}
} // namespace

TEST (LoudnessPeakHold, KeepsOnlyPeaksThatCanStillLead)
{
    LoudnessPeakHold hold;
    hold.setHoldLength (1000);

    EXPECT_EQ (hold.push (100, -6.0f), -6.0f);
    hold.push (100, -12.0f);
    // An older, lower peak can never lead again once a higher one follows, so -12 goes; -6 is
    // still above -9 and stays.
    hold.push (100, -9.0f);     // removes -12
    EXPECT_EQ (valuesOf (hold), (std::vector<float> { -6.0f, -9.0f }));

    EXPECT_EQ (hold.push (100, minusInfinity), minusInfinity);   // not finite: returned, not stored
    EXPECT_EQ (hold.getLast(), minusInfinity);
    EXPECT_EQ (hold.getRunningMaximum(), -6.0f);
    EXPECT_EQ (hold.getNumEntries(), 2u);
    // The block at minus infinity stored nothing but still took time: four pushes of 100 make 400.
    EXPECT_EQ (hold.getClock(), 400);
    EXPECT_EQ (hold.push (0, 3.0f), -6.0f);                      // an empty block changes nothing
    EXPECT_EQ (hold.getClock(), 400);
}

TEST (LoudnessPeakHold, WindowsAndExpiry)
{
    LoudnessPeakHold hold;
    hold.setHoldLength (300);
    hold.push (100, -3.0f);     // time 100
    hold.push (100, -6.0f);     // time 200
    hold.push (100, -9.0f);     // time 300

    EXPECT_EQ (hold.getMaximumWithin (300), -3.0f);
    // An entry counts while its age is less than the window. At clock 300 the -3 from time 100 is
    // exactly 200 old and falls out.
    EXPECT_EQ (hold.getMaximumWithin (200), -6.0f);
    EXPECT_EQ (hold.getMaximumWithin (100), -9.0f);

    hold.push (100, minusInfinity);     // clock 400: the entry at 100 is a whole hold behind
    EXPECT_EQ (valuesOf (hold), (std::vector<float> { -6.0f, -9.0f }));
    // The newest entry, from time 300, is already 100 old, so nothing is left in this window.
    EXPECT_EQ (hold.getMaximumWithin (100), minusInfinity);
    EXPECT_EQ (hold.getRunningMaximum(), -3.0f);

    hold.setHoldLength (150);           // shortening expires at once
    // At clock 400 the -6 is 200 old and goes, while the -9 is 100 old and stays.
    EXPECT_EQ (valuesOf (hold), (std::vector<float> { -9.0f }));
}

TEST (LoudnessPeakHold, CapacityFollowsTheShortestBlock)
{
    LoudnessPeakHold hold;
    hold.setHoldLength (1000);
    hold.push (480, -1.0f);
    EXPECT_EQ (hold.getCapacity(), 4u);     // ceil(1000 / 480) + 1
    hold.push (100, -2.0f);
    EXPECT_EQ (hold.getCapacity(), 11u);
    EXPECT_EQ (hold.getMinimumBlock(), 100);

    // A full ring overwrites its oldest entry.
    hold.setCapacity (3);
    // Another block of 100 is no new minimum, so the capacity stays at 3. The next push displaces
    // -1 for lack of room, as it is just 300 old.
    hold.push (100, -3.0f);
    hold.push (100, -4.0f);
    EXPECT_EQ (valuesOf (hold), (std::vector<float> { -2.0f, -3.0f, -4.0f }));

    // Shrinking keeps the oldest entries.
    hold.setCapacity (2);
    EXPECT_EQ (valuesOf (hold), (std::vector<float> { -2.0f, -3.0f }));
}

/*
 * Checks how measured or reference level ranges become the distribution bounds and centres kept
 * for each channel. A range is a (lower, upper) pair; a centre pair holds the midpoint and the
 * width. Measured ranges are merged over the input channels into one span, from the lowest minimum
 * to the highest maximum, and that span goes into both channel records. A preset flag, the
 * optimization phase and unusable data can each stop the write, in which case a record keeps its
 * initial (-70, 0).
 */
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace
{
using Pair = std::pair<float, float>;

// A per-channel type: its span is merged over the channels.
constexpr int shortTerm = 1;
// One of the linked types (5 to 9 and 11), whose value is shared by the channels and read from
// channel 0.
constexpr int shortTermLinked = 6;

/** Two-channel range tables in phase 3 (analysis finished). */
struct RangesFixture : public ::testing::Test
{
    RangesFixture()
    {
        // The accessors below index without a bounds check, so the three tables need their two
        // records before anything is written.
        state.measuredRanges.resize (2);
        state.distributionBounds.resize (2);
        state.distributionCentres.resize (2);
        state.finishAnalysis();

        // The lowest minimum and the highest maximum sit on different channels, so the merged span
        // (-40, -10) matches neither record alone.
        measured (0, shortTerm) = { -40.0f, -20.0f };
        measured (1, shortTerm) = { -35.0f, -10.0f };
        measured (0, shortTermLinked) = { -30.0f, -25.0f };
        // Deliberately wider than channel 0's range: if this record were read for a linked type,
        // the expected bounds would change.
        measured (1, shortTermLinked) = { -90.0f, 5.0f };
    }

    // Returns a reference so that tests can plant values; the two accessors after it return copies
    // for comparison.
    Pair& measured (int channel, int type) { return state.measuredRanges[static_cast<size_t> (channel)].pairs[static_cast<size_t> (type)]; }
    Pair bounds (int channel, int type) const { return state.distributionBounds[static_cast<size_t> (channel)].pairs[static_cast<size_t> (type)]; }
    Pair centres (int channel, int type) const { return state.distributionCentres[static_cast<size_t> (channel)].pairs[static_cast<size_t> (type)]; }

    LoudnessOptimizationState state;
};
} // namespace

TEST (RangeSetters, WriteOneEndByTypeAndChannel)
{
    LoudnessRangeSet set (2);

    // Type 13 on channel 0: record 0's per-channel types, the linked types in both records.
    setRangeUpperForType (set, 13, 0, 20.0f);

    for (int t = 0; t < 12; ++t)
    {
        // Channel 0 was addressed, so record 1 changes only for linked types and keeps its upper
        // end of 0 for the others. The lower end stays at -70 throughout, since the setter writes
        // one end.
        const bool linked = (t >= 5 && t <= 9) || t == 11;
        EXPECT_EQ (set[0].pairs[static_cast<size_t> (t)], Pair (-70.0f, 20.0f)) << t;
        EXPECT_EQ (set[1].pairs[static_cast<size_t> (t)], Pair (-70.0f, linked ? 20.0f : 0.0f)) << t;
    }

    // Channel -1 addresses both records, whereas the call with channel 1 below leaves record 0 at
    // -50.
    setRangeLowerForType (set, 2, -1, -50.0f);
    EXPECT_EQ (set[0].pairs[2].first, -50.0f);
    EXPECT_EQ (set[1].pairs[2].first, -50.0f);

    setRangeLowerForType (set, 2, 1, -60.0f);
    EXPECT_EQ (set[0].pairs[2].first, -50.0f);
    EXPECT_EQ (set[1].pairs[2].first, -60.0f);

    // Type 12 and other selectors write nothing.
    const auto before = set;

    for (const int type : { 12, 14, -1 })
        setRangeLowerForType (set, type, -1, 1.0f);

    for (size_t c = 0; c < set.size(); ++c)
        EXPECT_EQ (set[c].pairs, before[c].pairs);
}

TEST_F (RangesFixture, DerivesBoundsAndCentresFromTheSpan)
{
    struct Case { int type; int channel; int numInputs; int checkType; Pair bounds; Pair centres; };
    // In the first case the minimum is min(-40, -35) and the maximum max(-20, -10), giving (-40,
    // -10) with midpoint -25 and width 30. The last case asks for three inputs with two records,
    // so the third counts as (-70, 0) and widens the span to that.
    const Case cases[] = {
        { 13, -1, 2, shortTerm, { -40.0f, -10.0f }, { -25.0f, 30.0f } },
        { shortTerm, 1, 2, shortTerm, { -35.0f, -10.0f }, { -22.5f, 25.0f } },
        // A linked type reads channel 0 only.
        { 13, -1, 2, shortTermLinked, { -30.0f, -25.0f }, { -27.5f, 5.0f } },
        // A channel without a measured record counts as (-70, 0).
        { shortTerm, -1, 3, shortTerm, { -70.0f, 0.0f }, { -35.0f, 70.0f } },
    };

    for (const auto& c : cases)
    {
        applyMeasuredRanges (state, c.type, c.channel, c.numInputs, false);

        // The channel argument selects what is read, not what is written: with channel 1 both
        // records receive (-35, -10).
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (bounds (channel, c.checkType), c.bounds) << c.type << "/" << c.channel << " record " << channel;
            EXPECT_EQ (centres (channel, c.checkType), c.centres) << c.type << "/" << c.channel << " record " << channel;
        }
    }
}

TEST_F (RangesFixture, GatedByPresetRangesAndPhase)
{
    const Pair untouched { -70.0f, 0.0f };

    // The blocked calls come first, because once a range has been applied the initial pair could
    // no longer show that nothing was written.
    applyMeasuredRanges (state, 13, -1, 2, true);
    EXPECT_EQ (bounds (0, shortTerm), untouched);

    for (const int phase : { 0, 1, 2, 5 })
    {
        state.setPhase (phase);
        applyMeasuredRanges (state, 13, -1, 2, false);
        EXPECT_EQ (bounds (0, shortTerm), untouched) << phase;
    }

    // The running phase lets measured ranges through as well as the finished one.
    state.setPhase (LOUDNESS_OPTIMIZATION_RUNNING);
    applyMeasuredRanges (state, shortTerm, -1, 2, false);
    EXPECT_EQ (bounds (1, shortTerm), Pair (-40.0f, -10.0f));
}

TEST_F (RangesFixture, EmptyOrUnmeasuredSpanKeepsTheRecords)
{
    const Pair untouched { -70.0f, 0.0f };

    // No input channels: no span, no inverted (20, -70) range.
    applyMeasuredRanges (state, shortTerm, -1, 0, false);
    EXPECT_EQ (bounds (0, shortTerm), untouched);
    EXPECT_EQ (centres (0, shortTerm), untouched);

    // Only NaN minima: nothing measured for the lower end.
    measured (0, 2) = { std::numeric_limits<float>::quiet_NaN(), -20.0f };
    // Both maxima are valid, but without a lower end the whole pair is dropped, so the upper end
    // stays at 0 and does not become -10.
    measured (1, 2) = { std::numeric_limits<float>::quiet_NaN(), -10.0f };
    applyMeasuredRanges (state, 2, -1, 2, false);
    EXPECT_EQ (bounds (0, 2), untouched);

    // A NaN on one channel is skipped.
    measured (1, 2).first = -30.0f;
    applyMeasuredRanges (state, 2, -1, 2, false);
    EXPECT_EQ (bounds (0, 2), Pair (-30.0f, -10.0f));
}

TEST_F (RangesFixture, ReferenceRangesNeedFiniteOrderedData)
{
    // Stands in for a reference lookup by type: one usable range, one inverted, one infinite, and
    // no data for the rest.
    const auto reference = [] (int t) -> std::optional<Pair>
    {
        switch (t)
        {
            case 0: return Pair { -30.0f, -10.0f };
            case 2: return Pair { -10.0f, -30.0f };                                        // inverted
            case 3: return Pair { -std::numeric_limits<float>::infinity(), 0.0f };          // not finite
            default: return std::nullopt;                                                   // no data
        }
    };

    applyReferenceRanges (state, 13, false, reference);

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (bounds (channel, 0), Pair (-30.0f, -10.0f));
        // Midpoint (-30 - 10) / 2 = -20 and width 20, the same derivation as for measured ranges.
        EXPECT_EQ (centres (channel, 0), Pair (-20.0f, 20.0f));
        EXPECT_EQ (bounds (channel, 2), Pair (-70.0f, 0.0f));
        EXPECT_EQ (bounds (channel, 3), Pair (-70.0f, 0.0f));
        EXPECT_EQ (bounds (channel, 1), Pair (-70.0f, 0.0f));
    }

    // finishAnalysis has not been called on this state, so even the valid range of type 0 is not
    // taken over.
    LoudnessOptimizationState idle;
    idle.distributionBounds.resize (1);
    applyReferenceRanges (idle, 0, false, reference);
    EXPECT_EQ (idle.distributionBounds[0].pairs[0], Pair (-70.0f, 0.0f));
}

/*
 * Exercises the operations around the measurement store: writing levels into timeline cells while
 * gain rows and histograms stay in step, learning loudness ranges from histograms, dumping a
 * timeline as CSV, keeping ranges per channel and clearing the store. In the cell tests a
 * rewritten cell gives up its old histogram count before the new one is added, and a write that
 * fails changes neither. Learning carries state from block to block, so its tests feed blocks in
 * sequence through one fixture.
 */
#include "zyv_loudness/measurement/store/LoudnessAnalysisReset.h"
#include "zyv_loudness/measurement/store/LoudnessMeasurementDump.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"
#include "zyv_loudness/measurement/store/LoudnessRangeTable.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include "../../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// Carries the members updateTimelineValue() sets for a channel. The gain of 5 differs from each
// gain an update gives here, so a row that still holds it was not touched.
struct Row
{
    bool pending = true;
    float gain = 5.0f;
    std::array<float, 12> sideLevel {};
};

struct TimelineValue : ::testing::Test
{
    void SetUp() override { stage.prepare (2); }

    // The curve is a fixed target here, so the available gain is simply target minus level, and
    // the side level is fixed at -33.
    float update (int channel, int type, bool force, float level, bool hold = false, float target = -20.0f)
    {
        return LoudnessTimelineUpdates::updateTimelineValue (rows.data(), 2, force, stage, 2, channel, type, true, false,
                                                             level, -33.0f, hold, lowestGain, highestGain,
                                                             [target] (float*, float, float, float) { return target; });
    }

    std::array<Row, 2> rows;
    LoudnessTimeline stage;
    float lowestGain = -std::numeric_limits<float>::infinity();
    float highestGain = std::numeric_limits<float>::infinity();
};
} // namespace

TEST_F (TimelineValue, HoldGivesAnAvailableGainOfZero)
{
    // Target minus level would be 10; hold replaces that with 0 but still settles the row and
    // stores the target. Type 0 is per channel, so row 0 stays pending.
    EXPECT_EQ (update (1, 0, false, -30.0f, true), -20.0f);
    EXPECT_FALSE (rows[1].pending);
    EXPECT_EQ (rows[1].gain, 0.0f);
    EXPECT_TRUE (rows[0].pending);
    EXPECT_EQ (rows[1].sideLevel[0], -33.0f);

    const auto cell = stage.getSlot (0, 0, 1);
    EXPECT_EQ (cell[0], -30.0f);
    EXPECT_EQ (cell[1], -inf);
    EXPECT_EQ (cell[2], -20.0f);
    EXPECT_EQ (cell[3], -inf);
}

TEST_F (TimelineValue, ForcedSilenceParksTheRowAtZero)
{
    rows[0].pending = false;
    // Minus infinity less minus infinity is not a number, so silence cannot go through the usual
    // subtraction: the row waits again with a neutral gain, and the other channel's row is left
    // alone.
    update (0, 1, true, -inf, false, -inf);
    EXPECT_TRUE (rows[0].pending);
    EXPECT_EQ (rows[0].gain, 0.0f);
    EXPECT_EQ (rows[1].gain, 5.0f);

    // Without force a settled row keeps its gain.
    rows[0].pending = false;
    rows[0].gain = 2.0f;
    // Here target minus level is 10, yet the row is not pending and nothing forces it, so 2 stays.
    update (0, 1, false, -30.0f);
    EXPECT_EQ (rows[0].gain, 2.0f);
}

TEST_F (TimelineValue, LinkedGainUnderForceReachesEveryRow)
{
    // Type 5 is linked, so one call serves all channels: -20 + 26 = 6 goes into both rows although
    // channel 1 was named.
    update (1, 5, true, -26.0f);
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.gain, 6.0f);
        EXPECT_FALSE (row.pending);
    }

    LoudnessTimelineUpdates::updateTimelineValue (rows.data(), 2, false, stage, 2, 0, 2, true, false, -30.0f, -30.0f, false,
                                                  lowestGain, highestGain,
                                                  [] (float* level, float, float, float) { *level = -31.0f; return -20.0f; });
    EXPECT_EQ (stage.getSlot (0, 2, 0)[0], -31.0f); // the curve may adjust the level
}

TEST (TimelineCell, HistogramMovesFollowTheCell)
{
    LoudnessParams owner;
    LoudnessHistograms set;
    set.prepare (1, &owner, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);
    LoudnessTimeline analysis;
    analysis.prepare (1);

    const float values[4] = { -20.0f, -inf, -18.0f, -19.0f };
    LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 3, 0, 0, values, 0, true);
    // The second write replaces the first in the same cell; counting without removing the old
    // level would make the total 2.
    LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 3, 0, 0, values, 0, true);
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
    EXPECT_EQ (analysis.getBlockCount(), 4);

    const float moved[4] = { -25.0f, -inf, -inf, -inf };
    LoudnessTimelineUpdates::updateTimelineCellAllSeries (set, analysis, 3, 0, 0, moved);
    // One count with a mean near -25 shows that -20 was taken out and -25 put in; 0.011 allows for
    // a bin width of 0.01.
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
    EXPECT_NEAR (set.getGatedMean (0, 0, 0), -25.0f, 0.011f);
    EXPECT_EQ (analysis.getSlot (3, 0, 0)[2], -inf); // stored, not counted

    LoudnessTimelineUpdates::updateTimelineCellChecked (set, analysis, -1, 0, 0, values, 0, true);
    LoudnessTimelineUpdates::updateTimelineCellAllSeries (set, analysis, -1, 0, 0, values);
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
    EXPECT_EQ (analysis.getBlockCount(), 4);
}

// A write that must make or copy a column and finds no memory throws to its caller (the
// optimisation and the analysis workers report it), leaving the cell and its count as they were.
TEST (TimelineCell, AWriteThatFindsNoMemoryThrowsAndChangesNothing)
{
    LoudnessParams owner;
    LoudnessHistograms set;
    set.prepare (1, &owner, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);
    LoudnessTimeline analysis;
    ASSERT_TRUE (analysis.initialize (1, 4)); // no columns yet

    const float first[4] = { -20.0f, -inf, -inf, -inf };
    const float second[4] = { -30.0f, -inf, -inf, -inf };

    {
        // The failure covers this thread for the scope alone, so the writes meet it and the checks
        // that follow do not.
        const ScopedAllocationFailure failing (ScopedAllocationFailure::Threads::thisThread);
        EXPECT_THROW (LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 3, 0, 0, first, 0, true), std::bad_alloc);
        EXPECT_THROW (LoudnessTimelineUpdates::updateTimelineCellAllSeries (set, analysis, 2, 0, 0, first), std::bad_alloc);
    }

    EXPECT_EQ (analysis.getSlot (3, 0, 0)[0], -inf);
    // The column must be obtained before anything is counted; the other order would leave a count
    // of 1 with no level behind it.
    EXPECT_EQ (set.getTotal (0, 0, 0), 0);

    // A column someone still reads is copied before it changes: no memory, no change.
    LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 3, 0, 0, first, 0, true);
    // Holding this result keeps the column shared, which forces the next changed write to copy it.
    const auto shared = analysis.sharePlane (0);

    {
        const ScopedAllocationFailure failing (ScopedAllocationFailure::Threads::thisThread);
        EXPECT_THROW (LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 3, 0, 0, second, 0, true), std::bad_alloc);
    }

    EXPECT_EQ (analysis.getSlot (3, 0, 0)[0], -20.0f);
    EXPECT_EQ (set.getTotal (0, 0, 0), 1);
    EXPECT_NEAR (set.getGatedMean (0, 0, 0), -20.0f, 0.011f);
}

TEST (TimelineCell, RewritingACellWithItsOwnLevelCountsItOnlyWhenItsBinIsEmpty)
{
    // Remove does nothing on an empty bin while add counts: skipping such a rewrite would lose a count.
    struct Case
    {
        const char* name;
        // Both are applied between the two identical writes: clearFirst empties the histogram
        // while the cell keeps its level, and seriesActive false stops counting for the second
        // write.
        bool clearFirst, seriesActive;
        float level;
        std::int64_t total;
    };

    const Case cases[] {
        { "counted", false, true, -20.0f, 1 },
        { "bin emptied", true, true, -20.0f, 1 },
        { "series stopped", true, false, -20.0f, 0 },
        { "out of range", true, true, 30.0f, 0 },
        { "undefined", true, true, std::numeric_limits<float>::quiet_NaN(), 0 },
    };

    for (const auto& c : cases)
    {
        LoudnessParams owner;
        LoudnessHistograms set;
        set.prepare (1, &owner, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);
        LoudnessTimeline analysis;
        analysis.prepare (1);

        const float values[4] { c.level, -inf, -inf, -inf };
        LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 0, 0, 0, values, 0, true);

        if (c.clearFirst)
            set.clearSelf (-1, 0, 0);

        set.setSeriesActive (c.seriesActive ? 1 : 0, 0);
        LoudnessTimelineUpdates::updateTimelineCell (set, analysis, 0, 0, 0, values, 0, true);
        set.setSeriesActive (1, 0);

        EXPECT_EQ (set.getTotal (0, 0, 0), c.total) << c.name;
        const auto stored = analysis.getSlot (0, 0, 0)[0];
        // Compared as bytes because the undefined level is not equal to itself; the level is
        // stored even where it is not counted.
        EXPECT_EQ (std::memcmp (&stored, values, sizeof (float)), 0) << c.name;
    }
}

//==============================================================================
namespace
{
struct Learning : ::testing::Test
{
    void SetUp() override
    {
        params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, -40.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, -10.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, -30.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, -15.0f);
        set.prepare (1, &params, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);
    }

    // One call stands for one block. The same started variable goes into each call, since learning
    // keeps its running state there between blocks.
    void block (float level, bool source = true, bool target = false, int suspension = 0)
    {
        LoudnessRangeLearning::updateSourceHistograms (params, set, started, suspension, source, target, level, timing);
    }

    float get (int index) const { return params.getFloat (index); }

    LoudnessParams params;
    LoudnessHistograms set;
    std::uint8_t started = 0;
    // 0.4 s of 1000-sample blocks at 48 kHz is 19 blocks; attack and release 4 blocks.
    LoudnessRangeLearning::Timing timing { 1000, 4000, 4000, 48000.0f };
};
} // namespace

TEST_F (Learning, NothingMovesBeforePointFourSecondsOfBlocks)
{
    for (int i = 0; i < 18; ++i)
        block (-23.0f);

    EXPECT_EQ (get (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -40.0f);
    EXPECT_EQ (get (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -10.0f);

    block (-23.0f);
    // The first move covers 1000 / 4000 of the gap to -23: a quarter of 17 up to -35.75 for the
    // minimum, a quarter of 13 down to -13.25 for the maximum.
    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -40.0f + 17.0f / 4.0f, 0.01f);
    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -10.0f - 13.0f / 4.0f, 0.01f);
    EXPECT_EQ (get (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f);
}

TEST_F (Learning, ConstantInputConvergesAndTargetOnlyLeavesTheSource)
{
    // From block 19 on each block leaves three quarters of the gap, so 17 shrinks below 0.01 after
    // 26 moves; 100 blocks are ample.
    for (int i = 0; i < 100; ++i)
        block (-23.0f);

    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -23.0f, 0.011f);
    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -23.0f, 0.011f);

    for (int i = 0; i < 100; ++i)
        block (-23.0f, false, true);

    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -23.0f, 0.011f);
    EXPECT_NEAR (get (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -23.0f, 0.011f);
}

TEST_F (Learning, SuspensionAndRestartsStartFromAnEmptyHistogram)
{
    // Suspended blocks are not counted, so they cannot help fill the 19 blocks needed: the 10 live
    // blocks that follow give a total of 10, not 40.
    for (int i = 0; i < 30; ++i)
        block (-23.0f, true, false, 1);

    EXPECT_EQ (set.getTotal (0, 1, 1), 0);
    EXPECT_EQ (get (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -40.0f);

    for (int i = 0; i < 10; ++i)
        block (-23.0f);

    EXPECT_EQ (set.getTotal (0, 1, 1), 10);
    // A block with neither source nor target ends the run and zeroes started; the next block
    // begins a new histogram, so its total is 1 and not 11.
    block (-23.0f, false, false);
    EXPECT_EQ (started, 0);
    block (-23.0f);
    EXPECT_EQ (set.getTotal (0, 1, 1), 1);
}

TEST (RangeLearningMove, UpwardFollowsReleaseDownwardFollowsAttack)
{
    // Going up uses 100 / 400 of the gap of 10, going down 100 / 1000.
    EXPECT_FLOAT_EQ (LoudnessRangeLearning::moveToward (-20.0f, -10.0f, 100, 1000, 400), -17.5f);
    EXPECT_FLOAT_EQ (LoudnessRangeLearning::moveToward (-20.0f, -30.0f, 100, 1000, 400), -21.0f);
    // A block twice as long as the attack time would overshoot to -40; the fraction stops at 1.
    EXPECT_FLOAT_EQ (LoudnessRangeLearning::moveToward (-20.0f, -30.0f, 2000, 1000, 400), -30.0f);
    // A gap of 0.0005 is too small to act on, so the value stays even though the fraction is 1.
    EXPECT_FLOAT_EQ (LoudnessRangeLearning::moveToward (-20.0f, -20.0005f, 1, 1, 1), -20.0f);
    // The type picks the unit of the parameter, dBFS for 8 and LUFS for 10; the flags pick target
    // or source, then maximum or minimum.
    EXPECT_EQ (LoudnessRangeLearning::getRangeParamIndex (8, true, true), PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS);
    EXPECT_EQ (LoudnessRangeLearning::getRangeParamIndex (10, false, false), PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
}

//==============================================================================
namespace
{
juce::StringArray readLines (const juce::File& file)
{
    juce::StringArray lines;
    file.readLines (lines);
    lines.removeEmptyStrings();
    return lines;
}
} // namespace

TEST (MeasurementDump, OneLinePerBlockAndChannel)
{
    juce::TemporaryFile temp (".csv");
    LoudnessTimeline timeline;
    timeline.prepare (2);
    timeline.getSlot (2, 0, 1);
    timeline.getSlot (0, 0, 0).set (0, -23.5f);
    timeline.getSlot (1, 0, 1).set (3, -1.0f);

    ASSERT_EQ (LoudnessMeasurementDump::dumpMeasurementsCsv (timeline, temp.getFile().getFullPathName(), 0), juce::String());
    const auto lines = readLines (temp.getFile());
    // Three blocks times two channels. Rows are grouped by channel, so index 4 is 1 * 3 + 1, block
    // 1 of channel 1; the first column is the block number.
    ASSERT_EQ (lines.size(), 6);
    EXPECT_EQ (lines[0], "0,-23.500000,-inf,-inf,0.000000,0.000000");
    EXPECT_EQ (lines[3], "0,-inf,-inf,-inf,0.000000,0.000000");
    EXPECT_EQ (lines[4], "1,-inf,-inf,-1.000000,0.000000,0.000000");

    EXPECT_EQ (LoudnessMeasurementDump::dumpMeasurementsCsv (timeline, temp.getFile().getFullPathName(), 7), juce::String());
    // Type 7 is linked and gives one row per block; a count of 3 also shows that the second dump
    // replaced the six rows of the first.
    EXPECT_EQ (readLines (temp.getFile()).size(), 3);

    LoudnessTimeline empty;
    empty.prepare (2);
    EXPECT_EQ (LoudnessMeasurementDump::dumpMeasurementsCsv (empty, temp.getFile().getFullPathName(), 0), juce::String());
    EXPECT_EQ (temp.getFile().getSize(), 0);
}

TEST (MeasurementDump, UnopenableFileIsReportedAndNotCreated)
{
    LoudnessTimeline timeline;
    timeline.prepare (1);
    timeline.getSlot (0, 0, 0);
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-no-such-folder/x.csv");

    // Failure comes back as text, where success gave an empty string, and no file is left behind.
    EXPECT_TRUE (LoudnessMeasurementDump::dumpMeasurementsCsv (timeline, missing.getFullPathName(), 0).isNotEmpty());
    EXPECT_FALSE (missing.exists());
    EXPECT_EQ (LoudnessMeasurementDump::getDumpFile ("run").getFullPathName(),
               juce::File::getCurrentWorkingDirectory().getChildFile ("run.csv").getFullPathName());
    EXPECT_EQ (LoudnessMeasurementDump::getDumpFile ("/tmp/abs").getFullPathName(), "/tmp/abs.csv");
}

//==============================================================================
TEST (RangeTable, DefaultsSettersAndQueries)
{
    LoudnessRangeTable table;
    EXPECT_EQ (table.getMin (0, -1), -70.0f);
    EXPECT_EQ (table.getMax (0, -1), 0.0f);

    table.resize (3);
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < 12; ++t)
        {
            EXPECT_EQ (table.getMin (t, c), -70.0f);
            EXPECT_EQ (table.getMax (t, c), 0.0f);
        }

    table.setMin (2, 0, -20.0f);
    table.setMin (2, 1, -30.0f);
    // Channel -1 asks for the lowest minimum over the channels, so channel 2 at its default of -70
    // hides the -30 until it is set.
    EXPECT_EQ (table.getMin (2, -1), -70.0f);
    table.setMin (2, 2, -25.0f);
    EXPECT_EQ (table.getMin (2, -1), -30.0f);
    EXPECT_EQ (table.getMin (2, 7), -70.0f);

    table.setMax (6, 1, -3.0f); // linked: every record
    EXPECT_EQ (table.getMax (6, 0), -3.0f);
    EXPECT_EQ (table.getMax (6, 2), -3.0f);

    // 13 stands for all types, which is why type 11 changes.
    table.setMinAll (13, -50.0f);
    EXPECT_EQ (table.getMin (11, 2), -50.0f);
    table.setMaxAll (4, -1.0f);
    EXPECT_EQ (table.getMax (4, -1), -1.0f);

    table.resize (1);
    EXPECT_EQ (table.getNumChannels(), 1);
    EXPECT_EQ (table.getMin (2, 0), -50.0f);
}

// The rings go with their sets: a full ring would uncount its values from the emptied sets.
TEST (AnalysisReset, ForgetsTimelineSetsAndTheirRings)
{
    LoudnessParams params;
    LoudnessHistory history;
    history.setEngine (&params, nullptr, false);
    history.resize (2, 8, 512.0, true, true);
    LoudnessTimeline analysis;
    analysis.prepare (2);
    analysis.getSlot (9, 0, 1);

    history.measurements.applyLevel (1, 0, 0, -20.0f);
    history.measurements.applyGain (0, 3, -2.0f, -3.0f);
    LoudnessAnalysisReset::clearStore (analysis, history);

    EXPECT_EQ (analysis.getBlockCount(), 0);
    // Clearing keeps the two-channel layout: 6 types per channel and 6 linked ones, 6 * 2 + 6 =
    // 18.
    EXPECT_EQ (analysis.getStride(), 18);
    EXPECT_EQ (history.levelSet.getTotal (1, 0, 0), 0);
    EXPECT_EQ (history.gainSet.getTotal (0, 3, 2), 0);
    EXPECT_EQ (history.levelSet.getBinCount(), 9002);
    EXPECT_EQ (history.getRingPushCount (1, 0, 0, false), 0);

    // The display histograms live again afterwards.
    history.measurements.applyLevel (1, 0, 0, -20.0f);
    EXPECT_EQ (history.getRingPushCount (1, 0, 0, false), 1);
}

// Learned ranges are ordinary writes: the routing and the host hear them.
TEST_F (Learning, LearnedRangesAreRouted)
{
    struct Heard : PluginParamsListener
    {
        void floatParamChanged (int index, bool silent, float, float) override
        {
            if (index == PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS && ! silent)
                ++routed;
        }

        int routed = 0;
    } heard;

    params.addListener (&heard);
    for (int i = 0; i < 30; ++i)
        block (-23.0f);
    // heard lives on this test's stack while params belongs to the fixture and outlives it, so it
    // must be taken off before the body ends.
    params.removeListener (&heard);

    EXPECT_GT (heard.routed, 0);
}

/*
 * Builds small engines with hand-written timeline summaries and checks two results drawn from
 * them: the mean level for a loudness kind, channel and series, and the verdict on whether input
 * and output levels differ. The means tests fill the analysis state first and then collect, since
 * collectTimelineMeans() puts its results in public tables of the engine it is called on. The
 * comparison tests skip the timeline and write the level maps directly, after choosing the
 * loudness kind through a parameter.
 */
#include "AnalysisTestSupport.h"

#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <gtest/gtest.h>

using namespace analysis_test;

TEST (TimelineMeans, MeansOfFiniteValuesPerKindChannelAndSeries)
{
    LoudnessTest fixture (0);
    prepareEngine (fixture, 2, 48000.0);

    // Without blocks every (kind, channel, series) is minus infinity.
    fixture.collectTimelineMeans();
    EXPECT_EQ (fixture.timelineInputMeans[LOUDNESS_TYPE_MOMENTARY][1], minusInfinity);
    EXPECT_EQ (fixture.timelineOutputMeans[LOUDNESS_TYPE_INTEGRATED_LINKED][0], minusInfinity);
    EXPECT_EQ (fixture.timelineInputMeans[LOUDNESS_TYPE_RMS_LINKED].size(), 1u);

    writeSource (fixture, LOUDNESS_TYPE_MOMENTARY, 0, { -30.0f, minusInfinity, -20.0f });
    writeSource (fixture, LOUDNESS_TYPE_MOMENTARY, 1, { minusInfinity, minusInfinity });

    {
        // The access object lives only inside these braces, so the analysis state is released
        // again before the means are collected.
        const PluginLocked<LoudnessAnalysisState>::Access access (fixture.getAnalysisState());
        access->analysisTimeline.getSlot (2, LOUDNESS_TYPE_SAMPLE_PEAK_LINKED, 0).set (MEASUREMENT_TYPE_OUTPUT, -6.0f);
    }

    const auto& source = fixture.collectTimelineMeans();
    EXPECT_EQ (&source, &fixture.timelineInputMeans);
    // Silent blocks are left out of both sum and count: (-30 + -20) / 2 = -25. Counting the middle
    // block would drag the mean to minus infinity.
    EXPECT_EQ (fixture.timelineInputMeans[LOUDNESS_TYPE_MOMENTARY][0], -25.0f);
    EXPECT_EQ (fixture.timelineInputMeans[LOUDNESS_TYPE_MOMENTARY][1], minusInfinity); // all silent
    EXPECT_EQ (fixture.timelineThirdMeans[LOUDNESS_TYPE_MOMENTARY][0], minusInfinity);
    EXPECT_EQ (fixture.timelineOutputMeans[LOUDNESS_TYPE_SAMPLE_PEAK_LINKED][0], -6.0f);

    // Another engine's timeline replaces what was there.
    LoudnessTest other (0);
    prepareEngine (other, 1, 48000.0);
    writeSource (other, LOUDNESS_TYPE_MOMENTARY, 0, { -12.0f });
    fixture.collectTimelineMeans (&other);
    EXPECT_EQ (fixture.timelineInputMeans[LOUDNESS_TYPE_MOMENTARY][0], -12.0f);
}

TEST (TimelineMeans, UnchangedComparesTheCurrentKindOnEveryChannel)
{
    LoudnessTest fixture (0);
    prepareEngine (fixture, 2, 48000.0);
    fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM, false);

    EXPECT_FALSE (fixture.unchanged()); // never-written summaries compare nothing

    fixture.inputLevels[LOUDNESS_TYPE_SHORT_TERM] = { { 0, -20.0f }, { 1, -21.0f } };
    fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM] = { { 0, -19.0f } };
    EXPECT_FALSE (fixture.unchanged (100.0f)); // channel 1 of the second run missing
    EXPECT_TRUE (fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM].count (1) == 0); // and not created by the look-up
    fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM][1] = -20.5f;

    struct Case
    {
        float tolerance, offset;
        bool expected;
    };

    // Channel 0 differs by 1.0 and channel 1 by 0.5. A tolerance of 1.0 passes, so the limit is
    // inclusive. Offset 0.75 leaves 0.25 on both channels, inside 0.5. Offset 1.0 clears channel 0
    // but leaves 0.5 on channel 1, above 0.1.
    const Case cases[] { { 0.0f, 0.0f, false }, { 0.99f, 0.0f, false }, { 1.0f, 0.0f, true }, { 0.5f, 0.75f, true }, { 0.1f, 1.0f, false } };

    for (const auto& c : cases)
        EXPECT_EQ (fixture.unchanged (c.tolerance, c.offset), c.expected) << c.tolerance << " " << c.offset;

    // A NaN difference never fails; a linked kind compares channel 0 only.
    fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM][1] = std::nanf ("");
    fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM][0] = -20.0f;
    EXPECT_TRUE (fixture.unchanged());

    fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED, false);
    // Channel 1 has no counterpart in the output map, which would fail an unlinked kind.
    fixture.inputLevels[LOUDNESS_TYPE_SHORT_TERM_LINKED] = { { 0, -20.0f }, { 1, -40.0f } };
    fixture.outputLevels[LOUDNESS_TYPE_SHORT_TERM_LINKED] = { { 0, -20.0f } };
    EXPECT_TRUE (fixture.unchanged());
}

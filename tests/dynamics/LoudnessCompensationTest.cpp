/*
 * Checks how loudness compensation learns a gain towards a target level, and which gain is applied
 * and shown during and after learning. The tests drive one state object and one parameter table
 * side by side: typically a parameter is set, the matching change function is called, and a block
 * of measurements goes through update(). Some steps leave out the change call or run a block
 * before it, because the result must hold in that order too. State carries over between the steps
 * of a test, while googletest builds a fresh fixture for each test.
 */
#include "zyv_loudness/dynamics/LoudnessCompensation.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Learning on, target -14, "Average" mode, one output measurement per channel. */
struct CompensationFixture : public ::testing::Test
{
    CompensationFixture()
    {
        params.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS, false, nullptr, -14.0f);
        params.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_AVERAGE, false);
        params.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true, false);
        // Runs after the three setters, so the state is synced with learning already on.
        syncCompensationSettings (state, params);
    }

    // Feeds one value per channel to the learner and returns its answer, true when the learned
    // gain changed. The callback looks the values up by channel index, and their number is passed
    // as the channel count, so an index below that count stays inside the vector.
    bool update (std::vector<float> values)
    {
        measurements = std::move (values);
        return updateCompensationLearnedGain (state, params, static_cast<int> (measurements.size()),
                                              [this] (int channel, int type, bool average)
                                              {
                                                  lastType = type;
                                                  lastAverage = average;
                                                  return measurements[static_cast<size_t> (channel)];
                                              });
    }

    LoudnessParams params;
    LoudnessCompensationFeature state;
    std::vector<float> measurements;
    // Stays -1 until the learner asks for a measurement.
    int lastType = -1;
    bool lastAverage = false;
};
} // namespace

TEST_F (CompensationFixture, LearnsTheDifferenceToTheTargetWithinLimits)
{
    // The rows share one state, so their order matters: "changed" is relative to the gain the
    // previous row left. -20 gives -14 + 20 = 6; -40 would give 26 and is held at 12; 0 would give
    // -14 and is held at -12. At 20 the limit yields -12 again, so nothing changes, and -infinity
    // leaves the gain alone.
    struct Case { float measured; bool changed; float learned; };
    const Case cases[] = {
        { -20.0f, true, 6.0f },
        { -20.005f, false, 6.0f },   // within 0.01 dB of the learned gain
        { -40.0f, true, 12.0f },
        { 0.0f, true, -12.0f },
        { 20.0f, false, -12.0f },
        { -infinity, false, -12.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (update ({ c.measured }), c.changed) << c.measured;
        EXPECT_FLOAT_EQ (state.learnedGainDb, c.learned) << c.measured;
        EXPECT_FLOAT_EQ (getCompensationGainDb (state, params), c.learned);
        EXPECT_FLOAT_EQ (getCompensationShownGainDb (state, params), c.learned);
    }
}

TEST_F (CompensationFixture, MeasuresTheMeanOfFiniteChannels)
{
    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, false);

    // (-20 - 30 - 10) / 3 = -20, hence 6 dB. The silent channel counts neither in the sum nor in
    // the divisor.
    EXPECT_TRUE (update ({ -20.0f, -30.0f, -infinity, -10.0f }));
    EXPECT_FLOAT_EQ (state.learnedGainDb, 6.0f);
    EXPECT_EQ (lastType, 1);
    EXPECT_TRUE (lastAverage);

    // Silence everywhere: nothing learned yet, the stage adds 0 dB.
    state.learning = false;
    // Cleared by hand, since a silent block keeps the gain learned before it and the 6 dB from
    // above would remain.
    state.learnedGainDb = 0.0f;
    state.learnRuns = 0;
    state.shownGainDb = 0.0f;
    syncCompensationSettings (state, params);
    EXPECT_FALSE (update ({ -infinity, -infinity }));
    EXPECT_EQ (getCompensationGainDb (state, params), 0.0f);

    // A linked type measures channel 0 only.
    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6, false);
    // Channel 0 gives -14 + 18 = 4. With channel 1 included the mean would be -29 and the gain 15,
    // held at 12.
    EXPECT_TRUE (update ({ -18.0f, -40.0f }));
    EXPECT_FLOAT_EQ (state.learnedGainDb, 4.0f);

    // "Integrated" mode reads the integrated type, linked with "channelLink", without averaging.
    params.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_INTEGRATED, false);
    // The return value does not matter here; the call records what the learner asks for. The
    // loudness type parameter is still 6, yet type 10 is read.
    update ({ -14.0f, -14.0f });
    EXPECT_EQ (lastType, 10);
    EXPECT_FALSE (lastAverage);
    params.setBool (PLUGIN_PARAM_BOOL_CHANNEL_LINK, true, false);
    update ({ -14.0f });
    EXPECT_EQ (lastType, 11);
}

TEST_F (CompensationFixture, NotLearningUsesTheSetGain)
{
    params.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    onCompensationLearnChanged (state, params, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 3.0f);

    // With learning on, -20 would teach 6 dB; here the set 3 dB is both applied and shown.
    EXPECT_FALSE (update ({ -20.0f }));
    EXPECT_FALSE (state.learning);
    EXPECT_EQ (state.learnedGainDb, 0.0f);
    EXPECT_EQ (getCompensationGainDb (state, params), 3.0f);
    EXPECT_EQ (getCompensationShownGainDb (state, params), 3.0f);
}

TEST_F (CompensationFixture, SwitchingLearningOffKeepsTheLearnedGain)
{
    onCompensationLearnChanged (state, params, true);
    EXPECT_EQ (state.learnRuns, 1);
    update ({ -20.0f });

    params.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    onCompensationLearnChanged (state, params, false);
    // Ending the run copies the learned 6 dB into the set gain, which is the one used once
    // learning is off.
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), 6.0f);
    EXPECT_FLOAT_EQ (state.shownGainDb, 6.0f);
    EXPECT_FALSE (state.learning);

    // Already within 0.01 dB: nothing is written.
    params.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 6.005f);
    // Set by hand so the next call sees a run ending with 6 dB still learned. The set gain is only
    // 0.005 away, so it stays, and the shown gain follows it rather than the learned value.
    state.learning = true;
    onCompensationLearnChanged (state, params, false);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), 6.005f);
    EXPECT_EQ (state.shownGainDb, 6.005f);

    // Not learning before: the set gain stays whatever the learned value.
    params.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, -2.0f);
    onCompensationLearnChanged (state, params, false);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), -2.0f);
}

TEST_F (CompensationFixture, ModeChangeRestartsOnlyARunningLearn)
{
    update ({ -20.0f });
    // Kept as a base, so the checks below count restarts whatever number the setup left.
    const std::int32_t runs = state.learnRuns;

    onCompensationModeChanged (state, params, COMPENSATION_MODE_AVERAGE); // unchanged
    EXPECT_FLOAT_EQ (state.learnedGainDb, 6.0f);

    params.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_INTEGRATED, false);
    onCompensationModeChanged (state, params, COMPENSATION_MODE_INTEGRATED);
    EXPECT_EQ (state.learnedGainDb, 0.0f);
    EXPECT_EQ (state.shownGainDb, 0.0f);
    EXPECT_EQ (state.learnRuns, runs + 1);
    EXPECT_EQ (state.mode, COMPENSATION_MODE_INTEGRATED);

    update ({ -20.0f });
    // Only the table changes here, without onCompensationLearnChanged. The mode change must notice
    // by itself that learning is off: it takes the new mode and ends the run, but keeps the 6 dB
    // and counts no restart.
    params.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    params.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_AVERAGE, false);
    onCompensationModeChanged (state, params, COMPENSATION_MODE_AVERAGE);
    EXPECT_FLOAT_EQ (state.learnedGainDb, 6.0f);
    EXPECT_EQ (state.learnRuns, runs + 1);
    EXPECT_EQ (state.mode, COMPENSATION_MODE_AVERAGE);
    EXPECT_FALSE (state.learning);
}

// The audio thread may run a block between the table's change and the routing: the run
// that just ended must still keep what it learned.
TEST_F (CompensationFixture, ABlockBetweenLearnOffAndItsRoutingLosesNoGain)
{
    onCompensationLearnChanged (state, params, true);
    update ({ -20.0f });

    params.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    // This block must not end the run in a way that hides it from the next call. A call that finds
    // no run leaves the set gain as it is, and the learned 6 dB would never reach the parameter.
    EXPECT_FALSE (update ({ -30.0f }));          // the audio thread: not learning any more
    onCompensationLearnChanged (state, params, false); // then the parameter thread

    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), 6.0f);
    EXPECT_FALSE (state.learning);
}

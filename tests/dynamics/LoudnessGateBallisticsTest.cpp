#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/dynamics/LoudnessChannelGainState.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
/** 48 kHz, engine blocks of 480 samples; the release set (acting on the attack time) under test. */
struct GateFixture : public ::testing::Test
{
    GateFixture()
    {
        params.setSampleRate (48000.0f);
        params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 480.0f);
    }

    void setReleaseSet (int mode, float ms, float holdMs)
    {
        params.setInt (PLUGIN_PARAM_INT_GATE_RELEASE_MODE, mode, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_GATE_RELEASE_MS, false, nullptr, ms);
        params.setFloat (PLUGIN_PARAM_FLOAT_GATE_RELEASE_HOLD_MS, false, nullptr, holdMs);
    }

    /** One block as the gain stage runs it; answers the attack time the gate leaves. */
    float block (float level, float attack = 1000.0f, float release = 2000.0f)
    {
        applyGateBallistics (params, state, attack, false, false, level, threshold);
        applyGateBallistics (params, state, release, true, true, level, threshold);
        return attack;
    }

    LoudnessParams params;
    LoudnessChannelGainState state;
    const float threshold = -40.0f;
};
} // namespace

TEST_F (GateFixture, SyncLeavesTimesButCounts)
{
    setReleaseSet (LOUDNESS_GATE_SYNC, 100.0f, 100.0f);

    for (const float level : { -30.0f, -50.0f, -50.0f, -30.0f })
        EXPECT_EQ (block (level), 1000.0f);

    // Crossings at 0 (4800 - 0), 1 (4800 - 4800) and 3 (4800 - 960), then one more block.
    EXPECT_TRUE (state.gateAbove);
    EXPECT_EQ (state.gateCounter, 4320.0f);
}

TEST_F (GateFixture, MsModeSwitchesToTheGateTime)
{
    setReleaseSet (LOUDNESS_GATE_MS, 100.0f, 0.0f); // T = 4800, H = 0

    EXPECT_EQ (block (-50.0f), 4800.0f);
    EXPECT_EQ (block (std::numeric_limits<float>::quiet_NaN()), 4800.0f); // NaN counts as below
    EXPECT_EQ (block (-30.0f), 1000.0f);

    // A gate time of 0 ms gives the fastest ballistics below the threshold.
    setReleaseSet (LOUDNESS_GATE_MS, 0.0f, 0.0f);
    EXPECT_EQ (block (-50.0f), 0.0f);
}

TEST_F (GateFixture, MsModeHoldsTheGateTimeAfterComingBack)
{
    setReleaseSet (LOUDNESS_GATE_MS, 100.0f, 20.0f); // T = 4800, H = 960: two blocks

    state.gateAbove = true;
    state.gateCounter = 1.0e6f;
    EXPECT_EQ (block (-50.0f), 1000.0f); // below, in hold
    EXPECT_EQ (block (-50.0f), 1000.0f);
    EXPECT_EQ (block (-50.0f), 4800.0f); // hold over
    EXPECT_EQ (block (-30.0f), 4800.0f); // above, in hold
    EXPECT_EQ (block (-30.0f), 4800.0f);
    EXPECT_EQ (block (-30.0f), 1000.0f);
}

TEST_F (GateFixture, SoftModeBlendsOverTheHoldAndHandsTheCounterOver)
{
    setReleaseSet (LOUDNESS_GATE_MS_SOFT, 100.0f, 100.0f); // T = 4800, H = 4800
    const float t = 1000.0f, gate = 4800.0f;

    state.gateAbove = true;
    state.gateCounter = 1.0e6f; // a long phase above

    EXPECT_EQ (block (-50.0f), t); // v = 0
    EXPECT_FLOAT_EQ (block (-50.0f), 0.9f * t + 0.1f * gate);
    EXPECT_FLOAT_EQ (block (-50.0f), 0.8f * t + 0.2f * gate);
    EXPECT_FLOAT_EQ (block (-50.0f), 0.7f * t + 0.3f * gate);
    EXPECT_EQ (state.gateCounter, 1920.0f);

    // Back above at counter 1440 (v = 0.3): the counter becomes 3360, v = 0.7, the same blend.
    state.gateCounter = 1440.0f;
    const auto blended = block (-30.0f);
    EXPECT_FLOAT_EQ (blended, 0.7f * t + 0.3f * gate);
    EXPECT_EQ (state.gateCounter, 3360.0f + 480.0f);

    // From counter 4800 on the computed time is back.
    for (int i = 0; i < 3; ++i)
        block (-30.0f);

    EXPECT_EQ (block (-30.0f), t);

    // Below for the whole hold: the gate time from the tenth block on.
    for (int i = 0; i < 10; ++i)
        block (-50.0f);

    EXPECT_EQ (block (-50.0f), gate);
}

TEST_F (GateFixture, AttackSetActsOnTheReleaseTime)
{
    setReleaseSet (LOUDNESS_GATE_SYNC, 0.0f, 0.0f);
    params.setInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE, LOUDNESS_GATE_MS, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_GATE_ATTACK_MS, false, nullptr, 10.01f); // 480.48 → 481 samples

    float attack = 1000.0f, release = 2000.0f;
    applyGateBallistics (params, state, attack, false, false, -50.0f, threshold);
    applyGateBallistics (params, state, release, true, true, -50.0f, threshold);
    EXPECT_EQ (attack, 1000.0f);
    EXPECT_EQ (release, 481.0f);
}

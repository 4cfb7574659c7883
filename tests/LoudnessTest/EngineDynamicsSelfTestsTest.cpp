// The dynamics and metering self tests against the real engine: the faults they found, and
// that the checks can fail.
#include "../support/SelfTestFailureText.h"

#include "zyv_common/tests/PluginTestContext.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST (EngineDynamicsSelfTests, JumpPolicyIsWhatTheGainDoes)
{
    // Each measurement builds its own fixture, so no gain state carries over from one policy to
    // the next.
    const auto gainOf = [] (bool jumpAtStart, bool discontinuity, bool jumpAtDiscontinuity)
    {
        LoudnessTest fixture (30);
        return fixture.measureJumpGainDb (jumpAtStart, discontinuity, jumpAtDiscontinuity);
    };

    // Expected gain is output minus input: -23 - (-6) = -17 dB. Where the policy jumps, the
    // measurement lands within 1 dB of that; where it does not, the gain is still near 0 dB. The
    // last two cases differ only in the discontinuity flag.
    const auto curveGainDb = -17.0f; // -6 dB in, -23 dB out
    EXPECT_NEAR (gainOf (true, false, false), curveGainDb, 1.0f);
    EXPECT_NEAR (gainOf (false, false, false), 0.0f, 1.0f);
    EXPECT_NEAR (gainOf (false, true, true), curveGainDb, 1.0f);
    EXPECT_NEAR (gainOf (false, true, false), 0.0f, 1.0f);

    LoudnessTest fixture (30);
    EXPECT_EQ (failureTextOf ([&] { fixture.runDiscontinuityTest(); }), "");
}

TEST (EngineDynamicsSelfTests, DormantGroupsNeverPassAndTheContourResponseDoes)
{
    PluginTests runner (juce::StringArray { "--test-thread-count=2" });
    // Capture begins before the first group starts and ends after the wait, so output from the
    // worker threads stays out of this test's own log.
    testing::internal::CaptureStdout();
    LoudnessTest::startEqualizerContourTests (&runner);
    LoudnessTest::startLevelerGateBallisticsTests (&runner);
    LoudnessTest::startGuardModeTests (&runner);
    LoudnessTest::startContourFrequencyResponseTests (&runner);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilComplete (120000));
    testing::internal::GetCapturedStdout();

    const auto results = runner.getResults();
    // The exact sizes are asserted before the loop below, which would otherwise pass without
    // checking anything if a group were empty.
    ASSERT_EQ (results.at ("Equalizer contour").size(), 4u);
    ASSERT_EQ (results.at ("Guard mode").size(), 19u);
    ASSERT_EQ (results.at ("Leveler gate ballistics").size(), 1u);
    EXPECT_EQ (results.at ("Guard mode").count ("GuardMode (mode: Tail Guard, timingMode: Tight (25ms))"), 1u);

    // These groups are expected to fail: a single passing entry in them fails this test, and the
    // message names it.
    for (const auto* category : { "Equalizer contour", "Guard mode", "Leveler gate ballistics" })
        for (const auto& [name, result] : results.at (category))
            EXPECT_FALSE (result.passed) << category << " :: " << name;

    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // and whatever follows the first line is left open.
    EXPECT_EQ (results.at ("Leveler gate ballistics").at ("Leveler-gate-ballistics").failureText.rfind ("Test failure: false\n", 0), 0u);

    const auto& contour = results.at ("Contour frequency response").at ("Initial stereo response");
    EXPECT_TRUE (contour.passed) << contour.failureText;
}

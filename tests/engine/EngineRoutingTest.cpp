/*
 * Checks where a parameter change leads once it is routed: old parameters hand their values to
 * their successors, others update distribution bounds, latency, display hints, appearance or
 * learning. The tests store a starting state silently, make one routed change and read the effect
 * through the engine's getters or fields. The starting values matter, because they must differ
 * from the expected ones for the check to prove anything. A counting listener shows which changes
 * reach the listeners.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Counts are enough here, since the tests ask whether news came and not what it carried.
struct ConfigurationCounter : LoudnessListener
{
    void configurationChanged (std::int32_t, std::int32_t, bool, double) override { ++configurations; }
    void refreshAppearance() override { ++appearances; }

    int configurations = 0;
    int appearances = 0;
};

// Leaves the engine at its defaults, so a test has to set the parameters that its numbers depend
// on. The listener is removed in the destructor because it is destroyed before the engine.
struct RoutedEngine : ::testing::Test
{
    RoutedEngine() { engine.addListener (&counter); }
    ~RoutedEngine() override { engine.removeListener (&counter); }

    Loudness engine;
    ConfigurationCounter counter;
};
} // namespace

TEST_F (RoutedEngine, LegacyIntegersForwardToTheirSuccessors)
{
    struct Case { int index; int value; int successor; int expected; };
    // Some successors number their choices differently: for the history units 2 becomes 3 but 5
    // becomes 0. Others take the value over as it is.
    const Case cases[] = {
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 2, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 3 },
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 5, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0 },
        { PLUGIN_PARAM_INT_TIMING_MODE_V2, 0, PLUGIN_PARAM_INT_TIMING_MODE_V3, 1 },
        { PLUGIN_PARAM_INT_TIMING_MODE_V2, 3, PLUGIN_PARAM_INT_TIMING_MODE_V3, 4 },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, 1, PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 2 },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, 0, PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 0 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V2, 2, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 3 },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE, 4, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 4 },
        { PLUGIN_PARAM_INT_FFT_SCALE_TYPE, 2, PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, 2 },
    };

    for (const auto& c : cases)
    {
        // Start from a value the change moves away from, silently.
        engine.setInt (c.index, c.value == 7 ? 8 : 7, true);
        // 9, or 8 if 9 were expected, so the successor cannot hold the expected value already and
        // pass without forwarding.
        engine.setInt (c.successor, c.expected == 9 ? 8 : 9, true);
        engine.setInt (c.index, c.value, false);
        EXPECT_EQ (engine.getInt (c.successor), c.expected) << LoudnessParams::getParamIntId (c.index) << " " << c.value;
    }
}

TEST_F (RoutedEngine, TimingModeSetsTheV3ModeAndLowLatency)
{
    struct Case { int mode; int v3; bool lowLatency; };
    // One old mode splits into two settings. Modes 6 and 2 both give 3 and differ in low latency;
    // 4 and 9 do the same for 1.
    const Case cases[] = { { 6, 3, true }, { 2, 3, false }, { 9, 1, false }, { 4, 1, true }, { 7, 4, true } };

    for (const auto& c : cases)
    {
        // 100 is none of the modes tested, so the next call is a change in each case.
        engine.setInt (PLUGIN_PARAM_INT_TIMING_MODE, 100, true);
        engine.setInt (PLUGIN_PARAM_INT_TIMING_MODE, c.mode, false);
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3), c.v3) << c.mode;
        EXPECT_EQ (engine.getBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), c.lowLatency) << c.mode;
    }
}

TEST_F (RoutedEngine, LegacyFloatsAndBooleansForward)
{
    engine.setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN, false, nullptr, 2.0f);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3), 2.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_RATIO, false, nullptr, 0.25f);
    // The ratio becomes a percentage: 0.25 * 100 = 25.
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), 25.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, false, nullptr, 12.5f);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 12.5f);

    // Silently true first, so that the routed false is a change. Off then maps to mode 2 and on to
    // mode 0.
    engine.setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, true, true);
    engine.setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, false, false);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 2);
    engine.setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, true, false);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0);
}

TEST_F (RoutedEngine, DistributionBoundsFollowTheirParameters)
{
    engine.prepare (256, 2, 2, 48000.0);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true);
    // The maximum is stored silently; the routed minimum then applies both.
    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, true, nullptr, -10.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, false, nullptr, -30.0f);

    ASSERT_EQ (engine.distributionBounds.size(), 2u);

    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine.distributionBounds[c].pairs[1], (std::pair { -30.0f, -10.0f }));
        // The second pair holds centre and width: (-30 + -10) / 2 = -20 and -10 - -30 = 20.
        EXPECT_EQ (engine.distributionCentres[c].pairs[1], (std::pair { -20.0f, 20.0f }));
        EXPECT_EQ (engine.distributionBounds[c].pairs[0], (std::pair { -70.0f, 0.0f })); // other types untouched
    }

    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS, true, nullptr, -23.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE, false, nullptr, 8.0f);
    // The other way round, bounds come from centre and width: -23 minus and plus 8 / 2 gives -27
    // and -19.
    EXPECT_EQ (engine.distributionBounds[1].pairs[1], (std::pair { -27.0f, -19.0f }));
    EXPECT_EQ (engine.distributionCentres[1].pairs[1], (std::pair { -23.0f, 8.0f }));
}

TEST_F (RoutedEngine, SilentChangesAreNotRouted)
{
    // With both budgets at 0 the latency is exactly one block, so it reveals the block size in
    // force.
    for (const auto units : { PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS })
        engine.setInt (units, 0, true);

    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, 0.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 0.0f);
    engine.prepare (256, 2, 2, 48000.0);
    // Read from the engine instead of written out, since the test has not set a block size yet.
    const auto latency = engine.getLatencySamples();
    counter.configurations = 0;

    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, true, nullptr, 50.0f);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, true);
    EXPECT_EQ (counter.configurations, 0);
    EXPECT_EQ (engine.getLatencySamples(), latency);

    engine.reconfigureCurrent (false);
    // The stored values take effect now: 50 ms * 48000 Hz = 2400 samples.
    EXPECT_EQ (engine.getLatencySamples(), 2400);

    // Routed: the block size change reconfigures at once.
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 20.0f);
    EXPECT_EQ (engine.getLatencySamples(), 960);
}

TEST_F (RoutedEngine, HintsAppearanceAndSourceRange)
{
    // Suppression has to end first, or the change below would leave no hint to check.
    engine.endDisplayHintSuppression();
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 91.0f);
    EXPECT_EQ (engine.getDisplayHintKind(), 1);
    // For a hint of kind 1 the value is the index of the changed parameter, not its new setting.
    EXPECT_EQ (engine.getDisplayHintValue(), PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE);
    EXPECT_EQ (counter.configurations, 0);

    engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, ! engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK), false);
    EXPECT_EQ (counter.appearances, 1);

    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, true, nullptr, -50.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, nullptr, -40.0f);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 3, true);
    // 13 follows the current loudness type: type 3 reads the dBFS minimum, type 0 the LUFS one.
    EXPECT_EQ (engine.getSourceMin (13), -50.0f);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, true);
    EXPECT_EQ (engine.getSourceMin (13), -40.0f);

    // Unlike 13, 8 does not follow the parameter: the type is 0 at this point, yet the dBFS
    // maximum is written.
    engine.setSourceMax (8, -3.0f);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS), -3.0f);
}

TEST_F (RoutedEngine, CompensationLearningFollowsItsParameters)
{
    EXPECT_EQ (engine.LoudnessCompensationFeature::mode, 0);

    // Learning is stored as off so that the routed true is a change, which starts exactly one run.
    engine.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, true);
    engine.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true, false);
    EXPECT_TRUE (engine.LoudnessCompensationFeature::learning);
    EXPECT_EQ (engine.LoudnessCompensationFeature::learnRuns, 1);
}

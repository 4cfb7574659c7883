/*
 * Puts parameter values into a Loudness engine that is never prepared and checks what its getters
 * make of them: sample counts, block counts, windows, ranges and clamped gains. The shared fixture
 * fixes the sample rate, block size and budgets, and the tests change single parameters on top of
 * that. The getters reflect the parameters as they stand at the call, so a test sets units, value
 * and tempo first and reads afterwards. Values set earlier in a test stay in force for its later
 * checks.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamClasses.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// An engine at 48 kHz with a block size of 512 samples and no budgets.
struct TimesEngine : ::testing::Test
{
    TimesEngine()
    {
        // The counts expected below from milliseconds, beats and seconds rest on this rate: 1 ms
        // is 48 samples.
        engine.setSampleRate (48000.0f);
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 512.0f);
        // With units 0 the number is taken as samples, so a budget test can later pass plain
        // sample counts.
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 0.0f);
        setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, 0.0f);
    }

    // Silent: these tests look at conversions, not at the routing.
    void setFloat (int index, float value) { engine.setFloat (index, true, nullptr, value); }
    // The silent flag comes last here and in setBool, but second in the engine's setFloat.
    void setInt (int index, int value) { engine.setInt (index, value, true); }
    void setBool (int index, bool value) { engine.setBool (index, value, true); }

    Loudness engine;
};
} // namespace

TEST_F (TimesEngine, AttackConvertsFromEveryUnitRoundingUp)
{
    struct Case { int units; float value; float tempo; int expected; };
    // Minus infinity stands for a missing tempo. A beat then lasts as long as at 128 beats per
    // minute: 60000 / 128 = 468.75 ms, or 22500 samples.
    const Case cases[] = {
        { 1, 10.01f, -std::numeric_limits<float>::infinity(), 481 },  // 480.48 rounded up
        { 1, 0.0f, -std::numeric_limits<float>::infinity(), 0 },
        { 1, -5.0f, -std::numeric_limits<float>::infinity(), 0 },      // floor 0
        { 2, 1.0f, -std::numeric_limits<float>::infinity(), 22500 },   // 468.75 ms per beat without a tempo
        { 2, 1.0f, 120.0f, 24000 },                                    // 500 ms per beat
        { 2, 1.0f, 0.0f, 0 },                                          // tempo 0 ends at the floor
        { 0, 123.4f, 120.0f, 124 },
    };

    for (const auto& c : cases)
    {
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, c.units);
        // The same number goes into the sample, millisecond and beat parameters, so the units
        // alone decide how it is read: 123.4 as samples gives 124.
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK, c.value);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, c.value);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, c.value);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, 1.0f);
        engine.setHostTempo (c.tempo);
        EXPECT_EQ (engine.getAttack(), c.expected) << "units " << c.units << " value " << c.value << " tempo " << c.tempo;
    }
}

// Two tempos are in play: release follows the host tempo at once, while the look-ahead budget and
// block size use the one given to setTempo.
TEST_F (TimesEngine, BudgetsUseTheLatchedTempoAttackTheHostTempo)
{
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 2);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN, 1.0f);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 2);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN, 1.0f);

    engine.setHostTempo (120.0f);
    EXPECT_EQ (engine.getRelease(), 24000);
    // The host tempo is already 120, but nothing has been latched, so the budget still uses the
    // beat of 22500 samples.
    EXPECT_EQ (engine.getLookaheadBudget(), 22500);

    engine.setTempo (engine.getHostTempo());
    EXPECT_EQ (engine.getLookaheadBudget(), 24000);

    // A latched tempo of 0 takes the budget down to 0, but the block size stops at its own floor
    // of 32 samples.
    engine.setTempo (0.0f);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 2);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, 1.0f);
    EXPECT_EQ (engine.getLookaheadBudget(), 0);
    EXPECT_EQ (engine.getBlockSizeSamples(), 32);
}

TEST_F (TimesEngine, LookaheadKeepsItsSignWithinTheBudget)
{
    // At 48 samples per ms, -10 ms is -480 samples and is cut to -200 by a budget of 200. 1 ms is
    // 48 samples and passes unchanged.
    struct Case { float ms; float budget; int expected; };
    const Case cases[] = { { -10.0f, 200.0f, -200 }, { 10.0f, 200.0f, 200 }, { 10.0f, 0.0f, 0 }, { -10.0f, 0.0f, 0 }, { 1.0f, 200.0f, 48 } };

    for (const auto& c : cases)
    {
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, c.ms);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, c.budget);
        EXPECT_EQ (engine.getLookahead(), c.expected) << c.ms << " ms, budget " << c.budget;
    }

    // Percent units take the magnitude of the look-ahead.
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, -20.0f);
    // The last case left the budget at 200 samples, yet 50 percent is taken from the full 20 ms:
    // 960 / 2 = 480. The clamped look-ahead would give 100.
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 3);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, 50.0f);
    EXPECT_EQ (engine.getAttack(), 480);
}

TEST_F (TimesEngine, BlockCountsAndWindows)
{
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 10.0f);
    EXPECT_EQ (engine.getBlockSizeSamples(), 32);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 512.0f);

    // The budget is rounded up to whole blocks of 512, so 513 needs two. The ring holds twice that
    // count plus two: 2, 4, 4 and 6 blocks.
    for (const auto& [budget, blocks] : { std::pair { 0, 0 }, { 1, 1 }, { 512, 1 }, { 513, 2 } })
    {
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, static_cast<float> (budget));
        EXPECT_EQ (engine.getBudgetBlockCount(), blocks) << budget;
        EXPECT_EQ (engine.getBlockRingSize(), 2 * blocks + 2);
    }

    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1);
    EXPECT_EQ (engine.getWindowMs (13, false), 3000.0f);
    // This window is one block long, 512 samples or about 10.67 ms.
    EXPECT_NEAR (engine.getWindowMs (4, false), 512.0f * 1000.0f / 48000.0f, 1e-4f);
    // 144512 / 512 is 282.25, hence 283 blocks.
    EXPECT_EQ (engine.getAnalysisWindowSamples (13), 512 * 283); // (512 + 144000) rounded up to blocks

    // The expected 1200 samples are 25 ms at 48 kHz.
    setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, 7);
    EXPECT_EQ (engine.getTimingWindowSamples(), 1200);

    setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
    setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
    EXPECT_EQ (engine.getHistoryLengthSamples(), 480000);

    EXPECT_EQ (LoudnessParams::getLimiterCeilingParam (0), PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY);
    // Index 9 has the same ceiling parameter as index 0.
    EXPECT_EQ (LoudnessParams::getLimiterCeilingParam (9), PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY);
    EXPECT_EQ (LoudnessParams::getLimiterCeilingParam (3), PLUGIN_PARAM_FLOAT_LIMITER_CEILING_TRUE_PEAK);
    EXPECT_EQ (LoudnessParams::getEnableParam (5), PLUGIN_PARAM_BOOL_ENABLE_INTEGRATED);
}

TEST_F (TimesEngine, ReadOutArithmetic)
{
    // The count is rounded up to a whole block, while the quotient keeps the fraction, here about
    // 0.195.
    const auto [count, quotient] = engine.samplesToBlocks (100.0f);
    EXPECT_EQ (count, 1);
    EXPECT_FLOAT_EQ (quotient, 100.0f / 512.0f);
    // Half a second is 24000 samples or 46.875 blocks. The result is 48 blocks, one more than
    // rounding up gives.
    EXPECT_EQ (engine.secondsToBlockSamples (0.5f), 24576);

    EXPECT_EQ (engine.getInputChannelCountForType (5), 1);
    EXPECT_EQ (engine.getInputChannelCountForType (13), engine.getNumInputs());

    struct Case { float minimum, maximum, level; bool inside; };
    // Both ends belong to the range. A minimum of -70 leaves the lower end open, so -200 is
    // inside, but minus infinity stays outside. With a minimum of -40, -41 is out.
    const Case cases[] = {
        { -70.0f, 0.0f, -std::numeric_limits<float>::infinity(), false },
        { -70.0f, 0.0f, -200.0f, true },
        { -40.0f, -20.0f, -40.0f, true },
        { -40.0f, -20.0f, -20.0f, true },
        { -40.0f, -20.0f, -41.0f, false },
    };

    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0);

    for (const auto& c : cases)
    {
        setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, c.minimum);
        setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, c.maximum);
        EXPECT_EQ (engine.isInSourceRange (13, c.level), c.inside) << c.minimum << ".." << c.maximum << " " << c.level;
    }
}

TEST_F (TimesEngine, AccessorsAndValueClasses)
{
    // The parameter is a choice, not a size: 12 gives a smaller window than 9.
    setInt (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE, 12);
    EXPECT_EQ (engine.getFftSize(), 2048);
    setInt (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE, 9);
    EXPECT_EQ (engine.getFftSize(), 65536);

    setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN, -6.0f);
    setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX, 6.0f);
    // A gain this close to zero reads as exactly 0; larger ones are clamped to the range set
    // above.
    EXPECT_EQ (engine.getTrueGainDb (0.005f), 0.0f);
    EXPECT_EQ (engine.getTrueGainDb (9.0f), 6.0f);
    EXPECT_EQ (engine.getTrueGainDb (-9.0f), -6.0f);

    EXPECT_FALSE (engine.getSnapshotEnable (1));
    engine.setSnapshotEnable (1, true);
    EXPECT_FALSE (engine.getSnapshotEnable (1));

    // Ranks are clamped to 0..1.
    EXPECT_EQ (engine.getPercentileRank (0, 1.7f), 1.0f);
    EXPECT_EQ (engine.getPercentileRank (0, -0.2f), 0.0f);
    EXPECT_EQ (engine.getPercentileRank (12, 0.25f), 0.25f);

    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 3);
    EXPECT_TRUE (engine.isPeakMeasurement (13));
    EXPECT_FALSE (engine.isPeakMeasurement (0));

    // The predicates share one expectation, so a failure doesn't show which one was wrong.
    EXPECT_TRUE (isCombinedRaster (6) && hasHistoryRaster (3) && ! hasHistogramRaster (3) && isDeltaRaster (4) && isLoudnessRaster (5));
    // Settings of the EQ bands count as filter parameters; the mix and monitor mode of the
    // detector EQ do not.
    EXPECT_TRUE (isRangeOrFilterFloatParam (PLUGIN_PARAM_FLOAT_EQ_BAND_8_Q));
    EXPECT_FALSE (isRangeOrFilterFloatParam (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX));
    EXPECT_TRUE (isFilterIntParam (PLUGIN_PARAM_INT_EQ_BAND_1_TYPE));
    EXPECT_FALSE (isFilterIntParam (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE));
    EXPECT_TRUE (isFilterBoolParam (PLUGIN_PARAM_BOOL_EQ_BAND_8_ENABLED));
}

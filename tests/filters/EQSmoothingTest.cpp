/*
 * Steps the settings smoother by hand, one call per block, and checks the settings it returns. The
 * Smoother carries its state from call to call. The first step after a reset takes the target as
 * it is, so tests of limits and dither spend one step on default settings before the step they
 * examine.
 */
#include "zyv_loudness/filters/LoudnessEQSmoothing.h"

#include <gtest/gtest.h>

namespace
{
// The block length is fixed at 480 samples; attack and release are in samples too, and 0 makes a
// value arrive in one step.
LoudnessSmoothingTimes times (int attack, int release, int ballisticsType = 1)
{
    return { 480, attack, release, ballisticsType };
}

// Puts rate, dither and token last so that a test can leave them out; smoothEQSettings itself
// takes the token before the rate.
LoudnessEQ::Settings step (LoudnessEQ::Smoother& s, const LoudnessEQ::Settings& target, const LoudnessSmoothingTimes& t,
                           double rate = 48000.0, float dither = 0.0f, std::int64_t token = 0)
{
    return smoothEQSettings (s, target, t, token, 0, rate, dither);
}
} // namespace

TEST (EQSmoothing, FirstStepTakesTheTargetThenValuesMoveByBlocks)
{
    LoudnessEQ::Smoother smoother;
    initFilterSmoothing (smoother);

    LoudnessEQ::Settings target;
    target.outputGain = -3.0f;
    target.bands[0].freq = 200.0f;
    const auto first = step (smoother, target, times (4800, 4800));
    EXPECT_TRUE (smoother.initialised);
    EXPECT_EQ (first.outputGain, -3.0f);
    EXPECT_EQ (first.bands[0].freq, 200.0f);

    // A tenth of the distance per block of 480 over 4800 samples, in Hz for frequencies;
    // the discrete fields follow at once.
    target.bands[0].freq = 1200.0f;
    target.bands[0].gain = 6.0f;
    target.bands[0].type = LoudnessEQBandType::Tilt;
    target.utilHpEnabled = true;
    target.utilHpSlope = 3;
    target.outputGain = -4.0f;
    const auto next = step (smoother, target, times (4800, 4800));
    // 200 + 0.1 * (1200 - 200) = 300 Hz. Moving a tenth of the way on a logarithmic scale would
    // give about 239 Hz instead.
    EXPECT_FLOAT_EQ (next.bands[0].freq, 300.0f);
    EXPECT_FLOAT_EQ (next.bands[0].gain, 0.6f);
    // -3 + 0.1 * (-4 + 3) = -3.1 dB.
    EXPECT_FLOAT_EQ (next.outputGain, -3.1f);
    EXPECT_EQ (next.bands[0].type, LoudnessEQBandType::Tilt);
    EXPECT_TRUE (next.utilHpEnabled);
    EXPECT_EQ (next.utilHpSlope, 3);
}

TEST (EQSmoothing, SmoothedValuesAreLimited)
{
    LoudnessEQ::Smoother smoother;
    initFilterSmoothing (smoother);
    step (smoother, LoudnessEQ::Settings {}, times (0, 0), 44100.0);

    LoudnessEQ::Settings target;
    target.bands[1].freq = 30000.0f;
    target.utilHpFreq = 1.0f;
    target.bands[1].q = 50.0f;
    target.bands[1].gain = 20.0f;
    target.referenceSpl = 200.0f;
    target.outputGain = 40.0f;
    target.eqWeight = 5.0f;

    const auto s = step (smoother, target, times (0, 0), 44100.0);
    // The upper frequency limit follows the rate: 0.49 * 44100 = 21609 Hz.
    EXPECT_FLOAT_EQ (s.bands[1].freq, 21609.0f);
    EXPECT_FLOAT_EQ (s.utilHpFreq, 20.0f);
    EXPECT_FLOAT_EQ (s.bands[1].q, 20.0f);
    EXPECT_FLOAT_EQ (s.bands[1].gain, 15.0f);
    EXPECT_FLOAT_EQ (s.referenceSpl, 120.0f);
    // Output gain and EQ weight have no limit at this stage and pass through unchanged.
    EXPECT_FLOAT_EQ (s.outputGain, 40.0f);
    EXPECT_FLOAT_EQ (s.eqWeight, 5.0f);

    // No rate, no frequency limit.
    EXPECT_FLOAT_EQ (step (smoother, target, times (0, 0), 0.0).bands[1].freq, 30000.0f);
}

TEST (EQSmoothing, DitheredGridSnapsTheGainsOnly)
{
    // The token varies the dither, so the gain may land on either neighbouring grid point; 20
    // tokens check that nothing else comes out.
    for (std::int64_t token = 0; token < 20; ++token)
    {
        LoudnessEQ::Smoother smoother;
        initFilterSmoothing (smoother);
        step (smoother, LoudnessEQ::Settings {}, times (0, 0, 0));

        LoudnessEQ::Settings target;
        target.bands[2].gain = 0.05f;
        target.bands[3].gain = 1.0f;
        target.outputGain = 1.0f;
        target.bands[2].freq = 1000.05f;
        const auto s = step (smoother, target, times (0, 0, 0), 48000.0, 1.0f, token);

        // The grid step is 0.25 dB, so 0.05 goes to 0 or 0.25, while the gain of 1 dB below is
        // already on the grid and stays.
        EXPECT_TRUE (s.bands[2].gain == 0.0f || s.bands[2].gain == 0.25f) << s.bands[2].gain;
        EXPECT_FLOAT_EQ (s.bands[3].gain, 1.0f);
        EXPECT_FLOAT_EQ (s.outputGain, 1.0f);
        EXPECT_FLOAT_EQ (s.bands[2].freq, 1000.05f);
    }
}

TEST (EQSmoothing, InitialStateIsTheChannelReset)
{
    LoudnessEQ::Smoother smoother;
    // The fields are first set to other values, so the checks prove that the reset writes them and
    // does not rely on a fresh object.
    smoother.initialised = true;
    smoother.bandRates[5] = 1.0f;
    smoother.noise.lastBlock = 9;
    smoother.smoothed.outputGain = 5.0f;
    initFilterSmoothing (smoother);

    EXPECT_FALSE (smoother.initialised);
    EXPECT_EQ (smoother.bandRates[5], 0.0f);
    EXPECT_EQ (smoother.noise.lastBlock, -1);
    EXPECT_EQ (smoother.smoothed.contourType, 3);
    EXPECT_TRUE (smoother.smoothed.adaptiveQ);
    EXPECT_EQ (smoother.smoothed.outputGain, 0.0f);
    EXPECT_EQ (smoother.smoothed.bands[7].freq, 1000.0f);
    EXPECT_TRUE (smoother.smoothed.bands[7].enabled);
}

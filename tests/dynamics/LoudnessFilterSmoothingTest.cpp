#include "zyv_loudness/dynamics/LoudnessDetectorEQSmoother.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
constexpr int naturalDithered = 0;
constexpr int naturalDirect = 1;
constexpr int inertialDirect = 3;

LoudnessSmoothingTimes makeTimes (int attack, int release, int blockSize, int ballistics)
{
    LoudnessSmoothingTimes times;
    times.blockSize = blockSize;
    times.attack = attack;
    times.release = release;
    times.ballisticsType = ballistics;
    return times;
}

/** A started holder whose smoothed settings are s. */
LoudnessDetectorEQSmoother startedAt (const LoudnessDetectorEQ::Settings& s)
{
    LoudnessDetectorEQSmoother smoother;
    LoudnessDetectorEQ::resetSettings (smoother);
    smoother.step (s, makeTimes (0, 0, 480, naturalDirect), 0, 0.0f);
    return smoother;
}
} // namespace

TEST (SmoothTowards, StepsAtTheRemainingDistanceOverTheTime)
{
    // Rising uses the release time, falling the attack time; each step covers a block's
    // share of the distance still to go.
    const auto times = makeTimes (4800, 9600, 480, naturalDirect);

    float rate = 0.0f;
    auto value = smoothTowards (rate, times, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (value, 0.05f);
    EXPECT_FLOAT_EQ (rate, 1.0f / 9600.0f);
    value = smoothTowards (rate, times, value, 1.0f);
    EXPECT_FLOAT_EQ (value, 0.05f + 0.95f * 0.05f);

    rate = 0.0f;
    EXPECT_FLOAT_EQ (smoothTowards (rate, times, 1.0f, 0.0f), 0.9f);
    EXPECT_FLOAT_EQ (rate, -1.0f / 4800.0f);

    // It settles once within 0.001 of the target, and never passes it.
    value = 0.0f;
    int steps = 0;

    while (value != smoothTowards (rate, times, value, 1.0f) && steps < 1000)
    {
        value = smoothTowards (rate, times, value, 1.0f);
        ++steps;
    }

    EXPECT_LT (steps, 1000);
    EXPECT_LE (value, 1.0f);
    EXPECT_LT (1.0f - value, 0.001f);
}

TEST (SmoothTowards, InertialCrossesTheDistanceInTheTime)
{
    // Keeping the first step's speed, 1.0 over a release of 9600 takes twenty blocks of 480.
    const auto rising = makeTimes (4800, 9600, 480, inertialDirect);
    float rate = 0.0f, value = 0.0f;

    for (int i = 0; i < 19; ++i)
        value = smoothTowards (rate, rising, value, 1.0f);

    EXPECT_LT (value, 1.0f);
    EXPECT_EQ (smoothTowards (rate, rising, value, 1.0f), 1.0f);

    // Falling from 1.0 over an attack of 4800: 0.1 per block.
    rate = 0.0f;
    value = 1.0f;

    for (int i = 1; i <= 3; ++i)
    {
        value = smoothTowards (rate, rising, value, 0.0f);
        EXPECT_NEAR (value, 1.0f - 0.1f * static_cast<float> (i), 1e-6f);
    }
}

TEST (SmoothTowards, SmallDifferencesStayAndZeroTimesJump)
{
    float rate = 0.5f;
    EXPECT_EQ (smoothTowards (rate, makeTimes (4800, 4800, 480, naturalDirect), 1.0f, 1.0009f), 1.0f);
    EXPECT_EQ (rate, 0.0f);

    rate = 0.5f;
    EXPECT_EQ (smoothTowards (rate, makeTimes (0, 4800, 480, naturalDirect), 1.0f, -3.0f), -3.0f);
    EXPECT_EQ (rate, 0.0f);
    EXPECT_EQ (smoothTowards (rate, makeTimes (4800, 4800, 0, naturalDirect), 1.0f, -3.0f), -3.0f);
}

TEST (SmoothTowards, InertialKeepsItsSpeed)
{
    const auto times = makeTimes (4800, 1000, 100, inertialDirect);

    // Rose at 0.01 per sample; 2.0 left over 1000 samples asks for 0.002 but 0.01 is kept.
    float rate = 0.01f;
    EXPECT_FLOAT_EQ (smoothTowards (rate, times, 0.0f, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ (rate, 0.01f);
    EXPECT_EQ (smoothTowards (rate, times, 1.0f, 2.0f), 2.0f);   // limited at the target
    EXPECT_EQ (smoothTowards (rate, times, 2.0f, 2.0f), 2.0f);
    EXPECT_EQ (rate, 0.0f);

    // The direct type forgets the speed.
    rate = 0.01f;
    EXPECT_FLOAT_EQ (smoothTowards (rate, makeTimes (4800, 1000, 100, naturalDirect), 0.0f, 2.0f), 0.2f);
}

TEST (SmoothingGrid, SeedsAndNoise)
{
    EXPECT_EQ (getSmoothingSeed (0), 0x3B92DC1Cu);
    EXPECT_EQ (getSmoothingSeed (0), LoudnessDetectorEQSmoother::noiseSeed);
    EXPECT_EQ (getSmoothingSeed (1), (2u * 0x9E3779B9u) ^ 0xA5A5A5A5u);

    EXPECT_TRUE (isDitheredSmoothing (0, 0.25f));
    EXPECT_TRUE (isDitheredSmoothing (2, 0.25f));
    EXPECT_FALSE (isDitheredSmoothing (1, 0.25f));
    EXPECT_FALSE (isDitheredSmoothing (3, 0.25f));
    EXPECT_FALSE (isDitheredSmoothing (0, 0.0f));

    // One xorshift pair per token: x1 from the seed, x2 from x1.
    const auto xorshift = [] (std::uint32_t x) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; return x; };
    const auto x1 = xorshift (0xA5A5A5A5u);
    const auto x2 = xorshift (x1);

    LoudnessSmoothingNoise noise;
    const auto first = drawSmoothingNoise (noise, 7, 0, 0.25f);
    EXPECT_EQ (first, (static_cast<float> (x1) * 0x1p-32f - static_cast<float> (x2) * 0x1p-32f) * 0.125f);
    EXPECT_EQ (noise.noiseState, x2);
    EXPECT_EQ (drawSmoothingNoise (noise, 7, 0, 0.25f), first);
    EXPECT_EQ (noise.noiseState, x2);

    for (std::int64_t token = 8; token < 1000; ++token)
        EXPECT_LE (std::abs (drawSmoothingNoise (noise, token, 0, 0.25f)), 0.125f);
}

TEST (SmoothingGrid, QuantizesAroundTheCurrentValue)
{
    struct Case { float current, target, noise, expected; };
    const Case cases[] = {
        { 2.0f, 2.05f, 0.0f, 2.0f },
        { 2.0f, 2.05f, 0.075f, 2.0f },     // 0.125 / 0.25 = 0.5 rounds away from zero
        { 2.0f, 2.05f, 0.1f, 2.25f },
        { 2.0f, 3.0f, 0.1f, 3.0f },
        { 2.0f, 3.0f, -0.1f, 3.0f },
        { 2.0f, 1.9f, 0.1f, 2.0f },
        { 2.0f, 1.9f, -0.1f, 1.75f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (quantizeTarget (c.current, c.target, 0.25f, c.noise), c.expected) << c.target << " " << c.noise;

    EXPECT_EQ (quantizeTarget (std::numeric_limits<float>::infinity(), 1.3f, 0.25f, 0.0f), 1.3f);
}

TEST (DetectorEQSmoother, FirstStepTakesTheTargetThenFollowsInOctaves)
{
    LoudnessDetectorEQSmoother smoother;
    LoudnessDetectorEQ::resetSettings (smoother);
    const auto times = makeTimes (4800, 9600, 480, inertialDirect);

    LoudnessDetectorEQ::Settings target;
    target.lowPassFreq = 20000.0f;
    target.lowPassEnabled = true;
    target.mix = 0.0f;
    const auto first = smoother.step (target, times, 0, 1.0f);
    EXPECT_TRUE (smoother.initialised);
    EXPECT_EQ (first.lowPassFreq, 20000.0f);
    EXPECT_EQ (first.mix, 0.0f);

    // One octave down with attack 4800 and blocks of 480: 0.1 octave per step.
    target.lowPassFreq = 10000.0f;
    target.mix = 1.0f;
    target.lowPassSlope = 4;
    auto s = smoother.step (target, times, 1, 1.0f);
    EXPECT_EQ (s.lowPassFreq, std::exp2 (log2Floor (20000.0f) + smoother.rates[LoudnessDetectorEQSmoother::lowPassFreqRate] * 480.0f));
    EXPECT_NEAR (s.lowPassFreq, 18660.0f, 1.0f);
    EXPECT_FLOAT_EQ (s.mix, 0.05f);
    EXPECT_EQ (s.lowPassSlope, 4);   // switches at once
    EXPECT_EQ (smoother.target.lowPassFreq, 10000.0f);

    for (int i = 2; i <= 10; ++i)
        s = smoother.step (target, times, i, 1.0f);

    EXPECT_NEAR (s.lowPassFreq, 10000.0f, 0.01f);

    for (int i = 11; i <= 20; ++i)
        s = smoother.step (target, times, i, 1.0f);

    EXPECT_EQ (s.mix, 1.0f);
}

TEST (DetectorEQSmoother, DitheredGridSnapsGainAndTrim)
{
    LoudnessDetectorEQ::Settings start;
    start.midBandGain = 2.0f;
    start.trim = 2.0f;
    const auto times = makeTimes (0, 0, 480, naturalDithered);

    // A target 0.05 dB above lands on the value itself or one step up, the trim alike.
    std::set<float> seen;

    for (std::int64_t token = 1; token <= 64; ++token)
    {
        auto smoother = startedAt (start);
        smoother.lastBlock = -1;
        smoother.noiseState = static_cast<std::uint32_t> (token) * 2654435761u;
        auto target = start;
        target.midBandGain = 2.05f;
        target.trim = 2.05f;
        const auto s = smoother.step (target, times, token, 1.0f);
        EXPECT_EQ (s.midBandGain, s.trim);
        seen.insert (s.midBandGain);
    }

    EXPECT_EQ (seen, (std::set<float> { 2.0f, 2.25f }));

    // One whole dB away stays one whole dB away; direct ballistics take the target as it is.
    auto smoother = startedAt (start);
    auto target = start;
    target.midBandGain = 3.0f;
    target.trim = 2.05f;
    EXPECT_EQ (smoother.step (target, times, 1, 1.0f).midBandGain, 3.0f);

    smoother = startedAt (start);
    EXPECT_EQ (smoother.step (target, makeTimes (0, 0, 480, naturalDirect), 1, 1.0f).trim, 2.05f);
    smoother = startedAt (start);
    EXPECT_EQ (smoother.step (target, times, 1, 0.0f).trim, 2.05f);
}

TEST (DetectorEQSmoother, UpdateReadsTheParameters)
{
    LoudnessParams params;
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 480.0f);
    params.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, naturalDirect, false);
    params.setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED, true, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ, false, nullptr, 100.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q, false, nullptr, 1.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX, false, nullptr, 100.0f);
    params.setInt (PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE, 2, false);

    LoudnessDetectorEQSmoother smoother;
    LoudnessDetectorEQ::resetSettings (smoother);
    auto s = updateFilterSmoothing (smoother, params, 4800, 4800, 0);
    EXPECT_TRUE (s.highPassEnabled);
    EXPECT_EQ (s.highPassFreq, 100.0f);
    EXPECT_EQ (s.highPassSlope, 2);
    EXPECT_EQ (s.mix, 1.0f);

    // Up one octave with a release of 4800 samples: 0.1 octave per block.
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ, false, nullptr, 200.0f);
    s = updateFilterSmoothing (smoother, params, 4800, 4800, 1);
    EXPECT_NEAR (s.highPassFreq, 100.0f * std::exp2 (0.1f), 0.001f);
}

// The visualiser's curve and the detector read the mix through one routine: "/ 100" and "* 0.01"
// differ in the last bit for about three in ten values, and the curve once drifted that way.
TEST (LoudnessFilterSmoothing, DisplayAndAudioPathReadTheSameTargets)
{
    LoudnessParams params;
    int lastBitDrifts = 0;

    for (int i = 0; i <= 1000; ++i)
    {
        params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX, false, nullptr, static_cast<float> (i) / 10.0f);
        const auto stored = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX);

        LoudnessDetectorEQSmoother smoother;
        LoudnessDetectorEQ::resetSettings (smoother);
        const auto audioPath = updateFilterSmoothing (smoother, params, 4800, 4800, 0);
        const auto display = readDetectorEQTargets (params);

        ASSERT_EQ (display.mix, audioPath.mix) << "mix " << stored;
        ASSERT_EQ (display.mix, stored * 0.01f) << "mix " << stored;
        lastBitDrifts += stored / 100.0f != stored * 0.01f ? 1 : 0;
    }

    // The table reaches the values where the two forms part.
    EXPECT_GT (lastBitDrifts, 0);
}

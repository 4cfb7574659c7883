/*
 * Steps contour parameters towards their targets one block at a time and checks where they land,
 * then checks the tolerance with which parameter records and channel settings are compared. The
 * smoothing call updates the smoothed record in place, while the ramp keeps the rates and the
 * noise source between calls. A separate noise source can be passed in and is then used instead of
 * the ramp's own.
 */
#include "zyv_loudness/filters/LoudnessContourFIR.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using P = LoudnessContourParameters;

// Entries not set here keep the record's defaults, so two records built by this function differ
// only where the arguments do.
LoudnessContourParameters makeParameters (float spl, float weight, float gain, float trueGain)
{
    LoudnessContourParameters p;
    p[P::referenceSpl] = spl;
    p[P::weight] = weight;
    p[P::outputGainDb] = gain;
    p[P::trueGainDb] = trueGain;
    return p;
}
} // namespace

TEST (ContourFIRSmoothing, FirstStepSnapsThenMovesByTheTimes)
{
    LoudnessContourParameters smoothed;
    LoudnessParameterRamp ramp;
    const LoudnessSmoothingTimes times { 480, 4800, 9600, 1 };

    smoothContourParameters (smoothed, makeParameters (83.0f, 0.5f, -3.0f, 1.0f), ramp, times, 0, 0, 1.0f, nullptr);
    EXPECT_EQ (smoothed.values, makeParameters (83.0f, 0.5f, -3.0f, 1.0f).values);

    // Rising values take the release time, falling ones the attack time.
    smoothContourParameters (smoothed, makeParameters (83.0f, 1.5f, -4.0f, 1.0f), ramp, times, 1, 0, 1.0f, nullptr);
    // A rate is the distance divided by the time, and a step is the rate times the block of 480.
    // The weight has 1.0 to go, so it rises by 480 / 9600 = 0.05, while the gain falls by 480 /
    // 4800 = 0.1 to -3.1.
    EXPECT_FLOAT_EQ (smoothed[P::weight], 0.5f + 480.0f * (1.0f / 9600.0f));
    EXPECT_FLOAT_EQ (smoothed[P::outputGainDb], -3.0f - 480.0f * (1.0f / 4800.0f));
    EXPECT_FLOAT_EQ (ramp.rates[P::weight], 1.0f / 9600.0f);
    EXPECT_EQ (smoothed[P::referenceSpl], 83.0f);
}

TEST (ContourFIRSmoothing, DitheredGridSnapsDecibelsButNotTheWeight)
{
    const LoudnessSmoothingTimes times { 32, 0, 0, 0 };

    for (int token = 0; token < 20; ++token)
    {
        // Starting afresh for each token leaves the noise draw as the one thing that differs
        // between passes.
        auto smoothed = makeParameters (80.0f, 0.0f, 0.0f, 0.0f);
        LoudnessParameterRamp ramp, shared;
        smoothContourParameters (smoothed, makeParameters (80.05f, 0.05f, 0.05f, 1.0f), ramp, times, token, 0, 1.0f, &shared.noise);

        const auto gain = smoothed[P::outputGainDb];
        // The target of 0.05 lies between the grid points 0 and 0.25, and the noise decides which
        // of them is taken.
        EXPECT_TRUE (gain == 0.0f || gain == 0.25f) << token << " " << gain;
        EXPECT_FLOAT_EQ (smoothed[P::trueGainDb], 1.0f) << "a whole grid step away stays a whole step away";
        EXPECT_FLOAT_EQ (smoothed[P::weight], 0.05f);

        EXPECT_EQ (shared.noise.lastBlock, token) << "the shared source draws";
        EXPECT_EQ (ramp.noise.lastBlock, -1) << "the channel's own source stays unused";
    }

    // Direct ballistics use the targets as they are.
    auto smoothed = makeParameters (80.0f, 0.0f, 0.0f, 0.0f);
    LoudnessParameterRamp ramp;
    smoothContourParameters (smoothed, makeParameters (80.05f, 0.0f, 0.05f, 0.0f), ramp, { 32, 0, 0, 1 }, 0, 0, 1.0f, nullptr);
    EXPECT_FLOAT_EQ (smoothed[P::outputGainDb], 0.05f);

    // A reset returns the noise source to -1, which stands for no block drawn yet, and clears the
    // rates.
    resetParameterRamp (ramp);
    EXPECT_EQ (ramp.noise.lastBlock, -1);
    EXPECT_EQ (ramp.noise.noiseState, 0u);
    EXPECT_EQ (ramp.rates, (std::array<float, 5> {}));
}

TEST (ContourFIRSmoothing, NearlyEqualRecordsAndSettings)
{
    // The tolerance lies between 0.0009 and 0.002. NaN equals nothing, but two equal infinities
    // must match, although their difference is NaN, so a test on the difference alone would not
    // do.
    const auto a = makeParameters (83.0f, 0.5f, -3.0f, 0.0f);
    EXPECT_TRUE (contourParametersNearlyEqual (a, makeParameters (83.0009f, 0.5f, -3.0f, 0.0f)));
    EXPECT_FALSE (contourParametersNearlyEqual (a, makeParameters (83.002f, 0.5f, -3.0f, 0.0f)));
    EXPECT_FALSE (contourParametersNearlyEqual (a, makeParameters (NAN, 0.5f, -3.0f, 0.0f)));
    EXPECT_TRUE (contourParametersNearlyEqual (makeParameters (-INFINITY, 0, 0, 0), makeParameters (-INFINITY, 0, 0, 0)));

    LoudnessContourFIR::ChannelSettings s;
    // Each case starts again from s, so that a single field differs. The weight has a tolerance;
    // the type and the makeup flag must match exactly.
    auto t = s;
    t.weight = 0.0005f;
    EXPECT_TRUE (s.equals (t));
    t.type = 3;
    EXPECT_FALSE (s.equals (t));
    t = s;
    t.makeupGain = true;
    EXPECT_FALSE (s.equals (t));
    t = s;
    t.outputGainDb = NAN;
    EXPECT_FALSE (t.equals (t));
}

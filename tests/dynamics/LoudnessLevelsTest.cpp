/*
 * Checks the conversions between linear gain and two level scales, and the gain ramp that is built
 * on them. The leading bool picks the scale: false is plain decibels, true sits 0.691 lower at the
 * same gain. The ramp tests feed blocks of ones, so each output sample is the gain itself and can
 * be turned back into a level with gainToDecibels; their results therefore lean on the conversion
 * tests. Float and double versions are both exercised, mostly with exact comparisons at unity,
 * silence and non-finite input.
 */
#include "zyv_common/dsp/LoudnessLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** Runs a ramp on a block of ones and answers the dB value each sample got. */
std::vector<float> rampValues (int count, bool loudness, float start, float limit, float step, float& result)
{
    // With every sample at 1.0 the product is the bare gain. Source and destination are the same
    // buffer, so this also covers the in-place call.
    std::vector<float> samples (static_cast<size_t> (count), 1.0f);
    result = applyGainRamp (samples.data(), samples.data(), count, loudness, start, limit, step);

    // The same flag as in the ramp has to be used here, otherwise the values would come back 0.691
    // away from start and limit.
    for (auto& s : samples)
        s = gainToDecibels (loudness, s);

    return samples;
}
} // namespace

TEST (LevelConversions, DecibelsToGain)
{
    // The factor is 20 per decade: 10^(-6.0206 / 20) is 0.5.
    EXPECT_EQ (decibelsToGain (false, 0.0f), 1.0f);
    EXPECT_NEAR (decibelsToGain (false, -6.0206f), 0.5f, 1e-6f);
    EXPECT_EQ (decibelsToGain (false, -infinity), 0.0f);
    // The scales differ on NaN: plain decibels turn it into silence, while the loudness scale
    // passes it through.
    EXPECT_EQ (decibelsToGain (false, notANumber), 0.0f);
    EXPECT_EQ (decibelsToGain (false, infinity), infinity);
    EXPECT_EQ (decibelsToGain (true, -0.691f), 1.0f);
    EXPECT_EQ (decibelsToGain (true, -infinity), 0.0f);
    EXPECT_TRUE (std::isnan (decibelsToGain (true, notANumber)));

    EXPECT_EQ (decibelsToGainDouble (false, 0.0), 1.0);
    EXPECT_NEAR (decibelsToGainDouble (false, -6.020599913279624), 0.5, 1e-12);
    EXPECT_EQ (decibelsToGainDouble (false, -std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ (decibelsToGainDouble (false, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ (decibelsToGainDouble (true, -0.691), 1.0);
}

TEST (LevelConversions, GainToDecibels)
{
    EXPECT_EQ (gainToDecibels (false, 1.0f), 0.0f);
    EXPECT_EQ (gainToDecibels (false, 0.0f), -infinity);
    // In plain decibels a negative gain has no level and falls to minus infinity, as zero and NaN
    // do. The loudness scale below ignores the sign, so -1 reads the same as 1.
    EXPECT_EQ (gainToDecibels (false, -1.0f), -infinity);
    EXPECT_EQ (gainToDecibels (false, notANumber), -infinity);
    EXPECT_EQ (gainToDecibels (true, 1.0f), -0.691f);
    EXPECT_EQ (gainToDecibels (true, -1.0f), -0.691f);
    EXPECT_EQ (gainToDecibels (true, 0.0f), -infinity);
    EXPECT_TRUE (std::isnan (gainToDecibels (true, notANumber)));
    // 0.25 is about -12.041 dB, so the loudness value is about -12.732 despite the negative input.
    EXPECT_NEAR (gainToDecibels (true, -0.25f), gainToDecibels (false, 0.25f) - 0.691f, 1e-4f);

    EXPECT_EQ (gainToDecibelsDouble (false, 1.0), 0.0);
    EXPECT_EQ (gainToDecibelsDouble (false, 0.0), -std::numeric_limits<double>::infinity());
    EXPECT_EQ (gainToDecibelsDouble (true, 1.0), -0.691);
    EXPECT_NEAR (gainToDecibelsDouble (false, 0.5), -6.020599913279624, 1e-12);
}

TEST (LevelConversions, UnityRoundTripIsExactAndScalesShift)
{
    for (const bool loudness : { false, true })
    {
        // Exact equality matters here: a level taken from unity gain and converted back must leave
        // samples unchanged, with no rounding residue from the 0.691 offset.
        EXPECT_EQ (decibelsToGain (loudness, gainToDecibels (loudness, 1.0f)), 1.0f) << loudness;
        EXPECT_EQ (decibelsToGainDouble (loudness, gainToDecibelsDouble (loudness, 1.0)), 1.0) << loudness;
    }

    // Going from loudness to decibels adds 0.691, so -23 becomes -22.309. With the flag false both
    // directions hand the value back unchanged.
    EXPECT_FLOAT_EQ (loudnessToDecibels (true, -23.0f), -22.309f);
    EXPECT_EQ (loudnessToDecibels (false, -23.0f), -23.0f);
    EXPECT_FLOAT_EQ (decibelsToLoudness (true, -22.309f), -23.0f);
    EXPECT_EQ (decibelsToLoudness (false, -23.0f), -23.0f);
    EXPECT_DOUBLE_EQ (loudnessToDecibelsDouble (true, -23.0), -22.309);
    EXPECT_DOUBLE_EQ (decibelsToLoudnessDouble (true, -22.309), -23.0);
}

TEST (GainRamp, StepsTowardTheLimitAndStays)
{
    struct Case { float start, limit, step; int count; std::vector<float> values; float result; };
    // The first sample already gets start + step, not start: from -10 with step 1 it is -9, and
    // the sixth sample reaches the limit of -4, which then holds. The result is the last sample's
    // level, so a ramp cut short, as in the second case, returns -2 and can go on from there in a
    // following block. A step of zero or NaN keeps the start level and does not jump to the limit.
    const Case cases[] = {
        { -10.0f, -4.0f, 1.0f, 8, { -9, -8, -7, -6, -5, -4, -4, -4 }, -4.0f },
        { 0.0f, -3.0f, -1.0f, 2, { -1, -2 }, -2.0f },
        { -6.0f, 0.0f, 0.0f, 3, { -6, -6, -6 }, -6.0f },
        { -6.0f, 0.0f, notANumber, 2, { -6, -6 }, -6.0f },
    };

    // The expected levels are the same for both scales because the offset cancels when the gain is
    // converted back.
    for (const auto& c : cases)
        for (const bool loudness : { false, true })
        {
            float result = 0.0f;
            const auto values = rampValues (c.count, loudness, c.start, c.limit, c.step, result);
            EXPECT_EQ (result, c.result);

            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_NEAR (values[i], c.values[i], 1e-4f) << "start " << c.start << " step " << c.step << " sample " << i;
        }
}

TEST (GainRamp, LongRampEndsWhereItsIndexSaysWithoutDrift)
{
    const int n = 48000;
    const auto start = 0.0f;
    const auto step = -0.0001f;
    std::vector<float> ones (static_cast<size_t> (n), 1.0f), out (static_cast<size_t> (n));

    const auto last = applyGainRamp (ones.data(), out.data(), n, false, start, -100.0f, step);
    // Sample i is computed as i * step + (start + step) and not by repeated addition, which would
    // gather rounding error over 48000 samples. The exact comparison needs this order of
    // operations. The ramp ends near -4.8, far from the limit of -100, so clamping plays no part.
    EXPECT_EQ (last, static_cast<float> (n - 1) * step + (start + step));
    EXPECT_EQ (out.back(), decibelsToGain (false, last));
    // Sample 10 is at -0.0011 dB, eleven steps from the start.
    EXPECT_EQ (out[10], decibelsToGain (false, 10.0f * step + (start + step)));

    std::vector<double> onesD (static_cast<size_t> (n), 1.0), outD (static_cast<size_t> (n));
    const auto lastD = applyGainRampDouble (onesD.data(), outD.data(), n, true, 0.0, -100.0, -0.0001);
    EXPECT_EQ (lastD, static_cast<double> (n - 1) * -0.0001 + (0.0 + -0.0001));
    EXPECT_EQ (outD.back(), decibelsToGainDouble (true, lastD));
}

TEST (GainRamp, EdgeCases)
{
    std::vector<float> samples { 0.5f, -0.25f, 1.0f };

    // Nothing to do: start comes back, the destination is untouched.
    std::vector<float> dest (3, 7.0f);
    // One step taken in spite of the empty block would return -2 instead of -3.
    EXPECT_EQ (applyGainRamp (samples.data(), dest.data(), 0, false, -3.0f, 0.0f, 1.0f), -3.0f);
    EXPECT_EQ (applyGainRamp (samples.data(), dest.data(), -5, false, -3.0f, 0.0f, 1.0f), -3.0f);
    EXPECT_EQ (dest, std::vector<float> (3, 7.0f));

    // An infinite gain writes silence.
    EXPECT_EQ (applyGainRamp (samples.data(), dest.data(), 3, false, infinity, infinity, 0.0f), infinity);
    EXPECT_EQ (dest, std::vector<float> (3, 0.0f));

    // Separate source and destination; a NaN sum takes the limit.
    EXPECT_EQ (applyGainRamp (samples.data(), dest.data(), 3, false, -infinity, -6.0206f, infinity), -6.0206f);
    // Minus infinity plus infinity is NaN, so the level becomes the limit, a gain of 0.5, and
    // -0.25 turns into -0.125.
    EXPECT_NEAR (dest[1], -0.125f, 1e-6f);
    EXPECT_EQ (samples[1], -0.25f);

    std::vector<double> samplesD { 0.5, -0.25 }, destD (2, 7.0);
    // The limit of 0 lies below the infinite start, yet a zero step keeps the start, and the
    // double version writes silence for it too.
    EXPECT_EQ (applyGainRampDouble (samplesD.data(), destD.data(), 2, false, std::numeric_limits<double>::infinity(),
                                    0.0, 0.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ (destD, std::vector<double> (2, 0.0));
}

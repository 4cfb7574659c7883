/*
 * Moves a contour channel's five parameters one block closer to their targets. Four of them are
 * first snapped to a dithered grid when the ballistics type and step call for it, then each value
 * moves through smoothTowards with its own rate. The caller has to keep the smoothed values and
 * the ramp between blocks, as both carry the state of the movement.
 */
#include "zyv_loudness/filters/LoudnessContourSmoothing.h"

void smoothContourParameters (LoudnessContourParameters& smoothed, const LoudnessContourParameters& target,
                              LoudnessParameterRamp& ramp, const LoudnessSmoothingTimes& times, std::int64_t token,
                              int seedIndex, float ditherStrength, LoudnessSmoothingNoise* sharedNoise) noexcept
{
    using P = LoudnessContourParameters;

    if (std::isinf (smoothed[P::referenceSpl]))
        smoothed = target;

    auto snapped = target;
    const auto step = 0.25f * ditherStrength;

    if (isDitheredSmoothing (times.ballisticsType, step))
    {
        auto& noiseSource = sharedNoise != nullptr ? *sharedNoise : ramp.noise;
        // One draw serves all four values, and ramps that share a noise source get the same offset
        // for the same token.
        const auto noise = drawSmoothingNoise (noiseSource, token, getSmoothingSeed (seedIndex), step);

        // The weight moves freely; the dB values snap to the grid so that small
        // parameter changes do not rebuild a kernel on every block.
        for (auto i : { P::referenceSpl, P::outputGainDb, P::trueGainDb, P::spare })
            snapped[i] = quantizeTarget (smoothed[i], target[i], step, noise);
    }

    for (int i = 0; i < P::count; ++i)
        smoothed[i] = smoothTowards (ramp.rates[static_cast<size_t> (i)], times, smoothed[i], snapped[i]);
}

void resetParameterRamp (LoudnessParameterRamp& ramp) noexcept
{
    ramp.rates.fill (0.0f);
    // A zero state makes the next draw take its seed again.
    ramp.noise.noiseState = 0;
    ramp.noise.noiseValue = 0.0f;
    ramp.noise.lastBlock = -1;
}

bool contourParametersNearlyEqual (const LoudnessContourParameters& a, const LoudnessContourParameters& b) noexcept
{
    // Equality is tested first because two equal infinities subtract to NaN.
    for (int i = 0; i < LoudnessContourParameters::count; ++i)
        if (! (a[i] == b[i] || std::abs (a[i] - b[i]) < 0.001f))
            return false;

    return true;
}

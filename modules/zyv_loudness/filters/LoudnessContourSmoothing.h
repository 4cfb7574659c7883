#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

//==============================================================================
// The common smoothing step and dithered grid of the filter parameters. Only what
// the contour filter needs is here, inline; the engine's detector-equaliser holder
// shares the same step.

/** Timing of one smoothing step, built by each caller once per block. */
struct LoudnessSmoothingTimes
{
    int blockSize = 0;
    int attack = 0;
    int release = 0;
    int ballisticsType = 0;
};

/** The dither source of a smoothing record: one offset per block token. */
struct LoudnessSmoothingNoise
{
    std::int64_t lastBlock = -1;
    std::uint32_t noiseState = 0;
    float noiseValue = 0.0f;
};

/** True when the grid applies: a positive step and a dithered ballistics type (not 1 or 3). */
inline bool isDitheredSmoothing (int ballisticsType, float step) noexcept
{
    return step > 0.0f && ballisticsType != 1 && ballisticsType != 3;
}

/** The noise seed of a seed index. */
inline std::uint32_t getSmoothingSeed (int seedIndex) noexcept
{
    const auto seed = ((static_cast<std::uint32_t> (seedIndex) + 1u) * 0x9E3779B9u) ^ 0xA5A5A5A5u;
    return seed != 0 ? seed : 0xA5A5A5A5u;
}

/** One move of a value toward its target, at most one block's worth at the attack
    (falling) or release (rising) speed; rate keeps the speed for inertial ballistics. */
inline float smoothTowards (float& rate, const LoudnessSmoothingTimes& times, float current, float target) noexcept
{
    const auto d = target - current;

    // Equal values (infinities included) are settled; so are differences below 0.001.
    if (target == current || std::abs (d) < 0.001f)
    {
        rate = 0.0f;
        return current;
    }

    const auto time = d > 0.0f ? times.release : times.attack;

    if (time < 1 || times.blockSize < 1)
    {
        rate = 0.0f;
        return target;
    }

    auto r = d / static_cast<float> (time);

    if (times.ballisticsType == 2 || times.ballisticsType == 3)
        r = d > 0.0f ? std::max (rate, r) : std::min (rate, r);

    auto next = current + static_cast<float> (times.blockSize) * r;
    next = d > 0.0f ? std::min (next, target) : std::max (next, target);

    rate = r;
    return next;
}

/** The triangular dither offset (within +-step/2) of the block token, drawn once per token. */
inline float drawSmoothingNoise (LoudnessSmoothingNoise& noise, std::int64_t token, std::uint32_t seed, float step) noexcept
{
    if (noise.noiseState == 0)
        noise.noiseState = seed != 0 ? seed : 0xA5A5A5A5u;

    if (token != noise.lastBlock)
    {
        const auto xorshift = [] (std::uint32_t x) noexcept
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };

        noise.lastBlock = token;
        const auto x1 = xorshift (noise.noiseState);
        const auto x2 = xorshift (x1);
        noise.noiseState = x2;

        constexpr float scale = 1.0f / 4294967296.0f;
        noise.noiseValue = (static_cast<float> (x1) * scale - static_cast<float> (x2) * scale) * (0.5f * step);
    }

    return noise.noiseValue;
}

/** The target snapped to the grid of step around current, shifted by the noise; unchanged when either is not finite. */
inline float quantizeTarget (float current, float target, float step, float noise) noexcept
{
    if (! std::isfinite (current) || ! std::isfinite (target) || ! (step > 0.0f))
        return target;

    return std::round ((target - current + noise) / step) * step + current;
}

//==============================================================================
/** The five smoothed values of a contour channel. */
struct LoudnessContourParameters
{
    enum Index : int
    {
        referenceSpl = 0,
        weight = 1,
        outputGainDb = 2,
        trueGainDb = 3,
        spare = 4,
        count = 5
    };

    /** referenceSpl starts at minus infinity, so the first smoothing step snaps. */
    std::array<float, count> values { -std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f, 0.0f };

    float& operator[] (int i) noexcept { return values[static_cast<size_t> (i)]; }
    float operator[] (int i) const noexcept { return values[static_cast<size_t> (i)]; }
};

/** The smoothing rates of the five values and the channel's dither source. */
struct LoudnessParameterRamp
{
    std::array<float, LoudnessContourParameters::count> rates {};
    LoudnessSmoothingNoise noise;
};

/** One smoothing step of a contour channel's five values; sharedNoise, when given, replaces the ramp's own dither source. */
void smoothContourParameters (LoudnessContourParameters& smoothed, const LoudnessContourParameters& target,
                              LoudnessParameterRamp& ramp, const LoudnessSmoothingTimes& times, std::int64_t token,
                              int seedIndex, float ditherStrength, LoudnessSmoothingNoise* sharedNoise) noexcept;

/** Clears the rates and the dither source of a ramp. */
void resetParameterRamp (LoudnessParameterRamp& ramp) noexcept;

/** True when every value of a and b is equal or within 0.001 (never for NaN). */
bool contourParametersNearlyEqual (const LoudnessContourParameters& a, const LoudnessContourParameters& b) noexcept;

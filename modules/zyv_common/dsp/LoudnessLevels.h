#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

//==============================================================================
// Conversions between dB and linear gain. With the loudness flag the dB values are
// loudness values, which carry the 0.691 dB offset of the K-weighted sum of squares.

/** True when |value| is at most the largest finite float (false for NaN). */
inline bool isFiniteLevel (float value) noexcept
{
    return std::abs (value) <= std::numeric_limits<float>::max();
}

/** Linear gain of a dB value; silence (minus infinity) and NaN give 0 in the plain scale. */
inline float decibelsToGain (bool loudness, float x) noexcept
{
    if (loudness)
        return std::sqrt (std::pow (10.0f, (x + 0.691f) / 10.0f));

    return x >= -std::numeric_limits<float>::max() ? std::pow (10.0f, x * 0.05f) : 0.0f;
}

/** Double-precision form of decibelsToGain. */
inline double decibelsToGainDouble (bool loudness, double x) noexcept
{
    if (loudness)
        return std::sqrt (std::pow (10.0, (x + 0.691) / 10.0));

    return x >= -std::numeric_limits<double>::max() ? std::pow (10.0, x * 0.05) : 0.0;
}

/** dB value of a linear gain; a gain of 0 gives minus infinity. */
inline float gainToDecibels (bool loudness, float g) noexcept
{
    if (loudness)
        return 10.0f * (std::log (g * g) / 2.3025851f) - 0.691f;

    return g > 0.0f ? 20.0f * std::log10 (g) : -std::numeric_limits<float>::infinity();
}

/** Double-precision form of gainToDecibels. */
inline double gainToDecibelsDouble (bool loudness, double g) noexcept
{
    if (loudness)
        return 10.0 * (std::log (g * g) / 2.302585092994046) - 0.691;

    return g > 0.0 ? 20.0 * std::log10 (g) : -std::numeric_limits<double>::infinity();
}

/** dB of a block's sample peak; minus infinity for an empty or silent block. */
template <typename Sample>
float blockPeakDb (const Sample* samples, int n) noexcept
{
    if (n <= 0)
        return -std::numeric_limits<float>::infinity();

    Sample peak = 0;

    for (int k = 0; k < n; ++k)
        peak = std::max (peak, std::abs (samples[k]));

    return gainToDecibels (false, static_cast<float> (peak));
}

/** A value of the flag's scale in plain dB. */
inline float loudnessToDecibels (bool loudness, float x) noexcept { return loudness ? x + 0.691f : x; }
/** Double-precision form of loudnessToDecibels. */
inline double loudnessToDecibelsDouble (bool loudness, double x) noexcept { return loudness ? x + 0.691 : x; }
/** A plain dB value in the flag's scale. */
inline float decibelsToLoudness (bool loudness, float x) noexcept { return loudness ? x - 0.691f : x; }
/** Double-precision form of decibelsToLoudness. */
inline double decibelsToLoudnessDouble (bool loudness, double x) noexcept { return loudness ? x - 0.691 : x; }

//==============================================================================
/**
    Multiplies count samples by a gain that moves from start by step dB per sample,
    never passing limit (the first sample already carries one step). source and
    destination may be the same. Returns the dB value of the last sample, which the
    caller passes as the next block's start; start when count is 0 or less.
*/
float applyGainRamp (const float* source, float* destination, int count, bool loudness,
                     float start, float limit, float step) noexcept;

/** Double-precision form of applyGainRamp. */
double applyGainRampDouble (const double* source, double* destination, int count, bool loudness,
                            double start, double limit, double step) noexcept;

/*
 * Applies a gain that moves linearly in dB across a block, with one template serving both sample
 * types through the toGain overloads. The returned dB value is the next block's start, so a ramp
 * continues across blocks.
 */
#include "zyv_common/dsp/LoudnessLevels.h"

namespace
{
float toGain (bool loudness, float db) noexcept { return decibelsToGain (loudness, db); }
double toGain (bool loudness, double db) noexcept { return decibelsToGainDouble (loudness, db); }

template <typename Sample>
Sample applyRamp (const Sample* source, Sample* destination, int count, bool loudness,
                  Sample start, Sample limit, Sample step) noexcept
{
    if (count <= 0)
        return start;

    const Sample first = start + step;
    const bool rising = step > Sample (0);
    const bool falling = step < Sample (0);

    // Each value comes from its index, so a long ramp does not drift. The gain is
    // recomputed only when the value moves: once at the limit it stays put.
    Sample v = start;
    // NaN compares unequal to everything, so the first sample computes a gain even when step is
    // zero.
    Sample lastValue = std::numeric_limits<Sample>::quiet_NaN();
    Sample gain = Sample (0);

    for (int i = 0; i < count; ++i)
    {
        if (rising || falling)
        {
            // From start -6 with step 0.5 and limit -5 the values run -5.5, -5, -5. With step zero
            // the value stays at start and limit is ignored.
            const Sample s = static_cast<Sample> (i) * step + first;
            v = rising ? (s < limit ? s : limit)
                       : (s > limit ? s : limit);
        }

        if (! (v == lastValue))
        {
            lastValue = v;
            gain = toGain (loudness, v);
        }

        // An infinite gain writes silence, since infinity times a zero sample would be NaN.
        destination[i] = std::abs (gain) > std::numeric_limits<Sample>::max() ? Sample (0) : gain * source[i];
    }

    return v;
}
} // namespace

float applyGainRamp (const float* source, float* destination, int count, bool loudness,
                     float start, float limit, float step) noexcept
{
    return applyRamp (source, destination, count, loudness, start, limit, step);
}

double applyGainRampDouble (const double* source, double* destination, int count, bool loudness,
                            double start, double limit, double step) noexcept
{
    return applyRamp (source, destination, count, loudness, start, limit, step);
}

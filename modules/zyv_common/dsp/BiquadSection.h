#pragma once

#include "zyv_common/dsp/BiquadState.h"

/** A double-precision second-order section with a0 = 1 and an optional dry/wet blend; its state lives apart. */
struct BiquadSection
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    /** When set, the output is blended with the input by wetMix. */
    bool wet = false;
    double wetMix = 1.0;

    /** Makes this the identity section (pass-through, wet off, wetMix 1). */
    void reset() noexcept;

    /** Runs one sample through the section in transposed direct form II, advancing state. */
    double process (double x, BiquadState& state) const noexcept
    {
        const auto y = b0 * x + state.z1;
        state.z1 = b1 * x + state.z2 - a1 * y;
        state.z2 = b2 * x - a2 * y;
        return wet ? x + (y - x) * wetMix : y;
    }
};

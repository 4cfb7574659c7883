#pragma once

/** A single-precision second-order section (a0 = 1) that carries its own transposed direct form II state. */
struct BiquadSectionFloat
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    /** Makes the coefficients the identity, keeping the state. */
    void setIdentity() noexcept { b0 = 1.0f; b1 = b2 = a1 = a2 = 0.0f; }

    /** Clears the state, keeping the coefficients. */
    void resetState() noexcept { z1 = z2 = 0.0f; }

    /** Runs one sample through the section. */
    float processSample (float x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x + z2 - a1 * y;
        z2 = b2 * x - a2 * y;
        return y;
    }

    /** Filters a block in place; the state carries over to the next block. */
    void processBlock (float* samples, int count) noexcept;
};

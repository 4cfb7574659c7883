#pragma once

/** The two memories of one double-precision section in transposed direct form II. */
struct BiquadState
{
    double z1 = 0.0;
    double z2 = 0.0;

    /** Clears both memories. */
    void reset() noexcept { z1 = z2 = 0.0; }
};

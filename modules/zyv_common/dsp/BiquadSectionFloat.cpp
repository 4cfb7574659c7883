#include "zyv_common/dsp/BiquadSectionFloat.h"

void BiquadSectionFloat::processBlock (float* samples, int count) noexcept
{
    // Memories in locals: the loop then stays in registers.
    auto s1 = z1;
    auto s2 = z2;

    for (int i = 0; i < count; ++i)
    {
        const auto x = samples[i];
        const auto y = b0 * x + s1;
        s1 = b1 * x + s2 - a1 * y;
        s2 = b2 * x - a2 * y;
        samples[i] = y;
    }

    z1 = s1;
    z2 = s2;
}

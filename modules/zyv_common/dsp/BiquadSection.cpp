/*
 * Restores a section to pass-through by assigning a default-constructed one.
 */
#include "zyv_common/dsp/BiquadSection.h"

void BiquadSection::reset() noexcept
{
    *this = BiquadSection {};
}

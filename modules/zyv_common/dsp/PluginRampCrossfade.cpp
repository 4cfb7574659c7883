/*
 * Blends two blocks sample by sample with a limited ratio, and keeps the last ratio for
 * getRatio().
 */
#include "zyv_common/dsp/PluginRampCrossfade.h"

#include <algorithm>

namespace
{
float limit (float value) noexcept
{
    return std::clamp (value, 0.0f, 1.0f);
}
} // namespace

void PluginRampCrossfade::processConstant (const float* a, const float* b, float* out, int n, float requested) noexcept
{
    ratio = limit (requested);
    for (int i = 0; i < n; ++i)
        out[i] = (1.0f - ratio) * a[i] + ratio * b[i];
}

void PluginRampCrossfade::processRamp (const float* a, const float* b, float* out, int n, float start, float step) noexcept
{
    const auto target = limit (start + static_cast<float> (n) * step);
    auto current = limit (start);

    for (int i = 0; i < n; ++i)
    {
        auto r = start + static_cast<float> (i + 1) * step;
        // Start 0.5 with step 0.25 over 4 samples has target 1, giving ratios 0.75, 1, 1, 1.
        r = step > 0.0f ? std::min (r, target) : step < 0.0f ? std::max (r, target) : start;
        current = limit (r);
        out[i] = (1.0f - current) * a[i] + current * b[i];
    }

    // An empty block leaves the previous ratio in place.
    if (n > 0)
        ratio = current;
}

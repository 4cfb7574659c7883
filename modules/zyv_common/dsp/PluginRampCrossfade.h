#pragma once

/**
    A block crossfade from a source block A to a destination block B:
    out[i] = (1 - ratio) * A[i] + ratio * B[i], with the ratio held in [0, 1].
*/
class PluginRampCrossfade
{
public:
    /** The whole block at one ratio, which becomes the current ratio. */
    void processConstant (const float* a, const float* b, float* out, int n, float ratio) noexcept;

    /** Ratio start + (i + 1) * step for sample i, held at the target start + n * step (limited to
        [0, 1]) once it would pass it; the current ratio ends at the last sample's. A zero step
        holds the start ratio. */
    void processRamp (const float* a, const float* b, float* out, int n, float start, float step) noexcept;

    /** The ratio of the last sample processed. */
    float getRatio() const noexcept { return ratio; }

private:
    float ratio = 0.0f;
};

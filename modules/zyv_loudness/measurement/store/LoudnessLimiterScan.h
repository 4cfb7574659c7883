#pragma once

#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <cstdint>
#include <limits>

/**
    The limiter's look-ahead scan over the block ring: the smallest headroom
    below the ceiling and the steepest gain rate needed to keep the coming
    peaks under it.
*/
class LoudnessLimiterScan
{
public:
    /** Sets the per-block results to their starting values. */
    void startBlock() noexcept;

    /** Scans the ring; adds ceiling - threshold to the accumulator. */
    void scan (float* accumulator, int blockSize, bool sidechain);

    /** The peak level of the ring block at an offset from the position. */
    float getBlockPeak (int offset, bool sidechain) const noexcept;

    std::int32_t type = 3;   // a peak type: 3, 4, 8 or 9
    std::int32_t channel = 0; // 0 for linked types
    float threshold = 0.0f;
    float ceiling = 0.0f;
    PluginRunningMax runningMax;
    LoudnessTimeline* ring = nullptr;
    std::int32_t position = 0;
    float levelOffset = 0.0f;
    float lookaheadSamples = 0.0f;
    float windowSamples = 0.0f;
    float accumulated = 0.0f;
    float smallestHeadroom = 0.0f;
    float bestRate = std::numeric_limits<float>::infinity();
    float bestHeadroom = std::numeric_limits<float>::infinity();
    float bestDistance = 1.0f;
};

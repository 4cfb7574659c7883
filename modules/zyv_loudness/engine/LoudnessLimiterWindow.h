#pragma once

#include "zyv_common/dsp/PluginRunningMax.h"

#include <cstdint>
#include <limits>

class LoudnessTimeline;

/** The look-ahead limiter of the channel being processed. */
struct LoudnessLimiterWindow
{
    /** A running maximum of n + 1 entries for one channel, the gain, makeup, offset and rate at rest. */
    void reset (int n)
    {
        runningMax.setChannels (static_cast<std::uint64_t> (n > 0 ? n + 1 : 1), 1);
        gainDb = 0.0f;
        makeupDb = 0.0f;
        offsetDb = 0.0f;
        rateDbPerSample = std::numeric_limits<float>::infinity();
        rateLevelDb = std::numeric_limits<float>::infinity();
        rateSamples = 1.0f;
    }

    std::int32_t type = 3;                ///< a peak type: 3 or 8 true peak, 4 or 9 sample peak
    std::int32_t channel = 0;
    float thresholdDb = 0.0f;
    float ceilingDb = 0.0f;
    PluginRunningMax runningMax;          ///< peak levels over the look-ahead
    LoudnessTimeline* timeline = nullptr; ///< the block ring
    std::int32_t ringIndex = 0;
    float gainDb = 0.0f;                  ///< the channel's gain at the start of the block
    float lookaheadSamples = 0.0f;
    float pastWindowSamples = 0.0f;
    float makeupDb = 0.0f;
    float offsetDb = 0.0f;                ///< immediate reduction, 0 or negative
    float rateDbPerSample = 0.0f;         ///< slope limit; infinity for none
    float rateLevelDb = 0.0f;
    float rateSamples = 0.0f;
};

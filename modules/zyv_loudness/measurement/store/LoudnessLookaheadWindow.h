#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimelineWindowReader.h"

#include <cstdint>
#include <utility>
#include <vector>

/** Values of "lookaheadModeV2". */
enum LoudnessLookaheadMode : int
{
    LOUDNESS_LOOKAHEAD_OFF = 0,
    LOUDNESS_LOOKAHEAD_OFFSET = 1,
    LOUDNESS_LOOKAHEAD_AVERAGE = 2,
    LOUDNESS_LOOKAHEAD_PEAK = 3,
    LOUDNESS_LOOKAHEAD_FLOOR = 4,
    LOUDNESS_LOOKAHEAD_PERCENTILE = 5,
    LOUDNESS_LOOKAHEAD_TRIMMED_MEAN = 6,
    LOUDNESS_LOOKAHEAD_WEIGHTED_AVERAGE = 7,
    LOUDNESS_LOOKAHEAD_TREND = 8
};

/**
    The look-ahead window over the block ring and its reduction to one level
    (two for the percentile mode) per loudness type and channel.

    The engine keeps one descriptor and rewrites it on every evaluation; its
    scratch vector keeps its capacity, so the block path sorts without
    allocating once it is reserved to the window size.
*/
class LoudnessLookaheadWindow
{
public:
    /** The level settings of the linear-timeline variant. */
    struct RangeMapping
    {
        float sourceMin, sourceMax, targetMin, targetMax;
        int lowLevelType; // "lowLevelTypeV3": 0 makeup, 1 hold, 2 bypass, 3 gate
    };

    /** Aggregates count = |length| + 1 blocks read through reader with a mode into two results. */
    static void aggregate (int mode, int length, const LoudnessTimelineWindowReader& reader, bool clamped,
                           std::vector<float>& scratch, float& first, float& second);

    /** Peak and Floor return the larger or the smaller of their two results twice; other modes as computed. */
    static std::pair<float, float> combine (int mode, float first, float second) noexcept;

    /** Fills the descriptor from a ring and aggregates a series (0 source, 1 normal) of (type, channel). */
    std::pair<float, float> evaluate (LoudnessTimeline& ring, int ringPosition, std::int64_t blocksWritten, int ringLength,
                                      int type, int channel, int length, int mode, bool normalSeries);

    /** The linear-timeline variant: clamped walk, range mapping of the level; the level itself through level. */
    float evaluateClamped (LoudnessTimeline& timeline, int channel, int type, int block, int length, int mode,
                           const RangeMapping& mapping, float holdGain, float* level);

    /** Reserves the scratch vector for a window of blocks. */
    void reserve (int blocks) { scratch.reserve (static_cast<std::size_t> (std::max (blocks, 1))); }

    std::int32_t type = 0;
    std::int32_t channel = 0;
    std::int32_t position = 0;
    std::int32_t length = 0;
    std::int32_t ringLength = 0;
    std::int64_t blocksSeen = 0;
    float* results[2] = { nullptr, nullptr };
    float* targetResults[2] = { nullptr, nullptr };
    std::vector<float> scratch;
};

#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistograms.h"

#include <cstdint>

/**
    Learns the source (and target) range from the material while it plays:
    the linked level of the current loudness type is counted every block, and
    the range glides toward the gated mean plus or minus half the spread,
    upward at the release rate and downward at the attack rate.
*/
class LoudnessRangeLearning
{
public:
    /** The engine's timing in samples for the current block. */
    struct Timing
    {
        int blockSize;
        int attackSamples;
        int releaseSamples;
        float sampleRate;
    };

    /** The block-path entry: nothing while suspended; starts a fresh histogram at the first learning block. */
    static void updateSourceHistograms (LoudnessParams& params, LoudnessHistograms& levelSet, std::uint8_t& learningStarted,
                                        int suspensionCount, bool learnSource, bool learnTarget, float level, const Timing& timing);

    /** The learning step: counts the level and moves the ranges once 0.4 s of blocks are counted. */
    static void learnRanges (LoudnessParams& params, LoudnessHistograms& levelSet, std::uint8_t& learningStarted,
                             bool learnSource, bool learnTarget, float level, const Timing& timing);

    /** A value moved toward a goal, upward by at most blockSize / release, downward by at most blockSize / attack of the distance. */
    static float moveToward (float value, float goal, int blockSize, int attackSamples, int releaseSamples) noexcept;

    /** The float index of a range bound of a loudness type: dBFS for the peak types, LUFS otherwise. */
    static int getRangeParamIndex (int type, bool target, bool maximum) noexcept;
};

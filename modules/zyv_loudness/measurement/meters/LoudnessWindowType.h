#pragma once

#include <array>
#include <cstdint>

/**
    The loudness kind: the values of "loudnessTypeV2". 0..4 measure one channel, 5..9 the
    same five over all channels, 10 and 11 the integrated loudness; a meter bank's enable
    mask has one bit per value 0..11.
*/
enum LoudnessWindowType : std::int32_t
{
    LOUDNESS_TYPE_MOMENTARY = 0,
    LOUDNESS_TYPE_SHORT_TERM = 1,
    LOUDNESS_TYPE_RMS = 2,
    LOUDNESS_TYPE_TRUE_PEAK = 3,
    LOUDNESS_TYPE_SAMPLE_PEAK = 4,
    LOUDNESS_TYPE_MOMENTARY_LINKED = 5,
    LOUDNESS_TYPE_SHORT_TERM_LINKED = 6,
    LOUDNESS_TYPE_RMS_LINKED = 7,
    LOUDNESS_TYPE_TRUE_PEAK_LINKED = 8,
    LOUDNESS_TYPE_SAMPLE_PEAK_LINKED = 9,
    LOUDNESS_TYPE_INTEGRATED = 10,
    LOUDNESS_TYPE_INTEGRATED_LINKED = 11,
    LOUDNESS_TYPE_ALL = 12,     // enable requests only: every type 0..11
    LOUDNESS_TYPE_AUTO = 13     // the engine's current type; callers resolve it first
};

/** The index of a measurement inside a meter row. */
enum LoudnessAlgorithmType : std::int32_t
{
    LOUDNESS_ALGORITHM_MOMENTARY = 0,
    LOUDNESS_ALGORITHM_SHORT_TERM = 1,
    LOUDNESS_ALGORITHM_RMS = 2,
    LOUDNESS_ALGORITHM_TRUE_PEAK = 3,
    LOUDNESS_ALGORITHM_SAMPLE_PEAK = 4,
    LOUDNESS_ALGORITHM_INTEGRATED = 5,
    LOUDNESS_ALGORITHM_COUNT = 6
};

/** The order in which analysis, optimisation and distributions visit every kind. */
constexpr std::array<LoudnessWindowType, 12> loudnessAnalysisOrder {
    LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_RMS,
    LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_SAMPLE_PEAK, LOUDNESS_TYPE_MOMENTARY_LINKED,
    LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED, LOUDNESS_TYPE_RMS_LINKED,
    LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_SAMPLE_PEAK_LINKED
};

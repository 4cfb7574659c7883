#pragma once

#include "zyv_loudness/measurement/meters/LoudnessPeakHold.h"
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

/** Frees an R128 state through r128Free. */
struct LoudnessR128StateDeleter
{
    /** Frees the state. */
    void operator() (LoudnessR128State* state) const noexcept { r128Free (state); }
};

/** An owned R128 state, or none. */
using LoudnessR128StatePtr = std::unique_ptr<LoudnessR128State, LoudnessR128StateDeleter>;

/**
    The measurements of one channel, or of all channels linked: a weighted state for the
    loudness and peak readings, a flat (unweighted) state for RMS and, on request, the
    integrated loudness, and per algorithm the latest reading, its running statistics,
    the peak hold and the window-restart bookkeeping.
*/
struct LoudnessMeterRow
{
    static constexpr std::size_t numAlgorithms = LOUDNESS_ALGORITHM_COUNT;
    using Floats = std::array<float, numAlgorithms>;
    using Doubles = std::array<double, numAlgorithms>;

    /** The integrated reading last formed, and what it was formed from. */
    struct IntegratedCache
    {
        const LoudnessR128State* state = nullptr;
        float value = -std::numeric_limits<float>::infinity();
        std::uint64_t blocks = 0;
        bool valid = false;
    };

    LoudnessMeterRow();

    /** Back to the constructed values; the states stay. */
    void resetReadings();

    /** Forgets the cached integrated reading. */
    void resetIntegratedCache() noexcept { integrated = IntegratedCache {}; }

    /** Momentary, short-term, peaks and (range source 0) integrated, through the bank's weighting. */
    LoudnessR128StatePtr weighted;
    /** The plain signal: RMS and (range source 1) integrated. */
    LoudnessR128StatePtr flat;
    /** Per algorithm: the latest block's reading (minus infinity when not measured). */
    Floats value;
    /** Per algorithm: the sum and number of finite readings since preparation, in double:
        a float sum drifts within hours and a float count stops at 2^24. */
    Doubles sum, count;
    /** Per algorithm: the largest finite reading since preparation. */
    Floats maximum;
    /** Per algorithm: the level the adaptive edges looked at in the latest block. */
    Floats edgeLevel;
    /** Per algorithm: the held block peaks (only true and sample peak are fed). */
    std::array<LoudnessPeakHold, numAlgorithms> hold;
    /** Per algorithm: 0, or the adaptive value set by the last restart on an edge. */
    std::array<std::uint8_t, numAlgorithms> edgeState {};
    /** Per algorithm: samples since the window last restarted, capped at the short-term window. */
    std::array<std::int32_t, numAlgorithms> fill {};
    /** Short-term and RMS: the window length of the latest reading, 0 for the bank's window. */
    std::array<std::int32_t, numAlgorithms> span {};
    /** Per algorithm: 1 when the state's window sums hold exactly the samples since the restart. */
    std::array<std::uint8_t, numAlgorithms> sumsFromRestart {};
    /** The integrated reading last formed. */
    IntegratedCache integrated;
    /** The channel code the weighted state of a channel row measures with (unused for the LFE). */
    int channelCode = R128_CHANNEL_LEFT;
};

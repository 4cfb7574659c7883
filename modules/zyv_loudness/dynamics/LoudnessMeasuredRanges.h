#pragma once

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/measurement/store/LoudnessOptimizationState.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"

#include <optional>
#include <utility>
#include <vector>

/** One range table: per channel, a (first, second) pair for each of the twelve measurement types. */
using LoudnessRangeSet = std::vector<LoudnessStatisticsRow>;

/** Writes the lower end of type (0..11, or 13 for all) for channel (-1 for all); linked types go to every record. */
void setRangeLowerForType (LoudnessRangeSet& ranges, int type, int channel, float value) noexcept;

/** Writes the upper end of type (0..11, or 13 for all) for channel (-1 for all); linked types go to every record. */
void setRangeUpperForType (LoudnessRangeSet& ranges, int type, int channel, float value) noexcept;

/** True when the optimisation phase lets analysed ranges replace the distribution ranges. */
bool canApplyAnalysedRanges (const LoudnessOptimizationState& state) noexcept;

/**
    Derives the distribution bounds and centres of type (0..11, or 13 for all) from the
    measured minima and maxima of channel (-1: every input channel, or channel 0 of a
    linked type). keepPresetRanges is true while the loaded preset's ranges must stay
    ("loadPresetRanges", or a preset that forces them); then, or outside phases 3 and 4,
    nothing changes. A span without a finite minimum and maximum leaves the type as it is.
*/
void applyMeasuredRanges (LoudnessOptimizationState& state, int type, int channel, int numInputs,
                          bool keepPresetRanges) noexcept;

/**
    Writes the reference distribution's range of type (0..11, or 13 for all) into the
    distribution ranges, under the same conditions as applyMeasuredRanges. referenceRange (t)
    answers the reference (low, high) of a type that has data, or nothing.
*/
template <typename ReferenceRangeOf>
void applyReferenceRanges (LoudnessOptimizationState& state, int type, bool keepPresetRanges, ReferenceRangeOf&& referenceRange)
{
    if (keepPresetRanges || ! canApplyAnalysedRanges (state))
        return;

    if (! (type == LOUDNESS_TYPE_AUTO || (type >= 0 && type < LOUDNESS_TYPE_ALL)))
        return;

    for (int t = (type == LOUDNESS_TYPE_AUTO ? 0 : type); t <= (type == LOUDNESS_TYPE_AUTO ? LOUDNESS_TYPE_ALL - 1 : type); ++t)
    {
        const std::optional<std::pair<float, float>> range = referenceRange (t);

        if (! range.has_value())
            continue;

        const auto low = range->first;
        const auto high = range->second;

        if (! isFiniteLevel (low) || ! isFiniteLevel (high) || ! (low <= high))
            continue;

        for (auto& row : state.distributionBounds)
            row.pairs[static_cast<size_t> (t)] = { low, high };

        for (auto& row : state.distributionCentres)
            row.pairs[static_cast<size_t> (t)] = { (low + high) * 0.5f, high - low };
    }
}

/*
 * Edits the per-type range tables and turns measured minima and maxima into the bounds and centres
 * of the distribution. A type selector is first expanded into a span of table indices, which the
 * single-end setters and the measured-range pass then walk. The setters write through one shared
 * routine that decides which channel records are reached, while the measured pass merges the
 * chosen channels into one span per type and stores it in every row.
 */
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>

namespace
{
// The enumerator used here as a count is one past the last table index, whereas the next one
// selects the whole table.
constexpr int numRangeTypes = LOUDNESS_TYPE_ALL;
constexpr int allRangeTypes = LOUDNESS_TYPE_AUTO;

// On false, first and last hold an index outside the table, so callers must return before using
// them.
bool selectTypes (int type, int& first, int& last) noexcept
{
    if (type == allRangeTypes)
    {
        first = 0;
        last = numRangeTypes - 1;
        return true;
    }

    first = last = type;
    return type >= 0 && type < numRangeTypes;
}

// A channel past the last record is ignored for unlinked types. When all types are selected with
// one channel, linked types still reach every record while the others change only that channel's.
template <typename Write>
void writeRangeEnd (LoudnessRangeSet& ranges, int type, int channel, Write&& write) noexcept
{
    int first = 0, last = 0;

    if (! selectTypes (type, first, last))
        return;

    const auto numRecords = static_cast<int> (ranges.size());

    for (int t = first; t <= last; ++t)
    {
        // A linked type keeps one value for all channels, so every record gets it.
        if (channel < 0 || LoudnessParams::isChannelLinked (t))
        {
            for (auto& row : ranges)
                write (row.pairs[static_cast<size_t> (t)]);
        }
        else if (channel < numRecords)
        {
            write (ranges[static_cast<size_t> (channel)].pairs[static_cast<size_t> (t)]);
        }
    }
}
} // namespace

void setRangeLowerForType (LoudnessRangeSet& ranges, int type, int channel, float value) noexcept
{
    writeRangeEnd (ranges, type, channel, [value] (std::pair<float, float>& pair) { pair.first = value; });
}

void setRangeUpperForType (LoudnessRangeSet& ranges, int type, int channel, float value) noexcept
{
    writeRangeEnd (ranges, type, channel, [value] (std::pair<float, float>& pair) { pair.second = value; });
}

// Measured values are accepted while the optimisation is still running as well as once it has
// finished.
bool canApplyAnalysedRanges (const LoudnessOptimizationState& state) noexcept
{
    const auto phase = state.getPhase();
    return phase == LOUDNESS_OPTIMIZATION_FINISHED || phase == LOUDNESS_OPTIMIZATION_RUNNING;
}

void applyMeasuredRanges (LoudnessOptimizationState& state, int type, int channel, int numInputs,
                          bool keepPresetRanges) noexcept
{
    if (keepPresetRanges || ! canApplyAnalysedRanges (state))
        return;

    int first = 0, last = 0;

    if (! selectTypes (type, first, last))
        return;

    const auto numRecords = static_cast<int> (state.measuredRanges.size());

    for (int t = first; t <= last; ++t)
    {
        int firstChannel = channel, lastChannel = channel;

        if (channel < 0)
        {
            firstChannel = 0;
            // A linked type holds the same value in each record, so reading channel 0 is enough.
            // With no inputs an unlinked type gets an empty loop and keeps its ranges.
            lastChannel = LoudnessParams::isChannelLinked (t) ? 0 : numInputs - 1;
        }

        // The seeds are inverted so that measured values replace them; they also cap the lower end
        // at 20 and keep the upper end from falling below -70.
        auto lower = 20.0f;
        auto upper = -70.0f;
        bool lowerFound = false, upperFound = false;

        for (int c = firstChannel; c <= lastChannel; ++c)
        {
            // A channel the analysis has no record for spans the whole scale.
            const auto measured = c < numRecords ? state.measuredRanges[static_cast<size_t> (c)].pairs[static_cast<size_t> (t)]
                                                 : std::pair<float, float> { -70.0f, 0.0f };

            // NaN must be skipped before the flag is set, otherwise the seed would pass for a
            // measurement. The two ends are tracked apart, so they may come from different
            // channels.
            if (! std::isnan (measured.first))
            {
                lower = std::min (lower, measured.first);
                lowerFound = true;
            }

            if (! std::isnan (measured.second))
            {
                upper = std::max (upper, measured.second);
                upperFound = true;
            }
        }

        // Without a measured minimum and maximum there is no range: keep what is there
        // rather than the inverted placeholder (20, -70).
        if (! lowerFound || ! upperFound)
            continue;

        // Channels measuring (-30, -8) and (-26, -5) merge to (-30, -5), giving centre -17.5 and
        // width 25.
        const auto centre = (upper + lower) * 0.5f;
        const auto width = upper - lower;

        for (auto& row : state.distributionBounds)
            row.pairs[static_cast<size_t> (t)] = { lower, upper };

        for (auto& row : state.distributionCentres)
            row.pairs[static_cast<size_t> (t)] = { centre, width };
    }
}

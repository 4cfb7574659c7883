#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistograms.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <cstdint>
#include <limits>

/** How the timeline updates reach a gain row's pending flag, gain and side levels; specialise for other row shapes. */
template <typename Row>
struct LoudnessGainRowAccess
{
    static auto& pending (Row& row) noexcept { return row.pending; }
    static void setGain (Row& row, float gain) noexcept { row.gain = gain; }
    static float gain (const Row& row) noexcept { return row.gain; }
    static auto& sideLevel (Row& row) noexcept { return row.sideLevel; }
};

/**
    The block path's writes into the measurement store: the stage cell and
    gain rows of a (type, channel) from its look-ahead level, and the copy of
    stage cells into the analysis timeline with the level-histogram moves.

    Gain rows are the block processor's per-channel records; a Row needs the
    members pending (bool or byte), gain (float, dB) and sideLevel (indexable
    by loudness type 0..11).
*/
class LoudnessTimelineUpdates
{
public:
    /** The gain of the row that the transfer curve starts from. */
    template <typename Row>
    static float getCurveGain (const Row* rows, int numRows, int channelCount, int channel, int type) noexcept
    {
        const auto row = LoudnessParams::isChannelLinked (type) ? 0 : channel % std::max (channelCount, 1);
        return row >= 0 && row < numRows ? LoudnessGainRowAccess<Row>::gain (rows[row]) : 0.0f;
    }

    /** Keeps the gain rows, the side level and the stage cell consistent with a level and its curve
        target; a gain the rows jump to is held to lowestGain .. highestGain, as the gain stage holds it. */
    template <typename Row>
    static void recordTimelineValue (Row* rows, int numRows, LoudnessTimeline& stage, int channel, int type,
                                     bool update, float level, float sideLevel, float target, bool hold,
                                     float lowestGain, float highestGain) noexcept
    {
        using Access = LoudnessGainRowAccess<Row>;
        constexpr auto lowest = -std::numeric_limits<float>::max();
        const auto available = target >= lowest && level >= lowest; // false for -inf and NaN
        const auto curveGain = available && ! hold ? target - level : 0.0f;
        const auto raised = curveGain < lowestGain ? lowestGain : curveGain;
        const auto change = highestGain < raised ? highestGain : raised;
        const auto linked = LoudnessParams::isChannelLinked (type);
        const auto own = channel >= 0 && channel < numRows;

        const auto setRows = [&] (float gain, bool pending)
        {
            for (int r = 0; r < numRows; ++r)
                if (linked || r == channel)
                {
                    Access::setGain (rows[r], gain);
                    Access::pending (rows[r]) = pending;
                }
        };

        if (update)
        {
            if (available)
            {
                // A linked gain clears the others' pending flags only when this row was pending.
                const auto wasPending = own && Access::pending (rows[channel]);

                for (int r = 0; r < numRows; ++r)
                    if (linked || r == channel)
                    {
                        Access::setGain (rows[r], change);

                        if (! linked || wasPending)
                            Access::pending (rows[r]) = false;
                    }
            }
            else
            {
                // Silence under force parks the rows at 0 until a gain arrives.
                setRows (0.0f, true);
            }
        }
        else if (own && Access::pending (rows[channel]) && available)
        {
            setRows (change, false);
        }

        if (own && type >= 0 && type < LoudnessHistograms::numTypes)
            Access::sideLevel (rows[channel])[static_cast<std::size_t> (type)] = sideLevel;

        if (const auto cell = stage.getSlot (0, type, channel))
        {
            cell.set (MEASUREMENT_TYPE_SOURCE, level);
            cell.set (MEASUREMENT_TYPE_NORMAL, -std::numeric_limits<float>::infinity());
            cell.set (MEASUREMENT_TYPE_TARGET, target);
            cell.set (MEASUREMENT_TYPE_OUTPUT, -std::numeric_limits<float>::infinity());
        }
    }

    /**
        The whole step: curve(&level, level, sideLevel, curveGain) gives the
        target (and may adjust the level); update = (allow and overrideQuery) or force.
    */
    template <typename Row, typename Curve>
    static float updateTimelineValue (Row* rows, int numRows, bool force, LoudnessTimeline& stage, int channelCount,
                                      int channel, int type, bool allow, bool overrideQuery,
                                      float level, float sideLevel, bool hold, float lowestGain, float highestGain,
                                      Curve&& curve)
    {
        const auto curveGain = getCurveGain (rows, numRows, channelCount, channel, type);
        const float target = curve (&level, level, sideLevel, curveGain);
        recordTimelineValue (rows, numRows, stage, channel, type, (allow && overrideQuery) || force,
                             level, sideLevel, target, hold, lowestGain, highestGain);
        return target;
    }

    /** Writes one series of a cell of the analysis timeline, moving the value in the level set when asked.
        With inPlaceOnly (the audio thread), a write that would make or copy a column is left out.
        Throws std::bad_alloc when the timeline cannot grow to the block or make or copy the column;
        the cell and the level set are then as they were. */
    static void updateTimelineCell (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type, int channel,
                                    const float values[4], int series, bool moveHistograms, bool inPlaceOnly = false);
    /** updateTimelineCell; block -1 (no position) does nothing. */
    static void updateTimelineCellChecked (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type, int channel,
                                           const float values[4], int series, bool moveHistograms);
    /** All four series with the histogram move; block -1 does nothing. Throws as updateTimelineCell,
        with the series before the failing one written. */
    static void updateTimelineCellAllSeries (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type, int channel,
                                             const float values[4]);
    /** Makes the target and output columns of every file timeline type in a mask (bit per type);
        what does not fit stays missing, and its levels are not written. */
    static void makeFileColumns (LoudnessTimeline& analysis, std::uint32_t types) noexcept;
};

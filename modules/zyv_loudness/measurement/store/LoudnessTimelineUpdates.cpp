#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <cstring>

void LoudnessTimelineUpdates::updateTimelineCell (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                  int channel, const float values[4], int series, bool moveHistograms) noexcept
{
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT)
        return;

    // Growing stays within the reservation made at preparation.
    const auto cell = analysis.getSlot (block, type, channel);

    if (cell == nullptr)
        return;

    const auto x = values[series];
    const auto old = cell[series];

    // Rewriting a cell with its own value is frequent (an optimisation writes back every series):
    // skip it whenever the remove-and-add would leave the counts as they are.
    if (std::memcmp (&x, &old, sizeof (float)) == 0
        && (! moveHistograms || ! std::isfinite (x) || levelSet.isRecountNeutral (channel, type, series, x)))
        return;

    if (moveHistograms && std::isfinite (x))
    {
        if (std::isfinite (old))
            levelSet.remove (channel, type, series, old);

        levelSet.add (channel, type, series, x);
    }

    cell.set (series, x);
}

void LoudnessTimelineUpdates::updateTimelineCellChecked (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                         int channel, const float values[4], int series, bool moveHistograms) noexcept
{
    if (block != -1)
        updateTimelineCell (levelSet, analysis, block, type, channel, values, series, moveHistograms);
}

void LoudnessTimelineUpdates::updateTimelineCellAllSeries (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                           int channel, const float values[4]) noexcept
{
    if (block == -1)
        return;

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        updateTimelineCell (levelSet, analysis, block, type, channel, values, s, true);
}

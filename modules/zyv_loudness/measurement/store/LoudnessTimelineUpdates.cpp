#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <cstring>
#include <new>

void LoudnessTimelineUpdates::updateTimelineCell (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                  int channel, const float values[4], int series, bool moveHistograms,
                                                  bool inPlaceOnly)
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

    // The histograms move only with a level the cell takes: the cell first, since making or
    // copying its column may fail.
    if (inPlaceOnly && ! analysis.writesInPlace (cell, series, x))
        return;

    cell.set (series, x);

    if (moveHistograms && std::isfinite (x))
    {
        if (std::isfinite (old))
            levelSet.remove (channel, type, series, old);

        levelSet.add (channel, type, series, x);
    }
}

void LoudnessTimelineUpdates::updateTimelineCellChecked (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                         int channel, const float values[4], int series, bool moveHistograms)
{
    if (block != -1)
        updateTimelineCell (levelSet, analysis, block, type, channel, values, series, moveHistograms);
}

void LoudnessTimelineUpdates::updateTimelineCellAllSeries (LoudnessHistograms& levelSet, LoudnessTimeline& analysis, int block, int type,
                                                           int channel, const float values[4])
{
    if (block == -1)
        return;

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        updateTimelineCell (levelSet, analysis, block, type, channel, values, s, true);
}

void LoudnessTimelineUpdates::makeFileColumns (LoudnessTimeline& analysis, std::uint32_t types) noexcept
{
    try
    {
        for (int type = 0; type < LoudnessHistograms::numTypes; ++type)
            if ((types & (1u << type)) != 0)
                for (const auto series : { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                    analysis.makeColumns (series, type);
    }
    catch (const std::bad_alloc&)
    {
        // The columns that did not fit stay missing: playback leaves their levels out.
    }
}

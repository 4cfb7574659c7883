/*
 * Empties the timeline, then both histogram sets, then the rings, so that no ring still holds
 * values whose counts are already gone.
 */
#include "zyv_loudness/measurement/store/LoudnessAnalysisReset.h"

void LoudnessAnalysisReset::clearStore (LoudnessTimeline& analysisTimeline, LoudnessHistory& history)
{
    analysisTimeline.clear();
    history.levelSet.clearSelf (-1, LoudnessHistograms::allTypes, 1);
    history.gainSet.clearSelf (-1, LoudnessHistograms::allTypes, 1);

    for (auto& series : history.rings)
        for (auto& ring : series)
            ring.reset();

    history.targetGainRings.reset();
    history.outputGainRings.reset();
}

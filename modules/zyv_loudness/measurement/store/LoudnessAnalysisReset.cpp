#include "zyv_loudness/measurement/store/LoudnessAnalysisReset.h"

void LoudnessAnalysisReset::clearStore (LoudnessTimeline& analysisTimeline, LoudnessHistory& history) noexcept
{
    analysisTimeline.clear();
    history.levelSet.clearSelf (-1, LoudnessHistograms::allTypes, 1);
    history.gainSet.clearSelf (-1, LoudnessHistograms::allTypes, 1);
}

#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

/** What the analysis reset forgets of the measurement store. */
class LoudnessAnalysisReset
{
public:
    /**
        Frees the analysis timeline's cells (stride and channels stay), empties the
        level and gain sets and the rings that feed them: a ring left full would
        later uncount its values from the emptied sets and leave them dead. The
        display queue is left alone. The caller holds the analysis lock and then
        the history lock.
    */
    static void clearStore (LoudnessTimeline& analysisTimeline, LoudnessHistory& history);
};

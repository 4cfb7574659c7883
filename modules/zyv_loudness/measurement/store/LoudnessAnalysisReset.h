#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

/** What the analysis reset forgets of the measurement store. */
class LoudnessAnalysisReset
{
public:
    /**
        Frees the analysis timeline's cells (stride and channels stay) and
        empties the level and gain sets; rings and queues are left alone.
        The caller holds the analysis lock and then the history lock.
    */
    static void clearStore (LoudnessTimeline& analysisTimeline, LoudnessHistory& history) noexcept;
};

#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <future>

/** What the analysis mutex guards. */
struct LoudnessAnalysisState
{
    /** The running or last optimisation task; no shared state until one was started. */
    std::future<void> optimizationTask;
    /** Per block and measurement cell, the analysed levels. */
    LoudnessTimeline analysisTimeline;
    /** The block path's staging cells of the current block. */
    LoudnessTimeline stageTimeline;
};

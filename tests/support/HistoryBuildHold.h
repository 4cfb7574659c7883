#pragma once

#include "ThreadPauseHold.h"

#include "zyv_loudness/measurement/store/LoudnessHistory.h"

/** Holds every history build (a cleared history, a companion record) still on its thread, before it
    starts, until let go. */
using HistoryBuildHold = ThreadPauseHold<&LoudnessHistory::setBuildPauseForTesting>;

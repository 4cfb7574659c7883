#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <vector>

/**
    The state of one optimisation task: its copy of the analysis timeline, which the passes
    rank while the live timeline stays readable, its flags, the ranked-block counter, the
    progress callback and the futures of its passes. The caller may return before it ends.
*/
struct LoudnessOptimizationTask
{
    /** The passes run on threads of their own. */
    bool parallel = true;
    /** Set by the progress callback's false; passes stop at their next block. */
    std::atomic<bool> cancelled { false };
    /** Blocks ranked so far. */
    std::atomic<std::int64_t> rankedBlocks { 0 };
    /** Progress from 0 to 1; answering false cancels. */
    std::function<bool (double)> progress;
    /** The copy of the analysis timeline that the passes read and write. */
    LoudnessTimeline timeline;
    /** One future per (kind, channel) pass when parallel. */
    std::vector<std::future<void>> passes;
};

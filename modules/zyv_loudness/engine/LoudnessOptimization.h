#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

/**
    The state of one optimisation task: its snapshot of the analysis timeline's series that the
    passes rank and write back (the live timeline stays readable meanwhile), its flags, the
    ranked-block counter, the progress callback and the futures of its passes. The caller may
    return before it ends.
*/
struct LoudnessOptimizationTask
{
    /** Frees a plane taken from malloc. */
    struct FreePlane
    {
        void operator() (float* plane) const noexcept { std::free (plane); }
    };
    /** One level per (pass, block). */
    using Plane = std::unique_ptr<float[], FreePlane>;

    /** The passes run on threads of their own. */
    bool parallel = true;
    /** Set by the progress callback's false; passes stop at their next block. */
    std::atomic<bool> cancelled { false };
    /** Blocks ranked so far. */
    std::atomic<std::int64_t> rankedBlocks { 0 };
    /** Progress from 0 to 1; answering false cancels. */
    std::function<bool (double)> progress;
    /** The (kind, channel) of each pass, in write-back order. */
    std::vector<std::pair<int, int>> passKeys;
    /** Blocks in the snapshot. */
    int numBlocks = 0;
    /** Per pass, block after block: the source and target levels taken from the analysis timeline
        and the normal level the pass ranks. The output series needs no copy: every ranked block's
        output is written back as minus infinity. No target plane: every target is minus infinity. */
    Plane sources, targets, normals;
    /** The next pass a thread takes when parallel. */
    std::atomic<std::size_t> nextPass { 0 };
    /** The futures of the threads that run the passes when parallel. */
    std::vector<std::future<void>> passes;
};

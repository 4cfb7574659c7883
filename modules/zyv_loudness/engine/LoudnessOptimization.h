#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

/**
    The state of one optimisation task: its snapshot of the analysis timeline's series that the
    passes rank and write back (the live timeline stays readable and writable meanwhile), its
    flags, the ranked-block counter, the progress callback and the futures of its passes. The
    caller may return before it ends.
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
    /** Cells per block in the snapshot, and each pass's cell within a block. */
    std::int64_t stride = 0;
    std::vector<std::int64_t> cellOffsets;
    /** The analysis timeline's source and target planes as they were when the task began (null:
        no plane, every level minus infinity). The output series needs no snapshot: every ranked
        block's output is written back as minus infinity. */
    std::shared_ptr<const LoudnessTimeline::Plane> sources, targets;
    /** Per pass, block after block: the normal level the pass ranks. */
    Plane normals;

    /** The flat cell index of a pass's block in the snapshot. */
    std::int64_t getCellIndex (std::size_t pass, std::size_t block) const noexcept
    {
        return static_cast<std::int64_t> (block) * stride + cellOffsets[pass];
    }
    /** A level of a snapshot plane. */
    static float getLevel (const std::shared_ptr<const LoudnessTimeline::Plane>& plane, std::int64_t cell) noexcept
    {
        return plane != nullptr ? (*plane)[static_cast<std::size_t> (cell)] : -std::numeric_limits<float>::infinity();
    }
    /** The next pass a thread takes when parallel. */
    std::atomic<std::size_t> nextPass { 0 };
    /** The futures of the threads that run the passes when parallel. */
    std::vector<std::future<void>> passes;
};

#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <atomic>
#include <cstdint>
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
    /** The passes run on threads of their own. */
    bool parallel = true;
    /** Set by the progress callback's false; passes stop at their next block. */
    std::atomic<bool> cancelled { false };
    /** Set, with cancelled, when a pass or the write-back ran out of memory. */
    std::atomic<bool> outOfMemory { false };
    /** Blocks ranked so far. */
    std::atomic<std::int64_t> rankedBlocks { 0 };
    /** Progress from 0 to 1; answering false cancels. */
    std::function<bool (double)> progress;
    /** The (kind, channel) of each pass, in write-back order. */
    std::vector<std::pair<int, int>> passKeys;
    /** Blocks in the snapshot. */
    int numBlocks = 0;
    /** Each pass's cell within a block: its column in the snapshot. */
    std::vector<int> slots;
    /** The analysis timeline's source and target columns as they were when the task began (null:
        no column, every level minus infinity). The output series needs no snapshot: every ranked
        block's output is written back as minus infinity. */
    LoudnessTimeline::SharedColumns sources, targets;
    /** Per pass, block after block: the normal level the pass ranks. Each is made by its pass and
        freed once written back. */
    std::vector<PluginZeroedBuffer<float>> normals;

    /** A pass's level of a block in a snapshot's columns. */
    float getLevel (const LoudnessTimeline::SharedColumns& columns, std::size_t pass, std::size_t block) const noexcept
    {
        const auto slot = static_cast<std::size_t> (slots[pass]);
        return slot < columns.size() && columns[slot] != nullptr ? (*columns[slot])[block] : -std::numeric_limits<float>::infinity();
    }
    /** The next pass a thread takes when parallel. */
    std::atomic<std::size_t> nextPass { 0 };
    /** The futures of the threads that run the passes when parallel. */
    std::vector<std::future<void>> passes;
};

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** Per-channel sample queues that remember the sample position of every value.
    The block routine appends host blocks, reads engine blocks from the front by
    address and consumes them; runs of consecutive positions tell it whether the
    front continues the block it took before. Rows are compacted only once half
    of them has been consumed, so each value moves a bounded number of times.
    Float rows are `LoudnessRowBuffer`, double rows `LoudnessRowBufferDouble`. */
template <typename Sample>
class LoudnessRowBufferBase
{
public:
    /** A stretch of consecutive sample positions; start -1 marks values without a position. */
    struct Run
    {
        int64_t start;
        int32_t length;
    };

    struct Row
    {
        std::vector<Sample> values;
        uint64_t consumed = 0;
        std::vector<Run> runs;
        uint64_t consumedRuns = 0;
        int64_t position = -1;
        Sample total = 0;
    };

    /** Discards every row and creates `numRows` empty ones with room for one block (or `capacity`);
        `resident`: their storage's pages faulted in (or noted for it) now, for rows the blocks will use. */
    void resize (int numRows, int newBlockSize, int capacity = 0, bool resident = true);

    /** Frees every row and its memory. */
    void release() noexcept { std::vector<Row>().swap (rows); }

    /** Resizes to one row with the given block size. */
    void resetToSingleRow (int newBlockSize) { resize (1, newBlockSize, 0); }

    /** Records a run at the back of a row, continuing the last run when it lines up. */
    void addRun (int row, int64_t start, int32_t length);

    /** Appends `count` zeros with positions from `start`; returns their address for the caller to fill. */
    Sample* appendRoom (int row, int64_t start, int count);

    /** Appends `count` values of `source` (zeros when null) scaled by `gain`; returns the row's new total. */
    Sample append (int row, const Sample* source, int64_t start, int count, float gain);

    /** Appends values without a position and takes as many from the front: a delay by the row's fill. */
    void pushAndTake (int row, const Sample* source, Sample* destination, int count);

    /** Drops `count` values (0: one block) from the front of a row. */
    void consume (int row, int count = 0);

    /** The number of live values in a row. */
    int32_t getNumAvailable (int row) const noexcept
    {
        const auto& r = rows[static_cast<std::size_t> (row)];
        return static_cast<int32_t> (r.values.size() - r.consumed);
    }

    /** The address of the live value at `offset`, or null when fewer than offset + count (0: one block) are live. */
    Sample* getReadPointer (int row, int count = 0, int offset = 0) noexcept
    {
        auto& r = rows[static_cast<std::size_t> (row)];
        const int n = count == 0 ? blockSize : count;
        if (getNumAvailable (row) < offset + n)
            return nullptr;
        return r.values.data() + r.consumed + static_cast<std::size_t> (offset);
    }

    /** The number of rows. */
    int getNumRows() const noexcept { return static_cast<int> (rows.size()); }

    /** The default count of consume and getReadPointer. */
    int32_t getBlockSize() const noexcept { return blockSize; }

    /** Direct access to a row's state, for the block routine's position bookkeeping. */
    Row& getRow (int row) noexcept { return rows[static_cast<std::size_t> (row)]; }
    const Row& getRow (int row) const noexcept { return rows[static_cast<std::size_t> (row)]; }

private:
    std::vector<Row> rows;
    int32_t blockSize = 0;
};

using LoudnessRowBuffer = LoudnessRowBufferBase<float>;
using LoudnessRowBufferDouble = LoudnessRowBufferBase<double>;

extern template class LoudnessRowBufferBase<float>;
extern template class LoudnessRowBufferBase<double>;

#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <cstdint>

/**
    One histogram of levels: bin counts plus two Fenwick trees (counts and
    count x bin) that answer prefix sums, and so percentiles, in O(log bins).
*/
class LoudnessPercentileHistogram
{
public:
    /** A 1-based Fenwick tree. Fresh storage is untouched zero pages: of the tens of
        histograms an instance holds, only the bins around the levels met are ever written. */
    using Tree = PluginZeroedBuffer<std::int64_t>;

    LoudnessPercentileHistogram() = default;

    /** Empties the histogram for a bin count: zero bins, zero trees, zero totals. */
    void reset (int binCount);
    /** Frees the bins and trees; totals 0. */
    void release();

    /** Adds a signed count to one bin and both trees; the caller checks the bin. */
    void addCount (int bin, int delta) noexcept;
    /** addCount for a non-zero count only. */
    void addCountIfNonZero (int bin, int delta) noexcept;

    /** Overwrites the total; the trees are untouched. */
    void setTotal (std::int64_t newTotal) noexcept { total = newTotal; }

    /** Number of bins held (0 when released). */
    int getNumBins() const noexcept { return static_cast<int> (bins.size()); }
    /** The count of one bin (no range check). */
    std::int32_t getBin (int bin) const noexcept { return bins[static_cast<std::size_t> (bin)]; }
    /** Entries counted. */
    std::int64_t getTotal() const noexcept { return total; }
    /** Sum of count x bin index. */
    std::int64_t getWeightedTotal() const noexcept { return weightedTotal; }
    /** Entries in bins 0..bin (0 for a negative bin). */
    std::int64_t getCountPrefix (int bin) const noexcept { return fenwickPrefix (countTree, bin); }
    /** Sum of count x bin index over bins 0..bin. */
    std::int64_t getWeightedPrefix (int bin) const noexcept { return fenwickPrefix (weightedTree, bin); }
    /** The 1-based count tree (bin count + 1 entries). */
    const Tree& getCountTree() const noexcept { return countTree; }
    /** The 1-based weighted tree (bin count + 1 entries). */
    const Tree& getWeightedTree() const noexcept { return weightedTree; }

    /** Adds delta at position p of a 1-based Fenwick tree. */
    static void fenwickAdd (Tree& tree, int p, std::int64_t delta) noexcept;
    /** Sum of positions 0..p of a 1-based Fenwick tree (0 for p < 0). */
    static std::int64_t fenwickPrefix (const Tree& tree, int p) noexcept;

private:
    PluginZeroedBuffer<std::int32_t> bins;
    Tree countTree;
    Tree weightedTree;
    std::int64_t total = 0;
    std::int64_t weightedTotal = 0;
};

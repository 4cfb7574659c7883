#include "zyv_loudness/measurement/store/LoudnessPercentileHistogram.h"

#include <algorithm>

void LoudnessPercentileHistogram::reset (int binCount)
{
    // assign keeps the capacity, so emptying a sized histogram never allocates.
    const auto n = static_cast<std::size_t> (std::max (binCount, 0));

    // Counts are never negative, so a sized histogram whose counts sum to 0 is all zeros
    // already: rewriting megabytes of zeros per channel and type made every load slow.
    if (n > 0 && bins.size() == n && countTree.size() == n + 1 && weightedTree.size() == n + 1
        && fenwickPrefix (countTree, static_cast<int> (n) - 1) == 0 && fenwickPrefix (weightedTree, static_cast<int> (n) - 1) == 0)
    {
        total = 0;
        weightedTotal = 0;
        return;
    }

    // Cleared in place at the same size (no allocation), else fresh zero pages.
    pluginAssignZeros (bins, n);
    pluginAssignZeros (countTree, n + 1);
    pluginAssignZeros (weightedTree, n + 1);
    total = 0;
    weightedTotal = 0;
}

void LoudnessPercentileHistogram::release()
{
    PluginZeroedBuffer<std::int32_t>().swap (bins);
    Tree().swap (countTree);
    Tree().swap (weightedTree);
    total = 0;
    weightedTotal = 0;
}

void LoudnessPercentileHistogram::addCount (int bin, int delta) noexcept
{
    bins[static_cast<std::size_t> (bin)] += delta;
    total += delta;
    weightedTotal += std::int64_t (delta) * bin;
    fenwickAdd (countTree, bin, delta);
    fenwickAdd (weightedTree, bin, std::int64_t (delta) * bin);
}

void LoudnessPercentileHistogram::addCountIfNonZero (int bin, int delta) noexcept
{
    if (delta != 0)
        addCount (bin, delta);
}

void LoudnessPercentileHistogram::fenwickAdd (Tree& tree, int p, std::int64_t delta) noexcept
{
    const auto size = tree.size();

    for (auto i = static_cast<std::size_t> (p) + 1; i < size; i += i & (~i + 1))
        tree[i] += delta;
}

std::int64_t LoudnessPercentileHistogram::fenwickPrefix (const Tree& tree, int p) noexcept
{
    if (p < 0 || tree.size() < 2)
        return 0;

    std::int64_t sum = 0;

    for (auto k = std::min (static_cast<std::size_t> (p) + 1, tree.size() - 1); k > 0; k &= k - 1)
        sum += tree[k];

    return sum;
}

/*
 * Looks ahead over a ring of block peaks to find how fast the gain has to fall to stay below a
 * ceiling. After startBlock, each scan slides a running maximum over the coming blocks, turns it
 * into headroom and keeps the lowest headroom per sample. Scans do not reset these results, so
 * several scans between two startBlock calls share one worst case.
 */
#include "zyv_loudness/measurement/store/LoudnessLimiterScan.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>

void LoudnessLimiterScan::startBlock() noexcept
{
    accumulated = 0.0f;
    smallestHeadroom = 0.0f;
    bestRate = std::numeric_limits<float>::infinity();
    bestHeadroom = std::numeric_limits<float>::infinity();
    bestDistance = 1.0f;
}

float LoudnessLimiterScan::getBlockPeak (int offset, bool sidechain) const noexcept
{
    const auto blocks = ring != nullptr ? ring->getBlockCount() : 0;
    auto index = 0;

    if (blocks > 0)
    {
        index = (position + offset) % blocks;

        // The remainder keeps the sign of the sum: position 2, offset -5 and 8 blocks give -3,
        // which becomes 5.
        if (index < 0)
            index += blocks;
    }

    const auto cell = ring != nullptr ? ring->getSlot (index, type, channel) : LoudnessTimelineCellRef();

    if (cell == nullptr)
        return -std::numeric_limits<float>::infinity();

    const auto main = cell[MEASUREMENT_TYPE_SOURCE];
    const auto side = cell[MEASUREMENT_TYPE_NORMAL];

    if (! sidechain)
        return main;

    // Peak types prefer the second series and other types the first; a non-finite value falls back
    // to the other one.
    if (LoudnessParams::isPeakLoudnessType (type))
        return std::isfinite (side) ? side : main;

    return std::isfinite (main) ? main : side;
}

void LoudnessLimiterScan::scan (float* accumulator, int blockSize, bool sidechain)
{
    const auto difference = ceiling - threshold;

    if (accumulator != nullptr)
        *accumulator += difference;

    accumulated += difference;

    const auto limit = ceiling - 0.01f;
    const auto block = static_cast<float> (std::max (blockSize, 1));
    const auto lookaheadBlocks = std::max (1, static_cast<int> (lookaheadSamples / block));
    const auto windowBlocks = std::max (1, static_cast<int> (windowSamples / block));

    // The window keeps the same length from block to block, so this only
    // allocates when the window or the channel set changes.
    if (runningMax.getNumChannels() < 1)
        runningMax.setChannels (static_cast<std::uint64_t> (windowBlocks + 1), 1);

    runningMax.clear();
    runningMax.setLength (static_cast<std::uint64_t> (windowBlocks + 1));

    for (int i = 0; i < windowBlocks; ++i)
        runningMax.push (0, getBlockPeak (i, sidechain));

    const auto peakType = LoudnessParams::isPeakLoudnessType (type);

    for (int k = 0; k < lookaheadBlocks; ++k)
    {
        const auto distance = static_cast<float> (k) * block;
        runningMax.push (0, getBlockPeak (windowBlocks + k, sidechain));

        const auto maximum = runningMax.getMax (0);
        // Silence gets infinite headroom, so its rate can never be below bestRate.
        const auto headroom = std::isinf (maximum) && maximum < 0.0f ? std::numeric_limits<float>::infinity()
                                                                      : limit - (maximum + levelOffset);

        if (peakType && k == 0 && headroom < -0.01f)
        {
            // Already over the ceiling: nothing to plan, clamp at once.
            smallestHeadroom = std::min (smallestHeadroom, headroom);

            // Zero replaces only a positive rate; a negative one from an earlier scan is steeper
            // and stays.
            if (bestRate > 0.0f)
            {
                bestRate = 0.0f;
                bestHeadroom = 0.0f;
                bestDistance = 1.0f;
            }

            return;
        }

        // Headroom -2 at k = 2 with 512-sample blocks gives -2 / 1024 per sample. The lower bound
        // of one block avoids dividing by zero at k = 0.
        const auto rate = headroom / std::max (distance, block);

        if (rate < bestRate)
        {
            bestRate = rate;
            bestHeadroom = headroom;
            bestDistance = peakType && k == 0 ? block : distance;
        }
    }
}

/*
 * Looks up loudness levels of a timeline relative to a current block. Single reads and window
 * collection both end in readBlock, which raises the index to the lower bound, maps it into the
 * ring and fetches the cell. Blocks without a cell read as minus infinity, and window collection
 * drops those along with other non-finite values before it sorts.
 */
#include "zyv_loudness/measurement/store/LoudnessTimelineWindowReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

LoudnessTimelineWindowReader::LoudnessTimelineWindowReader (LoudnessTimeline& timelineToRead, int typeToRead, int channelToRead,
                                                            int currentBlock, int blocksInRing, int componentToRead,
                                                            bool boundOn, int bound) noexcept
    : timeline (timelineToRead), type (typeToRead), channel (channelToRead), ringIndex (currentBlock),
      ringLength (blocksInRing), component (componentToRead), lowerBoundOn (boundOn), lowerBound (bound)
{
}

LoudnessTimelineWindowReader LoudnessTimelineWindowReader::withComponent (int newComponent) const noexcept
{
    return { timeline, type, channel, ringIndex, ringLength, newComponent, lowerBoundOn, lowerBound };
}

float LoudnessTimelineWindowReader::readBlock (int block, bool clamped) const noexcept
{
    // The bound is applied while the index is still signed: with bound 0 and index -3, block 0 is
    // read instead of the ring's third-last block.
    if (lowerBoundOn && block < lowerBound)
        block = lowerBound;

    if (ringLength <= 0 || component < 0 || component >= MEASUREMENT_TYPE_COUNT)
        return -std::numeric_limits<float>::infinity();

    if (clamped)
    {
        block = std::clamp (block, 0, ringLength - 1);
    }
    else
    {
        block %= ringLength;

        // The remainder keeps the sign of the dividend: in a ring of 10, -3 stays -3 and becomes 7
        // here.
        if (block < 0)
            block += ringLength;
    }

    const auto cell = timeline.getSlot (block, type, channel);
    return cell != nullptr ? cell[component] : -std::numeric_limits<float>::infinity();
}

float LoudnessTimelineWindowReader::readTimelineWrapped (int offset) const noexcept
{
    return readBlock (ringIndex + offset, false);
}

float LoudnessTimelineWindowReader::readTimelineClamped (int offset) const noexcept
{
    return readBlock (ringIndex + offset, true);
}

bool LoudnessTimelineWindowReader::collectTimelineWindow (std::vector<float>& output, int count, int step, bool clamped) const
{
    output.clear();
    output.reserve (static_cast<std::size_t> (std::max (count, 0)));

    if (ringLength > 0)
        for (int i = 0; i < count; ++i)
        {
            const auto v = readBlock (ringIndex + i * step, clamped);

            // False for infinities and NaN; a NaN in the list would break the ordering std::sort
            // relies on.
            if (std::abs (v) <= std::numeric_limits<float>::max())
                output.push_back (v);
        }

    if (output.empty())
        return false;

    std::sort (output.begin(), output.end());
    return true;
}

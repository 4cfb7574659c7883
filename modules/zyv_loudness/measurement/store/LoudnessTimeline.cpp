#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr std::int64_t cellLimit = std::int64_t (1) << 31;
constexpr float silenceFloor = -70.0f;

const LoudnessTimelineCell emptyCell { minusInfinity, minusInfinity, minusInfinity, minusInfinity };

// Types in the order in which whole-timeline comparisons walk them.
constexpr int typeOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

bool isSilence (float v) noexcept
{
    return ! std::isfinite (v) || v < silenceFloor;
}
} // namespace

bool LoudnessTimeline::initialize (int numChannels, int numBlocks)
{
    if (numChannels < 0 || numBlocks < 0 || (numChannels == 0 && numBlocks > 0))
        return false;

    const auto newStride = std::int64_t (numChannels) * algorithmCount + algorithmCount;

    if (newStride >= cellLimit)
        return false;

    const auto numCells = std::int64_t (numBlocks) * newStride;

    if (numCells >= cellLimit)
        return false;

    std::vector<LoudnessTimelineCell> newCells;

    if (numCells > 0)
        newCells.assign (static_cast<std::size_t> (numCells), emptyCell);

    cells.swap (newCells);
    stride = static_cast<std::int32_t> (newStride);
    channels = numChannels;
    blocks = numBlocks;
    return true;
}

void LoudnessTimeline::prepare (int numChannels)
{
    if (numChannels >= 0 && initialize (numChannels, 0))
    {
        if (cells.capacity() < static_cast<std::size_t> (reservedCells))
            cells.reserve (static_cast<std::size_t> (reservedCells));
        return;
    }

    clear();
}

void LoudnessTimeline::clear()
{
    std::vector<LoudnessTimelineCell>().swap (cells);
    blocks = 0;
}

void LoudnessTimeline::swap (LoudnessTimeline& other) noexcept
{
    std::swap (stride, other.stride);
    std::swap (channels, other.channels);
    std::swap (blocks, other.blocks);
    cells.swap (other.cells);
}

void LoudnessTimeline::keepBlocks (int first, int count)
{
    const auto numCells = std::int64_t (count) * stride;

    if (numCells < 0)
        throw std::length_error ("LoudnessTimeline::keepBlocks");

    if (first < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::keepBlocks");

    const auto begin = cells.begin() + std::int64_t (first) * stride;
    std::vector<LoudnessTimelineCell> kept (begin, begin + numCells);
    cells.swap (kept);
    blocks = count;
}

void LoudnessTimeline::setBlockCapacity (int blockCount)
{
    const auto numCells = std::int64_t (blockCount) * stride;

    if (blockCount < 0 || numCells >= cellLimit)
        throw std::length_error ("LoudnessTimeline::setBlockCapacity");

    cells.resize (static_cast<std::size_t> (numCells), emptyCell);
    blocks = blockCount;
}

void LoudnessTimeline::reserveBlocks (int blockCount)
{
    const auto numCells = std::int64_t (blockCount) * stride;

    if (blockCount < 0 || numCells >= cellLimit)
        throw std::length_error ("LoudnessTimeline::reserveBlocks");

    cells.reserve (static_cast<std::size_t> (numCells));
}

void LoudnessTimeline::eraseBlocks (int first, int count)
{
    if (first < 0 || count < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::eraseBlocks");

    const auto begin = cells.begin() + std::int64_t (first) * stride;
    cells.erase (begin, begin + std::int64_t (count) * stride);
    blocks -= count;
}

bool LoudnessTimeline::growToBlock (int block)
{
    if (block < blocks)
        return true;

    const auto numCells = (std::int64_t (block) + 1) * stride;

    if (numCells >= cellLimit)
        return false;

    cells.resize (static_cast<std::size_t> (numCells), emptyCell);
    blocks = block + 1;
    return true;
}

std::int64_t LoudnessTimeline::indexOf (int block, int type, int channel) const noexcept
{
    const auto algorithm = LoudnessParams::getBaseLoudnessType (type);
    const auto base = std::int64_t (block) * stride;

    if (LoudnessParams::isChannelLinked (type))
        return base + std::int64_t (channels) * algorithmCount + algorithm;

    return base + std::int64_t (algorithm) * channels + channel;
}

int LoudnessTimeline::getCellIndex (int block, int type, int channel) const noexcept
{
    return static_cast<int> (indexOf (block, type, channel));
}

float* LoudnessTimeline::getSlotGrowing (int block, int type, int channel)
{
    // A negative block or a channel outside the layout would address another
    // block's cells or memory past the array: refuse rather than write there.
    if (block < 0)
        return nullptr;

    if (! LoudnessParams::isChannelLinked (type) && (channel < 0 || channel >= channels))
        return nullptr;

    if (stride < channels * algorithmCount + algorithmCount || ! growToBlock (block))
        return nullptr;

    return cells[static_cast<std::size_t> (indexOf (block, type, channel))].data();
}

const LoudnessTimelineCell& LoudnessTimeline::getSlotChecked (int block, int type, int channel) const
{
    const auto index = indexOf (block, type, channel);

    if (index < 0 || index >= std::int64_t (cells.size()))
        throw std::out_of_range ("LoudnessTimeline::getSlotChecked");

    return cells[static_cast<std::size_t> (index)];
}

float* LoudnessTimeline::getCell (int index)
{
    if (index < 0 || ! growToBlock (index / stride))
        return nullptr;

    return cells[static_cast<std::size_t> (index)].data();
}

void LoudnessTimeline::fillSeries (int type, int series)
{
    if (series < 0 || series >= MEASUREMENT_TYPE_COUNT)
        return;

    const auto linked = LoudnessParams::isChannelLinked (type);
    const auto numChannels = linked ? 1 : channels;

    for (int b = 0; b < blocks; ++b)
        for (int c = 0; c < numChannels; ++c)
            cells[static_cast<std::size_t> (indexOf (b, type, c))][static_cast<std::size_t> (series)] = minusInfinity;
}

bool LoudnessTimeline::equalCells (const float* a, const float* b, bool floor, float tolerance) noexcept
{
    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
    {
        const auto x = a[s];
        const auto y = b[s];

        if (floor)
        {
            const auto silentX = isSilence (x);
            const auto silentY = isSilence (y);

            if (silentX && silentY)
                continue;

            if (silentX != silentY)
                return false;
        }

        if (! (x == y || std::abs (x - y) < tolerance))
            return false;
    }

    return true;
}

bool LoudnessTimeline::equal (const LoudnessTimeline& other, int type, float tolerance, bool floor) const
{
    if (blocks != other.blocks)
        return false;

    if (type == 13)
    {
        for (auto t : typeOrder)
            if (! equal (other, t, tolerance, floor))
                return false;

        return true;
    }

    const auto numChannels = getChannelCount (type);

    for (int c = 0; c < numChannels; ++c)
        for (int b = 0; b < blocks; ++b)
            if (! equalCells (getSlotChecked (b, type, c).data(), other.getSlotChecked (b, type, c).data(), floor, tolerance))
                return false;

    return true;
}

bool LoudnessTimeline::operator== (const LoudnessTimeline& other) const noexcept
{
    return cells == other.cells;
}

int LoudnessTimeline::getChannelCount (int type) const noexcept
{
    return LoudnessParams::isChannelLinked (type) ? 1 : channels;
}

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr std::int64_t cellLimit = std::int64_t (1) << 31;
constexpr float silenceFloor = -70.0f;

// Types in the order in which whole-timeline comparisons walk them.
constexpr int typeOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

bool isSilence (float v) noexcept
{
    return ! std::isfinite (v) || v < silenceFloor;
}

bool isValidSeries (int series) noexcept
{
    return series >= 0 && series < MEASUREMENT_TYPE_COUNT;
}

/** True when every level is minus infinity, bit for bit. */
bool holdsOnlyEmpty (const std::vector<float>& plane) noexcept
{
    return std::all_of (plane.begin(), plane.end(), [] (float v)
    {
        return std::memcmp (&v, &minusInfinity, sizeof (float)) == 0;
    });
}
} // namespace

LoudnessTimeline::LoudnessTimeline (const LoudnessTimeline& other)
    : stride (other.stride), channels (other.channels), blocks (other.blocks), reservation (other.reservation)
{
    // A copy has planes of its own: sharing them would make the next write to either copy them.
    for (std::size_t s = 0; s < planes.size(); ++s)
        if (other.planes[s] != nullptr)
            planes[s] = std::make_shared<Plane> (*other.planes[s]);
}

LoudnessTimeline& LoudnessTimeline::operator= (const LoudnessTimeline& other)
{
    if (this != &other)
    {
        LoudnessTimeline copy (other);
        swap (copy);
    }

    return *this;
}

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

    // Empty cells need no plane: every series reads minus infinity until it is written.
    planes = {};
    reservation = 0;
    stride = static_cast<std::int32_t> (newStride);
    channels = numChannels;
    blocks = numBlocks;
    return true;
}

void LoudnessTimeline::prepare (int numChannels)
{
    if (numChannels >= 0 && initialize (numChannels, 0))
    {
        reservation = reservedCells;

        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            makePlane (s);

        return;
    }

    clear();
}

void LoudnessTimeline::clear()
{
    planes = {};
    reservation = 0;
    blocks = 0;
}

void LoudnessTimeline::swap (LoudnessTimeline& other) noexcept
{
    std::swap (stride, other.stride);
    std::swap (channels, other.channels);
    std::swap (blocks, other.blocks);
    std::swap (reservation, other.reservation);
    planes.swap (other.planes);
}

void LoudnessTimeline::keepBlocks (int first, int count)
{
    const auto numCells = std::int64_t (count) * stride;

    if (numCells < 0)
        throw std::length_error ("LoudnessTimeline::keepBlocks");

    if (first < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::keepBlocks");

    const auto offset = std::int64_t (first) * stride;

    for (auto& plane : planes)
    {
        if (plane == nullptr)
            continue;

        // A new plane either way: one that is shared stays as it was for whoever holds it.
        const auto begin = plane->begin() + offset;
        plane = std::make_shared<Plane> (begin, begin + numCells);
    }

    blocks = count;
}

void LoudnessTimeline::setBlockCapacity (int blockCount)
{
    const auto numCells = std::int64_t (blockCount) * stride;

    if (blockCount < 0 || numCells >= cellLimit)
        throw std::length_error ("LoudnessTimeline::setBlockCapacity");

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        if (auto* plane = ownPlane (s))
            plane->resize (static_cast<std::size_t> (numCells), minusInfinity);

    blocks = blockCount;
}

void LoudnessTimeline::reserveBlocks (int blockCount)
{
    const auto numCells = std::int64_t (blockCount) * stride;

    if (blockCount < 0 || numCells >= cellLimit)
        throw std::length_error ("LoudnessTimeline::reserveBlocks");

    // Planes not made yet reserve as much when they are.
    reservation = std::max (reservation, numCells);

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        if (auto* plane = ownPlane (s))
            plane->reserve (static_cast<std::size_t> (numCells));
}

void LoudnessTimeline::eraseBlocks (int first, int count)
{
    if (first < 0 || count < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::eraseBlocks");

    const auto offset = std::int64_t (first) * stride;

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
    {
        if (auto* plane = ownPlane (s))
        {
            const auto begin = plane->begin() + offset;
            plane->erase (begin, begin + std::int64_t (count) * stride);
        }
    }

    blocks -= count;
}

void LoudnessTimeline::makePlane (int series)
{
    if (! isValidSeries (series) || hasPlane (series))
        return;

    auto plane = std::make_shared<Plane>();
    const auto numCells = cellCount();
    plane->reserve (static_cast<std::size_t> (std::max (numCells, reservation)));
    plane->assign (static_cast<std::size_t> (numCells), minusInfinity);
    planes[static_cast<std::size_t> (series)] = std::move (plane);
}

void LoudnessTimeline::releasePlaneIfEmpty (int series)
{
    if (hasPlane (series) && holdsOnlyEmpty (*planes[static_cast<std::size_t> (series)]))
        planes[static_cast<std::size_t> (series)] = nullptr;
}

LoudnessTimeline::Plane* LoudnessTimeline::ownPlane (int series)
{
    auto& plane = planes[static_cast<std::size_t> (series)];

    if (plane != nullptr && plane.use_count() > 1)
    {
        auto copy = std::make_shared<Plane>();
        copy->reserve (std::max (plane->capacity(), static_cast<std::size_t> (std::max<std::int64_t> (reservation, 0))));
        copy->assign (plane->begin(), plane->end());
        plane = std::move (copy);
    }

    return plane.get();
}

void LoudnessTimeline::setLevelSlowly (std::int64_t index, int series, float level)
{
    if (! isValidSeries (series) || index < 0 || index >= cellCount())
        return;

    // Minus infinity is what a series without a plane reads already.
    if (! hasPlane (series))
    {
        if (level == minusInfinity)
            return;

        makePlane (series);
    }

    // A shared plane is copied only for a level that changes: the optimisation writes back the
    // levels it ranked while it still holds them.
    const auto current = getLevel (index, series);

    if (std::memcmp (&current, &level, sizeof (float)) == 0)
        return;

    (*ownPlane (series))[static_cast<std::size_t> (index)] = level;
}

bool LoudnessTimeline::growToBlock (int block)
{
    if (block < blocks)
        return true;

    const auto numCells = (std::int64_t (block) + 1) * stride;

    if (numCells >= cellLimit)
        return false;

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        if (auto* plane = ownPlane (s))
            plane->resize (static_cast<std::size_t> (numCells), minusInfinity);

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

LoudnessTimelineCellRef LoudnessTimeline::getSlotGrowing (int block, int type, int channel)
{
    // A negative block or a channel outside the layout would address another
    // block's cells or memory past the array: refuse rather than write there.
    if (block < 0)
        return nullptr;

    if (! LoudnessParams::isChannelLinked (type) && (channel < 0 || channel >= channels))
        return nullptr;

    if (stride < channels * algorithmCount + algorithmCount || ! growToBlock (block))
        return nullptr;

    return { *this, indexOf (block, type, channel) };
}

LoudnessTimelineCell LoudnessTimeline::getSlotChecked (int block, int type, int channel) const
{
    const auto index = indexOf (block, type, channel);

    if (index < 0 || index >= cellCount())
        throw std::out_of_range ("LoudnessTimeline::getSlotChecked");

    return { getLevel (index, 0), getLevel (index, 1), getLevel (index, 2), getLevel (index, 3) };
}

LoudnessTimelineCellRef LoudnessTimeline::getCell (int index)
{
    if (index < 0 || ! growToBlock (index / stride))
        return nullptr;

    return { *this, index };
}

void LoudnessTimeline::fillSeries (int type, int series)
{
    // A series without a plane is empty already.
    auto* plane = isValidSeries (series) ? ownPlane (series) : nullptr;

    if (plane == nullptr)
        return;

    const auto linked = LoudnessParams::isChannelLinked (type);
    const auto numChannels = linked ? 1 : channels;

    for (int b = 0; b < blocks; ++b)
        for (int c = 0; c < numChannels; ++c)
            (*plane)[static_cast<std::size_t> (indexOf (b, type, c))] = minusInfinity;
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
    const auto numCells = cellCount();

    if (numCells != other.cellCount())
        return false;

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
    {
        const auto* a = getPlane (s);
        const auto* b = other.getPlane (s);

        // A series without a plane holds minus infinity in every cell.
        if (a == nullptr && b == nullptr)
            continue;

        for (std::int64_t i = 0; i < numCells; ++i)
            if (! ((a != nullptr ? a[i] : minusInfinity) == (b != nullptr ? b[i] : minusInfinity)))
                return false;
    }

    return true;
}

int LoudnessTimeline::getChannelCount (int type) const noexcept
{
    return LoudnessParams::isChannelLinked (type) ? 1 : channels;
}

#pragma once

#include "zyv_loudness/params/LoudnessParams.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

/** The series of a measurement: the four levels of a timeline cell and the four histogram series. */
enum MeasurementType : int
{
    MEASUREMENT_TYPE_SOURCE = 0,
    MEASUREMENT_TYPE_NORMAL = 1,
    MEASUREMENT_TYPE_TARGET = 2,
    MEASUREMENT_TYPE_OUTPUT = 3,
    MEASUREMENT_TYPE_COUNT = 4
};

/** One cell: a level per series, minus infinity when none was written. */
using LoudnessTimelineCell = std::array<float, MEASUREMENT_TYPE_COUNT>;

class LoudnessTimeline;

/**
    One cell of a timeline: reads its level per series and writes them. A null
    reference stands for a cell the timeline refused. It stays valid while the
    timeline keeps its shape; growing it does not move the cell.
*/
class LoudnessTimelineCellRef
{
public:
    LoudnessTimelineCellRef() noexcept = default;
    LoudnessTimelineCellRef (std::nullptr_t) noexcept {}
    LoudnessTimelineCellRef (LoudnessTimeline& owner, std::int64_t cellIndex) noexcept : timeline (&owner), index (cellIndex) {}

    explicit operator bool() const noexcept { return timeline != nullptr; }

    /** The level of a series (0..3). */
    inline float operator[] (int series) const noexcept;
    /** Writes the level of a series (0..3), making its plane when the level is the first one it holds. */
    inline void set (int series, float level) const;
    /** The four levels. */
    LoudnessTimelineCell values() const noexcept
    {
        return { (*this)[0], (*this)[1], (*this)[2], (*this)[3] };
    }

    /** The flat index of the cell. */
    std::int64_t getIndex() const noexcept { return index; }

    friend bool operator== (const LoudnessTimelineCellRef& a, const LoudnessTimelineCellRef& b) noexcept
    {
        return a.timeline == b.timeline && (a.timeline == nullptr || a.index == b.index);
    }
    friend bool operator!= (const LoudnessTimelineCellRef& a, const LoudnessTimelineCellRef& b) noexcept { return ! (a == b); }
    friend bool operator== (const LoudnessTimelineCellRef& a, std::nullptr_t) noexcept { return a.timeline == nullptr; }
    friend bool operator!= (const LoudnessTimelineCellRef& a, std::nullptr_t) noexcept { return a.timeline != nullptr; }

private:
    LoudnessTimeline* timeline = nullptr;
    std::int64_t index = 0;
};

/**
    Per-block measurements: for every block one cell per (algorithm, channel)
    followed by one linked cell per algorithm.

    Each series is held as a plane of its own (blocks x stride levels), made
    when a level other than minus infinity is first written to it: a series
    without a plane reads minus infinity everywhere. A timeline that the audio
    thread writes has the planes it writes made beforehand (prepare, makePlane),
    so that writing there never allocates within the reservation.

    Loudness types 0..4, 10 and 13 are per channel; 5..9 and 11 are linked and
    ignore the channel argument. There is no lock inside: the owner's lock
    guards every call.
*/
class LoudnessTimeline
{
public:
    /** Cells per channel and linked cells per block (six measurement algorithms). */
    static constexpr int algorithmCount = 6;
    /** Cells that prepare reserves, so that the audio thread can append blocks without allocating. */
    static constexpr int reservedCells = 1 << 20;

    /** One series' levels by flat cell index. */
    using Plane = std::vector<float>;

    LoudnessTimeline() = default;
    LoudnessTimeline (const LoudnessTimeline& other);
    LoudnessTimeline& operator= (const LoudnessTimeline& other);
    LoudnessTimeline (LoudnessTimeline&&) noexcept = default;
    LoudnessTimeline& operator= (LoudnessTimeline&&) noexcept = default;

    /** Replaces the cells by blocks x stride empty cells; false (nothing changed) for an impossible shape. */
    bool initialize (int numChannels, int numBlocks);
    /** Empties the timeline for a channel count, makes every series' plane and reserves room for appended blocks. */
    void prepare (int numChannels);
    /** Frees the cells; no blocks remain. */
    void clear();
    /** Exchanges the whole contents with another timeline. */
    void swap (LoudnessTimeline& other) noexcept;
    /** Keeps count blocks from block first on, in an exact-size array. */
    void keepBlocks (int first, int count);
    /** Sets the block count, keeping the cells that fit and adding empty ones; throws std::length_error for a negative count. */
    void setBlockCapacity (int blockCount);
    /** Makes room for blockCount blocks without adding any: later growth up to it neither moves nor copies cells; throws std::length_error for an impossible count. */
    void reserveBlocks (int blockCount);
    /** Removes count blocks starting at block first. */
    void eraseBlocks (int first, int count);

    /** Makes the plane of a series (0..3) if it has none, within the reservation, so that writing it later does not allocate. */
    void makePlane (int series);
    /** Frees the plane of a series when it holds nothing but minus infinity; it reads the same without it. */
    void releasePlaneIfEmpty (int series);
    /** True when the series (0..3) has a plane. */
    bool hasPlane (int series) const noexcept
    {
        return series >= 0 && series < MEASUREMENT_TYPE_COUNT && planes[static_cast<std::size_t> (series)] != nullptr;
    }
    /** The levels of a series by flat cell index (getMeasurementCount of them); null without a plane. */
    const float* getPlane (int series) const noexcept
    {
        return hasPlane (series) ? planes[static_cast<std::size_t> (series)]->data() : nullptr;
    }
    /** The plane of a series as it is now, for reading without the owner's lock: while it is held,
        the timeline changes a copy of it instead. Null without a plane. */
    std::shared_ptr<const Plane> sharePlane (int series) const
    {
        return hasPlane (series) ? planes[static_cast<std::size_t> (series)] : nullptr;
    }

    /** The cell of (block, type, channel), growing the timeline to cover the block; null when refused. */
    LoudnessTimelineCellRef getSlot (int block, int type, int channel)
    {
        // Blocks already held need no growth: the block routine asks for dozens of cells per block.
        if (block >= 0 && block < blocks && stride >= channels * algorithmCount + algorithmCount)
        {
            const auto base = std::int64_t (block) * stride;

            const auto algorithm = LoudnessParams::getBaseLoudnessType (type);

            if (LoudnessParams::isChannelLinked (type))
                return { *this, base + std::int64_t (channels) * algorithmCount + algorithm };

            if (channel < 0 || channel >= channels)
                return nullptr;

            return { *this, base + std::int64_t (algorithm) * channels + channel };
        }

        return getSlotGrowing (block, type, channel);
    }
    /** The levels of (block, type, channel) without growing; throws std::out_of_range past the end. */
    LoudnessTimelineCell getSlotChecked (int block, int type, int channel) const;
    /** The flat cell index of (block, type, channel), without checks. */
    int getCellIndex (int block, int type, int channel) const noexcept;
    /** The cell at a flat index, growing the timeline to cover its block; null when refused. */
    LoudnessTimelineCellRef getCell (int index);

    /** The level of a series (0..3) at a flat cell index below getMeasurementCount, without checks. */
    float getLevel (std::int64_t index, int series) const noexcept
    {
        const auto* plane = planes[static_cast<std::size_t> (series)].get();
        return plane != nullptr && static_cast<std::size_t> (index) < plane->size() ? (*plane)[static_cast<std::size_t> (index)]
                                                                                    : emptyLevel;
    }
    /** Writes the level of a series (0..3) at a flat cell index below getMeasurementCount, making the plane for a first level. */
    void setLevel (std::int64_t index, int series, float level)
    {
        const auto& plane = planes[static_cast<std::size_t> (series)];

        if (plane != nullptr && static_cast<std::size_t> (index) < plane->size() && plane.use_count() == 1)
            (*plane)[static_cast<std::size_t> (index)] = level;
        else
            setLevelSlowly (index, series, level);
    }

    /** Sets one series to minus infinity in every block and every channel of a type. */
    void fillSeries (int type, int series);

    /** Compares two cells series by series; with floor, values below -70 count as silence. */
    static bool equalCells (const float* a, const float* b, bool floor, float tolerance) noexcept;
    /** True when both timelines hold matching cells of a type (13: every type) in every block. */
    bool equal (const LoudnessTimeline& other, int type, float tolerance, bool floor) const;
    /** Exact cell-by-cell equality; the shape fields are not compared, nor which series have planes. */
    bool operator== (const LoudnessTimeline& other) const noexcept;

    /** Cells of a type per block: the channel count, or 1 for a linked type. */
    int getChannelCount (int type) const noexcept;
    /** The channel count the cells are laid out for. */
    int getChannelCount() const noexcept { return channels; }
    /** Blocks held. */
    int getBlockCount() const noexcept { return blocks; }
    /** Cells held. */
    int getMeasurementCount() const noexcept { return static_cast<int> (cellCount()); }
    /** Cells per block. */
    int getStride() const noexcept { return stride; }

private:
    static constexpr float emptyLevel = -std::numeric_limits<float>::infinity();

    LoudnessTimelineCellRef getSlotGrowing (int block, int type, int channel);
    bool growToBlock (int block);
    std::int64_t indexOf (int block, int type, int channel) const noexcept;
    std::int64_t cellCount() const noexcept { return std::int64_t (blocks) * stride; }
    void setLevelSlowly (std::int64_t index, int series, float level);
    /** The plane of a series to change, copied first while someone shares it; null without a plane. */
    Plane* ownPlane (int series);

    std::int32_t stride = 1;
    std::int32_t channels = 0;
    std::int32_t blocks = 0;
    // A made plane holds exactly blocks x stride levels; a series without one reads as empty.
    std::array<std::shared_ptr<Plane>, MEASUREMENT_TYPE_COUNT> planes;
    // Cells a plane made later reserves room for, as the planes made before it did.
    std::int64_t reservation = 0;
};

float LoudnessTimelineCellRef::operator[] (int series) const noexcept
{
    return timeline->getLevel (index, series);
}

void LoudnessTimelineCellRef::set (int series, float level) const
{
    timeline->setLevel (index, series, level);
}

#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"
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
    LoudnessTimelineCellRef (LoudnessTimeline& owner, std::int32_t cellBlock, std::int32_t cellSlot) noexcept
        : timeline (&owner), block (cellBlock), slot (cellSlot)
    {
    }

    explicit operator bool() const noexcept { return timeline != nullptr; }

    /** The level of a series (0..3). */
    inline float operator[] (int series) const noexcept;
    /** Writes the level of a series (0..3), making its column when the level is the first one it holds. */
    inline void set (int series, float level) const;
    /** The four levels. */
    LoudnessTimelineCell values() const noexcept
    {
        return { (*this)[0], (*this)[1], (*this)[2], (*this)[3] };
    }

    /** The block of the cell, and its place within the block. */
    int getBlock() const noexcept { return block; }
    int getSlot() const noexcept { return slot; }

    friend bool operator== (const LoudnessTimelineCellRef& a, const LoudnessTimelineCellRef& b) noexcept
    {
        return a.timeline == b.timeline && (a.timeline == nullptr || (a.block == b.block && a.slot == b.slot));
    }
    friend bool operator!= (const LoudnessTimelineCellRef& a, const LoudnessTimelineCellRef& b) noexcept { return ! (a == b); }
    friend bool operator== (const LoudnessTimelineCellRef& a, std::nullptr_t) noexcept { return a.timeline == nullptr; }
    friend bool operator!= (const LoudnessTimelineCellRef& a, std::nullptr_t) noexcept { return a.timeline != nullptr; }

private:
    LoudnessTimeline* timeline = nullptr;
    std::int32_t block = 0;
    std::int32_t slot = 0;
};

/**
    Per-block measurements: for every block one cell per (algorithm, channel)
    followed by one linked cell per algorithm.

    Each series keeps one column per cell of a block (a slot): the slot's levels
    block by block. A column is made when a level other than minus infinity is
    first written to it, so a series costs memory only for the types and channels
    that hold levels: a slot without a column reads minus infinity everywhere. A
    timeline that the audio thread writes has the columns it writes made
    beforehand (prepare, makePlane, makeColumns), so that writing there never
    allocates within the reservation.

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

    /** One slot's levels, block by block. Long columns are mapped from the system and go back to it when freed. */
    using Column = PluginZeroedBuffer<float>;
    /** A series' columns as they were when shared, slot by slot; null for a slot without a column. */
    using SharedColumns = std::vector<std::shared_ptr<const Column>>;

    LoudnessTimeline() = default;
    LoudnessTimeline (const LoudnessTimeline& other);
    LoudnessTimeline& operator= (const LoudnessTimeline& other);
    LoudnessTimeline (LoudnessTimeline&&) noexcept = default;
    LoudnessTimeline& operator= (LoudnessTimeline&&) noexcept = default;

    /** Replaces the cells by blocks x stride empty cells; false (nothing changed) for an impossible shape. */
    bool initialize (int numChannels, int numBlocks);
    /** Empties the timeline for a channel count, makes every column of every series and reserves room
        for appended blocks: reservedCells' worth, or blockCount blocks where given. */
    void prepare (int numChannels, int blockCount = -1);
    /** Frees the cells; no blocks remain. */
    void clear();
    /** Exchanges the whole contents with another timeline. */
    void swap (LoudnessTimeline& other) noexcept;
    /** Keeps count blocks from block first on, in exact-size columns. */
    void keepBlocks (int first, int count);
    /** Sets the block count, keeping the cells that fit and adding empty ones; throws std::length_error for a negative count. */
    void setBlockCapacity (int blockCount);
    /** Makes room for blockCount blocks without adding any: later growth up to it neither moves nor copies cells; throws std::length_error for an impossible count. */
    void reserveBlocks (int blockCount);
    /** Removes count blocks starting at block first. */
    void eraseBlocks (int first, int count);

    /** Makes every column of a series (0..3) that it lacks, within the reservation, so that writing it later does not allocate. */
    void makePlane (int series);
    /** Makes the columns of a series (0..3) for every cell of a type that lacks one. */
    void makeColumns (int series, int type);
    /** True when every cell of a type has a column in the series (0..3). */
    bool hasColumns (int series, int type) const noexcept;
    /** Frees the columns of a series that hold nothing but minus infinity; they read the same without. */
    void releasePlaneIfEmpty (int series);
    /** True when the series (0..3) has any column. */
    bool hasPlane (int series) const noexcept;
    /** The levels of a slot in a series, block by block (getBlockCount of them); null without a column. */
    const float* getColumn (int series, int slot) const noexcept
    {
        const auto* column = findColumn (series, slot);
        return column != nullptr ? column->get()->data() : nullptr;
    }
    /** True while someone holds a column shared by sharePlane: writing it would copy it. */
    bool isShared() const noexcept;
    /** A series' columns as they are now, for reading without the owner's lock: while they are held,
        the timeline changes copies of them instead. Empty for a series out of range. */
    SharedColumns sharePlane (int series) const;

    /** The cell of (block, type, channel), growing the timeline to cover the block; null when refused. */
    LoudnessTimelineCellRef getSlot (int block, int type, int channel)
    {
        // Blocks already held need no growth: the block routine asks for dozens of cells per block.
        if (block >= 0 && block < blocks && stride >= channels * algorithmCount + algorithmCount)
        {
            const auto algorithm = LoudnessParams::getBaseLoudnessType (type);

            if (LoudnessParams::isChannelLinked (type))
                return { *this, block, channels * algorithmCount + algorithm };

            if (channel < 0 || channel >= channels)
                return nullptr;

            return { *this, block, algorithm * channels + channel };
        }

        return getSlotGrowing (block, type, channel);
    }
    /** The levels of (block, type, channel) without growing; throws std::out_of_range past the end. */
    LoudnessTimelineCell getSlotChecked (int block, int type, int channel) const;
    /** The flat cell index of (block, type, channel), without checks. */
    int getCellIndex (int block, int type, int channel) const noexcept;
    /** The cell at a flat index, growing the timeline to cover its block; null when refused. */
    LoudnessTimelineCellRef getCell (int index);

    /** The level of a series (0..3) in a block's slot; minus infinity outside the timeline. */
    float getLevel (int block, int slot, int series) const noexcept
    {
        const auto* data = findLevels (series, slot);
        return data != nullptr && static_cast<unsigned> (block) < static_cast<unsigned> (blocks) ? data[block] : emptyLevel;
    }
    /** Writes the level of a series (0..3) in a held block's slot, making the column for a first level. */
    void setLevel (int block, int slot, int series, float level)
    {
        auto* data = findLevels (series, slot);

        if (data != nullptr && static_cast<unsigned> (block) < static_cast<unsigned> (blocks)
            && (! mayBeShared || columns[static_cast<std::size_t> (series)][static_cast<std::size_t> (slot)].use_count() == 1))
            data[block] = level;
        else
            setLevelSlowly (block, slot, series, level);
    }
    /** True when writing level to a series of the cell neither makes nor copies a column: what a
        thread that must not allocate may write. */
    bool writesInPlace (LoudnessTimelineCellRef cell, int series, float level) const noexcept;

    /** Sets one series to minus infinity in every block and every channel of a type. */
    void fillSeries (int type, int series);

    /** Compares two cells series by series; with floor, values below -70 count as silence. */
    static bool equalCells (const float* a, const float* b, bool floor, float tolerance) noexcept;
    /** True when both timelines hold matching cells of a type (13: every type) in every block. */
    bool equal (const LoudnessTimeline& other, int type, float tolerance, bool floor) const;
    /** Exact cell-by-cell equality; the shape fields are not compared, nor which cells have columns. */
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

    /** The column of a slot in a series, or null when the series or slot has none. */
    const std::shared_ptr<Column>* findColumn (int series, int slot) const noexcept
    {
        if (series < 0 || series >= MEASUREMENT_TYPE_COUNT)
            return nullptr;

        const auto& slots = columns[static_cast<std::size_t> (series)];

        if (slot < 0 || static_cast<std::size_t> (slot) >= slots.size() || slots[static_cast<std::size_t> (slot)] == nullptr)
            return nullptr;

        return &slots[static_cast<std::size_t> (slot)];
    }

    /** The levels of a slot's column in a series (series 0..3 unchecked), or null without one. */
    float* findLevels (int series, int slot) const noexcept
    {
        const auto& row = levels[static_cast<std::size_t> (series)];
        return static_cast<std::size_t> (slot) < row.size() ? row[static_cast<std::size_t> (slot)] : nullptr;
    }
    /** Points levels at every column's storage again, after columns were made, dropped or moved. */
    void refreshLevels() noexcept;

    LoudnessTimelineCellRef getSlotGrowing (int block, int type, int channel);
    bool growToBlock (int block);
    std::int64_t indexOf (int block, int type, int channel) const noexcept;
    int slotOf (int type, int channel) const noexcept;
    std::int64_t cellCount() const noexcept { return std::int64_t (blocks) * stride; }
    void setLevelSlowly (int block, int slot, int series, float level);
    void makeColumn (int series, int slot);
    /** The column of a slot to change, copied first while someone shares it; null without a column. */
    Column* ownColumn (int series, int slot);
    /** Calls f with every column of every series, each one the timeline's own. */
    template <typename Function>
    void forEachOwnColumn (Function&& f);

    std::int32_t stride = 1;
    std::int32_t channels = 0;
    std::int32_t blocks = 0;
    // Per series, one column per slot (stride of them once laid out); a made column holds exactly
    // blocks levels, and a slot without one reads as empty.
    std::array<std::vector<std::shared_ptr<Column>>, MEASUREMENT_TYPE_COUNT> columns;
    // Each column's storage, slot by slot, so that a cell's level is two loads away: every
    // made column holds exactly blocks levels.
    std::array<std::vector<float*>, MEASUREMENT_TYPE_COUNT> levels;
    // Set once sharePlane has handed columns out, until they are all replaced: only then does a
    // write need to ask whether its column is shared.
    mutable bool mayBeShared = false;
    // Blocks a column made later reserves room for, as the columns made before it did.
    std::int64_t reservedBlocks = 0;
};

float LoudnessTimelineCellRef::operator[] (int series) const noexcept
{
    return timeline->getLevel (block, slot, series);
}

void LoudnessTimelineCellRef::set (int series, float level) const
{
    timeline->setLevel (block, slot, series, level);
}

#pragma once

#include "zyv_loudness/params/LoudnessParams.h"

#include <array>
#include <cstdint>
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

/**
    Per-block measurements: for every block one cell per (algorithm, channel)
    followed by one linked cell per algorithm.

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

    LoudnessTimeline() = default;

    /** Replaces the cells by blocks x stride empty cells; false (nothing changed) for an impossible shape. */
    bool initialize (int numChannels, int numBlocks);
    /** Empties the timeline for a channel count and reserves room for appended blocks. */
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

    /** The cell of (block, type, channel), growing the timeline to cover the block; null when refused. */
    float* getSlot (int block, int type, int channel)
    {
        // Blocks already held need no growth: the block routine asks for dozens of cells per block.
        if (block >= 0 && block < blocks && stride >= channels * algorithmCount + algorithmCount)
        {
            const auto base = std::int64_t (block) * stride;

            const auto algorithm = LoudnessParams::getBaseLoudnessType (type);

            if (LoudnessParams::isChannelLinked (type))
                return cells[static_cast<std::size_t> (base + std::int64_t (channels) * algorithmCount + algorithm)].data();

            if (channel < 0 || channel >= channels)
                return nullptr;

            return cells[static_cast<std::size_t> (base + std::int64_t (algorithm) * channels + channel)].data();
        }

        return getSlotGrowing (block, type, channel);
    }
    /** The cell of (block, type, channel) without growing; throws std::out_of_range past the end. */
    const LoudnessTimelineCell& getSlotChecked (int block, int type, int channel) const;
    /** The flat cell index of (block, type, channel), without checks. */
    int getCellIndex (int block, int type, int channel) const noexcept;
    /** The cell at a flat index, growing the timeline to cover its block; null when refused. */
    float* getCell (int index);

    /** Sets one series to minus infinity in every block and every channel of a type. */
    void fillSeries (int type, int series);

    /** Compares two cells series by series; with floor, values below -70 count as silence. */
    static bool equalCells (const float* a, const float* b, bool floor, float tolerance) noexcept;
    /** True when both timelines hold matching cells of a type (13: every type) in every block. */
    bool equal (const LoudnessTimeline& other, int type, float tolerance, bool floor) const;
    /** Exact cell-by-cell equality; the shape fields are not compared. */
    bool operator== (const LoudnessTimeline& other) const noexcept;

    /** Cells of a type per block: the channel count, or 1 for a linked type. */
    int getChannelCount (int type) const noexcept;
    /** The channel count the cells are laid out for. */
    int getChannelCount() const noexcept { return channels; }
    /** Blocks held. */
    int getBlockCount() const noexcept { return blocks; }
    /** Cells held. */
    int getMeasurementCount() const noexcept { return static_cast<int> (cells.size()); }
    /** Cells per block. */
    int getStride() const noexcept { return stride; }

private:
    float* getSlotGrowing (int block, int type, int channel);
    bool growToBlock (int block);
    std::int64_t indexOf (int block, int type, int channel) const noexcept;

    std::int32_t stride = 1;
    std::int32_t channels = 0;
    std::int32_t blocks = 0;
    std::vector<LoudnessTimelineCell> cells;
};

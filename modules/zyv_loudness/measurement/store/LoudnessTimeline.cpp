/*
 * Stores the levels of four series in separate columns, one per slot of a block, which are made
 * ahead of time or on a first write and are copied before a change while someone else holds them.
 * Laying out fixes the slots; after that a cell is just a block and slot number, and appending
 * blocks lengthens the columns that exist. A parallel table of raw pointers serves fast reads and
 * writes, so a step that replaces or reallocates a column must update it too. Writes that find no
 * column, or one that is shared, take a slower path.
 */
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
// Cell counts stay below 2^31, so the flat index of a held cell fits the int used by getCellIndex
// and getCell.
constexpr std::int64_t cellLimit = std::int64_t (1) << 31;
constexpr float silenceFloor = -70.0f;

// Types in the order in which whole-timeline comparisons walk them.
constexpr int typeOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

// NaN and both infinities count as silence; exactly -70 does not.
bool isSilence (float v) noexcept
{
    return ! std::isfinite (v) || v < silenceFloor;
}

bool isValidSeries (int series) noexcept
{
    return series >= 0 && series < MEASUREMENT_TYPE_COUNT;
}

/** True when every level is minus infinity, bit for bit. */
bool holdsOnlyEmpty (const LoudnessTimeline::Column& column) noexcept
{
    return std::all_of (column.begin(), column.end(), [] (float v)
    {
        return std::memcmp (&v, &minusInfinity, sizeof (float)) == 0;
    });
}
} // namespace

// The sharing flag is not taken over: nobody else can hold the new columns, so it starts out
// false.
LoudnessTimeline::LoudnessTimeline (const LoudnessTimeline& other)
    : stride (other.stride), channels (other.channels), blocks (other.blocks), reservedBlocks (other.reservedBlocks)
{
    // A copy has columns of its own: sharing them would make the next write to either copy them.
    for (std::size_t s = 0; s < columns.size(); ++s)
    {
        columns[s].resize (other.columns[s].size());

        for (std::size_t slot = 0; slot < columns[s].size(); ++slot)
            if (const auto& column = other.columns[s][slot])
                columns[s][slot] = std::make_shared<Column> (*column);
    }

    refreshLevels();
}

// getLevel and setLevel go through these pointers without looking at the columns, so a stale entry
// would make them touch freed storage.
void LoudnessTimeline::refreshLevels() noexcept
{
    for (std::size_t s = 0; s < columns.size(); ++s)
    {
        auto& row = levels[s];

        // Sized with the slots whenever they are laid out; resized here only after a copy.
        if (row.size() != columns[s].size())
            row.assign (columns[s].size(), nullptr);

        for (std::size_t slot = 0; slot < row.size(); ++slot)
            row[slot] = columns[s][slot] != nullptr ? columns[s][slot]->data() : nullptr;
    }
}

LoudnessTimeline& LoudnessTimeline::operator= (const LoudnessTimeline& other)
{
    if (this != &other)
    {
        // The copy is complete before anything here changes, so a failed allocation leaves this
        // timeline as it was. The former columns are released when the local goes out of scope.
        LoudnessTimeline copy (other);
        swap (copy);
    }

    return *this;
}

bool LoudnessTimeline::initialize (int numChannels, int numBlocks)
{
    if (numChannels < 0 || numBlocks < 0 || (numChannels == 0 && numBlocks > 0))
        return false;

    // Two channels give 2 x 6 + 6 = 18 cells per block. Zero channels still leave the six linked
    // ones, but are accepted only without blocks.
    const auto newStride = std::int64_t (numChannels) * algorithmCount + algorithmCount;

    // Checked before the multiplication below: with both factors under 2^31 the product cannot
    // overflow 64 bits.
    if (newStride >= cellLimit)
        return false;

    const auto numCells = std::int64_t (numBlocks) * newStride;

    if (numCells >= cellLimit)
        return false;

    // Empty cells need no column: every series reads minus infinity until it is written.
    for (auto& slots : columns)
        slots.assign (static_cast<std::size_t> (newStride), nullptr);

    for (auto& row : levels)
        row.assign (static_cast<std::size_t> (newStride), nullptr);

    // The timeline has just let go of its former columns, so none that it still uses can be held
    // elsewhere.
    mayBeShared = false;

    reservedBlocks = 0;
    stride = static_cast<std::int32_t> (newStride);
    channels = numChannels;
    blocks = numBlocks;
    return true;
}

void LoudnessTimeline::prepare (int numChannels, int blockCount)
{
    if (numChannels >= 0 && initialize (numChannels, 0))
    {
        // Has to be set before the planes are made, because makeColumn reads it for the room to
        // reserve. For two channels the default is 2^20 / 18 = 58254 blocks.
        reservedBlocks = blockCount >= 0 ? blockCount : reservedCells / stride;

        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            makePlane (s);

        return;
    }

    // A refused channel count leaves an empty timeline that keeps its former layout.
    clear();
}

// Stride and channel count stay, so blocks can be appended again without a new layout. The
// reservation is gone, though, and columns are then made on first writes.
void LoudnessTimeline::clear()
{
    for (auto& slots : columns)
        std::fill (slots.begin(), slots.end(), nullptr);

    for (auto& row : levels)
        std::fill (row.begin(), row.end(), nullptr);

    mayBeShared = false;

    reservedBlocks = 0;
    blocks = 0;
}

// The pointer table needs no refresh, since exchanging the column owners does not move the levels
// they point to.
void LoudnessTimeline::swap (LoudnessTimeline& other) noexcept
{
    std::swap (stride, other.stride);
    std::swap (channels, other.channels);
    std::swap (blocks, other.blocks);
    std::swap (reservedBlocks, other.reservedBlocks);
    std::swap (mayBeShared, other.mayBeShared);
    columns.swap (other.columns);
    levels.swap (other.levels);
}

// Each column is made the timeline's own before f changes it, so holders of a shared one see no
// change. Its pointer is stored again afterwards because f may have moved the storage. Slots
// without a column are skipped and go on reading as empty.
template <typename Function>
void LoudnessTimeline::forEachOwnColumn (Function&& f)
{
    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        for (int slot = 0; slot < static_cast<int> (columns[static_cast<std::size_t> (s)].size()); ++slot)
            if (auto* column = ownColumn (s, slot))
            {
                f (*column);
                levels[static_cast<std::size_t> (s)][static_cast<std::size_t> (slot)] = column->data();
            }
}

// Keeping 5 blocks from block 10 on turns blocks 10..14 into 0..4. The new columns carry no spare
// room, so appending to them may allocate even though reservedBlocks is unchanged.
void LoudnessTimeline::keepBlocks (int first, int count)
{
    if (count < 0 || std::int64_t (count) * stride >= cellLimit)
        throw std::length_error ("LoudnessTimeline::keepBlocks");

    // Added in 64 bits, so a large first plus count cannot wrap round and pass the test.
    if (first < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::keepBlocks");

    for (auto& slots : columns)
    {
        for (auto& column : slots)
        {
            if (column == nullptr)
                continue;

            // A new column either way: one that is shared stays as it was for whoever holds it.
            const auto begin = column->begin() + first;
            column = std::make_shared<Column> (begin, begin + count);
        }
    }

    refreshLevels();
    blocks = count;
}

void LoudnessTimeline::setBlockCapacity (int blockCount)
{
    if (blockCount < 0 || std::int64_t (blockCount) * stride >= cellLimit)
        throw std::length_error ("LoudnessTimeline::setBlockCapacity");

    // The block count follows the columns: getLevel and setLevel test a block against blocks
    // alone, so it must not exceed what the columns hold.
    forEachOwnColumn ([blockCount] (Column& column) { column.resize (static_cast<std::size_t> (blockCount), minusInfinity); });
    blocks = blockCount;
}

void LoudnessTimeline::reserveBlocks (int blockCount)
{
    if (blockCount < 0 || std::int64_t (blockCount) * stride >= cellLimit)
        throw std::length_error ("LoudnessTimeline::reserveBlocks");

    // Columns not made yet reserve as much when they are.
    reservedBlocks = std::max<std::int64_t> (reservedBlocks, blockCount);
    forEachOwnColumn ([blockCount] (Column& column) { column.reserve (static_cast<std::size_t> (blockCount)); });
}

// Later blocks move down: after erasing 2..4, the former block 5 is block 2. A cell reference
// keeps only its numbers, so one taken earlier may then mean another measurement.
void LoudnessTimeline::eraseBlocks (int first, int count)
{
    if (first < 0 || count < 0 || std::int64_t (first) + count > blocks)
        throw std::out_of_range ("LoudnessTimeline::eraseBlocks");

    forEachOwnColumn ([first, count] (Column& column) { column.erase (column.begin() + first, column.begin() + first + count); });
    blocks -= count;
}

// Leaves an existing column alone, so its levels survive repeated calls.
void LoudnessTimeline::makeColumn (int series, int slot)
{
    auto& column = columns[static_cast<std::size_t> (series)][static_cast<std::size_t> (slot)];

    if (column != nullptr)
        return;

    auto made = std::make_shared<Column>();
    // Reserving before filling gives the column its full room at once, so appending blocks later
    // within the reservation need not move it.
    made->reserve (static_cast<std::size_t> (std::max<std::int64_t> (blocks, reservedBlocks)));
    // Filled for all held blocks, so the slot reads the same as it did without a column.
    made->assign (static_cast<std::size_t> (blocks), minusInfinity);
    // Taken before the move below, which leaves made null.
    levels[static_cast<std::size_t> (series)][static_cast<std::size_t> (slot)] = made->data();
    column = std::move (made);
}

void LoudnessTimeline::makePlane (int series)
{
    if (! isValidSeries (series))
        return;

    for (int slot = 0; slot < static_cast<int> (columns[static_cast<std::size_t> (series)].size()); ++slot)
        makeColumn (series, slot);
}

// With two channels, algorithm 3 on channel 1 is slot 3 x 2 + 1 = 7, and linked algorithm 3 is
// slot 12 + 3 = 15. The channel is not checked: channel 2 would give slot 8, which belongs to
// algorithm 4.
int LoudnessTimeline::slotOf (int type, int channel) const noexcept
{
    const auto algorithm = LoudnessParams::getBaseLoudnessType (type);
    return LoudnessParams::isChannelLinked (type) ? channels * algorithmCount + algorithm : algorithm * channels + channel;
}

void LoudnessTimeline::makeColumns (int series, int type)
{
    // A timeline that was never laid out has stride 1 and no slots to index, and is turned away
    // here.
    if (! isValidSeries (series) || stride < channels * algorithmCount + algorithmCount)
        return;

    for (int c = 0; c < getChannelCount (type); ++c)
        makeColumn (series, slotOf (type, c));
}

// A per-channel type in a layout of zero channels has no cells, so the answer is true.
bool LoudnessTimeline::hasColumns (int series, int type) const noexcept
{
    for (int c = 0; c < getChannelCount (type); ++c)
        if (findColumn (series, slotOf (type, c)) == nullptr)
            return false;

    return true;
}

// Decides column by column, so slots that hold levels keep theirs. The next real level written to
// a released slot has to allocate again.
void LoudnessTimeline::releasePlaneIfEmpty (int series)
{
    if (! isValidSeries (series))
        return;

    for (auto& column : columns[static_cast<std::size_t> (series)])
        if (column != nullptr && holdsOnlyEmpty (*column))
            column = nullptr;

    refreshLevels();
}

bool LoudnessTimeline::hasPlane (int series) const noexcept
{
    if (! isValidSeries (series))
        return false;

    const auto& slots = columns[static_cast<std::size_t> (series)];
    return std::any_of (slots.begin(), slots.end(), [] (const auto& column) { return column != nullptr; });
}

bool LoudnessTimeline::isShared() const noexcept
{
    // Nothing was ever handed out: the audio thread asks this every block of a playing file.
    if (! mayBeShared)
        return false;

    // The flag stays set after the holders let go, so the counts decide. Within the timeline a
    // column sits in one slot only, so a count above 1 means an outside holder.
    for (const auto& slots : columns)
        for (const auto& column : slots)
            if (column != nullptr && column.use_count() > 1)
                return true;

    return false;
}

// Copies the pointers, not the levels, which keeps the call cheap. The flag has to be set even
// though the method is const: setLevel skips its check of the count while it is false.
LoudnessTimeline::SharedColumns LoudnessTimeline::sharePlane (int series) const
{
    if (! isValidSeries (series))
        return {};

    const auto& slots = columns[static_cast<std::size_t> (series)];
    mayBeShared = true;
    return SharedColumns (slots.begin(), slots.end());
}

// The holder keeps the old column untouched while the timeline goes on with the copy. Once the
// holder lets go, the old column is freed.
LoudnessTimeline::Column* LoudnessTimeline::ownColumn (int series, int slot)
{
    auto& column = columns[static_cast<std::size_t> (series)][static_cast<std::size_t> (slot)];

    if (column != nullptr && column.use_count() > 1)
    {
        auto copy = std::make_shared<Column>();
        // The copy keeps at least the former room, so that appending blocks stays within the
        // reservation after sharing.
        copy->reserve (std::max (column->capacity(), static_cast<std::size_t> (std::max<std::int64_t> (reservedBlocks, 0))));
        copy->assign (column->begin(), column->end());
        levels[static_cast<std::size_t> (series)][static_cast<std::size_t> (slot)] = copy->data();
        column = std::move (copy);
    }

    return column.get();
}

// Takes the writes that setLevel cannot do directly: no column yet, a block out of range, or a
// column somebody else holds. Writes outside the timeline are dropped silently.
void LoudnessTimeline::setLevelSlowly (int block, int slot, int series, float level)
{
    if (! isValidSeries (series) || block < 0 || block >= blocks || slot < 0 || slot >= stride
        || static_cast<std::size_t> (slot) >= columns[static_cast<std::size_t> (series)].size())
        return;

    // Minus infinity is what a slot without a column reads already.
    if (findColumn (series, slot) == nullptr)
    {
        if (level == minusInfinity)
            return;

        makeColumn (series, slot);
    }

    // A shared column is copied only for a level that changes: the optimisation writes back the
    // levels it ranked while it still holds them.
    const auto current = getLevel (block, slot, series);

    // Compares bits rather than values: 0 and -0 count as a change, while rewriting an identical
    // NaN does not.
    if (std::memcmp (&current, &level, sizeof (float)) == 0)
        return;

    (*ownColumn (series, slot))[static_cast<std::size_t> (block)] = level;
}

// Mirrors the decisions of setLevel and setLevelSlowly, so a change there has to be followed here.
// The cell must belong to this timeline, as only its block and slot numbers are used.
bool LoudnessTimeline::writesInPlace (LoudnessTimelineCellRef cell, int series, float level) const noexcept
{
    if (cell == nullptr)
        return true;

    const auto* column = findColumn (series, cell.getSlot());

    // Minus infinity is dropped when there is no column; another level would have to make one.
    if (column == nullptr)
        return level == minusInfinity;

    if (static_cast<std::size_t> (cell.getBlock()) >= (*column)->size())
        return false;

    const auto current = (**column)[static_cast<std::size_t> (cell.getBlock())];
    return column->use_count() == 1 || std::memcmp (&current, &level, sizeof (float)) == 0;
}

bool LoudnessTimeline::growToBlock (int block)
{
    // A negative block passes as already held, so callers must refuse it themselves.
    if (block < blocks)
        return true;

    if ((std::int64_t (block) + 1) * stride >= cellLimit)
        return false;

    // Growing from 5 blocks to cover block 7 gives 8 blocks, with 5..7 reading minus infinity.
    forEachOwnColumn ([block] (Column& column) { column.resize (static_cast<std::size_t> (block) + 1, minusInfinity); });
    blocks = block + 1;
    return true;
}

// With two channels, slot 7 of block 10 is 10 x 18 + 7 = 187. It is worked out in 64 bits so that
// callers can test it before narrowing.
std::int64_t LoudnessTimeline::indexOf (int block, int type, int channel) const noexcept
{
    return std::int64_t (block) * stride + slotOf (type, channel);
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

    // The layout is tested first, so a timeline that was never laid out is refused without gaining
    // blocks.
    if (stride < channels * algorithmCount + algorithmCount || ! growToBlock (block))
        return nullptr;

    return { *this, block, slotOf (type, channel) };
}

LoudnessTimelineCell LoudnessTimeline::getSlotChecked (int block, int type, int channel) const
{
    const auto index = indexOf (block, type, channel);

    if (block < 0 || index < 0 || index >= cellCount())
        throw std::out_of_range ("LoudnessTimeline::getSlotChecked");

    const auto slot = slotOf (type, channel);
    // The levels are returned by value, so later writes do not show in them.
    return { getLevel (block, slot, 0), getLevel (block, slot, 1), getLevel (block, slot, 2), getLevel (block, slot, 3) };
}

LoudnessTimelineCellRef LoudnessTimeline::getCell (int index)
{
    if (index < 0 || ! growToBlock (index / stride))
        return nullptr;

    // Undoes getCellIndex: at 18 cells per block, 187 is block 10, slot 7. The stride is at least
    // 1, so the division is always defined.
    return { *this, index / stride, index % stride };
}

// Columns are emptied but kept, so writing them again need not allocate; releasePlaneIfEmpty is
// what frees them.
void LoudnessTimeline::fillSeries (int type, int series)
{
    // A slot without a column is empty already.
    if (! isValidSeries (series) || stride < channels * algorithmCount + algorithmCount)
        return;

    for (int c = 0; c < getChannelCount (type); ++c)
    {
        const auto slot = slotOf (type, c);

        if (findColumn (series, slot) != nullptr)
        {
            // Takes a copy first if the column is shared, so the holder keeps the old levels.
            auto* column = ownColumn (series, slot);
            std::fill (column->begin(), column->end(), minusInfinity);
        }
    }
}

// Both pointers must lead to four levels, one per series.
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

            // Silence against sound differs whatever the tolerance: -70.5 and -69.9 do not match
            // even at a tolerance of 1.
            if (silentX != silentY)
                return false;
        }

        // Equality is tested first because two minus infinities subtract to NaN, which is below no
        // tolerance. It also lets equal levels match at a tolerance of 0.
        if (! (x == y || std::abs (x - y) < tolerance))
            return false;
    }

    return true;
}

bool LoudnessTimeline::equal (const LoudnessTimeline& other, int type, float tolerance, bool floor) const
{
    if (blocks != other.blocks)
        return false;

    // Type 13 runs the comparison once for each of the twelve types and stops at the first
    // difference.
    if (type == 13)
    {
        for (auto t : typeOrder)
            if (! equal (other, t, tolerance, floor))
                return false;

        return true;
    }

    // The channels are counted in this timeline's layout, so both are expected to be laid out for
    // the same number.
    const auto numChannels = getChannelCount (type);

    for (int c = 0; c < numChannels; ++c)
        for (int b = 0; b < blocks; ++b)
            if (! equalCells (getSlotChecked (b, type, c).data(), other.getSlotChecked (b, type, c).data(), floor, tolerance))
                return false;

    return true;
}

bool LoudnessTimeline::operator== (const LoudnessTimeline& other) const noexcept
{
    // Two blocks of two channels and one block of five channels both have 36 cells, so equal
    // counts do not prove equal shapes.
    if (cellCount() != other.cellCount())
        return false;

    // Equal counts of cells may still be laid out differently: compare flat cell by flat cell.
    for (std::int64_t i = 0; i < cellCount(); ++i)
    {
        // Each side divides by its own stride: in that example cell 20 is block 1, slot 2 on one
        // side and block 0, slot 20 on the other.
        const auto block = static_cast<int> (i / stride), slot = static_cast<int> (i % stride);
        const auto otherBlock = static_cast<int> (i / other.stride), otherSlot = static_cast<int> (i % other.stride);

        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        {
            // Two slots without columns hold minus infinity in every block.
            if (findColumn (s, slot) == nullptr && other.findColumn (s, otherSlot) == nullptr)
                continue;

            // No tolerance applies, and a NaN equals nothing, so a timeline holding one differs
            // even from itself.
            if (! (getLevel (block, slot, s) == other.getLevel (otherBlock, otherSlot, s)))
                return false;
        }
    }

    return true;
}

// A linked type has its one cell even in a layout of zero channels.
int LoudnessTimeline::getChannelCount (int type) const noexcept
{
    return LoudnessParams::isChannelLinked (type) ? 1 : channels;
}

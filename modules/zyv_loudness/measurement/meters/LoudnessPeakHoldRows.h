#pragma once

#include <vector>

/**
    Rows of held maxima for the display, one hold value per channel. Rows are sized
    up front; holding and resetting never allocate.
*/
class LoudnessPeakHoldRows
{
public:
    /** One row's hold values, one per channel. */
    using Row = std::vector<float>;

    LoudnessPeakHoldRows() = default;
    /** numRows rows of numValues hold values, all at minus infinity. */
    LoudnessPeakHoldRows (int numRows, int numValues);

    /** Replaces the rows by numRows rows of numValues values at minus infinity; negative counts give none. */
    void resize (int numRows, int numValues);

    /** Raises each hold value i of a row to values[i] / scale where that is finite; nothing for scale <= 0 or null values. */
    void hold (int row, const float* values, float scale) noexcept;
    /** Sets a row's hold values (every row's for -1) to minus infinity. */
    void reset (int row) noexcept;

    /** A row, or the shared empty row for an index out of range. */
    const Row& getRow (int index) const noexcept;
    /** The row that stands for every index out of range. */
    static const Row& getEmptyRow() noexcept;

    /** Rows held. */
    int getNumRows() const noexcept { return static_cast<int> (rows.size()); }
    /** Hold values per row. */
    int getNumValues() const noexcept { return numValues; }

private:
    std::vector<Row> rows;
    int numValues = 0;
};

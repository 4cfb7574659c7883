/*
 * Keeps display maxima that rise with larger values and fall back only on a reset or resize.
 * Incoming values are divided by a scale before they are compared. Row indices out of range are
 * ignored by the writers and answered with an empty row by the reader, so callers need not check
 * them first.
 */
#include "zyv_loudness/measurement/meters/LoudnessPeakHoldRows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
}

LoudnessPeakHoldRows::LoudnessPeakHoldRows (int numRows, int valuesPerRow)
{
    resize (numRows, valuesPerRow);
}

void LoudnessPeakHoldRows::resize (int numRows, int valuesPerRow)
{
    numValues = std::max (valuesPerRow, 0);
    rows.assign (static_cast<std::size_t> (std::max (numRows, 0)), Row (static_cast<std::size_t> (numValues), minusInfinity));
}

void LoudnessPeakHoldRows::hold (int row, const float* values, float scale) noexcept
{
    // "! (scale > 0)" also turns away a NaN scale.
    if (row < 0 || row >= getNumRows() || values == nullptr || ! (scale > 0.0f))
        return;

    // Reads one value per held channel, so the array must have at least getNumValues() elements.
    for (auto& held : rows[static_cast<std::size_t> (row)])
    {
        const auto v = *values++ / scale;

        // NaN and infinities, including a quotient that overflows, leave the held value as it was.
        if (std::isfinite (v))
            held = std::max (held, v);
    }
}

void LoudnessPeakHoldRows::reset (int row) noexcept
{
    if (row == -1)
    {
        for (auto& r : rows)
            std::fill (r.begin(), r.end(), minusInfinity);
    }
    else if (row >= 0 && row < getNumRows())
    {
        auto& r = rows[static_cast<std::size_t> (row)];
        std::fill (r.begin(), r.end(), minusInfinity);
    }
}

const LoudnessPeakHoldRows::Row& LoudnessPeakHoldRows::getRow (int index) const noexcept
{
    if (index < 0 || index >= getNumRows())
        return getEmptyRow();

    return rows[static_cast<std::size_t> (index)];
}

const LoudnessPeakHoldRows::Row& LoudnessPeakHoldRows::getEmptyRow() noexcept
{
    // A static object, so the returned reference stays valid after the call.
    static const Row empty;
    return empty;
}

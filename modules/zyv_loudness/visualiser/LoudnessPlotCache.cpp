/*
 * Folds loudness values from a ring into a fixed number of plot columns, carrying the work over
 * from frame to frame, and computes the scroll shift and the histogram bars. A frame begins by
 * raising the frame number; use() stamps each record it hands out, update() folds in the new
 * values, and purge() drops records with an older stamp. Column edges derive from absolute push
 * numbers, not from positions in the ring, so an incremental update and a rebuild cut the values
 * at the same places.
 */
#include "zyv_loudness/visualiser/LoudnessPlotCache.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

//==============================================================================
bool LoudnessPlotKey::operator== (const LoudnessPlotKey& o) const noexcept
{
    return channel == o.channel && measurementType == o.measurementType && delta == o.delta && loudnessType == o.loudnessType
           && kind == o.kind && companion == o.companion;
}

// Covers the same six fields as operator==. A field hashed but not compared would let equal keys
// land in different buckets and be stored twice.
std::uint64_t LoudnessPlotKey::hash() const noexcept
{
    auto seed = static_cast<std::uint64_t> (static_cast<std::int64_t> (channel));
    const auto combine = [&seed] (std::uint64_t value) { seed ^= value + 0x9e3779b9ull + (seed << 6) + (seed >> 2); };
    combine (static_cast<std::uint64_t> (static_cast<std::int64_t> (measurementType)));
    combine (delta);
    combine (static_cast<std::uint64_t> (static_cast<std::int64_t> (loudnessType)));
    combine (kind);
    combine (companion);
    return seed;
}

//==============================================================================
double LoudnessPlotRecord::getOpenFill() const noexcept
{
    if (processed == nothing)
        return 0.0;

    // With 2.5 values per column, 11 values processed and column 4 open, the fill is 11 - 4 * 2.5
    // = 1.
    return static_cast<double> (processed) - static_cast<double> (openColumn) * valuesPerColumn;
}

void LoudnessPlotRecord::fold (float v, bool peak) noexcept
{
    // A single NaN or infinity would spoil the whole column's sum. The skipped value still counts
    // as a push, so column edges do not move.
    if (! std::isfinite (v))
        return;

    if (peak)
        runningMax = std::max (runningMax, v);
    else
    {
        runningSum += v;
        runningCount += 1.0f;
    }
}

void LoudnessPlotRecord::closeColumn (bool peak)
{
    // A column that received no finite value closes as minus infinity in either mode.
    const auto value = peak ? runningMax : runningCount > 0.0f ? runningSum / runningCount : minusInfinity;
    // Once the ring holds its capacity of m columns, each push drops the oldest one.
    columnRing.push_back (value);
    runningMax = minusInfinity;
    runningSum = 0.0f;
    runningCount = 0.0f;
    ++openColumn;
}

void LoudnessPlotRecord::rebuild (const LoudnessRingValues& ring, std::uint64_t pushed, int n, int m, bool peak)
{
    const auto spc = static_cast<double> (n) / static_cast<double> (m);
    valuesPerColumn = spc;
    columns = m;
    length = n;
    columnRing.set_capacity (static_cast<std::size_t> (m));
    columnRing.clear();
    runningMax = minusInfinity;
    runningSum = 0.0f;
    runningCount = 0.0f;

    // Value j (1-based push number) belongs to column floor((j - 1) / spc); the open column holds push T + 1.
    const auto total = static_cast<double> (pushed);
    const auto open = static_cast<std::int64_t> (std::floor (total / spc));
    const auto size = static_cast<std::uint64_t> (ring.size());
    // Push number of the ring's oldest entry: with 250 pushes and 100 entries it is 151.
    const auto firstPush = pushed >= size ? pushed - size + 1 : 1;
    // Starting m columns back makes the loops below close exactly m columns. With m = 4, spc = 2
    // and 5 pushes, open is 2 and filling starts at column -2; columns -2 and -1 close empty.
    openColumn = open - m;

    // Columns open - m .. open - 1 are finished; fold them in push order.
    // A ring padded before its first push holds more entries than pushes: skip the padding.
    auto index = static_cast<std::size_t> (size - std::min (size, pushed));

    for (auto j = firstPush; j <= pushed; ++j, ++index)
    {
        const auto column = static_cast<std::int64_t> (std::floor (static_cast<double> (j - 1) / spc));

        // The ring may reach further back than the m columns kept.
        if (column < openColumn)
            continue;

        while (column > openColumn)
            closeColumn (peak);

        fold (ring[index], peak);
    }

    // Needed when the last value ended its column exactly: at spc = 2, push 6 lies in column 2,
    // but column 3 is already the open one.
    while (openColumn < open)
        closeColumn (peak);

    processed = pushed;
}

bool LoudnessPlotRecord::update (const LoudnessRingValues& ring, std::uint64_t pushed, int n, int m, bool peak, int type)
{
    if (n < 1 || m < 1)
        return false;

    // The test for a count that ran backwards must precede the subtraction, which would wrap
    // around in unsigned arithmetic. A gap of n or more values leaves nothing worth keeping.
    const bool fresh = processed == nothing || processed > pushed || pushed - processed >= static_cast<std::uint64_t> (n)
                       || m != columns || n != length || type != loudnessType;

    if (fresh)
    {
        loudnessType = type;
        rebuild (ring, pushed, n, m, peak);
        return true;
    }

    if (pushed == processed)
        return false;

    const auto size = static_cast<std::uint64_t> (ring.size());
    // Values that have already left the ring cannot be folded; the loop below still closes the
    // columns they belonged to.
    const auto count = std::min (pushed - processed, size);
    auto index = static_cast<std::size_t> (size - count);

    for (auto j = pushed - count + 1; j <= pushed; ++j, ++index)
    {
        const auto column = static_cast<std::int64_t> (std::floor (static_cast<double> (j - 1) / valuesPerColumn));

        while (column > openColumn)
            closeColumn (peak);

        fold (ring[index], peak);

        // The column closes with its last value, as a rebuild would find it.
        if (static_cast<std::int64_t> (std::floor (static_cast<double> (j) / valuesPerColumn)) > openColumn)
            closeColumn (peak);
    }

    processed = pushed;
    return true;
}

//==============================================================================
LoudnessPlotCache::LoudnessPlotCache() : records (1)
{
    records.max_load_factor (1.0f);
}

LoudnessPlotRecord& LoudnessPlotCache::use (const LoudnessPlotKey& key)
{
    // A new key gets a default record, whose processed count of "nothing" makes its first update a
    // rebuild. The reference stays valid while other keys are added, until the record is erased.
    auto& record = records[key];
    record.lastFrame = frame;
    return record;
}

void LoudnessPlotCache::purge()
{
    for (auto it = records.begin(); it != records.end();)
        it = it->second.lastFrame != frame ? records.erase (it) : std::next (it);
}

//==============================================================================
LoudnessHistoryGeometry LoudnessHistoryGeometry::compute (float length, float bucketSize, int n) noexcept
{
    LoudnessHistoryGeometry g;

    // The negated comparison also turns away NaN.
    if (! (length > 0.0f) || ! std::isfinite (length) || n < 1)
        return g;

    const auto bucket = bucketSize > 0.0f && std::isfinite (bucketSize) ? bucketSize : 1.0f;
    const auto c0 = std::min (static_cast<double> (std::ceil (length / bucket)), static_cast<double> (n));
    const auto cw = static_cast<double> (length) / std::max (1.0, c0);
    const auto drawn = static_cast<double> (length) + 2.0 * cw;
    // For length 100, bucket 3 and many values, c0 is 34, cw about 2.94 and the result 36 columns.
    // The small subtraction keeps a quotient just above 36 from becoming 37.
    g.columns = static_cast<int> (std::min (std::ceil (drawn / cw - 1.0e-9), static_cast<double> (n)));
    g.valuesPerColumn = static_cast<double> (n) / g.columns;
    g.drawnStart = static_cast<float> (-cw);
    g.drawnLength = static_cast<float> (drawn);
    return g;
}

float computeHistoryShift (const LoudnessHistoryGeometry& g, int n, double openFill, double msSinceNewest, double msPerValue) noexcept
{
    if (g.columns < 1 || n < 1 || ! (g.drawnLength > 0.0f))
        return 0.0f;

    // In values: the open column's fill, less the column it will become, plus the time into the next value.
    auto sinceNewest = msPerValue > 0.0 && std::isfinite (msSinceNewest) ? msSinceNewest / msPerValue : 0.0;
    sinceNewest = juce::jlimit (0.0, 1.0, sinceNewest);
    const auto fill = juce::jlimit (0.0, g.valuesPerColumn, std::isfinite (openFill) ? openFill : 0.0);
    // Fill 3 of 4 and half a value of elapsed time give -0.5 values; for n = 400 the shift is
    // -0.00125.
    const auto values = fill - g.valuesPerColumn + sinceNewest;
    return static_cast<float> (values / static_cast<double> (n));
}

float computeHistogramBins (const float* counts, int B, float scale, float offset, LoudnessValueRange range, int n, float* bins) noexcept
{
    if (counts == nullptr || B < 1 || n < 1 || ! std::isfinite (scale) || ! std::isfinite (offset) || ! std::isfinite (range.low)
        || ! std::isfinite (range.high) || ! (range.high > range.low))
        return 0.0f;

    const auto first = std::trunc ((range.low - offset) * scale);
    const auto last = std::trunc ((range.high - offset) * scale);
    // Buckets per bin, with both end buckets included: first 300 and last 600 over 100 bins give
    // 3.01.
    const auto w = (static_cast<double> (last) - first + 1.0) / n;
    auto binMax = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        auto value = 0.0;

        if (w > 0.0)
        {
            const auto a = first + i * w, b = a + w;
            const auto from = std::max (0, std::min (static_cast<int> (std::floor (a)), B - 1));
            // Up to and including the top bucket: it holds the loudest values.
            const auto to = std::min (static_cast<double> (B), std::ceil (b));

            for (int k = from; k < to; ++k)
            {
                // For a bin from 1.5 to 3.5, buckets 1 and 3 count half and bucket 2 fully;
                // dividing by w = 2 makes it a mean.
                const auto overlap = std::min (k + 1.0, b) - std::max (static_cast<double> (k), a);
                if (overlap > 0.0)
                    value += counts[k] * overlap / w;
            }
        }

        bins[i] = static_cast<float> (value);
        binMax = std::max (binMax, bins[i]);
    }

    return binMax;
}

void makeHistogramVertex (float length, bool neighbourFilled, int alignment, float* v) noexcept
{
    v[0] = 0.0f;
    v[3] = 1.0f;

    if (length > 0.0f)
    {
        // The edge on the row's border is pushed beyond it, to 2 or -1. A centred bar of length
        // 0.5 spans 0.25 to 0.75.
        switch (alignment)
        {
            case 1:  v[1] = 2.0f; v[2] = 1.0f - length; break;
            case 2:  v[1] = length; v[2] = -1.0f; break;
            default: v[1] = (1.0f + length) * 0.5f; v[2] = (1.0f - length) * 0.5f; break;
        }
        return;
    }

    if (neighbourFilled)
    {
        // An empty bar beside a filled one collapses onto its base line, so the interpolation
        // between them ends there and not at the far value below.
        const auto base = alignment == 1 ? 1.0f : alignment == 2 ? 0.0f : 0.5f;
        v[1] = v[2] = base;
        return;
    }

    // Far outside the row rather than infinite: the shader interpolates between neighbours.
    v[1] = v[2] = -100.0f;
}

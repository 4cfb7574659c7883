#include "zyv_common/dsp/LoudnessRowBuffer.h"

#include "zyv_common/dsp/PluginResidentPages.h"

#include <algorithm>
#include <cmath>

template <typename Sample>
void LoudnessRowBufferBase<Sample>::resize (int numRows, int newBlockSize, int capacity, bool resident)
{
    blockSize = newBlockSize;
    rows.clear();
    rows.resize (static_cast<size_t> (std::max (numRows, 0)));

    // Consumed values are dropped only once they make up half a row, so a row's vector
    // holds up to twice its live values: reserve that, or the audio thread would grow it.
    const auto live = static_cast<size_t> (capacity > 0 ? capacity : std::max (newBlockSize, 0));
    const auto reserve = 2 * live + static_cast<size_t> (std::max (newBlockSize, 0));
    for (auto& r : rows)
    {
        r.values.reserve (reserve);
        r.runs.reserve (16);

        // The blocks go through the whole reserve within a latency or two: faulted in off the audio
        // thread, where their first pass through fresh pages would take the faults one by one.
        if (resident)
            pluginMakeResident (r.values.data(), r.values.capacity());
    }
}

template <typename Sample>
void LoudnessRowBufferBase<Sample>::addRun (int row, int64_t start, int32_t length)
{
    auto& r = rows[static_cast<size_t> (row)];

    if (r.runs.size() == r.consumedRuns)
    {
        r.runs.clear();
        r.consumedRuns = 0;
        r.runs.push_back ({ start, length });
        return;
    }

    auto& last = r.runs.back();
    const int64_t end = last.start == -1 ? -1 : last.start + last.length;
    if (end == start)
        last.length += length;
    else
        r.runs.push_back ({ start, length });
}

template <typename Sample>
Sample* LoudnessRowBufferBase<Sample>::appendRoom (int row, int64_t start, int count)
{
    addRun (row, start, count);
    auto& r = rows[static_cast<size_t> (row)];
    r.total += static_cast<Sample> (count);
    const auto oldSize = r.values.size();
    r.values.resize (oldSize + static_cast<size_t> (count), Sample (0));
    return r.values.data() + oldSize;
}

template <typename Sample>
Sample LoudnessRowBufferBase<Sample>::append (int row, const Sample* source, int64_t start, int count, float gain)
{
    addRun (row, start, count);
    auto& r = rows[static_cast<size_t> (row)];
    const auto n = static_cast<size_t> (count);

    if (source == nullptr)
    {
        r.values.resize (r.values.size() + n, Sample (0));
    }
    else
    {
        // A NaN, an infinity or a value the gain overflows enters every path as silence:
        // one of them would otherwise poison filter memories and running sums for good.
        const auto g = static_cast<Sample> (gain);
        const bool unity = gain == 1.0f;
        const auto oldSize = r.values.size();
        r.values.resize (oldSize + n);
        auto* dest = r.values.data() + oldSize;

        for (size_t i = 0; i < n; ++i)
        {
            const auto v = unity ? source[i] : source[i] * g;
            dest[i] = std::isfinite (v) ? v : Sample (0);
        }
    }

    r.total += static_cast<Sample> (count);
    return r.total;
}

template <typename Sample>
void LoudnessRowBufferBase<Sample>::pushAndTake (int row, const Sample* source, Sample* destination, int count)
{
    append (row, source, -1, count, 1.0f);

    if (destination != nullptr && count > 0)
        if (const auto* front = getReadPointer (row, count))
            std::copy (front, front + count, destination);

    consume (row, count);
}

template <typename Sample>
void LoudnessRowBufferBase<Sample>::consume (int row, int count)
{
    auto& r = rows[static_cast<size_t> (row)];
    if (count == 0)
        count = blockSize;

    r.consumed += static_cast<uint64_t> (count);
    if (r.consumed >= r.values.size())
    {
        r.values.clear();
        r.consumed = 0;
    }
    else if (r.consumed != 0 && r.consumed >= r.values.size() / 2)
    {
        r.values.erase (r.values.begin(), r.values.begin() + static_cast<std::ptrdiff_t> (r.consumed));
        r.consumed = 0;
    }

    int64_t remaining = count;
    while (remaining > 0 && r.consumedRuns < r.runs.size())
    {
        auto& run = r.runs[static_cast<size_t> (r.consumedRuns)];
        if (remaining < run.length)
        {
            if (run.start != -1)
                run.start += remaining;
            run.length -= static_cast<int32_t> (remaining);
            break;
        }

        ++r.consumedRuns;
        remaining -= run.length;
    }

    if (r.consumedRuns == r.runs.size())
    {
        r.runs.clear();
        r.consumedRuns = 0;
    }
    else if (r.consumedRuns != 0 && r.consumedRuns >= r.runs.size() / 2)
    {
        r.runs.erase (r.runs.begin(), r.runs.begin() + static_cast<std::ptrdiff_t> (r.consumedRuns));
        r.consumedRuns = 0;
    }
}

template class LoudnessRowBufferBase<float>;
template class LoudnessRowBufferBase<double>;

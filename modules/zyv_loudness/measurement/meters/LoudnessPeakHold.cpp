/*
 * Keeps the block peaks of a sliding span of samples in a ring whose values fall from oldest to
 * newest, beside a running maximum that does not expire. A push advances the sample clock, files
 * the new peak and drops expired entries; getMaximumWithin then searches the ring by time. The
 * hold length and the smallest block seen or expected decide how many entries the ring needs.
 */
#include "zyv_loudness/measurement/meters/LoudnessPeakHold.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterRow.h"

#include <algorithm>
#include <cmath>

float LoudnessPeakHold::push (int n, float v)
{
    if (n >= 1)
    {
        clock += n;
        last = v;

        if (minimumBlock == 0 || n < minimumBlock)
        {
            minimumBlock = n;
            updateCapacity();
        }

        if (std::isfinite (v))
        {
            // An older peak that is no larger can never be the maximum again, as the new one
            // outlives it: with 5, 3, 2 in the ring, pushing 3 leaves 5, 3.
            while (size > 0 && at (size - 1).value <= v)
                --size;

            if (size == capacity && size > 0)
            {
                head = (head + 1) % storage.size();
                --size;
            }

            if (capacity > 0)
            {
                at (size) = { v, clock };
                ++size;
            }

            runningMaximum = std::isfinite (runningMaximum) ? std::max (runningMaximum, v) : v;
        }

        expire();
    }

    return std::isfinite (v) ? runningMaximum : v;
}

float LoudnessPeakHold::pushAlgorithm (LoudnessMeterRow& row, int algorithm, int n, float v)
{
    return row.hold[static_cast<std::size_t> (algorithm)].push (n, v);
}

void LoudnessPeakHold::setHoldLength (int n)
{
    hold = std::max (1, n);
    expire();
    updateCapacity();
}

void LoudnessPeakHold::setCapacity (std::size_t entries)
{
    if (entries == capacity)
        return;

    // Storage grows before the capacity does, so the capacity never exceeds the slots that exist.
    ensureStorage (entries);
    size = std::min (size, entries);
    capacity = entries;
}

void LoudnessPeakHold::reserveForBlock (int blockLength)
{
    expectedBlock = std::max (0, blockLength);
    updateCapacity();
}

float LoudnessPeakHold::getMaximumWithin (std::int64_t span) const noexcept
{
    const auto start = clock - span;
    std::size_t lo = 0, hi = size;

    // Times increase from the oldest entry: find the first one later than the start.
    while (lo < hi)
    {
        const auto mid = (lo + hi) / 2;

        if (getEntry (mid).time > start)
            hi = mid;
        else
            lo = mid + 1;
    }

    return lo < size ? getEntry (lo).value : -std::numeric_limits<float>::infinity();
}

void LoudnessPeakHold::resetRunningMaximum() noexcept
{
    runningMaximum = -std::numeric_limits<float>::infinity();
}

std::size_t LoudnessPeakHold::wantedCapacity (int blockLength) const noexcept
{
    const auto h = static_cast<std::size_t> (hold);
    const auto b = static_cast<std::size_t> (blockLength);
    // The blocks needed to cover the hold, rounded up, plus one: a hold of 48000 with blocks of
    // 512 gives 94 + 1 = 95.
    return (h + b - 1) / b + 1;
}

void LoudnessPeakHold::updateCapacity()
{
    if (expectedBlock > 0)
        ensureStorage (wantedCapacity (minimumBlock > 0 ? std::min (minimumBlock, expectedBlock) : expectedBlock));

    if (minimumBlock > 0)
        setCapacity (wantedCapacity (minimumBlock));
}

void LoudnessPeakHold::ensureStorage (std::size_t entries)
{
    if (storage.size() >= entries)
        return;

    // Positions wrap at the storage size, so a new size means laying the entries out afresh from
    // the oldest, with the head back at 0.
    std::vector<Entry> grown (entries, Entry { 0.0f, 0 });

    for (std::size_t i = 0; i < size; ++i)
        grown[i] = getEntry (i);

    storage.swap (grown);
    head = 0;
}

void LoudnessPeakHold::expire() noexcept
{
    // An entry's time is the end of its block: with a hold of 1000 and blocks of 400, the peak
    // stamped 400 stays at clock 1200 and goes at 1600.
    while (size > 0 && clock - hold >= at (0).time)
    {
        head = (head + 1) % storage.size();
        --size;
    }
}

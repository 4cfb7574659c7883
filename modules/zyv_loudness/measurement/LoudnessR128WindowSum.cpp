/*
 * Keeps a running sum of squared samples per channel over the newest length values, so a window's
 * energy needs no new pass over the history. The squares sit in a ring that may be longer than the
 * window, which lets setLength change the window later and form the sum again from what is kept.
 */
#include "zyv_loudness/measurement/LoudnessR128WindowSum.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LoudnessR128WindowSum::setChannels (size_t newLength, size_t numChannels, size_t newCapacity)
{
    length = newLength;
    capacity = std::max (newCapacity, newLength);
    channels.assign (numChannels, Channel {});

    for (auto& c : channels)
    {
        c.ring.assign (capacity, 0.0);
        c.missing = length;
    }
}

void LoudnessR128WindowSum::setLength (size_t newLength)
{
    const size_t newCapacity = std::max (capacity, newLength);

    for (auto& c : channels)
    {
        const size_t kept = std::min (c.available, newLength);

        if (newCapacity != capacity)
        {
            // Only when a caller asks for more than the state was sized for.
            std::vector<double> grown (newCapacity, 0.0);
            // Unrolls the ring oldest first: with three kept values the newest goes to index 2 and
            // the oldest to index 0, so writing goes on at index 3.
            for (size_t i = 0; i < kept; ++i)
                grown[kept - 1 - i] = c.ring[(c.writePos + capacity - 1 - i) % capacity];
            c.ring.swap (grown);
            c.writePos = kept % newCapacity;
            c.available = kept;
        }

        const size_t cap = c.ring.size();
        double sum = 0.0;

        for (size_t i = kept; i > 0; --i)
        {
            const double v = c.ring[(c.writePos + cap - i) % cap];
            if (! (std::abs (v) > std::numeric_limits<double>::max()))
                sum += v;
        }

        c.windowSum = sum;
        c.totalSum = sum;
        c.missing = newLength - kept;
    }

    capacity = newCapacity;
    length = newLength;
}

void LoudnessR128WindowSum::pushSquares (size_t channel, const double* samples, size_t stride, size_t n) noexcept
{
    auto& c = channels[channel];

    // This also keeps a zero capacity away from the modulo below.
    if (length == 0)
        return;

    double* ring = c.ring.data();
    size_t pos = c.writePos;
    size_t oldest = (pos + capacity - length) % capacity;
    double windowSum = c.windowSum;
    double totalSum = c.totalSum;
    size_t missing = c.missing;
    const size_t available = std::min (c.available + n, capacity);

    for (size_t i = 0; i < n; ++i)
    {
        const double x = samples[i * stride];
        const double v = x * x;

        // Until the window has filled, nothing leaves it. When length equals capacity, oldest and
        // pos are the same slot, so the old square must be subtracted before the new one
        // overwrites it.
        if (missing > 0)
            --missing;
        else
            windowSum -= ring[oldest];

        windowSum += v;
        totalSum += v;
        ring[pos] = v;

        if (++pos == capacity)
            pos = 0;
        if (++oldest == capacity)
            oldest = 0;
    }

    c.writePos = pos;
    c.windowSum = windowSum;
    c.totalSum = totalSum;
    c.missing = missing;
    c.available = available;
}

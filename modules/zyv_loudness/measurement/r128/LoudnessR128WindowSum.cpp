#include "zyv_loudness/measurement/r128/LoudnessR128WindowSum.h"

#include "zyv_common/dsp/PluginResidentPages.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LoudnessR128WindowSum::setChannels (size_t newLength, size_t numChannels, size_t newCapacity)
{
    length = newLength;
    capacity = std::max (newCapacity, newLength);
    channels.resize (numChannels);

    for (auto& c : channels)
    {
        pluginAssignUncleared (c.ring, capacity);
        // Every value of the ring is written within its capacity: faulted in here, off the audio thread.
        pluginMakeResident (c.ring);
        c.writePos = 0;
        c.available = 0;
        c.missing = length;
        c.windowSum = 0.0;
        c.totalSum = 0.0;
        c.peak = 0.0;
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
            PluginZeroedBuffer<double> grown (newCapacity);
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
        c.peak = sum;
        c.missing = newLength - kept;
    }

    capacity = newCapacity;
    length = newLength;
}

void LoudnessR128WindowSum::pushSquares (size_t channel, const double* samples, size_t stride, size_t n) noexcept
{
    auto& c = channels[channel];

    if (length == 0)
        return;

    double* ring = c.ring.data();
    size_t pos = c.writePos;
    size_t oldest = (pos + capacity - length) % capacity;
    double windowSum = c.windowSum;
    double totalSum = c.totalSum;
    size_t missing = c.missing;
    const size_t available = std::min (c.available + n, capacity);
    double largest = 0.0;
    size_t i = 0;

    // While the window fills nothing leaves it.
    for (; i < n && missing > 0; ++i)
    {
        const double x = samples[i * stride];
        const double v = x * x;
        largest = std::max (largest, v);
        --missing;
        windowSum += v;
        totalSum += v;
        ring[pos] = v;

        if (++pos == capacity)
            pos = 0;
        if (++oldest == capacity)
            oldest = 0;
    }

    // Then in runs that wrap neither index, in the same order of operations per sample.
    while (i < n)
    {
        const size_t run = std::min ({ n - i, capacity - pos, capacity - oldest });
        const double* in = samples + i * stride;

        for (size_t k = 0; k < run; ++k)
        {
            const double x = in[k * stride];
            const double v = x * x;
            largest = std::max (largest, v);
            windowSum -= ring[oldest + k];
            windowSum += v;
            totalSum += v;
            ring[pos + k] = v;
        }

        i += run;
        pos += run;
        oldest += run;

        if (pos == capacity)
            pos = 0;
        if (oldest == capacity)
            oldest = 0;
    }

    c.writePos = pos;
    c.windowSum = windowSum;
    c.totalSum = totalSum;
    c.missing = missing;
    c.available = available;
    c.peak = std::max ({ c.peak, largest, windowSum });
    settle (c);
}

void LoudnessR128WindowSum::settle (Channel& c) noexcept
{
    // A running sum keeps the rounding error of the largest value it held (about 2^-52 of
    // it). Once the sum is a million times smaller than that, the error shows: recompute.
    constexpr double ratio = 1048576.0;

    if (! (c.peak > ratio * std::max (c.windowSum, 0.0)))
        return;

    const size_t cap = c.ring.size();
    const size_t held = std::min (c.available, length);
    double sum = 0.0;

    for (size_t i = held; i > 0; --i)
        sum += c.ring[(c.writePos + cap - i) % cap];

    c.windowSum = sum;
    c.peak = sum;
}

void LoudnessR128WindowSum::pushSquaresPair (size_t first, const double* firstSamples, size_t second,
                                             const double* secondSamples, size_t stride, size_t n) noexcept
{
    auto& a = channels[first];
    auto& b = channels[second];

    // The joint loop needs both rings at the same place with full windows; anything else
    // (a window still filling, channels pushed apart) takes the single-channel path.
    if (length == 0 || first == second || a.writePos != b.writePos || a.missing != 0 || b.missing != 0)
    {
        pushSquares (first, firstSamples, stride, n);
        pushSquares (second, secondSamples, stride, n);
        return;
    }

    // Two independent running sums overlap in the pipeline; each keeps its own order of operations.
    double* ringA = a.ring.data();
    double* ringB = b.ring.data();
    size_t pos = a.writePos;
    size_t oldest = (pos + capacity - length) % capacity;
    double windowA = a.windowSum, totalA = a.totalSum;
    double windowB = b.windowSum, totalB = b.totalSum;
    double largestA = 0.0, largestB = 0.0;
    size_t i = 0;

    while (i < n)
    {
        const size_t run = std::min ({ n - i, capacity - pos, capacity - oldest });
        const double* inA = firstSamples + i * stride;
        const double* inB = secondSamples + i * stride;

        for (size_t k = 0; k < run; ++k)
        {
            const double x = inA[k * stride];
            const double y = inB[k * stride];
            const double v = x * x;
            const double w = y * y;
            largestA = std::max (largestA, v);
            largestB = std::max (largestB, w);
            windowA -= ringA[oldest + k];
            windowB -= ringB[oldest + k];
            windowA += v;
            windowB += w;
            totalA += v;
            totalB += w;
            ringA[pos + k] = v;
            ringB[pos + k] = w;
        }

        i += run;
        pos += run;
        oldest += run;

        if (pos == capacity)
            pos = 0;
        if (oldest == capacity)
            oldest = 0;
    }

    a.writePos = b.writePos = pos;
    a.windowSum = windowA;
    a.totalSum = totalA;
    b.windowSum = windowB;
    b.totalSum = totalB;
    a.available = std::min (a.available + n, capacity);
    b.available = std::min (b.available + n, capacity);
    a.peak = std::max ({ a.peak, largestA, windowA });
    b.peak = std::max ({ b.peak, largestB, windowB });
    settle (a);
    settle (b);
}

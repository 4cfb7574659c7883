#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <cstddef>
#include <vector>

/**
    Running window sums of the R128 state, one per channel, over the newest squared
    weighted samples. The ring is sized once for the longest window the state can ask
    for, so that pushing and changing the window length never allocate on the audio path.
*/
struct LoudnessR128WindowSum
{
    /** One channel: its ring, the sum over the window and the sum since the last restart. */
    struct Channel
    {
        PluginZeroedBuffer<double> ring;   // read only where written since the last setChannels
        size_t writePos = 0;
        size_t available = 0;   // values held by the ring, at most its capacity
        size_t missing = 0;     // values still to come before the window is full
        double windowSum = 0.0;
        double totalSum = 0.0;
        double peak = 0.0;      // largest sum or value since the window sum was last exact
    };

    size_t length = 0;
    size_t capacity = 0;
    std::vector<Channel> channels;

    /** Empties numChannels channels with a window of length values and room for capacity values;
        rings of the same capacity are kept as they are, since nothing reads a value before it is pushed. */
    void setChannels (size_t newLength, size_t numChannels, size_t newCapacity);

    /** Takes the newest values the ring holds, up to the new length, and recomputes both sums over them. */
    void setLength (size_t newLength);

    /** Pushes the squares of n samples of one channel, read with a stride. */
    void pushSquares (size_t channel, const double* samples, size_t stride, size_t n) noexcept;

    /** pushSquares for two channels at once, with the same results as one after the other. */
    void pushSquaresPair (size_t first, const double* firstSamples, size_t second, const double* secondSamples,
                          size_t stride, size_t n) noexcept;

    /** Sums a channel's window afresh from its ring once the running sum has fallen far
        below what passed through it, so a huge value leaves no error behind. */
    void settle (Channel& c) noexcept;

    /** The sum over a channel's window. */
    double getSum (size_t channel) const noexcept { return channels[channel].windowSum; }

    /** The sum of everything a channel took since its last restart or length change. */
    double getTotal (size_t channel) const noexcept { return channels[channel].totalSum; }
};

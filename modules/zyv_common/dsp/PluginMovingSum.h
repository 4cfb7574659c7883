#pragma once

#include <boost/circular_buffer.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

/** Multi-channel running sum and mean over the last `length` values.
    Sums are kept in double and updated incrementally, never recomputed. */
class PluginMovingSum
{
public:
    struct Channel
    {
        boost::circular_buffer<double> ring;
        double sum = 0.0;
        double totalSum = 0.0;   ///< every value pushed since the last reset or restart
        double totalCount = 0.0;
        int32_t fillCountdown = 0;
    };

    /** Discards every channel and creates the given number with the given window length. */
    void setChannels (uint64_t newLength, int numChannels);

    /** Changes the window length; the newest values that fit stay in the window. */
    void setLength (uint64_t newLength);

    /** Appends a value; infinite values are kept out of the sum when they enter and leave. */
    void push (int channel, double value) noexcept
    {
        auto& c = channels[static_cast<size_t> (channel)];
        if (c.fillCountdown > 0)
            --c.fillCountdown;
        else if (! c.ring.empty() && ! (std::abs (c.ring.front()) > maxFinite))
            c.sum -= c.ring.front();

        // The negated comparison lets a NaN through into the sum, as intended.
        if (! (std::abs (value) > maxFinite))
            c.sum += value;

        c.totalSum += value;
        c.totalCount += 1.0;

        if (c.ring.capacity() > 0)
            c.ring.push_back (value);
    }

    /** Appends a value without the finiteness tests; for squared samples. */
    void pushUnchecked (int channel, double value) noexcept
    {
        auto& c = channels[static_cast<size_t> (channel)];
        if (c.fillCountdown > 0)
            --c.fillCountdown;
        else if (! c.ring.empty())
            c.sum -= c.ring.front();

        c.sum += value;
        c.totalSum += value;
        c.totalCount += 1.0;

        if (c.ring.capacity() > 0)
            c.ring.push_back (value);
    }

    /** Empties every window and zeroes the sums; the ring storage stays allocated. */
    void reset() noexcept;

    /** Recomputes every channel's sums from its newest min(n, stored) values, which stay;
        the totals restart as if n values had been pushed. Callers set the length to n first. */
    void restart (uint64_t n) noexcept;

    /** Sum over count of everything pushed since the last reset or restart. */
    double getTotalMean (int channel) const noexcept
    {
        const auto& c = channels[static_cast<size_t> (channel)];
        return c.totalSum / c.totalCount;
    }

    /** Values still to come before a channel's window is full. */
    int32_t getMissing (int channel) const noexcept { return channels[static_cast<size_t> (channel)].fillCountdown; }

    /** The sum of a channel's window. */
    double getSum (int channel) const noexcept { return channels[static_cast<size_t> (channel)].sum; }

    /** The sum divided by the full window length, also while the window is filling. */
    double getMean (int channel) const noexcept
    {
        return channels[static_cast<size_t> (channel)].sum / static_cast<double> (length);
    }

    /** The window length in values. */
    uint64_t getLength() const noexcept { return length; }

    /** The number of channels. */
    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

private:
    static constexpr double maxFinite = std::numeric_limits<double>::max();

    uint64_t length = 0;
    std::vector<Channel> channels;
};

/*
 * Keeps each channel's sum in step with its ring when the window is created, resized, emptied or
 * restarted. push() relies on the countdown set here: while it is above zero nothing is
 * subtracted, afterwards the ring's front leaves the sum with each new value.
 */
#include "zyv_common/dsp/PluginMovingSum.h"

#include <algorithm>

void PluginMovingSum::setChannels (uint64_t newLength, int numChannels)
{
    length = newLength;
    channels.clear();
    channels.resize (static_cast<size_t> (numChannels > 0 ? numChannels : 0));
    for (auto& c : channels)
    {
        c.ring.set_capacity (static_cast<size_t> (length));
        c.sum = 0.0;
        c.fillCountdown = static_cast<int32_t> (length);
    }
}

void PluginMovingSum::setLength (uint64_t newLength)
{
    length = newLength;

    for (auto& c : channels)
    {
        if (c.ring.capacity() == newLength)
            continue;

        // The oldest values leave the sum before the ring shrinks; infinite ones were never added
        // by push(), so they aren't subtracted.
        while (c.ring.size() > newLength)
        {
            const auto leaving = c.ring.front();
            if (! (std::abs (leaving) > maxFinite))
                c.sum -= leaving;
            c.ring.pop_front();
        }

        c.ring.set_capacity (static_cast<size_t> (newLength));
        // Growing a full window from 4 to 6 gives a countdown of 2, so the next two pushes only
        // add.
        const auto countdown = static_cast<int64_t> (newLength) - static_cast<int64_t> (c.ring.size());
        c.fillCountdown = static_cast<int32_t> (countdown > 0 ? countdown : 0);
    }
}

void PluginMovingSum::reset() noexcept
{
    for (auto& c : channels)
    {
        c.ring.clear();
        c.sum = 0.0;
        c.totalSum = 0.0;
        c.totalCount = 0.0;
        c.fillCountdown = static_cast<int32_t> (length);
    }
}

void PluginMovingSum::restart (uint64_t n) noexcept
{
    for (auto& c : channels)
    {
        // With length 8, n = 8 and 5 values stored, 5 are kept and 3 are missing.
        const auto kept = std::min<uint64_t> (n, c.ring.size());
        const auto missing = static_cast<int64_t> (length) - static_cast<int64_t> (kept);
        c.fillCountdown = static_cast<int32_t> (missing > 0 ? missing : 0);

        double sum = 0.0;
        for (auto i = c.ring.size() - static_cast<size_t> (kept); i < c.ring.size(); ++i)
            if (! std::isinf (c.ring[i]))
                sum += c.ring[i];

        c.sum = sum;
        c.totalSum = sum;
        c.totalCount = static_cast<double> (n);
    }
}

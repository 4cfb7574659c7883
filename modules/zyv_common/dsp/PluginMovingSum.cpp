#include "zyv_common/dsp/PluginMovingSum.h"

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

        while (c.ring.size() > newLength)
        {
            const auto leaving = c.ring.front();
            if (! (std::abs (leaving) > maxFinite))
                c.sum -= leaving;
            c.ring.pop_front();
        }

        c.ring.set_capacity (static_cast<size_t> (newLength));
        const auto countdown = static_cast<int64_t> (newLength) - static_cast<int64_t> (c.ring.size());
        c.fillCountdown = static_cast<int32_t> (countdown > 0 ? countdown : 0);
    }
}

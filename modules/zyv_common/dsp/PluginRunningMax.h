#pragma once

#include "zyv_common/dsp/PluginRunningExtremum.h"

#include <algorithm>
#include <optional>
#include <utility>

/** Multi-channel running maximum over the last `length` values, with a per-channel held value. */
class PluginRunningMax : public PluginRunningExtremum<true>
{
public:
    /** The largest value of a channel's window; minus infinity when it is empty. */
    float getMax (int channel) const noexcept { return front (channel); }

    /** Kind 0: all-time maximum; 1 and 2: maximum of the last `window` pushes; 3: held value. */
    float getValue (int channel, int kind, uint64_t window) const noexcept
    {
        const auto& c = channels[static_cast<size_t> (channel)];
        switch (kind)
        {
            case 0: return c.extreme;
            case 1:
            case 2:
            {
                const auto found = findInWindow (channel, window);
                return found.second;
            }
            case 3: return c.held;
            default: return start();
        }
    }

    /** The oldest entry pushed within the last `window` pushes, and its value (minus infinity when none). */
    std::pair<const Entry*, float> findInWindow (int channel, uint64_t window) const noexcept
    {
        const auto& c = channels[static_cast<size_t> (channel)];
        const auto w = std::max<uint64_t> (window, 1);
        for (const auto& e : c.ring)
            if (c.counter < w || e.index > c.counter - w)
                return { &e, e.value };
        return { nullptr, start() };
    }

    /** Removes entries older than the last `window` pushes; returns how many remain. */
    size_t dropOlderThan (int channel, uint64_t window) noexcept
    {
        auto& c = channels[static_cast<size_t> (channel)];
        const auto w = std::max<uint64_t> (window, 1);
        while (! c.ring.empty() && ! (c.counter < w || c.ring.front().index > c.counter - w))
            c.ring.pop_front();
        return c.ring.size();
    }

    /** Resets a channel's held value to minus infinity. */
    void clearHeld (int channel) noexcept { channels[static_cast<size_t> (channel)].held = start(); }

    /** Writes a channel's held value. */
    void setHeld (int channel, float value) noexcept { channels[static_cast<size_t> (channel)].held = value; }
};

#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

/**
    The gains in force, kept for the stand-in: each channel's gain as the last engine block left
    it, whether the arrangement processes it and lets it be heard, and the limiter's ceiling. The
    engine block writes them at its end, and the stand-in reads them while the engine is busy,
    both on the audio thread; atomics only because a rebuild on another thread may read them too.
*/
class LoudnessStandInGains
{
public:
    /** The channels kept one by one; a channel beyond them takes the lowest kept gain. */
    static constexpr int maxChannels = 64;

    struct Channel
    {
        float gainDb = 0.0f;
        bool processed = true;
        bool audible = true;
    };

    /** A channel's gain at the end of the engine block. */
    void keep (int channel, const Channel& kept) noexcept
    {
        if (channel < 0)
            return;

        if (channel < maxChannels)
        {
            auto& slot = slots[static_cast<std::size_t> (channel)];
            slot.gainDb.store (kept.gainDb, std::memory_order_relaxed);
            slot.flags.store ((kept.processed ? 1 : 0) | (kept.audible ? 2 : 0), std::memory_order_relaxed);
        }

        if (channel == 0 || kept.gainDb < lowestDb)
            lowestDb = kept.gainDb;
    }

    /** Ends an engine block's channels: the ceiling in force, minus infinity while the limiter is off. */
    void endBlock (float limiterCeilingDb) noexcept
    {
        ceilingDb.store (limiterCeilingDb, std::memory_order_relaxed);
        lowestKeptDb.store (lowestDb, std::memory_order_relaxed);
    }

    /** What the stand-in plays a channel at. */
    Channel get (int channel) const noexcept
    {
        if (channel < 0 || channel >= maxChannels)
            return { lowestKeptDb.load (std::memory_order_relaxed), true, true };

        const auto& slot = slots[static_cast<std::size_t> (channel)];
        const auto flags = slot.flags.load (std::memory_order_relaxed);
        return { slot.gainDb.load (std::memory_order_relaxed), (flags & 1) != 0, (flags & 2) != 0 };
    }

    /** The limiter ceiling of the last engine block, minus infinity while none was in force. */
    float getCeilingDb() const noexcept { return ceilingDb.load (std::memory_order_relaxed); }

private:
    struct Slot
    {
        std::atomic<float> gainDb { 0.0f };
        std::atomic<int> flags { 3 };
    };

    std::array<Slot, maxChannels> slots;
    std::atomic<float> lowestKeptDb { 0.0f };
    std::atomic<float> ceilingDb { -std::numeric_limits<float>::infinity() };
    float lowestDb = 0.0f; // the block's lowest so far: the engine block's own
};

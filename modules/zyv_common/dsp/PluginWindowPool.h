#pragma once

#include <cstdint>
#include <vector>

/**
    Per channel, the newest `interval` samples in a staging window, and a fixed number of
    64-byte-aligned slots that take copies of it on request, so a consumer can hold several
    snapshots of recent history at once. Slots are allocated once per configuration and
    handed out from a free list; pushing, acquiring and releasing allocate nothing.
*/
class PluginWindowPool
{
public:
    struct Channel
    {
        Channel() = default;
        Channel (Channel&& other) noexcept;
        Channel& operator= (Channel&&) = delete;
        Channel (const Channel&) = delete;
        ~Channel();

        /** Hands out a free slot without copying; null when none is free or storage is missing. */
        float* takeSlot() noexcept;
        /** Every slot free again, the staging window zero. */
        void reset() noexcept;

        int32_t interval = 0, alignedInterval = 0, blockSize = 0, windowCount = 0;
        float* storage = nullptr; ///< alignedInterval x windowCount floats, 64-byte aligned; null when allocation failed
        std::vector<float> staging;
        std::vector<int32_t> freeOffsets; ///< the last entry is handed out first
        float* currentWindow = nullptr;
    };

    /** Configures the pool; unchanged values only reset it, keeping the storage. */
    void prepare (int32_t interval, int32_t blockSize, int32_t windowCount, int32_t channelCount);
    /** Every channel's slots free again and its staging window zero. */
    void reset() noexcept;

    /** Pushes samples into a channel's staging window; null samples clear it. */
    void pushBlock (int channel, const float* samples, int count) noexcept;
    /** The double-precision form; converts through a scratch buffer. */
    void pushBlock (int channel, const double* samples, int count);

    /** With take, a free slot holding the staging window (null when none); without, the last one handed out. */
    float* acquireWindow (int channel, bool take = true) noexcept;
    /** Gives a slot back; release each slot once. */
    void releaseWindow (int channel, float* window);

    int32_t getInterval() const noexcept { return interval; }
    int32_t getAlignedInterval() const noexcept { return alignedInterval; }
    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

private:
    int32_t interval = 0;
    int32_t alignedInterval = 0;
    int32_t blockSize = 0;
    int32_t windowCount = 0;
    std::vector<Channel> channels;
    std::vector<float> scratch;
};

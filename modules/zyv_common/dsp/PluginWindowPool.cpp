/*
 * Keeps each channel's newest samples in a staging buffer and copies them into a preallocated slot
 * whenever a consumer wants a snapshot. prepare comes first, since it builds the channels that the
 * other calls index. Samples then go from pushBlock into staging and through acquireWindow into a
 * slot, until releaseWindow puts the slot's offset back on the free list. A reset frees every slot
 * at once, so windows handed out before it must not be released afterwards.
 */
#include "zyv_common/dsp/PluginWindowPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// 72 extra bytes: room to align to 64 and to keep the raw address just before the start.
float* allocateAligned (std::size_t floats) noexcept
{
    auto* raw = static_cast<char*> (std::malloc (floats * sizeof (float) + 72));
    if (raw == nullptr)
        return nullptr;

    // Rounding down after adding 72 puts the start 9 to 72 bytes past raw, so the saved pointer
    // fits before it and the floats still end inside the block. With raw at 4112, 4184 rounds down
    // to 4160.
    const auto aligned = (reinterpret_cast<std::uintptr_t> (raw) + 72) & ~static_cast<std::uintptr_t> (63);
    std::memcpy (reinterpret_cast<void*> (aligned - sizeof (void*)), &raw, sizeof (void*));
    return reinterpret_cast<float*> (aligned);
}

void freeAligned (float* aligned) noexcept
{
    if (aligned == nullptr)
        return;

    void* raw = nullptr;
    std::memcpy (&raw, reinterpret_cast<char*> (aligned) - sizeof (void*), sizeof (void*));
    std::free (raw);
}
} // namespace

PluginWindowPool::Channel::Channel (Channel&& other) noexcept
    : interval (other.interval), alignedInterval (other.alignedInterval), blockSize (other.blockSize),
      windowCount (other.windowCount), storage (other.storage), staging (std::move (other.staging)),
      freeOffsets (std::move (other.freeOffsets)), currentWindow (other.currentWindow)
{
    // Without this the moved-from channel's destructor would free the slots that the new owner now
    // uses.
    other.storage = nullptr;
    other.currentWindow = nullptr;
}

PluginWindowPool::Channel::~Channel()
{
    freeAligned (storage);
}

float* PluginWindowPool::Channel::takeSlot() noexcept
{
    if (freeOffsets.empty() || storage == nullptr)
        return nullptr;

    // Offsets count floats from storage. With three slots of 64 floats, a reset lists 0, 64, 128,
    // and 128 goes out first.
    const auto offset = freeOffsets.back();
    freeOffsets.pop_back();
    return storage + offset;
}

void PluginWindowPool::Channel::reset() noexcept
{
    currentWindow = nullptr;
    std::fill (staging.begin(), staging.end(), 0.0f);
    freeOffsets.clear();
    for (int32_t k = 0; k < windowCount; ++k)
        freeOffsets.push_back (k * alignedInterval); // within the reserved capacity
}

void PluginWindowPool::prepare (int32_t newInterval, int32_t newBlockSize, int32_t newWindowCount, int32_t channelCount)
{
    newInterval = std::max<int32_t> (0, newInterval);
    newWindowCount = std::max<int32_t> (0, newWindowCount);
    channelCount = std::max<int32_t> (0, channelCount);

    if (newInterval == interval && newBlockSize == blockSize && newWindowCount == windowCount
        && static_cast<std::size_t> (channelCount) == channels.size())
    {
        reset();
        return;
    }

    interval = newInterval;
    // Rounds up to a multiple of 32 floats (128 bytes), so every slot keeps the 64-byte alignment
    // of storage: 100 becomes 128.
    alignedInterval = 32 * ((interval + 31) / 32);
    blockSize = newBlockSize;
    windowCount = newWindowCount;

    channels.clear();
    channels.reserve (static_cast<std::size_t> (channelCount));

    for (int32_t c = 0; c < channelCount; ++c)
    {
        Channel channel;
        channel.interval = interval;
        channel.alignedInterval = alignedInterval;
        channel.blockSize = blockSize;
        channel.windowCount = windowCount;
        channel.storage = allocateAligned (static_cast<std::size_t> (alignedInterval) * static_cast<std::size_t> (windowCount));
        channel.staging.assign (static_cast<std::size_t> (interval), 0.0f);
        // Room for one offset per slot, so neither reset nor releasing each slot once has to grow
        // the list.
        channel.freeOffsets.reserve (static_cast<std::size_t> (windowCount));
        channel.reset();
        channels.push_back (std::move (channel));
    }
}

void PluginWindowPool::reset() noexcept
{
    for (auto& channel : channels)
        channel.reset();
}

void PluginWindowPool::pushBlock (int channelIndex, const float* samples, int count) noexcept
{
    auto& staging = channels[static_cast<std::size_t> (channelIndex)].staging;
    const auto n = static_cast<int> (staging.size());

    if (samples == nullptr)
    {
        std::fill (staging.begin(), staging.end(), 0.0f);
        return;
    }

    if (count <= 0)
        return;

    if (count < n)
    {
        // With five staged samples and two new ones, the last three move to the front and the new
        // ones take places 3 and 4. The ranges can overlap, hence memmove.
        std::memmove (staging.data(), staging.data() + count, static_cast<std::size_t> (n - count) * sizeof (float));
        std::memcpy (staging.data() + (n - count), samples, static_cast<std::size_t> (count) * sizeof (float));
    }
    else if (n > 0)
    {
        std::memcpy (staging.data(), samples + (count - n), static_cast<std::size_t> (n) * sizeof (float));
    }
}

void PluginWindowPool::pushBlock (int channelIndex, const double* samples, int count)
{
    if (samples == nullptr)
    {
        pushBlock (channelIndex, static_cast<const float*> (nullptr), 0);
        return;
    }

    scratch.resize (static_cast<std::size_t> (std::max (0, count)));
    for (int i = 0; i < count; ++i)
        scratch[static_cast<std::size_t> (i)] = static_cast<float> (samples[i]);

    pushBlock (channelIndex, scratch.data(), count);
}

float* PluginWindowPool::acquireWindow (int channelIndex, bool take) noexcept
{
    auto& channel = channels[static_cast<std::size_t> (channelIndex)];
    if (! take)
        return channel.currentWindow;

    auto* slot = channel.takeSlot();
    if (slot != nullptr)
        std::copy (channel.staging.begin(), channel.staging.end(), slot);

    // Stored even when null, so after a failed take a call without take returns null, not an
    // earlier window.
    channel.currentWindow = slot;
    return slot;
}

void PluginWindowPool::releaseWindow (int channelIndex, float* window)
{
    auto& channel = channels[static_cast<std::size_t> (channelIndex)];
    if (window == nullptr || channel.storage == nullptr)
        return;

    // Undoes takeSlot's addition, so window must come from this same channel; it is the next slot
    // handed out.
    channel.freeOffsets.push_back (static_cast<int32_t> (window - channel.storage));
}

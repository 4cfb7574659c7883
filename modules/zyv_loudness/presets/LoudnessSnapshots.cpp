#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include <algorithm>

void LoudnessSnapshots::setChannelCount (int channels)
{
    channelCount = std::max (0, channels);

    for (auto& slot : slots)
        slot.buckets.resize (static_cast<size_t> (channelCount));
}

bool LoudnessSnapshots::hasSnapshot (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots && slots[static_cast<size_t> (slot)].hasSnapshot;
}

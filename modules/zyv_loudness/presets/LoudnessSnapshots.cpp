#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include <algorithm>

void LoudnessSnapshots::setChannelCount (int channels)
{
    channelCount = std::max (0, channels);

    for (auto& slot : slots)
    {
        slot.buckets.resize (static_cast<size_t> (channelCount));
        slot.marks.resize (static_cast<size_t> (channelCount), true);
    }
}

bool LoudnessSnapshots::hasSnapshot (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots && slots[static_cast<size_t> (slot)].hasSnapshot;
}

void LoudnessSnapshots::clearSnapshot (int slot, bool enabled)
{
    if (slot < 0 || slot >= numSlots)
        return;

    auto& s = slots[static_cast<size_t> (slot)];

    if (! enabled)
    {
        s.hasSnapshot = false;

        for (auto& channel : s.buckets)
            std::vector<float>().swap (channel);
    }

    s.marks.assign (static_cast<size_t> (channelCount), enabled);
}


#pragma once

#include <array>
#include <vector>

/** Stored histogram snapshots: one slot per series (0 source, 1 normal, 2 target, 3 output). */
class LoudnessSnapshots
{
public:
    static constexpr int numSlots = 4;

    LoudnessSnapshots() = default;

    /** Resizes the store to a channel count. */
    void setChannelCount (int channels);
    /** The channel count of the store. */
    int getChannelCount() const noexcept { return channelCount; }
    /** Whether a slot holds a snapshot. */
    bool hasSnapshot (int slot) const noexcept;
    /** Empties a slot (enabled false) and sets every channel mark of it to enabled. */
    void clearSnapshot (int slot, bool enabled);

private:
    struct Slot
    {
        bool hasSnapshot = false;
        std::vector<std::vector<float>> buckets; // per channel
        std::vector<bool> marks;                  // per channel
    };

    int channelCount = 0;
    std::array<Slot, numSlots> slots;
};

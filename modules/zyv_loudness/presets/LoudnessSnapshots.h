#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>
#include <vector>

/**
    Stored histogram snapshots: one record per measurement type (0 source, 1 normal,
    2 target, 3 output), each with an optional bucket array per channel and one
    bucket count shared by its channels. Every operation needs the engine's
    snapshot mutex.
*/
class LoudnessSnapshots
{
public:
    static constexpr int numSlots = 4;
    /** Channel counts above this in a stored tree are taken for damage, not for a layout. */
    static constexpr int maxStoredChannels = 1024;

    LoudnessSnapshots() = default;
    virtual ~LoudnessSnapshots() = default;

    /** Resizes the store to a channel count; existing channels keep their content. */
    void setChannelCount (int channels);
    /** The channel count of the store. */
    int getChannelCount() const noexcept { return channelCount; }
    /** Whether any channel of a slot holds a snapshot. */
    bool hasSnapshot (int slot) const noexcept;
    /** Empties a slot (enabled false) and sets every channel mark of it to enabled. */
    void clearSnapshot (int slot, bool enabled);

    /** Takes a copy of a channel's buckets as its snapshot; the slot's bucket count becomes count. */
    void setChannelBuckets (int slot, int channel, int count, const float* values);
    /** A channel's snapshot, or nullptr when it has none. */
    const std::vector<float>* getChannelBuckets (int slot, int channel) const noexcept;
    /** The bucket count of a slot's snapshots. */
    int getBinCount (int slot) const noexcept;

    /** "Snapshots" with "channelCount" and one child per slot holding a snapshot; with a slot, only that one. */
    juce::ValueTree toValueTree (int channels, std::optional<int> onlySlot = {}) const;
    /** Resizes to the tree's "channelCount" and reads each slot child's buckets; unusable parts are skipped. */
    void fromValueTree (const juce::ValueTree& tree);

    /** Names of the slots as they appear in the tree. */
    static const char* getSlotName (int slot) noexcept;

private:
    struct Slot
    {
        std::vector<std::optional<std::vector<float>>> buckets; // per channel
        std::vector<bool> marks;                                 // per channel: waits for its next capture
        int binCount = 0;
    };

    int channelCount = 0;
    std::array<Slot, numSlots> slots;
};

#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>
#include <vector>

/**
    Stored histogram snapshots: one record per measurement type (0 source, 1 normal,
    2 target, 3 output), each with an optional bucket array per channel and one
    bucket count shared by its channels, the live bucket lists registered for it,
    and per channel a pending flag: an armed channel takes a copy of the next live
    buckets it is given. Every operation needs the engine's snapshot mutex.
*/
class LoudnessSnapshots
{
public:
    static constexpr int numSlots = 4;
    /** Channel counts above this in a stored tree are taken for damage, not for a layout. */
    static constexpr int maxStoredChannels = 1024;

    LoudnessSnapshots() = default;
    virtual ~LoudnessSnapshots() = default;

    /** Resizes the store to a channel count; existing channels keep their content, new ones start empty. */
    void setChannelCount (int channels);
    /** The channel count of the store. */
    int getChannelCount() const noexcept { return channelCount; }
    /** Whether any channel of a type holds a snapshot. */
    bool hasSnapshot (int slot) const noexcept;
    /** Without arm, drops the type's snapshots; then every pending flag of the type becomes arm. */
    void clearSnapshot (int slot, bool arm);

    /**
        With copy, takes a copy of the values as the channel's snapshot and clears its pending flag.
        Without copy, registers the values as the channel's live buckets (owned by the caller, kept
        until replaced), and captures them when the channel is pending.
    */
    void setChannelBuckets (int slot, int channel, int count, const float* values, bool copy = true);
    /** setChannelBuckets without copy. */
    void registerLiveBuckets (int slot, int channel, const std::vector<float>& values);
    /** A channel's snapshot, or nullptr when it has none. */
    const std::vector<float>* getChannelBuckets (int slot, int channel) const noexcept;
    /** A channel's registered live buckets, or nullptr; their count is getLiveBinCount. */
    const float* getLiveBuckets (int slot, int channel) const noexcept;
    /** The bucket count of a type's live lists. */
    int getLiveBinCount (int slot) const noexcept;
    /** Whether a channel waits for its next live buckets. */
    bool isPending (int slot, int channel) const noexcept;
    /** The bucket count of a type's snapshots. */
    int getBinCount (int slot) const noexcept;

    /** Copies every channel's snapshot of one type into another; channels without one keep the target's. */
    void copySnapshot (int fromSlot, int toSlot);

    /** "Snapshots" with "channelCount" and one child per type holding a snapshot; with a type, only that one. */
    juce::ValueTree toValueTree (int channels, std::optional<int> onlySlot = {}) const;
    /**
        Without a type (a plug-in state): resizes to the tree's "channelCount" and reads each type's child.
        With a type (a snapshot file): the first child goes into that type, for the channels both have.
        Unusable parts are skipped, never read past.
    */
    void fromValueTree (const juce::ValueTree& tree, std::optional<int> intoSlot = {});

    /** The largest snapshot file read. */
    static constexpr juce::int64 maxImportBytes = 64 * 1024 * 1024;
    /** Reads a snapshot file into a type; fails, with a user text, when it holds no snapshot tree
        or is no regular file, too large, or nested or sized beyond the limits of the XML check. */
    juce::Result importFromFile (int slot, const juce::File& file);

    /** Names of the types as they appear in the tree. */
    static const char* getSlotName (int slot) noexcept;

private:
    struct MeasurementData
    {
        std::vector<const float*> live;                          // per channel, owned elsewhere
        int liveBinCount = 0;
        std::vector<std::optional<std::vector<float>>> buckets;  // per channel
        int binCount = 0;
        std::vector<bool> pending;                               // per channel: waits for its next capture
    };

    /** Reads one child's blocks into a type, for channels below limit. */
    void readChild (const juce::ValueTree& child, int slot, int limit);

    int channelCount = 0;
    std::array<MeasurementData, numSlots> slots;
};

/** Writes a type's snapshot as an XML file; Failed when the type holds none or the file cannot be written. */
juce::Result exportSnapshotToFile (const LoudnessSnapshots& store, int slot, const juce::File& file);

#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
const juce::Identifier treeType ("Snapshots");
const juce::Identifier channelCountId ("channelCount");
const juce::Identifier measurementTypeId ("measurementType");
const juce::Identifier binCountId ("binCount");

juce::Identifier bucketsKey (int channel)
{
    return "channel_" + juce::String (channel) + "_buckets";
}

/** A whole number property within int; none when absent, not finite or out of range. */
std::optional<int> readCount (const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto* value = tree.getPropertyPointer (name);
    if (value == nullptr)
        return 0; // missing reads 0

    const auto number = static_cast<double> (*value);
    if (! std::isfinite (number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return {};

    return static_cast<int> (number);
}
} // namespace

const char* LoudnessSnapshots::getSlotName (int slot) noexcept
{
    switch (slot)
    {
        case 1: return "Normal";
        case 2: return "Target";
        case 3: return "Output";
        default: return "Source";
    }
}

void LoudnessSnapshots::setChannelCount (int channels)
{
    channelCount = std::max (0, channels);

    for (auto& slot : slots)
    {
        slot.buckets.resize (static_cast<size_t> (channelCount));
        slot.marks.resize (static_cast<size_t> (channelCount), false);
    }
}

bool LoudnessSnapshots::hasSnapshot (int slot) const noexcept
{
    if (slot < 0 || slot >= numSlots)
        return false;

    const auto& buckets = slots[static_cast<size_t> (slot)].buckets;
    return std::any_of (buckets.begin(), buckets.end(), [] (const auto& channel) { return channel.has_value(); });
}

void LoudnessSnapshots::clearSnapshot (int slot, bool enabled)
{
    if (slot < 0 || slot >= numSlots)
        return;

    auto& s = slots[static_cast<size_t> (slot)];

    if (! enabled)
    {
        for (auto& channel : s.buckets)
            channel.reset();

        s.binCount = 0;
    }

    s.marks.assign (static_cast<size_t> (channelCount), enabled);
}

void LoudnessSnapshots::setChannelBuckets (int slot, int channel, int count, const float* values)
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount || count < 0
        || (count > 0 && values == nullptr))
        return;

    auto& s = slots[static_cast<size_t> (slot)];
    s.buckets[static_cast<size_t> (channel)].emplace (values, values + count);
    s.binCount = count;
    s.marks[static_cast<size_t> (channel)] = false;
}

const std::vector<float>* LoudnessSnapshots::getChannelBuckets (int slot, int channel) const noexcept
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount)
        return nullptr;

    const auto& entry = slots[static_cast<size_t> (slot)].buckets[static_cast<size_t> (channel)];
    return entry.has_value() ? &*entry : nullptr;
}

int LoudnessSnapshots::getBinCount (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots ? slots[static_cast<size_t> (slot)].binCount : 0;
}

//==============================================================================
juce::ValueTree LoudnessSnapshots::toValueTree (int channels, std::optional<int> onlySlot) const
{
    juce::ValueTree tree (treeType);
    tree.setProperty (channelCountId, channels, nullptr);

    if (onlySlot.has_value())
        tree.setProperty (measurementTypeId, getSlotName (*onlySlot), nullptr);

    const int written = std::min (std::max (0, channels), channelCount);

    for (int type = 0; type < numSlots; ++type)
    {
        if (onlySlot.has_value() && *onlySlot != type)
            continue;

        const auto& s = slots[static_cast<size_t> (type)];
        juce::ValueTree child (getSlotName (type));

        for (int i = 0; i < written; ++i)
        {
            const auto& channel = s.buckets[static_cast<size_t> (i)];
            if (! channel.has_value())
                continue;

            if (! child.hasProperty (binCountId))
                child.setProperty (binCountId, s.binCount, nullptr);

            // Stored little-endian whatever the machine.
            juce::MemoryBlock block (channel->size() * sizeof (float));
            auto* bytes = static_cast<char*> (block.getData());

            for (size_t b = 0; b < channel->size(); ++b)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &(*channel)[b], sizeof (bits));
                bits = juce::ByteOrder::swapIfBigEndian (bits);
                std::memcpy (bytes + b * sizeof (bits), &bits, sizeof (bits));
            }

            child.setProperty (bucketsKey (i), block, nullptr);
        }

        if (child.getNumProperties() > 0)
            tree.appendChild (child, nullptr);
    }

    return tree;
}

void LoudnessSnapshots::fromValueTree (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType (treeType))
        return;

    // A count no layout has is damage: keep the store rather than size it by the damage.
    const auto n = readCount (tree, channelCountId);
    if (! n.has_value() || *n < 0 || *n > maxStoredChannels)
        return;

    setChannelCount (*n);

    for (int type = 0; type < numSlots; ++type)
    {
        const auto child = tree.getChildWithName (getSlotName (type));
        if (! child.isValid())
            continue;

        const auto b = readCount (child, binCountId);
        if (! b.has_value() || *b <= 0 || *n <= 0)
            continue;

        const auto expectedBytes = static_cast<std::int64_t> (*b) * static_cast<std::int64_t> (sizeof (float));
        std::vector<float> values;

        for (int i = 0; i < *n; ++i)
        {
            const auto* block = child.getProperty (bucketsKey (i)).getBinaryData();
            if (block == nullptr || static_cast<std::int64_t> (block->getSize()) != expectedBytes)
                continue;

            values.resize (static_cast<size_t> (*b));
            const auto* bytes = static_cast<const char*> (block->getData());

            for (size_t v = 0; v < values.size(); ++v)
            {
                const auto bits = juce::ByteOrder::littleEndianInt (bytes + v * sizeof (float));
                std::memcpy (&values[v], &bits, sizeof (float));
            }

            // Histogram buckets are counts; anything not finite is damage.
            if (! std::all_of (values.begin(), values.end(), [] (float x) { return std::isfinite (x); }))
                continue;

            setChannelBuckets (type, i, *b, values.data());
        }
    }
}

/*
 * Keeps copies of histogram buckets by measurement type and channel, and moves them to and from
 * value trees and XML files. Live capture, copying between types and reading a tree all store
 * through setChannelBuckets, which also sets the type's bucket count and ends the channel's wait.
 * Export builds a tree with toValueTree and writes it as XML; import checks size, XML and tree
 * type before fromValueTree hands each child to readChild. Input that fails a check is passed
 * over, and the store keeps what it had there.
 */
#include "zyv_loudness/presets/LoudnessSnapshots.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_common/core/PluginXml.h"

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

    // Goes through double so that a number beyond int, such as 3000000000, is refused; converting
    // it straight to int would be undefined. A fraction is cut off, so 2.7 reads as 2.
    const auto number = static_cast<double> (*value);
    if (! std::isfinite (number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return {};

    return static_cast<int> (number);
}
} // namespace

// These names are the child types in saved trees, and fromValueTree finds the children by them, so
// changing one makes earlier data unreadable for that type. Any slot outside 1 to 3 gives the name
// of slot 0.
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

// The three lists of a slot keep the same length, which lets the other methods check a channel
// once against channelCount. Shrinking drops the channels above the new count, and a negative
// count becomes 0. A resize can move the stored vectors, so pointers from getChannelBuckets must
// not be kept across it.
void LoudnessSnapshots::setChannelCount (int channels)
{
    channelCount = std::max (0, channels);
    const auto n = static_cast<size_t> (channelCount);

    for (auto& slot : slots)
    {
        slot.live.resize (n, nullptr);
        slot.buckets.resize (n);
        slot.pending.resize (n, false);
    }
}

// A channel captured with zero buckets also counts as holding a snapshot.
bool LoudnessSnapshots::hasSnapshot (int slot) const noexcept
{
    if (slot < 0 || slot >= numSlots)
        return false;

    const auto& buckets = slots[static_cast<size_t> (slot)].buckets;
    return std::any_of (buckets.begin(), buckets.end(), [] (const auto& channel) { return channel.has_value(); });
}

void LoudnessSnapshots::clearSnapshot (int slot, bool arm)
{
    if (slot < 0 || slot >= numSlots)
        return;

    auto& s = slots[static_cast<size_t> (slot)];

    // Arming leaves the old snapshot in place, so it stays readable until the next live buckets
    // replace it channel by channel.
    if (! arm)
    {
        for (auto& channel : s.buckets)
            channel.reset();

        s.binCount = 0;
    }

    // Without arm this also cancels a capture still waiting. The registered live pointers are
    // untouched in both cases.
    s.pending.assign (static_cast<size_t> (channelCount), arm);
}

// A bad slot, channel or count, or a null pointer with a count above 0, is ignored without a
// report.
void LoudnessSnapshots::setChannelBuckets (int slot, int channel, int count, const float* values, bool copy)
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount || count < 0
        || (count > 0 && values == nullptr))
        return;

    auto& s = slots[static_cast<size_t> (slot)];
    const auto c = static_cast<size_t> (channel);

    if (! copy)
    {
        // Only the pointer is kept, so the caller's memory must stay valid until other buckets are
        // registered for the channel.
        s.live[c] = values;
        s.liveBinCount = count;

        // A pending channel goes on to the copy below, so the same call both registers and
        // captures.
        if (! s.pending[c])
            return;
    }

    // emplace destroys the old vector before it builds the new one, so values must not point into
    // this channel's own snapshot.
    s.buckets[c].emplace (values, values + count);
    // One count serves all channels of the type, so they need to be captured with equal counts:
    // readChild later passes over a block whose length does not fit it.
    s.binCount = count;
    s.pending[c] = false;
}

// The vector must outlive the registration and must not reallocate meanwhile, since its data
// pointer is what gets stored.
void LoudnessSnapshots::registerLiveBuckets (int slot, int channel, const std::vector<float>& values)
{
    setChannelBuckets (slot, channel, static_cast<int> (values.size()), values.data(), false);
}

// The pointer leads into the store and ends with the next capture, clear or resize of that
// channel.
const std::vector<float>* LoudnessSnapshots::getChannelBuckets (int slot, int channel) const noexcept
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount)
        return nullptr;

    const auto& entry = slots[static_cast<size_t> (slot)].buckets[static_cast<size_t> (channel)];
    return entry.has_value() ? &*entry : nullptr;
}

const float* LoudnessSnapshots::getLiveBuckets (int slot, int channel) const noexcept
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount)
        return nullptr;

    return slots[static_cast<size_t> (slot)].live[static_cast<size_t> (channel)];
}

int LoudnessSnapshots::getLiveBinCount (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots ? slots[static_cast<size_t> (slot)].liveBinCount : 0;
}

bool LoudnessSnapshots::isPending (int slot, int channel) const noexcept
{
    if (slot < 0 || slot >= numSlots || channel < 0 || channel >= channelCount)
        return false;

    return slots[static_cast<size_t> (slot)].pending[static_cast<size_t> (channel)];
}

int LoudnessSnapshots::getBinCount (int slot) const noexcept
{
    return slot >= 0 && slot < numSlots ? slots[static_cast<size_t> (slot)].binCount : 0;
}

// Storing through setChannelBuckets also gives the target the source's bucket count and ends the
// wait of each channel copied.
void LoudnessSnapshots::copySnapshot (int fromSlot, int toSlot)
{
    // Copying a type onto itself would have setChannelBuckets read from the vector it is
    // replacing.
    if (fromSlot == toSlot || fromSlot < 0 || fromSlot >= numSlots || toSlot < 0 || toSlot >= numSlots)
        return;

    const auto& from = slots[static_cast<size_t> (fromSlot)];

    for (int i = 0; i < channelCount; ++i)
        if (const auto& source = from.buckets[static_cast<size_t> (i)]; source.has_value())
        {
            setChannelBuckets (toSlot, i, static_cast<int> (source->size()), source->data());
        }
}

//==============================================================================
juce::ValueTree LoudnessSnapshots::toValueTree (int channels, std::optional<int> onlySlot) const
{
    juce::ValueTree tree (treeType);
    // The caller's number is written as given, even when the store has fewer channels: asked for 6
    // with 2 in the store, the tree says 6 and holds at most two blocks.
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

            // Written along with the first stored channel, so a type without snapshots leaves its
            // child without properties.
            if (! child.hasProperty (binCountId))
                child.setProperty (binCountId, s.binCount, nullptr);

            // Stored little-endian whatever the machine.
            juce::MemoryBlock block (channel->size() * sizeof (float));
            auto* bytes = static_cast<char*> (block.getData());

            for (size_t b = 0; b < channel->size(); ++b)
            {
                std::uint32_t bits;
                // Copying the bytes gives the float's bit pattern without breaking the aliasing
                // rules.
                std::memcpy (&bits, &(*channel)[b], sizeof (bits));
                bits = juce::ByteOrder::swapIfBigEndian (bits);
                std::memcpy (bytes + b * sizeof (bits), &bits, sizeof (bits));
            }

            child.setProperty (bucketsKey (i), block, nullptr);
        }

        // Leaving out empty children lets exportSnapshotToFile tell from the child count that
        // there is nothing to write.
        if (child.getNumProperties() > 0)
            tree.appendChild (child, nullptr);
    }

    return tree;
}

// A missing or non-positive bucket count discards the whole child, while a bad block costs only
// its own channel.
void LoudnessSnapshots::readChild (const juce::ValueTree& child, int slot, int limit)
{
    const auto b = readCount (child, binCountId);
    if (! b.has_value() || *b <= 0 || limit <= 0)
        return;

    // In 64 bits: 4 x binCount does not fit an int for every binCount that does.
    const auto expectedBytes = static_cast<std::int64_t> (*b) * static_cast<std::int64_t> (sizeof (float));
    std::vector<float> values;

    for (int i = 0; i < limit; ++i)
    {
        const auto* block = child.getProperty (bucketsKey (i)).getBinaryData();
        // The block must have exactly the expected length, 4000 bytes for 1000 buckets, so the
        // loop below cannot read past its end. Memory is sized only after this test, so a huge
        // count without matching data allocates nothing.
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

        setChannelBuckets (slot, i, *b, values.data());
    }
}

void LoudnessSnapshots::fromValueTree (const juce::ValueTree& tree, std::optional<int> intoSlot)
{
    if (! tree.isValid() || ! tree.hasType (treeType))
        return;

    // A count no layout has is damage: keep the store rather than size it by the damage.
    const auto n = readCount (tree, channelCountId);
    // A missing count has read as 0 and passes: a state then empties the store, and a file import
    // takes no channel.
    if (! n.has_value() || *n < 0 || *n > maxStoredChannels)
        return;

    // An import never resizes the store: with 6 channels in the file and 2 here, only channels 0
    // and 1 are read.
    if (intoSlot.has_value())
    {
        if (*intoSlot < 0 || *intoSlot >= numSlots || tree.getNumChildren() == 0)
            return;

        // A file exported from one type can go into another.
        readChild (tree.getChild (0), *intoSlot, std::min (*n, channelCount));
        return;
    }

    // Resizing comes first because setChannelBuckets ignores channels beyond the count. Nothing is
    // cleared, so a type without a child keeps the snapshots of the remaining channels.
    setChannelCount (*n);

    for (int type = 0; type < numSlots; ++type)
        if (const auto child = tree.getChildWithName (getSlotName (type)); child.isValid())
            readChild (child, type, *n);
}

juce::Result LoudnessSnapshots::importFromFile (int slot, const juce::File& file)
{
    const auto cannot = "The snapshot file \"" + file.getFullPathName() + "\" ";

    // A snapshot of many channels and buckets is a few megabytes; the shape is checked before the
    // framework's recursive parser sees the text.
    juce::MemoryBlock data;
    if (const auto read = readUserFile (file, maxImportBytes, data); read.failed())
        return juce::Result::fail ("The snapshot could not be imported. " + read.getErrorMessage());

    const auto xml = parseXmlWithinLimits (static_cast<const char*> (data.getData()), data.getSize(), PluginXmlLimits());
    if (xml == nullptr)
        return juce::Result::fail (cannot + "is not a snapshot export (its XML is damaged, or nested or sized beyond what one holds). "
                                            "Choose a file saved with \"Export snapshot ...\".");

    const auto tree = juce::ValueTree::fromXml (*xml);
    // fromValueTree would ignore such a tree silently; testing here gives the user a message.
    if (! tree.isValid() || ! tree.hasType (treeType) || tree.getNumChildren() == 0)
        return juce::Result::fail (cannot + "holds no snapshot. Choose a file saved with \"Export snapshot ...\".");

    fromValueTree (tree, slot);
    return juce::Result::ok();
}

// A slot out of range matches no type, so it ends in the same failure as an empty one.
juce::Result exportSnapshotToFile (const LoudnessSnapshots& store, int slot, const juce::File& file)
{
    const auto tree = store.toValueTree (store.getChannelCount(), slot);
    if (tree.getNumChildren() == 0)
        return juce::Result::fail ("There is no snapshot to export.");

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return juce::Result::fail ("Could not write " + file.getFullPathName());

    // The text is complete in memory before writeDocument gets it.
    juce::MemoryOutputStream text;
    xml->writeTo (text);
    return writeDocument (file, text.getData(), text.getDataSize(), PluginDocumentKind::xmlText);
}

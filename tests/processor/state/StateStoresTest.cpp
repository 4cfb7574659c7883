// The stores that travel in the plug-in state beside the parameters: the A/B
// slots, the histogram snapshots and the channel-arrangement override.
#include "../../support/HostParamsTestSupport.h"

#include "zyv_loudness/presets/LoudnessABSlots.h"
#include "zyv_loudness/presets/LoudnessChannelArrangements.h"
#include "zyv_loudness/presets/LoudnessSnapshots.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using testsupport::saveState;
using testsupport::loadState;

namespace
{
// Cuts the XML text out of a block written by copyXmlToBinary: 8 header bytes, the text, then one
// closing zero byte, hence the 9 taken off the size. The block must hold at least those 9 bytes,
// since a smaller one would give a negative length.
juce::String blockText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

// Parses the text and lets JUCE write it again, so a loader gets a block with a proper header.
// Text that does not parse gives an empty block rather than a failure, so a typo in a test's XML
// shows up only in the checks that follow the load.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Builds recognisable bucket data: ramp (4, 10.0f) is 10, 10.25, 10.5, 10.75. Quarter steps are
// exact in binary floating point at these sizes, so the tests can compare buckets with == after a
// round trip. A different start value tells one channel or store from another.
std::vector<float> ramp (int count, float start)
{
    std::vector<float> values (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t> (i)] = start + 0.25f * static_cast<float> (i);
    return values;
}

// The bucket count is the length of the list, so a caller picks the snapshot's size through the
// values it passes. For the engine's own store the caller must hold its Access while this runs.
void fillSnapshot (LoudnessSnapshots& store, int type, int channel, const std::vector<float>& values)
{
    store.setChannelBuckets (type, channel, static_cast<int> (values.size()), values.data());
}

/** The attributes whose values differ between two state texts, for failure messages. */
juce::String differences (const juce::String& a, const juce::String& b)
{
    juce::String out;
    const auto xa = juce::parseXML (a);
    const auto xb = juce::parseXML (b);
    if (xa == nullptr || xb == nullptr)
        return "unparsable";

    // A std::function declared ahead of its lambda, because the lambda calls itself through the
    // captured reference.
    std::function<void (const juce::XmlElement&, const juce::XmlElement&, const juce::String&)> walk;
    walk = [&] (const juce::XmlElement& ea, const juce::XmlElement& eb, const juce::String& path)
    {
        for (int i = 0; i < ea.getNumAttributes(); ++i)
            if (ea.getAttributeValue (i) != eb.getStringAttribute (ea.getAttributeName (i), "<none>"))
                out << path << "@" << ea.getAttributeName (i) << ": " << ea.getAttributeValue (i) << " vs " << eb.getStringAttribute (ea.getAttributeName (i), "<none>") << "\n";
        if (ea.getNumAttributes() != eb.getNumAttributes() || ea.getNumChildElements() != eb.getNumChildElements())
            out << path << ": shape differs\n";
        // Pairs children by position and stops at the shorter list, so both lookups stay valid
        // when the counts differ. One inserted child therefore makes the siblings after it show up
        // as differences too.
        for (int c = 0; c < juce::jmin (ea.getNumChildElements(), eb.getNumChildElements()); ++c)
            walk (*ea.getChildElement (c), *eb.getChildElement (c), path + "/" + ea.getChildElement (c)->getTagName() + juce::String (c));
    };
    walk (*xa, *xb, xa->getTagName());
    return out;
}

// Exact comparison without tolerance, meant for slots copied in memory. Values that passed through
// the host parameters can differ in their last digits and need the EXPECT_NEAR form of the
// round-trip test.
bool sameSlot (const LoudnessABSlots::Slot& a, const LoudnessABSlots::Slot& b)
{
    return a.hasState == b.hasState && a.floatValues == b.floatValues && a.intValues == b.intValues && a.boolValues == b.boolValues;
}
} // namespace

//==============================================================================
TEST (StateStores, RoundTripWithSlotsSnapshotsAndOverrideGivesTheSameBlock)
{
    // Fills the slots, the snapshots and the override of one processor with distinct data, loads
    // its state into a second one, checks the parts there and finally saves again to compare whole
    // blocks.
    LoudnessAudioProcessor first ("ZYVTest");
    first.prepareToPlay (48000.0, 512);
    auto& engine = first.getLoudness();

    hostSet (*findHostParameter (first, "knee"), 4.0f);
    // Slot 2 takes knee 4.0 before the parameter moves on to 6.5. With slot 1 then made active,
    // the save has to put 6.5 into slot 1 and leave the 4.0 in slot 2 alone.
    first.getABSlots().storeSlot (2, engine, first);
    hostSet (*findHostParameter (first, "knee"), 6.5f);
    first.getABSlots().activeSlot = 1;

    {
        // The braces end this access before the state is saved, which reads the same store.
        const PluginLocked<LoudnessSnapshots>::Access snapshots (engine.getSnapshots());
        // The fills below address channels 0 and 1, so they depend on the store having two
        // channels.
        ASSERT_EQ (snapshots->getChannelCount(), 2);
        fillSnapshot (*snapshots, 2, 0, ramp (1000, -3.0f));
        fillSnapshot (*snapshots, 2, 1, ramp (1000, 7.0f));
        // Type 0 gets data for channel 1 alone, so the loaded store must report 5 bins for the
        // type and still have no buckets for channel 0.
        fillSnapshot (*snapshots, 0, 1, ramp (5, 1.0f));
    }

    // The flags of the two entries are opposite, so each flag makes the trip once as true and once
    // as false.
    engine.setOverrideArrangement ({ { 3, true, false, false }, { 0, false, true, true } });

    const auto saved = saveState (first);
    const auto text = blockText (saved);
    EXPECT_TRUE (text.contains ("<ABSlotsStringIDs activeSlot=\"1\">"));
    // JUCE puts the byte count before the dot of its base64 text: 1000 floats of 4 bytes make
    // 4000.
    EXPECT_TRUE (text.contains ("base64:channel_1_buckets=\"4000."));
    EXPECT_TRUE (text.contains ("channelArrangementOverride="));
    EXPECT_FALSE (text.contains ("f_gainReduction"));
    EXPECT_FALSE (text.contains ("f_gainChangeWrite"));
    EXPECT_FALSE (text.contains ("<Normal"));

    // Saving stored the current values into the active slot.
    EXPECT_FLOAT_EQ (first.getABSlots().slots[1].floatValues[PLUGIN_PARAM_FLOAT_KNEE], 6.5f);

    LoudnessAudioProcessor second ("ZYVTest");
    second.prepareToPlay (48000.0, 512);
    loadState (second, saved);

    EXPECT_EQ (second.getABSlots().activeSlot, 1);
    // Floats come back in the legal steps of their host parameters.
    for (size_t s = 0; s < LoudnessABSlots::numSlots; ++s)
    {
        const auto& loaded = second.getABSlots().slots[s];
        const auto& original = first.getABSlots().slots[s];
        // Holds for slot 0 as well, which this test never stores itself: constructing the
        // processor already filled all the slots.
        EXPECT_TRUE (loaded.hasState);
        EXPECT_EQ (loaded.intValues, original.intValues) << s;
        EXPECT_EQ (loaded.boolValues, original.boolValues) << s;
        // The tolerance is relative above 1 and fixed below it: 6.5 may be off by 0.000065, 0.1 by
        // 0.00001.
        for (size_t i = 0; i < loaded.floatValues.size(); ++i)
            EXPECT_NEAR (loaded.floatValues[i], original.floatValues[i], 1.0e-5f * juce::jmax (1.0f, std::abs (original.floatValues[i]))) << s << " " << i;
    }
    EXPECT_EQ (second.getABSlots().slots[2].floatValues[PLUGIN_PARAM_FLOAT_KNEE], 4.0f);

    {
        const PluginLocked<LoudnessSnapshots>::Access snapshots (second.getLoudness().getSnapshots());
        ASSERT_NE (snapshots->getChannelBuckets (2, 1), nullptr);
        EXPECT_EQ (*snapshots->getChannelBuckets (2, 1), ramp (1000, 7.0f));
        EXPECT_EQ (snapshots->getBinCount (0), 5);
        EXPECT_EQ (snapshots->getChannelBuckets (0, 0), nullptr);
        EXPECT_FALSE (snapshots->hasSnapshot (3));
    }

    // The optional is checked with ASSERT first, because the next line dereferences it.
    ASSERT_TRUE (second.getLoudness().getOverrideArrangement().has_value());
    EXPECT_EQ (*second.getLoudness().getOverrideArrangement(), *engine.getOverrideArrangement());

    const auto again = saveState (second);
    // Byte equality shows that loading and saving settle at once, with nothing lost, reordered or
    // rounded a second time. The list of differences is built only when the comparison fails.
    EXPECT_EQ (again, saved) << differences (blockText (again), text);
}

// Absence means two different things here. A missing child for the slots or snapshots leaves the
// present store untouched, while a missing override attribute means that there is no override, so
// an earlier one must not outlive the load.
TEST (StateStores, AStateWithoutTheChildrenKeepsSlotsAndSnapshotsAndDropsTheOverride)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.prepareToPlay (48000.0, 512);
    auto& engine = processor.getLoudness();
    {
        const PluginLocked<LoudnessSnapshots>::Access snapshots (engine.getSnapshots());
        fillSnapshot (*snapshots, 3, 0, ramp (8, 0.0f));
    }
    processor.getABSlots().activeSlot = 2;
    engine.setOverrideArrangement ({ { 1 } });
    // Copies the slots, so the comparison after the load is against the old values and not against
    // the store itself.
    const auto slotsBefore = processor.getABSlots().slots;

    loadState (processor, blockFromXml ("<ZYVTest knee=\"2\"/>"));

    EXPECT_EQ (processor.getABSlots().activeSlot, 2);
    EXPECT_TRUE (sameSlot (processor.getABSlots().slots[0], slotsBefore[0]));
    const PluginLocked<LoudnessSnapshots>::Access snapshots (engine.getSnapshots());
    EXPECT_EQ (*snapshots->getChannelBuckets (3, 0), ramp (8, 0.0f));
    EXPECT_FALSE (engine.getOverrideArrangement().has_value());
}

// A reset of the engine reaches the processor's slots too: it stores the fresh values into all of
// them and makes slot 0 active.
TEST (StateStores, EngineResetStoresEverySlotAndReturnsToSlotA)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& slots = processor.getABSlots();

    // The reset at construction already stored them.
    for (const auto& slot : slots.slots)
        EXPECT_TRUE (slot.hasState);

    // Three things for the reset to undo: a changed parameter, an active slot other than 0 and a
    // slot without state.
    hostSet (*findHostParameter (processor, "knee"), 9.0f);
    slots.activeSlot = 2;
    slots.slots[1].hasState = false;
    processor.getLoudness().reset (true, true, true);

    EXPECT_EQ (slots.activeSlot, 0);
    // Read back from the engine after the reset, so the test depends on the slots agreeing with it
    // and not on a particular default.
    const float knee = processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    for (const auto& slot : slots.slots)
    {
        EXPECT_TRUE (slot.hasState);
        EXPECT_EQ (slot.floatValues[PLUGIN_PARAM_FLOAT_KNEE], knee);
        EXPECT_EQ (slot.floatValues[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION], 0.0f);
    }
}

TEST (StateStores, TheStandaloneSlotsLeaveOutPlugInOnlyParameters)
{
    // Must come before the processor, whose set of registered parameters depends on it; the ASSERT
    // below makes sure that it took effect.
    const ScopedStandaloneApp standalone;
    LoudnessAudioProcessor processor ("ZYVTest");
    ASSERT_FALSE (processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE));
    // A value other than 0 in the engine, so that a 0 found in the slot for this parameter cannot
    // be a mere copy of it.
    processor.getLoudness().setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, 2, true);

    // An unregistered parameter is neither stored nor written.
    for (int j = 0; j < LoudnessParams::numInts; ++j)
        if (! processor.hasIntParameter (j))
        {
            // Stored again inside the loop, after the engine's value was set, so the slot does not
            // show what it held from construction.
            processor.getABSlots().storeSlot (0, processor.getLoudness(), processor);
            EXPECT_EQ (processor.getABSlots().slots[0].intValues[static_cast<size_t> (j)], 0) << j;
            EXPECT_FALSE (blockText (saveState (processor)).contains (juce::String ("i_") + LoudnessParams::getParamIntId (j))) << j;
        }
}

//==============================================================================
TEST (StateStores, ABSlotReadRules)
{
    // Feeds hand-written "ABSlotsStringIDs" elements straight to readABSlotsState and compares the
    // store with a copy taken just before. Calling the reader directly keeps the save and load of
    // the other state out of the picture.
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    // getDefaultValue gives the host's normalised 0 to 1 figure; convertFrom0to1 turns it into the
    // parameter's own units, which is what the slots hold.
    const auto defaultOf = [&processor] (const char* id)
    {
        auto* p = findHostParameter (processor, id);
        return p->convertFrom0to1 (p->getDefaultValue());
    };

    struct Case
    {
        const char* name;
        const char* child; // the "ABSlotsStringIDs" element, or empty for none
        std::function<void (const LoudnessABSlots&, const LoudnessABSlots& before)> check;
    };

    const Case cases[] = {
        { "no child keeps the store", "",
          [] (const LoudnessABSlots& s, const LoudnessABSlots& b) {
              // Compare the next case: with no child at all even the active slot survives, while a
              // child that is present but lists no slots takes the state away from all three.
              EXPECT_EQ (s.activeSlot, 2);
              EXPECT_TRUE (sameSlot (s.slots[1], b.slots[1]));
          } },
        { "active slot outside 0..2", "<ABSlotsStringIDs activeSlot=\"7\"/>",
          [] (const LoudnessABSlots& s, const LoudnessABSlots&) {
              // 7 falls back to slot 0 and is not clamped to 2, the nearest slot.
              EXPECT_EQ (s.activeSlot, 0);
              for (const auto& slot : s.slots)
                  EXPECT_FALSE (slot.hasState);
          } },
        { "active slot not a number", "<ABSlotsStringIDs activeSlot=\"1e400\"/>",
          [] (const LoudnessABSlots& s, const LoudnessABSlots&) { EXPECT_EQ (s.activeSlot, 0); } },
        { "without state the values stay", "<ABSlotsStringIDs activeSlot=\"1\"><ABSlot slot=\"1\" hasState=\"0\" f_knee=\"3\"/></ABSlotsStringIDs>",
          [] (const LoudnessABSlots& s, const LoudnessABSlots& b) {
              // The index and the missing state are taken over, yet the f_knee of 3 is ignored:
              // with hasState at 0 the slot's old numbers stay as they were.
              EXPECT_EQ (s.activeSlot, 1);
              EXPECT_FALSE (s.slots[1].hasState);
              EXPECT_EQ (s.slots[1].floatValues, b.slots[1].floatValues);
          } },
        { "missing, unknown and unusable values",
          "<ABSlotsStringIDs><ABSlot slot=\"0\" hasState=\"1\" f_knee=\"nan\" f_noSuchId=\"4\" f_gainReduction=\"-6\" "
          "i_rasterType=\"1e300\" b_barMode=\"1\"/><Other slot=\"9\" hasState=\"1\"/><ABSlot hasState=\"1\"/></ABSlotsStringIDs>",
          [&defaultOf] (const LoudnessABSlots& s, const LoudnessABSlots&) {
              // What the slot lacks, or holds unusable, reads the parameter's default, not 0.
              EXPECT_TRUE (s.slots[0].hasState);
              // "nan" is unusable as a float, so the knee gets its default, just like dryWet,
              // which the element does not mention.
              EXPECT_EQ (s.slots[0].floatValues[PLUGIN_PARAM_FLOAT_KNEE], defaultOf ("knee"));
              // An output value is not read from the state: the -6 in the element is dropped and
              // the slot holds 0.
              EXPECT_EQ (s.slots[0].floatValues[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION], 0.0f);
              EXPECT_EQ (s.slots[0].floatValues[PLUGIN_PARAM_FLOAT_DRY_WET], defaultOf ("dryWet"));
              // Guards the check above it: were this default 0, a reader that simply filled in
              // zeros would pass as well.
              EXPECT_NE (defaultOf ("dryWet"), 0.0f);
              // Unlike "nan" for a float, a finite number too large for an int is clamped to the
              // largest int and not replaced by the default.
              EXPECT_EQ (s.slots[0].intValues[PLUGIN_PARAM_INT_RASTER_TYPE], std::numeric_limits<int>::max());
              EXPECT_TRUE (s.slots[0].boolValues[PLUGIN_PARAM_BOOL_BAR_MODE]);
              // Neither the element with another tag nor the ABSlot without a slot number may give
              // state to slots 1 and 2.
              EXPECT_FALSE (s.slots[1].hasState);
              EXPECT_FALSE (s.slots[2].hasState);
          } },
        { "a later child for the same slot replaces an earlier one",
          "<ABSlotsStringIDs><ABSlot slot=\"2\" hasState=\"1\" f_knee=\"1\"/><ABSlot slot=\"2\" hasState=\"1\" f_knee=\"8\"/>"
          "<ABSlot slot=\"2\" hasState=\"0\" f_knee=\"5\"/></ABSlotsStringIDs>",
          [] (const LoudnessABSlots& s, const LoudnessABSlots&) {
              // The children are applied in order: knee 1, then 8. The third has no state and so
              // neither empties the slot nor brings in its 5.
              EXPECT_TRUE (s.slots[2].hasState);
              EXPECT_EQ (s.slots[2].floatValues[PLUGIN_PARAM_FLOAT_KNEE], 8.0f);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& slots = processor.getABSlots();
        // Each case starts with three filled slots and slot 2 active, so whatever the reader
        // clears or resets stands out and no case depends on the one before it.
        for (int s = 0; s < LoudnessABSlots::numSlots; ++s)
            slots.storeSlot (s, engine, processor);
        slots.activeSlot = 2;
        const auto before = slots;

        juce::ValueTree tree ("ZYVTest");
        // An empty string stands for a state without the element, so the tree is left with no
        // child.
        if (juce::String (c.child).isNotEmpty())
            tree.appendChild (juce::ValueTree::fromXml (c.child), nullptr);

        readABSlotsState (slots, tree, processor);
        c.check (slots, before);
    }
}

//==============================================================================
TEST (StateStores, SnapshotReadRules)
{
    // A good tree: two channels of 4 buckets in "Target", one channel of 2 in "Output".
    LoudnessSnapshots source;
    // Each case damages a copy of one good tree and reads it into a store that already holds other
    // data. Bad buckets cost just their channel, a bad bin count costs the type, and a bad channel
    // count makes the reader refuse the tree.
    source.setChannelCount (2);
    fillSnapshot (source, 2, 0, ramp (4, 0.0f));
    fillSnapshot (source, 2, 1, ramp (4, 10.0f));
    fillSnapshot (source, 3, 1, ramp (2, 5.0f));
    const auto good = source.toValueTree (2);
    ASSERT_EQ (good.getNumChildren(), 2);

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> withNan { 1.0f, nan, 2.0f, 3.0f };

    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> damage;
        int channelCount;                 // of the store after the read
        std::vector<bool> targetChannels; // which "Target" channels hold the good data
        int output;                       // channel 1 of "Output": 0 none, 1 read from the tree, 2 kept from before
    };

    // Where the expected values come from: a bin count of 5 asks for 20 bytes while the blocks
    // hold 16, so both "Target" channels go. With one channel left, "Output" loses its data, which
    // sits in channel 1. With six, the four new channels are empty.
    const Case cases[] = {
        { "whole", [] (juce::ValueTree&) {}, 2, { true, true }, 1 },
        { "block one byte short", [] (juce::ValueTree& t) {
              // Four floats take 16 bytes; at 15 the last bucket would be incomplete, and the
              // whole channel is dropped rather than shortened.
              juce::MemoryBlock shorter (ramp (4, 0.0f).data(), 15);
              t.getChildWithName ("Target").setProperty ("channel_0_buckets", shorter, nullptr);
          }, 2, { false, true }, 1 },
        { "block as text", [] (juce::ValueTree& t) { t.getChildWithName ("Target").setProperty ("channel_1_buckets", "0 1 2 3", nullptr); },
          2, { true, false }, 1 },
        { "bucket not finite", [&withNan] (juce::ValueTree& t) {
              // The size of 16 bytes is right, so the one NaN among the four buckets is the sole
              // reason for refusal.
              t.getChildWithName ("Target").setProperty ("channel_0_buckets", juce::MemoryBlock (withNan.data(), 16), nullptr);
          }, 2, { false, true }, 1 },
        { "bin count disagrees", [] (juce::ValueTree& t) { t.getChildWithName ("Target").setProperty ("binCount", 5, nullptr); },
          2, { false, false }, 1 },
        { "bin count zero", [] (juce::ValueTree& t) { t.getChildWithName ("Target").setProperty ("binCount", 0, nullptr); },
          2, { false, false }, 1 },
        { "bin count huge", [] (juce::ValueTree& t) { t.getChildWithName ("Target").setProperty ("binCount", "1e300", nullptr); },
          2, { false, false }, 1 },
        { "fewer channels", [] (juce::ValueTree& t) { t.setProperty ("channelCount", 1, nullptr); }, 1, { true }, 0 },
        { "more channels", [] (juce::ValueTree& t) { t.setProperty ("channelCount", 6, nullptr); },
          6, { true, true, false, false, false, false }, 1 },
        { "type missing", [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("Output"), nullptr); }, 2, { true, true }, 2 },
        { "absurd channel count", [] (juce::ValueTree& t) { t.setProperty ("channelCount", 2000000000, nullptr); }, 2, {}, 2 },
        { "negative channel count", [] (juce::ValueTree& t) { t.setProperty ("channelCount", -3, nullptr); }, 2, {}, 2 },
        { "channel count not finite", [] (juce::ValueTree& t) { t.setProperty ("channelCount", "inf", nullptr); }, 2, {}, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The store holds other data first, so that what a read leaves alone shows.
        LoudnessSnapshots store;
        store.setChannelCount (2);
        // The 99s sit where the good tree has its "Output" data, so the result shows whether they
        // were replaced, removed or kept.
        fillSnapshot (store, 3, 1, ramp (2, 99.0f));
        fillSnapshot (store, 0, 0, ramp (3, -1.0f));

        // Copies of a ValueTree share their data, so without createCopy the damage of one case
        // would remain in the tree for the next.
        auto tree = good.createCopy();
        c.damage (tree);
        store.fromValueTree (tree);

        EXPECT_EQ (store.getChannelCount(), c.channelCount);
        // Every case expects at least one channel, so the right side is always true: channel 0 of
        // type 0 must survive each read, even a refused one.
        EXPECT_EQ (store.getChannelBuckets (0, 0) != nullptr, c.channelCount > 0) << "types the tree lacks keep their data";

        if (c.targetChannels.empty()) // refused whole
        {
            // A refused tree leaves nothing half read: "Target" stays empty although its own data
            // was good, and the old 99s are still there.
            EXPECT_FALSE (store.hasSnapshot (2));
            EXPECT_EQ (*store.getChannelBuckets (3, 1), ramp (2, 99.0f));
            continue;
        }

        for (size_t i = 0; i < c.targetChannels.size(); ++i)
        {
            const auto* buckets = store.getChannelBuckets (2, static_cast<int> (i));
            EXPECT_EQ (buckets != nullptr, c.targetChannels[i]) << i;
            if (buckets != nullptr)
            {
                // Only the first two channels can have buckets here, and they start at 0 and 10,
                // so swapped channels would fail.
                EXPECT_EQ (*buckets, ramp (4, i == 0 ? 0.0f : 10.0f));
            }
        }

        const auto* output = store.getChannelBuckets (3, 1);
        // Turns the buckets into the code used by the table: none is 0, the tree's ramp from 5 is
        // 1, anything else counts as 2.
        EXPECT_EQ (output == nullptr ? 0 : (*output == ramp (2, 5.0f) ? 1 : 2), c.output);
    }
}

// Pins the layout that saved sessions rely on: property names, the one child per type that has
// data, and the byte order of the buckets.
TEST (StateStores, SnapshotTreeForm)
{
    LoudnessSnapshots store;
    EXPECT_EQ (store.toValueTree (2).getNumChildren(), 0);

    store.setChannelCount (2);
    fillSnapshot (store, 2, 1, { 1.5f, -2.0f });
    // The second argument is a type index and comes out by name, as "measurementType".
    const auto tree = store.toValueTree (2, 2);

    EXPECT_EQ (static_cast<int> (tree.getProperty ("channelCount")), 2);
    EXPECT_EQ (tree.getProperty ("measurementType").toString(), "Target");
    const auto target = tree.getChildWithName ("Target");
    ASSERT_TRUE (target.isValid());
    EXPECT_EQ (target.getNumProperties(), 2); // "binCount" and channel 1 only
    EXPECT_EQ (static_cast<int> (target.getProperty ("binCount")), 2);

    const auto* block = target.getProperty ("channel_1_buckets").getBinaryData();
    ASSERT_NE (block, nullptr);
    ASSERT_EQ (block->getSize(), 8u);
    // Reading the bytes explicitly as little-endian keeps the check independent of the machine's
    // own byte order.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block->getData()), 0x3fc00000u); // 1.5f, little-endian

    // A channel count below the store's writes only the channels it covers.
    EXPECT_EQ (store.toValueTree (1).getNumChildren(), 0);

    // Switching a type off empties it.
    store.clearSnapshot (2, false);
    // Clearing has to reset the bin count along with the buckets, or the type would still claim 2
    // bins without data.
    EXPECT_FALSE (store.hasSnapshot (2));
    EXPECT_EQ (store.getBinCount (2), 0);
}

//==============================================================================
TEST (StateStores, ArrangementJsonForm)
{
    // Reading is lenient: "5abc" gives 5, 1e30 is clamped to the 32-bit maximum and -2.9 is cut
    // towards zero to -2. The bare 7 is no object and is skipped, so four items make three
    // entries. Flags left out read as enabled, not solo and not mute.
    const auto parsed = channelArrangementFromVar (parseArrangementJson (
        R"({"channels": [{"type": "5abc"}, 7, {"enabled": false, "type": 1e30}, {"type": -2.9, "solo": 1, "mute": "true"}]})"));
    ASSERT_TRUE (parsed.has_value());
    ASSERT_EQ (parsed->size(), 3u);
    EXPECT_EQ ((*parsed)[0], (LoudnessChannelArrangementEntry { 5, true, false, false }));
    EXPECT_EQ ((*parsed)[1], (LoudnessChannelArrangementEntry { std::numeric_limits<std::int32_t>::max(), false, false, false }));
    EXPECT_EQ ((*parsed)[2], (LoudnessChannelArrangementEntry { -2, true, true, true }));

    // Written and read back unchanged, keys in their order.
    const auto text = juce::JSON::toString (channelArrangementToVar (*parsed), true);
    EXPECT_TRUE (text.startsWith (R"({"channels": [{"type": 5, "enabled": true, "solo": false, "mute": false})")) << text;
    EXPECT_EQ (channelArrangementFromVar (parseArrangementJson (text)), parsed);

    // No arrangement in these.
    for (const char* none : { R"({"channels": []})", R"({"channels": [1, "x"]})", "[]", "{", "" })
        EXPECT_FALSE (channelArrangementFromVar (parseArrangementJson (none)).has_value()) << none;

    // Writing an empty arrangement works, but channelArrangementFromVar finds no arrangement in
    // that text, as the first item of the loop above shows. The state nevertheless brings an empty
    // override back, which AnEmptyOverrideComesBackEmpty checks.
    EXPECT_EQ (juce::JSON::toString (channelArrangementToVar ({}), true), R"({"channels": []})");

    // Nesting that the recursive parser would follow down the stack is refused.
    const auto deep = juce::String::repeatedString ("[", 100000);
    // A refusal shows as a void var, which callers can pass on to channelArrangementFromVar like
    // any other unusable input.
    EXPECT_TRUE (parseArrangementJson (deep).isVoid());
    // Brackets inside a quoted string are no nesting, so the depth check must not count them.
    EXPECT_FALSE (parseArrangementJson (R"({"channels": [{"type": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}]})").isVoid());
}

// The three texts fail in different ways: no JSON at all, JSON whose "channels" is no array, and
// nesting that is too deep. All of them must end like a missing attribute and must not leave the
// earlier override in place.
TEST (StateStores, DamagedOverrideTextClearsTheOverride)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();

    for (const char* text : { "not json", "{\"channels\": 3}", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[" })
    {
        SCOPED_TRACE (text);
        engine.setOverrideArrangement ({ { 1 }, { 2 } });
        // Setting the attribute through XmlElement escapes the quotes inside the JSON, which
        // pasted text would not.
        juce::XmlElement xml ("ZYVTest");
        xml.setAttribute ("channelArrangementOverride", text);
        loadState (processor, blockFromXml (xml.toString()));
        EXPECT_FALSE (engine.getOverrideArrangement().has_value());
        EXPECT_FALSE (blockText (saveState (processor)).contains ("channelArrangementOverride"));
    }
}

//==============================================================================
TEST (StateStores, ABSlotRecallAndCopy)
{
    // Goes through the processor's slot commands in turn, storing, recalling and copying. The
    // steps build on each other: knee values and slot contents left by one are the starting point
    // of the next.
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    auto& slots = processor.getABSlots();

    hostSet (*findHostParameter (processor, "knee"), 3.0f);
    processor.storeABSlot (1);
    slots.slots[2].hasState = false;
    hostSet (*findHostParameter (processor, "knee"), 7.0f);

    // An empty slot changes nothing.
    EXPECT_FALSE (processor.recallABSlot (2));
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.0f);

    // Output values are never recalled.
    engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, -4.0f);
    // The slot gets -9 by hand while the engine holds -4, so a recall that copied output values
    // would be seen at once.
    slots.slots[1].floatValues[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION] = -9.0f;
    EXPECT_TRUE (processor.recallABSlot (1));
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 3.0f);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), -4.0f);
    EXPECT_EQ (slots.activeSlot, 0) << "recalling does not switch";

    // Copy on A: A takes the current values and B becomes A; the editor then switches to B.
    hostSet (*findHostParameter (processor, "knee"), 5.0f);
    slots.activeSlot = 0;
    // The return value is the slot to show next, not the one copied from; the caller does the
    // switching. Slot 0 is refreshed with knee 5 before it is copied, otherwise slot 1 would
    // receive outdated values.
    EXPECT_EQ (processor.copyActiveABSlot(), 1);
    EXPECT_EQ (slots.slots[0].floatValues[PLUGIN_PARAM_FLOAT_KNEE], 5.0f);
    EXPECT_TRUE (sameSlot (slots.slots[1], slots.slots[0]));

    slots.activeSlot = 1;
    // Spoils slot 0 first, so the 5 found there afterwards must have come from this copy in the
    // other direction.
    slots.slots[0].floatValues[PLUGIN_PARAM_FLOAT_KNEE] = 1.0f;
    EXPECT_EQ (processor.copyActiveABSlot(), 0);
    EXPECT_EQ (slots.slots[0].floatValues[PLUGIN_PARAM_FLOAT_KNEE], 5.0f);

    // On C nothing happens.
    slots.activeSlot = 2;
    const auto before = slots;
    // -1 means that there is nothing to switch to. Slot 2 does not even take the current values,
    // which is why all three slots are compared.
    EXPECT_EQ (processor.copyActiveABSlot(), -1);
    for (size_t s = 0; s < LoudnessABSlots::numSlots; ++s)
        EXPECT_TRUE (sameSlot (slots.slots[s], before.slots[s])) << s;
}

// An override that is present but has no entries differs from no override: the first silences the
// channels, the second leaves the normal arrangement in force. Saving must keep the two apart.
TEST (StateStores, AnEmptyOverrideComesBackEmpty)
{
    LoudnessAudioProcessor first ("ZYVTest");
    first.prepareToPlay (48000.0, 512);
    first.getLoudness().setOverrideArrangement ({});
    // The effective arrangement still has one entry for each of the two channels, although the
    // override lists none.
    EXPECT_EQ (first.getLoudness().getEffectiveArrangement().size(), 2u);
    EXPECT_FALSE (first.getLoudness().getChannelFlags (0).first) << "an empty override switches every channel off";

    const auto saved = saveState (first);
    LoudnessAudioProcessor second ("ZYVTest");
    second.prepareToPlay (48000.0, 512);
    loadState (second, saved);

    // Both checks are needed: has_value rules out a dropped override, and empty rules out one
    // filled up with entries for the channels.
    ASSERT_TRUE (second.getLoudness().getOverrideArrangement().has_value());
    EXPECT_TRUE (second.getLoudness().getOverrideArrangement()->empty());
    EXPECT_FALSE (second.getLoudness().getChannelFlags (1).first);
}

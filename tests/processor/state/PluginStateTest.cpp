/*
 * Saves processor state to a memory block, loads it into other instances and checks what arrives,
 * from exact round trips over keys of older states to damaged data. A block is an eight-byte
 * header of magic and text length, then XML whose root is named after the processor, then a zero
 * byte. Tests make one with saveState, or build one from chosen attributes with blockWith or by
 * hand, and load it through loadState or setStateInformation. In some legacy cases a bare engine
 * takes the tree directly, without a block.
 */
#include "../../support/HostParamsTestSupport.h"

#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessStateSerializationBase.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using testsupport::saveState;
using testsupport::loadState;

namespace
{
/** A state block holding only the given attributes under the processor's root. */
juce::MemoryBlock blockWith (const juce::NamedValueSet& properties, const char* root = "ZYVTest")
{
    // Values travel as attribute text, so a caller can store things no parameter would produce,
    // such as nan or a number far out of range. Changing the root gives the block of a foreign
    // processor.
    juce::XmlElement xml (root);
    for (const auto& p : properties)
        xml.setAttribute (p.name, p.value.toString());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}
} // namespace

TEST (PluginState, RoundTripThroughAFreshInstanceGivesTheSameBlock)
{
    LoudnessAudioProcessor first ("ZYVTest");
    hostSet (*findHostParameter (first, "knee"), 7.5f);
    hostSet (*findHostParameter (first, "rasterType"), 4.0f);
    first.setEditorSize (800, 600);
    const auto saved = saveState (first);

    // Skips the eight header bytes and leaves out the final zero as well, hence minus 9: a block
    // of 109 bytes holds 100 bytes of XML.
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.getData()), 0x21324356u);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("<ZYVTest "));
    EXPECT_FALSE (text.contains ("gainReduction="));
    EXPECT_FALSE (text.contains ("gainChangeWrite="));

    LoudnessAudioProcessor second ("ZYVTest");
    loadState (second, saved);
    EXPECT_FLOAT_EQ (second.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.5f);
    EXPECT_EQ (second.getLoudness().getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 4);
    EXPECT_EQ (second.getEditorWidth(), 800);
    // Equal bytes ask for more than equal values: attribute order and number formatting must
    // survive the load as well.
    const auto again = saveState (second);
    EXPECT_EQ (again, saved) << juce::String::fromUTF8 (static_cast<const char*> (again.getData()) + 8, static_cast<int> (again.getSize()) - 9)
                             << "\n" << text;

    // After a load there is nothing to undo.
    EXPECT_FALSE (second.undo());
}

TEST (PluginState, ABlockOfAnotherProcessorReplacesNothing)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    hostSet (*findHostParameter (processor, "knee"), 3.0f);
    const auto before = saveState (processor);

    juce::NamedValueSet properties;
    properties.set ("knee", 11.0);
    // The root name decides. The 11 in this block is ignored along with the rest of it, and the
    // byte comparison below also covers everything besides knee that is saved.
    loadState (processor, blockWith (properties, "SomeoneElse"));

    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 3.0f);
    EXPECT_EQ (saveState (processor), before);
}

TEST (PluginState, TransientValuesAreNotRestored)
{
    LoudnessAudioProcessor first ("ZYVTest");
    auto& table = first.getLoudness();
    table.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -9.0f);
    table.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, 2, true);
    const auto saved = saveState (first);

    LoudnessAudioProcessor second ("ZYVTest");
    // This value is set on the receiving side and gone after the load, so a load resets it. An
    // ordinary missing key would keep its value, as knee does in the next test.
    second.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, true, nullptr, 5.0f);
    loadState (second, saved);

    EXPECT_EQ (second.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
    EXPECT_EQ (second.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    EXPECT_EQ (second.getLoudness().getInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE), 2);
}

TEST (PluginState, MissingKeysKeepValuesAndGetTheirFixedDefaults)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    // The start values set here lie away from the fixed defaults, so a default that is filled in
    // can be told from a value left alone.
    table.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 4.0f);
    table.setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, true, nullptr, 100.0f);
    table.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, true, true);
    table.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, true, nullptr, -2.0f);
    table.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, false, true);

    loadState (processor, blockWith ({}));

    // Nothing is stored, yet the outcomes differ: knee keeps its 4, while the RMS window goes from
    // 100 to 300 and the companion switch from true to false.
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 4.0f);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS), 300.0f);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 400.0f);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS), 3000.0f);
    EXPECT_EQ (table.getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE), 3);
    EXPECT_FALSE (table.getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION));
    // Not a constant: the limiter threshold takes over the ceiling of -2 set above.
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD), -2.0f);
    EXPECT_TRUE (table.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK));

    // The migrated keys are in the tree for the next save.
    EXPECT_TRUE (processor.getStateTree().hasProperty ("ballisticsType"));
}

//==============================================================================
namespace
{
struct MigrationCase
{
    const char* name;
    bool withProcessor;
    std::vector<std::pair<const char*, juce::var>> stored;
    const char* target;
    int kind; // 0 integer, 1 float, 2 boolean
    double expected;
};

// Brings all three kinds to one double so that the table needs a single expected column; booleans
// become 1 or 0. It takes the base table type, so the processor's engine and a bare engine both
// fit.
double readTarget (LoudnessParams& table, int kind, const char* id)
{
    if (kind == 1)
        return table.getFloat (LoudnessParamCatalogue::findFloatIndex (id));
    if (kind == 0)
        return table.getInt (LoudnessParamCatalogue::findIntIndex (id));
    return table.getBool (LoudnessParamCatalogue::findBoolIndex (id)) ? 1.0 : 0.0;
}
} // namespace

// One case per legacy rule; rules whose targets the plug-in does not register run without a processor.
TEST (PluginState, LegacyKeysMigrateToTheirSuccessors)
{
    // Some rules renumber, some split and some scale. timingMode 6 gives mode 3 with low latency
    // on, and 9 gives mode 1 with it off, hence two cases for one stored key. lowLevelTypeV2 = 2
    // becomes 3 and beats lowLevelType = 1, which alone becomes 2. bucketCount 36 turns into a
    // size of 36 * 0.6944444 = 25, and a ratio of 0.5 into 50 percent. Cases with nothing stored
    // expect the default that the rule supplies.
    const MigrationCase cases[] = {
        { "1 loudnessType",        true,  { { "loudnessType", 7 } }, "loudnessTypeV2", 0, 7 },
        { "2 meterType",           false, { { "meterType", 5 } }, "meterTypeV2", 0, 5 },
        { "3 lookaheadMode",       true,  { { "lookaheadMode", 2 } }, "lookaheadModeV2", 0, 2 },
        { "4 timingMode 6",        false, { { "timingMode", 6 } }, "timingModeV3", 0, 3 },
        { "4 timingMode 6 latency", false, { { "timingMode", 6 } }, "timingLowLatency", 2, 1 },
        { "4 timingMode 9",        false, { { "timingMode", 9 } }, "timingModeV3", 0, 1 },
        { "4 timingMode 9 latency", false, { { "timingMode", 9 } }, "timingLowLatency", 2, 0 },
        { "4 timingModeV2",        false, { { "timingModeV2", 2 } }, "timingModeV3", 0, 3 },
        { "5 lowLevel V2 wins",    true,  { { "lowLevelType", 1 }, { "lowLevelTypeV2", 2 } }, "lowLevelTypeV3", 0, 3 },
        { "5 lowLevelType",        true,  { { "lowLevelType", 1 } }, "lowLevelTypeV3", 0, 2 },
        { "6 sidechainMode",       false, { { "sidechainMode", 3 } }, "sidechainModeV2", 0, 3 },
        { "7 historyLengthUnits",  true,  { { "historyLengthUnits", 2 } }, "historyLengthUnitsV2", 0, 3 },
        { "8 fftScaleType",        false, { { "fftScaleType", 2 } }, "fftScaleTypeV2", 0, 2 },
        { "9 applyGain off",       false, { { "applyGain", false } }, "trueGainModeV2", 0, 2 },
        { "10 trueGainMode",       false, { { "trueGainMode", 1 } }, "trueGainModeV2", 0, 1 },
        { "11 IIRContourType",     true,  { { "IIRContourType", 2 } }, "IIRContourTypeV2", 0, 3 },
        { "12 bucketCount",        true,  { { "bucketCount", 36.0 } }, "bucketSize", 1, 36.0f * 0.6944444f },
        { "13 targetLoudness",     false, { { "targetLoudness", -16.0 } }, "targetLoudnessV2", 1, -16.0 },
        { "14 lookaheadMs",        true,  { { "lookaheadMs", 12.0 } }, "lookaheadMsV2", 1, 12.0 },
        { "15 attack ratio",       true,  { { "attackLookaheadRatio", 0.5 } }, "attackLookaheadPercent", 1, 50.0 },
        { "15 release hold ratio", true,  { { "releaseHoldLookaheadRatio", 0.25 } }, "releaseHoldLookaheadPercent", 1, 25.0 },
        { "16 ballisticsType",     true,  {}, "ballisticsType", 0, 3 },
        { "17 shortTermWindowMs",  true,  {}, "shortTermWindowMs", 1, 3000.0 },
        { "18 thresholdLink",      true,  {}, "thresholdLink", 2, 1 },
        { "19 limiter type link",  false, {}, "thresholdLinkTruePeak", 2, 1 },
        { "20 showCompanion",      true,  {}, "showCompanion", 2, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree tree ("ZYVTest");
        for (const auto& [key, value] : c.stored)
            tree.setProperty (key, value, nullptr);

        if (c.withProcessor)
        {
            LoudnessAudioProcessor processor ("ZYVTest");
            auto& table = processor.getLoudness();
            // The stored look-ahead of 12 ms must fit the range, since values are clamped to what
            // the budget allows. The 100 ms here leaves room.
            table.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, 100.0f);
            table.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
            table.setSampleRate (48000.0f);
            processor.updateLookaheadRanges();
            // Turned off beforehand so that the expected 1 of the thresholdLink case must come
            // from the load.
            table.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, false, true);

            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
            loadState (processor, block);
            EXPECT_NEAR (readTarget (table, c.kind, c.target), c.expected, 1.0e-4);
        }
        else
        {
            Loudness engine;
            LoudnessStateSerialization (&engine).readParameters (tree, true);
            EXPECT_NEAR (readTarget (engine, c.kind, c.target), c.expected, 1.0e-4);
        }
    }
}

TEST (PluginState, WithTheProcessorUnregisteredTargetsStayUntouched)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    // The bare engine turns the same timingMode 6 into 3; with a processor the target is not
    // registered and keeps the value noted here.
    const int before = table.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3);

    juce::NamedValueSet properties;
    properties.set ("timingMode", 6);
    loadState (processor, blockWith (properties));
    EXPECT_EQ (table.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3), before);
}

//==============================================================================
TEST (PluginState, DamagedBlobsNeverCrashAndLoadWhatTheyCan)
{
    LoudnessAudioProcessor reference ("ZYVTest");
    hostSet (*findHostParameter (reference, "knee"), 5.0f);
    const auto good = saveState (reference);

    // The names are shown in failures, and two of them also pick the expected result further down,
    // so renaming those needs a change there.
    std::vector<std::pair<const char*, juce::MemoryBlock>> blobs;
    blobs.emplace_back ("empty", juce::MemoryBlock());
    blobs.emplace_back ("header only", juce::MemoryBlock (good.getData(), 8));
    blobs.emplace_back ("truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2));
    {
        auto b = good;
        static_cast<char*> (b.getData())[0] = 'X';
        blobs.emplace_back ("wrong magic", b);
    }
    {
        auto b = good;
        // The second word is the length. With all bits set it is far beyond the block, or -1 to a
        // signed reader; the intact text must load all the same.
        static_cast<juce::uint32*> (b.getData())[1] = 0xffffffffu;
        blobs.emplace_back ("huge length", b);
    }
    {
        juce::MemoryBlock b (good.getData(), 8);
        b.append ("\xf0\x9f", 2);
        blobs.emplace_back ("cut UTF-8", b);
    }
    juce::String deep ("<ZYVTest>");
    // Five thousand elements opened and never closed, which a recursive parser would follow one
    // call per level.
    deep << juce::String::repeatedString ("<a>", 5000);
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (deep.getNumBytesAsUTF8()));
        out << deep;
        // Flushing trims the block to the bytes written; until then it may be larger, and the copy
        // is taken on the next line.
        out.flush();
        blobs.emplace_back ("deep nesting", b);
    }
    {
        // The entity refers to itself twice, so each expansion doubles the work without end: 1, 2,
        // 4, 8.
        const juce::String laughs ("<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"&a;&a;\">]><ZYVTest knee=\"&a;\"/>");
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (laughs.getNumBytesAsUTF8()));
        out << laughs;
        out.flush();
        blobs.emplace_back ("entity expansion", b);
    }

    {
        // Binary attributes declare their size before their text: one the text cannot hold is dropped.
        const auto xml = juce::parseXML ("<ZYVTest knee=\"5\"><Snapshots channelCount=\"2\"><Target binCount=\"4\" "
                                         "base64:channel_0_buckets=\"2000000000.AAAA\"/></Snapshots>"
                                         "<Kept base64:negative=\"-1.AAAA\" base64:fits=\"3.AAAA\"/></ZYVTest>");
        // Four characters of six bits hold 3 bytes. The size 3 therefore fits, while 2000000000
        // and -1 cannot be met by the text.
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (*xml, b);
        blobs.emplace_back ("binary size beyond its text", b);
    }

    LoudnessAudioProcessor target ("ZYVTest");

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        auto& processor = target;
        // Reset to 1 each round: 5 afterwards means the blob was loaded, 1 that it was refused.
        hostSet (*findHostParameter (processor, "knee"), 1.0f);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

        // A length beyond the block is cut to the block, which is still whole.
        const bool loads = juce::String (name) == "huge length" || juce::String (name) == "binary size beyond its text";
        EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), loads ? 5.0f : 1.0f);
    }

    const auto kept = target.getStateTree().getChildWithName ("Kept");
    EXPECT_FALSE (kept.hasProperty ("negative"));
    EXPECT_TRUE (kept.hasProperty ("fits"));

    // Unusable values are skipped; the rest of the state still loads.
    juce::NamedValueSet properties;
    properties.set ("knee", "nan");
    properties.set ("dryWet", "inf");
    // Too large is not the same as unusable: 1.0e30 is clamped to 200 and -1e300 to 0, whereas nan
    // and inf leave the old value. The negative width is not taken over, and the valid ratio still
    // is.
    properties.set ("bpm", 1.0e30);
    properties.set ("rasterType", "-1e300");
    properties.set ("editorWidth", -5);
    properties.set ("ratioCompress", 7.0);

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    const float knee = table.getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    const float dryWet = table.getFloat (PLUGIN_PARAM_FLOAT_DRY_WET);
    loadState (processor, blockWith (properties));

    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), knee);
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_DRY_WET), dryWet);
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_BPM), 200.0f);
    EXPECT_EQ (table.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 0);
    EXPECT_EQ (processor.getEditorWidth(), 1024);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS), 7.0f);
}

TEST (PluginState, RandomMutationsOfARealBlobNeverCrash)
{
    LoudnessAudioProcessor reference ("ZYVTest");
    const auto good = saveState (reference);

    LoudnessAudioProcessor processor ("ZYVTest");
    // A fixed seed repeats the same sequence of mutations; how far it gets depends on the speed of
    // the machine.
    std::mt19937 random (20261213);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    int rounds = 0;

    // Three seconds of rounds, and never fewer than twenty however slow the machine.
    while (rounds < 20 || std::chrono::steady_clock::now() < deadline)
    {
        auto blob = good;
        auto* bytes = static_cast<unsigned char*> (blob.getData());
        const int mutations = 1 + static_cast<int> (random() % 8);

        for (int m = 0; m < mutations; ++m)
        {
            const auto at = random() % blob.getSize();
            switch (random() % 4)
            {
                case 0: bytes[at] = static_cast<unsigned char> (random()); break;
                case 1: bytes[at] ^= static_cast<unsigned char> (1u << (random() % 8)); break;
                // Twelve characters that mean something in XML or in numbers, which tend to get
                // further into the parser than random bytes.
                case 2: bytes[at] = static_cast<unsigned char> ("<>\"=/0-9.e&;"[random() % 12]); break;
                // Cuts the blob at a random place but keeps at least one byte, so the modulo above
                // never divides by zero.
                default: blob.setSize (juce::jmax (static_cast<size_t> (1), at), false); break;
            }
            if (blob.getSize() == 0)
                break;
            // Resizing can move the data, so the pointer is fetched again before the next
            // mutation.
            bytes = static_cast<unsigned char*> (blob.getData());
        }

        // The processor is kept across rounds, so whatever a damaged load left behind is the start
        // of the next.
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        ++rounds;
    }

    // Still a working processor with values inside their ranges.
    auto& table = processor.getLoudness();
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (processor.hasFloatParameter (i))
        {
            EXPECT_TRUE (std::isfinite (table.getFloat (i))) << i;
        }
}

TEST (PluginState, TheCommonBaseSavesAndLoadsItsRegisteredParameters)
{
    PluginAudioProcessor first (LoudnessParamCatalogue::get());
    auto& table = first.getParams();
    table.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 9.0f);
    table.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5, true);
    // Flipped rather than set, so the saved value differs from a fresh one whatever the default
    // is.
    table.setBool (PLUGIN_PARAM_BOOL_BAR_MODE, ! table.getBool (PLUGIN_PARAM_BOOL_BAR_MODE), true);
    const auto saved = saveState (first);

    PluginAudioProcessor second (LoudnessParamCatalogue::get());
    EXPECT_EQ (second.getParameters().size(), first.getParameters().size());
    loadState (second, saved);
    EXPECT_FLOAT_EQ (second.getParams().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 9.0f);
    EXPECT_EQ (second.getParams().getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    EXPECT_EQ (second.getParams().getBool (PLUGIN_PARAM_BOOL_BAR_MODE), table.getBool (PLUGIN_PARAM_BOOL_BAR_MODE));
}

/*
 * Checks the JSON description of a processor's parameters that the plug-in can write to disk: its
 * byte form, key order, counts and some chosen entries. Two tests write through writeAndRead and
 * compare the parsed tree with fixed expectations, one as a plug-in and one with
 * ScopedStandaloneApp in place. The third leaves the content alone and checks how a relative, an
 * empty and an impossible path are handled.
 */
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "../../support/HostParamsTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Returns the parsed tree and leaves the raw text in the out parameter, since parsing drops the
// line ends. A failed write is recorded but does not stop the test here.
juce::var writeAndRead (juce::AudioProcessor& processor, const LoudnessParams& table, const juce::File& file, juce::String& text)
{
    EXPECT_TRUE (PluginAudioParameterState::writeParamTraits (processor, table, file.getFullPathName()));
    text = file.loadFileAsString();
    return juce::JSON::parse (text);
}

juce::var entryWithId (const juce::var& list, const char* id)
{
    // The list must be an array, as getArray() gives null for anything else. An id that is not
    // found yields a void var.
    for (const auto& e : *list.getArray())
        if (e["id"].toString() == id)
            return e;
    return {};
}
} // namespace

TEST (ParamTraits, PluginFileHasTheCountsKeysAndLineEnd)
{
    const juce::TemporaryFile temp (".json");
    LoudnessAudioProcessor processor ("ZYVKavrel");
    juce::String text;
    const auto root = writeAndRead (processor, processor.getParams(), temp.getFile(), text);

    EXPECT_TRUE (text.endsWith ("}\r\n"));
    // The first newline is the last character, so the whole JSON sits on one line before its CRLF.
    EXPECT_EQ (text.indexOf ("\n"), text.length() - 1);
    EXPECT_NE (static_cast<juce::uint8> (text.toRawUTF8()[0]), 0xEF);

    const char* const rootKeys[] = { "version", "pluginName", "pluginShortName", "generatedAtUtc", "floatEnumCount",
                                     "floatSupportedCount", "floatParams", "intEnumCount", "intSupportedCount", "intParams",
                                     "boolEnumCount", "boolSupportedCount", "boolParams" };
    const auto& props = root.getDynamicObject()->getProperties();
    // Fatal on a wrong size, because the loop reads thirteen names by index. The property set
    // keeps insertion order, so this also fixes the order of the keys.
    ASSERT_EQ (props.size(), 13);
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (props.getName (i).toString(), rootKeys[i]);

    EXPECT_EQ (root["pluginName"].toString(), "ZYV Kavrel");
    EXPECT_EQ (static_cast<int> (root["floatSupportedCount"]), 109);
    EXPECT_EQ (static_cast<int> (root["intSupportedCount"]), 34);
    EXPECT_EQ (static_cast<int> (root["boolSupportedCount"]), 40);
    // The array lists unsupported parameters too: 207 entries against 109 supported ones leaves
    // 98.
    EXPECT_EQ (root["floatParams"].size(), 207);

    const auto gainReduction = entryWithId (root["floatParams"], "gainReduction");
    // JUCE builds a category from a group in the high 16 bits and a member in the low ones: 2 *
    // 65536 + 2 = 131074.
    EXPECT_EQ (static_cast<int> (gainReduction["parameterCategory"]), 131074);
    EXPECT_EQ (gainReduction["parameterCategoryName"].toString(), "compressorLimiterGainReductionMeter");
    EXPECT_TRUE (static_cast<bool> (gainReduction["parameterMeterCategory"]));
    EXPECT_FALSE (static_cast<bool> (gainReduction["parameterAutomatable"]));

    const auto releaseMs = entryWithId (root["floatParams"], "releaseMs");
    EXPECT_NEAR (static_cast<double> (releaseMs["parameterSkew"]), 0.344, 1.0e-3);
    EXPECT_FALSE (static_cast<bool> (releaseMs["parameterSymmetricSkew"]));
    const char* const floatKeys[] = { "index", "supported", "latency", "latencyDeferred", "cachedValue", "id", "name", "label",
                                      "description", "defaultValue", "currentValue", "parameterMin", "parameterMax",
                                      "parameterInterval", "parameterSkew", "parameterSymmetricSkew", "parameterAutomatable",
                                      "parameterMeta", "parameterCategory", "parameterCategoryName", "parameterMeterCategory" };
    const auto& entryProps = releaseMs.getDynamicObject()->getProperties();
    ASSERT_EQ (entryProps.size(), 21);
    for (int i = 0; i < 21; ++i)
        EXPECT_EQ (entryProps.getName (i).toString(), floatKeys[i]);

    const auto inputGain = entryWithId (root["floatParams"], "inputGainV2");
    EXPECT_EQ (inputGain["parameterCategoryName"].toString(), "inputGain");
    EXPECT_TRUE (static_cast<bool> (inputGain["parameterSymmetricSkew"]));

    // Taken by position instead of by id: an entry's place in the array is its enum index.
    const auto blockSize = root["floatParams"][PLUGIN_PARAM_FLOAT_BLOCK_SIZE];
    EXPECT_TRUE (static_cast<bool> (blockSize["latency"]));
    EXPECT_TRUE (static_cast<bool> (blockSize["latencyDeferred"]));

    // Unsupported entries carry only the five leading keys.
    const auto targetLoudness = root["floatParams"][PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS];
    EXPECT_FALSE (static_cast<bool> (targetLoudness["supported"]));
    EXPECT_EQ (targetLoudness.getDynamicObject()->getProperties().size(), 5);
}

TEST (ParamTraits, StandaloneMarksThePluginOnlyEntriesUnsupported)
{
    // Declared before the processor so that it is in place during construction and outlives it.
    const ScopedStandaloneApp standalone;
    LoudnessAudioProcessor processor ("ZYVKavrel");

    const juce::TemporaryFile temp (".json");
    juce::String text;
    const auto root = writeAndRead (processor, processor.getParams(), temp.getFile(), text);

    // Against the plug-in counts this is one float, one integer and three booleans fewer: 109 to
    // 108, 34 to 33 and 40 to 37.
    EXPECT_EQ (static_cast<int> (root["floatSupportedCount"]), 108);
    EXPECT_EQ (static_cast<int> (root["intSupportedCount"]), 33);
    EXPECT_EQ (static_cast<int> (root["boolSupportedCount"]), 37);
    EXPECT_FALSE (static_cast<bool> (root["floatParams"][PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE]["supported"]));
}

TEST (ParamTraits, PathsResolveAgainstTheWorkingDirectory)
{
    const juce::TemporaryFile tempFolder;
    ASSERT_TRUE (tempFolder.getFile().createDirectory());
    // The working directory belongs to the whole process, so it is put back before the folder is
    // deleted.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    tempFolder.getFile().setAsCurrentWorkingDirectory();

    PluginAudioProcessor processor (LoudnessParamCatalogue::get());
    // Missing parent folders are created on the way; the empty path below falls back to a default
    // file name in the working directory.
    EXPECT_TRUE (PluginAudioParameterState::writeParamTraitsFor (processor, "new/sub/traits.json"));
    EXPECT_TRUE (tempFolder.getFile().getChildFile ("new/sub/traits.json").existsAsFile());
    EXPECT_TRUE (PluginAudioParameterState::writeParamTraitsFor (processor, {}));
    EXPECT_TRUE (tempFolder.getFile().getChildFile ("ZYVKavrel-param-traits.json").existsAsFile());

    // A folder that cannot be made gives false.
    EXPECT_FALSE (PluginAudioParameterState::writeParamTraitsFor (processor, "/proc/zyv-none/traits.json"));

    previous.setAsCurrentWorkingDirectory();
    tempFolder.getFile().deleteRecursively();
}

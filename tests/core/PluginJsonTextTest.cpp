// JSON text is valid JSON for every string: each control character is written in a form JSON knows.
#include "zyv_common/core/PluginJsonText.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// A JSON string as the grammar has it: no raw control character, only the escapes JSON defines.
bool isJsonString (const juce::String& text)
{
    static const std::regex grammar (R"(^"(?:[^"\\\x00-\x1f]|\\["\\/bfnrt]|\\u[0-9a-fA-F]{4})*"$)");
    return std::regex_match (text.toStdString(), grammar);
}

// The framework's reader of a JSON string (its parser takes one only inside an array).
juce::String readBack (const juce::String& text)
{
    return juce::JSON::parse ("[" + text + "]")[0].toString();
}
} // namespace

TEST (PluginJsonText, EveryControlCharacterIsWrittenAsJsonKnowsIt)
{
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
    {
        const auto name = juce::String ("/tmp/a") + juce::String::charToString (c) + "b.wav";
        const auto text = toJsonText (name, true, 15);
        EXPECT_TRUE (isJsonString (text)) << "U+" << juce::String::toHexString (static_cast<int> (c)) << ": " << text;
        EXPECT_EQ (readBack (text), name) << text;
    }

    for (juce::juce_wchar c : { 0x7f, 0x80, 0x9f, 0xe9, 0x1f600 })
    {
        const auto name = juce::String ("a") + juce::String::charToString (c);
        EXPECT_TRUE (isJsonString (toJsonText (name, true, 15))) << juce::String::toHexString (static_cast<int> (c));
        // A character past 0xFFFF is written as a surrogate pair, which the framework's reader
        // does not join again (standard readers do).
        if (c <= 0xffff)
        {
            EXPECT_EQ (readBack (toJsonText (name, true, 15)), name);
        }
    }

    EXPECT_EQ (toJsonText (juce::String ("\a"), true, 15), "\"\\u0007\"");
}

// A backslash followed by "a" in a name is a backslash and a letter, not a bell; keys and nested
// values are covered as well.
TEST (PluginJsonText, BackslashesAndStructureStayAsTheyWere)
{
    EXPECT_EQ (toJsonText (juce::String ("C:\\a\\\a"), true, 15), "\"C:\\\\a\\\\\\u0007\"");

    auto* object = new juce::DynamicObject();
    juce::var root (object);
    object->setProperty ("na\ame", juce::Array<juce::var> { juce::var ("x\ay"), juce::var (1.5), juce::var() });
    const auto text = toJsonText (root, false, 15);
    EXPECT_FALSE (text.contains ("\\a"));
    EXPECT_EQ (text, juce::JSON::toString (root, false, 15).replace ("\\a", "\\u0007"));
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (text), false, 15), juce::JSON::toString (root, false, 15));
}

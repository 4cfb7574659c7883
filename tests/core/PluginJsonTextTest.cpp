// JSON text is valid JSON for every string: each control character is written in a form JSON knows.
#include "zyv_common/core/PluginJsonText.h"

#include <gtest/gtest.h>

#include <limits>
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

// The text is the framework writer's, byte for byte (stored collections compare as text), for every
// kind of value, both layouts and characters of every class.
TEST (PluginJsonText, TheTextIsTheFrameworksForEveryKindOfValue)
{
    juce::String everyCharacter;
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        if (c != '\a') // the one character written otherwise (above)
            everyCharacter += juce::String::charToString (c);
    for (juce::juce_wchar c : { 0x80, 0xe9, 0x7ff, 0x800, 0x20ac, 0xffff, 0x10000, 0x1f600, 0x10ffff })
        everyCharacter += juce::String::charToString (c);

    auto* inner = new juce::DynamicObject();
    inner->setProperty ("name", "C:\\a \"q\"");
    inner->setProperty (juce::Identifier (everyCharacter), everyCharacter);
    inner->setProperty ("empty object", juce::var (new juce::DynamicObject()));
    inner->setProperty ("empty list", juce::Array<juce::var>());

    juce::Array<juce::var> numbers;
    for (const double d : { 0.0, -0.0, 1.0, -2.0, 0.1, 1.5, 1.0e-5, 1.0e-7, 0.00123, 123456.789, 1.0e6, 1.23456789012345e7,
                            -9.87e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        numbers.add (d);
    for (const juce::int64 n : { juce::int64 (0), juce::int64 (-7), juce::int64 (2147483647), juce::int64 (1) << 40,
                                 std::numeric_limits<juce::int64>::min() })
        numbers.add (n);
    numbers.add (42);
    numbers.add (-2147483647 - 1);

    auto* root = new juce::DynamicObject();
    root->setProperty ("entries", juce::Array<juce::var> { juce::var (inner), juce::var (true), juce::var (false), juce::var(),
                                                           juce::var::undefined(), juce::var (""),
                                                           juce::Array<juce::var> { juce::Array<juce::var> {} } });
    root->setProperty ("numbers", numbers);
    const juce::var value (root);

    for (const juce::var& v : { value, juce::var (everyCharacter), juce::var (numbers), juce::var (new juce::DynamicObject()),
                                juce::var (juce::Array<juce::var>()), juce::var (3), juce::var() })
        for (const bool oneLine : { false, true })
            EXPECT_EQ (toJsonText (v, oneLine, 15), juce::JSON::toString (v, oneLine, 15)) << (oneLine ? "one line" : "lines");
}

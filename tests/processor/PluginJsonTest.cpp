// The depth-limited JSON reader gives exactly what the framework's parser gives after the depth
// check, value for value and type for type, for any text: sound, damaged or hostile.
#include "../support/JsonIdentical.h"
#include "../support/SettingsFileFixtures.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_common/processor/PluginJson.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <random>

namespace
{
/** What the framework makes of the text: refused beyond the depth limit, else its parser's result. */
bool frameworkParse (const juce::String& text, int limit, juce::var& value)
{
    value = juce::var();
    if (! jsonNestsWithin (text, limit))
        return false;
    if (juce::JSON::parse (text, value).failed())
    {
        value = juce::var();
        return false;
    }
    return true;
}

::testing::AssertionResult readsAsTheFrameworkDoes (const juce::String& text, int limit)
{
    juce::var ours, theirs;
    const auto oursOk = parseJsonWithinDepth (text, limit, ours);
    const auto theirsOk = frameworkParse (text, limit, theirs);

    if (oursOk != theirsOk)
        return ::testing::AssertionFailure() << (oursOk ? "read" : "refused") << " where the framework " << (theirsOk ? "reads" : "refuses")
                                             << ": " << text.substring (0, 200);
    return identicalJson (ours, theirs);
}

/** Presets as the manager saves them and as the factory ships them, with names that need escapes. */
juce::String presetListText (int count, bool oneLine)
{
    auto entries = SettingsFileFixtures::fullUserPresets (count);
    entries.addArray (SettingsFileFixtures::userPresets (count));
    entries.getReference (0).getDynamicObject()->setProperty ("name", juce::String::fromUTF8 ("\"Br\xc3\xbc" "cke\"\t\\ \xe2\x82\xac \xf0\x9f\x8e\xb5 /"));
    entries.getReference (1).getDynamicObject()->setProperty ("tags", juce::Array<juce::var> { "a", juce::var(), 1.0e300, -0.0, true });
    auto* list = new juce::DynamicObject();
    list->setProperty ("presets", entries);
    return juce::JSON::toString (juce::var (list), oneLine, 15);
}
} // namespace

TEST (JsonReader, ReadsEveryTextAsTheFrameworksParserDoes)
{
    const char* texts[] = {
        // Sound text in the forms writers produce, and the framework's own leniencies.
        "", "  \r\n\t ", "[]", "{}", "[[]]", "{\"a\":{}}", " [1, -2, 3.5, -0.0, 0, -0] ", "[1e3, 2E-2, 1.5e+2, 1.]",
        "[2147483647, 2147483648, -2147483648, -2147483649, 999999999999999999]", "[0.1, 0.100000001490116, 123456789012345.6]",
        "[1.7976931348623157e308, 2.2250738585072014e-308]",
        "[1, 2, ]", "{\"a\": 1, }", "{\"a\": 1, \"a\": 2, \"b\": 3}", "{\"a\": 1, \"b\": 2, \"a\": [3]}",
        "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\a\\q\\u00e9\\u20AC\\u0041\"]", "[\"tab\there\", \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"]",
        "{\"\\u0061\": 1, \"a\": 2}", "[true, false, null]", "[1]   ", "{\"a\" : 1 , \"b\"\n:\t[ ] }", "[007, 00.5]",
        "\xef\xbb\xbf[1]", "[1] trailing", "[1] ]]]]]]]]]", "[1]  [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
        // Damage and hostile text.
        "[", "[1", "[1,", "{\"a\"", "{\"a\":", "{\"a\": 1", "[\"abc", "[\"abc\\", "[\"\\u12", "[\"\\u12G4\"]", "[\"\\u0000\"]",
        "[\"\\ud800\"]", "[\"\\udc00\\ud800\"]", "[\"\xff\"]", "[\"\xc3\"]", "[\"\xe0\x80\x80\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]",
        "[\"\\\xc3\xa9\"]", "[NaN]", "[nan]", "[Infinity]", "[-Infinity]", "[inf]", "[tru]", "[truex]", "[nul]", "[falsey]",
        "[- 1]", "[-]", "[-a]", "[--1]", "[+1]", "[.5]", "[1.2.3]", "[1x]", "[1e]", "[1e+]", "[0x10]", "[1 2]", "[,1]", "[1,,2]",
        "{1: 2}", "{'a': 1}", "['a']", "{\"\": 1}", "{\"a\" 1}", "{\"a\": 1 \"b\": 2}", "{\"a\": }", "}", "]", "1", "\"a\"", "true",
        "[\x01]", "[1\x0b]", "[1\x1c]", "[\xc2\xa0 1]", "{\"a\":1}\xc2\xa0", "[\"a\x01\x1f\"]",
        "[-9223372036854775808, 9223372036854775807]",
        // Runs of blanks longer than a block, ending in every kind of byte.
        "[1,\t\n\r\x0b\x0c                    2]", "[1,          \x08 2                    ]", "[1,          \x0e 2                    ]",
        "[1,          \xc2\xa0 2                  ]", "[1,                       \x1f                   ]", "{\"a\":                                 ",
    };

    for (const auto* text : texts)
        for (const auto limit : { 0, 1, 2, 64 })
            EXPECT_TRUE (readsAsTheFrameworkDoes (juce::String::fromUTF8 (text), limit)) << "limit " << limit << ": " << text;

    // Depth: at the limit it reads, one beyond it does not, however the brackets are mixed.
    for (const auto depth : { 63, 64, 65, 200000 })
    {
        auto text = juce::String::repeatedString ("[{\"k\":", depth / 2) + (depth % 2 != 0 ? "[]" : "1")
                  + juce::String::repeatedString ("}]", depth / 2);
        EXPECT_TRUE (readsAsTheFrameworkDoes (depth > 1000 ? text.substring (0, 5000) : text, 64)) << depth;
        juce::var value;
        EXPECT_EQ (parseJsonWithinDepth (text, 64, value), depth <= 64) << depth;
    }

    // A reader given a generous limit reads deep text as the framework does too.
    const auto deep = juce::String::repeatedString ("[{\"k\": [1, {\"a\": 1, \"b\": 2, \"c\": 3, \"d\": 4, \"e\": 5, \"f\": 6, \"g\": 7, \"h\": 8}], \"m\":", 300)
                    + "0" + juce::String::repeatedString ("}]", 300);
    EXPECT_TRUE (readsAsTheFrameworkDoes (deep, 1 << 20));

    for (const auto oneLine : { false, true })
        EXPECT_TRUE (readsAsTheFrameworkDoes (presetListText (20, oneLine), 64));

    // Objects of many members that repeat, change order, repeat a key, lose one or gain one.
    const auto object = [] (std::initializer_list<const char*> keys) {
        juce::String text ("{");
        int n = 0;
        for (const auto* k : keys)
        {
            text << (n > 0 ? ", \"" : "\"") << k << "\": ";
            text << ++n;
        }
        return text + "}";
    };
    const auto ten = object ({ "a", "b", "c", "d", "e", "f", "g", "h", "i", "j" });
    const juce::String variants[] = { ten, object ({ "b", "a", "c", "d", "e", "f", "g", "h", "i", "j" }),
                                      object ({ "a", "b", "c", "d", "e", "f", "g", "h", "i", "a" }),
                                      object ({ "a", "b", "c", "d", "e", "f", "g", "h", "i" }),
                                      object ({ "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k" }),
                                      object ({ "a", "b", "c", "d", "e", "f", "g", "h", "j", "j" }),
                                      ten.replace ("\"f\"", "\"\\u0066\""), ten.replace ("10}", ten + "}"),
                                      ten.replace ("10}", ten + ", \"k\": " + ten + "}"), "{}" };
    for (const auto& variant : variants)
        EXPECT_TRUE (readsAsTheFrameworkDoes ("[" + ten + ", " + ten + ", {\"x\": " + ten + "}, " + variant + ", {\"x\": " + variant + "}, " + ten + "]", 64))
            << variant;
}

TEST (JsonReader, DamagedPresetListsReadAsTheFrameworkReadsThem)
{
    const auto sound = presetListText (1, false);
    const auto* bytes = sound.toRawUTF8();
    const auto size = std::strlen (bytes);
    std::mt19937 random (4711);

    // Numbers that no double or 64-bit integer holds have their own test: this reader refuses them.
    const char* insertions[] = { "NaN", "\\", "\"", "[[[[", "]]", "{", "}", ",", ":", "-", "\\u00",
                                 "\\ud83c", "\xff", "\xc3", "\xe2\x82", "\x01", "'", "tru", "nul", "0.", ".", "e5", "\xc2\xa0" };

    for (int trial = 0; trial < 3000; ++trial)
    {
        std::string text (bytes, size);
        const auto at = [&] { return static_cast<size_t> (random() % (text.size() + 1)); };

        switch (trial % 5)
        {
            case 0: text.resize (at()); break;                                                                  // cut short
            case 1: for (int k = 0; k < 1 + trial % 4; ++k)                                                     // bit flips
                        if (! text.empty())
                            text[at() % text.size()] ^= static_cast<char> (1 << (random() % 8));
                    break;
            case 2: text.insert (at(), insertions[random() % std::size (insertions)]); break;                    // stray tokens
            case 3: text.erase (at(), 1 + random() % 3); break;                                                 // lost bytes
            default: { const auto from = at(); text.insert (from, text.substr (at() % (text.size() + 1), 40)); } // repeated spans
        }

        // The framework's strings stop at a zero byte: so does every reader of a juce::String.
        const auto damaged = juce::String::fromUTF8 (text.c_str(), static_cast<int> (std::strlen (text.c_str())));
        ASSERT_TRUE (readsAsTheFrameworkDoes (damaged, 1 + trial % 8)) << "trial " << trial;
    }
}

// Numbers are read as what they are, whichever way the text is read: a double as the nearest one to its
// digits (the framework's reader keeps 18 digits, the zeros after the point among them, and reads what
// lies below 1e-308 as zero), and text holding a number that nothing holds (the framework's reader
// wraps integers beyond 64 bits: 2^64 + 1 reads as 1) is refused, and says why.
TEST (JsonReader, NumbersReadAsWhatTheyAreOrTheTextIsRefused)
{
    struct Case
    {
        const char* text;
        juce::var last; ///< the last element as read; void where the text is refused for a number
    };
    const Case cases[] = {
        { "[0.000012345678901234567]", 0.000012345678901234567 },
        { "[0.0001234567890123456]", 0.0001234567890123456 },
        { "[0.00000000000000000001234]", 1.234e-20 },
        { "[1234567890123456789.5]", 1234567890123456789.5 },
        { "[4.9406564584124654e-324]", 4.9406564584124654e-324 },
        { "[1e-320]", 1e-320 },
        { "[1.7976931348623157e308]", DBL_MAX },
        { "[-1.7976931348623157e+308]", -DBL_MAX },
        { "[-0.0]", -0.0 },
        { "[1.e2]", 100.0 },
        { "[9223372036854775807]", std::numeric_limits<juce::int64>::max() },
        { "[-9223372036854775808]", std::numeric_limits<juce::int64>::min() },
        { "[0000000000000000000000001]", 1 },
        { "[1.7976931348623159e308]", {} },
        { "[1e400]", {} },
        { "[-1e400]", {} },
        { "[4.9e-330]", {} },
        { "[1e-400]", {} },
        { "[9223372036854775808]", {} },
        { "[-9223372036854775809]", {} },
        { "[18446744073709551617]", {} },
        { "[123456789012345678901234567890]", {} },
        { "{\"categoryOrder\": 1000000000000000000000}", {} },
        // Text this reader leaves to the framework's (a string in single quotes).
        { "['x', 0.5, 12]", 12 },
        { "['x', 18446744073709551617]", {} },
        { "['x', 1e400]", {} },
        { "['x', 0.000012345678901234567]", {} }, // the framework's reader would cut it short
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::var value;
        bool numberRefused = false;
        const auto read = parseJsonWithinDepth (c.text, 64, value, &numberRefused);
        EXPECT_EQ (read, ! c.last.isVoid());
        EXPECT_EQ (numberRefused, c.last.isVoid());
        if (read && value.isArray())
        {
            EXPECT_TRUE (identicalJson (value[value.size() - 1], c.last));
        }
    }

    // One entry with such a number costs only that entry.
    juce::Array<juce::var> kept;
    juce::StringArray lost;
    ASSERT_TRUE (salvageJsonArray ("{\"presets\": [{\"name\": \"A\"}, {\"name\": \"B\", \"categoryOrder\": 18446744073709551617}]}", "presets", 8,
                                   kept, lost));
    EXPECT_EQ (kept.size(), 1);
    ASSERT_EQ (lost.size(), 1);
    EXPECT_TRUE (lost[0].contains ("(\"B\"), holding a number")) << lost[0];
}

// Every finite double is written so that it reads back as itself (the framework writes 15 or 16 digits,
// which 0.30000000000000004, DBL_MAX and the subnormals do not survive), in the framework's text wherever
// that already reads back, and always as a double (with a point or an exponent).
TEST (JsonReader, EveryDoubleIsWrittenSoThatItReadsBackAsItself)
{
    std::vector<double> doubles = { 0.30000000000000004, 4.9406564584124654e-324, 2.2250738585072009e-308, DBL_MAX, DBL_MIN, -0.0, 0.0,
                                    1.0, 0.1, 1e22, 18014398509481984.0, 0.0001234567890123456, 0.000012345678901234567, 1.0e-5, 1.0e-3 };
    std::mt19937_64 random (99);
    for (int i = 0; i < 20000; ++i)
    {
        // Any bits, and many between 1e-5 and 1e-3, where the framework's texts are the longest.
        std::uint64_t bits = random();
        double d;
        std::memcpy (&d, &bits, sizeof (d));
        doubles.push_back (std::isfinite (d) ? d : 1.5);
        doubles.push_back (std::exp (std::uniform_real_distribution<double> (std::log (1.0e-5), std::log (1.0e-3)) (random)));
    }

    for (const auto d : doubles)
    {
        bool readsBackSame = false;
        const auto text = toJsonText (juce::Array<juce::var> { d }, true, 15, 64, readsBackSame);
        juce::var back;
        ASSERT_TRUE (parseJsonWithinDepth (text, 64, back)) << text;
        ASSERT_TRUE (identicalJson (back[0], d)) << text;
        EXPECT_TRUE (readsBackSame) << text;
        EXPECT_TRUE (text.containsAnyOf (".e")) << text;

        // The framework's text stands wherever it reads back as the double; its reader takes ours too (but below 1e-290).
        const auto theirs = juce::JSON::toString (juce::Array<juce::var> { d }, true, 15);
        if (std::abs (d) >= 1.0e-290 || d == 0)
        {
            EXPECT_TRUE (identicalJson (juce::JSON::parse (text)[0], d)) << text;
            if (identicalJson (juce::JSON::parse (theirs)[0], d))
            {
                EXPECT_EQ (text, theirs);
            }
        }
    }
}

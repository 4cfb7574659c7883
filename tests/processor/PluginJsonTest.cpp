// The depth-limited JSON reader gives exactly what the framework's parser gives after the depth
// check, value for value and type for type, for any text: sound, damaged or hostile.
#include "../support/JsonIdentical.h"
#include "../support/SettingsFileFixtures.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_common/processor/PluginJson.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace
{
/** The text with every surrogate pair (which the framework's parser keeps as two code points) as the one character. */
juce::String withPairsJoined (const juce::String& text)
{
    juce::String joined;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0xd800 && c <= 0xdbff && *p >= 0xdc00 && *p <= 0xdfff)
            joined += static_cast<juce::juce_wchar> (0x10000 + ((c - 0xd800) << 10) + (p.getAndAdvance() - 0xdc00));
        else
            joined += c;
    }
    return joined;
}

juce::var withPairsJoined (const juce::var& value)
{
    if (value.isString())
        return withPairsJoined (value.toString());
    if (const auto* array = value.getArray())
    {
        juce::Array<juce::var> joined;
        for (const auto& element : *array)
            joined.add (withPairsJoined (element));
        return joined;
    }
    if (auto* object = value.getDynamicObject())
    {
        auto* joined = new juce::DynamicObject();
        for (const auto& member : object->getProperties())
            joined->setProperty (withPairsJoined (member.name.toString()), withPairsJoined (member.value));
        return juce::var (joined);
    }
    return value;
}

/** What the framework makes of the text, an escaped character past 0xFFFF read as that character:
    refused beyond the depth limit, else its parser's result. */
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
    value = withPairsJoined (value);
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
        "[- 1]", "[-]", "[+1]", "[.5]", "[1.2.3]", "[1x]", "[1e]", "[1e+]", "[0x10]", "[1 2]", "[,1]", "[1,,2]",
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
        { "[0e1000]", 0.0 },
        { "[-0e1000]", -0.0 },
        { "[0.0005000000237487257]", 0.0005000000237487257 },
        { "[-1e-320]", -1e-320 },
        { "[- 7]", -7 },
        // The framework's parser takes what follows a minus for a digit: such text is no number.
        { "[--1]", {} },
        { "[--30]", {} },
        { "[-+1]", {} },
        { "[-.25]", {} },
        { "[-.5]", {} },
        { "[-x]", {} },
        { "[-a]", {} },
        { "[- -5]", {} },
        { "[-]", {} },
    };

    // The same on the framework's road: text this reader leaves to it (a string in single quotes, or text after the value).
    for (const auto& c : cases)
    {
        for (const auto& text : { juce::String (c.text), juce::String (c.text).replaceFirstOccurrenceOf ("[", "['x', "),
                                  juce::String (c.text) + " after" })
        {
            SCOPED_TRACE (text);
            juce::var value;
            juce::String numberRefusal;
            const auto read = parseJsonWithinDepth (text, 64, value, &numberRefusal);
            EXPECT_EQ (read, ! c.last.isVoid());
            EXPECT_EQ (numberRefusal.isNotEmpty(), c.last.isVoid());
            if (read && value.isArray())
            {
                EXPECT_TRUE (identicalJson (value[value.size() - 1], c.last));
            }
        }
    }

    // The refusal names the number and says which way it lies beyond the doubles.
    const std::pair<const char*, const char*> refusals[] = {
        { "[18446744073709551616]", "18446744073709551616, a whole number too large to be kept" },
        { "[-9223372036854775809]", "-9223372036854775809, a whole number too large to be kept" },
        { "[1e400]", "1e400, a number too large to be kept" },
        { "[-1.5E+400]", "-1.5E+400, a number too large to be kept" },
        { "[123456789e301]", "123456789e301, a number too large to be kept" },
        { "[1e-400]", "1e-400, a number too small to tell from zero" },
        { "[0.000001e-320]", "0.000001e-320, a number too small to tell from zero" },
        { "['x', 1e400]", "1e400, a number too large to be kept" },
        { "[1e400] after", "1e400, a number too large to be kept" },
        { "[--1]", "--1, which is not a number" },
        { "{\"gain\":-.25}", "-.25, which is not a number" },
        { "['x', -x]", "-x, which is not a number" },
    };
    for (const auto& [text, why] : refusals)
    {
        juce::var value;
        juce::String numberRefusal;
        EXPECT_FALSE (parseJsonWithinDepth (text, 64, value, &numberRefusal)) << text;
        EXPECT_EQ (numberRefusal, why) << text;
    }

    // One entry with such a number costs only that entry.
    juce::Array<juce::var> kept;
    juce::StringArray lost;
    ASSERT_TRUE (salvageJsonArray ("{\"presets\": [{\"name\": \"A\"}, {\"name\": \"B\", \"categoryOrder\": 18446744073709551617}]}", "presets", 8,
                                   kept, lost));
    EXPECT_EQ (kept.size(), 1);
    ASSERT_EQ (lost.size(), 1);
    EXPECT_EQ (lost[0], "entry 2 (\"B\"), holding 18446744073709551617, a whole number too large to be kept");

    // Read with marks, such a number costs only what holds it, whichever road the text takes.
    for (const auto* text : { "[{\"name\": \"A\", \"v\": 0.5}, {\"name\": \"B\", \"v\": [1e400]}, {\"name\": \"C\", \"v\": -18446744073709551616}]",
                              "[{\"name\": \"A\", \"v\": 0.5}, {\"name\": \"B\", \"v\": [1e400]}, {\"name\": \"C\", \"v\": -18446744073709551616}] after" })
    {
        SCOPED_TRACE (text);
        juce::var value;
        ASSERT_TRUE (parseJsonMarkingUnholdable (text, 64, value));
        ASSERT_EQ (value.size(), 3);
        EXPECT_TRUE (identicalJson (value[0]["v"], 0.5));
        EXPECT_EQ (findUnholdableJsonNumber (value[0]), "");
        EXPECT_EQ (findUnholdableJsonNumber (value[1]), "1e400, a number too large to be kept");
        EXPECT_EQ (unholdableJsonNumber (value[2]["v"]), "-18446744073709551616, a whole number too large to be kept");
    }

    // So does a minus before no digit: the entry is left out, never kept as another number.
    {
        juce::var value;
        ASSERT_TRUE (parseJsonMarkingUnholdable ("[{\"name\": \"A\", \"knee\": 6}, {\"name\": \"B\", \"knee\": --1}, {\"name\": \"C\", \"knee\": -.25 }]", 64, value));
        ASSERT_EQ (value.size(), 3);
        EXPECT_TRUE (identicalJson (value[0]["knee"], 6));
        EXPECT_EQ (unholdableJsonNumber (value[1]["knee"]), "--1, which is not a number");
        EXPECT_EQ (unholdableJsonNumber (value[2]["knee"]), "-.25, which is not a number");
    }
}

// The number cases of the common JSON test suite: what must read, reads as itself; what must not,
// is refused or read as the number its digits show, never as another one.
TEST (JsonReader, TheTestSuitesNumbersReadAsTheyAreOrNotAtAll)
{
    const std::pair<const char*, juce::var> mustRead[] = {
        { "[123e65]", 123e65 }, { "[0e+1]", 0.0 }, { "[0e1]", 0.0 }, { "[ 4]", 4 }, { "[-0.000000000000000000000000000000000000000000000000000000000000000000000000000001]\n", -1e-78 },
        { "[20e1]", 200.0 }, { "[-0]", 0 }, { "[-1]", -1 }, { "[-123]", -123 }, { "[1E22]", 1e22 }, { "[1E-2]", 0.01 }, { "[1E+2]", 100.0 },
        { "[123e45]", 123e45 }, { "[123.456e78]", 123.456e78 }, { "[1e-2]", 0.01 }, { "[1e+2]", 100.0 }, { "[123]", 123 }, { "[123.456789]", 123.456789 },
        { "[-9223372036854775808]", std::numeric_limits<juce::int64>::min() },
    };
    for (const auto& [text, expected] : mustRead)
    {
        juce::var value;
        ASSERT_TRUE (parseJsonWithinDepth (text, 64, value)) << text;
        EXPECT_TRUE (identicalJson (value[0], expected)) << text;
    }

    // Refused (void), or read as what the digits show.
    const std::pair<const char*, juce::var> mustNot[] = {
        { "[++1234]", {} }, { "[+1]", {} }, { "[+Inf]", {} }, { "[-01]", -1 }, { "[-1.0.]", {} }, { "[-2.]", -2.0 }, { "[-NaN]", {} },
        { "[.-1]", {} }, { "[.2e-3]", {} }, { "[0.1.2]", {} }, { "[0.3e+]", {} }, { "[0.3e]", {} }, { "[0.e1]", 0.0 }, { "[0E+]", {} },
        { "[0E]", {} }, { "[0e+]", {} }, { "[0e]", {} }, { "[1.0e+]", {} }, { "[1.0e-]", {} }, { "[1.0e]", {} }, { "[1 000.0]", {} },
        { "[1eE2]", {} }, { "[2.e+3]", 2000.0 }, { "[2.e-3]", 0.002 }, { "[2.e3]", 2000.0 }, { "[9.e+]", {} }, { "[Inf]", {} }, { "[NaN]", {} },
        { "[1+2]", {} }, { "[0x1]", {} }, { "[0x42]", {} }, { "[Infinity]", {} }, { "[0e+-1]", {} }, { "[-123.123foo]", {} },
        { "[-Infinity]", {} }, { "[-foo]", {} }, { "[- 1]", -1 }, { "[-012]", -12 }, { "[-.123]", {} }, { "[-1x]", {} }, { "[1ea]", {} },
        { "[1.]", 1.0 }, { "[.123]", {} }, { "[1.2a-3]", {} }, { "[1.8011670033376514H-308]", {} }, { "[012]", 12 }, { "[-]", {} },
    };
    for (const auto& [text, expected] : mustNot)
    {
        juce::var value;
        const auto read = parseJsonWithinDepth (text, 64, value);
        EXPECT_EQ (read, ! expected.isVoid()) << text;
        if (read)
        {
            EXPECT_TRUE (identicalJson (value[0], expected)) << text;
        }
    }
}

// The framework's parser reads strings in either quote: nesting inside what only looks like a
// string to a reader of one quote is counted, so it cannot run the parser out of stack.
TEST (JsonReader, NestingBehindEitherQuoteIsCounted)
{
    for (const int levels : { 100000, 1000000 })
    {
        const auto nest = juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels);
        for (const auto& text : { "['\"', " + nest + ", '\"']", "[\"'\", " + nest + ", \"'\"]", "{\"presets\": ['\"', " + nest + ", '\"']}" })
        {
            juce::var value;
            EXPECT_FALSE (jsonNestsWithin (text, 64)) << levels;
            EXPECT_FALSE (parseJsonWithinDepth (text, 64, value)) << levels;
            EXPECT_FALSE (parseJsonMarkingUnholdable (text, 64, value)) << levels;
        }
    }

    // Within the limit, and with each quote inside the other's strings, the text reads as the framework reads it.
    const auto shallow = juce::String::repeatedString ("[", 50) + juce::String::repeatedString ("]", 50);
    for (const auto& text : { "['\"', " + shallow + ", '\"']", juce::String ("[\"it's [[[ {\", 'say \"]]]\" \\' twice', \"\\\"[\"]") })
    {
        EXPECT_TRUE (jsonNestsWithin (text, 64)) << text;
        EXPECT_TRUE (readsAsTheFrameworkDoes (text, 64));
    }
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

// A writer escapes a character past 0xFFFF as a surrogate pair: read as that one character, in a name
// and in a key, on either road. A surrogate without its partner is read as the framework reads it (the
// code point itself), so that the text is written back with the same escape.
TEST (JsonReader, EscapedCharactersPastFFFFReadAsThemselvesOnEitherRoad)
{
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"); // U+1F3B5
    const auto face = juce::String::fromUTF8 ("\xf0\x9f\x98\x80"); // U+1F600
    struct Case
    {
        const char* text;
        juce::String name; ///< what the string reads as
    };
    const Case cases[] = {
        { R"(["\ud83c\udfb5"])", note },
        { R"(["\uD83C\uDFB5 A \ud83d\ude00"])", note + " A " + face },
        { R"(["x\ud83c\udfb5\ud83c\udfb5y"])", "x" + note + note + "y" },
        { R"(["\\ud83c\udfb5"])", juce::String ("\\ud83c") + juce::String::charToString (0xdfb5) },
        { R"(["\ud83c"])", juce::String::charToString (0xd83c) },
        { R"(["\udfb5\ud83c"])", juce::String::charToString (0xdfb5) + juce::String::charToString (0xd83c) },
        { R"(["\ud83c\u0041"])", juce::String::charToString (0xd83c) + "A" },
        { R"(["\ud83c\ud83c\udfb5"])", juce::String::charToString (0xd83c) + note },
        { R"(["\ud83c\n"])", juce::String::charToString (0xd83c) + "\n" },
    };

    for (const auto& c : cases)
    {
        for (const auto& text : { juce::String (c.text), juce::String (c.text) + " after", juce::String (c.text).replace ("[", "['x', ") })
        {
            SCOPED_TRACE (text);
            juce::var value;
            ASSERT_TRUE (parseJsonWithinDepth (text, 64, value));
            ASSERT_TRUE (value.isArray());
            EXPECT_EQ (value[value.size() - 1].toString(), c.name);

            // As a key too.
            const auto asKey = "{" + text.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false).replace ("'x', ", "")
                             + ": 1}" + (text.endsWith ("after") ? " after" : "");
            ASSERT_TRUE (parseJsonWithinDepth (asKey, 64, value)) << asKey;
            ASSERT_TRUE (isJsonObject (value));
            ASSERT_EQ (value.getDynamicObject()->getProperties().size(), 1) << asKey;
            EXPECT_EQ (value.getDynamicObject()->getProperties().getName (0).toString(), c.name) << asKey;
        }
    }

    // A cut or malformed low escape refuses as the framework does.
    for (const auto* text : { R"(["\ud83c\udfb"])", R"(["\ud83c\udfbG"])", R"(["\ud83c\)" })
    {
        juce::var value;
        EXPECT_FALSE (parseJsonWithinDepth (text, 64, value)) << text;
    }

    // What a writer writes reads back as it was, and is written again byte for byte.
    juce::var preset (new juce::DynamicObject());
    preset.getDynamicObject()->setProperty ("name", note + " Bright " + face + juce::String::charToString (0xd800));
    preset.getDynamicObject()->setProperty (juce::Identifier (face + "key"), note);
    const auto written = toJsonText (juce::Array<juce::var> { preset }, false, 15);
    EXPECT_TRUE (written.contains ("\\ud83c\\udfb5 Bright \\ud83d\\ude00\\ud800")) << written;
    for (const auto& text : { written, written + " after" })
    {
        juce::var back;
        ASSERT_TRUE (parseJsonWithinDepth (text, 64, back));
        EXPECT_EQ (back[0]["name"].toString(), preset["name"].toString());
        EXPECT_EQ (toJsonText (back, false, 15), written);
    }
}

// Any double, the subnormals among them, beside a name that holds an escaped character past 0xFFFF,
// reads as the nearest double on either road: in this version's text and in an earlier one's (the
// shortest digits, 0.0005000000237487257 for the float 0.0005), and 0e1000 as zero.
TEST (JsonReader, RandomDoublesBesideAnEscapedNameReadTheSameOnEitherRoad)
{
    std::mt19937_64 random (20261216);
    constexpr int chunks = 200, perChunk = 5000; // a million in all
    int subnormals = 0;

    for (int chunk = 0; chunk < chunks; ++chunk)
    {
        std::vector<double> doubles;
        std::string values;
        for (int i = 0; i < perChunk; ++i)
        {
            double d = 0;
            switch (i % 4)
            {
                case 0: // any bits
                case 1: // subnormal
                {
                    auto bits = random();
                    if (i % 4 == 1)
                        bits &= 0x800fffffffffffffULL;
                    std::memcpy (&d, &bits, sizeof (d));
                    if (! std::isfinite (d))
                        d = 1.5;
                    break;
                }
                case 2: // a float between 1e-5 and 1e-3, as an earlier version held it
                    d = static_cast<float> (std::exp (std::uniform_real_distribution<double> (std::log (1.0e-5), std::log (1.0e-3)) (random)));
                    break;
                default:
                    d = std::uniform_real_distribution<double> (-1.0e6, 1.0e6) (random);
                    break;
            }
            subnormals += std::fpclassify (d) == FP_SUBNORMAL ? 1 : 0;
            doubles.push_back (d);

            // This version's text, and an earlier version's shortest digits.
            if (! values.empty())
                values += ", ";
            if (chunk % 2 == 0)
                values += toJsonText (juce::var (d), true, 15).toStdString();
            else
            {
                char digits[40];
                const std::string shortest (digits, std::to_chars (digits, digits + sizeof (digits), d).ptr);
                values += shortest;
                if (shortest.find_first_of (".e") == std::string::npos)
                    values += ".0"; // a double is written as one
            }
        }
        values += ", 0e1000, -0e1000";

        const auto text = juce::String::fromUTF8 (("{\"name\": \"\\ud83c\\udfb5 Set " + std::to_string (chunk) + "\", \"values\": [" + values + "]}").c_str());
        doubles.push_back (0.0);
        doubles.push_back (-0.0);

        for (const auto& road : { text, text + " after" })
        {
            juce::var read;
            ASSERT_TRUE (parseJsonWithinDepth (road, 64, read)) << chunk;
            EXPECT_EQ (read["name"].toString(), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 Set ") + juce::String (chunk));

            const auto* readValues = read["values"].getArray();
            ASSERT_NE (readValues, nullptr);
            ASSERT_EQ (static_cast<size_t> (readValues->size()), doubles.size());
            for (size_t i = 0; i < doubles.size(); ++i)
            {
                const auto& v = readValues->getReference (static_cast<int> (i));
                const double d = v;
                ASSERT_TRUE (v.isDouble() && std::memcmp (&d, &doubles[i], sizeof (double)) == 0)
                    << chunk << ", " << i << ": " << d << " for " << doubles[i] << (road == text ? "" : " on the framework's road");
            }
        }
    }
    EXPECT_GT (subnormals, chunks * perChunk / 5);
}

// Random text in every form a writer or a hand may give (escapes of every kind, surrogates paired or
// not, numbers beyond any double or 64-bit integer, subnormals, long digits, exponents without end)
// reads the same on the fast reader's road and on the framework's, refused or marked for the same number.
TEST (JsonReader, RandomTextsReadTheSameOnEitherRoad)
{
    std::mt19937 random (86);
    const auto pick = [&random] (std::initializer_list<const char*> choices) { return std::string (choices.begin()[random() % choices.size()]); };

    const auto number = [&]() -> std::string {
        char text[64];
        double d = 0;
        switch (random() % 8)
        {
            case 0: return pick ({ "0", "-0", "7", "-2147483648", "2147483648", "9223372036854775807", "-9223372036854775808", "007", "- 7", "-  0.5" });
            case 1: return pick ({ "9223372036854775808", "18446744073709551616", "-18446744073709551617", "123456789012345678901234567890" });
            case 2: return pick ({ "0e1000", "-0e1000", "1e400", "-1e400", "1e-400", "1.e5", "2E-3", "0.0e-999", "5e-324", "-1e-320" });
            case 3:
            {
                std::uint64_t bits = (static_cast<std::uint64_t> (random()) << 32) | random();
                bits &= random() % 2 == 0 ? 0x800fffffffffffffULL : ~0ULL;
                std::memcpy (&d, &bits, sizeof (d));
                if (! std::isfinite (d))
                    d = 2.5;
                return std::string (text, std::to_chars (text, text + sizeof (text), d, std::chars_format::scientific).ptr);
            }
            case 4:
                d = static_cast<float> (std::exp (std::uniform_real_distribution<double> (std::log (1.0e-6), std::log (1.0e-2)) (random)));
                std::snprintf (text, sizeof (text), "%.*f", 10 + static_cast<int> (random() % 15), d);
                return text;
            default:
            {
                d = std::uniform_real_distribution<double> (-1.0e3, 1.0e3) (random);
                const std::string shortest (text, std::to_chars (text, text + sizeof (text), d).ptr);
                return shortest + (shortest.find ('e') != std::string::npos ? "" : shortest.find ('.') != std::string::npos ? "e0" : ".0");
            }
        }
    };
    const auto string = [&]() {
        std::string s ("\"");
        for (int i = 0, n = static_cast<int> (random() % 5); i < n; ++i)
            s += pick ({ "a", "\\ud83c\\udfb5", "\\uD83D\\uDE00", "\\ud83c", "\\udfb5", "\\ud83c\\u0041", "\\\\ud83c", "\\u00e9", "\\/", "\\n",
                         "\xc3\xa9", "\xf0\x9f\x8e\xb5", "\\\"", "'", "1e400" });
        return s + "\"";
    };

    std::function<std::string (int)> value = [&] (int depth) -> std::string {
        const auto kind = depth > 3 ? random() % 3 : random() % 5;
        if (kind == 0)
            return number();
        if (kind == 1)
            return string();
        if (kind == 2)
            return pick ({ "true", "false", "null" });

        std::string s (kind == 3 ? "[" : "{");
        for (int i = 0, n = static_cast<int> (random() % 4); i < n; ++i)
            s += (i > 0 ? pick ({ ", ", ",", " ,\n " }) : "") + (kind == 4 ? "\"k" + string().substr (1) + ": " : "") + value (depth + 1);
        return s + (kind == 3 ? "]" : "}");
    };

    for (int trial = 0; trial < 4000; ++trial)
    {
        const auto text = juce::String::fromUTF8 (((trial % 2 == 0 ? "[" : "{\"k\": [") + value (0) + ", " + value (0) + (trial % 2 == 0 ? "]" : "]}")).c_str());
        SCOPED_TRACE (text);

        juce::var fast, guarded;
        juce::String fastRefusal, guardedRefusal;
        const auto fastRead = parseJsonWithinDepth (text, 64, fast, &fastRefusal);
        const auto guardedRead = parseJsonWithinDepth (text + " after", 64, guarded, &guardedRefusal);
        ASSERT_EQ (fastRead, guardedRead);
        ASSERT_EQ (fastRefusal, guardedRefusal);
        ASSERT_TRUE (identicalJson (fast, guarded));

        ASSERT_TRUE (parseJsonMarkingUnholdable (text, 64, fast));
        ASSERT_TRUE (parseJsonMarkingUnholdable (text + " after", 64, guarded));
        ASSERT_TRUE (identicalJson (fast, guarded));
        ASSERT_EQ (findUnholdableJsonNumber (fast), findUnholdableJsonNumber (guarded));
        if (fastRefusal.isEmpty()) // else a repeated key may have taken the member that held it
        {
            ASSERT_EQ (findUnholdableJsonNumber (fast), "");
        }
    }
}

// Preset and theme files: the exact text an export writes and what an import accepts.
#include "zyv_loudness/presets/LoudnessPresetFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** Collects what goes to the program's log while it lives. */
struct CapturedLog : juce::Logger
{
    // The current logger is one pointer for the whole program, so the one found here is put back
    // by the destructor. That has to happen before this object is gone, or later messages would go
    // to a dead logger.
    CapturedLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override { lines.add (message); }

    // Not owned, and may be null when no logger was set.
    juce::Logger* previous;
    juce::StringArray lines;
};

// The Uuid keeps test runs that share the temporary directory apart. The caller deletes the
// folder.
juce::File tempFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-presetfiles-" + juce::Uuid().toString(), "");
    folder.createDirectory();
    return folder;
}
} // namespace

TEST (PresetFiles, NumbersTakeTheFileForm)
{
    // Values are written with up to 15 significant digits, so 0.1f, widened to double, becomes
    // 0.100000001490116. Whole numbers keep a ".0", the exponent form starts at 1e6 and is in use
    // at 1e-5, negative zero loses its sign, and what JSON cannot express becomes null.
    const std::pair<double, const char*> cases[] = {
        { 0.5f, "0.5" },
        { 1.0f, "1.0" },
        { 0.0f, "0.0" },
        { -0.0, "0.0" },
        { 0.1f, "0.100000001490116" },
        { -3.0, "-3.0" },
        { 255.0, "255.0" },
        { 999999.5, "999999.5" },
        { 1.0e6, "1e6" },
        { -2.5e7, "-2.5e7" },
        { 1.0e-5, "1e-5" },
        { 2.5e-6, "2.5e-6" },
        { 1.0e300, "1e300" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };

    for (const auto& [value, text] : cases)
    {
        EXPECT_EQ (LoudnessPresetFiles::formatNumber (value), text) << value;
        if (std::isfinite (value))
        {
            // The text is compared with its own value and not with the original double, because 15
            // digits need not give that back: 0.1f is nearer to 0.10000000149011612. The brackets
            // make the number an array element, read back as element 0.
            EXPECT_DOUBLE_EQ (static_cast<double> (juce::JSON::parse (juce::String ("[") + text + "]")[0]), juce::String (text).getDoubleValue());
        }
    }
}

TEST (PresetFiles, TextLayout)
{
    // These raw objects are reference counted and belong to the vars that wrap them below. The
    // pointer preset stays usable to the end of the test because entries holds the object.
    auto* floats = new juce::DynamicObject();
    floats->setProperty ("knee", 0.1f);
    floats->setProperty ("sourceR", 255.0);
    auto* preset = new juce::DynamicObject();
    // The space after \x01 is needed: a hex escape takes every hex digit that follows it. The name
    // mixes characters that must be escaped with a two-byte one that must be written as it is.
    preset->setProperty ("name", juce::String::fromUTF8 ("Quote \" back\\ tab\t ctl\x01 \xc3\xa9"));
    preset->setProperty ("parametersInt", juce::var (new juce::DynamicObject()));
    preset->setProperty ("parametersFloat", juce::var (floats));
    preset->setProperty ("tags", juce::Array<juce::var>());
    preset->setProperty ("user", true);
    const juce::var entries (juce::Array<juce::var> { juce::var (preset), juce::var (3) });

    // The layout is two spaces per level and CRLF line ends, with none after the last bracket. An
    // empty object still takes two lines, whereas an empty array stays "[]" on one.
    const auto expected = juce::String::fromUTF8 (
        "[\r\n"
        "  {\r\n"
        "    \"name\": \"Quote \\\" back\\\\ tab\\t ctl\\u0001 \xc3\xa9\",\r\n"
        "    \"parametersInt\": {\r\n"
        "    },\r\n"
        "    \"parametersFloat\": {\r\n"
        "      \"knee\": 0.100000001490116,\r\n"
        "      \"sourceR\": 255.0\r\n"
        "    },\r\n"
        "    \"tags\": [],\r\n"
        "    \"user\": true\r\n"
        "  },\r\n"
        "  3\r\n"
        "]");
    const auto text = LoudnessPresetFiles::toFileText (entries);
    EXPECT_EQ (text, expected);

    // What is written reads back as the same entries.
    juce::var back;
    ASSERT_TRUE (LoudnessPresetFiles::parseText (text, back).wasOk());
    EXPECT_EQ (back[0]["name"].toString(), preset->getProperty ("name").toString());
    // The double read back differs slightly from the one written, but narrowed to float it is
    // exactly 0.1f again, so the 15 digits lose nothing of a float parameter.
    EXPECT_EQ (static_cast<float> (static_cast<double> (back[0]["parametersFloat"]["knee"])), 0.1f);
    EXPECT_EQ (LoudnessPresetFiles::toFileText (juce::Array<juce::var>()), "[]");
}

TEST (PresetFiles, ExportThenImportAppendsInOrder)
{
    const auto folder = tempFolder();
    const auto file = folder.getChildFile ("three.preset");

    juce::Array<juce::var> exported;
    for (const char* name : { "One", "Two", "Three" })
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("user", true);
        exported.add (juce::var (entry));
    }

    // The old content is 5001 characters, longer than the export, so any of it left behind the new
    // text would show in the comparison.
    ASSERT_TRUE (file.replaceWithText ("[" + juce::String::repeatedString ("x", 5000)));
    ASSERT_TRUE (LoudnessPresetFiles::writeFile (file, exported).wasOk());
    EXPECT_EQ (file.loadFileAsString(), LoudnessPresetFiles::toFileText (exported)) << "a longer old file is truncated";

    // The store already holds one entry; the import must leave it at index 0 and put the three new
    // ones at 1 to 3 in file order.
    juce::var store (juce::Array<juce::var> { juce::JSON::parse (R"({"name": "Full Reset"})") });
    ASSERT_TRUE (LoudnessPresetFiles::importInto (file, store).wasOk());
    ASSERT_EQ (store.size(), 4);
    EXPECT_EQ (store[1]["name"].toString(), "One");
    EXPECT_EQ (store[3]["name"].toString(), "Three");

    // "[]" is accepted and adds nothing.
    ASSERT_TRUE (file.replaceWithText ("[]"));
    EXPECT_TRUE (LoudnessPresetFiles::importInto (file, store).wasOk());
    EXPECT_EQ (store.size(), 4);

    // A failed write is reported.
    const auto result = LoudnessPresetFiles::writeFile (folder.getChildFile ("three.preset").getChildFile ("x.preset"), exported);
    // three.preset is a file and not a folder, so nothing can be created beneath it and the write
    // has to fail.
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());

    folder.deleteRecursively();
}

TEST (PresetFiles, AnythingButAnArrayIsRefusedWhole)
{
    const auto folder = tempFolder();
    const auto file = folder.getChildFile ("bad.preset");

    // The texts range from empty and malformed ones to valid JSON of the wrong kind, such as a
    // single object or a bare number. The 200000 open brackets must end in the same error and not
    // exhaust the stack of a recursive parser.
    for (const auto& text : { juce::String(), juce::String ("not json"), juce::String (R"({"name": "Single"})"),
                              juce::String ("3"), juce::String ("[1, 2"), juce::String::repeatedString ("[", 200000) })
    {
        SCOPED_TRACE (text.substring (0, 20));
        ASSERT_TRUE (file.replaceWithText (text));
        // One entry is there beforehand, so both a cleared store and a partly filled one would
        // show in the size.
        juce::var store (juce::Array<juce::var> { juce::var (1) });

        // Made after the setup and destroyed with each pass, so lines holds just what this one
        // import logged: the error, once.
        CapturedLog log;
        const auto result = LoudnessPresetFiles::importInto (file, store);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), "Failed to parse JSON data");
        EXPECT_EQ (log.lines, juce::StringArray ("Failed to parse JSON data"));
        EXPECT_EQ (store.size(), 1);
    }

    // A file that cannot be opened does nothing and logs nothing.
    CapturedLog log;
    juce::var store;
    EXPECT_TRUE (LoudnessPresetFiles::importInto (folder.getChildFile ("missing.preset"), store).failed());
    EXPECT_TRUE (log.lines.isEmpty());
    EXPECT_TRUE (store.isVoid());

    // A FIFO without a writer, an endless device and an oversized file are refused unread, with the reason.
    const auto fifo = folder.getChildFile ("fifo.preset");
    // Opening a FIFO for reading normally blocks until a writer appears, so an import that simply
    // opened the file would hang here.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto big = folder.getChildFile ("big.preset");
    {
        juce::FileOutputStream out (big);
        // Moving to maxFileBytes and writing one byte makes the file one byte larger than the
        // limit. The enclosing block closes the stream before the import looks at the file.
        ASSERT_TRUE (out.openedOk() && out.setPosition (LoudnessPresetFiles::maxFileBytes) && out.writeByte (' '));
    }
    for (const auto& refused : { fifo, juce::File ("/dev/zero"), big })
    {
        const auto result = LoudnessPresetFiles::importInto (refused, store);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (refused.getFullPathName())) << result.getErrorMessage();
        EXPECT_TRUE (store.isVoid());
    }

    folder.deleteRecursively();
}

// A file whose names hold a character past 0xFFFF (two escapes) beside subnormals, 0e1000 and the digits
// an earlier version wrote for floats between 1e-5 and 1e-3 is imported whole, each value the nearest
// double; one holding a number that nothing holds is refused, and the message says which and why.
TEST (PresetFiles, EscapedNamesBesideAnyNumberImportWholeAndANumberNothingHoldsIsNamed)
{
    const auto folder = tempFolder();
    const auto file = folder.getChildFile ("numbers.preset");
    ASSERT_TRUE (file.replaceWithText (R"([{"name": "\ud83c\udfb5 Warm", "user": true, "parametersFloat": {"a": 0.0005000000237487257, "b": 5e-324,)"
                                       R"( "c": -1e-320, "d": 0e1000, "e": 1e-310}}, {"name": "\ud83d\ude00", "user": true}])"));
    juce::var store;
    ASSERT_TRUE (LoudnessPresetFiles::importInto (file, store).wasOk());
    ASSERT_EQ (store.size(), 2);
    EXPECT_EQ (store[0]["name"].toString(), juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 Warm"));
    EXPECT_EQ (store[1]["name"].toString(), juce::String::fromUTF8 ("\xf0\x9f\x98\x80"));
    const std::pair<const char*, double> values[] = { { "a", static_cast<double> (0.0005f) }, { "b", 4.9406564584124654e-324 }, { "c", -1e-320 },
                                                      { "d", 0.0 }, { "e", 1e-310 } };
    for (const auto& [key, value] : values)
    {
        const double read = store[0]["parametersFloat"][key];
        // Comparing the bytes allows no rounding at all, which matters for subnormals, and it also
        // tells 0.0 from -0.0.
        EXPECT_EQ (std::memcmp (&read, &value, sizeof (double)), 0) << key;
    }

    // The first number is 2 to the power of 64, one more than an unsigned 64-bit integer holds;
    // the second lies beyond the largest double, about 1.8e308.
    for (const auto& [number, why] : { std::pair<const char*, const char*> { "18446744073709551616", "a whole number too large to be kept" },
                                       { "1e400", "a number too large to be kept" } })
    {
        // The number sits in the second entry, after one that is fine, so an import that added
        // entries as it read them would leave the store with more than the two from above.
        ASSERT_TRUE (file.replaceWithText (R"([{"name": "\ud83c\udfb5 A", "user": true}, {"name": "Big", "user": true, "categoryOrder": )"
                                           + juce::String (number) + "}]"));
        CapturedLog log;
        const auto result = LoudnessPresetFiles::importInto (file, store);
        // The message quotes the number as the file spells it, and the same text goes to the
        // caller and, once, to the log.
        const auto message = "Failed to parse JSON data: it holds " + juce::String (number) + ", " + why;
        EXPECT_EQ (result.getErrorMessage(), message);
        EXPECT_EQ (log.lines, juce::StringArray (message));
        EXPECT_EQ (store.size(), 2);
    }
    folder.deleteRecursively();
}

// What the settings file keeps: every number read back as it was written over saves (or left
// out with the notice where none can be held), and a value the file gives twice.
#include "../support/JsonIdentical.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cstring>
#include <random>

namespace
{
juce::File settingsFile() { return LoudnessGlobals::getGlobalSettingsFile(); }

juce::Array<juce::File> damagedCopies()
{
    return settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, settingsFile().getFileName() + ".damaged-*");
}

void removeSettings()
{
    settingsFile().deleteFile();
    for (auto& copy : damagedCopies())
        copy.deleteFile();
}

/** A settings file of these values (one-line JSON texts), in this order, names repeated as given. */
void writeRawSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
{
    removeSettings();
    juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>");
    for (const auto& [name, value] : values)
        text << "\r\n  <VALUE name=\"" << name << "\" val=\"" << value.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;") << "\"/>";
    text << "\r\n</PROPERTIES>\r\n";
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText (text));
}

juce::String presetsText (const juce::String& entries) { return "{\"presets\": [" + entries + "]}"; }

juce::var userPreset (const Loudness& engine, const juce::String& name)
{
    if (const auto* entries = engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        for (const auto& entry : *entries)
            if (entry["name"].toString() == name && static_cast<bool> (entry["user"]))
                return entry;
    return {};
}

/** Replaces or adds the user preset "Extra" holding knee and saves: the presets slot is written afresh. */
void saveWithExtra (Loudness& engine, int knee)
{
    juce::Array<juce::var> entries;
    for (const auto& entry : *engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        if (entry["name"].toString() != "Extra")
            entries.add (entry);
    entries.add (juce::JSON::parse ("{\"name\": \"Extra\", \"user\": true, \"extraMark\": " + juce::String (knee) + "}"));
    juce::var slot;
    setJsonProperty (slot, "presets", entries);
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, slot);
    ASSERT_TRUE (engine.saveGlobalSettings());
}

juce::String storedPresetsText()
{
    juce::PropertiesFile::Options options;
    return juce::PropertiesFile (settingsFile(), options).getValue ("presets");
}
} // namespace

// A number the file holds is read as itself, and written so that it is read as itself again: the
// framework's 15 digits made 0.30000000000000004 into 0.3, 5e-324 into 0 and DBL_MAX into a text
// beyond it (infinity, then null), and its reader wrapped 64-bit integers and cut doubles between
// 1e-5 and 1e-3 short. Two saves later the values are the same and the text no longer changes.
TEST (SettingsValues, NumbersReadBackAsWrittenOverTwoSaves)
{
    struct Number
    {
        juce::String text;
        juce::var value;
    };
    std::vector<Number> numbers = {
        { "0.30000000000000004", 0.30000000000000004 },
        { "5e-324", 4.9406564584124654e-324 },
        { "2.2250738585072009e-308", 2.2250738585072009e-308 },
        { "1.7976931348623157e308", DBL_MAX },
        { "-1.7976931348623157e308", -DBL_MAX },
        { "-0.0", -0.0 },
        { "0.1", 0.1 },
        { "1234567.8901234567", 1234567.8901234567 },
        { "9007199254740993", juce::var (juce::int64 (9007199254740993LL)) },
        { "9223372036854775807", juce::var (std::numeric_limits<juce::int64>::max()) },
        { "-9223372036854775808", juce::var (std::numeric_limits<juce::int64>::min()) },
        { "3000000000", juce::var (juce::int64 (3000000000LL)) },
        { "-7", -7 },
    };

    // Where the framework writes 16 digits and its reader keeps 18 after the point.
    std::mt19937_64 random (2024);
    for (int i = 0; i < 300; ++i)
    {
        const auto d = std::exp (std::uniform_real_distribution<double> (std::log (1.0e-5), std::log (1.0e-3)) (random));
        char text[40];
        std::snprintf (text, sizeof (text), "%.17g", d);
        numbers.push_back ({ text, d });
    }

    juce::String members;
    for (size_t i = 0; i < numbers.size(); ++i)
        members << (i > 0 ? ", " : "") << "\"n" << static_cast<int> (i) << "\": " << numbers[i].text;
    writeRawSettings ({ { "presets", presetsText ("{\"name\": \"Numbers\", \"user\": true, \"categoryOrder\": 9223372036854775807, "
                                                  "\"parametersFloat\": {" + members + "}}") } });

    const auto expectNumbers = [&numbers] (const Loudness& engine, const char* when) {
        const auto preset = userPreset (engine, "Numbers");
        ASSERT_TRUE (preset.isObject()) << when;
        EXPECT_TRUE (engine.getSettingsNotice().isEmpty()) << when << ": " << engine.getSettingsNotice();
        EXPECT_TRUE (identicalJson (preset["categoryOrder"], juce::var (std::numeric_limits<juce::int64>::max()))) << when;
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_TRUE (identicalJson (preset["parametersFloat"][juce::Identifier ("n" + juce::String (static_cast<int> (i)))], numbers[i].value))
                << when << ": " << numbers[i].text;
    };

    juce::String firstText;
    {
        Loudness engine;
        expectNumbers (engine, "as read");
        saveWithExtra (engine, 1);
        firstText = storedPresetsText();
    }
    {
        Loudness engine;
        expectNumbers (engine, "after one save");
        saveWithExtra (engine, 2);
    }
    Loudness engine;
    expectNumbers (engine, "after two saves");
    EXPECT_EQ (storedPresetsText(), firstText.replace ("\"extraMark\": 1", "\"extraMark\": 2"));
    EXPECT_TRUE (firstText.contains ("0.30000000000000004") && firstText.contains ("1.7976931348623157e+308")) << firstText.substring (0, 400);
    removeSettings();
}

// A number that neither a double nor a 64-bit integer holds is never read as another (2^63 as -2^63,
// 10^21 as 5076944270305263616, 2^64 + 1 as 1, 1e400 as infinity and then null): its entry is left
// out with the notice, and the file stays as it is, with a copy beside it, until the user saves.
TEST (SettingsValues, ANumberNothingHoldsIsLeftOutWithTheNoticeAndTheFileKept)
{
    const std::pair<const char*, const char*> numbers[] = { { "9223372036854775808", "a whole number too large to be kept" },
                                                            { "18446744073709551616", "a whole number too large to be kept" },
                                                            { "-9223372036854775809", "a whole number too large to be kept" },
                                                            { "1000000000000000000000", "a whole number too large to be kept" },
                                                            { "1e400", "a number too large to be kept" },
                                                            { "-1e400", "a number too large to be kept" },
                                                            { "1e-400", "a number too small to tell from zero" } };

    for (const auto& [number, why] : numbers)
    {
        for (const auto where : { "parametersFloat", "categoryOrder" })
        {
            SCOPED_TRACE (juce::String (number) + " in " + where);
            const auto big = juce::String (where) == "categoryOrder" ? juce::String ("\"categoryOrder\": ") + number
                                                                      : juce::String ("\"parametersFloat\": {\"gain\": ") + number + "}";
            writeRawSettings ({ { "presets", presetsText ("{\"name\": \"Kept\", \"user\": true}, {\"name\": \"Big\", \"user\": true, " + big
                                                          + "}, {\"name\": \"\\ud83c\\udfb5\", \"user\": true, \"parametersFloat\": {\"gain\": 5e-324}}") } });
            const auto before = settingsFile().loadFileAsString();

            {
                Loudness engine;
                EXPECT_TRUE (userPreset (engine, "Kept").isObject());
                EXPECT_TRUE (identicalJson (userPreset (engine, juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5"))["parametersFloat"]["gain"], 4.9406564584124654e-324));
                EXPECT_FALSE (userPreset (engine, "Big").isObject());
                EXPECT_TRUE (engine.getSettingsNotice().contains ("(\"Big\"), holding " + juce::String (number) + ", " + why))
                    << engine.getSettingsNotice();
                EXPECT_TRUE (engine.areSavesHeld());
            }

            EXPECT_EQ (settingsFile().loadFileAsString(), before);
            ASSERT_EQ (damagedCopies().size(), 1);
            EXPECT_EQ (damagedCopies()[0].loadFileAsString(), before);
        }
    }

    // A default preset holding one is left out whole, and said so.
    writeRawSettings ({ { "defaultPreset", "{\"name\": \"Big\", \"categoryOrder\": 18446744073709551617}" } });
    {
        Loudness engine;
        EXPECT_TRUE (engine.getJsonSlot (LoudnessGlobals::defaultPresetSlot).isVoid());
        EXPECT_TRUE (engine.getSettingsNotice().contains ("the default preset, holding 18446744073709551617, a whole number too large to be kept"))
            << engine.getSettingsNotice();
    }
    removeSettings();
}

// A name holding a character past 0xFFFF (written as two escapes) beside the numbers an earlier version
// wrote (the floats between 1e-5 and 1e-3 in their shortest digits, 0.0005000000237487257 for 0.0005),
// subnormals and 0e1000: every preset and theme is offered, the defaults too, each value the nearest
// double, and nothing is said.
TEST (SettingsValues, EscapedNamesBesideAnEarlierVersionsNumbersLoseNothing)
{
    std::vector<std::pair<std::string, double>> numbers = { { "1e-310", 1e-310 }, { "5e-324", 4.9406564584124654e-324 },
                                                            { "-1e-320", -1e-320 }, { "0e1000", 0.0 }, { "2.2250738585072009e-308", 2.2250738585072009e-308 } };
    for (const auto f : { 0.0005f, 1.0e-5f, 0.000123f, 0.00099999f, 0.00031415927f })
    {
        char digits[40];
        numbers.push_back ({ std::string (digits, std::to_chars (digits, digits + sizeof (digits), static_cast<double> (f)).ptr), f });
    }
    ASSERT_EQ (numbers[5].first, "0.0005000000237487257");

    juce::String members;
    for (size_t i = 0; i < numbers.size(); ++i)
        members << (i > 0 ? ", " : "") << "\"n" << static_cast<int> (i) << "\": " << numbers[i].first;
    const auto entry = [&members] (const char* name, const char* where, bool user) {
        return juce::String ("{\"name\": \"") + name + "\"" + (user ? ", \"user\": true" : "") + ", \"" + where + "\": {" + members + "}}";
    };

    writeRawSettings ({ { "presets", presetsText (entry ("\\ud83c\\udfb5 Warm", "parametersFloat", true) + ", " + entry ("Plain", "parametersFloat", true)
                                                  + ", " + entry ("\\ud83d\\ude00", "parametersFloat", true)) },
                        { "themes", "{\"themes\": [" + entry ("\\ud83c\\udf19 Night", "parametersFloat", true) + "]}" },
                        { "defaultPreset", entry ("\\ud83c\\udfb5 Start", "parametersFloat", false) },
                        { "defaultTheme", entry ("\\ud83c\\udf19 Night", "parametersFloat", false) } });

    const auto expectValues = [&numbers] (const juce::var& holder, const juce::String& what) {
        ASSERT_TRUE (isJsonObject (holder)) << what;
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_TRUE (identicalJson (holder["parametersFloat"][juce::Identifier ("n" + juce::String (static_cast<int> (i)))], numbers[i].second))
                << what << ": " << numbers[i].first;
    };
    const auto note = juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 "), moon = juce::String::fromUTF8 ("\xf0\x9f\x8c\x99 ");

    for (int start = 0; start < 2; ++start) // as read, and as this version saved it
    {
        SCOPED_TRACE (start == 0 ? "as read" : "after a save");
        Loudness engine;
        EXPECT_TRUE (engine.getSettingsNotice().isEmpty()) << engine.getSettingsNotice();
        EXPECT_FALSE (engine.areSavesHeld());
        for (const auto& name : { note + "Warm", juce::String ("Plain"), juce::String::fromUTF8 ("\xf0\x9f\x98\x80") })
            expectValues (userPreset (engine, name), name);

        juce::var theme;
        for (const auto& candidate : *engine.getJsonSlotMember (LoudnessGlobals::themesSlot).getArray())
            if (candidate["name"].toString() == moon + "Night")
                theme = candidate;
        expectValues (theme, "the theme");
        expectValues (engine.getJsonSlot (LoudnessGlobals::defaultPresetSlot), "the default preset");
        EXPECT_EQ (engine.getJsonSlot (LoudnessGlobals::defaultPresetSlot)["name"].toString(), note + "Start");
        expectValues (engine.getJsonSlot (LoudnessGlobals::defaultThemeSlot), "the default theme");

        if (start == 0)
            saveWithExtra (engine, 1);
    }
    EXPECT_TRUE (storedPresetsText().contains ("\\ud83c\\udfb5 Warm")) << storedPresetsText().substring (0, 300);
    removeSettings();
}

// A file that gives a value twice (which the framework never writes) loses neither: the collections
// show the entries of both, the first of a name winning, and any other value is the first one. The
// notice tells of it, a copy is kept, and the file is written over only by the user's save.
TEST (SettingsValues, AValueGivenTwiceKeepsTheUsersPresets)
{
    const auto mineA = "{\"name\": \"Mine A\", \"user\": true, \"parametersFloat\": {\"knee\": 1}}";
    const auto otherA = "{\"name\": \"Mine A\", \"user\": true, \"parametersFloat\": {\"knee\": 9}}";
    const auto mineB = "{\"name\": \"Mine B\", \"user\": true}";

    for (const auto userPresetsFirst : { true, false })
    {
        SCOPED_TRACE (userPresetsFirst ? "the user's presets first" : "the user's presets second");
        const auto mine = presetsText (juce::String (mineA) + ", " + mineB);
        const auto other = presetsText (otherA);
        writeRawSettings ({ { "presets", userPresetsFirst ? mine : other }, { "exportPattern", "first" },
                            { "presets", userPresetsFirst ? other : mine }, { "exportPattern", "second" } });
        const auto before = settingsFile().loadFileAsString();

        {
            Loudness engine;
            EXPECT_TRUE (userPreset (engine, "Mine B").isObject());
            EXPECT_EQ (static_cast<int> (userPreset (engine, "Mine A")["parametersFloat"]["knee"]), userPresetsFirst ? 1 : 9);
            EXPECT_EQ (engine.getExportPattern(), "first");
            EXPECT_TRUE (engine.getSettingsNotice().contains ("\"presets\" more than once")) << engine.getSettingsNotice();
        }
        EXPECT_EQ (settingsFile().loadFileAsString(), before);
        ASSERT_EQ (damagedCopies().size(), 1);

        // The user's save writes what is shown, once.
        {
            Loudness engine;
            saveWithExtra (engine, 1);
        }
        const auto after = settingsFile().loadFileAsString();
        EXPECT_EQ (after.indexOf ("name=\"presets\""), after.lastIndexOf ("name=\"presets\""));
        Loudness engine;
        EXPECT_TRUE (engine.getSettingsNotice().isEmpty()) << engine.getSettingsNotice();
        for (const auto* name : { "Mine A", "Mine B", "Extra" })
            EXPECT_TRUE (userPreset (engine, name).isObject()) << name;
    }
    removeSettings();
}

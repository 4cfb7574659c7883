// A JSON list (or any value of another form) where the settings hold an object: the entry is
// left out with the notice that other damaged entries get, and no road reads into it.
#include "../support/SettingsFileFixtures.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessPresets.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// The path is asked for at each call and not kept, so the helper and the tests below name one file
// without sharing any state of their own.
juce::File settingsFile() { return LoudnessGlobals::getGlobalSettingsFile(); }

// Takes the settings file and whatever lies beside it under the same name plus a dot, so a file
// such as the ".pending-999999-abc" one written further down goes too. Run before an engine is
// made, it ensures that nothing from an earlier case or round is read or merged by the next start.
void removeSettingsAndCopies()
{
    const auto settings = settingsFile();
    settings.deleteFile();
    for (auto& f : settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, settings.getFileName() + ".*"))
        f.deleteFile();
}

// A value that is not an array gives false and does not fail, so a slot that came out in another
// form shows as a missing entry. The comparison is exact, on the "name" member alone.
bool holdsEntryNamed (const juce::var& collection, const juce::String& name)
{
    if (const auto* entries = collection.getArray())
        for (const auto& e : *entries)
            if (e["name"].toString() == name)
                return true;
    return false;
}

/** Every road that reads stored entries: applying each preset and theme, the arrangement defaults, a save. */
void useEverything (Loudness& engine)
{
    // Both stores are parts of the one engine and have members of the same names, such as
    // applyDefaultPreset. The cast says which of the two a call goes to.
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (engine);

    // The stores are two instantiations of one template, hence the generic parameter. The
    // collection is held in a local for the whole loop, so the pointer from getArray stays good
    // while entries are applied; a collection that is no array is passed over.
    const auto applyAll = [] (auto& store) {
        if (const auto collection = store.getCollection(); collection.getArray() != nullptr)
            for (const auto& entry : *collection.getArray())
            {
                store.applyResetOnPresetLoad (entry);
                // The flag is tried both ways for the same entry, after the reset, so neither
                // value's path is left out.
                store.applyPreset (entry, true);
                store.applyPreset (entry, false);
            }
    };
    applyAll (presets);
    applyAll (themes);

    presets.applyDefaultPreset();
    themes.applyDefaultPreset();
    presets.findMatchingPreset();

    LoudnessChannelArrangement stereo (2);
    // The answers are dropped on purpose: what counts is that the lookup returns. In the case
    // whose "counts" hold [1], [] and an object for 2 channels, the count 2 meets an arrangement
    // that is itself a list, while 1 and 8 have no entry of their own.
    for (const auto count : { 1, 2, 8 })
        engine.getDefaultArrangementForChannelCount (count);
    engine.saveDefaultArrangement (stereo, 2, false);
    engine.saveDefaultArrangement (stereo, 2, true);
    engine.saveChannelArrangementPreset (engine.getStoredArrangementPresets());
    // The save comes last, so it has to write what the calls above left in the slots. It must
    // succeed whatever form the stored values had when the engine started.
    EXPECT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();
}
} // namespace

TEST (SettingsEntryForms, AnEntryOfAnotherFormIsLeftOutWithTheNoticeAndTheRestIsUsed)
{
    const juce::String mine (R"({"name": "Mine", "user": true, "parametersFloat": {"knee": 4}})");
    const juce::String myTheme (R"({"name": "My theme", "user": true, "parametersFloat": {"sourceR": 0.5}})");
    const juce::String myArrangement (R"({"name": "My arrangement", "user": true, "arrangement": {"channels": [{"type": 1}, {"type": 2}]}})");

    // One damaged settings value. It is written under its key as the sole content of the file, so
    // a notice that appears can be put down to that value.
    struct Case
    {
        const char* what;
        const char* key;
        juce::String value;
        const char* kept;          ///< the entry of the right form beside the bad one; null for a single entry
        // Null where no notice is asked for; the test then does not look at the notice at all,
        // neither for its text nor for its being empty.
        const char* noticeSays;
    };
    // Entries are numbered from 1 in the notice: with [1, 2] placed before "Mine" it says entry 1,
    // with [] placed after it entry 2. In the bare list the values [], 3, "x" and null are the
    // four that are no objects, which gives "4 of the presets". An entry that has a readable name
    // is quoted by it, as with "Odd".
    const Case cases[] = {
        { "a preset that is [1,2]", "presets", "{\"presets\": [[1, 2], " + mine + "]}", "Mine", "1 of the presets (entry 1" },
        { "a preset that is []", "presets", "{\"presets\": [" + mine + ", []]}", "Mine", "1 of the presets (entry 2" },
        { "presets stored bare, one a list", "presets", "[[], 3, \"x\", null, " + mine + "]", "Mine", "4 of the presets" },
        { "a preset whose options are a list", "presets", "{\"presets\": [{\"name\": \"Odd\", \"user\": true, \"options\": []}, " + mine + "]}",
          "Mine", "(entry 1 (\"Odd\")" },
        { "a preset whose parameters are a list", "presets",
          "{\"presets\": [{\"name\": \"Odd\", \"user\": true, \"parametersFloat\": [1, 2]}, " + mine + "]}", "Mine", "(entry 1 (\"Odd\")" },
        { "a preset whose name is a list", "presets", "{\"presets\": [{\"name\": [], \"user\": true}, " + mine + "]}", "Mine", "(entry 1" },
        { "a theme that is [1,2]", "themes", "{\"themes\": [[1, 2], " + myTheme + "]}", "My theme", "1 of the themes (entry 1" },
        { "an arrangement preset that is []", "channelArrangementPresets",
          "{\"channelArrangementPresets\": [[], " + myArrangement + "]}", "My arrangement", "of the \"channelArrangementPresets\"" },
        { "a default preset that is []", "defaultPreset", "[]", nullptr, "the default preset, which is not an object" },
        { "a default preset that is [1,2]", "defaultPreset", "[1, 2]", nullptr, "the default preset, which is not an object" },
        { "a default theme that is []", "defaultTheme", "[]", nullptr, "the default theme, which is not an object" },
        // The defaults of the arrangements are one object: another form gives the factory's, as before.
        { "arrangement defaults that are []", "channelArrangementDefaults", "[]", nullptr, nullptr },
        { "arrangement defaults holding []", "channelArrangementDefaults", "{\"channelArrangementDefaults\": []}", nullptr, nullptr },
        { "arrangement defaults whose entries are lists", "channelArrangementDefaults",
          "{\"channelArrangementDefaults\": {\"all\": [], \"counts\": [[1], [], {\"channelCount\": 2, \"arrangement\": [1]}]}}", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeSettingsAndCopies();
        juce::StringPairArray values;
        values.set (c.key, c.value);
        // This has to come before the engine is made, as the notice and the slots checked below
        // are those its start produces. An assertion, since without the file the case would run on
        // factory content and show nothing.
        ASSERT_TRUE (SettingsFileFixtures::writeOldForm (settingsFile(), values));

        Loudness engine;
        const auto notice = engine.getSettingsNotice();
        if (c.noticeSays != nullptr)
        {
            EXPECT_TRUE (notice.contains ("could not be read whole")) << notice;
            EXPECT_TRUE (notice.contains (c.noticeSays)) << notice;
        }

        if (c.kept != nullptr)
        {
            // Any key other than the two named here ends at the arrangement presets. A new case
            // that sets kept under another key needs its own branch, or the entry is looked for in
            // the wrong slot.
            const auto slot = juce::String (c.key) == "presets" ? LoudnessGlobals::presetsSlot
                            : juce::String (c.key) == "themes"  ? LoudnessGlobals::themesSlot
                                                                : LoudnessGlobals::channelArrangementPresetsSlot;
            EXPECT_TRUE (holdsEntryNamed (engine.getJsonSlotMember (slot), c.kept));
        }

        useEverything (engine);
    }

    removeSettingsAndCopies();
}

// The roads that take an entry handed to them (a host's program, the manager's actions, a
// capture's preset) meet one of another form without reading into it.
TEST (SettingsEntryForms, EveryRoadTakesAnEntryOfAnotherFormWithoutReadingIntoIt)
{
    removeSettingsAndCopies();
    Loudness engine;
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (engine);

    // The first four texts are no JSON objects; the rest are objects whose name, options or
    // parameters have an odd form. One engine takes them all in turn, so each text also meets the
    // state that the one before it left.
    const char* odd[] = { "[]", "[1, 2]", "3", "\"text\"", "{\"name\": \"Odd\", \"options\": []}", "{\"name\": \"Odd\", \"options\": [1]}",
                          "{\"name\": \"Odd\", \"options\": {\"version\": []}, \"parametersInt\": [], \"parametersBool\": [true]}",
                          "{\"name\": [], \"parametersFloat\": {\"knee\": []}}" };
    for (const auto* text : odd)
    {
        SCOPED_TRACE (text);
        const auto entry = juce::JSON::parse (text);
        // The expected answer is worked out from the entry: an object with a text as its name.
        // {"name": "Odd", "options": []} therefore counts as storable in spite of its options,
        // while [1, 2] and the entry whose name is [] do not.
        EXPECT_EQ (isStorablePresetEntry (entry), entry.getDynamicObject() != nullptr && entry["name"].isString());
        EXPECT_FALSE (presetForcesLoadPresetRanges (entry));

        const auto apply = [&entry] (auto& store) {
            store.applyResetOnPresetLoad (entry);
            store.applyPreset (entry, true);
            store.applyPreset (entry, false);
        };
        apply (presets);
        apply (themes);

        // Stored in place of a whole slot: the writers start an object of their own.
        for (const auto slot : { LoudnessGlobals::channelArrangementPresetsSlot, LoudnessGlobals::channelArrangementDefaultsSlot })
            engine.setJsonSlot (slot, entry);
        engine.setArrangementDefaults (entry);
        engine.saveDefaultArrangement (LoudnessChannelArrangement (2), 2, false);
        engine.saveChannelArrangementPreset (entry);
        // Asked after the 2-channel save above, so an arrangement must be there although the
        // defaults had just been replaced with the odd value.
        EXPECT_TRUE (engine.getDefaultArrangementForChannelCount (2).has_value());
        engine.loadArrangement (entry);
    }
}

// Random JSON values in every place of a settings file and of a pending file: never a crash, and
// the start always gives the factory presets.
TEST (SettingsEntryForms, RandomValuesInEveryPlaceNeverCrashAStart)
{
    // The fixed seed gives the same numbers on each run, so a round that fails, named by the
    // trace, can be run again as it was.
    std::mt19937 random (77);
    const char* shapes[] = { "[]", "[1, 2]", "[[]]", "{}", "3", "\"x\"", "null", "true", "[{}]", "{\"name\": []}",
                             "{\"name\": \"N\", \"user\": true, \"options\": []}", "{\"name\": \"N\", \"user\": true, \"parametersInt\": [1]}" };
    // Each call draws one number and moves the generator on, so an added or removed call changes
    // the content of all later rounds.
    const auto shape = [&] { return juce::String (shapes[random() % std::size (shapes)]); };
    const char* keys[] = { "presets", "themes", "channelArrangementPresets", "channelArrangementDefaults", "defaultPreset", "defaultTheme" };

    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        removeSettingsAndCopies();
        juce::StringPairArray values;
        // About half of the keys are left out. A key that is present gets either a bare shape or
        // two shapes in a list under its own name, for example {"themes": [[], 3]}.
        for (const auto* key : keys)
            if (random() % 2 == 0)
                values.set (key, random() % 2 == 0 ? shape() : "{\"" + juce::String (key) + "\": [" + shape() + ", " + shape() + "]}");
        ASSERT_TRUE (SettingsFileFixtures::writeOldForm (settingsFile(), values));

        // A pending file of a closed instance whose parts take random forms.
        const auto pending = settingsFile().getSiblingFile (settingsFile().getFileName() + ".pending-999999-abc");
        // Marked as changed, so that the random value is offered as something to merge and not
        // passed over as untouched.
        const auto slotRecord = [&] { return "{\"changed\": true, \"value\": {\"presets\": [" + shape() + "]}}"; };
        ASSERT_TRUE (pending.replaceWithText ("{\"pendingSettings\": 1, \"savedAt\": 1, \"saves\": [{\"scalars\": " + shape()
                                              + ", \"changedKeys\": [], \"slots\": {\"presets\": " + slotRecord() + "}}, " + shape() + "]}"));

        Loudness engine;
        // At least 36 and not exactly 36, because a shape such as the user preset "N" may be kept
        // beside the factory ones.
        EXPECT_GE (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), 36);
        useEverything (engine);
    }

    removeSettingsAndCopies();
}

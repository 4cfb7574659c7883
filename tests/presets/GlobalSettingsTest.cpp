// The global settings file: first run, slot merging, saving beside other instances,
// the process-wide settings and the UI scale texts.
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include "zyv_common/processor/PluginUserFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <thread>

namespace
{
// The path is asked of LoudnessGlobals on every call, so the tests work on the very file the
// engine loads and saves. That one file is shared by the tests, so a test that depends on stored
// values deletes or rewrites it first and does not rely on the order in which tests run.
juce::File settingsFile()
{
    return LoudnessGlobals::getGlobalSettingsFile();
}

/** Writes a settings file holding only these keys. */
void writeSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
{
    // A PropertiesFile loads what is already on disk when it is constructed, so without the
    // deletion older keys would be saved again beside the given ones.
    settingsFile().deleteFile();
    juce::PropertiesFile file (settingsFile(), {});
    for (const auto& [key, value] : values)
        file.setValue (key, value);
    // A failing ASSERT returns only from this helper, which is why the helper has to return void;
    // the calling test records the failure and goes on.
    ASSERT_TRUE (file.save());
}

juce::var slotMember (const Loudness& engine, LoudnessGlobals::Slot slot)
{
    return engine.getJsonSlotMember (slot);
}

// Each array element adds one string, even when it has no name or is no object: it then adds an
// empty one. Positions in the result therefore match positions in the array. A var that is no
// array gives an empty list.
juce::StringArray namesOf (const juce::var& array)
{
    juce::StringArray names;
    if (const auto* entries = array.getArray())
        for (const auto& e : *entries)
            names.add (e["name"].toString());
    return names;
}

// Builds a new slot value from the given list plus one user entry. The var must hold an array,
// because the pointer is dereferenced unchecked. The name goes into the JSON text unescaped, so a
// quote or backslash in it would spoil the parse.
juce::var withUserPreset (const juce::var& presetsArray, const juce::String& name)
{
    // The array is copied, so adding to it does not lengthen the list it came from; the entries
    // that are objects are still shared by reference.
    juce::Array<juce::var> entries (*presetsArray.getArray());
    entries.add (juce::JSON::parse ("{ \"name\": \"" + name + "\", \"user\": true, \"parametersFloat\": { \"knee\": 3 } }"));
    juce::var slot;
    setJsonProperty (slot, "presets", entries);
    return slot;
}
} // namespace

//==============================================================================
TEST (GlobalSettings, FirstRunWritesTheKeysWithTheirDefaults)
{
    settingsFile().deleteFile();
    {
        // The inner block destroys the engine before the file is read below, so whatever starting
        // and closing write is on disk by then.
        Loudness engine;
        EXPECT_EQ (slotMember (engine, LoudnessGlobals::presetsSlot).size(), 36);
        EXPECT_EQ (slotMember (engine, LoudnessGlobals::themesSlot).size(), 25);
        EXPECT_TRUE (engine.getJsonSlot (LoudnessGlobals::defaultPresetSlot).isVoid());
        EXPECT_EQ (engine.getExportPattern(), "%filename%-optimized");
        EXPECT_TRUE (LoudnessVisualSettings::copy().resetOnPresetLoad); // first run
        EXPECT_EQ (engine.getRangePresetCount (LoudnessGlobals::sourceRanges), 2);
        EXPECT_EQ (engine.getRangePresetCount (LoudnessGlobals::targetRanges), 11);
        EXPECT_EQ (engine.getRangePresetCount (LoudnessGlobals::visualRanges), 5);
        // Eleven target ranges have the indexes 0 to 10, so this is the last one; index 11 must
        // give a void var instead of reading past the end.
        EXPECT_EQ (engine.getRangePreset (LoudnessGlobals::targetRanges, 10)["name"].toString(), "Netflix (-27, -2)");
        EXPECT_TRUE (engine.getRangePreset (LoudnessGlobals::targetRanges, 11).isVoid());
        EXPECT_TRUE (engine.getRangePreset (7, 0).isVoid());
    }

    juce::PropertiesFile file (settingsFile(), {});
    for (const char* key : { "scaleFactor", "exportDirectory", "exportPattern", "renderBPP", "velocitySensitiveKnobs",
                             "resetOnPresetLoad", "loadPresetVisuals", "loadPresetRanges", "scaleFactorAxis", "meterFilename",
                             "panelFilename", "sliderFilename", "backgroundFilename", "meterExternal", "panelExternal",
                             "sliderExternal", "backgroundExternal", "defaultPreset", "presets", "themes", "paramsMigration",
                             "channelArrangementPresets", "channelArrangementDefaults" })
        EXPECT_TRUE (file.containsKey (key)) << key;

    // These keys stay out of the file although the engine just served 2 source, 11 target and 5
    // visual ranges: those entries do not need a stored copy.
    for (const char* key : { "shaders", "source", "target", "visual", "spl" })
        EXPECT_FALSE (file.containsKey (key)) << key;

    EXPECT_EQ (file.getValue ("exportPattern"), "%filename%-optimized");
    EXPECT_EQ (file.getValue ("defaultPreset"), "");
    EXPECT_EQ (file.getValue ("scaleFactor"), "100%");
    // The value is JSON text whose list sits in a member named like the key, hence the double
    // "presets". Index 35 is the last of the 36 entries.
    EXPECT_EQ (namesOf (juce::JSON::parse (file.getValue ("presets"))["presets"])[35], "Broadcast - ATSC A/85 Short Form");

    // Once the file exists, "resetOnPresetLoad" is off unless stored.
    file.removeValue ("resetOnPresetLoad");
    // The removal must be on disk before the next engine starts, since that engine reads the file
    // and not this object.
    ASSERT_TRUE (file.save());
    Loudness again;
    EXPECT_FALSE (LoudnessVisualSettings::copy().resetOnPresetLoad);
}

TEST (GlobalSettings, StoredSlotsMergeAfterTheFactoryEntries)
{
    writeSettings ({
        // a bare array (older form), a user entry, a factory name, a non-user entry, a name that is no text
        { "presets", R"([ { "name": "Mine", "user": true }, { "name": "Full Reset", "user": true, "parametersFloat": { "knee": 9 } },
                         { "name": "Edited", "user": false }, { "name": 12, "user": true }, 5, { "user": true } ])" },
        { "themes", R"({ "themes": [ { "name": "ZYV Red", "user": true }, { "name": "Night", "user": true } ] })" },
        { "shaders", R"({ "shaders": { "mine": "void main() {}" } })" },
        { "paramsMigration", R"({ "paramsMigration": { "parametersInt": [], "parametersFloat": [], "parametersBool": [] } })" },
        { "channelArrangementDefaults", R"({ "counts": [ { "count": 2 } ] })" },
        { "channelArrangementPresets", "not json" },
        { "defaultPreset", R"({ "name": "Start" })" },
    });

    Loudness engine;
    const auto presets = namesOf (slotMember (engine, LoudnessGlobals::presetsSlot));
    // 36 factory entries plus 3 of the 6 stored ones: "Mine", the user's "Full Reset" and the
    // nameless user entry. "Edited" is dropped as a non-user entry, the one named 12 because its
    // name is no text, and 5 because it is no object.
    ASSERT_EQ (presets.size(), 39);
    EXPECT_EQ (presets[0], "Full Reset");
    EXPECT_EQ (presets[36], "Mine");
    EXPECT_EQ (presets[37], "Full Reset (user)"); // a user entry named like a factory one stays beside it
    EXPECT_EQ (presets[38], ""); // a user entry without a name stays
    // The clash must not blend the two entries: the factory one at 0 keeps its empty parameter
    // list, and the stored knee of 9 stays with the renamed one at 37.
    EXPECT_EQ (slotMember (engine, LoudnessGlobals::presetsSlot)[0]["parametersFloat"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (static_cast<float> (slotMember (engine, LoudnessGlobals::presetsSlot)[37]["parametersFloat"]["knee"]), 9.0f);

    // 25 factory themes and both stored ones, again appended in stored order with only the
    // clashing name changed.
    EXPECT_EQ (namesOf (slotMember (engine, LoudnessGlobals::themesSlot)).size(), 27);
    EXPECT_EQ (namesOf (slotMember (engine, LoudnessGlobals::themesSlot))[25], "ZYV Red (user)");
    EXPECT_EQ (namesOf (slotMember (engine, LoudnessGlobals::themesSlot))[26], "Night");
    EXPECT_FALSE (slotMember (engine, LoudnessGlobals::shadersSlot).hasProperty ("mine"));
    // The file stores empty migration lists, and they must not displace the names the engine
    // brings itself.
    EXPECT_EQ (engine.getMigrationNames (1).size(), 103);
    // Here the stored value does count: one entry, as many as the file gives.
    EXPECT_EQ (slotMember (engine, LoudnessGlobals::channelArrangementDefaultsSlot)["counts"].size(), 1);
    // Text that does not parse affects its own key only. The slot still holds an array, and the
    // other keys are read as usual.
    EXPECT_TRUE (slotMember (engine, LoudnessGlobals::channelArrangementPresetsSlot).isArray());
    EXPECT_EQ (engine.getJsonSlot (LoudnessGlobals::defaultPresetSlot)["name"].toString(), "Start");

    // A factory entry renamed in memory is back under its name after a save and a load.
    slotMember (engine, LoudnessGlobals::presetsSlot)[1].getDynamicObject()->setProperty ("name", "Renamed");
    // The save has to come before the load, so that the renamed entry gets its chance to reach the
    // file and come back from it.
    ASSERT_TRUE (engine.saveGlobalSettings());
    engine.loadGlobalSettings();
    const auto reloaded = namesOf (slotMember (engine, LoudnessGlobals::presetsSlot));
    EXPECT_EQ (reloaded[1], "Mixing & Mastering - Tight (look-ahead)");
    EXPECT_FALSE (reloaded.contains ("Renamed"));
}

TEST (GlobalSettings, DamagedOrDeepTextFallsBackToTheFactoryCollections)
{
    // Three kinds of damage: nesting so deep that a parser recursing once per level could exhaust
    // the stack, valid JSON whose member is a number instead of a list, and deep objects that are
    // never closed.
    writeSettings ({ { "presets", juce::String::repeatedString ("[", 100000) },
                     { "themes", "{ \"themes\": 7 }" },
                     { "source", juce::String::repeatedString ("{\"a\":", 5000) } });
    Loudness engine;
    EXPECT_EQ (slotMember (engine, LoudnessGlobals::presetsSlot).size(), 36);
    EXPECT_EQ (slotMember (engine, LoudnessGlobals::themesSlot).size(), 25);
    // Damaged ranges differ from damaged presets and themes: the list is empty, not the 2 source
    // ranges of a first run.
    EXPECT_EQ (engine.getRangePresetCount (LoudnessGlobals::sourceRanges), 0); // left unparsed, never crashed on
}

TEST (GlobalSettings, ClosingOneInstanceKeepsWhatAnotherSavedMeanwhile)
{
    settingsFile().deleteFile();
    auto first = std::make_unique<Loudness>();
    auto second = std::make_unique<Loudness>();

    // The first adds a preset and saves; the second, opened before, adds its own and closes.
    first->setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (slotMember (*first, LoudnessGlobals::presetsSlot), "From first"));
    ASSERT_TRUE (first->saveGlobalSettings());
    second->setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (slotMember (*second, LoudnessGlobals::presetsSlot), "From second"));
    // Destroying the engine is what saves here. Its own list lacks "From first", so the save has
    // to combine its addition with what the file holds by now.
    second.reset();

    // The first closes without further changes: it must not write its older list back.
    first.reset();

    Loudness reader;
    const auto names = namesOf (slotMember (reader, LoudnessGlobals::presetsSlot));
    EXPECT_TRUE (names.contains ("From first"));
    EXPECT_TRUE (names.contains ("From second"));
    // 36 factory entries and the two added ones, so merging has neither lost nor doubled an entry.
    EXPECT_EQ (names.size(), 38);

    // A deletion in one instance survives another's unrelated save.
    auto other = std::make_unique<Loudness>();
    juce::Array<juce::var> kept;
    for (const auto& e : *slotMember (reader, LoudnessGlobals::presetsSlot).getArray())
        if (e["name"].toString() != "From first")
            kept.add (e);
    juce::var slot;
    setJsonProperty (slot, "presets", kept);
    // The slot is replaced by the list without "From first". Only a comparison with what this
    // instance loaded can tell a deleted entry from one that another instance added later.
    reader.setJsonSlot (LoudnessGlobals::presetsSlot, slot);
    ASSERT_TRUE (reader.saveGlobalSettings());
    // This instance was opened before the deletion and still has "From first" in memory. It
    // changed nothing itself, so closing it must not bring the entry back.
    other.reset();

    Loudness last;
    EXPECT_FALSE (namesOf (slotMember (last, LoudnessGlobals::presetsSlot)).contains ("From first"));
    EXPECT_TRUE (namesOf (slotMember (last, LoudnessGlobals::presetsSlot)).contains ("From second"));
}

TEST (GlobalSettings, AnEntryEditedInPlaceIsSavedBesideWhatAnotherInstanceSaved)
{
    settingsFile().deleteFile();
    {
        Loudness writer;
        writer.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (slotMember (writer, LoudnessGlobals::presetsSlot), "Mine"));
        ASSERT_TRUE (writer.saveGlobalSettings());
    }

    // Opened after "Mine" was saved but before "Other" is, so this instance knows the first and
    // not the second.
    auto editor = std::make_unique<Loudness>();
    {
        Loudness other;
        other.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (slotMember (other, LoudnessGlobals::presetsSlot), "Other"));
        ASSERT_TRUE (other.saveGlobalSettings());
    }

    // Changed through the store's shared reference, as the preset manager does: the save must see it as this instance's change.
    auto mine = static_cast<LoudnessPresets<PresetType::presets>&> (*editor).findPresetByName ("Mine");
    ASSERT_TRUE (mine.isObject());
    // No setter of the engine runs here, so the change can only be noticed by looking at the
    // entry's content when saving.
    mine.getDynamicObject()->setProperty ("description", "edited");
    ASSERT_TRUE (editor->saveGlobalSettings());
    editor.reset();

    Loudness reader;
    const auto names = namesOf (slotMember (reader, LoudnessGlobals::presetsSlot));
    EXPECT_TRUE (names.contains ("Other"));
    EXPECT_EQ (static_cast<LoudnessPresets<PresetType::presets>&> (reader).findPresetByName ("Mine")["description"].toString(), "edited");
}

TEST (GlobalSettings, AnEngineWritesOnlyWhatItChangedAndNothingWhenItChangedNothing)
{
    writeSettings ({ { "exportPattern", "mine" }, { "scaleFactor", "100%" } });
    auto engine = std::make_unique<Loudness>();

    // Another process saves a preset, a pattern and a scale meanwhile.
    {
        // Writing through a plain PropertiesFile bypasses the engine, which therefore still holds
        // "mine" and "100%" from its start.
        juce::PropertiesFile other (settingsFile(), {});
        other.setValue ("presets", R"({ "presets": [ { "name": "Theirs", "user": true } ] })");
        other.setValue ("exportPattern", "theirs");
        other.setValue ("scaleFactor", "150%");
        ASSERT_TRUE (other.save());
    }
    // Text and modification time are both kept: the text alone would not reveal a rewrite with
    // identical content.
    const auto before = settingsFile().loadFileAsString();
    const auto modified = settingsFile().getLastModificationTime();

    // Saving or closing without a change of its own writes nothing: the file stays as the other left it.
    EXPECT_TRUE (engine->saveGlobalSettings());
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    EXPECT_EQ (settingsFile().getLastModificationTime(), modified);

    // A change of its own is merged into what the other saved, and only that value is this engine's.
    engine->setExportDirectory ("/tmp/exports");
    engine.reset();

    juce::PropertiesFile file (settingsFile(), {});
    EXPECT_EQ (file.getValue ("exportDirectory"), "/tmp/exports");
    EXPECT_EQ (file.getValue ("exportPattern"), "theirs");
    EXPECT_EQ (file.getValue ("scaleFactor"), "150%");
    EXPECT_TRUE (file.getValue ("presets").contains ("Theirs"));
}

TEST (GlobalSettings, AUserEntryNamedLikeAFactoryOneIsKeptUnderANewNameAndSaidSo)
{
    // The raw string needs its own delimiter, because a name ending in "(user)" followed by a
    // quote contains the characters that would end a plain raw string.
    writeSettings ({ { "presets", R"json({ "presets": [ { "name": "Full Reset", "user": true, "parametersFloat": { "knee": 4 } },
                                                   { "name": "Full Reset (user)", "user": true },
                                                   { "name": "Broadcast - EBU R 128 Programme", "user": true },
                                                   { "name": "Full Reset", "user": true, "parametersFloat": { "knee": 5 } } ] })json" } });
    // New names avoid every name in use. The first "Full Reset" cannot become "(user)", since the
    // second stored entry has that name, so it gets "(user 2)"; the fourth finds both taken and
    // gets "(user 3)". The second clashes with no factory name and keeps its own.
    const juce::StringArray expected { "Full Reset (user 2)", "Full Reset (user)", "Broadcast - EBU R 128 Programme (user)", "Full Reset (user 3)" };
    {
        Loudness engine;
        const auto names = namesOf (slotMember (engine, LoudnessGlobals::presetsSlot));
        ASSERT_EQ (names.size(), 40);
        for (int i = 0; i < expected.size(); ++i)
            EXPECT_EQ (names[36 + i], expected[i]);
        // The two entries that shared a name are told apart by their knee values, 4 and 5, which
        // shows that each kept its own content and place.
        EXPECT_EQ (static_cast<float> (slotMember (engine, LoudnessGlobals::presetsSlot)[36]["parametersFloat"]["knee"]), 4.0f);
        EXPECT_EQ (static_cast<float> (slotMember (engine, LoudnessGlobals::presetsSlot)[39]["parametersFloat"]["knee"]), 5.0f);

        // Said once, naming both names; saves stay open (nothing is damaged).
        const auto notice = engine.takeSettingsNotice();
        EXPECT_TRUE (notice.contains ("\"Full Reset\" as \"Full Reset (user 2)\"")) << notice;
        EXPECT_TRUE (notice.contains ("\"Broadcast - EBU R 128 Programme (user)\"")) << notice;
        EXPECT_FALSE (engine.areSavesHeld());
    }

    // Closing wrote the new names, so the next start has nothing to rename or say.
    Loudness next;
    EXPECT_TRUE (next.getSettingsNotice().isEmpty()) << next.getSettingsNotice();
    const auto names = namesOf (slotMember (next, LoudnessGlobals::presetsSlot));
    for (const auto& name : expected)
        EXPECT_TRUE (names.contains (name)) << name;
    // Still 36 and 4: loading the renamed entries again adds no further copies.
    EXPECT_EQ (names.size(), 40);
}

TEST (GlobalSettings, StaleTemporaryCopiesAreClearedAtTheNextStartButNeverAnotherSavesCopy)
{
    writeSettings ({ { "exportPattern", "kept" } });
    const auto stale = settingsFile().getSiblingFile (".ZYV Kavrel.global_temp5eed1e55.settings");
    ASSERT_TRUE (stale.replaceWithText ("a copy a killed save left"));

    // While another process holds the lock its copy may be a save in flight: it stays.
    {
        // Declared before the engine and so destroyed after it: the lock is held during the
        // engine's whole life, its start and its closing included.
        const PluginUserFileLock other (settingsFile(), 0);
        ASSERT_TRUE (other.isLocked()) << other.getError();
        Loudness engine;
        EXPECT_TRUE (stale.existsAsFile());
    }

    // A start clears it where it finds the lock free at once: one in a moment when nothing of this
    // process holds it either (the closed instance's saving, however late a loaded machine runs it).
    for (int start = 0; start < 50 && stale.exists(); ++start)
    {
        // The first try runs at once and each later one waits 100 ms first, so 50 starts allow
        // about 4.9 seconds for the lock to become free.
        if (start > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        Loudness engine;
    }
    EXPECT_FALSE (stale.exists());
    // Clearing the copies must leave the settings file itself as it was.
    EXPECT_EQ (juce::PropertiesFile (settingsFile(), {}).getValue ("exportPattern"), "kept");
}

TEST (GlobalSettings, AFailedSaveKeepsTheOldFileAndSaysSo)
{
    // Messages the log gets while the test runs.
    struct Log : juce::Logger
    {
        void logMessage (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    } log;
    juce::Logger::setCurrentLogger (&log);

    writeSettings ({ { "exportPattern", "old" } });
    const auto before = settingsFile().loadFileAsString();

    // A full disk, as the system tells it (the file size limit works for every user, root too).
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error that the save can handle.
    const auto previousSignal = std::signal (SIGXFSZ, SIG_IGN);
    {
        Loudness engine;
        // The engine needs a change of its own, as it would otherwise write nothing and the save
        // could not fail.
        engine.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (slotMember (engine, LoudnessGlobals::presetsSlot), "Mine"));

        // Copying the old limits keeps the hard limit. Only the soft one is lowered, and a process
        // may raise that again without special rights.
        rlimit small = previous;
        small.rlim_cur = 1024;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

        EXPECT_FALSE (engine.saveGlobalSettings());
        EXPECT_TRUE (engine.getLastSaveError().contains ("could not be saved")) << engine.getLastSaveError();
        EXPECT_TRUE (engine.getLastSaveError().contains (settingsFile().getFullPathName())) << engine.getLastSaveError();
        // The failed save must not have touched the old file, not even cut it short.
        EXPECT_EQ (settingsFile().loadFileAsString(), before);
        // A further unsaved change; the engine is destroyed at the end of this block with the
        // limit still in force, so the closing save fails as well.
        engine.setExportPattern ("new");
    }
    // Restored only after the block, because the closing save is meant to meet the limit too.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousSignal);
    // The logger is kept as a bare pointer and not owned, so it has to be unset while the local
    // object still exists.
    juce::Logger::setCurrentLogger (nullptr);

    // Closing failed too: the old file is whole, and the log says that the changes are lost.
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
    // One message for the explicit save and one for closing; the checks below read the second.
    ASSERT_EQ (log.messages.size(), 2) << log.messages.joinIntoString ("\n");
    EXPECT_TRUE (log.messages[1].contains ("could not be saved") && log.messages[1].contains ("are lost")) << log.messages[1];
    EXPECT_TRUE (log.messages[1].contains ("disk full")) << log.messages[1];
    // A failed save also has to remove its own partly written copy from the folder.
    EXPECT_TRUE (settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, ".ZYV Kavrel.global_temp*").isEmpty());
}

TEST (GlobalSettings, ProcessWideSettingsRoundTripAndTheAxisScale)
{
    writeSettings ({ { "renderBPP", "16" }, { "velocitySensitiveKnobs", "1" }, { "loadPresetVisuals", "0" },
                     { "scaleFactorAxis", "85 %" }, { "panelFilename", "/tmp/panel.png" }, { "panelExternal", "1" } });
    {
        Loudness engine;
        // The engine's start has filled the process-wide record from the file; this takes a copy
        // of it. Keys missing from the file, such as "loadPresetRanges", read as false.
        const auto s = LoudnessVisualSettings::copy();
        EXPECT_EQ (s.renderBPP, 16);
        EXPECT_TRUE (s.velocitySensitiveKnobs);
        EXPECT_FALSE (s.loadPresetVisuals);
        EXPECT_FALSE (s.loadPresetRanges);
        EXPECT_FALSE (s.resetOnPresetLoad); // the file exists
        EXPECT_EQ (s.panelFilename, "/tmp/panel.png");
        EXPECT_TRUE (s.panelExternal);
        EXPECT_FLOAT_EQ (LoudnessGlobals::getScaleFactorAxis(), 0.85f);

        // Declared after the engine, so it is destroyed first, and the record is released before
        // the closing engine saves it.
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        access->scaleFactorAxis = "200%";
        access->loadPresetRanges = true;
    }
    // 200% lies outside the accepted range, so the factor in use falls back to 1 while the text
    // itself stays in the record.
    EXPECT_FLOAT_EQ (LoudnessGlobals::getScaleFactorAxis(), 1.0f);

    juce::PropertiesFile file (settingsFile(), {});
    EXPECT_EQ (file.getValue ("scaleFactorAxis"), "200%"); // stored unchanged
    EXPECT_TRUE (file.getBoolValue ("loadPresetRanges"));
    EXPECT_EQ (file.getIntValue ("renderBPP"), 16);
}

//==============================================================================
TEST (UiScale, TextsAreStoredAsWholePercentages)
{
    // One input text with three results: the text read back after setting it, the parsed factor,
    // and the choice number from 1 to 9 for 70% to 150% in steps of ten. For 120% that is (120 -
    // 70) / 10 + 1 = 6.
    struct Case { const char* text; const char* stored; float factor; int choice; };
    // Values outside 70 to 150 are not clamped: 69 and 151 both become 100%. "120abc" is refused
    // whole and not read as 120. 149.6 keeps the factor 1.496 but is stored and chosen as 150%.
    // 85% is valid yet no listed choice, so it gets choice 4, the one for 100%.
    const Case cases[] = {
        { "120%", "120%", 1.2f, 6 },   { "120 %", "120%", 1.2f, 6 }, { "120", "120%", 1.2f, 6 },
        { " 120% ", "120%", 1.2f, 6 }, { "69 %", "100%", 1.0f, 4 },  { "151 %", "100%", 1.0f, 4 },
        { "big", "100%", 1.0f, 4 },    { "", "100%", 1.0f, 4 },      { "149.6 %", "150%", 1.496f, 9 },
        { "70 %", "70%", 0.7f, 1 },    { "150%", "150%", 1.5f, 9 },  { "85%", "85%", 0.85f, 4 },
        { "120abc", "100%", 1.0f, 4 }, { "1,2", "100%", 1.0f, 4 },   { "nan", "100%", 1.0f, 4 },
        { "1e2", "100%", 1.0f, 4 },    { "100", "100%", 1.0f, 4 },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (PluginUiScale::parseScale (c.text), c.factor) << c.text;
        EXPECT_EQ (PluginUiScale::getScaleChoiceIndex (c.text), c.choice) << c.text;
        PluginUiScale::setScaleText (c.text);
        EXPECT_EQ (PluginUiScale::getScaleText(), c.stored) << c.text;
    }
    // The scale text is process-wide and outlives the test, so it is put back for whatever runs
    // next.
    PluginUiScale::reset();
    EXPECT_EQ (PluginUiScale::getScaleText(), "100%");
}

TEST (UiScale, ComboBoxesListTheNineChoicesAndStoreTheChosenOne)
{
    juce::ComboBox box;
    int changes = 0;
    box.onChange = [&] { ++changes; };
    PluginUiScale::fillComboBox (box, "Axis Scaling");
    ASSERT_EQ (box.getNumItems(), 9);
    EXPECT_EQ (box.getItemText (0), "70% Axis Scaling");
    // Item ids start at 1 because a ComboBox uses 0 for "nothing selected"; each id is the item's
    // index plus one.
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemText (8), "150% Axis Scaling");
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (PluginUiScale::getComboBoxText (box), "100%"); // no selection

    int stored = 0;
    // 130% gives (130 - 70) / 10 + 1 = 7. Neither 85% nor 200% is in the list, so both select id
    // 4, the 100% item.
    for (const auto& [text, id] : { std::pair<const char*, int> { "130%", 7 }, { "85%", 4 }, { "200%", 4 } })
    {
        PluginUiScale::setScaleText (text);
        PluginUiScale::bindComboBox (box, [&] { ++stored; });
        EXPECT_EQ (box.getSelectedId(), id) << text;
    }
    // Binding shows the current scale in the box and must not count as a choice, or merely opening
    // a window would store something.
    EXPECT_EQ (stored, 0);

    // The synchronous notification runs the callback before this call returns, so the results can
    // be checked without a message loop.
    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleText(), "70%");
    // The box was bound three times, yet one choice is stored once: a new binding replaces the
    // earlier one.
    EXPECT_EQ (stored, 1);
}

TEST (VisualSettings, VelocityKnobsAndPresetLoadTogglesFollowTheProcessWideRecord)
{
    settingsFile().deleteFile();
    LoudnessAudioProcessor processor ("ZYVTest");
    PluginGuiParameterComponents controls (processor, nullptr, false);
    // Three sliders that differ in style; only the rotary one dragged both horizontally and
    // vertically is expected to take the velocity mode.
    controls.sliders[0] = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    controls.sliders[1] = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    controls.sliders[2] = std::make_unique<juce::Slider> (juce::Slider::Rotary, juce::Slider::NoTextBox);

    juce::ToggleButton velocity;
    velocity.setToggleState (true, juce::dontSendNotification);
    // The handler is called directly, with the toggle set silently before, so its effect on the
    // record and on the sliders comes from this one call.
    onVelocitySensitiveKnobsChanged (velocity, controls);
    EXPECT_TRUE (LoudnessVisualSettings::copy().velocitySensitiveKnobs);
    EXPECT_TRUE (controls.sliders[0]->getVelocityBasedMode());
    EXPECT_FALSE (controls.sliders[1]->getVelocityBasedMode());
    EXPECT_FALSE (controls.sliders[2]->getVelocityBasedMode());

    {
        // The block gives the record back before the toggles are synchronised from it.
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        access->resetOnPresetLoad = false;
        access->loadPresetVisuals = true;
        access->loadPresetRanges = true;
    }
    juce::ToggleButton reset, visuals, ranges;
    // Each control starts opposite to the record: reset is on, the other two are off and ranges is
    // hidden. Every check below therefore proves a change.
    reset.setToggleState (true, juce::dontSendNotification);
    ranges.setVisible (false);
    int clicks = 0;
    for (auto* b : { &reset, &visuals, &ranges })
        b->onClick = [&] { ++clicks; };
    syncPresetLoadToggles (reset, visuals, ranges);
    EXPECT_FALSE (reset.getToggleState());
    EXPECT_TRUE (visuals.getToggleState());
    EXPECT_TRUE (ranges.getToggleState());
    EXPECT_TRUE (ranges.isVisible());
    // The toggles must be set without notification; a click would run their handlers as if the
    // user had changed the settings.
    EXPECT_EQ (clicks, 0);
}

// A damaged global settings file never costs the user's presets: it is kept as it was, a copy
// is left beside it, the user is told, and it is written over only by the user's own save.
// One bad entry costs only itself. Large preset lists load in linear time.
#include "../support/JsonIdentical.h"
#include "../support/SettingsFileFixtures.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace
{
juce::File settingsFile() { return LoudnessGlobals::getGlobalSettingsFile(); }

// A file that is missing or cannot be read gives an empty block, so it compares equal to an empty
// file.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Copies lie in the same folder as the settings file and carry its full name followed by
// ".damaged-" and a stamp.
juce::Array<juce::File> damagedCopies()
{
    return settingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, settingsFile().getFileName() + ".damaged-*");
}

/** Writes exactly these bytes, none included (the framework's replace deletes a file for no bytes). */
bool writeBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    // The stream opens an existing file at its end, so it is moved to the start and truncated
    // before writing. Otherwise the new bytes would follow the old ones.
    juce::FileOutputStream out (file);
    return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && out.write (data.getData(), data.getSize());
}

// Copies stay on disk after an engine closes, so tests that count them clear the folder first.
void removeDamagedCopies()
{
    for (auto& f : damagedCopies())
        f.deleteFile();
}

juce::StringArray userNames (const Loudness& engine)
{
    juce::StringArray names;
    // Anything but an array, such as a void value, gives an empty list of names.
    if (const auto* entries = engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        for (const auto& e : *entries)
            if (e["user"].isBool() && static_cast<bool> (e["user"]))
                names.add (e["name"].toString());
    return names;
}

/** A sound file as this version writes it: the factory presets, then "Mine 1" .. "Mine 3", and one user theme. */
juce::MemoryBlock soundFile()
{
    // Without the old file the engine starts with the factory presets alone, so the three added
    // below are the only user entries.
    settingsFile().deleteFile();
    removeDamagedCopies();
    {
        Loudness engine;
        auto slot = engine.getJsonSlot (LoudnessGlobals::presetsSlot);
        juce::Array<juce::var> entries (*engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray());
        entries.addArray (SettingsFileFixtures::userPresets (3));
        // Renames the last three entries. With 36 factory presets these are positions 36 to 38,
        // which become "Mine 1" to "Mine 3".
        for (int i = 0; i < 3; ++i)
            entries.getReference (entries.size() - 3 + i).getDynamicObject()->setProperty ("name", "Mine " + juce::String (i + 1));
        setJsonProperty (slot, "presets", entries);
        engine.setJsonSlot (LoudnessGlobals::presetsSlot, slot);
        EXPECT_TRUE (engine.saveGlobalSettings());
    }
    // Read after the engine has closed, so the bytes are those that remain on disk, including
    // anything written on closing.
    return bytesOf (settingsFile());
}

// The change receives the whole text and returns the whole new text, which becomes the file's
// bytes without a terminating zero.
juce::MemoryBlock withText (const juce::MemoryBlock& data, const std::function<std::string (std::string)>& change)
{
    const auto changed = change (data.toString().toStdString());
    return juce::MemoryBlock (changed.data(), changed.size());
}

/** The file's text with one preset's JSON replaced, as the framework escapes it in the attribute. */
std::string replaceInPreset (std::string text, const std::string& presetName, const std::string& from, const std::string& to)
{
    // The search for the member starts at the preset's name, so the first occurrence after it is
    // replaced. This needs the name to come before the member in the text. If either is missing
    // the result is empty, and the case then fails on its expected notice.
    const auto at = text.find ("&quot;" + presetName + "&quot;");
    const auto where = text.find (from, at);
    if (at == std::string::npos || where == std::string::npos)
        return {};
    return text.replace (where, from.size(), to);
}
} // namespace

TEST (SettingsDamage, ADamagedFileIsKeptReportedAndNotWrittenUntilTheUserSaves)
{
    // damage turns the bytes of the sound file into those of the case; userPresetsKept counts how
    // many of the three user presets must still load.
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock (const juce::MemoryBlock&)> damage;
        int userPresetsKept;
        const char* noticeNames; // a word the notice must hold
    };

    // Cuts directly before the marker. With the name of "Mine 3" as marker, that preset is left
    // unfinished while the two before it are complete.
    const auto cutAt = [] (const juce::MemoryBlock& d, const char* marker) {
        const auto text = d.toString();
        return juce::MemoryBlock (d.getData(), static_cast<size_t> (text.indexOf (marker)));
    };

    // Two sorts of damage are covered. Where the file itself is broken, what could still be read
    // is kept: 3, 2 or 0 presets. Where one preset is broken inside a readable file, it alone is
    // lost, so 3 become 2, and the notice names it or the text at fault.
    const Case cases[] = {
        { "a stray < between values",
          [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) { return t.replace (t.find ("<VALUE"), 0, "< "); }); }, 3, "damaged" },
        { "cut short inside the last user preset", [&] (const juce::MemoryBlock& d) { return cutAt (d, "&quot;Mine 3&quot;"); }, 2, "cut short" },
        { "cut short after the presets", [] (const juce::MemoryBlock& d) { return juce::MemoryBlock (d.getData(), d.getSize() - 20); }, 3, "cut short" },
        { "empty", [] (const juce::MemoryBlock&) { return juce::MemoryBlock(); }, 0, "empty" },
        { "binary", [] (const juce::MemoryBlock&) {
              // The generator has a fixed seed, so the 4096 bytes are the same in each run.
              juce::MemoryBlock b (4096);
              juce::Random r (5);
              r.fillBitsRandomly (b.getData(), b.getSize());
              return b; }, 0, "not a settings file" },
        { "200,000 nested elements", [] (const juce::MemoryBlock&) {
              // None of the elements is closed. A reader that recursed once per level could
              // exhaust the stack, so it has to stop at a depth limit and say so.
              const auto text = "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"x\">" + juce::String::repeatedString ("<a>", 200000);
              return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }, 0, "nests" },
        { "a NaN in one preset",
          [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) { return replaceInPreset (t, "Mine 2", "&quot;version&quot;: 2", "&quot;version&quot;: NaN"); }); }, 2, "Mine 2" },
        { "one preset nested too deep",
          [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) {
              // The 200 brackets are balanced, which leaves the depth as the reason to refuse the
              // preset.
              return replaceInPreset (t, "Mine 1", "&quot;version&quot;: 2", "&quot;version&quot;: " + std::string (200, '[') + std::string (200, ']')); }); }, 2, "Mine 1" },
        { "one preset nested too deep behind a string in single quotes",
          [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) {
              // The double quotes here stand inside single-quoted strings. A depth scan that knew
              // double quotes alone would take everything from the first to the second as one
              // string, overlook the 100,000 brackets between them, and pass them on to the
              // parser.
              return replaceInPreset (t, "Mine 1", "&quot;version&quot;: 2",
                                      "&quot;version&quot;: ['&quot;', " + std::string (100000, '[') + std::string (100000, ']') + ", '&quot;']"); }); }, 2, "Mine 1" },
        { "a number written --1 in one preset",
          [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) { return replaceInPreset (t, "Mine 2", "&quot;version&quot;: 2", "&quot;version&quot;: --1"); }); }, 2, "--1" },
        { "a presets value cut short inside", [] (const juce::MemoryBlock& d) { return withText (d, [] (std::string t) {
              // Quotes inside the value are written as entities, so the next plain quote is the
              // one that ends the attribute. Erasing up to it leaves the XML well formed and cuts
              // the JSON alone.
              const auto start = t.find ("&quot;Mine 3&quot;");
              const auto end = t.find ("\"", start);
              return t.erase (start, end - start); }); }, 2, "cut short" },
    };

    // Made once; the damage functions take it as const and return new bytes, so no case builds on
    // another's damage.
    const auto sound = soundFile();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cleared for each case, because exactly one copy is expected at its end.
        removeDamagedCopies();
        const auto damaged = c.damage (sound);
        ASSERT_TRUE (writeBytes (settingsFile(), damaged));

        {
            Loudness engine;
            EXPECT_EQ (userNames (engine).size(), c.userPresetsKept) << userNames (engine).joinIntoString (", ");
            // The factory presets do not come from the settings file, so all 36 are there even
            // when the file is empty or binary.
            EXPECT_EQ (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), 36 + c.userPresetsKept);
            // While saves are held, closing the engine does not write, which is what keeps the
            // damaged bytes in place.
            EXPECT_TRUE (engine.areSavesHeld());
            const auto notice = engine.getSettingsNotice();
            EXPECT_TRUE (notice.contains (settingsFile().getFullPathName())) << notice;
            EXPECT_TRUE (notice.contains (c.noticeNames)) << notice;
            EXPECT_TRUE (notice.contains ("until you save")) << notice;

            // The notice is shown once per engine.
            EXPECT_EQ (engine.takeSettingsNotice(), notice);
            EXPECT_TRUE (engine.takeSettingsNotice().isEmpty());
        }

        // Closing wrote nothing; a second start finds the same damage and adds no second copy.
        EXPECT_EQ (bytesOf (settingsFile()), damaged);
        { Loudness again; EXPECT_TRUE (again.areSavesHeld()); }
        const auto copies = damagedCopies();
        ASSERT_EQ (copies.size(), 1);
        EXPECT_EQ (bytesOf (copies[0]), damaged);
        // The stamp is eight digits, a dash and six digits: 8 + 1 + 6 = 15 characters, with the
        // dash at position 8.
        const auto stamp = copies[0].getFileName().fromLastOccurrenceOf (".damaged-", false, false);
        EXPECT_TRUE (stamp.length() == 15 && stamp[8] == '-' && stamp.removeCharacters ("-").containsOnly ("0123456789")) << stamp;
        EXPECT_EQ (bytesOf (settingsFile()), damaged);
    }

    // The user's save writes what is shown; the copy stays, and the next start reads whole.
    removeDamagedCopies();
    // The first case is used again because all three user presets survive it, so the save has
    // something complete to write.
    const auto strayed = cases[0].damage (sound);
    ASSERT_TRUE (writeBytes (settingsFile(), strayed));
    {
        Loudness engine;
        ASSERT_TRUE (engine.areSavesHeld());
        // An explicit save is allowed while saves are held, and it ends the hold.
        EXPECT_TRUE (engine.saveGlobalSettings());
        EXPECT_FALSE (engine.areSavesHeld());
    }
    ASSERT_EQ (damagedCopies().size(), 1);
    // The settings file has been replaced by now, so this copy is what still holds the damaged
    // bytes.
    EXPECT_EQ (bytesOf (damagedCopies()[0]), strayed);
    Loudness reader;
    EXPECT_TRUE (reader.getSettingsNotice().isEmpty());
    EXPECT_EQ (userNames (reader), juce::StringArray ({ "Mine 1", "Mine 2", "Mine 3" }));
    removeDamagedCopies();
}

// A path that is no regular file is treated more strictly than a damaged one: even the user's own
// save is refused, since writing would replace something that is not a settings file.
TEST (SettingsDamage, ASettingsPathThatIsNoRegularFileIsNeitherReadNorReplaced)
{
    settingsFile().deleteFile();
    removeDamagedCopies();
    // mkfifo does not create missing folders, so the parent has to exist first.
    settingsFile().getParentDirectory().createDirectory();
    ASSERT_EQ (mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

    {
        // A FIFO without a writer: opening it must not wait for one.
        Loudness engine;
        EXPECT_TRUE (engine.getSettingsNotice().contains ("not a regular file")) << engine.getSettingsNotice();
        // Nothing was read from the path, so the factory presets stand alone.
        EXPECT_EQ (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), 36);
        EXPECT_FALSE (engine.saveGlobalSettings());
    }

    EXPECT_FALSE (settingsFile().existsAsFile() && settingsFile().getSize() > 0);
    struct stat info {};
    ASSERT_EQ (stat (settingsFile().getFullPathName().toRawUTF8(), &info), 0);
    // The type is asked of the system, because a save that replaced the FIFO with a regular file
    // would leave the same name behind.
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (damagedCopies().isEmpty());
    // Removed so that later tests find a path they can write to.
    settingsFile().deleteFile();
}

TEST (SettingsDamage, RandomDamageNeverCrashesAndADetectedOneIsNeverWrittenOver)
{
    const auto sound = soundFile();
    // A fixed seed, and a generator whose sequence the standard defines, make a failing trial
    // repeatable by its number.
    std::mt19937 random (47);

    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE (trial);
        removeDamagedCopies();
        juce::MemoryBlock damaged (sound);
        auto* bytes = static_cast<std::uint8_t*> (damaged.getData());

        // Bit flips, mostly in the head where the root and the first values are; some cuts.
        for (int k = 0; k < 1 + trial % 5; ++k)
        {
            // Trials 0, 3, 6 and so on spread their flips over the whole file; the others stay
            // within its first 200 bytes. A trial makes one to five flips, for example five in
            // trial 4.
            const auto span = trial % 3 == 0 ? damaged.getSize() : std::min<size_t> (200, damaged.getSize());
            // Flips one bit of one byte. Two flips can meet on the same bit and cancel out, so a
            // trial may leave the file sound.
            bytes[random() % span] ^= static_cast<std::uint8_t> (1u << (random() % 8));
        }
        // Trials 3, 7, 11 and so on are also cut, to a length from 0 to one byte less than before.
        // The byte pointer must not be used after this, as resizing may move the data.
        if (trial % 4 == 3)
            damaged.setSize (random() % damaged.getSize());

        ASSERT_TRUE (writeBytes (settingsFile(), damaged));
        bool held = false;
        {
            Loudness engine;
            // A lower bound, because how many user presets survive depends on where the bits fell.
            EXPECT_GE (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), 36);
            held = engine.areSavesHeld();
            // The two always go together: saves are not held without telling the user, and no
            // notice appears while saving goes on as usual.
            EXPECT_EQ (held, engine.getSettingsNotice().isNotEmpty());
        }

        // Some damage cannot be detected, such as a flipped bit that turns one letter of a name
        // into another. The file then counts as sound and may be written, so nothing is compared.
        if (held)
        {
            EXPECT_EQ (bytesOf (settingsFile()), damaged);
            ASSERT_EQ (damagedCopies().size(), 1);
            EXPECT_EQ (bytesOf (damagedCopies()[0]), damaged);
        }
    }
    removeDamagedCopies();
}

// The old form has to load without being taken for damage, and must come back the same after a
// save in the present form.
TEST (SettingsDamage, TenThousandUserPresetsLoadAndOldFilesStillRead)
{
    // The form older versions wrote: multi-line JSON in an attribute, every quote and line end an entity.
    // 10,000 presets shaped like the factory ones, and some that hold every parameter.
    for (const auto& [count, entries] : { std::pair { 10000, SettingsFileFixtures::userPresets (10000) },
                                          std::pair { 300, SettingsFileFixtures::fullUserPresets (300) } })
    {
        SCOPED_TRACE (count);
        juce::StringPairArray values;
        const auto text = SettingsFileFixtures::presetsValue (entries);
        values.set ("presets", text);
        ASSERT_TRUE (SettingsFileFixtures::writeOldForm (settingsFile(), values));

        // Read value for value as the framework's parser reads the stored text, after the factory presets.
        const auto expected = juce::JSON::parse (text)["presets"];
        const auto factory = juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json))["presets"];
        // Used for the engine that read the old form and for the one that read the new. The size
        // is asserted first, since the samples below index up to the last entry; a failure there
        // leaves the lambda, not the test.
        const auto checkSample = [&] (const Loudness& engine) {
            const auto loaded = engine.getJsonSlotMember (LoudnessGlobals::presetsSlot);
            ASSERT_EQ (loaded.size(), factory.size() + count);
            for (const auto i : { 0, 1, 35 })
                EXPECT_TRUE (identicalJson (loaded[i], factory[i]));
            // Samples the start, middle and end of the user's part. With 300 presets these include
            // 150, 298 and 299, and the offset by the factory count skips the built-in entries.
            for (const auto i : { 0, 1, 2, 17, count / 2, count - 2, count - 1 })
                EXPECT_TRUE (identicalJson (loaded[factory.size() + i], expected[i])) << "user preset " << i;
        };

        {
            Loudness engine;
            EXPECT_TRUE (engine.getSettingsNotice().isEmpty()) << engine.getSettingsNotice();
            checkSample (engine);
            const auto names = userNames (engine);
            ASSERT_EQ (names.size(), count);
            // Names count from 1, so the entry at position 9,999 is "User 10000". This also shows
            // that the order was kept.
            EXPECT_EQ (names[count - 1], "User " + juce::String (count));
            // Writes the list back in the present form. The engine closes right after, before the
            // reader opens the same file.
            EXPECT_TRUE (engine.saveGlobalSettings());
        }

        // As written by this version: the same list comes back.
        Loudness reader;
        checkSample (reader);
    }
    // Leaves no list of thousands of presets for later tests to load.
    settingsFile().deleteFile();
}

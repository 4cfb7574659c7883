// Another process (a stopped or hung instance) holds the settings lock: no host call and no
// instance's creation or destruction waits for it, and every save lands once it lets go.
#include "../support/SettingsFileFixtures.h"
#include "../support/SettingsLockHolder.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
using SettingsFileFixtures::LockHolder;
using SettingsFileFixtures::withUserPreset;

// Reads the raw text of the file and not an engine, so it shows what has reached the disk. The
// presets are JSON inside a stored string, so the quotes around a name appear as \" or as &quot;,
// and both spellings are tried. Names come back in the order of the list here, not of the file,
// which lets a caller compare the joined text. A file that is missing gives an empty list.
juce::StringArray savedPresetNames()
{
    const auto text = LoudnessGlobals::getGlobalSettingsFile().loadFileAsString();
    juce::StringArray names;
    for (const auto* name : { "Live", "Closed 0", "Closed 1", "Closed 2", "Closed 3" })
        if (text.contains (juce::String ("\\\"") + name + "\\\"") || text.contains (juce::String ("&quot;") + name + "&quot;"))
            names.add (name);
    return names;
}

// Runs the call on the calling thread and returns its duration. The steady clock is used because a
// change of the system time cannot move it.
double millisecondsOf (const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (SettingsLockHeldElsewhere, HostCallsAndInstancesGoOnAndEverySaveLandsOnceTheLockIsFree)
{
    // Starting from no file keeps presets of earlier tests out of the names and the count checked
    // at the end.
    LoudnessGlobals::getGlobalSettingsFile().deleteFile();
    { Loudness first; } // the file exists, so later saves merge into it

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    juce::MemoryBlock state;
    // The state is taken before the lock is held, so that the setStateInformation call below has
    // real data to restore.
    processor.getStateInformation (state);

    LockHolder holder;
    // Without a lock held elsewhere all the calls below would pass and prove nothing, so the test
    // stops here if the holder did not get it.
    ASSERT_TRUE (holder.holds());

    // The user's save is left to the saving thread; the host's calls meanwhile, on a thread of their own.
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), "Live"));
    // A save that cannot write yet still reports success; isSavePending is what tells a waiting
    // save from one that is on disk.
    EXPECT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();
    EXPECT_TRUE (engine.isSavePending());

    // The calls run in this order against one processor. They sit in a table so that the loop
    // below can time each under its name and check the lock after it.
    const std::pair<const char*, std::function<void()>> hostCalls[] = {
        { "getNumPrograms", [&] { EXPECT_GT (processor.getNumPrograms(), 0); } },
        { "getProgramName", [&] { EXPECT_TRUE (processor.getProgramName (0).isNotEmpty()); } },
        { "setCurrentProgram", [&] { processor.setCurrentProgram (1); } },
        { "setStateInformation", [&] { processor.setStateInformation (state.getData(), static_cast<int> (state.getSize())); } },
        { "save again", [&] { EXPECT_TRUE (engine.saveGlobalSettings()); } },
        { "4 instances created and destroyed", [&] {
              // These instances change their presets but never call saveGlobalSettings. Whatever
              // is kept of "Closed 0" to "Closed 3" has to be handed on while the instance is
              // being destroyed, with the lock still held elsewhere.
              for (int i = 0; i < 4; ++i)
              {
                  auto instance = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
                  auto& globals = instance->getLoudness();
                  globals.setJsonSlot (LoudnessGlobals::presetsSlot,
                                       withUserPreset (globals.getJsonSlot (LoudnessGlobals::presetsSlot), "Closed " + juce::String (i)));
              }
          } },
    };

    for (const auto& [name, call] : hostCalls)
    {
        SCOPED_TRACE (name);
        // The call gets a thread of its own and get() waits for its end. The time is printed for
        // the reader and not checked, as a fixed limit would depend on the machine; the proof is
        // the check of the lock that follows.
        const auto ms = std::async (std::launch::async, [&call] { return millisecondsOf (call); }).get();
        std::cout << name << ": " << ms << " ms" << std::endl;

        // Returned while the other process still holds the lock: nothing waited for it.
        EXPECT_TRUE (holder.holds());
    }

    // Shows that the changes really are waiting: had one been written in spite of the lock, its
    // name would already be in the file.
    EXPECT_TRUE (savedPresetNames().isEmpty());
    // The closed instances' saves wait in this process's pending file too, which no opening of this process merges.
    EXPECT_EQ (LoudnessGlobals::findPendingFiles().size(), 1);
    { Loudness opened; }
    EXPECT_EQ (LoudnessGlobals::findPendingFiles().size(), 1);

    // Once it lets go, every save lands: the live instance's and the closed ones'.
    holder.release();
    // The saving thread writes in its own time, so the file is polled: up to 6000 pauses of 10 ms,
    // about a minute, ending early once five names are in the file and nothing is pending. Both
    // conditions are needed, since the names may be on disk a moment before the engine stops
    // reporting a waiting save.
    for (int i = 0; i < 6000 && (savedPresetNames().size() < 5 || engine.isSavePending()); ++i)
        juce::Thread::sleep (10);

    EXPECT_EQ (savedPresetNames().joinIntoString (", "), "Live, Closed 0, Closed 1, Closed 2, Closed 3");
    EXPECT_FALSE (engine.isSavePending());
    EXPECT_TRUE (LoudnessGlobals::findPendingFiles().isEmpty());

    // A second look through a fresh engine. The text search above cannot tell one copy of a preset
    // from two, whereas this count would be more than 5 if a merge had stored one twice.
    Loudness reader;
    int found = 0;
    for (const auto& entry : *reader.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        found += entry["name"].toString().startsWith ("Closed ") || entry["name"].toString() == "Live" ? 1 : 0;
    EXPECT_EQ (found, 5);
}

namespace
{
// Needs the presets slot to hold an array, as the pointer is used unchecked. An entry without a
// name adds an empty string, so the size of the result is the number of entries and the tests use
// it as such.
juce::StringArray presetNamesOf (const Loudness& engine)
{
    juce::StringArray names;
    for (const auto& entry : *engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        names.add (entry["name"].toString());
    return names;
}

// The pattern begins with the settings file's own name, so pending files and their ".damaged-"
// copies are covered. Names that start with a dot and the "quit-" markers are not; the tests that
// create those delete them themselves.
void removeSettingsAndPendingFiles()
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    settings.deleteFile();
    for (const auto& f : settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, settings.getFileName() + ".*"))
        f.deleteFile();
}
} // namespace

// A start while this process's saving thread waits for another process's lock: once that lock is
// free, the start merges what waited (its own try is not kept out by the saving thread's tries).
TEST (SettingsLockHeldElsewhere, AStartWhileThisProcessWaitsToSaveShowsWhatWaitedOnceTheLockIsFree)
{
    removeSettingsAndPendingFiles();
    { Loudness first; }
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();

    // Whether the start and the saving thread get in each other's way depends on how their tries
    // fall in time, so a single pass would show little.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        // Made anew in each round and before the engines, so that the save below finds the lock
        // taken and is left waiting.
        LockHolder holder;
        ASSERT_TRUE (holder.holds());

        // This process's save waits on its saving thread, which keeps trying.
        Loudness waiting;
        const auto live = "Live " + juce::String (round);
        waiting.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (waiting.getJsonSlot (LoudnessGlobals::presetsSlot), live));
        ASSERT_TRUE (waiting.saveGlobalSettings());
        // The round is about a start that competes with a waiting save, so it goes no further
        // unless one is waiting.
        ASSERT_TRUE (waiting.isSavePending());

        // What an ended process left waiting.
        const auto left = "Left " + juce::String (round);
        const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc" + juce::String (round));
        // Written by hand in the form of a pending file: one save in which only the presets are
        // marked as changed. Its "asRead" list is empty while its "value" list has one entry, so
        // the single difference to merge is the added preset.
        ASSERT_TRUE (pending.replaceWithText (
            R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {}, "changedKeys": [], "slots": {)"
            R"("defaultPreset": {"changed": false}, "themes": {"changed": false, "value": {"themes": []}},)"
            R"("channelArrangementPresets": {"changed": false, "value": {"channelArrangementPresets": []}},)"
            R"("channelArrangementDefaults": {"changed": false, "value": {"channelArrangementDefaults": {}}},)"
            R"("defaultTheme": {"changed": false},)"
            R"("presets": {"changed": true, "value": {"presets": [{"name": ")" + left + R"(", "user": true}]}, "asRead": {"presets": []}}}}]})"));

        // The order matters: the lock is let go first, and the engine made straight after has to
        // merge during its own start. The checks below do not poll, so a merge that came later
        // would fail them.
        holder.release();
        Loudness next;
        EXPECT_TRUE (presetNamesOf (next).contains (left)) << presetNamesOf (next).joinIntoString (", ");
        // A file that was merged must be gone, or the following start would meet the same changes
        // again.
        EXPECT_FALSE (pending.exists());
    }
    removeSettingsAndPendingFiles();
}

// One process of the quit cases: an instance saves a preset while another process holds the lock, then the process ends.
TEST (SettingsLockHeldQuitChild, SavesAPresetAndQuits)
{
    // The parent passes three parts joined with "|": the preset's name, the marker file's path and
    // the home folder. Any other number of parts means an ordinary run of the whole suite, where
    // this test has nothing to do and skips. None of the parts may contain a "|" itself.
    const auto job = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("ZYV_SETTINGS_QUIT_CHILD", {}), "|", "");
    if (job.size() != 3)
        GTEST_SKIP() << "started by SettingsLockHeldElsewhere.WhatAQuitLeftWaitingIsThereAtTheNextStart";

    // Done before the processor is made, so that paths taken from HOME lead to the parent's
    // settings, where the parent looks for the pending file.
    ASSERT_EQ (setenv ("HOME", job[2].toRawUTF8(), 1), 0);

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), job[0]));
    // Success is asserted although nothing can be written: the parent holds the lock for the whole
    // life of this process. The two checks below pin down what the user is told meanwhile.
    ASSERT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();
    EXPECT_TRUE (engine.isSavePending());
    EXPECT_TRUE (engine.getSaveStatus().contains ("wait to be saved")) << engine.getSaveStatus();

    // The quit starts here: the instance closes, then the process ends.
    ASSERT_TRUE (juce::File (job[1]).replaceWithText (juce::String (juce::Time::currentTimeMillis())));
}

// Each case runs this same program again as a child, lets it save and end while the lock is held,
// then lets the lock go and looks at what the next start shows. A real process is needed, because
// the saving thread and the static state of this one would outlive an instance closed here.
TEST (SettingsLockHeldElsewhere, WhatAQuitLeftWaitingIsThereAtTheNextStart)
{
    struct Case
    {
        const char* what;
        // False leaves the child, and then the next start, without any settings file to merge
        // into.
        bool fileBefore;
        // Puts a user preset named "Full Reset" into the file, which a start has to rename to
        // "Full Reset (user)". It has an effect only together with fileBefore.
        bool factoryNamedUserPreset;
        // How many children run. They run one after another, as the parent reads each one's output
        // to its end before it starts the next.
        int processes;
    };
    const Case cases[] = {
        { "a preset saved, then quit", true, false, 1 },
        { "first start without a settings file", false, false, 1 },
        { "a start that renames a user preset named like a factory one", true, true, 1 },
        { "two processes", true, false, 2 },
    };

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();

    for (int c = 0; c < static_cast<int> (std::size (cases)); ++c)
    {
        const auto& cs = cases[c];
        SCOPED_TRACE (cs.what);
        removeSettingsAndPendingFiles();

        if (cs.fileBefore)
        {
            // Written before the holder takes the lock, as this is a save like any other and has
            // to be on disk when the child starts.
            PluginSettingsFile file (settings);
            file.setValue ("presets", cs.factoryNamedUserPreset
                                          ? juce::String (R"({"presets": [{"name": "Full Reset", "user": true, "parametersFloat": {"knee": 4}}]})")
                                          : juce::String (R"({"presets": []})"));
            ASSERT_TRUE (file.save()) << file.getLastSaveError();
        }

        LockHolder holder;
        ASSERT_TRUE (holder.holds());

        juce::StringArray names;
        for (int p = 0; p < cs.processes; ++p)
        {
            // Case and process number make the name unique: the last case gives "Kept 3.0" and
            // "Kept 3.1". A preset left over from another case could therefore not pass for this
            // one.
            const auto name = "Kept " + juce::String (c) + "." + juce::String (p);
            names.add (name);
            const auto marker = settings.getSiblingFile ("quit-" + juce::String (p) + ".marker");
            marker.deleteFile();

            // The child inherits the variable. It is set just before the start and removed just
            // after it, so that nothing started later by this process takes itself for a quit
            // child.
            ASSERT_EQ (setenv ("ZYV_SETTINGS_QUIT_CHILD", (name + "|" + marker.getFullPathName() + "|"
                                                          + juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName())
                                                             .toRawUTF8(), 1), 0);
            juce::ChildProcess child;
            // The filter picks the one test that plays the quitting process; without it the child
            // would run the whole suite, this test included.
            ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_filter=SettingsLockHeldQuitChild.*" }));
            unsetenv ("ZYV_SETTINGS_QUIT_CHILD");

            const auto output = child.readAllProcessOutput(); // returns once the process has closed its output: at its end
            const auto ended = juce::Time::currentTimeMillis();
            ASSERT_TRUE (child.waitForProcessToFinish (60000));
            EXPECT_EQ (child.getExitCode(), 0u) << output;
            ASSERT_TRUE (marker.existsAsFile()) << output;
            // The marker holds the time at which the child began to close. Both ends of the
            // interval come from the wall clock, since they are taken in two processes. The number
            // is printed and not checked.
            std::cout << cs.what << ", process " << p << ": quit took " << ended - marker.loadFileAsString().getLargeIntValue()
                      << " ms with the lock held elsewhere" << std::endl;
            marker.deleteFile();
        }

        // Not saved, but kept: one pending file per process.
        EXPECT_TRUE (holder.holds());
        for (const auto& name : names)
            EXPECT_FALSE (settings.loadFileAsString().contains (name)) << name;
        // With two children there must be two files: a process that overwrote or took over the
        // other's pending file would lose that one's preset.
        EXPECT_EQ (LoudnessGlobals::findPendingFiles().size(), cs.processes);

        holder.release();

        {
            // The engine lives in a block of its own, so it is closed before the folder and the
            // file are examined.
            Loudness next;
            const auto shown = presetNamesOf (next);
            for (const auto& name : names)
                EXPECT_TRUE (shown.contains (name)) << name;
            if (cs.factoryNamedUserPreset)
            {
                EXPECT_TRUE (shown.contains ("Full Reset (user)")) << shown.joinIntoString (", ");
            }
            // A notice is accepted only in the case with the renamed preset; in the others a merge
            // that went well must have nothing to tell.
            EXPECT_TRUE (next.getSettingsNotice().isEmpty() || cs.factoryNamedUserPreset) << next.getSettingsNotice();
        }

        EXPECT_TRUE (LoudnessGlobals::findPendingFiles().isEmpty());
        EXPECT_TRUE (settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, settings.getFileName() + ".pending-*").isEmpty());
        for (const auto& name : names)
            EXPECT_TRUE (settings.loadFileAsString().contains (name)) << name;

        // Stored once: a later start finds it as it was.
        Loudness later;
        // 36 factory presets, one per child, and one more for the renamed preset: 37 in the first
        // case, 38 in the third and 38 with two processes. A higher number would mean that an
        // entry was stored twice.
        EXPECT_EQ (presetNamesOf (later).size(), 36 + cs.processes + (cs.factoryNamedUserPreset ? 1 : 0));
    }

    removeSettingsAndPendingFiles();
}

// A pending file that does not read as waiting changes is kept as a copy, never merged, and the start goes on.
TEST (SettingsPendingFiles, ADamagedOneIsKeptNotLoadedAndHoldsUpNoStart)
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    // The text that most cases below are derived from by replacing one stretch of it. A
    // replacement that finds no match returns the text unchanged, so whoever edits this line has
    // to edit the search texts as well, or those cases quietly repeat the second one.
    const juce::String slotAmongValues (
        R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {}}]})");

    struct Case
    {
        const char* what;
        juce::String text; ///< empty: a FIFO
    };
    // The cases go from text that is no JSON, through records and slots of the wrong form, to
    // single entries of the wrong form in an otherwise well-formed slot. All of them expect the
    // same outcome: nothing is taken from the file, not even in part.
    const Case cases[] = {
        { "not JSON", "{ \"pendingSettings\": 1, \"saves\": [ {" },
        { "a slot among the plain values", slotAmongValues },
        { "a preset collection of the wrong form", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                                            R"("scalars": {}, "changedKeys": [], "slots": {"presets": {"changed": true, "value": {"presets": 3}}})") },
        { "scalars that are a list", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"])",
                                                                R"("scalars": [], "changedKeys": [])") },
        { "a record that is a list", R"({"pendingSettings": 1, "savedAt": 1, "saves": [[1, 2]]})" },
        { "a slot record that is a list", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                                   R"("scalars": {}, "changedKeys": [], "slots": {"presets": []})") },
        { "a preset that is [1,2]", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                             R"("scalars": {}, "changedKeys": [], "slots": {"presets": {"changed": true, "value": {"presets": [[1, 2]]}}})") },
        { "a theme that is []", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                         R"("scalars": {}, "changedKeys": [], "slots": {"themes": {"changed": true, "value": {"themes": [[]]}}})") },
        { "an arrangement preset that is []", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                                       R"("scalars": {}, "changedKeys": [], "slots": {"channelArrangementPresets": {"changed": true, "value": {"channelArrangementPresets": [[]]}}})") },
        { "a preset whose options are a list", slotAmongValues.replace (R"("scalars": {"presets": "{\"presets\": []}"}, "changedKeys": ["presets"], "slots": {})",
                                                                        R"("scalars": {}, "changedKeys": [], "slots": {"presets": {"changed": true, "value": {"presets": [{"name": "X", "user": true, "options": []}]}}})") },
        { "a FIFO", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeSettingsAndPendingFiles();
        { Loudness first; }
        // Taken after a first start has written the file, so that the comparison below shows
        // whether the start with the damaged file changed anything.
        const auto before = settings.loadFileAsString();

        const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
        if (c.text.isEmpty())
            ASSERT_EQ (mkfifo (pending.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (pending.replaceWithText (c.text));
        // The FIFO is found by its name like the others, so it is the reading and not the search
        // that has to turn it away.
        ASSERT_EQ (LoudnessGlobals::findPendingFiles().size(), 1);

        {
            Loudness next;
            // 36 is the number of factory presets alone, so no entry of the pending file has
            // slipped in.
            EXPECT_EQ (presetNamesOf (next).size(), 36);
            EXPECT_TRUE (next.getSettingsNotice().contains (pending.getFullPathName())) << next.getSettingsNotice();
            EXPECT_TRUE (next.getSettingsNotice().contains ("Nothing of them was taken")) << next.getSettingsNotice();
        }
        EXPECT_EQ (settings.loadFileAsString(), before);

        const auto copies = settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, pending.getFileName() + ".damaged-*");
        if (c.text.isEmpty())
        {
            // There is no content to copy from a FIFO, and an attempt to do so would block just as
            // reading it would.
            EXPECT_TRUE (copies.isEmpty());
        }
        else
        {
            // Kept as it was, and out of the way of the next start.
            ASSERT_EQ (copies.size(), 1);
            EXPECT_EQ (copies[0].loadFileAsString(), c.text);
            EXPECT_TRUE (LoudnessGlobals::findPendingFiles().isEmpty());
        }
    }

    removeSettingsAndPendingFiles();
}

// A waiting preset (or theme, or arrangement preset) has no name to merge it by when it has none, an
// empty one or one that is no text: it is left out with the notice, the rest of the waiting changes
// land, and the pending file is kept as a copy. One the settings file held as it is stays.
TEST (SettingsPendingFiles, WaitingEntriesWithoutANameAreLeftOutWithTheNotice)
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    removeSettingsAndPendingFiles();
    { Loudness first; }

    // The built-in presets, parsed and written out again, so that the waiting changes can state
    // exactly what a first start has in its presets slot.
    const auto factory = toJsonText (juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json)), true, 15);
    // What stands between the first "[" and the last "]" is the bare list of entries. With the
    // brackets gone, more entries can be appended behind a comma and the whole put into a new
    // list.
    const auto factoryEntries = factory.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false);
    // The five ways to have no usable name: none at all, a number, an object, an empty text and a
    // list.
    const juce::String nameless[] = { R"({"user": true, "parametersFloat": {"knee": 1}})", R"({"name": 5, "user": true})",
                                      R"({"name": {"a": 1}, "user": true})", R"({"name": "", "user": true})", R"({"name": [], "user": true})" };
    // The order fixes the numbers that the notice must give: 36 factory presets come first,
    // "Named" is number 37, and the five without a name are 38 to 42.
    juce::String entries = factoryEntries + R"(, {"name": "Named", "user": true})";
    for (const auto& entry : nameless)
        entries << ", " << entry;
    // With the factory list as "asRead", the factory entries in "value" count as unchanged and
    // only what was appended is new. The themes bring one more entry with an empty name, to show
    // that the other collections follow the same rule.
    const auto text = R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {}, "changedKeys": [], "slots": {)"
                      R"("defaultPreset": {"changed": false}, "presets": {"changed": true, "value": {"presets": [)" + entries
                      + R"(]}, "asRead": )" + factory
                      + R"(}, "themes": {"changed": true, "value": {"themes": [{"name": "", "user": true}]}}, )"
                        R"("channelArrangementPresets": {"changed": false, "value": {"channelArrangementPresets": []}}, )"
                        R"("channelArrangementDefaults": {"changed": false, "value": {"channelArrangementDefaults": {}}}, )"
                        R"("defaultTheme": {"changed": false}}}]})";
    const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
    ASSERT_TRUE (pending.replaceWithText (text));

    // The first round merges the file and tells what was left out. The second reads just the
    // settings file, so it has to find the same presets and give no notice.
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start == 0 ? "the merging start" : "a later start");
        Loudness next;
        const auto names = presetNamesOf (next);
        // 36 factory presets and "Named"; the five entries without a name must not be counted in.
        EXPECT_EQ (names.size(), 37) << names.joinIntoString (", ");
        EXPECT_TRUE (names.contains ("Named"));
        EXPECT_FALSE (names.contains (""));
        // The count of the themes without the nameless one, which would make it 26.
        EXPECT_EQ (next.getJsonSlotMember (LoudnessGlobals::themesSlot).size(), 25);

        const auto notice = next.getSettingsNotice();
        if (start == 0)
        {
            EXPECT_TRUE (notice.contains (pending.getFullPathName()) && notice.contains ("without a name")) << notice;
            for (const auto* which : { "preset 38", "preset 39", "preset 40", "preset 41", "preset 42", "theme 1" })
                EXPECT_TRUE (notice.contains (which)) << which << ": " << notice;
            // Number 37 is "Named", which was taken, so the notice must not list it. This also
            // catches numbers that are off by one.
            EXPECT_FALSE (notice.contains ("preset 37")) << notice;
        }
        else
        {
            EXPECT_TRUE (notice.isEmpty()) << notice;
        }
    }

    EXPECT_FALSE (pending.exists());
    const auto copies = settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, pending.getFileName() + ".damaged-*");
    ASSERT_EQ (copies.size(), 1);
    EXPECT_EQ (copies[0].loadFileAsString(), text);

    // A nameless entry that the settings file held as it is, unchanged by the closed instance, stays in the file.
    removeSettingsAndPendingFiles();
    const juce::String heldNameless (R"({"user": true, "parametersFloat": {"knee": 7}})");
    {
        // Written with the framework's plain class, so the entry without a name gets into the file
        // exactly as it is given here.
        juce::PropertiesFile file (settings, {});
        file.setValue ("presets", R"({"presets": [)" + factoryEntries + ", " + heldNameless + "]}");
        ASSERT_TRUE (file.save());
    }
    // The entry is in the settings file, in "asRead" and in "value" alike. That makes it something
    // the closed instance merely carried along, not a new entry that needs a name to be merged by.
    const auto asRead = R"({"presets": [)" + factoryEntries + ", " + heldNameless + "]}";
    // Two replacements on the text from above: one puts the longer list into "asRead", the other
    // adds the same entry to "value" behind "Named". The five nameless entries remain in the text
    // and must still be left out.
    ASSERT_TRUE (pending.replaceWithText (text.replace (R"("asRead": )" + factory, R"("asRead": )" + asRead)
                                               .replace (R"({"name": "Named", "user": true})", R"({"name": "Named", "user": true}, )" + heldNameless)));
    Loudness next;
    // 36 factory presets, the nameless one that the file held, and "Named".
    EXPECT_EQ (presetNamesOf (next).size(), 38) << presetNamesOf (next).joinIntoString (", ");
    EXPECT_TRUE (presetNamesOf (next).contains ("Named"));
    removeSettingsAndPendingFiles();
}

// Waiting presets whose names hold a character past 0xFFFF (two escapes) beside subnormals, 0e1000 and
// the digits an earlier version wrote for floats between 1e-5 and 1e-3 all land, each value the nearest
// double; one holding 2^64 is left out with a notice that names it and why, and the rest land.
TEST (SettingsPendingFiles, EscapedNamesAndAnyNumberLandAndANumberNothingHoldsCostsOnlyItsPreset)
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    removeSettingsAndPendingFiles();
    { Loudness first; }

    // Each number as it stands in the JSON text, with the double that it must become. The last
    // expected value is a float widened to a double, which is not the same as the double nearest
    // to 1.2345e-5.
    const std::pair<const char*, double> numbers[] = { { "5e-324", 4.9406564584124654e-324 }, { "-1e-320", -1e-320 }, { "1e-310", 1e-310 },
                                                       { "0e1000", 0.0 }, { "0.0005000000237487257", 0.0005000000237487257 },
                                                       { "0.00001234499995916849", static_cast<double> (1.2345e-5f) } };
    juce::String members;
    // Gives the members running names, "n0": 5e-324, "n1": -1e-320 and so on, which the check
    // further down builds again from the same index.
    for (size_t i = 0; i < std::size (numbers); ++i)
        members << (i > 0 ? ", " : "") << "\"n" << static_cast<int> (i) << "\": " << numbers[i].first;

    const auto factory = toJsonText (juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json)), true, 15);
    const auto factoryEntries = factory.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false);
    // The preset that cannot be kept stands between two good ones. Behind the 36 factory entries
    // they are 37, 38 and 39, so "Last" shows that reading goes on after the loss.
    // 18446744073709551616 is one more than the largest unsigned 64-bit integer.
    const auto entries = factoryEntries + R"(, {"name": "\ud83c\udfb5 Warm", "user": true, "parametersFloat": {)" + members + "}}"
                       + R"(, {"name": "Big", "user": true, "categoryOrder": 18446744073709551616})"
                       + R"(, {"name": "\ud83d\ude00 Last", "user": true, "parametersFloat": {)" + members + "}}";
    const auto text = R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {}, "changedKeys": [], "slots": {)"
                      R"("defaultPreset": {"changed": false}, "presets": {"changed": true, "value": {"presets": [)" + entries
                      + R"(]}, "asRead": )" + factory
                      + R"(}, "themes": {"changed": false, "value": {"themes": []}}, )"
                        R"("channelArrangementPresets": {"changed": false, "value": {"channelArrangementPresets": []}}, )"
                        R"("channelArrangementDefaults": {"changed": false, "value": {"channelArrangementDefaults": {}}}, )"
                        R"("defaultTheme": {"changed": false}}}]})";
    const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
    ASSERT_TRUE (pending.replaceWithText (text));

    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE (start == 0 ? "the merging start" : "a later start");
        Loudness next;
        const auto names = presetNamesOf (next);
        // 36 factory presets and the two around "Big".
        EXPECT_EQ (names.size(), 38) << names.joinIntoString (", ");
        EXPECT_FALSE (names.contains ("Big"));

        for (const auto* name : { "\xf0\x9f\x8e\xb5 Warm", "\xf0\x9f\x98\x80 Last" })
        {
            // Stays empty when no entry has the name, so the assertion below stops the test before
            // the numbers of a missing preset are read.
            juce::var preset;
            for (const auto& entry : *next.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
                if (entry["name"].toString() == juce::String::fromUTF8 (name))
                    preset = entry;
            ASSERT_TRUE (preset.isObject()) << name;
            for (size_t i = 0; i < std::size (numbers); ++i)
            {
                const double read = preset["parametersFloat"][juce::Identifier ("n" + juce::String (static_cast<int> (i)))];
                // Compared by their bytes, so that a subnormal rounded to its neighbour or a zero
                // with the wrong sign is noticed. An ordinary comparison takes 0.0 and -0.0 for
                // equal.
                EXPECT_EQ (std::memcmp (&read, &numbers[i].second, sizeof (double)), 0) << numbers[i].first;
            }
        }

        const auto notice = next.getSettingsNotice();
        if (start == 0)
        {
            EXPECT_TRUE (notice.contains (pending.getFullPathName())) << notice;
            // Number 38 is "Big", the second entry after the 36 factory ones. The notice has to
            // repeat the number as it was written, since no type in the settings can hold it.
            EXPECT_TRUE (notice.contains ("preset 38 (\"Big\"), holding 18446744073709551616, a whole number too large to be kept")) << notice;
            EXPECT_TRUE (notice.contains ("the rest was taken")) << notice;
        }
        else
        {
            EXPECT_TRUE (notice.isEmpty()) << notice;
        }
    }

    // The file is kept as a copy for the preset it lost.
    EXPECT_FALSE (pending.exists());
    const auto copies = settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, pending.getFileName() + ".damaged-*");
    ASSERT_EQ (copies.size(), 1);
    EXPECT_EQ (copies[0].loadFileAsString(), text);
    removeSettingsAndPendingFiles();
}

// A file named like a pending file that is a link, another user's file or far too long for one
// is neither read (nothing through the link) nor copied; the start goes on with the notice.
TEST (SettingsPendingFiles, APlantedOneIsNeitherReadNorCopied)
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    // A well-formed set of waiting changes. If the file were read after all, "Planted" would be
    // merged and show up, so its absence cannot be put down to bad content.
    const juce::String waiting (R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {}, "changedKeys": [], "slots": {"presets": )"
                                R"({"changed": true, "value": {"presets": [{"name": "Planted", "user": true}]}}}}]})");

    struct Case
    {
        const char* what;
        // The part of the notice that gives the reason, which differs from case to case; the rest
        // of the notice is checked alike for all.
        const char* says;
        // Creates the odd file and returns false if a step of that failed, so that no case goes on
        // with a file of the wrong kind. Only the link uses the second path, as its target.
        std::function<bool (const juce::File& pending, const juce::File& elsewhere)> plant;
    };
    const Case cases[] = {
        { "a link to a private file", "is a link", [&] (const juce::File& pending, const juce::File& elsewhere) {
              return elsewhere.replaceWithText (waiting) && ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0600) == 0
                  && ::symlink (elsewhere.getFullPathName().toRawUTF8(), pending.getFullPathName().toRawUTF8()) == 0;
          } },
        { "another user's file", "is not your own", [&] (const juce::File& pending, const juce::File&) {
              // Only the superuser can give a file away; otherwise the case has nothing to show.
              return pending.replaceWithText (waiting) && (::geteuid() != 0 || ::chown (pending.getFullPathName().toRawUTF8(), 65534, 65534) == 0);
          } },
        { "a 2 GB file", "more than the", [] (const juce::File& pending, const juce::File&) {
              const PluginFileDescriptor out (::open (pending.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
              return out.fd >= 0 && ::ftruncate (out.fd, 2LL * 1024 * 1024 * 1024) == 0; // sparse: nothing written
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        removeSettingsAndPendingFiles();
        { Loudness first; }
        const auto before = settings.loadFileAsString();

        const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
        // Lies beside the settings folder and not in it, so neither the search for pending files
        // nor the clean-up comes across it. For that reason it is deleted by hand at the end of
        // the case.
        const auto elsewhere = settings.getParentDirectory().getSiblingFile ("private-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (c.plant (pending, elsewhere));
        if (std::string (c.what) == "another user's file" && ::geteuid() != 0)
        {
            removeSettingsAndPendingFiles();
            GTEST_SKIP() << "giving a file to another user needs the superuser";
        }
        // All of these files count as pending by their name. They have to be found first, or the
        // notice about them could not appear.
        ASSERT_EQ (LoudnessGlobals::findPendingFiles().size(), 1);

        // The file is left in its place, so the second start meets it again and has to refuse it
        // with the same notice.
        for (int start = 0; start < 2; ++start)
        {
            Loudness next;
            EXPECT_FALSE (presetNamesOf (next).contains ("Planted"));
            EXPECT_TRUE (next.getSettingsNotice().contains (pending.getFullPathName())) << next.getSettingsNotice();
            EXPECT_TRUE (next.getSettingsNotice().contains (c.says)) << next.getSettingsNotice();
            EXPECT_TRUE (next.getSettingsNotice().contains ("Nothing of them was taken")) << next.getSettingsNotice();
        }

        EXPECT_EQ (settings.loadFileAsString(), before);
        EXPECT_TRUE (settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, pending.getFileName() + ".damaged-*").isEmpty());
        // lstat looks at the link itself and does not follow it, so this holds only while the
        // planted entry is still there; a target that still exists would not be enough.
        struct stat info {};
        EXPECT_EQ (::lstat (pending.getFullPathName().toRawUTF8(), &info), 0); // left where it was, for the user to judge

        pending.deleteFile();
        elsewhere.deleteFile();
    }

    removeSettingsAndPendingFiles();
}

// A kept copy of a damaged pending file never has wider permissions than the file, and the
// hidden copy a writer killed mid-write left of its pending file goes at the next start.
TEST (SettingsPendingFiles, ACopyIsNoWiderThanTheFileAndAKilledWritersCopyGoes)
{
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    removeSettingsAndPendingFiles();
    { Loudness first; }

    const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
    ASSERT_TRUE (pending.replaceWithText ("{ not JSON"));
    // Narrowed explicitly, since a file made with the usual defaults would often be readable by
    // others. A copy created with those defaults would then differ from 0600 in the check below.
    ASSERT_EQ (::chmod (pending.getFullPathName().toRawUTF8(), 0600), 0);

    // A dead writer's hidden copy, one of a live writer (this process holds its pending file's lock), and others' files.
    const auto dead = settings.getSiblingFile ("." + settings.getFileName() + "_temp1a2b.pending-999998-def");
    const auto liveFile = settings.getSiblingFile (settings.getFileName() + ".pending-999997-aaa");
    const auto live = settings.getSiblingFile ("." + settings.getFileName() + "_temp3c4d.pending-999997-aaa");
    const auto unrelated = settings.getSiblingFile ("." + settings.getFileName() + "_tempxyz.pending-999996-bbb");
    for (const auto& f : { dead, live, unrelated })
        ASSERT_TRUE (f.replaceWithText ("{"));
    // Stands in for a writer at work. It is held to the end of the test and so through the start
    // below, which must take the lock as a sign to leave that writer's copy alone.
    const PluginUserFileLock liveWriter (liveFile, 0);
    ASSERT_TRUE (liveWriter.isLocked());

    {
        Loudness next;
        EXPECT_TRUE (next.getSettingsNotice().contains (pending.getFullPathName())) << next.getSettingsNotice();
    }

    const auto copies = settings.getParentDirectory().findChildFiles (juce::File::findFiles, false, pending.getFileName() + ".damaged-*");
    ASSERT_EQ (copies.size(), 1);
    struct stat info {};
    ASSERT_EQ (::stat (copies[0].getFullPathName().toRawUTF8(), &info), 0);
    // The mask keeps the permission bits and drops those for the kind of file.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (copies[0].loadFileAsString(), "{ not JSON");

    EXPECT_FALSE (dead.exists());
    EXPECT_TRUE (live.exists());
    EXPECT_TRUE (unrelated.exists());
    removeSettingsAndPendingFiles();
    // These two names begin with a dot, so the clean-up above does not match them.
    for (const auto& f : { live, unrelated })
        f.deleteFile();
}

namespace
{
/** Exactly the same JSON: members by name, kinds, and doubles to the bit (the framework's comparison lets 1e-16 pass). */
bool exactlySame (const juce::var& a, const juce::var& b)
{
    // Equal sizes, and each member of one found in the other, are enough for the same set of
    // names, since an object holds a name once. The order of the members is not compared.
    if (auto* objectA = a.getDynamicObject())
    {
        auto* objectB = b.getDynamicObject();
        if (objectB == nullptr || objectA->getProperties().size() != objectB->getProperties().size())
            return false;
        for (const auto& member : objectA->getProperties())
            if (const auto* other = objectB->getProperties().getVarPointer (member.name); other == nullptr || ! exactlySame (member.value, *other))
                return false;
        return true;
    }
    if (const auto* arrayA = a.getArray())
    {
        const auto* arrayB = b.getArray();
        if (arrayB == nullptr || arrayA->size() != arrayB->size())
            return false;
        for (int i = 0; i < arrayA->size(); ++i)
            if (! exactlySame (arrayA->getReference (i), arrayB->getReference (i)))
                return false;
        return true;
    }
    if (a.isDouble() && b.isDouble())
    {
        const double da = a, db = b;
        // By bytes, so that two doubles that differ in the last bit, or 0.0 and -0.0, are told
        // apart.
        return std::memcmp (&da, &db, sizeof (double)) == 0;
    }
    // Here the first value is neither object nor array, so the second must be neither as well. The
    // kinds have to match too: an integer 1 and a double 1.0 are different, and would show that a
    // number changed its type on its way through the file.
    return b.getDynamicObject() == nullptr && b.getArray() == nullptr && a.equalsWithSameType (b);
}
} // namespace

// The start that merges a pending file shows what it wrote without reading the file again: it shows
// exactly what a later start reads, also where the file's text does not give the merged values back
// as they were (more digits than are written, a character written as two escapes) or renames an entry.
TEST (SettingsPendingFiles, TheMergingStartShowsWhatALaterStartReads)
{
    struct Case
    {
        const char* what;
        const char* entries; ///< the user's presets, as JSON text
    };
    // Chosen so that writing and reading may change the value: 0.30000000000000004 needs 17
    // digits, and 3000000000 is beyond 2147483647 and does not fit a 32-bit integer. The last one
    // makes the start rename the entry, so the name shown has to be the new one as well.
    const Case cases[] = {
        { "values that read back as written", R"({"name": "Plain", "user": true, "parametersFloat": {"gain": 0.5, "big": 1234567.5}, "parametersInt": {"n": 3000000000}})" },
        { "a double of 17 digits", R"({"name": "Digits", "user": true, "parametersFloat": {"gain": 0.30000000000000004}})" },
        { "doubles between 1e-5 and 1e-3, which the framework writes with 16 digits and reads with 18 after the point",
          R"({"name": "Small", "user": true, "parametersFloat": {"a": 0.0001234567890123456, "b": 0.00001234567890123456, "c": 0.0009876543210987654}})" },
        { "the largest double and a subnormal one", R"({"name": "Ends", "user": true, "parametersFloat": {"max": 1.7976931348623157e308, "min": 5e-324}})" },
        { "a name past U+FFFF", "{\"name\": \"Face \\ud83d\\ude00\", \"user\": true}" },
        { "a factory preset's name", R"({"name": "Full Reset", "user": true, "parametersFloat": {"knee": 4}})" },
    };

    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    const auto factory = toJsonText (juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json)), true, 15);
    const auto factoryEntries = factory.fromFirstOccurrenceOf ("[", false, false).upToLastOccurrenceOf ("]", false, false);

    for (const auto& cs : cases)
    {
        SCOPED_TRACE (cs.what);
        removeSettingsAndPendingFiles();
        { Loudness first; } // the file as a first start writes it

        const auto ours = R"({"presets": [)" + factoryEntries + ", " + cs.entries + "]}";
        // Only the presets are marked as changed, and "asRead" is the factory list, so the case's
        // own entry is the single difference that the start has to merge.
        const auto pending = R"({"pendingSettings": 1, "savedAt": 1, "saves": [{"scalars": {}, "changedKeys": [], "slots": {)"
                             R"("defaultPreset": {"changed": false}, "presets": {"changed": true, "value": )" + ours + R"(, "asRead": )" + factory
                             + R"(}, "themes": {"changed": false, "value": {"themes": []}}, )"
                               R"("channelArrangementPresets": {"changed": false, "value": {"channelArrangementPresets": []}}, )"
                               R"("channelArrangementDefaults": {"changed": false, "value": {"channelArrangementDefaults": {}}}, )"
                               R"("defaultTheme": {"changed": false}}}]})";
        ASSERT_TRUE (settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc").replaceWithText (pending));

        // Declared outside the block, so the values outlast the engine they were taken from and
        // can be compared once it is closed.
        std::array<juce::var, LoudnessGlobals::numSlots> shown;
        {
            Loudness merging;
            // Makes sure that this engine is the one that merged; otherwise two plain starts would
            // be compared, which proves nothing.
            ASSERT_TRUE (LoudnessGlobals::findPendingFiles().isEmpty());
            for (int slot = 0; slot < LoudnessGlobals::numSlots; ++slot)
                shown[static_cast<size_t> (slot)] = merging.getJsonSlot (static_cast<LoudnessGlobals::Slot> (slot));
            EXPECT_EQ (presetNamesOf (merging).size(), 37);
        }

        Loudness later;
        // All slots are compared and not just the presets, since the merge writes the file as a
        // whole and could alter a slot that nobody changed.
        for (int slot = 0; slot < LoudnessGlobals::numSlots; ++slot)
            EXPECT_TRUE (exactlySame (shown[static_cast<size_t> (slot)], later.getJsonSlot (static_cast<LoudnessGlobals::Slot> (slot))))
                << LoudnessGlobals::getSlotKey (static_cast<LoudnessGlobals::Slot> (slot)) << ": "
                << toJsonText (shown[static_cast<size_t> (slot)], true, 15) << "\nlater: "
                << toJsonText (later.getJsonSlot (static_cast<LoudnessGlobals::Slot> (slot)), true, 15);
    }

    removeSettingsAndPendingFiles();
}

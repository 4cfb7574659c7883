// Several processes save presets into one global settings file at once, beside instances and
// standalone runs that open and close without changing anything: every preset survives.
#include "../support/SettingsFileFixtures.h"
#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using SettingsFileFixtures::withUserPreset;

constexpr int writers = 4, presetsPerWriter = 30;

// Writer and index together make each name unique, so the parent can rebuild the names and look
// for each one.
juce::String presetName (int writer, int n)
{
    return "Writer " + juce::String (writer) + " preset " + juce::String (n);
}

} // namespace

// One writer process: an instance that stays open and saves its presets one by one, as the
// preset manager does, while other instances open and close beside it.
TEST (GlobalSettingsProcessesChild, SavesItsPresetsOneByOne)
{
    // The job reads "home|writer", so "/tmp/h|2" gives two tokens. In an ordinary run the variable
    // is unset, the count is not 2 and the test is skipped.
    const auto job = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("ZYV_SETTINGS_CHILD", {}), "|", "");
    if (job.size() != 2)
        GTEST_SKIP() << "started by GlobalSettingsProcesses.ConcurrentSavesKeepEveryPreset";

    // Must come before the engine is constructed, so that its settings path resolves under the
    // parent's home.
    ASSERT_EQ (setenv ("HOME", job[0].toRawUTF8(), 1), 0);
    const int writer = job[1].getIntValue();

    Loudness engine;
    for (int n = 0; n < presetsPerWriter; ++n)
    {
        // Another process may write the file between this read and the save below, which is the
        // overlap the test provokes.
        engine.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), presetName (writer, n)));
        ASSERT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();

        // True for n = 0, 5, 10, 15, 20 and 25, so six short-lived instances per writer.
        if (n % 5 == 0)
            Loudness idle; // opened and closed without a change
    }
}

TEST (GlobalSettingsProcesses, ConcurrentSavesKeepEveryPreset)
{
    if (juce::SystemStats::getEnvironmentVariable ("ZYV_SETTINGS_PROCESSES", {}).isEmpty())
        GTEST_SKIP() << "runs as the CTest entry Presets.ConcurrentSaves, which declares its processors";

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The exact total checked at the end depends on starting without a settings file.
    LoudnessGlobals::getGlobalSettingsFile().deleteFile();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (int w = 0; w < writers; ++w)
    {
        // A child inherits the environment as it is at start, so each one keeps its own writer
        // number although the next pass overwrites the variable.
        ASSERT_EQ (setenv ("ZYV_SETTINGS_CHILD", (home.getFullPathName() + "|" + juce::String (w)).toRawUTF8(), 1), 0);
        children.push_back (std::make_unique<juce::ChildProcess>());
        // ZYV_SETTINGS_PROCESSES is inherited as well; without the filter each child would run
        // this test too and start writers of its own.
        ASSERT_TRUE (children.back()->start (juce::StringArray { self, "--gtest_filter=GlobalSettingsProcessesChild.*" }));
    }
    unsetenv ("ZYV_SETTINGS_CHILD");

    // The built standalone's "--savePreset" road, run after run while the writers work.
    const auto standalone = juce::SystemStats::getEnvironmentVariable ("ZYV_STANDALONE", {});
    int standaloneRuns = 0;
    const auto allDone = [&] {
        for (auto& c : children)
            if (c->isRunning())
                return false;
        return true;
    };

    while (! allDone())
    {
        if (standalone.isEmpty())
        {
            juce::Thread::sleep (20);
            continue;
        }

        juce::ChildProcess run;
        const auto state = home.getChildFile ("run.state").getFullPathName();
        ASSERT_TRUE (run.start (juce::StringArray { "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", standalone, "--savePreset=" + state }));
        // Reading until the output ends comes before the wait, so the run cannot block on a full
        // pipe.
        const auto output = run.readAllProcessOutput();
        ASSERT_TRUE (run.waitForProcessToFinish (60000));
        EXPECT_EQ (run.getExitCode(), 0u) << output;
        ++standaloneRuns;
    }

    for (auto& c : children)
    {
        const auto output = c->readAllProcessOutput();
        // A skipped child also exits with 0, so the search for lost names below is still needed.
        EXPECT_EQ (c->getExitCode(), 0u) << output;
    }

    if (standalone.isNotEmpty())
    {
        EXPECT_GT (standaloneRuns, 0);
    }

    // Constructed only after the writers have ended, so it loads the final file.
    Loudness reader;
    const auto presets = reader.getJsonSlotMember (LoudnessGlobals::presetsSlot);
    juce::StringArray names;
    for (const auto& entry : *presets.getArray())
        names.add (entry["name"].toString());

    int lost = 0;
    for (int w = 0; w < writers; ++w)
        for (int n = 0; n < presetsPerWriter; ++n)
            if (! names.contains (presetName (w, n)))
                ++lost;

    EXPECT_EQ (lost, 0) << "of " << writers * presetsPerWriter;
    // 36 + 4 * 30 = 156. StringArray::add keeps duplicates, so a preset stored twice fails here
    // even when none is lost.
    EXPECT_EQ (names.size(), 36 + writers * presetsPerWriter);
    EXPECT_TRUE (LoudnessGlobals::getGlobalSettingsFile().getParentDirectory()
                     .findChildFiles (juce::File::findFiles, false, ".ZYV Kavrel.global_temp*").isEmpty());
}

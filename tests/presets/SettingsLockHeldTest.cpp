// Another process (a stopped or hung instance) holds the settings lock: no host call and no
// instance's creation or destruction waits for it, and every save lands once it lets go.
#include "../support/SettingsFileFixtures.h"
#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>

namespace
{
using SettingsFileFixtures::withUserPreset;

juce::StringArray savedPresetNames()
{
    const auto text = LoudnessGlobals::getGlobalSettingsFile().loadFileAsString();
    juce::StringArray names;
    for (const auto* name : { "Live", "Closed 0", "Closed 1", "Closed 2", "Closed 3" })
        if (text.contains (juce::String ("\\\"") + name + "\\\"") || text.contains (juce::String ("&quot;") + name + "&quot;"))
            names.add (name);
    return names;
}

/** Another process holding the settings lock until it is ended. */
struct LockHolder
{
    LockHolder()
    {
        const auto lockFile = PluginUserFileLock::lockFileFor (LoudnessGlobals::getGlobalSettingsFile());
        lockFile.getParentDirectory().createDirectory();
        const auto ready = lockFile.getSiblingFile ("holder.ready");
        ready.deleteFile();
        started = process.start (juce::StringArray { "flock", "-o", lockFile.getFullPathName(), "sh", "-c",
                                                     "touch \"$0\" && exec sleep 600", ready.getFullPathName() });
        while (started && process.isRunning() && ! ready.exists())
            juce::Thread::sleep (5);
    }

    bool holds() { return started && process.isRunning() && ! PluginUserFileLock (LoudnessGlobals::getGlobalSettingsFile(), 0).isLocked(); }
    void release() { process.kill(); process.waitForProcessToFinish (10000); }

    juce::ChildProcess process;
    bool started = false;
};

double millisecondsOf (const std::function<void()>& call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (SettingsLockHeldElsewhere, HostCallsAndInstancesGoOnAndEverySaveLandsOnceTheLockIsFree)
{
    LoudnessGlobals::getGlobalSettingsFile().deleteFile();
    { Loudness first; } // the file exists, so later saves merge into it

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    LockHolder holder;
    ASSERT_TRUE (holder.holds());

    // The user's save is left to the saving thread; the host's calls meanwhile, on a thread of their own.
    engine.setJsonSlot (LoudnessGlobals::presetsSlot, withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), "Live"));
    EXPECT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();
    EXPECT_TRUE (engine.isSavePending());

    const std::pair<const char*, std::function<void()>> hostCalls[] = {
        { "getNumPrograms", [&] { EXPECT_GT (processor.getNumPrograms(), 0); } },
        { "getProgramName", [&] { EXPECT_TRUE (processor.getProgramName (0).isNotEmpty()); } },
        { "setCurrentProgram", [&] { processor.setCurrentProgram (1); } },
        { "setStateInformation", [&] { processor.setStateInformation (state.getData(), static_cast<int> (state.getSize())); } },
        { "save again", [&] { EXPECT_TRUE (engine.saveGlobalSettings()); } },
        { "4 instances created and destroyed", [&] {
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
        const auto ms = std::async (std::launch::async, [&call] { return millisecondsOf (call); }).get();
        std::cout << name << ": " << ms << " ms" << std::endl;

        // Returned while the other process still holds the lock: nothing waited for it.
        EXPECT_TRUE (holder.holds());
    }

    EXPECT_TRUE (savedPresetNames().isEmpty());

    // Once it lets go, every save lands: the live instance's and the closed ones'.
    holder.release();
    for (int i = 0; i < 6000 && (savedPresetNames().size() < 5 || engine.isSavePending()); ++i)
        juce::Thread::sleep (10);

    EXPECT_EQ (savedPresetNames().joinIntoString (", "), "Live, Closed 0, Closed 1, Closed 2, Closed 3");
    EXPECT_FALSE (engine.isSavePending());

    Loudness reader;
    int found = 0;
    for (const auto& entry : *reader.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray())
        found += entry["name"].toString().startsWith ("Closed ") || entry["name"].toString() == "Live" ? 1 : 0;
    EXPECT_EQ (found, 5);
}

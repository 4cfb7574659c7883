// Another process (flock) holding the global settings' shared lock until it is released.
#pragma once

#include "zyv_common/processor/PluginUserFiles.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"

namespace SettingsFileFixtures
{
struct LockHolder
{
    // Returns once the child holds the lock or has ended, so check holds() before relying on it.
    LockHolder()
    {
        const auto lockFile = PluginUserFileLock::lockFileFor (LoudnessGlobals::getGlobalSettingsFile());
        lockFile.getParentDirectory().createDirectory();
        const auto ready = lockFile.getSiblingFile ("holder.ready");
        // A file left by an earlier run would end the wait too soon.
        ready.deleteFile();
        // The shell starts only after flock has the lock, so the ready file proves it is held.
        // With -o the command does not inherit the lock, so killing flock frees it even if sleep
        // lives on.
        started = process.start (juce::StringArray { "flock", "-o", lockFile.getFullPathName(), "sh", "-c",
                                                     "touch \"$0\" && exec sleep 600", ready.getFullPathName() });
        while (started && process.isRunning() && ! ready.exists())
            juce::Thread::sleep (5);
    }

    ~LockHolder() { release(); }

    bool holds() { return started && process.isRunning() && ! PluginUserFileLock (LoudnessGlobals::getGlobalSettingsFile(), 0).isLocked(); }
    void release()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish (10000);
    }

    juce::ChildProcess process;
    bool started = false;
};
} // namespace SettingsFileFixtures

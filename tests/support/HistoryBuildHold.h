#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistory.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

/** Holds every history build (a cleared history, a companion record) still on its thread, before it
    starts, until let go. */
struct HistoryBuildHold
{
    static void pause()
    {
        std::unique_lock<std::mutex> guard (lock);
        entered = true;
        changed.notify_all();
        changed.wait (guard, [] { return released; });
    }

    HistoryBuildHold() { LoudnessHistory::setBuildPauseForTesting (&pause); }

    ~HistoryBuildHold()
    {
        letGo();
        LoudnessHistory::setBuildPauseForTesting (nullptr);
        entered = released = false;
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (60), [] { return entered; });
    }

    void letGo()
    {
        const std::lock_guard<std::mutex> guard (lock);
        released = true;
        changed.notify_all();
    }

    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool entered = false, released = false;
};

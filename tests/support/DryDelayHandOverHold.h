#pragma once

#include "zyv_loudness/engine/LoudnessDryDelay.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

/** Holds the kept input's resize still on its thread, just before it offers its rings, until let go. */
struct DryDelayHandOverHold
{
    static void pause()
    {
        std::unique_lock<std::mutex> guard (lock);
        entered = true;
        changed.notify_all();
        changed.wait (guard, [] { return released; });
    }

    DryDelayHandOverHold() { LoudnessDryDelay::setHandOverPauseForTesting (&pause); }

    ~DryDelayHandOverHold()
    {
        letGo();
        LoudnessDryDelay::setHandOverPauseForTesting (nullptr);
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

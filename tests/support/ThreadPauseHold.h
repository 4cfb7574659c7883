#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

/** Holds a thread still where the code under test calls its pause hook, until let go. `install`
    sets the hook (the class's own setter for tests); each hook has its own hold state. */
template <void (*install) (void (*)()) noexcept>
struct ThreadPauseHold
{
    static void pause()
    {
        std::unique_lock<std::mutex> guard (lock);
        entered = true;
        changed.notify_all();
        changed.wait (guard, [] { return released; });
    }

    ThreadPauseHold()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            entered = released = false;
        }
        install (&pause);
    }

    // Stays released: a thread that read the hook just before it went still passes through.
    ~ThreadPauseHold()
    {
        letGo();
        install (nullptr);
        const std::lock_guard<std::mutex> guard (lock);
        entered = false;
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

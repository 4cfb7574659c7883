#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

/**
    Grows the engine's kept input for a latency the host was told, on a thread of the engine's own:
    the host's call that sets a program returns at once, and one instance's growth never waits for
    another's or for a rebuild on the shared worker. Only the newest ask is served; the audio
    thread never asks (asking may start the thread).
*/
class LoudnessKeptInputGrower
{
public:
    /** grow runs on the grower's thread with the latency asked for. */
    explicit LoudnessKeptInputGrower (std::function<void (int)> grow);
    ~LoudnessKeptInputGrower() { stop(); }

    /** Waits for a growth in progress, then ends the thread; later asks are not served. */
    void stop();

    /** Asks for room for this latency; returns at once. With holdWake the thread is woken by the
        next releaseHeldWake instead. */
    void request (int latency, bool holdWake = false);
    /** Wakes the thread for an ask made with its wake held; an atomic load when there is none. */
    void releaseHeldWake() noexcept
    {
        if (wakeHeld.load (std::memory_order_relaxed) && wakeHeld.exchange (false))
            changed.notify_all();
    }
    /** Waits until every ask made so far has been served (for callers that read the rings next). */
    void waitUntilServed();

private:
    void run();

    const std::function<void (int)> grow;
    std::mutex lock; // never held while growing
    std::condition_variable changed;
    std::thread thread;
    std::uint64_t asked = 0, served = 0;
    int latency = 0;
    bool stopping = false;
    std::atomic<bool> wakeHeld { false };
};

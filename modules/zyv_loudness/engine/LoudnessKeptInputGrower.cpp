#include "zyv_loudness/engine/LoudnessKeptInputGrower.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <system_error>
#include <utility>

LoudnessKeptInputGrower::LoudnessKeptInputGrower (std::function<void (int)> g) : grow (std::move (g)) {}

void LoudnessKeptInputGrower::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    changed.notify_all();

    if (thread.joinable())
        thread.join();
}

void LoudnessKeptInputGrower::request (int newLatency, bool holdWake)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        latency = newLatency;
        ++asked;

        // Under the lock, so that the thread looks at it and at the ask together; only the
        // newest ask is served, so its wake is the one that counts.
        wakeHeld.store (holdWake);

        // Started by the first ask: most engines (tests, file exports) never need it.
        if (! thread.joinable() && ! stopping)
        {
            try
            {
                thread = std::thread ([this] { run(); });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: the rebuild sizes the rings for the latency as it runs.
                served = asked;
            }
        }
    }

    if (! holdWake)
        changed.notify_all();
}

void LoudnessKeptInputGrower::waitUntilServed()
{
    std::unique_lock<std::mutex> guard (lock);
    const auto until = asked;
    changed.wait (guard, [this, until] { return served >= until || stopping; });
}

void LoudnessKeptInputGrower::run()
{
    juce::Thread::setCurrentThreadName ("ZYV kept input");
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        // An ask whose wake is held waits for it, even when this thread has just started. The
        // audio thread's release takes no lock, so a wake may come between the look and the
        // wait: while one is held, the wait is short.
        while (! (stopping || (served != asked && ! wakeHeld.load())))
        {
            if (wakeHeld.load())
                changed.wait_for (guard, std::chrono::milliseconds (10));
            else
                changed.wait (guard);
        }

        if (stopping)
            break;

        const auto now = asked;
        const auto wanted = latency;
        guard.unlock();

        try
        {
            grow (wanted);
        }
        catch (const std::exception&)
        {
            // Out of memory here: the rebuild sizes the rings again and reports its own failure.
        }

        guard.lock();
        served = now;
        changed.notify_all();
    }

    served = asked;
    changed.notify_all();
}

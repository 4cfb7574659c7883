// Wakes of the whole process while the message loop runs as an application runs it, and whether
// the framework's renderer is quiet: shared by the hidden and minimised editor tests.
#pragma once

#include "ShownEditor.h"
#include "ThreadWakes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace messageloopwakes
{
// A sanitizer's runtime adds threads of its own, and its slowness stretches every transient: the
// counts are printed there but bound only in the other builds.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif

/** Whether the framework's GL renderer or the software rasteriser's threads woke within a stretch. */
inline bool rendererWoke (int ms)
{
    const auto rendering = [] {
        double total = 0.0;
        for (const auto& [id, switches] : threadwakes::switchesPerThread())
            if (switches.name == "OpenGL Renderer" || switches.name.rfind ("llvmpipe", 0) == 0)
                total += switches.voluntary;
        return total;
    };
    const auto before = rendering();
    showneditor::settle (ms);
    return rendering() != before;
}

/** Wakes per second over a stretch of the message loop run as an application runs it, sleeping
    until the next event (the test loop polls every millisecond and would count its own). */
inline double wakesPerSecond (int ms, const std::set<long>& excluded = {})
{
    const auto done = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (ms, [done] { *done = true; });
    const auto before = threadwakes::voluntarySwitches (excluded);
    const auto start = std::chrono::steady_clock::now();
    while (! done->load())
        juce::dispatchNextMessageOnSystemQueue (false);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return (threadwakes::voluntarySwitches (excluded) - before) / seconds;
}
} // namespace messageloopwakes

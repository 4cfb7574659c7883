#include "zyv_common/core/PluginStaticTeardown.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace
{
// Constant-initialised, with nothing to destroy: readable to the end of the process.
std::atomic<bool> teardownBegun { false };

/** Destroyed before every static object made before it: static objects go in reverse order of
    their making. */
struct TeardownWatch
{
    ~TeardownWatch()
    {
        teardownBegun.store (true, std::memory_order_release);

        // A plug-in still held: its last release would shut the framework down through the
        // framework's static objects, destroyed next. It stays initialised to the process's end.
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            static_cast<void> (new juce::ScopedJuceInitialiser_GUI());
    }
};
} // namespace

bool hasStaticTeardownBegun() noexcept
{
    return teardownBegun.load (std::memory_order_acquire);
}

void watchStaticTeardown()
{
    static const TeardownWatch watch;
}

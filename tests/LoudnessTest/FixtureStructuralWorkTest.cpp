// A self-test fixture driven off the message thread while the process's structural worker is
// held up by another engine.
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <optional>
#include <thread>

TEST (FixtureStructuralWork, AFixtureRebuildsAtOnceWhileTheSharedWorkerIsHeldUp)
{
    // A message thread exists, so other threads' changes would be left to the worker.
    juce::MessageManager::getInstance();

    // Another engine's deferred work stalls the one worker every engine shares.
    Loudness busy;
    std::optional<PluginLocked<LoudnessHistory>::Access> hold;
    hold.emplace (busy.getHistory());
    std::thread ([&] { busy.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1, false); }).join();

    for (int wait = 0; wait < 5000 && busy.getStructuralWork().isPending(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    ASSERT_FALSE (busy.getStructuralWork().isPending()) << "the worker never took the busy engine's work";

    int latencyBefore = -1, latencyAfter = -1;
    bool pendingAfter = true;

    std::thread ([&]
    {
        LoudnessTest fixture (29);
        fixture.prepare (64, 1, 1, 44100.0);
        latencyBefore = fixture.getLatencySamples();
        fixture.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 2048.0f);
        pendingAfter = fixture.getStructuralWork().isPending();
        latencyAfter = fixture.getLatencySamples();
    }).join();

    hold.reset();

    EXPECT_FALSE (pendingAfter);
    EXPECT_GT (latencyAfter, latencyBefore);
}

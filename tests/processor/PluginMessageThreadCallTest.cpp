#include "zyv_common/core/PluginMessageThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
/** Runs the message loop until the condition holds or five seconds pass. */
template <typename Condition>
bool runMessagesUntil (Condition&& condition)
{
    for (int waited = 0; ! condition() && waited < 5000; waited += 5)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    return condition();
}

void runMessagesFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace

TEST (PluginMessageThreadCall, TriggersFromAnyThreadMergeIntoOneCallOnTheMessageThread)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    std::atomic<int> calls { 0 };
    std::atomic<bool> onMessageThread { false };
    PluginMessageThreadCall call ([&]
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        ++calls;
    });

    std::thread other ([&] { for (int i = 0; i < 5; ++i) call.trigger(); });
    other.join();
    EXPECT_TRUE (call.isPending());

    EXPECT_TRUE (runMessagesUntil ([&] { return calls.load() > 0; }));
    runMessagesFor (30);
    EXPECT_EQ (calls.load(), 1);
    EXPECT_TRUE (onMessageThread.load());
    EXPECT_FALSE (call.isPending());

    // A trigger after the call asks again; one cancelled before delivery never runs.
    call.trigger();
    EXPECT_TRUE (runMessagesUntil ([&] { return calls.load() == 2; }));
    call.trigger();
    call.cancel();
    call.trigger();
    runMessagesFor (30);
    EXPECT_EQ (calls.load(), 2);
}

// An owner destroyed on another thread while its call runs: the destruction waits for the
// call's end, and nothing runs after it.
TEST (PluginMessageThreadCall, DestructionOnAnotherThreadWaitsForTheCallInProgress)
{
    for (int round = 0; round < 5; ++round)
    {
        std::atomic<bool> entered { false }, destroyed { false };
        std::atomic<int> calls { 0 }, finished { 0 }, callsAtDestruction { 0 }, finishedAtDestruction { 0 };
        auto owner = std::make_unique<PluginMessageThreadCall> ([&]
        {
            entered = true;
            ++calls;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            ++finished;
        });

        std::thread destroyer ([&]
        {
            owner->trigger();
            while (! entered.load())
                std::this_thread::yield();

            owner->trigger(); // pending again: may run before the destruction, never after it
            owner.reset();
            finishedAtDestruction = finished.load();
            callsAtDestruction = calls.load();
            destroyed = true;
        });

        EXPECT_TRUE (runMessagesUntil ([&] { return destroyed.load(); }));
        destroyer.join();
        runMessagesFor (30);
        EXPECT_EQ (finishedAtDestruction.load(), callsAtDestruction.load()) << round;
        EXPECT_GE (callsAtDestruction.load(), 1) << round;
        EXPECT_EQ (calls.load(), callsAtDestruction.load()) << round;
    }
}

// A call that destroys its own owner (a host deleting the instance it was told about).
TEST (PluginMessageThreadCall, ACallMayDestroyItsOwner)
{
    std::atomic<int> calls { 0 };
    std::unique_ptr<PluginMessageThreadCall> owner;
    owner = std::make_unique<PluginMessageThreadCall> ([&]
    {
        owner.reset();
        ++calls;
    });

    owner->trigger();
    EXPECT_TRUE (runMessagesUntil ([&] { return owner == nullptr; }));
    runMessagesFor (20);
    EXPECT_EQ (calls.load(), 1);
}

// The framework's Linux message queue (as patched in third_party/juce-patches) called as a host's
// run loop calls it, one turn per readable socket: a turn that has run past its share hands the
// loop back with the rest still queued and the socket still readable, so the loop calls back for
// it; short messages, and those posted meanwhile, are all handled in one turn; none is dropped or
// reordered.
#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
bool readable (int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll (&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Runs every readable registered descriptor's callback until none is readable (bounded).
void drain()
{
    for (int round = 0; round < 1000; ++round)
    {
        bool any = false;
        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (readable (fd))
            {
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
                any = true;
            }
        if (! any)
            return;
    }
}

// The queue's socket: the registered descriptor a posted message makes readable.
int queueDescriptor()
{
    juce::MessageManager::getInstance();
    drain();
    int found = -1;
    juce::MessageManager::callAsync ([] {});
    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (readable (fd))
            found = fd;
    drain();
    return found;
}
} // namespace

TEST (FrameworkMessageTurn, ATurnPastItsShareHandsTheLoopBackWithTheRestSignalled)
{
    const auto fd = queueDescriptor();
    ASSERT_GE (fd, 0);

    std::vector<int> ran;
    juce::MessageManager::callAsync ([&ran] {
        ran.push_back (1);
        // Longer than a turn's share, as a render thread's hold on the message thread can be.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        juce::MessageManager::callAsync ([&ran] { ran.push_back (3); });
    });
    juce::MessageManager::callAsync ([&ran] { ran.push_back (2); });

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    EXPECT_EQ (ran, (std::vector<int> { 1 }));
    EXPECT_TRUE (readable (fd)) << "the rest waits without a wake-up";

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    EXPECT_EQ (ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_FALSE (readable (fd));
}

TEST (FrameworkMessageTurn, ShortMessagesAndThosePostedMeanwhileRunInOneTurn)
{
    const auto fd = queueDescriptor();
    ASSERT_GE (fd, 0);

    // More than the socket's 128 wake-up bytes: the messages past them are handled all the same.
    const int count = 300;
    std::vector<int> ran;
    for (int i = 0; i < count; ++i)
        juce::MessageManager::callAsync ([&ran, i, count] {
            ran.push_back (i);
            if (i == count - 1)
                juce::MessageManager::callAsync ([&ran, count] { ran.push_back (count); });
        });

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    ASSERT_EQ (ran.size(), static_cast<size_t> (count + 1));
    for (int i = 0; i <= count; ++i)
        EXPECT_EQ (ran[static_cast<size_t> (i)], i);
    EXPECT_FALSE (readable (fd));
}

TEST (FrameworkMessageTurn, MessagesPastTheSocketsWakeUpsStillWakeTheLoopAfterALongTurn)
{
    const auto fd = queueDescriptor();
    ASSERT_GE (fd, 0);

    // The socket holds 128 wake-up bytes: the long message comes after them, and the turn ends
    // there with messages left and no byte left for them.
    const int count = 200, longOne = 150;
    std::vector<int> ran;
    for (int i = 0; i < count; ++i)
        juce::MessageManager::callAsync ([&ran, i, longOne] {
            ran.push_back (i);
            if (i == longOne)
                std::this_thread::sleep_for (std::chrono::milliseconds (30));
        });

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    EXPECT_EQ (ran.size(), static_cast<size_t> (longOne + 1));

    for (int turn = 0; turn < 10 && readable (fd); ++turn)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);

    ASSERT_EQ (ran.size(), static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (ran[static_cast<size_t> (i)], i);
    EXPECT_FALSE (readable (fd));
}

// The table accessibility teardown self test: a desktop window, so only under a display.

#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

TEST (GuiTableAccessibility, TeardownWhileFocusedRunsFromAWorker)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    juce::MessageManager::getInstance();
    PluginTests runner (juce::StringArray { "--test-thread-count=1", "--test-substr=Customer crash table accessibility teardown" });
    testing::internal::CaptureStdout();
    LoudnessTest::startOptimizationTests (&runner);
    runner.setTestsQueued();

    // The body waits for the message thread, which this thread is.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (! runner.isComplete() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE (runner.isComplete());
    // getResults returns a copy: keep it alive while the result is read.
    const auto results = runner.getResults();
    const auto& result = results.at ("Optimization").at ("Customer crash table accessibility teardown");
    EXPECT_TRUE (result.passed) << result.failureText;
}

TEST (GuiTableAccessibility, TwoCellsTakeTheFocusOnTheMessageThread)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    juce::MessageManager::getInstance();
    int focused = 0;
    LoudnessTest::buildAccessibilityTableWindow (&focused);
    EXPECT_EQ (focused, 2);
}

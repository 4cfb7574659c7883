#include "../../support/HostParamsTestSupport.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using testsupport::saveState;
using testsupport::loadState;

namespace
{
/** Runs the message loop until the condition holds or two seconds pass. */
template <typename Condition>
bool runMessagesUntil (Condition&& condition)
{
    for (int waited = 0; ! condition() && waited < 2000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return condition();
}

float plainValue (juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

const char* const lookaheadIds[] = { "lookaheadMs", "lookaheadMsV2", "limiterLookaheadMs" };
} // namespace

TEST (HostAnswers, HeldBackWritesToDeferredParametersAreNotSavedAndGoBack)
{
    struct Case
    {
        const char* id;
        float hostValue;
    };

    // Each a parameter that changes latency or block structure, which only "Apply" or an undo may set.
    const Case cases[] = {
        { "blockSize", 2048.0f },
        { "blockSizeUnits", 0.0f },
        { "lookaheadBudgetMs", 500.0f },
        { "lookaheadBudgetUnits", 0.0f },
        { "delayCompensation", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        LoudnessAudioProcessor processor ("ZYVTest");
        processor.prepareToPlay (48000.0, 512);
        const int latency = processor.getLatencySamples();
        auto* p = findHostParameter (processor, c.id);
        ASSERT_NE (p, nullptr);
        const float inForce = plainValue (*p);
        ASSERT_NE (inForce, c.hostValue);

        hostSet (*p, c.hostValue);
        const auto saved = saveState (processor);

        // The next load brings back the value that was in force, not the held-back one.
        LoudnessAudioProcessor restored ("ZYVTest");
        loadState (restored, saved);
        EXPECT_EQ (plainValue (*findHostParameter (restored, c.id)), inForce);
        restored.prepareToPlay (48000.0, 512);
        EXPECT_EQ (restored.getLatencySamples(), latency);

        // The host is shown the value in force again.
        EXPECT_TRUE (runMessagesUntil ([&] { return plainValue (*p) == inForce; }));
        EXPECT_EQ (processor.getLatencySamples(), latency);
        processor.releaseResources();
    }
}

TEST (HostAnswers, FreshAndRestoredInstancesAgreeOnTheLookaheadRanges)
{
    LoudnessAudioProcessor fresh ("ZYVTest");
    LoudnessAudioProcessor restored ("ZYVTest");
    loadState (restored, saveState (fresh));

    for (const auto* id : lookaheadIds)
    {
        SCOPED_TRACE (id);
        auto* a = findHostParameter (fresh, id);
        auto* b = findHostParameter (restored, id);
        EXPECT_EQ (a->getNormalisableRange().start, b->getNormalisableRange().start);
        EXPECT_EQ (a->getNormalisableRange().end, b->getNormalisableRange().end);
        EXPECT_EQ (a->getValue(), b->getValue());
    }

    // The default budget of 100 ms gives "lookaheadMsV2" the range -100..100 from the start.
    EXPECT_FLOAT_EQ (findHostParameter (fresh, "lookaheadMsV2")->getNormalisableRange().end, 100.0f);
}

TEST (HostAnswers, ProgramChangesOfLatencyParametersReconfigure)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.prepareToPlay (48000.0, 512);
    const int before = processor.getLatencySamples();

    processor.getLoudness().setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (R"({ "presets": [
        { "name": "Longer look-ahead", "parametersFloat": { "lookaheadBudgetMs": 200.0, "knee": 4.0 } } ] })"));
    processor.setCurrentProgram (0);

    // 100 ms more of look-ahead at 48 kHz.
    EXPECT_TRUE (runMessagesUntil ([&] { return processor.getLatencySamples() != before; }));
    EXPECT_EQ (processor.getLatencySamples(), before + 4800);
    EXPECT_FLOAT_EQ (findHostParameter (processor, "lookaheadMsV2")->getNormalisableRange().end, 200.0f);

    // The same values through a state load give the same latency.
    LoudnessAudioProcessor restored ("ZYVTest");
    loadState (restored, saveState (processor));
    restored.prepareToPlay (48000.0, 512);
    EXPECT_EQ (restored.getLatencySamples(), processor.getLatencySamples());
    processor.releaseResources();
    restored.releaseResources();
}

TEST (HostAnswers, GuardFlagsBelongToTheThreadThatRaisesThem)
{
    PluginThreadFlag echo, other;
    EXPECT_FALSE (echo.isSet());

    {
        const PluginThreadFlag::Scope outer (echo, true);
        EXPECT_TRUE (echo.isSet());
        EXPECT_FALSE (other.isSet());

        bool seenElsewhere = true;
        std::thread ([&] { seenElsewhere = echo.isSet(); }).join();
        EXPECT_FALSE (seenElsewhere);

        {
            const PluginThreadFlag::Scope inner (echo, false);
            EXPECT_FALSE (echo.isSet());
        }

        EXPECT_TRUE (echo.isSet());
    }

    EXPECT_FALSE (echo.isSet());

    // A table echo raised on another thread does not silence this thread's host change.
    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = findHostParameter (processor, "knee");
    struct EchoingThread
    {
        LoudnessAudioProcessor& processor;
        std::atomic<bool> stop { false };
        std::thread thread { [this] {
            // Table changes copied to the host with the echo raised, as the audio thread does.
            for (int n = 0; ! stop; ++n)
                processor.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -1.0f - static_cast<float> (n % 2));
        } };
        ~EchoingThread() { stop = true; thread.join(); }
    };

    {
        EchoingThread audio { processor };

        for (int i = 0; i < 200; ++i)
        {
            hostSet (*knee, static_cast<float> (i % 12));
            ASSERT_EQ (static_cast<float> (processor.getStateTree()["knee"]), static_cast<float> (i % 12)) << i;
        }
    }
}

// A self-test runner makes and destroys processors on its own threads while the message thread
// delivers their range news and realignments: the processor may go while a call runs.
TEST (HostAnswers, ProcessorsDestroyedOffTheMessageThreadWhileTheirCallsRun)
{
    std::atomic<int> unanswered { 0 };

    for (int round = 0; round < 6; ++round)
    {
        std::atomic<bool> done { false };
        std::thread runner ([&]
        {
            auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
            processor->prepareToPlay (48000.0, 256);
            auto& engine = processor->getLoudness();
            auto* blockSize = findHostParameter (*processor, "blockSize");
            const float inForce = plainValue (*blockSize);

            for (int i = 0; i < 8 + round; ++i)
            {
                // Ranges moved off the message thread, and a held-back host write: both answered there.
                engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
                engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, 20.0f * static_cast<float> (1 + i % 4));
                processor->updateLookaheadRanges();
                hostSet (*blockSize, inForce * 2.0f);

                // Every other write waits for its answer; the last may still be on its way.
                if (i % 2 == 0)
                {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
                    while (plainValue (*blockSize) != inForce && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));

                    unanswered += plainValue (*blockSize) == inForce ? 0 : 1;
                }
            }

            processor.reset();
            done = true;
        });

        while (! done.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

        runner.join();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    EXPECT_EQ (unanswered.load(), 0);
}

#include "../../support/HostParamsTestSupport.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using testsupport::loadState;

namespace
{
juce::MemoryBlock stateWithBudgetMs (LoudnessAudioProcessor& processor, float ms)
{
    auto& table = processor.getLoudness();
    table.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
    table.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, ms);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void waitForWorker (Loudness& engine)
{
    for (int wait = 0; wait < 5000 && engine.getStructuralWork().isPending(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

// A load on a host thread hands the budget's rebuild to the structural worker, which re-ranges
// the look-ahead parameters while the load pushes values through those ranges and the host reads
// and automates them. Every conversion must see a whole range, and the last load's ranges stay.
TEST (LookaheadRangeThreads, AHostThreadLoadRacesTheWorkersRangeUpdate)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    processor.prepareToPlay (48000.0, 512);
    auto& engine = processor.getLoudness();

    const int indices[] = { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS };
    for (const auto index : indices)
        ASSERT_NE (processor.getFloatParameter (index), nullptr) << index;

    // A look-ahead that fits both budgets, in the older parameter too (its clamping passes on).
    stateWithBudgetMs (processor, 100.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, true, nullptr, 8.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, true, nullptr, 8.0f);
    const auto wide = stateWithBudgetMs (processor, 100.0f);
    const auto narrow = stateWithBudgetMs (processor, 10.0f);
    ASSERT_NEAR (processor.getFloatParameter (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS)->getLiveRange().end, 10.0f, 1.0e-3f);
    ASSERT_NEAR (engine.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 8.0f, 1.0e-3f);

    const auto workerRunsBefore = engine.getStructuralWork().getRunCount();
    constexpr int numLoads = 24;
    std::atomic<bool> loading { true };
    std::atomic<int> badReads { 0 };

    std::thread host ([&]
    {
        for (int i = 0; i < numLoads; ++i)
            loadState (processor, i % 2 == 0 ? narrow : wide);

        loading.store (false);
    });

    // The host's own threads read texts and values and automate the symmetric one meanwhile.
    std::thread hostReader ([&]
    {
        for (int i = 0; loading.load(); ++i)
        {
            for (const auto index : indices)
            {
                juce::AudioProcessorParameter& p = *processor.getFloatParameter (index);
                const auto normalised = p.getValue();
                const auto plain = p.getText (normalised, 0).getFloatValue();

                if (! (normalised >= 0.0f && normalised <= 1.0f) || ! std::isfinite (plain))
                    ++badReads;
            }

            juce::AudioProcessorParameter& v2 = *processor.getFloatParameter (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2);
            v2.setValueNotifyingHost (i % 2 == 0 ? 0.54f : 0.5f);
        }
    });

    while (loading.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

    host.join();
    hostReader.join();
    EXPECT_EQ (badReads.load(), 0);
    EXPECT_GT (engine.getStructuralWork().getRunCount(), workerRunsBefore); // the worker re-ranged meanwhile

    // Settled: the wide budget's ranges, on every thread's view.
    waitForWorker (engine);
    loadState (processor, wide);
    waitForWorker (engine);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    struct Expected
    {
        int index;
        float start, end;
    };
    for (const auto& e : { Expected { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, 0.0f, 100.0f },
                           Expected { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, -100.0f, 100.0f },
                           Expected { PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, 0.0f, 40.0f } })
    {
        auto* p = processor.getFloatParameter (e.index);
        const auto live = p->getLiveRange();
        EXPECT_NEAR (live.start, e.start, 1.0e-3f) << e.index;
        EXPECT_NEAR (live.end, e.end, 1.0e-3f) << e.index;
        EXPECT_EQ (p->getNormalisableRange().start, live.start) << e.index;
        EXPECT_EQ (p->getNormalisableRange().end, live.end) << e.index;

        float minimum, maximum, interval;
        ASSERT_TRUE (engine.getFloatRange (e.index, minimum, maximum, interval));
        EXPECT_NEAR (maximum, e.end, 1.0e-3f) << e.index;
        EXPECT_FLOAT_EQ (p->get(), engine.getFloat (e.index)) << e.index;
    }

    EXPECT_NEAR (engine.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 8.0f, 1.0e-3f);
}

// The range moves as one: a reader on another thread sees old or new bounds, never a mix, and
// the plain value stays where it was while its normalised position follows the range.
TEST (LookaheadRangeThreads, AParameterRangeChangesWholeAndKeepsThePlainValue)
{
    juce::MessageManager::getInstance();

    PluginAudioParameterFloat parameter (juce::ParameterID ("p", 1), "P", { 0.0f, 10.0f, 0.01f }, 5.0f);
    EXPECT_FLOAT_EQ (parameter.getValue(), 0.5f);

    std::atomic<bool> running { true };
    std::atomic<int> torn { 0 };

    std::thread reader ([&]
    {
        while (running.load())
        {
            const auto range = parameter.getLiveRange();
            const bool narrow = range.start == 0.0f && range.end == 10.0f;
            const bool wide = range.start == -40.0f && range.end == 40.0f;
            if (! narrow && ! wide)
                ++torn;
        }
    });

    for (int i = 0; i < 20000; ++i)
        parameter.setLiveRange (i % 2 == 0 ? -40.0f : 0.0f, i % 2 == 0 ? 40.0f : 10.0f);

    running.store (false);
    reader.join();
    EXPECT_EQ (torn.load(), 0);

    EXPECT_TRUE (parameter.setLiveRange (-40.0f, 40.0f));
    EXPECT_FALSE (parameter.setLiveRange (-40.0f, 40.0f));
    EXPECT_FLOAT_EQ (parameter.get(), 5.0f);
    EXPECT_NEAR (parameter.getValue(), 45.0f / 80.0f, 1.0e-6f);
    EXPECT_EQ (parameter.getNormalisableRange().start, -40.0f);
    EXPECT_EQ (parameter.getText (parameter.getValue(), 0), "5.00");

    // Text, snapping and clamping follow the new range.
    EXPECT_NEAR (parameter.getValueForText ("-20"), 0.25f, 1.0e-6f);
    EXPECT_FLOAT_EQ (parameter.snapToLegalValue (1.0e9f), 40.0f);
    EXPECT_FLOAT_EQ (parameter.convertFrom0to1 (2.0f), 40.0f);
}

// What the plug-in's own changes (a program, a state load, an A/B recall, one parameter moving
// another) do to its host parameters reaches the host: on the message thread, with none of the
// processor's locks held, and only for values the host does not know.
#include "../../support/HostParamsTestSupport.h"
#include "../../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using testsupport::saveState;
using testsupport::loadState;

namespace
{
/** Stands in for the framework's plug-in client: keeps the last value it was told of each parameter. */
struct HostMirror : juce::AudioProcessorListener
{
    explicit HostMirror (LoudnessAudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());

        processor.addListener (this);
    }

    ~HostMirror() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        values[static_cast<size_t> (index)] = value;

        // The host's own changes come back on the host's thread; the rest is the plug-in's news.
        if (std::this_thread::get_id() == hostThread)
            return;

        ++told;

        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;

        if (! locksAreFree())
            ++underLock;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        programChanges += details.programChanged ? 1 : 0;
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}

    /** Whether another thread could take every lock of the processor that a change goes through. */
    bool locksAreFree()
    {
        return std::async (std::launch::async, [this]
        {
            const auto tryLock = [] (std::recursive_mutex& m)
            {
                if (! m.try_lock())
                    return false;
                m.unlock();
                return true;
            };

            return tryLock (processor.getStateChangeMutex()) && tryLock (processor.getLoudness().getStoreLock())
                && tryLock (processor.getTreeMutex());
        }).get();
    }

    /** Ids of the parameters whose last told value is not the one in force; meters left out. */
    std::vector<std::string> stale() const
    {
        std::vector<std::string> result;
        const auto& parameters = processor.getParameters();

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);

            if (p == nullptr || p->paramID == "gainReduction" || p->paramID == "gainChangeWrite")
                continue;

            if (values[static_cast<size_t> (i)] != p->getValue())
                result.push_back (p->paramID.toStdString());
        }

        return result;
    }

    LoudnessAudioProcessor& processor;
    std::vector<float> values;
    std::thread::id hostThread;
    int told = 0, offMessageThread = 0, underLock = 0, programChanges = 0;
};

/** Runs the message loop until nothing is stale or two seconds pass. */
void deliverUntilKnown (const HostMirror& host)
{
    for (int waited = 0; waited < 2000 && ! host.stale().empty(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // Whatever else is queued, so that a second telling would show.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** Runs a host call on a thread of the host's own, as hosts call programs, loads and automation. */
void onHostThread (HostMirror& host, const std::function<void()>& call)
{
    std::thread thread ([&]
    {
        host.hostThread = std::this_thread::get_id();
        call();
    });
    thread.join();
    host.hostThread = {};
}

constexpr const char* presets = R"({ "presets": [
    { "name": "Plain", "parametersFloat": { "knee": 2.0 } },
    { "name": "Longer", "parametersFloat": { "lookaheadBudgetMs": 150.0, "knee": 8.0, "outputGainV2": -3.0, "limiterCeiling": -1.0 },
      "parametersInt": { "limiterMode": 1, "outputType": 2 }, "parametersBool": { "thresholdLink": false } } ] })";
} // namespace

TEST (HostAnnouncements, ThePlugInsOwnChangesReachTheHostOnceOutsideItsLocks)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    struct Case
    {
        const char* what;
        std::function<void (LoudnessAudioProcessor&, HostMirror&)> change;
        int program; // the program the processor reports afterwards, -1 when any
    };

    const Case cases[] = {
        { "a program chosen by the host",
          [] (LoudnessAudioProcessor& p, HostMirror& host) { onHostThread (host, [&] { p.setCurrentProgram (1); }); },
          1 },
        { "a state load by the host",
          [] (LoudnessAudioProcessor& p, HostMirror& host)
          {
              LoudnessAudioProcessor other ("ZYVTest");
              other.getLoudness().setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (presets));
              other.setCurrentProgram (1);
              const auto block = saveState (other);
              onHostThread (host, [&] { loadState (p, block); });
          },
          1 },
        { "an A/B recall in the editor",
          [] (LoudnessAudioProcessor& p, HostMirror& host)
          {
              p.storeABSlot (0);
              onHostThread (host, [&] { p.setCurrentProgram (1); });
              deliverUntilKnown (host);
              p.storeABSlot (1);
              host.told = 0;
              ASSERT_TRUE (p.recallABSlot (0));
          },
          -1 },
        { "a legacy parameter moving its successor",
          [] (LoudnessAudioProcessor& p, HostMirror& host)
          {
              onHostThread (host, [&]
              {
                  hostSet (*findHostParameter (p, "outputGain"), 9.0f);
                  hostSet (*findHostParameter (p, "loudnessType"), 3.0f);
              });
          },
          -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        LoudnessAudioProcessor processor ("ZYVTest");
        processor.getLoudness().setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (presets));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        HostMirror host (processor);
        c.change (processor, host);
        if (testing::Test::HasFatalFailure())
            return;
        deliverUntilKnown (host);

        const auto stale = host.stale();
        EXPECT_TRUE (stale.empty()) << stale.size() << " stale, first " << (stale.empty() ? std::string() : stale.front());
        EXPECT_GT (host.told, 0);
        EXPECT_EQ (host.offMessageThread, 0);
        EXPECT_EQ (host.underLock, 0);

        if (c.program >= 0)
        {
            EXPECT_EQ (processor.getCurrentProgram(), c.program);
            EXPECT_GT (host.programChanges, 0);
        }

        // Nothing new: nothing told again.
        const auto told = host.told;
        processor.announceToHost();
        EXPECT_EQ (host.told, told);
    }

    // The successors hold what the legacy parameters were given.
    LoudnessAudioProcessor processor ("ZYVTest");
    hostSet (*findHostParameter (processor, "outputGain"), 9.0f);
    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2), 9.0f);
}

// The message thread tells the host of values another thread wrote into the table. Telling must not
// copy the parameter back into the table: between the table's write and its parameter's, that copy
// put the older value back, and a preset or A/B recall on a loader thread kept it.
TEST (HostAnnouncements, TellingTheHostNeverPutsAnOlderValueBackIntoTheTable)
{
    juce::MessageManager::getInstance();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    ASSERT_TRUE (processor.hasIntParameter (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE));
    ASSERT_TRUE (processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1));

    std::atomic<bool> done { false };
    std::atomic<int> lost { 0 };
    HostMirror host (processor);

    std::thread writer ([&]
    {
        juce::Random random (71);
        int lastInt = table.getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE);
        float lastFloat = table.getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1);

        for (int i = 0; i < 8000; ++i)
        {
            // Nobody else writes these entries: the table holds what this thread wrote last.
            if (table.getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE) != lastInt || table.getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1) != lastFloat)
                ++lost;

            lastInt = (lastInt + 1 + random.nextInt (3)) % 5;
            lastFloat = static_cast<float> (random.nextInt (100)) / 100.0f;
            table.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, lastInt, false);
            table.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, false, nullptr, lastFloat);
            lastInt = table.getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE);
            lastFloat = table.getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1);
            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (50)));
        }

        done = true;
    });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    writer.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (lost.load(), 0);
    EXPECT_GT (host.told, 0);
}

/*
 * Drives a LoudnessAudioProcessor the way a host would and watches what comes back: parameter
 * ranges, editor refreshes, programs, the written gain change and the gain reduction query.
 * HostLog and RefreshCounter stand on the receiving side, while the tests act through host
 * parameters and through the engine's own table and compare the two. Range news and timer ticks
 * arrive through the message loop, so a test has to pump that loop or call timerCallback itself
 * before it looks at the result.
 */
#include "../../support/HostParamsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
/** Counts what the processor tells its host. */
struct HostLog : juce::AudioProcessorListener
{
    // The fields are plain and unlocked, so the counts are meaningful only if the callbacks come
    // on the thread that reads them.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.push_back ({ index, value }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { infoChanges += details.parameterInfoChanged; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gesturesBegun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gesturesEnded; }

    std::vector<std::pair<int, float>> changes;
    int infoChanges = 0, gesturesBegun = 0, gesturesEnded = 0;
};

struct RefreshCounter : LoudnessListener
{
    void refresh() override { ++count; }
    int count = 0;
};

void expectRange (LoudnessAudioProcessor& processor, const char* id, float start, float end)
{
    SCOPED_TRACE (id);
    auto* p = findHostParameter (processor, id);
    EXPECT_NEAR (p->getNormalisableRange().start, start, 1.0e-4f);
    EXPECT_NEAR (p->getNormalisableRange().end, end, 1.0e-4f);

    float minimum, maximum, interval;
    // Fatal because the three floats hold nothing until the call fills them; it leaves this
    // helper, not the calling test.
    ASSERT_TRUE (processor.getLoudness().getFloatRange (LoudnessParamCatalogue::findFloatIndex (id), minimum, maximum, interval));
    EXPECT_NEAR (minimum, start, 1.0e-4f);
    EXPECT_NEAR (maximum, end, 1.0e-4f);
}

void setBudgetMs (LoudnessAudioProcessor& processor, float ms)
{
    // Units go to 1 so that the budget is taken in milliseconds, and the ranges are updated after
    // all three inputs are set.
    auto& table = processor.getLoudness();
    table.setSampleRate (48000.0f);
    table.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
    table.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, ms);
    processor.updateLookaheadRanges();

    // The host hears of new ranges from a message-thread call of their own.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
} // namespace

TEST (ProcessorHostOperations, LookaheadBudgetReRangesTheLookaheadParameters)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    HostLog log;
    processor.addListener (&log);

    setBudgetMs (processor, 10.0f);
    expectRange (processor, "lookaheadMs", 0.0f, 10.0f);
    expectRange (processor, "lookaheadMsV2", -10.0f, 10.0f);
    expectRange (processor, "limiterLookaheadMs", 0.0f, 10.0f);
    EXPECT_GT (log.infoChanges, 0);

    setBudgetMs (processor, 100.0f);
    // One budget, three shapes: V2 is symmetric, the others start at 0, and the limiter stops at
    // 40 even with a budget of 100.
    expectRange (processor, "lookaheadMs", 0.0f, 100.0f);
    expectRange (processor, "limiterLookaheadMs", 0.0f, 40.0f);

    // The value is clamped into the narrower range.
    processor.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, true, nullptr, 30.0f);
    setBudgetMs (processor, 0.0f);
    // A zero budget still leaves 0.01 ms, because a JUCE range needs its end above its start; the
    // stored 30 ends up at 0.01.
    expectRange (processor, "lookaheadMsV2", -0.01f, 0.01f);
    expectRange (processor, "limiterLookaheadMs", 0.0f, 0.01f);
    EXPECT_NEAR (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS), 0.01f, 1.0e-6f);

    // Unchanged ranges do not bother the host again.
    const int before = log.infoChanges;
    processor.updateLookaheadRanges();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (log.infoChanges, before);
    // The log is destroyed before the processor, so it must be detached first.
    processor.removeListener (&log);
}

TEST (ProcessorHostOperations, OutputParametersDoNotRefreshTheEditors)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    RefreshCounter counter;
    processor.getLoudness().addListener (&counter);

    hostSet (*findHostParameter (processor, "gainReduction"), -3.0f);
    hostSet (*findHostParameter (processor, "gainChangeWrite"), 2.0f);
    EXPECT_EQ (counter.count, 0);

    // An ordinary parameter does refresh, which shows that the zero above is not a listener that
    // was never reached.
    hostSet (*findHostParameter (processor, "knee"), 2.0f);
    EXPECT_EQ (counter.count, 1);
    processor.getLoudness().removeListener (&counter);
}

TEST (ProcessorHostOperations, ProgramsFollowThePresetStore)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    // The second preset has no name and reads as an empty string, the same as index 7 beyond the
    // list.
    processor.getLoudness().setJsonSlot (LoudnessGlobals::presetsSlot, juce::JSON::parse (R"({ "presets": [
                                             { "name": "Gentle", "parametersFloat": { "knee": 8.0, "gainChangeWrite": 5.0 } },
                                             { "parametersInt": { "rasterType": 2 } } ] })"));
    ASSERT_EQ (processor.getNumPrograms(), 2);
    EXPECT_EQ (processor.getProgramName (0), "Gentle");
    EXPECT_EQ (processor.getProgramName (1), "");
    EXPECT_EQ (processor.getProgramName (7), "");

    processor.changeProgramName (0, "Soft");
    EXPECT_EQ (processor.getProgramName (0), "Soft");

    processor.setCurrentProgram (0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 8.0f);
    // The preset stores 5 for this output, yet applying it leaves 0: the value is not taken from
    // the preset.
    EXPECT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
}

//==============================================================================
TEST (GainChangeWrite, CompatibilityPathWritesOnTheTimerOutsideTheDeadBand)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    auto* output = static_cast<PluginAudioParameterFloat*> (findHostParameter (processor, "gainChangeWrite"));
    ASSERT_TRUE (processor.isTimerRunning());
    processor.stopTimer(); // ticks are driven by hand below

    HostLog log;
    processor.addListener (&log);
    table.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY, true);

    // Stands in for the audio thread: the call just leaves the value for the timer, and the timer
    // callback opens the gesture and writes host parameter and table.
    processor.updateGainChangeWrite (511, true, -3.0f);
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f); // nothing from the audio thread
    processor.timerCallback();
    EXPECT_FLOAT_EQ (output->get(), -3.0f);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), -3.0f);
    EXPECT_EQ (log.gesturesBegun, 1);

    const auto written = log.changes.size();
    // A step of 0.0004 dB lies inside the dead band and sends nothing, while the 0.5 dB step below
    // goes through.
    processor.updateGainChangeWrite (511, true, -3.0004f);
    processor.timerCallback();
    EXPECT_EQ (log.changes.size(), written);

    processor.updateGainChangeWrite (511, true, -3.5f);
    processor.timerCallback();
    EXPECT_FLOAT_EQ (output->get(), -3.5f);

    // The host stops: the gesture ends and the parameter returns to 0.
    processor.updateGainChangeWrite (511, false, -3.5f);
    processor.timerCallback();
    EXPECT_EQ (log.gesturesEnded, 1);
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    EXPECT_EQ (output->get(), 0.0f);
    processor.removeListener (&log);
}

TEST (GainChangeWrite, DisabledModeKeepsTheOutputAtZero)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    table.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, GAIN_CHANGE_WRITE_MODE_DISABLED, true);

    // The tick has 6 dB on offer, and the mode alone keeps it from being written; the same call in
    // native mode below writes 6.
    processor.updateGainChangeWrite (63, true, 6.0f);
    processor.timerCallback();
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);

    // Outside a VST3 host the native mode takes the compatibility path.
    table.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, GAIN_CHANGE_WRITE_MODE_NATIVE, true);
    processor.updateGainChangeWrite (63, true, 6.0f);
    processor.timerCallback();
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 6.0f);

    // Stopping resets the written value without a further tick and ends the timer.
    processor.stop();
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    EXPECT_FALSE (processor.isTimerRunning());
}

// Idle, the write timer does not tick; the audio thread's first values start it through the message
// loop, and once the host stops and the zero is written it stops again.
TEST (GainChangeWrite, TheTimerTicksOnlyWhileThereIsSomethingToWrite)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    table.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY, true);
    HostLog log;
    processor.addListener (&log);

    const auto loopUntil = [] (const std::function<bool()>& done) {
        // Waits up to 250 * 20 ms = 5 s for the condition while delivering messages. Asking once
        // more at the end turns a timeout into false.
        for (int i = 0; i < 250 && ! done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return done();
    };
    const auto fromAudioThread = [&] (bool playing, float gainDb) {
        // Joined at once: the call comes from a foreign thread, but the test never overlaps with
        // it and the captured references stay valid.
        std::thread audio ([&] { processor.updateGainChangeWrite (511, playing, gainDb); });
        audio.join();
    };

    EXPECT_TRUE (loopUntil ([&] { return ! processor.isWriteTimerRunning(); }));

    // The second round shows that the timer can start again after it has stopped. Both gains are
    // exact in binary, so comparing with == is sound.
    for (const float gain : { -3.0f, -4.5f })
    {
        fromAudioThread (true, gain);
        EXPECT_TRUE (loopUntil ([&] { return table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE) == gain; })) << gain;
        EXPECT_TRUE (processor.isWriteTimerRunning());

        fromAudioThread (false, gain);
        EXPECT_TRUE (loopUntil ([&] { return ! processor.isWriteTimerRunning(); })) << gain;
        EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    }
    // One gesture for each stretch of playing, however many ticks it took.
    EXPECT_EQ (log.gesturesBegun, 2);
    EXPECT_EQ (log.gesturesEnded, 2);
    processor.removeListener (&log);
}

#if __has_include(<pluginterfaces/base/funknown.h>)
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
 #include <pluginterfaces/base/funknown.h>
 #include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

TEST (ProcessorHostOperations, AnswersTheHostsGainReductionQueryFromTheMeterParameter)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    processor.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -6.5f);

    // The query hands out a counted reference in COM style, which is given back with release()
    // below.
    void* obj = nullptr;
    ASSERT_EQ (processor.queryIEditController (Presonus::IGainReductionInfo_iid, &obj), Steinberg::kResultOk);
    auto* info = static_cast<Presonus::IGainReductionInfo*> (obj);
    ASSERT_NE (info, nullptr);
    EXPECT_NEAR (info->getGainReductionValueInDb(), -6.5, 1.0e-3);

    // The leveler boosting is no reduction: the interface reads 0, never a positive value.
    for (const float boost : { 0.0f, 0.4f, 28.0f, 35.0f })
    {
        // The same interface pointer is asked after each change, so it has to read the parameter
        // live rather than a value taken at query time.
        processor.getLoudness().setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, boost);
        EXPECT_EQ (info->getGainReductionValueInDb(), 0.0) << boost;
    }
    info->release();

    EXPECT_NE (processor.queryIEditController (Steinberg::FUnknown_iid, &obj), Steinberg::kResultOk);
    // obj still held the released pointer before this call, so null here means that a refused
    // query clears it.
    EXPECT_EQ (obj, nullptr);
}
#endif

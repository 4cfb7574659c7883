/*
 * Pins down which parameters the processor registers with the host and how a value travels between
 * host parameter, parameter table and state tree. Writes enter on one side, through a host
 * parameter, a table setter or applyTreeProperty, and the checks read the result on another. Apart
 * from the category check, each test builds its own processor, so no value or undo history carries
 * over. The last test attaches a listener in the host's place and counts what a user gesture sends
 * out.
 */
#include "../../support/HostParamsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

namespace
{
// One expected registration. A NAN default means the value after construction is not compared,
// while the other fields are checked for each row.
struct HostCase
{
    const char* id;
    // Position in getParameters(), which is also the index passed to the get...IndexForHost
    // lookups. Inserting an entry anywhere but at the end shifts the later rows.
    int hostIndex;
    float minimum, maximum, defaultValue, skew;
    bool automatable, meta;
    // Numeric value of juce::AudioProcessorParameter::Category. The upper 16 bits give the group,
    // so 0x10000 and 0x10001 are gains and 0x20002 is a meter.
    int category;
};

// Taken from the registration list: position, range, default after construction and skew.
const HostCase hostCases[] = {
    { "blockSizeUnits",         0,  0.0f, 2.0f,     NAN,    1.0f,    false, false, 0 },
    { "historyLengthUnits",     1,  0.0f, 2.0f,     1.0f,    1.0f,    true,  true,  0 },
    { "loudnessTypeV2",         9,  0.0f, 11.0f,    NAN,     1.0f,    true,  false, 0 },
    { "historyLength",          33, 4410.0f, 441000.0f, NAN, 1.0f,    true,  false, 0 },
    { "blockSize",              62, 32.0f, 2048.0f, 64.0f,   1.0f,    false, false, 0 },
    { "releaseMs",              77, 0.0f, 3000.0f,  NAN,     0.3440f, true,  false, 0 },
    { "releaseRate",            82, 0.01f, 500.0f,  NAN,     0.2153f, true,  false, 0 },
    { "compensationTargetLoudness", 111, -60.0f, 0.0f, NAN,  2.6087f, true,  false, 0 },
    { "ratioExpand",            117, 0.25f, 1.0f,   NAN,     0.6309f, true,  false, 0 },
    { "gainReduction",          118, -35.0f, 35.0f, 0.0f,    1.0f,    false, false, 0x20002 },
    { "inputGainV2",            124, -24.0f, 24.0f, NAN,     0.5f,    true,  false, 0x10000 },
    { "outputGainV2",           126, -24.0f, 24.0f, NAN,     0.5f,    true,  false, 0x10001 },
    { "detectorEQMidBandQ",     132, 0.2f, 20.0f,   NAN,     0.1891f, true,  false, 0 },
    { "lookaheadBudgetBeatsDen", 138, 0.0f, 32.0f,  NAN,     1.0f,    false, true,  0 },
    { "gainChangeWrite",        141, -35.0f, 35.0f, 0.0f,    1.0f,    true,  false, 0 },
    { "deltaField",             142, 0.0f, 1.0f,    NAN,     1.0f,    true,  false, 0 },
    { "delayCompensation",      148, 0.0f, 1.0f,    NAN,     1.0f,    false, false, 0 },
    { "compensationLearn",      169, 0.0f, 1.0f,    NAN,     1.0f,    true,  true,  0 },
    { "showDetectorEQ",         181, 0.0f, 1.0f,    NAN,     1.0f,    true,  false, 0 },
    { "gainChangeWriteMode",    182, 0.0f, 2.0f,    NAN,     1.0f,    true,  false, 0 },
};
} // namespace

TEST (HostParameters, PluginRegistersEveryEntryInHostOrder)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 183);

    // The three counts must add up to the total, 109 + 34 + 40 = 183. An entry that changes type
    // keeps the total but shifts two of the counts.
    int floats = 0, ints = 0, bools = 0;
    for (int h = 0; h < parameters.size(); ++h)
    {
        // A lookup answers -1 when the entry at this host index is of another type, so each
        // comparison adds 0 or 1.
        floats += processor.getFloatIndexForHost (h) >= 0;
        ints += processor.getIntIndexForHost (h) >= 0;
        bools += processor.getBoolIndexForHost (h) >= 0;
    }
    EXPECT_EQ (floats, 109);
    EXPECT_EQ (ints, 34);
    EXPECT_EQ (bools, 40);

    for (const auto& c : hostCases)
    {
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[c.hostIndex]);
        // Stops the test here, since the checks below dereference p.
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->paramID, c.id);
        // JUCE hands the version hint to Audio Units, where it takes part in ordering the
        // parameters, so changing it can move entries in such hosts.
        EXPECT_EQ (p->getVersionHint(), 1);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.minimum);
        EXPECT_FLOAT_EQ (range.end, c.maximum);
        // The expected skews are written to four decimals, hence a tolerance instead of the float
        // comparison used for the limits.
        EXPECT_NEAR (range.skew, c.skew, 1.0e-4f);
        EXPECT_EQ (p->isAutomatable(), c.automatable);
        EXPECT_EQ (p->isMetaParameter(), c.meta);
        EXPECT_EQ (static_cast<int> (p->getCategory()), c.category);
        if (! std::isnan (c.defaultValue))
        {
            // getValue() is normalised to 0..1, so it is converted back to plain units. For
            // "blockSize" that must give 64 within 32..2048.
            EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), c.defaultValue);
        }
    }

    // A symmetric skew bends the range outwards from its centre, which for -24..24 is 0 dB. A
    // one-sided range such as "releaseMs" is skewed from its start.
    EXPECT_TRUE (findHostParameter (processor, "inputGainV2")->getNormalisableRange().symmetricSkew);
    EXPECT_FALSE (findHostParameter (processor, "releaseMs")->getNormalisableRange().symmetricSkew);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameters[182]), nullptr);
    // Maps the other way, from host position to table index. Position 182 is the last of the 183.
    EXPECT_EQ (processor.getIntIndexForHost (182), PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE);
    EXPECT_EQ (processor.getFloatIndexForHost (141), PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE);
    // A position past the end is answered with -1 rather than read from the list.
    EXPECT_EQ (processor.getFloatIndexForHost (500), -1);

    // Registration gives the table the host ranges.
    float minimum, maximum, interval;
    // The three outputs start uninitialised, so the test must stop if the call does not fill them.
    ASSERT_TRUE (processor.getLoudness().getFloatRange (PLUGIN_PARAM_FLOAT_BPM, minimum, maximum, interval));
    EXPECT_EQ (minimum, 60.0f);
    EXPECT_EQ (maximum, 200.0f);
    // The return value tells whether the table has a range for the entry, and here it has none.
    EXPECT_FALSE (processor.getLoudness().getFloatRange (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS, minimum, maximum, interval));
}

TEST (HostParameters, StandaloneLeavesOutThePluginOnlyEntries)
{
    // Must be declared before the processor: the parameters are registered during construction, so
    // the standalone setting has to be in place by then. It also outlives the processor, as locals
    // are destroyed in reverse order.
    const ScopedStandaloneApp standalone;
    LoudnessAudioProcessor processor ("ZYVTest");

    // 183 entries less the five ids named below leaves 178.
    EXPECT_EQ (processor.getParameters().size(), 178);
    for (const auto* id : { "gainChangeWrite", "gainChangeWriteMode", "sidechain", "delayCompensation", "showCompanion" })
        EXPECT_EQ (findHostParameter (processor, id), nullptr) << id;

    EXPECT_FALSE (processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE));
    EXPECT_FALSE (processor.isTimerRunning());
}

TEST (HostParameters, HostAndTableStayInStep)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();

    hostSet (*findHostParameter (processor, "knee"), 6.0f);
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 6.0f);

    // Table to host snaps to the host step, halfway rounding up.
    table.setFloat (PLUGIN_PARAM_FLOAT_BPM, true, nullptr, 120.5f);
    // 120.5 lies midway between 120 and 121. Rounding down or to the even neighbour would both
    // give 120, so 121 proves that halves go up.
    EXPECT_FLOAT_EQ (static_cast<PluginAudioParameterFloat*> (findHostParameter (processor, "bpm"))->get(), 121.0f);

    auto* bypass = findHostParameter (processor, "bypass");
    // setValueNotifyingHost takes the normalised value, and a switch counts as on from 0.5
    // upwards.
    bypass->setValueNotifyingHost (0.49f);
    EXPECT_FALSE (table.getBool (PLUGIN_PARAM_BOOL_BYPASS));
    bypass->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (table.getBool (PLUGIN_PARAM_BOOL_BYPASS));

    // Deferred entries change latency: the host cannot write them, an undo of the tree can.
    const float blockSize = table.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    // 512 lies inside the range of 32 to 2048, so the unchanged table value comes from the write
    // being held back and not from clamping.
    hostSet (*findHostParameter (processor, "blockSize"), 512.0f);
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), blockSize);
    EXPECT_TRUE (processor.applyTreeProperty ("blockSize", 1024.0));
    EXPECT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 1024.0f);
}

// Three writes make two undo steps. The 150 ms gap is under half a second, so 1 and 2 join; the
// 800 ms gap is over it, so 3 starts a new step. Undo therefore goes from 3 to 2 and then straight
// to the start value, without stopping at 1.
TEST (HostParameters, UndoJoinsChangesWithinHalfASecond)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    auto& knee = *findHostParameter (processor, "knee");
    const float start = table.getFloat (PLUGIN_PARAM_FLOAT_KNEE);

    hostSet (knee, 1.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    hostSet (knee, 2.0f);
    std::this_thread::sleep_for (std::chrono::milliseconds (800));
    hostSet (knee, 3.0f);

    // The tree already holds the latest host value, with no message loop run in between.
    EXPECT_DOUBLE_EQ (static_cast<double> (processor.getStateTree()["knee"]), 3.0);

    ASSERT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 2.0f);
    ASSERT_TRUE (processor.undo());
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), start);
    // Construction itself leaves nothing to undo, so two steps empty the history.
    EXPECT_FALSE (processor.undo());

    // Undo moved the parameter without writing new tree history.
    EXPECT_TRUE (processor.redo());
    // Redo replays the joined step as a whole and lands on 2, not 1. Had the undo recorded a
    // change of its own, the UndoManager would have dropped the steps waiting for redo.
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 2.0f);
}

TEST (HostParameters, OutputAndMeterParametersNeverReachTheTree)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    // Starts from an empty history, so that canUndo() below speaks for these two writes alone.
    processor.getUndoManager().clearUndoHistory();

    hostSet (*findHostParameter (processor, "gainReduction"), -9.0f);
    // "gainChangeWrite" is automatable and has the generic category, so it is kept out of the tree
    // by something other than the meter category.
    hostSet (*findHostParameter (processor, "gainChangeWrite"), 4.0f);

    EXPECT_FALSE (processor.getStateTree().hasProperty ("gainReduction"));
    EXPECT_FALSE (processor.getStateTree().hasProperty ("gainChangeWrite"));
    EXPECT_FALSE (processor.getUndoManager().canUndo());
    // False means the name is unknown. A known name with an unusable value still returns true, as
    // the next test shows.
    EXPECT_FALSE (processor.applyTreeProperty ("noSuchParameter", 1.0));
}

TEST (HostParameters, TreeValuesAreSnappedClampedOrSkipped)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();

    // 99 is above the top of the knee range and is clamped to 12, which then serves as the value
    // to be preserved below.
    EXPECT_TRUE (processor.applyTreeProperty ("knee", 99.0));
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 12.0f);

    // An empty var, a NaN and a text that reads as infinity: none of them can be clamped to a
    // meaningful value, so each must leave the 12 in place.
    for (const auto& unusable : { juce::var(), juce::var (std::nan ("")), juce::var ("inf") })
    {
        EXPECT_TRUE (processor.applyTreeProperty ("knee", unusable));
        EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 12.0f);
    }

    // 1.0e12 does not fit a 32-bit int, so it has to be limited before the conversion, which would
    // otherwise be undefined. The result is the top of the range, 6.
    EXPECT_TRUE (processor.applyTreeProperty ("rasterType", 1.0e12));
    EXPECT_EQ (table.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 6);
}

TEST (HostParameters, MeterCategories)
{
    using C = juce::AudioProcessorParameter::Category;
    EXPECT_FALSE (PluginAudioParameterState::isMeterCategory (C::genericParameter));
    EXPECT_FALSE (PluginAudioParameterState::isMeterCategory (C::outputGain));
    EXPECT_TRUE (PluginAudioParameterState::isMeterCategory (C::inputMeter));
    EXPECT_TRUE (PluginAudioParameterState::isMeterCategory (C::otherMeter));
    // 0x20006 carries the meter group in its upper half but lies one past otherMeter, 0x20005, so
    // looking at the group alone would wrongly accept it.
    EXPECT_FALSE (PluginAudioParameterState::isMeterCategory (static_cast<C> (0x20006)));
}

TEST (HostParameters, ValueAndDefaultReadersAnswerForTheHostParameterOrTheFallback)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto* knee = static_cast<PluginAudioParameterFloat*> (findHostParameter (processor, "knee"));
    ASSERT_NE (knee, nullptr);
    // Called through the base class, where getDefaultValue() is public. It answers in 0..1, hence
    // the conversion to plain units.
    const float kneeDefault = knee->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (knee)->getDefaultValue());

    // Moves the value away from the default, so a reader that mixes up the two fails. The default
    // must be at most 9 for this, since the knee stops at 12.
    hostSet (*knee, kneeDefault + 3.0f);
    EXPECT_FLOAT_EQ (processor.getParameterValue (PLUGIN_PARAM_FLOAT_KNEE, -1.0f), kneeDefault + 3.0f);
    EXPECT_FLOAT_EQ (processor.getParameterDefault (PLUGIN_PARAM_FLOAT_KNEE, -1.0f), kneeDefault);

    const int intIndex = PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2;
    if (auto* intParameter = processor.getIntParameter (intIndex))
    {
        EXPECT_EQ (processor.getIntParameterValue (intIndex, -7), intParameter->get());
    }

    // Out of range, or an entry without a host parameter: the fallback, nothing touched.
    for (const int index : { -1, 100000 })
    {
        EXPECT_FLOAT_EQ (processor.getParameterValue (index, -2.5f), -2.5f);
        EXPECT_FLOAT_EQ (processor.getParameterDefault (index, -2.5f), -2.5f);
        EXPECT_EQ (processor.getIntParameterValue (index, -7), -7);
    }
    // Looks for the first table entry without a host parameter. Its index is valid, unlike those
    // above, yet the reader must still give the fallback; one such entry is enough.
    for (int index = 0; index < LoudnessParams::numFloats; ++index)
    {
        if (! processor.hasFloatParameter (index))
        {
            EXPECT_FLOAT_EQ (processor.getParameterDefault (index, 42.0f), 42.0f);
            break;
        }
    }
}

namespace
{
/** Counts what the host would hear of each host parameter: gesture starts, values, gesture ends. */
struct HostEar : juce::AudioProcessorListener
{
    struct Heard
    {
        int begins = 0, edits = 0, ends = 0;
    };
    // Keyed by host parameter index. Reading with [] inserts an empty entry, so a parameter
    // expected to be silent must be looked up with count().
    std::map<int, Heard> heard;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++heard[index].edits; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++heard[index].begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++heard[index].ends; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// A user's gesture begins each host parameter it changes once, edits each changed value, sends
// nothing for an unchanged one, and ends every begun parameter when it ends or goes; entries
// without a host parameter go to the table.
TEST (HostParameters, AUserGestureBeginsAndEndsEachChangedParameterOnce)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    HostEar ear;
    // The processor keeps a plain pointer to the listener, and ear is destroyed before the
    // processor, so it has to be removed at the end of the test.
    processor.addListener (&ear);
    // The same index the listener callbacks receive, so it serves as the key into heard.
    const auto knee = findHostParameter (processor, "knee")->getParameterIndex();
    const auto ratio = findHostParameter (processor, "ratioCompress")->getParameterIndex();
    const auto bypass = findHostParameter (processor, "bypass")->getParameterIndex();

    {
        // Creating the gesture tells the host nothing yet. A parameter is begun at its first
        // changing edit, and its end is held back until the gesture ends or is destroyed.
        PluginAudioParameterState::UserGesture gesture (&processor, &table);
        gesture.editFloat (PLUGIN_PARAM_FLOAT_KNEE, 6.0f);
        gesture.editFloat (PLUGIN_PARAM_FLOAT_KNEE, 6.0f); // unchanged: nothing
        gesture.editFloat (PLUGIN_PARAM_FLOAT_KNEE, 7.0f);
        gesture.editFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS, table.getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS)); // unchanged: no gesture
        // Negating the current value guarantees a change whichever way the switch stands.
        gesture.editBool (PLUGIN_PARAM_BOOL_BYPASS, ! table.getBool (PLUGIN_PARAM_BOOL_BYPASS));
        EXPECT_EQ (ear.heard[knee].ends, 0); // still open while the press lasts

        // No host parameter stands for the tail percentile: the table takes it, the host hears nothing.
        gesture.editFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE, 33.0f);
        EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE), 33.0f);
    } // going ends it

    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.0f);
    EXPECT_EQ (ear.heard[knee].begins, 1);
    // Of the three knee edits, 6, 6 and 7, the repeated 6 is dropped, leaving two under a single
    // begin.
    EXPECT_EQ (ear.heard[knee].edits, 2);
    EXPECT_EQ (ear.heard[knee].ends, 1);
    EXPECT_EQ (ear.heard[bypass].begins, 1);
    EXPECT_EQ (ear.heard[bypass].edits, 1);
    EXPECT_EQ (ear.heard[bypass].ends, 1);
    EXPECT_EQ (ear.heard.count (ratio), 0u);
    // Knee and bypass alone were heard, which also shows that the tail percentile edit reached no
    // host parameter.
    EXPECT_EQ (ear.heard.size(), 2u);

    // After end() edits go nowhere until the next start.
    PluginAudioParameterState::UserGesture ended (&processor, &table);
    ended.end();
    ended.editFloat (PLUGIN_PARAM_FLOAT_KNEE, 3.0f);
    // The knee keeps the 7 from the first gesture, so the edit after end() bypassed neither the
    // host parameter nor the gesture to reach the table.
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.0f);
    EXPECT_EQ (ear.heard[knee].begins, 1);

    processor.removeListener (&ear);
}

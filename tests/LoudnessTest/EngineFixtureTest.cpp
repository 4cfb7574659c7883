// The engine test fixture, its checks and file runs, and the engine groups run through the
// built-in runner in-process.

#include "../support/SelfTestRunMode.h"

#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTestContext.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_common/tests/PluginUnitTestRegistry.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Negated, it stands for a level with no lower bound in the timeline cells. As it is, it feeds the
// tolerance check a pair of equal infinities.
constexpr float inf = std::numeric_limits<float>::infinity();

// Runs a test with the build folder (the one holding "test/") as the working directory.
struct FixtureFolder
{
    // The working directory belongs to the whole process, so this guard changes it for every
    // thread until it is destroyed. Tests declare it before the fixture that reads files, so that
    // relative names such as "test/..." resolve from the first read on.
    FixtureFolder() { juce::File (ZYV_TEST_FIXTURE_DIR).getParentDirectory().setAsCurrentWorkingDirectory(); }
    ~FixtureFolder() { previous.setAsCurrentWorkingDirectory(); }
    // The member initialiser runs before the constructor's body, so this holds the folder from
    // before the switch. Assigned in the body after the switch, it would make the destructor
    // restore the wrong folder.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
};

// The failure text a check left, and what it threw.
struct Failure
{
    // The text comes from the test context of the calling thread and `what` from the exception.
    // Both stay empty when the body returns without throwing, so an empty text is how the tests
    // below read "no check failed".
    std::string text, what;
};

// Runs the body and turns a failed check into data that a test can compare. It catches
// std::runtime_error alone: a std::out_of_range or another std::logic_error passes through to the
// caller. The checks must run on the calling thread, as the text is read from that thread's
// context.
template <typename Body>
Failure failureOf (Body&& body)
{
    // Text left by an earlier failure on this thread would otherwise be taken for the text of this
    // body.
    getThreadTestContext().failureText.clear();

    try
    {
        body();
    }
    catch (const std::runtime_error& e)
    {
        return { getThreadTestContext().failureText, e.what() };
    }

    // Reached when nothing was thrown. The context's text is not looked at here, so a body that
    // returns normally gives an empty Failure.
    return {};
}

// Gives the first line, which holds the message without the file, line and function below it. A
// text without a line break comes back whole, since find then returns npos and substr takes
// everything up to the end.
std::string headOf (const std::string& text)
{
    return text.substr (0, text.find ('\n'));
}

// Builds a timeline with one block per cell, numbered from 0 in list order, and writes the values
// under the given loudness type. The last slot index stays 0 whatever `channels` is, so with two
// channels the second keeps what prepare() left in it.
LoudnessTimeline timelineWith (int channels, std::initializer_list<LoudnessTimelineCell> cells, int type)
{
    LoudnessTimeline timeline;
    timeline.prepare (channels);
    int block = 0;

    for (const auto& cell : cells)
    {
        // The counter moves on here, once per cell, so the blocks lie side by side without a gap.
        const auto slot = timeline.getSlot (block++, type, 0);

        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            slot.set (s, cell[static_cast<std::size_t> (s)]);
    }

    return timeline;
}
} // namespace

TEST (EngineFixture, ExpectConditionLeavesFourLinesAndThrowsTheMessage)
{
    // A marker put in by hand: if it is still there after the passing check, that check neither
    // cleared nor added to the text.
    getThreadTestContext().failureText = "earlier";
    expectCondition (true, "never", "a/b", 1, "f");
    EXPECT_EQ (getThreadTestContext().failureText, "earlier");

    // The values are unlike each other, so two fields swapped in the text would show. The
    // exception carries the message alone, without the "Test failure: " head.
    const auto failure = failureOf ([] { expectCondition (false, "x > 0", "a/b", 12, "runX"); });
    EXPECT_EQ (failure.text, "Test failure: x > 0\n  File: a/b\n  Line: 12\n  Func: runX\n");
    EXPECT_EQ (failure.what, "x > 0");

    // The line number is printed as a signed value and is not clamped or turned into a large
    // unsigned number.
    EXPECT_NE (failureOf ([] { expectCondition (false, "m", "f", -3, "g"); }).text.find ("  Line: -3\n"), std::string::npos);

    // The macro quotes its own condition, with this file from its folder on and the function's name.
    const auto macro = failureOf ([] { PLUGIN_EXPECT_CONDITION (1 + 1 == 3); });
    EXPECT_EQ (headOf (macro.text), "Test failure: 1 + 1 == 3");
    EXPECT_NE (macro.text.find ("\n  File: tests/LoudnessTest/EngineFixtureTest.cpp\n"), std::string::npos) << macro.text;
    // The check stands inside a lambda, whose function name is operator(), not the name of the
    // test around it.
    EXPECT_NE (macro.text.find ("\n  Func: operator()\n"), std::string::npos);
}

TEST (EngineFixture, TestTypeNames)
{
    EXPECT_STREQ (getTestTypeName (0), "Null test");
    EXPECT_STREQ (getTestTypeName (22), "Look-ahead budget test");
    EXPECT_STREQ (getTestTypeName (41), "True Peak Limiting");
    // The known types run from 0 to 41. The first number past them, and -1 turned into the largest
    // 32-bit value, both give an empty string. A null pointer would fail EXPECT_STREQ here.
    EXPECT_STREQ (getTestTypeName (42), "");
    EXPECT_STREQ (getTestTypeName (static_cast<std::uint32_t> (-1)), "");

    std::set<std::string> names;
    // A set drops duplicates, so a size of 42 after 42 inserts proves that no two types share a
    // name.
    for (std::uint32_t type = 0; type < 42; ++type)
        names.insert (getTestTypeName (type));
    EXPECT_EQ (names.size(), 42u);
}

TEST (EngineFixture, DefaultsReadBack)
{
    // The defaults must not depend on the type: 0 and 41 are the ends of the named range, 6 lies
    // inside it, and 99 has no name yet still constructs.
    for (const auto type : { 0, 6, 41, 99 })
    {
        LoudnessTest fixture (type);
        EXPECT_EQ (fixture.getSampleRate(), 44100.0f);
        EXPECT_EQ (fixture.getBlockSizeSamples(), 1024);
        EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_ATTACK), 1.0f);
        EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_RELEASE), 1.0f);
        EXPECT_EQ (fixture.getAttack(), 1);
        EXPECT_EQ (fixture.getRelease(), 1);
        // The attack reads 1 through getAttack(), and in milliseconds it reads as one sample at
        // 44100 Hz: 1000 / 44100, about 0.0227 ms.
        EXPECT_FLOAT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS), 1000.0f / 44100.0f);
        EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), LOUDNESS_TYPE_MOMENTARY);
        EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_LIMITER_MODE), 0);
        EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 0.0f);
        EXPECT_EQ (fixture.getPlaybackState(), PluginPlaybackState::Playing);
        EXPECT_FALSE (fixture.getBool (PLUGIN_PARAM_BOOL_ENABLE_INTEGRATED));
        EXPECT_EQ (fixture.testType, type);

        // This relies on the curve parameters having consecutive indices with minimum and maximum
        // in turn. An even distance from the first is a minimum at -70, an odd one a maximum at 0.
        // A parameter inserted into the range would shift that pattern.
        for (int index = PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS; index <= PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS; ++index)
            EXPECT_EQ (fixture.getFloat (index), (index - PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS) % 2 == 0 ? -70.0f : 0.0f) << index;

        // Both jump policies follow the delayed start-up switch.
        EXPECT_FALSE (fixture.jumpOnReset());
        fixture.delayedStartup = true;
        EXPECT_TRUE (fixture.jumpOnReset());
        EXPECT_TRUE (fixture.jumpOnDiscontinuity());
    }
}

TEST (EngineFixture, ColumnExtremes)
{
    std::vector<LoudnessStatisticsRow> table;
    // With no rows there is nothing to search, so the maximum falls back to 0 and the minimum to
    // -70. The last argument picks one row, and -1 searches them all.
    EXPECT_EQ (LoudnessTest::getColumnMaximum (table, 3, -1), 0.0f);
    EXPECT_EQ (LoudnessTest::getColumnMinimum (table, 3, -1), -70.0f);

    table.resize (3);
    table[0].pairs[3] = { -40.0f, -10.0f };
    // A row without usable values between two good ones: the searches over all rows must step over
    // the NaN pair and go on to row 2.
    table[1].pairs[3] = { std::nanf (""), std::nanf ("") };
    table[2].pairs[3] = { -50.0f, -20.0f };

    // The maximum is taken from the second value of the pairs and the minimum from the first: of
    // (-40, -10) and (-50, -20) that gives -10 and -50, from two different rows.
    EXPECT_EQ (LoudnessTest::getColumnMaximum (table, 3, -1), -10.0f);
    EXPECT_EQ (LoudnessTest::getColumnMinimum (table, 3, -1), -50.0f);
    // Restricted to row 2, the answer is that row's own -20 and not the table's -10. In the same
    // way row 0 gives -40 below, not -50.
    EXPECT_EQ (LoudnessTest::getColumnMaximum (table, 3, 2), -20.0f);
    EXPECT_EQ (LoudnessTest::getColumnMinimum (table, 3, 0), -40.0f);
    EXPECT_EQ (LoudnessTest::getColumnMaximum (table, 3, 3), 0.0f); // past the last row
    EXPECT_EQ (LoudnessTest::getColumnMinimum (table, 3, 3), -70.0f);
}

TEST (EngineFixture, CompareChannelVectors)
{
    // One pair of levels with the expected answer for each setting of compareChannelVectors' last
    // argument: `normalised` for true, `plain` for false.
    struct Case
    {
        float a, b;
        bool normalised, plain;
    };

    const float nan = std::nanf ("");
    // With normalising, -75 equals minus infinity and NaN equals NaN; without it neither pair
    // matches. -75 against -20 differs either way, so normalising does not hide a real difference.
    // Equal infinities match in both modes. The last two cases bracket the tolerance: 0.0005 apart
    // is equal, 0.002 apart is not.
    const Case cases[] { { -75.0f, -inf, true, false }, { -75.0f, -20.0f, false, false }, { nan, nan, true, false },
                         { -inf, -inf, true, true }, { -20.0f, -20.0005f, true, true }, { -20.0f, -20.002f, false, false } };

    for (const auto& c : cases)
        for (const auto type : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM_LINKED })
        {
            // The value under test sits in the second block, so a comparison that stopped after
            // the first would report every case as equal. The minus infinity at index 1 is the
            // same on both sides and must not fail the cases that expect a match.
            const auto a = timelineWith (2, { { -30.0f, -inf, -30.0f, -30.0f }, { c.a, -inf, -30.0f, -30.0f } }, type);
            const auto b = timelineWith (2, { { -30.0f, -inf, -30.0f, -30.0f }, { c.b, -inf, -30.0f, -30.0f } }, type);
            EXPECT_EQ (LoudnessTest::compareChannelVectors (a, b, type, true), c.normalised) << c.a << " " << c.b << " " << type;
            EXPECT_EQ (LoudnessTest::compareChannelVectors (a, b, type, false), c.plain) << c.a << " " << c.b << " " << type;
        }

    // No channels: nothing to compare for a per-channel type.
    LoudnessTimeline empty;
    empty.initialize (0, 0);
    EXPECT_TRUE (LoudnessTest::compareChannelVectors (empty, empty, LOUDNESS_TYPE_MOMENTARY, false));

    // The second timeline must hold every block of the first.
    const auto longer = timelineWith (1, { { -30.0f, -30.0f, -30.0f, -30.0f }, { -30.0f, -30.0f, -30.0f, -30.0f } }, 0);
    // The first argument decides how many blocks are compared. With two blocks against one, the
    // read of the second block throws; with the arguments swapped, the extra block is ignored and
    // the result is true.
    const auto shorter = timelineWith (1, { { -30.0f, -30.0f, -30.0f, -30.0f } }, 0);
    EXPECT_THROW (LoudnessTest::compareChannelVectors (longer, shorter, 0, false), std::out_of_range);
    EXPECT_TRUE (LoudnessTest::compareChannelVectors (shorter, longer, 0, false));
}

TEST (EngineFixture, ToleranceAndCurveChecks)
{
    // The values differ by 0.0005, inside the tolerance of 0.001. The 1.002 further down is off by
    // 0.002 and fails.
    EXPECT_NO_THROW (LoudnessTest::expectWithinTolerance ("PSR", 1.0005f, 1.0f));

    auto failure = failureOf ([] { LoudnessTest::expectWithinTolerance ("PSR", 12.5f, 12.0f); });
    EXPECT_EQ (failure.what, "PSR mismatch (actual: 12.5, expected: 12, tolerance: 0.001)");
    EXPECT_EQ (headOf (failure.text), "Test failure: PSR mismatch (actual: 12.5, expected: 12, tolerance: 0.001)");
    EXPECT_NE (failure.text.find ("  Func: operator()\n"), std::string::npos);

    EXPECT_NE (failureOf ([] { LoudnessTest::expectWithinTolerance ("x", 1.002f, 1.0f); }).what.find ("tolerance: 0.001)"), std::string::npos);
    // A thrown check is what fills `what`, so a non-empty string shows that the check failed.
    // compareChannelVectors, by contrast, accepts a pair of equal infinities.
    EXPECT_FALSE (failureOf ([] { LoudnessTest::expectWithinTolerance ("x", inf, inf); }).what.empty()); // equal infinities fail

    // On the defaults the curve maps -40..-20 onto -30..-10: -30 lands on -20.
    LoudnessTest fixture (6);
    EXPECT_NO_THROW (fixture.expectCurveValue (-30.0f, -20.0f));
    // The fixture started with -70 here, so expectCurveValue writes its curve into the fixture's
    // parameters before it evaluates the level. A test that calls it must not count on the earlier
    // curve afterwards.
    EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -40.0f);
    EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -10.0f);
    EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS), -70.0f); // the other scale untouched

    // The curve still gives -20 for -30, so an expected -21 is a full 1 off, and the check's own
    // condition must appear as the first line.
    failure = failureOf ([&] { fixture.expectCurveValue (-30.0f, -21.0f); });
    EXPECT_EQ (headOf (failure.text), "Test failure: LoudnessParams::equalUI(targetLoudnessExpected, targetLoudness)");
    EXPECT_NE (failure.text.find ("  File: modules/zyv_loudness/LoudnessTest/LoudnessTest.cpp\n"), std::string::npos);
}

TEST (EngineFixture, ProbeParametersReadBackClamped)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    // The returned values are those read back from the processor, not those passed in. That is why
    // they can serve as the expectation for checkProbeParameters even after clamping.
    const auto written = LoudnessTest::setProbeParameters (processor, { 0.25f, 1, true });
    EXPECT_FLOAT_EQ (written.floatValue, 0.25f);
    EXPECT_EQ (written.intValue, 1);
    EXPECT_TRUE (written.boolValue);
    EXPECT_NO_THROW (LoudnessTest::checkProbeParameters (processor, written));

    // Both numbers lie far above their ranges. The float must come back as the exact upper limit
    // that the processor reports, the integer just as something below 1000.
    const auto clamped = LoudnessTest::setProbeParameters (processor, { 1.0e6f, 1000, false });
    float minimum = 0, maximum = 0, interval = 0;
    ASSERT_TRUE (processor.getLoudness().getFloatRange (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, minimum, maximum, interval));
    EXPECT_EQ (clamped.floatValue, maximum);
    EXPECT_LT (clamped.intValue, 1000);

    // The float and the integer are the stored ones and the flag alone is turned round, so the
    // failure must come from the check of the boolean.
    const auto failure = failureOf ([&] { LoudnessTest::checkProbeParameters (processor, { clamped.floatValue, clamped.intValue, true }); });
    EXPECT_EQ (headOf (failure.text), "Test failure: currentLoudness->getBool(probeBoolParam) == expected.boolValue");
}

//==============================================================================
TEST (EngineFixtureFiles, MissingOrBadFilesRunNothing)
{
    const FixtureFolder folder;
    LoudnessTest fixture (27);
    // An odd size as a marker: if the buffer still has 7 samples, the failed read returned before
    // it resized anything.
    fixture.inputBuffer.setSize (1, 7);

    // A folder, an empty name and a null pointer are refused with a plain false. A name of a file
    // that does not exist is treated differently below: it throws, so that a missing fixture
    // cannot pass for a skipped run.
    for (const char* name : { "test", "", static_cast<const char*> (nullptr) })
    {
        EXPECT_FALSE (fixture.readFile (name)) << (name != nullptr ? name : "null");
        EXPECT_EQ (fixture.reader, nullptr);
        EXPECT_EQ (fixture.inputBuffer.getNumSamples(), 7);
    }

    // A missing fixture fails its test with the name and the folder it was looked for in.
    const auto missing = failureOf ([&] { fixture.readFile ("test/no-such-file.wav"); });
    // The folder in the message is the current one, so the expected text is built while the guard
    // still holds the working directory.
    EXPECT_EQ (headOf (missing.text), "Test failure: self-test fixture not found: test/no-such-file.wav (searched in "
                                          + juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString()
                                          + "); run the self tests from the folder that holds test/");
    EXPECT_EQ (fixture.reader, nullptr);
    EXPECT_EQ (fixture.inputBuffer.getNumSamples(), 7);

    // Not audio.
    const auto text = juce::File::getCurrentWorkingDirectory().getChildFile ("test/not-audio.wav");
    ASSERT_TRUE (text.replaceWithText ("RIFF, but no audio"));
    // The file exists, so this is not the missing fixture case: no reader can be made for it and
    // the read returns false without throwing.
    EXPECT_FALSE (fixture.readFile ("test/not-audio.wav"));
    // The file was written into the shared fixture folder and must not stay behind for later runs.
    text.deleteFile();

    LoudnessTest::ReadFileArgs negative;
    negative.fileName = pink_noise_5s;
    negative.loopCount = -1;
    // The file itself is good here, so the refusal comes from the negative loop count.
    EXPECT_FALSE (fixture.readFile (std::move (negative)));
}

TEST (EngineFixtureFiles, PinkNoiseRunsThroughUnchangedAndMatchesIndependentMeters)
{
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const FixtureFolder folder;
    LoudnessTest fixture (27);
    ASSERT_TRUE (fixture.readFileUnchanged (pink_noise_5s));

    ASSERT_NE (fixture.reader, nullptr);
    const auto blockSize = fixture.getBlockSizeSamples();
    // The file has 220500 samples, five seconds at 44100 Hz. The latency is added so that the
    // delayed end still comes out, and the sum is rounded up to whole blocks: with no latency,
    // (220500 + 1023) / 1024 is 216, or 221184 samples.
    const auto expected = (220500 + fixture.getLatencySamples() + blockSize - 1) / blockSize * blockSize;
    EXPECT_EQ (fixture.inputBuffer.getNumSamples(), expected);
    // The output buffer has one block more than the input.
    EXPECT_EQ (fixture.outputBuffer.getNumSamples(), expected + blockSize);
    EXPECT_EQ (fixture.inputBuffer.getNumChannels(), 2);

    // Both measured levels of the momentary type, about the fixture's -20 dBFS RMS.
    for (int c = 0; c < 2; ++c)
    {
        // at() throws when the type or the channel has no entry, so a run that measured nothing
        // fails here instead of reading a default level.
        const auto in = fixture.inputLevels.at (LOUDNESS_TYPE_MOMENTARY).at (c);
        EXPECT_GT (in, -30.0f);
        EXPECT_LT (in, -10.0f);
        EXPECT_NEAR (fixture.outputLevels.at (LOUDNESS_TYPE_MOMENTARY).at (c), in, 0.01f);
        EXPECT_TRUE (std::isfinite (fixture.timelineInputMeans.at (LOUDNESS_TYPE_MOMENTARY).at (c)));
    }

    EXPECT_TRUE (fixture.unchanged (0.01f));

    // Without a latency pad (fast analysis) every block's engine levels are checked against the independent banks.
    LoudnessTest analysed (26);
    // A failed engine check inside the run throws and leaves its text in `failure`, while a plain
    // false from readFile is caught by the inner expectation. Both are needed to tell a refused
    // file from a failed comparison.
    const auto failure = failureOf ([&] { EXPECT_TRUE (analysed.readFile (pink_noise_5s, true, 2, 0.0f, 0, true, 0.0f, true)); });
    EXPECT_EQ (failure.text, "");
    // Two passes of 220500 samples make 441000, which is 430.7 blocks, so 431 blocks and 441344
    // samples. There is no further block for latency.
    EXPECT_EQ (analysed.inputBuffer.getNumSamples(), 431 * 1024); // 441000 samples in whole blocks
    EXPECT_TRUE (std::isfinite (analysed.inputLevels.at (LOUDNESS_TYPE_MOMENTARY).at (0)));
}

TEST (EngineFixtureFiles, LoopsGainsAndTheEndOfMaterial)
{
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const FixtureFolder folder;
    LoudnessTest fixture (27);

    // One entry per processed block: its start sample and whether the fixture already reported the
    // end of the input at that moment.
    std::vector<std::pair<int, bool>> blocks;
    LoudnessTest::ReadFileArgs args;
    args.fileName = pink_noise_5s;
    args.loopCount = 3;
    args.loopGainStepDb = -1.0f;
    args.gainDb = -6.0f;
    // The callback holds references to `blocks` and `fixture`, so both must outlive the run. The
    // flag has to be sampled here, since it is reset once the run is over.
    args.onBlock = [&] (std::int32_t start, juce::AudioBuffer<float>&) { blocks.emplace_back (start, fixture.isEndOfInput()); };
    ASSERT_TRUE (fixture.readFile (std::move (args)));

    // Copy i is i dB down; the run's gain is not in the input buffer.
    const auto* in = fixture.inputBuffer.getReadPointer (0);
    // Ten samples from inside the first copy are compared with the same place in the next two. The
    // factors are about 0.891 for -1 dB and 0.794 for -2 dB. Had the run's -6 dB reached only the
    // later copies, they would not match.
    for (int i = 1000; i < 1010; ++i)
    {
        EXPECT_NEAR (in[220500 + i], in[i] * juce::Decibels::decibelsToGain (-1.0f), 1.0e-6f);
        EXPECT_NEAR (in[2 * 220500 + i], in[i] * juce::Decibels::decibelsToGain (-2.0f), 1.0e-6f);
    }

    const auto material = 3 * 220500;
    ASSERT_FALSE (blocks.empty());
    // A block that begins inside the material does not count as ended, even if the material runs
    // out within it. With 1024-sample blocks, the one at 660480 still reports false, and the next,
    // at 661504, is past the 661500 samples and reports true.
    for (const auto& [start, ended] : blocks)
        EXPECT_EQ (ended, start >= material) << start;
    EXPECT_FALSE (fixture.isEndOfInput()); // cleared after the run

    // A run whose engine lowers the level fails the unchanged check on its text.
    LoudnessTest lowered (27);
    // The source range keeps its default of -70 to 0 while the target moves to -80 to -10, so the
    // curve asks for 10 dB less at every level.
    lowered.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, -80.0f);
    lowered.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, -10.0f);
    const auto failure = failureOf ([&] { lowered.readFileUnchanged (pink_noise_5s); });
    EXPECT_EQ (headOf (failure.text), "Test failure: LoudnessParams::equal(lufsInpExt, lufsOutExt)") << failure.text;
}

TEST (EngineFixtureFiles, WavWritersWriteFloatFilesAndReportFailure)
{
    // The random part of the name keeps parallel test processes out of each other's folder.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-wav-" + juce::Uuid().toString(), "", false);
    ASSERT_TRUE (folder.createDirectory());

    // A sawtooth scaled by channel number, so swapped channels or shifted samples would read back
    // differently. The peak is 0.099 * 3 = 0.297, well inside full scale.
    juce::AudioBuffer<float> buffer (3, 1000);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            buffer.setSample (c, i, 0.001f * static_cast<float> (i % 100) * static_cast<float> (c + 1));

    const auto path = folder.getChildFile ("export.wav");
    ASSERT_TRUE (path.replaceWithText ("old content")); // replaced
    ASSERT_TRUE (LoudnessTest::writeExportFixture (path, buffer, 22050.0));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (path));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 3u);
    EXPECT_EQ (reader->lengthInSamples, 1000);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 22050.0);

    juce::AudioBuffer<float> back (3, 1000);
    reader->read (&back, 0, 1000, 0, true, true);
    // An exact comparison is right because 32-bit float samples are stored without rounding. This
    // is the highest sample of the third channel, 0.297.
    EXPECT_EQ (back.getSample (2, 99), buffer.getSample (2, 99));
    // Releases the open file. Some platforms refuse to delete a file that is still open, and the
    // whole folder is removed at the end.
    reader.reset();

    // The fixture's writer uses the fixture's rate and the working directory.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    LoudnessTest fixture (32);
    // The name is passed without an extension and the file is looked up as fixture.wav, so the
    // writer adds the extension itself.
    EXPECT_TRUE (LoudnessTest::writeWavFixture (fixture, "fixture", buffer));
    reader.reset (formats.createReaderFor (folder.getChildFile ("fixture.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    reader.reset();
    // Must come before the folder is deleted, or the process would be left with a working
    // directory that no longer exists.
    previous.setAsCurrentWorkingDirectory();

    // No folder to write into.
    EXPECT_FALSE (LoudnessTest::writeExportFixture (folder.getChildFile ("missing/export.wav"), buffer, 44100.0));
    folder.deleteRecursively();
}

TEST (EngineFixtureFiles, ExportSuspensionRunners)
{
    // The flag collects the results of several tasks: it starts as true, one false result clears
    // it, and the later success must not set it again.
    bool all = true;
    LoudnessTest::runTaskAsync ([] { return true; }, all);
    EXPECT_TRUE (all);
    LoudnessTest::runTaskAsync ([] { return false; }, all);
    LoudnessTest::runTaskAsync ([] { return true; }, all);
    EXPECT_FALSE (all);
    // An exception of the task reaches the caller with its own type. The explicit return type is
    // needed because a lambda that just throws would be deduced as void.
    EXPECT_THROW (LoudnessTest::runTaskAsync ([]() -> bool { throw std::logic_error ("task"); }, all), std::logic_error);

    int runs = 0;
    LoudnessTest::runObservedExportStep (3, runs, true); // not exporting: nothing
    // State 4 is the one that counts as exporting. With the last argument false the step is
    // counted and returns normally.
    LoudnessTest::runObservedExportStep (4, runs, false);
    EXPECT_EQ (runs, 1);
    try
    {
        LoudnessTest::runObservedExportStep (4, runs, true);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "Interrupted test export");
    }
    // The count went from 1 to 2 although the call threw, so the step is counted before the
    // interruption.
    EXPECT_EQ (runs, 2);

    int during = 0, otherwise = 0;
    // The two visits in state 4 go to the first counter and the one in state 2 to the second.
    for (const auto state : { 4, 2, 4 })
        LoudnessTest::countExportStep (state, during, otherwise);
    EXPECT_EQ (during, 2);
    EXPECT_EQ (otherwise, 1);
}

//==============================================================================
namespace
{
// Fixtures whose layout meters have no LFE rule: the LFE counts as a centre channel.
struct ForgetfulLfeFixture : LoudnessTest
{
    ForgetfulLfeFixture() : LoudnessTest (2) {}

    // The layout test reaches this through the virtual call, so the fault can be planted without
    // touching the test's own code. The optional set is taken by value, so rebuilding it below
    // does not change the caller's copy.
    void prepareLayoutMeter (LoudnessMeterBank& bank, int channels, int loudnessType, std::optional<juce::AudioChannelSet> channelSet,
                             const juce::Array<juce::AudioChannelSet::ChannelType>* channelTypes) const override
    {
        // The index is negative when the layout has no LFE. Such layouts, and calls without a
        // channel set, go on to the base class unchanged.
        if (channelSet.has_value() && channelSet->getChannelIndexForType (juce::AudioChannelSet::LFE) >= 0)
        {
            juce::Array<juce::AudioChannelSet::ChannelType> types;
            for (int c = 0; c < channelSet->size(); ++c)
            {
                const auto type = channelSet->getTypeOfChannel (c);
                types.add (type == juce::AudioChannelSet::LFE ? juce::AudioChannelSet::centre : type);
            }
            channelSet = juce::AudioChannelSet::channelSetWithChannels (types);
        }

        // The real preparation still runs, and channelTypes is passed on as it came, so the
        // replaced channel type is the sole difference from the normal fixture.
        LoudnessTest::prepareLayoutMeter (bank, channels, loudnessType, channelSet, channelTypes);
    }
};
} // namespace

TEST (EngineSelfTests, BrokenLfeRuleFailsOnItsCondition)
{
    // The control run: the same test passes on the ordinary fixture, so the failure below is owed
    // to the override and not to the test itself.
    LoudnessTest fixture (2);
    EXPECT_NO_THROW (fixture.runLoudnessChannelLayoutTest());

    ForgetfulLfeFixture broken;
    const auto failure = failureOf ([&] { broken.runLoudnessChannelLayoutTest(); });
    EXPECT_EQ (headOf (failure.text), "Test failure: !splitMeter.channelIsUsed(lfeIndex)") << failure.text;
    EXPECT_NE (failure.text.find ("  File: modules/zyv_loudness/LoudnessTest/LoudnessTestMetering.cpp\n"), std::string::npos);
    EXPECT_NE (failure.text.find ("  Func: runLoudnessChannelLayoutTest\n"), std::string::npos);
    EXPECT_EQ (failure.what, "!splitMeter.channelIsUsed(lfeIndex)");
}

namespace
{
/** A runner that numbers every test the suite queues, in queue order, and runs only those of one part
    of the suite: the n-th of every `parts`, from `part`. The others are left out before their body
    runs: a start notification that throws drops its test, as the runner does for any failing
    notification. With listOnly, none runs: the numbered queue alone. */
struct PartRunner : PluginTests
{
    PartRunner (int threads, int partIndex, int partCount, bool onlyList)
        : PluginTests (juce::StringArray { "--test-thread-count=" + juce::String (threads) }), part (partIndex), parts (partCount), listOnly (onlyList)
    {
    }

    // The id is the position in the queue, counted from 0, and the base version is not called.
    // testStarted and the final tally both rely on this equality. The lock keeps the position and
    // the appended entry together if several threads queue.
    std::int32_t registerTest (const std::string& category, const std::string& name) override
    {
        const std::lock_guard<std::mutex> lock (queueMutex);
        queued.emplace_back (category, name);
        return static_cast<std::int32_t> (queued.size() - 1);
    }

    void testStarted (const std::string& category, const std::string& name, std::int32_t id) override
    {
        // With three parts and part 1, the ids 1, 4 and 7 run and the rest are dropped. The throw
        // has to come before the base call, or the dropped test would already be announced as
        // started.
        if (listOnly || id % parts != part)
            throw std::logic_error ("left out of this part");
        PluginTests::testStarted (category, name, id);
    }

    const int part, parts;
    // Declared after the base class and set before any test is queued, so it is fixed for the life
    // of the runner.
    const bool listOnly;
    std::mutex queueMutex;
    std::vector<std::pair<std::string, std::string>> queued;
};

/** "k/n" from ZYV_SELF_TEST_PART (CI runs each part as an entry of its own), else the whole suite. */
std::pair<int, int> selfTestPart()
{
    const auto* text = std::getenv ("ZYV_SELF_TEST_PART");
    // An unset variable means part 0 of 1: every id modulo 1 is 0, so nothing is left out.
    if (text == nullptr)
        return { 0, 1 };
    const juce::String value (text);
    const auto part = value.upToFirstOccurrenceOf ("/", false, false).getIntValue();
    const auto parts = value.fromFirstOccurrenceOf ("/", false, false).getIntValue();
    // "2/3" gives {2, 3}. "3/3" fails because parts count from 0, and a text without a slash has
    // no second number and reads as 0 parts. Both give {-1, 0}, which the caller must reject
    // before it uses the second value as a divisor.
    return parts >= 1 && part >= 0 && part < parts ? std::pair { part, parts } : std::pair { -1, 0 };
}

/** Starts the registered suite on the runner and dispatches this thread's messages until it completes
    or the limit passes; true when it completed. */
bool runSuite (PartRunner& runner, juce::uint32 limitMs)
{
    PluginUnitTestRegistry registry;
    registry.registerSuite (&LoudnessTest::queueAllTests);
    registry.startAllTests (runner);
    const auto end = juce::Time::getMillisecondCounter() + limitMs;
    // Dispatching in 5 ms slices lets tests that need the message thread make progress while
    // completion and the time limit are checked in between. Simply blocking here would leave such
    // tests waiting for this thread.
    while (! runner.isComplete() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // Asked once more instead of returning false on the limit, so a suite that finishes during the
    // last slice counts as complete.
    return runner.isComplete();
}
} // namespace

TEST (EngineSelfTests, EveryRegisteredTestPassesThroughTheRunner)
{
    // As the standalone's self-test runs: the file-driven groups compare the analysis timeline.
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    // The optimisation group loads files on the message thread and opens a table in a desktop
    // window: this thread is the message thread, and it dispatches while the runner works.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    const auto [part, parts] = selfTestPart();
    // The parser gives -1 just for a variable that is set but malformed, so the text printed with
    // the failure exists. Stopping here also keeps a part count of 0 away from the modulo below.
    ASSERT_GE (part, 0) << "ZYV_SELF_TEST_PART is not \"k/n\" with 0 <= k < n: " << std::getenv ("ZYV_SELF_TEST_PART");

    const FixtureFolder folder;
    // The message manager takes the thread that creates it as the message thread, so this must
    // happen here, before the runner's own threads could ask for it.
    juce::MessageManager::getInstance();
    // hardware_concurrency() may return 0 when the number is unknown, and the runner is then given
    // one thread.
    const auto threads = static_cast<int> (std::max (1u, std::thread::hardware_concurrency()));

    // The whole queue, numbered as every part numbers it: what the parts together run.
    PartRunner listing (1, 0, 1, true);
    testing::internal::CaptureStdout();
    const auto listed = runSuite (listing, 600000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE (listed);
    // Dropped tests leave no result, so an empty map shows that the listing pass queued everything
    // and ran nothing.
    EXPECT_TRUE (listing.getResults().empty());

    PartRunner runner (threads, part, parts, false);
    testing::internal::CaptureStdout();
    // The bound only ends a run that never completes. Under the thread sanitizer the whole
    // suite took 43 minutes on a loaded machine, so instrumented builds wait up to just under
    // the entry's two hours.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr juce::uint32 runLimitMs = 6900000;
#else
    // 840000 ms are 14 minutes; the instrumented limit above is 115 minutes.
    constexpr juce::uint32 runLimitMs = 840000;
#endif
    const auto complete = runSuite (runner, runLimitMs);
    // The output is kept, unlike that of the listing pass, because the summary line is searched
    // for at the end.
    const auto lines = testing::internal::GetCapturedStdout();
    ASSERT_TRUE (complete);
    // The same queue in the same order: the parts' numbers cover the suite once.
    ASSERT_EQ (runner.queued, listing.queued);

    const auto results = runner.getResults();
    int count = 0;

    for (const auto& [category, tests] : results)
        for (const auto& [name, result] : tests)
        {
            // Counts the results that exist, whether passed or failed, for the comparison with the
            // number this part should have run.
            ++count;
            EXPECT_TRUE (result.passed) << category << " :: " << name << "\n" << result.failureText;
        }

    // Every test of this part ran, and no other.
    std::map<std::string, std::map<std::string, int>> queuedByCategory;
    int ofThisPart = 0;
    for (size_t i = 0; i < listing.queued.size(); ++i)
    {
        const auto& [category, name] = listing.queued[i];
        ++queuedByCategory[category][name];
        // The index into the list is the id that registerTest gave out, so this picks the same
        // tests as testStarted did.
        if (static_cast<int> (i) % parts == part)
        {
            ++ofThisPart;
            EXPECT_TRUE (results.count (category) == 1 && results.at (category).count (name) == 1) << "did not run: " << category << " :: " << name;
        }
    }
    // The loop above proves that no test of this part is absent. Equal totals then prove that no
    // test of another part slipped in.
    EXPECT_EQ (count, ofThisPart);

    // What the suite queues, which the parts together run.
    const std::pair<const char*, const char*> expected[] {
        { "Null test", "Null" },
        { "Look-ahead budget test", "LookaheadBudget-base" },
        { "Look-ahead budget test (ms)", "LookaheadBudget-ms" },
        { "Look-ahead budget test (beats)", "LookaheadBudget-beats" },
        { "Compression curve test", "Compression-curve (loudnessTypeActive: 0)" },
        { "Compression curve test", "Compression-curve (loudnessTypeActive: 11)" },
        { "Atmos test", "Atmos (loudnessTypeActive: 2)" },
        { "Attack test (beats)", "Attack-beats" },
        { "Attack test (lookahead)", "Attack-lookahead" },
        { "Release test (beats)", "Release-beats" },
        { "Release test (lookahead)", "Release-lookahead" },
        { "LoudnessMeter", "LoudnessChannelLayoutTest" },
        { "LoudnessTimeline", "LoudnessTimeline" },
        { "Blocksize test", "Blocksize-base" },
        { "Blocksize test (ms)", "Blocksize-ms" },
        { "Blocksize test (beats)", "Blocksize-beats" },
        { "RampProcessor", "RampProcessorTest (blockSize: 44)" },
        { "RampProcessor", "RampProcessorTest (blockSize: 32)" },
        { "RampProcessor", "RampProcessorTest (blockSize: 16384)" },
        { "Latency", "Latency" },
        { "Discontinuity", "Discontinuity" },
        { "Discontinuity", "Startup bypass" },
        { "Discontinuity", "Startup bypass (delayed signal)" },
        { "Pass-through", "Pass-through (blockSize: 32.00, threshold: 20.00, ratio: 1.00, loudnessType: 0)" },
        { "Attack test (instant)", "Attack-instant (loudnessTypeActive: 9)" },
        { "Attack test (traditional)", "Attack-ms (loudnessTypeActive: 0)" },
        { "Release test (instant)", "Release-instant (loudnessTypeActive: 1)" },
        { "Release test (traditional)", "Release-ms (loudnessTypeActive: 6)" },
        { "Rate test", "Rate (loudnessTypeActive: 3)" },
        { "Look-ahead (ms)", "Lookahead (lookaheadBlocks: 3, Lookahead-mode: Look-ahead: OFF, trigger: -1, negativeLookahead: false)" },
        { "Look-ahead (ms)", "Lookahead (lookaheadBlocks: 7, Lookahead-mode: Look-ahead: Trend, trigger: 1, negativeLookahead: true)" },
        { "Soft Limiting", "Soft Limiting (ballisticsType: Inertial: dithered, attackMs: 1000)" },
        { "True Peak Limiting", "True peak ceiling across block boundaries (blockSizeMs: 5)" },
        { "True Peak Limiting", "Limiter lookahead follows the lookahead budget" },
        { "EBUR128 Library", "Ebur128Test" },
        { "Compression curve test", "Compressor gain compensation" },
        { "LoudnessMeter", "LoudnessMeterTest" },
        { "LoudnessMeter", "MeterPeakRatio" },
        { "Fast analyze", "fastAnalyzeTest" },
        { "Distribution LUFS", "Distribution-Loudness (distributionType: Uniform distribution, distributionLoudness : -20)" },
        { "Distribution LUFS", "Distribution-Loudness (distributionType: Reference distribution, distributionLoudness : -28)" },
        { "Distribution LUFS", "Distribution-Loudness (distributionType: Source distribution, distributionLoudness : -20)" },
        { "AudioProcessorState", "AudioProcessorState" },
        { "Optimization", "Customer crash export suspension (native mono)" },
        { "Optimization", "Customer crash table accessibility teardown" },
        { "Optimization", "Optimization playback loop" },
        { "Optimization", "Optimization (white_noise_with_gain_ramp, distributionType: Source distribution)" },
    };

    // The list is a sample with at least one name from many groups, not the whole suite. The names
    // are compared letter for letter, including the parameter values written into them.
    for (const auto& [category, name] : expected)
        EXPECT_TRUE (queuedByCategory.count (category) == 1 && queuedByCategory.at (category).count (name) == 1) << category << " :: " << name;
    // Results are stored by category and name, so two tests with the same name would share one
    // entry and the totals above would no longer agree with the queue.
    for (const auto& [category, names] : queuedByCategory)
        for (const auto& [name, times] : names)
            EXPECT_EQ (times, 1) << "queued more than once: " << category << " :: " << name;

    // The product suite carries the common suites after the null test.
    EXPECT_EQ (queuedByCategory.at ("SQLite test").size(), 1u);
    // These sizes are taken from the complete queue, so they hold whichever part is run. A missing
    // category makes at() throw and fails the test.
    EXPECT_EQ (queuedByCategory.at ("ZYV Common").size(), 7u);
    EXPECT_TRUE (queuedByCategory.at ("ZYV Common").count ("Common update feed parsing") == 1);
    // One test for each of the 12 loudness types, plus the gain compensation test.
    EXPECT_EQ (queuedByCategory.at ("Compression curve test").size(), 13u);
    EXPECT_EQ (queuedByCategory.at ("Atmos test").size(), 10u);
    EXPECT_EQ (queuedByCategory.at ("LoudnessMeter").size(), 3u);
    EXPECT_EQ (queuedByCategory.at ("Distribution LUFS").size(), 8u);
    EXPECT_EQ (queuedByCategory.at ("Pass-through").size(), 48u);
    EXPECT_EQ (queuedByCategory.at ("Look-ahead (ms)").size(), 162u);
    EXPECT_EQ (queuedByCategory.at ("Soft Limiting").size(), 10u);
    // The 7.1 optimisation runs and the stress test take minutes each: only a run that names them has them.
    EXPECT_EQ (queuedByCategory.at ("Optimization").size(), 10u);
    EXPECT_EQ (queuedByCategory.count ("OptimizationStress"), 0u);
    EXPECT_EQ (runner.getExitCode(), 0);
    // The summary must name this part's own count, so the tests that were left out do not appear
    // in it as run or as failed.
    EXPECT_NE (lines.find ("TEST SUMMARY tests=" + std::to_string (count) + " failures=0"), std::string::npos) << lines;
}

TEST (EngineSelfTests, BlockSizeRunsCompareFilledTimelines)
{
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const FixtureFolder folder;
    LoudnessTest fixture (19);
    EXPECT_EQ (failureOf ([&] { fixture.runBlocksizeTest(); }).text, "");
    // The run steps through several block sizes on the same fixture and leaves the last one set,
    // which the block count below relies on.
    EXPECT_EQ (fixture.getBlockSizeSamples(), 4096);

    // Not vacuous: the last run filled the timeline with its blocks.
    const PluginLocked<LoudnessAnalysisState>::Access access (fixture.getAnalysisState());
    // 220500 / 4096 is 53.8 and the integer division drops the rest, so at least the 53 full
    // blocks must be there. Two empty timelines would compare as equal, which is why the fill is
    // checked at all.
    EXPECT_GE (access->analysisTimeline.getBlockCount(), 220500 / 4096);

    // A missing fixture fails on the read.
    LoudnessTest missing (19);
    // This is the fixture folder, since the guard above is still active. It is put back before the
    // assertion, and the guard then restores the original folder at the end.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File::getSpecialLocation (juce::File::tempDirectory).setAsCurrentWorkingDirectory();
    const auto failure = failureOf ([&] { missing.runBlocksizeTest(); });
    previous.setAsCurrentWorkingDirectory();
    // rfind with a start of 0 tests for a prefix. The rest of the line names the temporary folder,
    // which differs between machines.
    EXPECT_EQ (headOf (failure.text).rfind ("Test failure: self-test fixture not found: test/pink-noise-5s-stereo.wav (searched in ", 0), 0u)
        << failure.text;
}

TEST (EngineSelfTests, GroupsQueueInTheirOrderUnderTheirTypesNames)
{
    // The name filter drops every test of a group whose names do not hold it.
    struct Recorder : PluginTests
    {
        // The filter is a plain option text, handed over as it would be on a command line.
        Recorder() : PluginTests (juce::StringArray { "--test-substr=no test has this name" }) {}
    };

    // A runner that records what is queued, in order.
    struct Recording : PluginTests
    {
        Recording() : PluginTests (juce::StringArray { "--test-thread-count=1" }) {}

        std::int32_t registerTest (const std::string& category, const std::string& name) override
        {
            const std::lock_guard<std::mutex> lock (orderMutex);
            order.push_back (category + " :: " + name);
            // Ids start at 1 here, as the size is read after the append. Nothing in this recorder
            // depends on the id, unlike in the runner that splits the suite.
            return static_cast<std::int32_t> (order.size());
        }

        std::mutex orderMutex;
        std::vector<std::string> order;
    };

    Recorder filtered;
    testing::internal::CaptureStdout();
    LoudnessTest::startCompressionCurveTests (&filtered);
    // Tells the runner that no more tests follow, so it can finish with an empty queue.
    filtered.setTestsQueued();
    EXPECT_TRUE (filtered.getResults().empty());

    // Both groups go to the same runner, so the recorded order also shows that the second group
    // comes after the whole first one.
    Recording recording;
    LoudnessTest::startCompressionCurveTests (&recording);
    LoudnessTest::startRampProcessorTests (&recording);
    // Must come before the wait below: until then the runner has to expect further tests.
    recording.setTestsQueued();
    // Capture ends before any assertion, or a failure would print nothing.
    const auto complete = recording.waitUntilComplete (600000);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE (complete);

    // The loudness types are not in numeric order: 10 follows 1, and 11 follows 6.
    const std::vector<std::string> expected {
        "Compression curve test :: Compressor gain compensation",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 0)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 1)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 10)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 2)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 3)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 4)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 5)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 6)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 11)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 7)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 8)",
        "Compression curve test :: Compression-curve (loudnessTypeActive: 9)",
        "RampProcessor :: RampProcessorTest (blockSize: 44)",
        "RampProcessor :: RampProcessorTest (blockSize: 32)",
        "RampProcessor :: RampProcessorTest (blockSize: 16384)",
    };
    // Comparing the whole vectors makes a missing, an added and a swapped test fail alike. Names
    // are recorded when queued, so the order in which worker threads finish has no effect.
    EXPECT_EQ (recording.order, expected);
}

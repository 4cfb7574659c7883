// The metering, surround, state and compensation self tests against the real engine: the faults
// they found, and the engine behaviour they stand on.
#include "../support/SelfTestFailureText.h"
#include "../support/SelfTestRunMode.h"

#include "zyv_common/tests/PluginTestContext.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Runs a test with the build folder (the one holding "test/") as the working directory.
struct FixtureFolder
{
    FixtureFolder() { juce::File (ZYV_TEST_FIXTURE_DIR).getParentDirectory().setAsCurrentWorkingDirectory(); }
    ~FixtureFolder() { previous.setAsCurrentWorkingDirectory(); }
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
};

// One silent block through a fixture set to a meter type and a loudness type.
void processSilentBlock (LoudnessTest& fixture, int meterType, int loudnessType)
{
    fixture.setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, meterType, false);
    fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
    fixture.setHostChannelSet (juce::AudioChannelSet::stereo());
    fixture.prepare (1024, 2, 2, 44100.0);
    fixture.reconfigure (2, 2, true, 44100.0);
    juce::AudioBuffer<float> block (2, 1024);
    block.clear();
    fixture.processInPlace (2, 2, block, 0, false);
}
} // namespace

TEST (EngineMeteringSelfTests, PeakRatioMetersMeasureTheirPeakAndLevelOnTheOutput)
{
    // Before the fix the output bank measured only the current type (and the limiter's peak type),
    // so a PSR, PLR or Crest meter had no peak to subtract from.
    struct Case
    {
        int meterType, loudnessType, peakType, levelType;
    };

    const Case cases[] {
        { 8, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED },
        { 8, LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_SHORT_TERM },
        { 9, LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED },
        { 10, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_SAMPLE_PEAK, LOUDNESS_TYPE_RMS },
    };

    for (const auto& c : cases)
    {
        LoudnessTest fixture (2);
        processSilentBlock (fixture, c.meterType, c.loudnessType);
        EXPECT_TRUE (fixture.outputMeterHasLoudnessType (c.peakType)) << c.meterType << " " << c.loudnessType;
        EXPECT_TRUE (fixture.outputMeterHasLoudnessType (c.levelType)) << c.meterType << " " << c.loudnessType;
    }

    // Any other meter leaves the bank with the current type alone (limiter off).
    LoudnessTest plain (2);
    processSilentBlock (plain, 7, LOUDNESS_TYPE_SHORT_TERM_LINKED);
    EXPECT_TRUE (plain.outputMeterHasLoudnessType (LOUDNESS_TYPE_SHORT_TERM_LINKED));
    EXPECT_FALSE (plain.outputMeterHasLoudnessType (LOUDNESS_TYPE_TRUE_PEAK_LINKED));
    EXPECT_FALSE (plain.outputMeterHasLoudnessType (-1));
    EXPECT_FALSE (plain.outputMeterHasLoudnessType (40));

    LoudnessTest fixture (2);
    EXPECT_EQ (failureTextOf ([&] { fixture.runMeterPeakRatioTest(); }), "");
}

TEST (EngineMeteringSelfTests, CompensationDeltaRaisesTheOutputExceptWhenBypassed)
{
    const auto ratioDb = [] (bool bypassed)
    {
        return gainToDecibels (false, LoudnessTest::measureCompensationOutputRms (bypassed, 6.0f)
                                          / LoudnessTest::measureCompensationOutputRms (bypassed, 0.0f));
    };

    EXPECT_NEAR (ratioDb (false), 6.0f, 0.1f);
    EXPECT_NEAR (ratioDb (true), 0.0f, 0.01f);

    // Learning switches the compensation type on the output bank on and off.
    LoudnessTest learner (6);
    learner.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS_LINKED, false);
    learner.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_INTEGRATED, false);

    for (const auto learn : { false, true, false })
    {
        learner.setCompensationLearn (learn);
        processSilentBlock (learner, 7, LOUDNESS_TYPE_RMS_LINKED);
        EXPECT_EQ (learner.outputMeterHasLoudnessType (learner.getIntegratedMeasurementType()), learn);
    }

    LoudnessTest fixture (6);
    EXPECT_EQ (failureTextOf ([&] { fixture.runCompressorCompensationTest(); }), "");
}

TEST (EngineMeteringSelfTests, ProcessorStateSurvivesMemoryFileAndLegacyStates)
{
    LoudnessTest fixture (39);
    EXPECT_EQ (failureTextOf ([&] { fixture.runAudioProcessorStateTest(); }), "");
}

TEST (EngineMeteringSelfTests, SurroundAndFastAnalysisGroupsPassOnTheFixtures)
{
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const FixtureFolder folder;

    for (const auto type : { 0, 3, 5, 8 })
    {
        LoudnessTest fixture (7);
        EXPECT_EQ (failureTextOf ([&] { fixture.runAtmosTest (type); }), "") << type;
    }

    LoudnessTest fast (26);
    EXPECT_EQ (failureTextOf ([&] { fast.runFastAnalyzeTest(); }), "");

    // A missing fixture fails on the read.
    LoudnessTest missing (7);
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File::getSpecialLocation (juce::File::tempDirectory).setAsCurrentWorkingDirectory();
    const auto failure = failureTextOf ([&] { missing.runAtmosTest (0); });
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ (failure.rfind ("Test failure: self-test fixture not found: test/surround-7.1.wav (searched in ", 0), 0u) << failure;
}

TEST (EngineMeteringSelfTests, ReferenceDistributionLoadsFromAFileAndTravelsWithTheState)
{
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const FixtureFolder folder;
    LoudnessTest fixture (25);

    for (const auto* missing : { static_cast<const char*> (nullptr), "", "test/no-such-file.wav", "test" })
        EXPECT_FALSE (fixture.loadReferenceDistribution (missing)) << (missing != nullptr ? missing : "null");

    EXPECT_FALSE (fixture.hasReferenceDistributionForAnalysis());
    ASSERT_TRUE (fixture.loadReferenceDistribution (pink_noise_5s));
    EXPECT_TRUE (fixture.hasReferenceDistributionForAnalysis());

    Loudness migrated;
    migrated.copyStateFrom (&fixture, false);
    EXPECT_TRUE (migrated.hasReferenceDistributionForAnalysis());

    // Without "analyzeAll" only the current type is analysed: another has no distribution.
    LoudnessTest single (25);
    single.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
    ASSERT_TRUE (single.loadReferenceDistribution (pink_noise_5s));
    EXPECT_TRUE (single.hasReferenceDistributionForAnalysis());
    single.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS, false);
    EXPECT_FALSE (single.hasReferenceDistributionForAnalysis());
}

TEST (EngineMeteringSelfTests, TheLfeChannelHasNoReadingOfAnyPerChannelType)
{
    // A per-channel bank left the LFE out of its loudness but measured its peaks (mended before)
    // and, from the unweighted state, its RMS and flat integrated level, so a 7.1 input showed
    // LFE levels that the weighted readings never had.
    const auto layout = juce::AudioChannelSet::create7point1();
    const auto lfe = layout.getChannelIndexForType (juce::AudioChannelSet::LFE);
    const auto left = layout.getChannelIndexForType (juce::AudioChannelSet::left);
    constexpr int rate = 48000, block = 480;

    std::vector<float> tone (block);
    for (int i = 0; i < block; ++i)
        tone[static_cast<std::size_t> (i)] = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float> (i) / rate);

    for (const auto rangeSource : { 0, 1 })
    {
        LoudnessMeterBank bank;
        bank.setRangeEnabled (true);
        bank.prepare (layout.size(), LOUDNESS_TYPE_ALL, block, true, layout, rate, nullptr);
        bank.setRangeSource (rangeSource);

        for (int b = 0; b < 100; ++b)
            for (int c = 0; c < layout.size(); ++c)
                bank.process (c, tone.data(), block);

        for (const auto type : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_RMS,
                                 LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_SAMPLE_PEAK })
        {
            EXPECT_TRUE (std::isinf (bank.getMeasurement (lfe, type))) << type << " source " << rangeSource;
            EXPECT_TRUE (std::isinf (bank.getMeasurement (lfe, type, true))) << type << " source " << rangeSource;
            EXPECT_TRUE (std::isfinite (bank.getMeasurement (left, type))) << type << " source " << rangeSource;
        }

        EXPECT_NEAR (bank.getMeasurement (left, LOUDNESS_TYPE_SAMPLE_PEAK), -6.02f, 0.1f);
        EXPECT_NEAR (bank.getMeasurement (left, LOUDNESS_TYPE_RMS), -9.03f, 0.1f);

        // The linked RMS still averages the energy of all eight channels, the LFE's included.
        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED), -9.03f, 0.1f);
    }
}

TEST (EngineMeteringSelfTests, TheSourceDistributionSteersABlockAboveItsSourceRangeToItsTarget)
{
    // The distribution group writes channel 0's momentary source range as -31..-21; the fixture's
    // momentary level lies above it. Such a block used to get a gain 1:1 past the range (4.6 dB
    // above its target at -20), while its target series reported the distribution's top.
    const FixtureFolder folder;
    LoudnessTest fixture (25);
    EXPECT_EQ (failureTextOf ([&] { fixture.runDistributionLoudnessTest (LOUDNESS_DISTRIBUTION_SOURCE, -20.0f); }), "");

    EXPECT_FLOAT_EQ (fixture.getMeasuredRange (0, LOUDNESS_TYPE_MOMENTARY).second, -21.0f);
    EXPECT_GT (fixture.inputLevels[LOUDNESS_TYPE_MOMENTARY][0], -21.0f);
    EXPECT_NEAR (fixture.timelineOutputMeans[LOUDNESS_TYPE_MOMENTARY][0], -19.0f, 0.1f);

    // Every type's mean input sits far enough from both levels for the shares the group allows.
    for (const auto& [type, channels] : fixture.inputLevels)
        for (const auto& [channel, level] : channels)
            for (const auto target : { -20.0f, -28.0f })
                EXPECT_GT (std::abs (level - target), 4.0f) << type << " " << channel << " " << target;
}

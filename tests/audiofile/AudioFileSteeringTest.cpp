// Where steering is on, an optimised file is steered from its measured source range toward each
// block's place in the distribution range, and the target series of its timeline follows those ranges.

#include "AudioFileTestSupport.h"

#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace audiofiletest;

namespace
{
// The loudness block, the fixture's host block and the loops of the tests share this length, so
// timeline block b covers samples b * 1024 to b * 1024 + 1023.
constexpr int blockSize = 1024;
constexpr int peakType = LOUDNESS_TYPE_SAMPLE_PEAK;

/** A 997 Hz tone at 0.05 for its first half and 0.5 for its second: two levels of sample peak. */
juce::AudioBuffer<float> makeSteps (int length)
{
    // The tone is made at amplitude 1 so that the two gains below are the final peaks: 0.05 is
    // about -26 dBFS and 0.5 about -6 dBFS. With 48 blocks the step falls at sample 24576, the
    // start of block 24, so no block holds both levels.
    auto buffer = makeTone (2, length, 48000.0, 997.0, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        buffer.applyGain (c, 0, length / 2, 0.05f);
        buffer.applyGain (c, length / 2, length - length / 2, 0.5f);
    }
    return buffer;
}

void setRanges (LoudnessRangeSet& ranges, float low, float high)
{
    // Both calls name the same 13 and -1, so low and high are the two ends of one range. Callers
    // pass low no greater than high; the two may be equal.
    setRangeLowerForType (ranges, 13, -1, low);
    setRangeUpperForType (ranges, 13, -1, high);
}

// googletest builds this anew for each test, so each starts from a freshly optimised file. The
// tests set the ranges after that, and steering has to follow them from there.
struct Steering : public ::testing::Test
{
    Steering()
    {
        input = makeSteps (48 * blockSize);
        // The default of 32 bits writes float samples, so no rounding to integers stands between
        // the input and the 1e-6 comparison of the bypass test.
        EXPECT_TRUE (writeWav (temp["steps.wav"], input, 48000.0));

        auto& e = fixture.engine();
        e.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
        // The tone of 48 * 1024 samples then makes a timeline of 48 blocks, which the tests index
        // by host block.
        e.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (blockSize));
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, peakType, false);
        e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, LOUDNESS_DYNAMICS_SOURCE_TARGET, false);
        // Knee, attack, release and look-ahead are zeroed so that the gain of one block does not
        // bleed into its neighbours. The tests compare single blocks to 0.05 dB, also at the step
        // between blocks 23 and 24.
        e.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 0.0f);
        e.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
        e.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
        e.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
        e.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
        // Dither would add noise that the bypass test, which expects the input back, would count
        // as a difference.
        e.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, false, nullptr, 0.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.0f);
        e.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
        e.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, 0.0f);
        e.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
        e.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, LOUDNESS_DISTRIBUTION_UNIFORM, false);
        e.setDistributionSteering (true);

        // The parameters' own curve would lift everything toward -10..-9 dBFS.
        e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, false, nullptr, -70.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS, false, nullptr, 6.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, false, nullptr, -10.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, false, nullptr, -9.0f);

        fixture.processor->loadAndOptimize (temp["steps.wav"].getFullPathName());
        // These are EXPECT and not ASSERT because a fatal assertion returns from its function,
        // which googletest does not allow in a constructor.
        EXPECT_TRUE (fixture.file().isFileLoaded());
        EXPECT_EQ (e.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);
    }

    juce::AudioBuffer<float> exported()
    {
        const auto out = temp["out.wav"];
        // The status text is printed on failure. An export that cannot be read comes back as an
        // empty buffer, which the sample count checks of the callers catch.
        EXPECT_TRUE (fixture.processor->exportAudioFile (out.getFullPathName())) << fixture.file().getLastStatus();
        return readFile (out);
    }

    /** The target (series 2) or output (series 3) of every block of the file's timeline, channel 0. */
    std::vector<float> series (int which)
    {
        std::vector<float> values;
        // The wait comes before the lock, so the analysis state is held only while the values are
        // copied out.
        auto& timeline = *fixture.engine().waitForTimeline();
        const PluginLocked<LoudnessAnalysisState>::Access lock (fixture.engine().getAnalysisState());
        for (int b = 0; b < timeline.getBlockCount(); ++b)
            values.push_back (timeline.getSlotChecked (b, peakType, 0)[static_cast<std::size_t> (which)]);
        return values;
    }

    // Members are destroyed in reverse order, so the processor goes before the folder holding its
    // files is deleted.
    TempFolder temp;
    Fixture fixture { 48000.0, blockSize };
    juce::AudioBuffer<float> input;
};
} // namespace

TEST_F (Steering, ASourceRangeAboveEveryLevelBypassesTheCurveOfTheParameters)
{
    auto& e = fixture.engine();
    // Both ends at 20 lie above the -26 and -6 dBFS of the file, so every block is below the
    // source range and the low-level bypass must leave it at unity gain. Falling back to the
    // parameters' range of -70 to 6 would lift it instead.
    setRanges (e.measuredRanges, 20.0f, 20.0f);
    e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_BYPASS, false);

    const auto output = exported();
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

    // A step of 97 shares no factor with 1024, so the 507 samples checked per channel fall at
    // varying places within the blocks.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); i += 97)
            ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i), 1.0e-6f) << c << " " << i;
}

TEST_F (Steering, BlocksGoToTheirPlaceInTheDistributionRange)
{
    auto& e = fixture.engine();
    // This source range holds both levels of the file, so neither half is treated as lying below
    // it.
    setRanges (e.measuredRanges, -70.0f, 20.0f);
    setRanges (e.distributionBounds, -21.0f, -19.0f);
    e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_MAKEUP, false);

    const auto output = exported();
    const auto targets = series (MEASUREMENT_TYPE_TARGET);
    const auto outputs = series (MEASUREMENT_TYPE_OUTPUT);
    // The checks below index both series and the audio by block, so a wrong count must stop the
    // test here.
    ASSERT_EQ (targets.size(), 48u);

    // The quiet half ranks lower and goes to the lower half of the range, the loud half above.
    for (std::size_t b = 0; b < targets.size(); ++b)
    {
        EXPECT_GE (targets[b], b < 24 ? -21.0f : -20.0f) << b;
        EXPECT_LE (targets[b], b < 24 ? -20.0f : -19.0f) << b;
        EXPECT_NEAR (outputs[b], targets[b], 0.05f) << b;

        // The check above trusts the timeline's own output figure. This one takes the peak from
        // the exported samples, so a timeline that disagrees with the audio fails.
        const auto peak = gainToDecibels (false, output.getMagnitude (0, static_cast<int> (b) * blockSize, blockSize));
        EXPECT_NEAR (peak, targets[b], 0.05f) << b;
    }
}

TEST_F (Steering, TargetsFollowTheRangesUntilTheBlocksArePlayed)
{
    auto& e = fixture.engine();
    setRanges (e.measuredRanges, -70.0f, 20.0f);
    e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_MAKEUP, false);

    for (const auto centre : { -33.0f, -25.0f })
    {
        // The two ranges, -34 to -32 and -26 to -24, do not overlap, so targets left over from the
        // first pass fail in the second.
        setRanges (e.distributionBounds, centre - 1.0f, centre + 1.0f);
        for (const auto target : series (MEASUREMENT_TYPE_TARGET))
        {
            EXPECT_GE (target, centre - 1.0f);
            EXPECT_LE (target, centre + 1.0f);
        }
    }

    // Played blocks keep the targets they were steered toward.
    exported();
    const auto played = series (MEASUREMENT_TYPE_TARGET);
    // The export ran under -26 to -24. The new range lies wholly above that, so any recalculated
    // target would break the exact equality.
    setRanges (e.distributionBounds, -11.0f, -9.0f);
    EXPECT_EQ (series (MEASUREMENT_TYPE_TARGET), played);
}

TEST_F (Steering, AnExportRendersAsThePlaybackOfEveryWindowType)
{
    auto& e = fixture.engine();
    setRanges (e.measuredRanges, -70.0f, 20.0f);
    setRanges (e.distributionBounds, -26.0f, -24.0f);
    e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_MAKEUP, false);
    // With fades off, the played blocks carry no ramp that could pass for a difference in gain.
    fixture.file().fadeEnabled = false;

    for (const auto type : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_SAMPLE_PEAK })
    {
        // The type changes without a new load, so the second and third passes start from a file
        // already played and exported.
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);

        fixture.file().startPlayback (fixture.player());
        juce::AudioBuffer<float> played (2, input.getNumSamples());
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        // The length is a whole number of blocks, 48, so the copy of a full block never runs past
        // the end of the buffer.
        for (int done = 0; done < played.getNumSamples(); done += blockSize)
        {
            block.clear();
            fixture.processor->processBlockImpl (block, midi, -1, false, true);
            for (int c = 0; c < 2; ++c)
                played.copyFrom (c, done, block, c, 0, blockSize);
        }

        const auto output = exported();
        ASSERT_EQ (output.getNumSamples(), played.getNumSamples());

        // A file played to its end before the export must not leave the export's first block unsteered.
        for (int b = 0; b < played.getNumSamples() / blockSize; ++b)
            ASSERT_NEAR (output.getMagnitude (0, b * blockSize, blockSize), played.getMagnitude (0, b * blockSize, blockSize), 1.0e-4f)
                << "type " << type << " block " << b;
    }
}

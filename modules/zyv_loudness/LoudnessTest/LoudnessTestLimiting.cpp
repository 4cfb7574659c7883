/*
 * Drives the loudness engine with chosen parameters and judges it by the audio that comes out. The
 * test object is itself the engine, so the lookahead, soft limiting and true peak cases set
 * parameters on it, render, and look at the output from the reported latency onwards. The latency
 * is therefore asked for only after the prepare or render that settles it. The true peak case adds
 * a round trip through files, because its measure works on files. The limiter budget case renders
 * nothing and asks a processor of its own for the effective lookahead.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_loudness/LoudnessTest/LoudnessTest_FileCheck.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/measurement/store/LoudnessLookaheadWindow.h"

#include <algorithm>
#include <cmath>
#include <vector>

void LoudnessTest::runPassthroughTest (float blockSize, float threshold, float ratio, std::int32_t loudnessType)
{
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, blockSize);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
    // The last bound lies on a straight ratio line: a threshold of -20 dB at ratio 4 gives -20 + 5
    // = -15, where a 4:1 curve puts a 0 dB input. The ratio must not be zero.
    setRanges (threshold, 0.0f, threshold, threshold - threshold / ratio);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, false, nullptr, threshold);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, false, nullptr, threshold);

    PLUGIN_EXPECT_CONDITION (readFileUnchanged(pink_noise_5s));
    PLUGIN_EXPECT_CONDITION (unchanged());
}

// Sends a full-scale square wave through the engine and a one-block burst through the sidechain,
// then compares the gain of three output blocks with a table per mode. Trigger -1, 0 or 1 puts the
// burst in the first, middle or last block: with 4 blocks that is block 0, 2 or 3. The three
// probed blocks are distinct only from 3 blocks upwards.
void LoudnessTest::runLookaheadTest (int lookaheadBlocks, int lookaheadMode, int trigger, bool negativeLookahead)
{
    constexpr float peakGain = 1.0f;
    const auto blockSize = getBlockSizeSamples();
    const auto lookaheadSamples = lookaheadBlocks * blockSize;
    // The extra 0.001 ms puts the time just past the whole sample count, so rounding down cannot
    // lose a sample: 441 samples become 10.001 ms, which is 441.04 samples.
    const auto lookaheadMs = (static_cast<float> (lookaheadSamples / 44.1) + 0.001f) * (negativeLookahead ? -1.0f : 1.0f);

    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
    setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 0.0f);
    // Levels from -6 to 0 dB all go to -6 dB, so a full-scale burst calls for a gain of -6 dB, or
    // 0.5012. With no attack, release or knee, a block is either untouched or at that gain.
    setRanges (-6.0f, 0.0f, -6.0f, -6.0f);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, lookaheadMode, false);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, lookaheadMs);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, static_cast<float> (lookaheadSamples));

    prepare (blockSize, 2, 2, 44100.0);
    reconfigure (2, 2, true, 44100.0);

    const auto latency = getLatencySamples();
    const auto latencyBlocks = latency / blockSize;
    // The loop below copies whole blocks, so the total has to be a multiple of the block size,
    // which needs a latency of whole blocks. The added latency leaves room for the delayed signal
    // to come out.
    const auto total = 2 * lookaheadSamples + latency;

    int offset = 0;

    if (trigger == 0 && lookaheadBlocks != 0)
        offset = lookaheadBlocks / 2;
    else if (trigger == 1 && lookaheadBlocks != 0)
        offset = lookaheadBlocks - 1;

    // Every sample is +1 or -1, including the zero crossing at m = 0, which gives -1. The
    // magnitude of an output block is therefore the gain it received.
    const auto square = [blockSize] (int m)
    { return std::sin ((static_cast<float> (m) / static_cast<float> (blockSize)) * 2.0f * 3.1415927f) > 0.0f ? 1.0f : -1.0f; };

    inputBuffer.setSize (2, total);
    inputBuffer.clear();
    juce::AudioBuffer<float> sidechain (2, total);
    sidechain.clear();

    for (int c = 0; c < 2; ++c)
    {
        for (int m = 0; m < lookaheadSamples; ++m)
            inputBuffer.setSample (c, m, square (m));

        for (int m = 0; m < blockSize; ++m)
            sidechain.setSample (c, offset * blockSize + m, square (m));
    }

    juce::AudioBuffer<float> inputBlock (2, blockSize), sidechainBlock (2, blockSize), outputBlock (2, blockSize);
    std::vector<float> peaks;

    for (int p = 0; p < total; p += blockSize)
    {
        for (int c = 0; c < 2; ++c)
        {
            inputBlock.copyFrom (c, 0, inputBuffer, c, p, blockSize);
            sidechainBlock.copyFrom (c, 0, sidechain, c, p, blockSize);
        }

        outputBlock.clear();
        processBuffers (2, 2, inputBlock, sidechainBlock, outputBlock, p, false);
        peaks.push_back (outputBlock.hasBeenCleared() ? 0.0f : outputBlock.getMagnitude (0, blockSize));
    }

    // Cutting to two decimals turns 0.5012 into exactly 0.5 and lets the checks compare with ==.
    // An index outside the rendered blocks reads as 0, which matches neither expected gain and so
    // fails the check.
    const auto truncated = [&peaks] (int index)
    {
        const auto peak = index >= 0 && index < static_cast<int> (peaks.size()) ? peaks[static_cast<std::size_t> (index)] : 0.0f;
        return std::trunc (peak * 100.0f) / 100.0f;
    };

    const auto peak0 = truncated (latencyBlocks);
    const auto peak1 = truncated (latencyBlocks + lookaheadBlocks / 2);
    const auto peak2 = truncated (latencyBlocks + lookaheadBlocks - 1);

    // Expected factors of the first, middle and last block: true for half amplitude.
    struct Expected
    {
        bool half0, half1, half2;
    };

    const auto check = [&] (Expected e)
    {
        if (e.half0)
            PLUGIN_EXPECT_CONDITION (peak0 == peakGain * 0.5f);
        else
            PLUGIN_EXPECT_CONDITION (peak0 == peakGain * 1.0f);

        if (e.half1)
            PLUGIN_EXPECT_CONDITION (peak1 == peakGain * 0.5f);
        else
            PLUGIN_EXPECT_CONDITION (peak1 == peakGain * 1.0f);

        if (e.half2)
            PLUGIN_EXPECT_CONDITION (peak2 == peakGain * 0.5f);
        else
            PLUGIN_EXPECT_CONDITION (peak2 == peakGain * 1.0f);
    };

    // Past this point the closing else branches can be reached only by a mode inside the OFF to
    // TREND range.
    if (lookaheadMode < LOUDNESS_LOOKAHEAD_OFF || lookaheadMode > LOUDNESS_LOOKAHEAD_TREND)
        return;

    const auto byTrigger = [&] (Expected first, Expected middle, Expected last)
    {
        if (trigger == -1)
            check (first);
        else if (trigger == 0)
            check (middle);
        else if (trigger == 1)
            check (last);
    };

    constexpr Expected none { false, false, false };

    // With a positive lookahead, OFF halves only the block that holds the burst, while OFFSET and
    // FLOOR leave the probed blocks alone. The remaining case halves everything up to the burst: a
    // burst in the middle gives half, half, full.
    if (! negativeLookahead)
    {
        if (lookaheadMode == LOUDNESS_LOOKAHEAD_OFF)
            byTrigger ({ true, false, false }, { false, true, false }, { false, false, true });
        else if (lookaheadMode == LOUDNESS_LOOKAHEAD_OFFSET || lookaheadMode == LOUDNESS_LOOKAHEAD_FLOOR)
            byTrigger (none, none, none);
        else
            byTrigger ({ true, false, false }, { true, true, false }, { true, true, true });
    }
    else
    {
        // With a negative lookahead the remaining case runs the other way, from the burst to the
        // end: a burst in the middle gives full, half, half. OFFSET and FLOOR react only to a
        // burst in the first block, OFFSET on all three probes and FLOOR on the first alone.
        if (lookaheadMode == LOUDNESS_LOOKAHEAD_OFF)
            byTrigger ({ true, false, false }, { false, true, false }, { false, false, true });
        else if (lookaheadMode == LOUDNESS_LOOKAHEAD_OFFSET)
            byTrigger ({ true, true, true }, none, none);
        else if (lookaheadMode == LOUDNESS_LOOKAHEAD_FLOOR)
            check (trigger == -1 ? Expected { true, false, false } : none);
        else
            byTrigger ({ true, true, true }, { false, true, true }, { false, false, true });
    }
}

void LoudnessTest::runSoftLimitingTest (int ballisticsType, float attackMs)
{
    setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, ballisticsType, false);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
    setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, false);

    const auto thresholdDb = -12.0f;
    // The loudness type is read back to choose the threshold parameter, so it has to be set before
    // this line.
    setFloat (isPeakLoudnessType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS
                                                                             : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS,
              false, nullptr, thresholdDb);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 1.0f);
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, false, nullptr, attackMs);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, attackMs);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 3, false);
    // The lookahead is one 1 ms block longer than the attack, so the gain can finish its move
    // before the peak arrives: an attack of 5 ms gets 6 ms.
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, attackMs + 1.0f);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, attackMs + 1.0f);

    PLUGIN_EXPECT_CONDITION (readFile(pink_noise_5s, false, 1, 0.0f, getLookahead(), true, 0.0f, false, false));

    // Starting from the threshold keeps a silent or quiet render at -12 dB, which passes. Only
    // output above the threshold can raise the value, and 0.1 dB of that is allowed.
    auto peakDb = thresholdDb;
    const auto latency = getLatencySamples();

    for (int c = 0; c < outputBuffer.getNumChannels(); ++c)
        for (int i = latency; i < outputBuffer.getNumSamples(); ++i)
            peakDb = std::max (peakDb, gainToDecibels (false, std::abs (outputBuffer.getSample (c, i))));

    PLUGIN_EXPECT_CONDITION (peakDb <= thresholdDb + 0.1f);
}

namespace
{
// One stereo signal whose crests fall between samples, one burst at every position of a block.
juce::AudioBuffer<float> makeInterSampleBursts (int blockSamples)
{
    // Takes the first multiple of the block length that reaches 4800 samples: 480 gives 4800 and
    // 1000 gives 5000. Since each centre then moves on by one sample more than that, burst i sits
    // at offset i within its block. The block length must be at least 1.
    const auto spacing = blockSamples * (4799 / blockSamples + 1);
    juce::AudioBuffer<float> source (2, (blockSamples + 1) * spacing);
    source.clear();

    for (int i = 0; i < blockSamples; ++i)
    {
        const auto centre = spacing + i * (spacing + 1);

        for (int k = -33; k <= 33; ++k)
        {
            // The half-sample shift puts the crest of 1.0 between k = 0 and k = 1, where the
            // samples reach only about 0.707, or -3 dB. The wave has a period of four samples, and
            // the squared cosine fades it to zero at k = -33.
            const auto t = k - 0.5;
            const auto window = std::cos (juce::MathConstants<double>::pi * t / 67.0);
            const auto value = std::sin (juce::MathConstants<double>::halfPi + t * juce::MathConstants<double>::halfPi) * window * window;

            for (int c = 0; c < 2; ++c)
                source.setSample (c, centre + k, static_cast<float> (value));
        }
    }

    return source;
}
} // namespace

void LoudnessTest::runTruePeakLimitingTest (float blockSizeMs)
{
    constexpr int fileRate = 48000; // the generated signal's and both files'
    constexpr double ceilingDb = -1.0;

    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, blockSizeMs);
    setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 1, false);
    // The ceiling of -1 dB lies between the bursts' sample peak near -3 dB and their true peak
    // near 0 dB. A limiter that looked at the samples alone would find nothing to reduce.
    setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, false, nullptr, -1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, -1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, false, nullptr, 3.0f);

    const auto source = makeInterSampleBursts (juce::roundToInt (blockSizeMs * fileRate / 1000.0f));

    const juce::TemporaryFile input (".wav"), limited (".wav");
    PLUGIN_EXPECT_CONDITION_TEXT (writeFileCheckFixture (input.getFile(), source, fileRate, false),
                                  "writeFileCheckFixture(input.getFile(), source, sampleRate, false)");

    const auto inputPath = input.getFile().getFullPathName();
    PLUGIN_EXPECT_CONDITION_TEXT (readFile (inputPath.toRawUTF8(), false, 1, 0.0f, fileRate / 10, true, 0.0f, false, false),
                                  "readFile(inputPath.toRawUTF8(), false, 1, 0.0f, sampleRate / 10, true, 0.0f, false, false)");
    // Confirms that the input itself exceeds the ceiling by more than 0.5 dB, since otherwise the
    // check on the limited file would prove nothing.
    PLUGIN_EXPECT_CONDITION (LoudnessFileCheck::measure(input.getFile()).values[LoudnessFileCheck::TruePeak] > ceilingDb + 0.5);

    const auto latency = getLatencySamples();
    // Has the length of the source and starts silent, so cutting the latency off the front lines
    // it up with the source and any shortfall at the end stays zero.
    juce::AudioBuffer<float> output (outputBuffer.getNumChannels(), source.getNumSamples());
    output.clear();

    for (int c = 0; c < output.getNumChannels(); ++c)
        if (! outputBuffer.hasBeenCleared())
            output.copyFrom (c, 0, outputBuffer, c, latency,
                             std::min (source.getNumSamples(), outputBuffer.getNumSamples() - latency));

    PLUGIN_EXPECT_CONDITION_TEXT (writeFileCheckFixture (limited.getFile(), output, fileRate, false),
                                  "writeFileCheckFixture(limited.getFile(), output, sampleRate, false)");
    const auto truePeakDb = LoudnessFileCheck::measure (limited.getFile()).values[LoudnessFileCheck::TruePeak];
    PLUGIN_EXPECT_CONDITION (truePeakDb <= ceilingDb);
    // The lower bound catches a limiter that takes away too much: the result has to land between
    // -1.5 and -1 dB.
    PLUGIN_EXPECT_CONDITION (truePeakDb > ceilingDb - 0.5);
}

void LoudnessTest::runLimiterLookaheadBudgetTest()
{
    LoudnessAudioProcessor processor ("Kavrel");
    auto& loudness = processor.getLoudness();

    processor.setRateAndBufferSizeDetails (48000.0, 480);
    processor.prepareToPlay (48000.0, 480);

    loudness.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    loudness.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 100.0f);
    loudness.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, false, nullptr, 3.0f);
    // A budget of 100 ms leaves the requested 3 ms whole. With the budget at zero, the same
    // request must shrink to at most one display step, although the lookahead parameter is not set
    // again.
    PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(loudness.getLimiterLookaheadMs(), 3.0f, LOUDNESS_INC_UI));

    loudness.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    loudness.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 0.0f);
    PLUGIN_EXPECT_CONDITION (loudness.getLimiterLookaheadMs() <= LOUDNESS_INC_UI);

    processor.releaseResources();
}

#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_loudness/filters/LoudnessContourFIR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// What the build leaves out: no offline analysis product and no optimiser build, so the
// engine's own jump policies are a jump after a reset and none on a discontinuity.
constexpr bool hasAnalysis = false;
constexpr bool isOptimizer = false;

constexpr int jumpBlock = 512;
constexpr int jumpBlocks = 24;
} // namespace

float LoudnessTest::measureJumpGainDb (bool jumpAtStart, bool discontinuityAt, bool jumpAtDiscontinuity)
{
    // A -6 dBFS tone under a curve that wants it 17 dB lower, with an attack of a minute: without
    // a jump the gain barely moves within the run; with one it is there at once.
    delayedStartup = jumpAtStart;
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
    setRanges (-40.0f, 0.0f, -40.0f, -20.0f);
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, false, nullptr, 60000.0f);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, 60000.0f);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (jumpBlock));
    // No delay to fill: while it fills, every engine takes its first gain as it comes.
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0, false);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, false, nullptr, 0.0f);

    prepare (jumpBlock, 2, 2, 44100.0);
    reconfigure (2, 2, true, 44100.0);

    juce::AudioBuffer<float> block (2, jumpBlock);
    std::int64_t position = 0;
    float lastPeak = 0.0f;

    for (int b = 0; b < jumpBlocks; ++b)
    {
        if (discontinuityAt && b == jumpBlocks / 2)
        {
            // The policy is asked at the jump, so it may change just before it.
            delayedStartup = jumpAtDiscontinuity;
            position += 10 * 44100;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < jumpBlock; ++i)
                block.setSample (c, i, 0.5011872f * std::sin (static_cast<float> ((position + i) % 48) * 6.2831855f / 48.0f));

        processInPlace (2, 2, block, position, false);
        lastPeak = block.getMagnitude (0, jumpBlock);
        position += jumpBlock;
    }

    return juce::Decibels::gainToDecibels (lastPeak, -200.0f) - juce::Decibels::gainToDecibels (0.5011872f);
}

void LoudnessTest::runDiscontinuityTest()
{
    PLUGIN_EXPECT_CONDITION (Loudness::jumpOnReset() == !hasAnalysis);
    PLUGIN_EXPECT_CONDITION (Loudness::jumpOnDiscontinuity() == (isOptimizer));

    // The answers must also be what the gain does: a jump lands on the curve's gain (-6 dB in,
    // -23 dB out), no jump leaves it near unity.
    const auto afterReset = measureJumpGainDb (Loudness::jumpOnReset(), false, false);
    const auto curveGainDb = compressLoudness (-6.0f, -6.0f, nullptr, 0.0f) + 6.0f;
    const auto landsOnCurve = [curveGainDb] (float db) { return std::abs (db - curveGainDb) < 1.0f; };
    const auto staysNearUnity = [] (float db) { return std::abs (db) < 1.0f; };

    PLUGIN_EXPECT_CONDITION (Loudness::jumpOnReset() ? landsOnCurve(afterReset) : staysNearUnity(afterReset));

    const auto afterDiscontinuity = measureJumpGainDb (false, true, Loudness::jumpOnDiscontinuity());
    PLUGIN_EXPECT_CONDITION (Loudness::jumpOnDiscontinuity() ? landsOnCurve(afterDiscontinuity) : staysNearUnity(afterDiscontinuity));

    // Both answers must be able to make a difference, or the checks above prove nothing.
    PLUGIN_EXPECT_CONDITION (landsOnCurve(measureJumpGainDb(true, false, false)));
    PLUGIN_EXPECT_CONDITION (staysNearUnity(measureJumpGainDb(false, false, false)));
    PLUGIN_EXPECT_CONDITION (landsOnCurve(measureJumpGainDb(false, true, true)));
}

void LoudnessTest::runStartupBypassTest (bool bypassRun, bool delayed)
{
    const auto rate = getSampleRate();
    const auto length = static_cast<int> (3.0f * rate);
    const auto silence = delayed ? static_cast<int> (rate) : 0;

    delayedStartup = true;
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.5f * rate);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.5f * rate);
    setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, false, false);
    setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, bypassRun ? 1 : 0, false);
    setFloat (isPeakLoudnessType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)) ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS
                                                                             : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS,
              false, nullptr, -12.0f);

    prepare (512, 2, 2, rate);
    setHostChannelSet (juce::AudioChannelSet::stereo());
    const auto latency = getLatencySamples();

    const auto signal = [silence] (int j)
    { return j < silence ? 0.0f : std::sin (static_cast<float> (j % 48) * 6.2831855f / 48.0f) * 0.5011872f; };

    juce::AudioBuffer<float> buffer (2, 512), sidechain (2, 512);
    float maxNullError = 0.0f;

    for (int s = 0; s < length + latency; s += 512)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 512; ++k)
            {
                buffer.setSample (c, k, signal (s + k));
                sidechain.setSample (c, k, signal (s + k));
            }

        processBuffers (2, 2, buffer, sidechain, buffer, s, false);

        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 512; ++k)
            {
                const auto d = s + k - latency;
                const auto expected = d < silence ? 0.0f : signal (d);
                const auto error = std::abs (buffer.getSample (c, k) - expected);

                if (error > maxNullError)
                    maxNullError = error;
            }
    }

    char number[64];
    std::snprintf (number, sizeof (number), "%f", static_cast<double> (maxNullError));
    const auto message = std::string ("Kavrel") + (delayed ? " delayed" : "") + " max null error " + number;

    if (bypassRun)
        PLUGIN_EXPECT_CONDITION_TEXT (maxNullError <= 0.000001f,
                                      message + "; bypass must pass the input through from the first audible sample");
    else
        PLUGIN_EXPECT_CONDITION_TEXT (maxNullError > 0.001f,
                                      message + "; processing must change the fixture for the bypass check to mean anything");
}

void LoudnessTest::runDormantTest()
{
    // These groups have no checks yet; a pass would claim what nothing verified.
    PLUGIN_EXPECT_CONDITION_TEXT (false, "dormant test: nothing is verified");
}

void LoudnessTest::runLevelerGateBallisticsTest()
{
    PLUGIN_EXPECT_CONDITION (false);
}

void LoudnessTest::runContourFrequencyResponseInitializationTest()
{
    setSampleRate (48000.0f);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 512.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED, false);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_CONTOUR_TYPE, 3, false);
    setFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL, false, nullptr, 83.0f);
    setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, false, nullptr, 100.0f);

    LoudnessContourFIR filter (this);
    filter.prepare (2, juce::AudioChannelSet::stereo(), nullptr, true, 48000.0f);

    const auto binCount = filter.getBinCount();
    PLUGIN_EXPECT_CONDITION (binCount > 0);

    std::vector<float> response0 (static_cast<std::size_t> (binCount)), response1 (static_cast<std::size_t> (binCount));
    filter.copyResponse (0, 0, response0.data());
    filter.copyResponse (1, 0, response1.data());

    float maxMagnitude = 0.0f, maxDiff = 0.0f;

    for (std::size_t i = 0; i < response0.size(); ++i)
    {
        const auto magnitude0 = response0[i];
        const auto magnitude1 = response1[i];
        PLUGIN_EXPECT_CONDITION (std::isfinite(magnitude0) && magnitude0 >= 0.0f);
        PLUGIN_EXPECT_CONDITION (std::isfinite(magnitude1) && magnitude1 >= 0.0f);
        maxMagnitude = std::max ({ maxMagnitude, magnitude0, magnitude1 });
        maxDiff = std::max (maxDiff, std::abs (magnitude0 - magnitude1));
    }

    PLUGIN_EXPECT_CONDITION (maxMagnitude > 0.01f);
    PLUGIN_EXPECT_CONDITION (maxDiff < 1.0e-6f);
}

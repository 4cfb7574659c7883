/*
 * Runs a looped noise file through the loudness processing and compares the resulting mean levels
 * with those the curve asks for, once per ballistics type and channel. runBallisticsTest does the
 * work for the other tests, which vary its ratio, timing and rate settings, and its checks end in
 * checkBallisticsTarget, which reports or throws. Parameters set on the object stay set between
 * runs, so the order of calls matters.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <cmath>
#include <exception>
#include <limits>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
}

void LoudnessTest::checkBallisticsTarget (bool condition, const char* message, bool throwOnFailure)
{
    if (condition)
        return;

    // The rate test's second pass must fail: it catches this plain exception instead of a report.
    if (throwOnFailure)
        throw std::exception();

    [&] { expectCondition (false, message, getTestSourcePath (__FILE__), __LINE__, __func__); }();
}

void LoudnessTest::checkBallisticsTiming (float reference, float expected, float measured, float tolerance, bool throwOnFailure)
{
    // The error is scaled by the distance from reference to expected: at -20 and -25, a tolerance
    // of 0.3 allows just under 1.5 dB. If the two are equal, the quotient is infinite or NaN, the
    // comparison is false and the check fails.
    checkBallisticsTarget (tolerance > std::abs (expected - measured) / std::abs (reference - expected), "value", throwOnFailure);
}

void LoudnessTest::runBallisticsTest (std::int32_t loudnessType, bool instant, bool throwOnFailure, bool keepRateMode, float ratio)
{
    const auto w = getWindowMs (loudnessType, false);
    // The window is rounded up to units of 400 ms, each worth six passes of the 5 s file, or 30 s.
    // A window of 3000 ms gives n = 8, 48 loops and timedMs = 240000 - 3000 = 237000.
    const auto n = std::ceil (w / 400.0f);
    const auto loopCount = static_cast<std::int32_t> (n * 6.0f);
    const auto timedMs = n * 30000.0f - w;
    // Ratio 2 gives -20, so 40 dB of input span 20 dB of output; ratio 0.8 gives 10, an upward
    // curve spanning 50 dB.
    const auto targetMax = 40.0f / ratio - 40.0f;
    const auto peak = isPeakLoudnessType (loudnessType);

    // runRateTest picks the mode itself and passes true; a reset to 0 here would undo its mode 2,
    // and the pass meant to fail would run in the wrong mode.
    if (! keepRateMode)
        setInt (PLUGIN_PARAM_INT_RATE_MODE, 0, false);

    if (instant)
    {
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
        setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    }
    else
    {
        // The direction under test spans the whole run; the other one never moves.
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 1, false);
        // A ratio above 1 turns the level down, which is the attack's side; below 1 the level
        // rises and the release is timed instead.
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, false, nullptr, ratio > 1.0f ? timedMs : infinity);
        setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, ratio > 1.0f ? infinity : timedMs);

        if (peak)
        {
            setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 400.0f);
            setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
        }
    }

    for (int ballisticsType = 0; ballisticsType < 4; ++ballisticsType)
    {
        setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, ballisticsType, false);
        setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
        setRanges (-40.0f, 0.0f, -40.0f, targetMax);

        const auto completed = readFile (pink_noise_5s, false, loopCount, 0.0f, 0, true, 0.0f, false, true, false);
        // Passing false here means an unfinished read is reported even on the pass that must fail,
        // where it would otherwise count as the expected throw.
        checkBallisticsTarget (completed, "readFile completed", false);

        const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
        const auto channels = isChannelLinked (loudnessType) ? 1 : access->analysisTimeline.getChannelCount();

        for (int c = 0; c < channels; ++c)
        {
            const auto Ls = timelineInputMeans[loudnessType][c];
            const auto Lt = timelineThirdMeans[loudnessType][c];
            const auto Lo = timelineOutputMeans[loudnessType][c];
            const auto Li = inputLevels[loudnessType][c];
            const auto Lq = outputLevels[loudnessType][c];
            const auto Dt = compressLoudness (Ls, Ls, nullptr, 0.0f);
            const auto Di = compressLoudness (Li, Li, nullptr, 0.0f);

            // The curve must move the input, or nothing below would tell.
            checkBallisticsTarget (std::abs (Di - Li) > 3.0f, "value", throwOnFailure);
            checkBallisticsTarget (std::abs (Dt - Lt) / std::abs (Li - Dt) < 0.01f, "value", throwOnFailure);

            if (instant)
            {
                checkBallisticsTarget (std::abs (Dt - Lo) / std::abs (Li - Dt) < 0.01f, "value", throwOnFailure);
                checkBallisticsTarget (std::abs (Di - Lq) / std::abs (Li - Di) < 0.01f, "value", throwOnFailure);
            }
            else if (! peak)
            {
                // An attack or release as long as the run leaves the output about halfway.
                const auto midpoint = Ls + (Lt - Ls) * 0.5f;
                const auto tolerance = ballisticsType < 2 ? 0.3f : 0.2f;
                checkBallisticsTiming (Li, midpoint, Lo, tolerance, throwOnFailure);
                checkBallisticsTiming (Li, midpoint, Lq, tolerance, throwOnFailure);
            }
        }
    }
}

void LoudnessTest::runAttackMsTest (LoudnessWindowType loudnessType)
{
    runBallisticsTest (static_cast<std::int32_t> (loudnessType), false, false, false, 2.0f);
    runTimingMsSweep (true);
}

void LoudnessTest::runReleaseMsTest (LoudnessWindowType loudnessType)
{
    runBallisticsTest (static_cast<std::int32_t> (loudnessType), false, false, false, 0.8f);
    runTimingMsSweep (false);
}

void LoudnessTest::runRateTest (std::int32_t loudnessType)
{
    setInt (PLUGIN_PARAM_INT_RESPONSE_MODE, 1, false);
    // In mode 0 even rates of zero must not slow the response, so this pass has to meet the
    // instant targets.
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_RATE, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_RATE_MODE, 0, false);
    runBallisticsTest (loudnessType, true, false, true, 2.0f);

    // Fixed rates of zero hold the gain: the instant checks must fail.
    resetAnalysis();
    setInt (PLUGIN_PARAM_INT_RATE_MODE, 2, false);
    bool threw = false;

    try
    {
        runBallisticsTest (loudnessType, true, true, true, 2.0f);
    }
    catch (...)
    {
        threw = true;
    }

    if (threw)
        PLUGIN_EXPECT_CONDITION_TEXT (true, "throw success");
    else
        PLUGIN_EXPECT_CONDITION_TEXT (false, "throw failure");

    resetAnalysis();
    // Mode 2 is still set from the pass above; infinite rates must now let the same checks succeed
    // that zero rates made fail.
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE, false, nullptr, infinity);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_RATE, false, nullptr, infinity);
    runBallisticsTest (loudnessType, true, false, true, 2.0f);
}

#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// "Low-Level Hold" below the source range: the curve's part of the gain stays where the
// programme left the range, and what comes on top of it (compensation, the limiter's make-up,
// learned compensation) is applied in full within the ramp's time. Every expected gain here
// comes from the settings: a slope-1 range maps every level inside it by targetMin - sourceMin.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float sourceMin = -40.0f, sourceMax = -10.0f;
constexpr float curveGainDb = 6.0f; // target range = source range + 6 dB
constexpr float releaseSamples = 4800.0f;
constexpr float loud = 0.05f;       // about -27 LUFS: inside the source range
constexpr float quiet = 0.001f;     // about -61 LUFS: below it

/** An engine that levels a tone by the settings above, fed 1 kHz blocks (whole periods, so a
    block's peak is the tone's amplitude) and answering the gain each block applied. */
struct HoldRun
{
    Loudness engine;
    juce::AudioBuffer<float> in { 2, blockSize }, out { 2, blockSize };
    std::int64_t position = 0;

    explicit HoldRun (int lowLevelType)
    {
        engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (blockSize));
        engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, static_cast<float> (blockSize));
        engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, false, nullptr, 0.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, sourceMin);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, sourceMax);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, sourceMin + curveGainDb);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, sourceMax + curveGainDb);
        engine.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, BALLISTICS_NATURAL_DIRECT, false);
        engine.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
        engine.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, releaseSamples);
        engine.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, releaseSamples);
        engine.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, lowLevelType, false);
        engine.prepare (blockSize, 2, 2, rate);
    }

    /** Feeds seconds of the tone at an amplitude; answers the gain in dB of the last block. */
    double play (double seconds, float amplitude)
    {
        auto gainDb = 0.0;

        for (int b = 0; b < static_cast<int> (seconds * rate / blockSize); ++b, position += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    in.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0
                                                                                  * static_cast<double> (position + i) / rate)));

            engine.process (2, 2, in, in, out, position, false);
            gainDb = 20.0 * std::log10 (std::max (out.getMagnitude (0, 0, blockSize), 1.0e-30f) / amplitude);
        }

        return gainDb;
    }

    /** The programme leaves the source range: the curve's gain is held below it. */
    double leaveTheRange()
    {
        play (3.0, loud);
        return play (2.0, quiet);
    }
};

/** Long enough for the ramp to close all but a thousandth of a dB of a 12 dB step. */
constexpr double rampSeconds = 10.0 * releaseSamples / rate + 0.05;
} // namespace

// A step of what comes on top of the held curve gain reaches the output in full within the
// ramp's time, and stays there; under "Low-Level Makeup" (no hold) the same step gives the same.
TEST (LowLevelHold, WhatComesOnTopOfTheHeldGainIsAppliedInFull)
{
    struct Case { const char* name; float stepDb; std::function<void (Loudness&)> step; };
    const Case cases[] = {
        { "compensation +12 dB", 12.0f, [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 12.0f); } },
        { "compensation -12 dB", -12.0f, [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, -12.0f); } },
        { "limiter make-up +18 dB", 18.0f, [] (Loudness& e) {
              e.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, false, false);
              e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, false, nullptr, -18.0f);
              e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, 0.0f);
              e.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, LIMITER_MODE_PEAK, false); } },
    };

    for (const auto lowLevel : { LOUDNESS_LOW_LEVEL_HOLD, LOUDNESS_LOW_LEVEL_MAKEUP })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << (lowLevel == LOUDNESS_LOW_LEVEL_HOLD ? ", hold" : ", makeup"));
            HoldRun run (lowLevel);
            EXPECT_NEAR (run.leaveTheRange(), curveGainDb, 0.05) << "the curve's gain below the range";

            c.step (run.engine);
            EXPECT_NEAR (run.play (rampSeconds, quiet), curveGainDb + c.stepDb, 0.05) << "within the ramp's time";
            EXPECT_NEAR (run.play (16.0, quiet), curveGainDb + c.stepDb, 0.05) << "16 s later";
        }
}

// The hold keeps the curve's gain from where the programme left the range, not from below it:
// a quiet passage that starts in the range after a rest keeps its own gain, and a step of the
// compensation while the ramp still moves does not freeze the ramp where it stood.
TEST (LowLevelHold, TheHeldGainIsTheCurvesGainWhenTheRangeWasLeft)
{
    HoldRun run (LOUDNESS_LOW_LEVEL_HOLD);
    run.leaveTheRange();

    // A step in the middle of a ramp: compensation up while the ramp still moves toward it.
    run.engine.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 12.0f);
    run.play (releaseSamples / rate * 0.5, quiet);
    run.engine.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 4.0f);
    EXPECT_NEAR (run.play (rampSeconds, quiet), curveGainDb + 4.0, 0.05);

    // Below the range a curve gain of its own would be 0 dB (the makeup curve's slope-1 offset
    // is the same +6 dB here, so a different range tells the two apart): the hold keeps +6.
    run.engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, sourceMin);
    EXPECT_NEAR (run.play (3.0, quiet), curveGainDb + 4.0, 0.05);
}

// Learned compensation is applied in full on top of the held gain: once the learned value has
// stood still for the ramp's time, the output gain is the held gain plus the learned gain.
TEST (LowLevelHold, LearnedCompensationIsAppliedInFull)
{
    HoldRun run (LOUDNESS_LOW_LEVEL_HOLD);
    run.leaveTheRange();
    run.engine.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true, false);

    const auto blockSeconds = blockSize / rate;
    auto learned = run.engine.getGainDb();
    auto steadyFor = 0.0;
    auto gain = 0.0;
    auto largestGap = 0.0;

    for (int b = 0; b < static_cast<int> (16.0 / blockSeconds); ++b)
    {
        gain = run.play (blockSeconds, quiet);
        const auto now = run.engine.getGainDb();
        steadyFor = now == learned ? steadyFor + blockSeconds : 0.0;
        learned = now;

        if (steadyFor > rampSeconds)
            largestGap = std::max (largestGap, std::abs (gain - (curveGainDb + learned)));
    }

    EXPECT_GT (std::abs (learned), 1.0) << "nothing was learned: the case shows nothing";
    EXPECT_LT (largestGap, 0.05);
    EXPECT_NEAR (gain, curveGainDb + learned, 0.5) << "learned " << learned;
}

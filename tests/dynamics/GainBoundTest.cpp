#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// The gain law's bound: what a curve may ask for, what a held gain or a jump may start
// from, and what leaves the gain stage whatever the input.

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float infinity = std::numeric_limits<float>::infinity();

/** Runs a tone of a level (or silence for the first silentBlocks) through an engine set up by
    setup; the sidechain carries the tone times sidechainGain. Returns the largest block ratio
    of output to input peak in dB, over the blocks after the latency has passed. */
double largestGainDb (const std::function<void (Loudness&)>& setup, float level, int blocks, int silentBlocks = 0,
                      float sidechainGain = 1.0f)
{
    Loudness engine;
    setup (engine);
    engine.prepare (blockSize, 2, 2, rate);

    juce::AudioBuffer<float> in (2, blockSize), side (2, blockSize), out (2, blockSize);
    std::int64_t position = 0;
    auto largest = -std::numeric_limits<double>::infinity();
    auto previousPeak = 0.0;

    for (int b = 0; b < blocks; ++b, position += blockSize)
    {
        auto inPeak = 0.0;
        const auto gain = b < silentBlocks ? 0.0f : level;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = gain * std::sin (0.05f * static_cast<float> (position + i) + static_cast<float> (c));
                in.setSample (c, i, v);
                side.setSample (c, i, v * sidechainGain);
                inPeak = std::max (inPeak, static_cast<double> (std::abs (v)));
            }

        engine.process (2, 2, in, side, out, position, false);

        auto outPeak = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = out.getSample (c, i);
                EXPECT_TRUE (std::isfinite (v)) << "block " << b;
                outPeak = std::max (outPeak, static_cast<double> (std::abs (v)));
            }

        // The latency is shorter than a block here: an output block holds this block's and the
        // previous block's input.
        const auto reference = std::max (inPeak, previousPeak);
        if (outPeak > 0.0 && reference > 0.0)
            largest = std::max (largest, 20.0 * std::log10 (outPeak / reference));

        previousPeak = inPeak;
    }

    return largest;
}

void shortLatency (Loudness& engine)
{
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 256.0f);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, 256.0f);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 0.0f);
}
} // namespace

TEST (GainBound, TheLargestCurveGainIsTheWidestSpanOfTheRangeParameters)
{
    auto widest = -infinity;

    for (const auto& [source, target] : { std::pair { PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS },
                                          std::pair { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS } })
    {
        const auto* sourceInfo = LoudnessParamCatalogue::getFloatInfo (source);
        const auto* targetInfo = LoudnessParamCatalogue::getFloatInfo (target);
        ASSERT_NE (sourceInfo, nullptr);
        ASSERT_NE (targetInfo, nullptr);
        widest = std::max (widest, targetInfo->maximum - sourceInfo->minimum);
    }

    EXPECT_EQ (widest, loudnessMaxCurveGainDb);
}

TEST (GainBound, CurveGainRangeFollowsTheDynamicsType)
{
    struct Case { int type; float change, expected; };
    const Case cases[] = {
        { LOUDNESS_DYNAMICS_SOURCE_TARGET, 30.0f, 30.0f },
        { LOUDNESS_DYNAMICS_SOURCE_TARGET, 200.0f, loudnessMaxCurveGainDb },
        { LOUDNESS_DYNAMICS_SOURCE_TARGET, -200.0f, -200.0f },
        { LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, -50.0f, -40.0f },
        { LOUDNESS_DYNAMICS_EXPAND_DOWNWARD, 5.0f, 5.0f },
        { LOUDNESS_DYNAMICS_COMPRESS_UPWARD, 20.0f, 12.0f },
        { LOUDNESS_DYNAMICS_EXPAND_UPWARD, 300.0f, 12.0f },
        { LOUDNESS_DYNAMICS_EXPAND_UPWARD, -3.0f, -3.0f },
        { LOUDNESS_DYNAMICS_SOFT_LIMIT, infinity, loudnessMaxCurveGainDb },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "type " << c.type << " change " << c.change);
        EXPECT_EQ (boundCurveGain (c.change, getCurveGainRange (c.type, -40.0f, 12.0f)), c.expected);
    }

    // Over the largest curve gain, "maxRangePositive" no longer matters.
    EXPECT_EQ (getCurveGainRange (LOUDNESS_DYNAMICS_COMPRESS_UPWARD, -60.0f, 90.0f).highest, loudnessMaxCurveGainDb);
}

// Below the source range "Low-Level Hold" keeps the gain where it is. What the stage adds on top
// of the curve (compensation, the limiter's make-up) and the gap between the sidechain's level
// and the main input's once raised the held gain again every block, without end.
TEST (GainBound, HeldGainStaysPut)
{
    struct Case { const char* name; std::function<void (Loudness&)> setup; float sidechainGain; };
    const Case cases[] = {
        { "compensation", [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 12.0f); }, 1.0f },
        { "limiter make-up", [] (Loudness& e) {
              e.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 2, false);
              e.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, false, false);
              e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, false, nullptr, -18.0f);
              e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, 0.0f); }, 1.0f },
        { "quieter sidechain", [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true, false); }, 1.0e-4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto gain = largestGainDb ([&c] (Loudness& e)
                                         {
                                             shortLatency (e);
                                             e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_HOLD, false);
                                             e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, -20.0f);
                                             c.setup (e);
                                         },
                                         0.001f, 600, 0, c.sidechainGain);
        EXPECT_LT (gain, 18.5) << "the held gain grew";
    }
}

// A jump after silence starts from the gain the stage would aim for: an upward expansion of 4:1
// from a -70 LUFS threshold asks for about 180 dB at -10 LUFS, and "maxRangePositive" allows 12.
TEST (GainBound, JumpAfterSilenceStaysInTheRange)
{
    const auto gain = largestGainDb ([] (Loudness& e)
                                     {
                                         shortLatency (e);
                                         e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, LOUDNESS_DYNAMICS_EXPAND_UPWARD, false);
                                         e.setFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND, false, nullptr, 0.25f);
                                         e.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, false, nullptr, -70.0f);
                                         e.setFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE, false, nullptr, 12.0f);
                                     },
                                     0.3f, 300, 100);
    EXPECT_LT (gain, 12.5);
}

// A finite input far beyond full scale under the largest gains overflows: it leaves as silence,
// and the output meters stay finite.
TEST (GainBound, OverflowingSamplesLeaveAsSilence)
{
    for (const bool useDouble : { false, true })
    {
        SCOPED_TRACE (useDouble ? "double" : "float");
        Loudness engine;
        shortLatency (engine);
        engine.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, false, nullptr, 24.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, 24.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 12.0f);
        engine.prepare (blockSize, 2, 2, rate);

        juce::AudioBuffer<float> fb (2, blockSize);
        juce::AudioBuffer<double> db (2, blockSize);
        int nonFinite = 0;

        for (int b = 0; b < 100; ++b)
        {
            const auto position = static_cast<std::int64_t> (b) * blockSize;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto v = (b % 2 == 0 ? 1.0e37 : 1.0e307) * std::sin (0.05 * static_cast<double> (position + i));
                    fb.setSample (c, i, useDouble ? 0.0f : static_cast<float> (b % 2 == 0 ? v : v * 1.0e-270));
                    db.setSample (c, i, v);
                }

            if (useDouble)
                engine.processInPlaceDouble (2, 2, db, position, false);
            else
                engine.processInPlace (2, 2, fb, position, false);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    nonFinite += std::isfinite (useDouble ? db.getSample (c, i) : static_cast<double> (fb.getSample (c, i))) ? 0 : 1;
        }

        EXPECT_EQ (nonFinite, 0);
        auto* bank = engine.getOutputBankLocked();
        ASSERT_NE (bank, nullptr);
        const auto level = bank->getMeasurement (0, static_cast<LoudnessWindowType> (engine.getMeasurementType()));
        EXPECT_FALSE (std::isnan (level));
    }
}

// The end-of-input pass (an export's tail) has the gain stage's guard: an output gain that is
// not finite, or a finite one that overflows a sample far beyond full scale, leaves silence.
TEST (GainBound, EndOfInputTailLeavesNoNonFiniteSample)
{
    struct Case { const char* name; float outputGainDb; double amplitude; };
    const Case cases[] = {
        { "not a number", std::numeric_limits<float>::quiet_NaN(), 0.5 },
        { "plus infinity", infinity, 0.5 },
        { "overflowing float", 24.0f, 1.0e38 },
        { "overflowing double", 24.0f, 1.0e307 },
    };

    for (const auto& c : cases)
        for (const bool useDouble : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.name << (useDouble ? ", double" : ", float"));
            Loudness engine;
            shortLatency (engine);
            engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, c.outputGainDb);
            engine.prepare (blockSize, 2, 2, rate);
            engine.setEndOfInput (true);

            juce::AudioBuffer<float> fb (2, blockSize);
            juce::AudioBuffer<double> db (2, blockSize);
            int nonFinite = 0;

            for (int b = 0; b < 20; ++b)
            {
                const auto position = static_cast<std::int64_t> (b) * blockSize;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const auto v = c.amplitude * std::sin (0.05 * static_cast<double> (position + i));
                        fb.setSample (ch, i, static_cast<float> (std::clamp (v, -1.0e38, 1.0e38)));
                        db.setSample (ch, i, v);
                    }

                if (useDouble)
                    engine.processInPlaceDouble (2, 2, db, position, false);
                else
                    engine.processInPlace (2, 2, fb, position, false);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        nonFinite += std::isfinite (useDouble ? db.getSample (ch, i) : static_cast<double> (fb.getSample (ch, i))) ? 0 : 1;
            }

            EXPECT_EQ (nonFinite, 0);
        }
}

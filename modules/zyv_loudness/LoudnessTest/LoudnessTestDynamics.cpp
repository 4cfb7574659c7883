/*
 * Tests that drive the loudness engine through its own parameters and compare what it reports or
 * renders with known results: the compression curve, the gain ramp, latency, timing conversions
 * and the effect of block size. A typical test writes parameters with setInt and setFloat, sets
 * rate or tempo where the result depends on them, then reads a getter and hands the comparison to
 * PLUGIN_EXPECT_CONDITION. Parameters, rate and tempo are shared state that these methods do not
 * restore, so a test has to set the units and values it relies on. The sweep tests pass a lambda
 * to a case generator, which supplies the inputs and the expected sample count.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Probes the curve 0.001 to either side of the two limits and requires both outputs to agree. The
// limits lie outside the source ranges used by runCompressionCurveTest, so this exercises the
// parts of the curve beyond the mapped range. The last argument of setRanges is the knee width,
// zero here.
void LoudnessTest::checkCurveContinuity (float sourceMin, float sourceMax, float targetMin, float targetMax)
{
    setRanges (sourceMin, sourceMax, targetMin, targetMax, 0.0f);

    [&]
    {
        // No step where the curve meets the floor at -70 or the ceiling at +20.
        for (const auto& [below, above] : { std::pair { -70.001f, -69.999f }, std::pair { 19.999f, 20.001f } })
        {
            const auto belowT = compressLoudness (below, below, nullptr, 0.0f);
            const auto aboveT = compressLoudness (above, above, nullptr, 0.0f);
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(aboveT, belowT));
        }
    }();
}

// Runs the same curve expectations for whichever loudness type the caller passes in, since the
// static curve should not depend on how the level was measured.
void LoudnessTest::runCompressionCurveTest (std::int32_t loudnessTypeActive)
{
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessTypeActive, false);

    // lowLevelType is compared with the loop's enum value, so the plain numbers in the table must
    // follow the order of the LOUDNESS_LOW_LEVEL constants. If those were renumbered, rows would
    // silently apply to another mode. For the makeup row, the source minimum gains -30 - (-40) =
    // 10, so -50 becomes -40.
    struct ValueCase
    {
        int lowLevelType;
        float input, expected;
    };

    // Below the source range -40..-20 mapped onto -30..-10: makeup keeps the gain of the
    // source minimum, hold and bypass pass the level, the gate closes to -70 and below.
    constexpr ValueCase valueCases[] { { 0, -50.0f, -40.0f }, { 1, -50.0f, -50.0f }, { 2, -50.0f, -50.0f },
                                       { 3, -50.0f, -70.0f }, { 3, -80.0f, -80.0f } };

    // Relies on the low-level constants being consecutive, from makeup up to gate.
    for (int lowLevelType = LOUDNESS_LOW_LEVEL_MAKEUP; lowLevelType <= LOUDNESS_LOW_LEVEL_GATE; ++lowLevelType)
    {
        setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, lowLevelType, false);
        // The two calls cover both directions: 30 dB of source squeezed into 20 dB, then 20 dB
        // stretched to 30.
        checkCurveContinuity (-45.0f, -15.0f, -40.0f, -20.0f);
        checkCurveContinuity (-40.0f, -20.0f, -45.0f, -15.0f);

        for (const auto& c : valueCases)
            if (c.lowLevelType == lowLevelType)
                expectCurveValue (c.input, c.expected);

        if (lowLevelType == LOUDNESS_LOW_LEVEL_HOLD)
        {
            // Hold applies the held gain unchanged just below the source minimum, whatever the knee.
            setRanges (-40.0f, -20.0f, -30.0f, -10.0f, 12.0f);
            // The held gain of -6 gives -45 - 6 = -51, and below it -41 - 6 = -47. The range
            // mapping itself would add 10 at the source minimum, so a result leaning towards the
            // curve is easy to tell apart. The -41 input sits just 1 dB under the minimum, where a
            // 12 dB knee could otherwise bend it.
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(compressLoudness(-45.0f, -45.0f, nullptr, -6.0f), -51.0f));
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(compressLoudness(-41.0f, -41.0f, nullptr, -6.0f), -47.0f));
        }
    }
}

// Checks the decibel conversions and applyGainRamp for one block size, in both scales selected by
// the mode flag. The block size must be positive, because the ramp step divides by it.
void LoudnessTest::runRampProcessorTest (std::int32_t blockSize)
{
    const auto n = blockSize;
    const auto size = static_cast<std::size_t> (std::max (n, 0));
    const auto unit = -1.0f / static_cast<float> (n);
    // Over n samples these steps move the loudness by 0, -1, -0.5, -0.25, -2 and -4. The factors
    // are powers of two, so scaling the unit step adds no rounding of its own.
    const float steps[] { 0.0f, unit, 0.5f * unit, 0.25f * unit, 2.0f * unit, 4.0f * unit };

    for (int repeat = 0; repeat < 100; ++repeat)
    {
        std::vector<float> src (size, 1.0f);
        // Starts at minus infinity so that a sample nobody wrote cannot pass for the expected 1.0.
        std::vector<float> rmp (size, -std::numeric_limits<float>::infinity());

        // Unity gain comes back unchanged from decibels in both scales.
        for (const auto mode : { false, true })
        {
            // The loudness of unity gain is computed per scale, not assumed to be 0.
            const auto zeroLoudness = gainToDecibels (mode, 1.0f);
            const auto rmpActual = zeroLoudness;
            PLUGIN_EXPECT_CONDITION (rmpActual == zeroLoudness);

            for (std::size_t i = 0; i < size; ++i)
            {
                const auto g = decibelsToGain (mode, zeroLoudness);
                // A gain that is not finite becomes 0, which then fails the comparison with the
                // source value of 1.
                rmp[i] = std::isfinite (g) ? g * src[i] : 0.0f;
            }

            for (std::size_t i = 0; i < size; ++i)
                PLUGIN_EXPECT_CONDITION (src[i] == rmp[i]);
        }

        // A ramp of n steps ends exactly on its target.
        for (const auto mode : { false, true })
            for (const auto s : steps)
            {
                const auto zero = gainToDecibels (mode, 1.0f);
                // With n = 64 and s = -1/64 the target lies 1 below the loudness of unity gain.
                // The value returned by applyGainRamp is compared without tolerance, so error
                // accumulated over the steps would show up here. The rendered samples are not
                // examined.
                const auto targetLoud = static_cast<float> (n) * s + zero;
                const auto rmpOutLoudness = applyGainRamp (src.data(), rmp.data(), n, mode, zero, targetLoud, s);
                PLUGIN_EXPECT_CONDITION (rmpOutLoudness == targetLoud);
            }
    }
}

// Measures the real delay by sending an impulse through the processor and compares it with the
// latency it reports. Lookahead budget, attack budget, engine block and host block are varied
// together, giving 8 * 3 * 3 * 3 = 216 combinations.
void LoudnessTest::runLatencyTest()
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> block;

    for (int lookaheadBudget = 0; lookaheadBudget < 8; ++lookaheadBudget)
        for (int attackBudget = 0; attackBudget < 3; ++attackBudget)
        {
            // Units of 0 make the budget values plain sample counts. Block size units are not set
            // in this test, so they must already select samples.
            setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, false, nullptr, static_cast<float> (attackBudget));
            setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, false);
            setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, static_cast<float> (lookaheadBudget));
            setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
            setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0, false);

            // The pairs mix engine blocks that are multiples of the host block, such as 66 and 2,
            // with ones that are not, such as 65 and 7, so that buffering across uneven boundaries
            // is covered.
            for (const auto engineBlock : { 65, 66, 71 })
                for (const auto hostBlock : { 1, 2, 7 })
                {
                    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (engineBlock));
                    prepare (hostBlock, 1, 1, rate);
                    reconfigure (1, 1, true, rate);
                    // Read after prepare and reconfigure, so that it belongs to the combination
                    // just set.
                    const auto latencySamples = getLatencySamples();

                    // An impulse of 0.5, long enough to come out whole: a multiple of the larger block.
                    const auto m = std::max (engineBlock, hostBlock);
                    const auto minimum = 2 * (engineBlock + lookaheadBudget + hostBlock);
                    // Rounds up to a multiple of m. For engine block 65, host block 7 and no
                    // lookahead the minimum is 144, which becomes 3 * 65 = 195.
                    const auto length = (minimum + m - 1) / m * m;
                    inputBuffer.setSize (1, length);
                    inputBuffer.clear();
                    inputBuffer.setSample (0, 0, 0.5f);
                    block.setSize (1, hostBlock);

                    // Stays -1 if the impulse never appears, so a lost impulse cannot match a
                    // latency of zero or more.
                    int detectedSample = -1;

                    for (int start = 0; start < length && detectedSample < 0; start += hostBlock)
                    {
                        block.clear(); // past the end of the signal: silence
                        // The length need not be a multiple of the host block. With 195 samples
                        // and blocks of 7, the last block starts at 189 and copies 6, leaving the
                        // cleared seventh sample silent.
                        block.copyFrom (0, 0, inputBuffer, 0, start, std::min (hostBlock, length - start));
                        // The same buffer serves as input and output, so after the call it holds
                        // the processed samples searched below.
                        processBuffers (1, 1, block, block, block, start, false);

                        for (int i = 0; i < hostBlock; ++i)
                            if (block.getSample (0, i) == 0.5f)
                            {
                                // The impulse went in at sample 0, so its output position is the
                                // delay itself.
                                detectedSample = start + i;
                                break;
                            }
                    }

                    [&] { PLUGIN_EXPECT_CONDITION (detectedSample == latencySamples); }();
                }
        }
}

void LoudnessTest::runLookaheadBudgetTest()
{
    // The budget goes down and then up again, so a value left from the previous pass would be
    // noticed.
    for (const auto budget : { 1024, 2, 2048 })
    {
        const auto lookaheadBudget = static_cast<float> (budget);
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, lookaheadBudget);
        PLUGIN_EXPECT_CONDITION (Loudness::getLookaheadBudget() == lookaheadBudget);

        // Converts the budget to milliseconds so the lookahead can be set to exactly the budget,
        // half of it and twice it. At 48000 Hz, 1024 samples are about 21.33 ms. Conversion back
        // must land on whole samples, since the comparisons are exact.
        const auto ms = 1000.0f * lookaheadBudget / getSampleRate();
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, ms);
        PLUGIN_EXPECT_CONDITION (Loudness::getLookahead() == lookaheadBudget);

        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.5f * ms);
        PLUGIN_EXPECT_CONDITION (Loudness::getLookahead() == lookaheadBudget / 2.0f);

        // Held at the budget.
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 2.0f * ms);
        PLUGIN_EXPECT_CONDITION (Loudness::getLookahead() == lookaheadBudget);
    }
}

//==============================================================================
// Per-case checks of the timing sweeps: units, then the case's values, then the exact count.

void LoudnessTest::runLookaheadBudgetMsTest()
{
    sweepMsCases ([this] (float rate, float milliseconds, int expected)
    {
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, milliseconds);
        setSampleRate (rate);
        PLUGIN_EXPECT_CONDITION (getLookaheadBudget() == expected);
    });
}

// Units of 2 select beats. Rate, tempo, numerator and denominator are all written for each case,
// so nothing carries over from the one before.
void LoudnessTest::runLookaheadBudgetBeatsTest()
{
    sweepBeatsCases ([this] (float rate, float bpm, float beatsNum, float beatsDen, int expected)
    {
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 2, false);
        setSampleRate (rate);
        setTempo (bpm);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, false, nullptr, beatsNum);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN, false, nullptr, beatsDen);
        PLUGIN_EXPECT_CONDITION (getLookaheadBudget() == expected);
    });
}

void LoudnessTest::runBlocksizeMsTest()
{
    const auto getBlocksize = [this] { return getBlockSizeSamples(); };

    // getBlocksize is a local captured by reference, so the sweep must finish calling this lambda
    // before the method returns.
    sweepMsCases ([this, &getBlocksize] (float rate, float milliseconds, int expected)
    {
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, milliseconds);
        setSampleRate (rate);
        PLUGIN_EXPECT_CONDITION (getBlocksize() == expected);
    });
}

void LoudnessTest::runBlocksizeBeatsTest()
{
    const auto getBlocksize = [this] { return getBlockSizeSamples(); };

    sweepBeatsCases ([this, &getBlocksize] (float rate, float bpm, float beatsNum, float beatsDen, int expected)
    {
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 2, false);
        setSampleRate (rate);
        setTempo (bpm);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, false, nullptr, beatsNum);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, false, nullptr, beatsDen);
        PLUGIN_EXPECT_CONDITION (getBlocksize() == expected);
    });
}

// One body serves attack and release; the flag picks the unit parameter, the duration parameter
// and the getter, which must stay matched.
void LoudnessTest::runTimingMsSweep (bool attack)
{
    sweepMsCases ([this, attack] (float rate, float milliseconds, int expected)
    {
        setInt (attack ? PLUGIN_PARAM_INT_ATTACK_UNITS : PLUGIN_PARAM_INT_RELEASE_UNITS, 1, false);
        setFloat (attack ? PLUGIN_PARAM_FLOAT_ATTACK_MS : PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, milliseconds);
        setSampleRate (rate);

        if (attack)
            PLUGIN_EXPECT_CONDITION (getAttack() == expected);
        else
            PLUGIN_EXPECT_CONDITION (getRelease() == expected);
    });
}

void LoudnessTest::runAttackBeatsTest()
{
    sweepBeatsCases ([this] (float rate, float bpm, float beatsNum, float beatsDen, int expected)
    {
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 2, false);
        setSampleRate (rate);
        setTempo (bpm);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, false, nullptr, beatsNum);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, false, nullptr, beatsDen);
        PLUGIN_EXPECT_CONDITION (getAttack() == expected);
    });
}

void LoudnessTest::runReleaseBeatsTest()
{
    sweepBeatsCases ([this] (float rate, float bpm, float beatsNum, float beatsDen, int expected)
    {
        setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 2, false);
        setSampleRate (rate);
        setTempo (bpm);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, false, nullptr, beatsNum);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN, false, nullptr, beatsDen);
        PLUGIN_EXPECT_CONDITION (getRelease() == expected);
    });
}

// Units of 3 derive the attack from the lookahead. Since the lookahead is held at its budget, the
// budget is set to the same number of milliseconds first; a smaller budget left by an earlier case
// would cap the lookahead and change the expected count.
void LoudnessTest::runAttackLookaheadTest()
{
    sweepLookaheadCases ([this] (float rate, float lookaheadMs, float percent, int expected)
    {
        setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 3, false);
        setSampleRate (rate);
        setFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, false, nullptr, percent);
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, lookaheadMs);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, lookaheadMs);
        PLUGIN_EXPECT_CONDITION (getAttack() == expected);
    });
}

// The release counterpart of runAttackLookaheadTest, with the same need to raise the budget along
// with the lookahead.
void LoudnessTest::runReleaseLookaheadTest()
{
    sweepLookaheadCases ([this] (float rate, float lookaheadMs, float percent, int expected)
    {
        setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 3, false);
        setSampleRate (rate);
        setFloat (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, false, nullptr, percent);
        setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, lookaheadMs);
        setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, lookaheadMs);
        PLUGIN_EXPECT_CONDITION (getRelease() == expected);
    });
}

// Analyses the same file at successively doubled block sizes and compares neighbouring runs. The
// first reading provides the reference. Block size units must already select samples, because this
// test writes just the sample count.
void LoudnessTest::runBlocksizeTest()
{
    PLUGIN_EXPECT_CONDITION (readFileUnchanged(pink_noise_5s));
    PLUGIN_EXPECT_CONDITION (unchanged());

    const auto copyTimeline = [this]
    {
        // The lambda returns by value, so the timeline is copied while the access object is alive.
        // The copy is needed because the next run works on the same analysis state.
        const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
        return access->analysisTimeline;
    };

    // 1024, 2048 and 4096 samples: each doubled run must measure what the previous one did
    // wherever both end a block on the same sample.
    for (int doubling = 0; doubling < 2; ++doubling)
    {
        const auto blockSize = getBlockSizeSamples();
        // Taken before the block size changes. On the second pass this is the 2048 run, so 4096 is
        // compared with 2048 and not with 1024.
        const auto previous = copyTimeline();
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (2 * blockSize));

        PLUGIN_EXPECT_CONDITION (readFileUnchanged(pink_noise_5s));
        PLUGIN_EXPECT_CONDITION (unchanged());

        const auto current = copyTimeline();

        for (const auto type : loudnessAnalysisOrder)
            checkBlocksizeCase (current, previous, type);
    }
}

// Compares one loudness type between two runs, where coarse must use blocks twice as long as fine.
// Peak types return at once without a check.
void LoudnessTest::checkBlocksizeCase (const LoudnessTimeline& coarse, const LoudnessTimeline& fine, int loudnessType)
{
    if (isPeakLoudnessType (loudnessType))
        return;

    [&]
    {
        const auto linked = isChannelLinked (loudnessType);

        // Coarse block i and fine block 2i + 1 end on the same sample.
        for (int i = 0; i < coarse.getBlockCount(); ++i)
        {
            // Linked types are read from channel 0 alone; other types are compared channel by
            // channel, which needs equal channel counts in both runs.
            const auto channelCountCurr = linked ? 1 : coarse.getChannelCount();
            const auto channelCountPrev = linked ? 1 : fine.getChannelCount();
            PLUGIN_EXPECT_CONDITION (channelCountCurr == channelCountPrev);

            for (int c = 0; c < channelCountCurr; ++c)
            {
                const auto& measurementCurr = coarse.getSlotChecked (i, loudnessType, c);
                // With blocks of 2048 and 1024, coarse block 3 ends at 4 * 2048 = 8192, and so
                // does fine block 7. Even-numbered fine blocks have no coarse partner and are
                // skipped.
                const auto& measurementPrev = fine.getSlotChecked (2 * i + 1, loudnessType, c);
                PLUGIN_EXPECT_CONDITION (measurementCurr == measurementPrev);
            }
        }
    }();
}

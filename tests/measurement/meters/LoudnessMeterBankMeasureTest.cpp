/*
 * Feeds synthetic tones, noise and silence through a LoudnessMeterBank and compares its readings
 * with levels worked out by hand or by a second bank. A test prepares a bank for its types,
 * channel layout and largest block, sets its options, passes blocks channel by channel and then
 * reads. Levels, peak holds, the detector equaliser, channel weights, window restarts and the
 * loudness range are covered this way. Some tests also look into the bank's rows, to see how full
 * a window is or which states exist. The last one checks that processing allocates no memory.
 */
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include "../../support/AllocationCounter.h"
#include "MeterBankTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace meterbanktest;

namespace
{
using Set = juce::AudioChannelSet;
// What the bank reads when there is nothing to measure; it compares equal to itself, so EXPECT_EQ
// works on it.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Ten times the logarithm of the mean square, summed in double so that long signals lose no
// precision. A sine of amplitude 0.3 has a mean square of 0.045, which gives -13.47 dB. n must not
// be 0, and all-zero samples give minus infinity.
double rmsDb (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return 10.0 * std::log10 (sum / static_cast<double> (n));
}
} // namespace

TEST (LoudnessMeterBankMeasure, RmsOfASineAndFlatIntegratedAgree)
{
    // 100 Hz at -18 dB RMS: a level the K-weighting would shift, so it shows the flat path.
    const auto tone = sine (96000, 100.0, sineAmplitudeForRms (-18.0));

    for (int block : { 480, 960 })
    {
        LoudnessMeterBank bank;
        bank.prepare (2, LOUDNESS_TYPE_ALL, block, true, Set::stereo(), rate, nullptr);
        // With source 1 the integrated reading comes from the unweighted signal, which is why it
        // can be held to within 0.05 dB of the RMS below.
        bank.setRangeSource (1);
        feedAll (bank, tone, block);

        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR (bank.getMeasurement (c, LOUDNESS_TYPE_RMS), -18.0, 0.15) << block;
            EXPECT_NEAR (bank.getMeasurement (c, LOUDNESS_TYPE_INTEGRATED), bank.getMeasurement (c, LOUDNESS_TYPE_RMS), 0.05) << block;
        }

        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_RMS), bank.getMeasurement (1, LOUDNESS_TYPE_RMS), 0.001);
        // Two channels at -18 dB must read -18 dB linked too: the linked RMS averages over the
        // pair and does not gain 3 dB from the second channel.
        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED), -18.0, 0.15) << block;
        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED), bank.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED), 0.05) << block;
    }
}

TEST (LoudnessMeterBankMeasure, ReadingsDoNotDependOnTheBlockLength)
{
    const auto signal = noise (96000, 7, 0.1);
    std::vector<float> readings[2];

    for (int k = 0; k < 2; ++k)
    {
        // 96000 samples are 200 blocks of 480 or 100 of 960, so both banks have seen exactly the
        // same samples when they are read.
        const int block = k == 0 ? 480 : 960;
        LoudnessMeterBank bank;
        bank.prepare (2, LOUDNESS_TYPE_ALL, block, true, Set::stereo(), rate, nullptr);
        feedAll (bank, signal, block);

        for (auto t : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_INTEGRATED,
                        LOUDNESS_TYPE_RMS_LINKED, LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED })
            readings[k].push_back (bank.getMeasurement (0, t));
    }

    for (size_t i = 0; i < readings[0].size(); ++i)
    {
        // Checked on its own because two banks that both measured nothing would agree with each
        // other at minus infinity.
        EXPECT_TRUE (std::isfinite (readings[0][i])) << i;
        EXPECT_NEAR (readings[0][i], readings[1][i], 0.01) << i;
    }
}

TEST (LoudnessMeterBankMeasure, PeaksAndTheirHolds)
{
    LoudnessMeterBank bank;
    bank.prepare (1, LOUDNESS_TYPE_SAMPLE_PEAK, 480, true, std::nullopt, rate, nullptr);
    // The bank was prepared for the sample peak only; the second type is added afterwards and must
    // still read from the first block on.
    bank.enableLoudnessType (LOUDNESS_TYPE_TRUE_PEAK);

    auto first = sine (480, 997.0, 0.25);
    // The spike is negative, so the peak has to be taken from the absolute value: 20 log10 (0.5) =
    // -6.0206 dB. The sine around it reaches only about -12 dB.
    first[100] = -0.5f;
    const auto rest = sine (480, 997.0, 0.25);
    bank.process (0, first.data(), 480);

    EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK), -6.0206, 1e-4);
    EXPECT_GE (bank.getMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK), bank.getMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK));

    // Selector 2 holds the block peak over the RMS span (14400 samples = 30 blocks), then the next lower peak.
    for (int b = 1; b <= 30; ++b)
    {
        bank.process (0, rest.data(), 480);
        const float held = bank.getWindowMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK, 2);

        // The spike is in block 0. Up to b = 29 the last 30 blocks still include it; at b = 30
        // they are blocks 1 to 30, and the hold drops to the sine's own peak.
        const float expected = b < 30 ? -6.0206f : bank.getMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK);
        EXPECT_NEAR (held, expected, 1e-4) << b;
    }

    // Selector 3 and the reading with true keep the highest peak after the hold of selector 2 has
    // let it go. Selector 0 follows the current reading, and a selector out of range gives minus
    // infinity instead of another row's value.
    EXPECT_NEAR (bank.getWindowMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK, 3), -6.0206, 1e-4);
    EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK, true), -6.0206, 1e-4);
    EXPECT_EQ (bank.getWindowMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK, 0), bank.getMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK));
    EXPECT_EQ (bank.getWindowMeasurement (0, LOUDNESS_TYPE_SAMPLE_PEAK, 9), minusInfinity);
}

TEST (LoudnessMeterBankMeasure, DetectorMixBlendsTrimmedAndFilteredSignals)
{
    LoudnessDetectorEQ::Settings settings;
    // The 200 Hz tone lies far below the 1000 Hz high-pass, so the filtered row is much quieter
    // than the trimmed one and each mix gives a clearly different level.
    settings.highPassEnabled = true;
    settings.highPassFreq = 1000.0f;
    settings.highPassSlope = 3;
    settings.trim = 3.0f;

    const auto tone = sine (48000, 200.0, 0.3);
    constexpr int block = 480;

    for (float mix : { 0.0f, 0.5f, 1.0f })
    {
        settings.mix = mix;
        LoudnessMeterBank bank;
        bank.prepare (1, LOUDNESS_TYPE_RMS, block, true, std::nullopt, rate, nullptr);
        bank.getDetectorEQ().setSettings (settings);

        // The same equaliser on its own gives the trimmed and the filtered rows to blend by hand.
        LoudnessDetectorEQ reference;
        reference.prepare (1, block, rate);
        reference.setSettings (settings);
        std::vector<float> expected;

        for (int start = 0; start < 48000; start += block)
        {
            bank.process (0, tone.data() + start, block);
            // The reference must get the same blocks in the same order as the bank, since its
            // filters carry state from one block to the next.
            const auto [trimmed, filtered] = reference.processChannel (0, tone.data() + start, block);

            for (int i = 0; i < block; ++i)
                expected.push_back (trimmed[i] * (1.0f - mix) + filtered[i] * mix);
        }

        // The last 14400 samples are the 300 ms RMS window at 48 kHz, which is all that the bank's
        // reading covers.
        const double level = rmsDb (expected.data() + expected.size() - 14400, 14400);
        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_RMS), level, 0.01) << mix;

        if (mix == 0.0f)
        {
            // At mix 0 only the trim is left: -13.47 dB + 3 dB = -10.47 dB. Both spans hold whole
            // cycles of 240 samples, so their levels can be compared directly.
            EXPECT_NEAR (level, rmsDb (tone.data(), tone.size()) + 3.0, 0.01);
        }
    }
}

TEST (LoudnessMeterBankMeasure, BlocksWithoutSamplesMeasureSilence)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);

    for (int b = 0; b < 20; ++b)
    {
        // A null pointer stands for a silent block. One channel takes the float path and the other
        // the double path, and the length still counts as measured time.
        bank.process (0, nullptr, 480);
        bank.processDouble (1, nullptr, 480);
    }

    for (int t = 0; t < 12; ++t)
    {
        const auto type = static_cast<LoudnessWindowType> (t);
        EXPECT_EQ (bank.getMeasurement (1, type), minusInfinity) << t;
        EXPECT_EQ (bank.getCount (1, type), 0.0f) << t;
        EXPECT_EQ (bank.getMeasurement (1, type, true), minusInfinity) << t;
    }
}

TEST (LoudnessMeterBankMeasure, DoubleBlocksMeasureAsFloatBlocks)
{
    const auto tone = sine (24000, 440.0, 0.4);
    // Every float converts to double exactly, so the two banks get identical values and the
    // readings are compared for equality, without a tolerance.
    std::vector<double> toneDouble (tone.begin(), tone.end());

    LoudnessMeterBank a, b;
    a.prepare (1, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);
    b.prepare (1, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);

    for (int start = 0; start < 24000; start += 480)
    {
        a.process (0, tone.data() + start, 480);
        b.processDouble (0, toneDouble.data() + start, 480);
    }

    for (int t = 0; t < 12; ++t)
        EXPECT_EQ (a.getMeasurement (0, static_cast<LoudnessWindowType> (t)), b.getMeasurement (0, static_cast<LoudnessWindowType> (t))) << t;
}

TEST (LoudnessMeterBankMeasure, StereoChannelsReadThePairLoudness)
{
    // Dual mono per channel: each channel reads what the linked pair reads.
    const auto signal = noise (96000, 3, 0.05);
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);
    feedAll (bank, signal, 480);

    // A tolerance of 0.01 leaves no room for the 3.01 dB that lie between the energy of one
    // channel and that of two equal ones.
    EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED), 0.01);
    EXPECT_NEAR (bank.getMeasurement (1, LOUDNESS_TYPE_INTEGRATED), bank.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED), 0.01);
}

TEST (LoudnessMeterBankMeasure, SurroundChannelsCarryTheirWeightAndLfeIsIgnored)
{
    const auto signal = noise (48000, 11, 0.05);
    const Set layout = Set::create5point1();

    // Measures the noise in one channel while the other five are silent. Each call makes a bank of
    // its own, so no earlier channel's signal is left in the windows, and a difference between two
    // results is the difference in channel weight.
    auto linkedMomentary = [&] (int channel)
    {
        LoudnessMeterBank bank;
        bank.prepare (6, LOUDNESS_TYPE_MOMENTARY_LINKED, 480, true, layout, rate, nullptr);
        std::vector<const std::vector<float>*> rows (6, nullptr);
        const std::vector<float> silence (signal.size(), 0.0f);
        std::fill (rows.begin(), rows.end(), &silence);
        rows[static_cast<size_t> (channel)] = &signal;
        feed (bank, rows, 480);
        return bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
    };

    const float left = linkedMomentary (0);
    // A weight of 1.41 on the energy is 10 log10 (1.41) = 1.49 dB. The LFE below has no part in
    // the sum, so noise there alone leaves nothing to measure.
    EXPECT_NEAR (linkedMomentary (4) - left, 10.0 * std::log10 (1.41), 0.01);     // left surround
    EXPECT_NEAR (linkedMomentary (2) - left, 0.0, 0.01);                          // centre
    EXPECT_EQ (linkedMomentary (3), minusInfinity);                               // LFE
}

TEST (LoudnessMeterBankMeasure, RestartedWindowsReadOnlyTheSamplesSinceTheRestart)
{
    // Four seconds, so that even the 3 s short-term window is filled with the tone when the steady
    // readings are taken.
    const auto tone = sine (4 * 48000, 1000.0, 0.3);
    float steady[2], fresh[2], afterRestart[2];

    {
        LoudnessMeterBank bank;
        bank.prepare (1, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);
        feedAll (bank, tone, 480);
        steady[0] = bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY);
        steady[1] = bank.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM);
    }

    // Blocks of the prepared length, and shorter ones, after whose restart the sums still hold older samples.
    for (int block : { 480, 96 })
    {
        for (bool restart : { false, true })
        {
            LoudnessMeterBank bank;
            bank.prepare (1, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);
            feedAll (bank, sine (4800, 1000.0, 1.0), 480);
            // The flag is set after the loud history and before the first tone block, so the
            // restarted windows hold just the two tone blocks: 960 or 192 samples.
            if (restart)
                bank.setRowFlags (1);

            bank.process (0, tone.data(), block);
            bank.process (0, tone.data() + block, block);
            auto& out = restart ? afterRestart : fresh;
            out[0] = bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY);
            out[1] = bank.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM);
        }

        for (int a = 0; a < 2; ++a)
        {
            // Full windows include the louder history; restarted ones do not.
            EXPECT_GT (std::abs (fresh[a] - steady[a]), 3.0f) << block << " " << a;
            EXPECT_NEAR (afterRestart[a], steady[a], 0.3) << block << " " << a;
        }
    }
}

TEST (LoudnessMeterBankMeasure, AdaptiveEdgesRestartOnSilenceAndOnCrossings)
{
    const auto tone = sine (480, 1000.0, 0.3);   // ten whole cycles: exactly -13.47 dB RMS per block
    const double toneRms = rmsDb (tone.data(), tone.size());

    // Mode 0: every silent block restarts, and the first sounding block restarts once more.
    {
        LoudnessMeterBank bank;
        bank.prepare (1, LOUDNESS_TYPE_RMS, 480, true, std::nullopt, rate, nullptr);
        bank.adaptiveEdges = 1;
        bank.adaptiveMode = 0;

        for (int b = 0; b < 40; ++b)
            bank.process (0, tone.data(), 480);
        for (int b = 0; b < 5; ++b)
        {
            bank.process (0, nullptr, 480);
            // Index 2 is the RMS window's entry. Its fill stays at one block however long the
            // silence lasts, because each silent block starts it again.
            EXPECT_EQ (bank.getRow (0).fill[2], 480) << b;
            EXPECT_EQ (bank.getRow (0).edgeState[2], 1);
            EXPECT_EQ (bank.getLinkedLevel (0, LOUDNESS_TYPE_RMS), minusInfinity);
        }

        bank.process (0, tone.data(), 480);
        EXPECT_EQ (bank.getRow (0).edgeState[2], 0);
        // Had the window kept even one silent block beside this one, the level would be 3 dB
        // lower, about -16.5 dB.
        EXPECT_NEAR (bank.getMeasurement (0, LOUDNESS_TYPE_RMS), toneRms, 0.01);   // not diluted by the silence
        EXPECT_EQ (bank.getWindowMeasurement (0, LOUDNESS_TYPE_RMS, 0), minusInfinity);
    }

    // Mode 1: crossing below the threshold restarts once, crossing back restarts once.
    {
        LoudnessMeterBank bank;
        bank.prepare (1, LOUDNESS_TYPE_RMS, 480, true, std::nullopt, rate, nullptr);
        bank.adaptiveEdges = 1;
        bank.adaptiveMode = 1;
        bank.adaptiveThreshold = -70.0f;

        struct Step
        {
            bool sound;
            int fill;
            int edgeState;
        };

        // The first block crosses nothing, so the fill keeps its full 144000 samples, 3 s at 48
        // kHz. Silence falls below -70 dB and restarts at 480; the second silent block only adds
        // to it, giving 960, where mode 0 would restart again. The returning tone does the same in
        // the other direction.
        const Step steps[] = { { true, 144000, 0 }, { false, 480, 1 }, { false, 960, 1 }, { true, 480, 0 }, { true, 960, 0 } };

        for (const auto& step : steps)
        {
            bank.process (0, step.sound ? tone.data() : nullptr, 480);
            EXPECT_EQ (bank.getRow (0).fill[2], step.fill);
            EXPECT_EQ (bank.getRow (0).edgeState[2], step.edgeState);
        }
    }
}

TEST (LoudnessMeterBankMeasure, OnlyRmsMakesNoWeightedStates)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_RMS, 480, true, Set::stereo(), rate, nullptr);
    feedAll (bank, sine (4800, 1000.0, 0.3), 480);

    // An RMS reading is unweighted, so neither the channels nor the linked row may hold weighted
    // states, even after blocks have been processed. A type that was not enabled reads minus
    // infinity.
    EXPECT_EQ (bank.getRow (0).weighted, nullptr);
    EXPECT_EQ (bank.getLinkedRow().weighted, nullptr);
    EXPECT_NE (bank.getRow (0).flat, nullptr);
    EXPECT_TRUE (bank.channelIsUsed (0));
    EXPECT_TRUE (std::isfinite (bank.getMeasurement (0, LOUDNESS_TYPE_RMS)));
    EXPECT_EQ (bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), minusInfinity);
}

TEST (LoudnessMeterBankMeasure, LoudnessRange)
{
    // 10 s at -20 dBFS then 10 s at -30 dBFS: about 10 LU between the two plateaus.
    std::vector<float> programme;
    // 20 log10 (0.1 / 0.0316) is 10.0 dB. Each part is far longer than the 3 s short-term window,
    // so most windows lie within one plateau; the tolerance of 1 LU leaves room for those across
    // the step.
    for (double amplitude : { 0.1, 0.0316 })
    {
        const auto part = sine (480000, 1000.0, amplitude);
        programme.insert (programme.end(), part.begin(), part.end());
    }

    for (auto type : { LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_SHORT_TERM_LINKED })
    {
        LoudnessMeterBank bank;
        // Switched on before the bank is prepared, as in each test here that uses the range.
        bank.setRangeEnabled (true);
        bank.prepare (2, type, 4800, true, Set::stereo(), rate, nullptr);
        feedAll (bank, programme, 4800);
        // getLRA gives the result of this call, so it has to come after the last block and before
        // the reading.
        bank.computeLoudnessRange();
        EXPECT_NEAR (bank.getLRA(), 10.0, 1.0) << type;
    }

    // With the range switch off the range stays as it was.
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 4800, true, Set::stereo(), rate, nullptr);
    feedAll (bank, programme, 4800);
    bank.computeLoudnessRange();
    EXPECT_EQ (bank.getLRA(), minusInfinity);
}

TEST (LoudnessMeterBankMeasure, ProcessAllocatesNothing)
{
    LoudnessMeterBank bank;
    bank.setRangeEnabled (true);
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);
    // Windows, weighting, edges and equaliser are all set before the counter starts; only the work
    // done per block, and the two calls at block 200, must be free of allocations.
    bank.setRmsWindowMs (200.0f);
    bank.setShortTermWindowMs (2000.0f);
    bank.setWeighting (3);
    bank.adaptiveEdges = 1;

    LoudnessDetectorEQ::Settings settings;
    settings.highPassEnabled = true;
    settings.mix = 0.5f;
    bank.getDetectorEQ().setSettings (settings);

    const auto tone = sine (480, 1000.0, 0.3);
    const std::vector<double> toneDouble (tone.begin(), tone.end());

    {
        // The counter sees an allocation that escapes.
        ScopedAllocationCounter probe;
        // The volatile pointer keeps the compiler from removing the new and delete pair. Without
        // this probe, a counter that never counted would let the test pass.
        static std::vector<float>* volatile escaped = nullptr;
        escaped = new std::vector<float> (16);
        EXPECT_GE (probe.getCount(), 1u);
        delete escaped;
    }

    // Constructed after the test signals and outside the probe's scope, so neither their memory
    // nor the probe's is counted.
    ScopedAllocationCounter counter;
    float sink = 0.0f;

    for (int b = 0; b < 400; ++b)
    {
        // Stretches of 50 blocks alternate between tone and silence (0 to 49 sound, 50 to 99 are
        // silent), so the adaptive restarts run while allocations are counted.
        const bool silent = (b / 50) % 2 == 1;
        bank.process (0, silent ? nullptr : tone.data(), 480);
        bank.processDouble (1, silent ? nullptr : toneDouble.data(), 480);

        if (b == 200)
        {
            // Changes the range source and restarts the windows in the middle of the run, as these
            // calls must not allocate either.
            bank.setRangeSource (1);
            bank.setRowFlags (1);
        }

        bank.computeLoudnessRange();
        sink += bank.getMeasurement (1, LOUDNESS_TYPE_INTEGRATED, true) + bank.getWindowMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK_LINKED, 1);
    }

    EXPECT_EQ (counter.getCount(), 0u);
    // Reading into a sum that is checked keeps the readings from being optimised away. Minus
    // infinity may occur in it and stays minus infinity; only a NaN fails.
    EXPECT_FALSE (std::isnan (sink));
}

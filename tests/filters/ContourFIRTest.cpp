/*
 * Runs signals through the contour classes and compares the result with a plain gain, a delayed
 * gain or a direct convolution in the time domain. ContourRig ties a parameter table to an FIR
 * contour: parameters and kernels are set, prepare builds the filter from them, and blocks then go
 * through processChannel, which keeps its state from call to call. Parameters changed after
 * prepare take effect during processing, by a crossfade, and the tests follow that through the
 * output, the applied settings and the response-changed flag.
 */
#include "ContourFIRTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// The seed is fixed, so a failure can be repeated with the same signal.
std::vector<double> randomSignal (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (n);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// One half of a symmetric kernel, with the centre tap included: 16 values stand for a kernel of 2
// * 16 - 1 = 31 taps.
std::vector<float> randomHalfKernel (size_t taps, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> half (taps);
    for (auto& v : half)
        v = dist (rng);
    return half;
}

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

/** A FIR contour on its own parameter table at 48 kHz. */
struct ContourRig
{
    explicit ContourRig (int phaseMode)
    {
        params.setSampleRate (48000.0f);
        params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, phaseMode, false);
    }

    void setFloat (int index, float value) { params.setFloat (index, false, nullptr, value); }

    void prepare (ContourFixtureKernels kernels, int channels = 1, const LoudnessContour::ChannelTypes* types = nullptr,
                  std::optional<juce::AudioChannelSet> layout = std::nullopt)
    {
        // The kernels go in before prepare, because the kernel length, FFT size and latency are
        // settled there.
        fir.setKernelSource (kernels.source());
        fir.prepare (channels, std::move (layout), types, true, 48000.0f);
    }

    /** Runs x through channel 0 in blocks of the given sizes, cycling through them. */
    std::vector<double> run (const std::vector<double>& x, const std::vector<int>& blocks)
    {
        // The result should not depend on how x is cut up, since the filter's state carries over
        // between calls. The list of blocks must not be empty and needs positive sizes, or the
        // loop could not advance.
        std::vector<double> y (x.size(), 0.0);
        size_t position = 0;
        for (size_t b = 0; position < x.size(); ++b)
        {
            // The last block is shortened to what is left of x.
            const auto n = std::min (static_cast<size_t> (blocks[b % blocks.size()]), x.size() - position);
            fir.processChannel (0, x.data() + position, y.data() + position, static_cast<int> (n), 1.0);
            position += n;
        }
        return y;
    }

    // Must stay declared before fir, which is constructed with its address; members are built in
    // this order and destroyed in reverse.
    LoudnessParams params;
    LoudnessContourFIR fir { &params };
};
} // namespace

//==============================================================================
TEST (ContourFIRInterface, BaseContourPassesThroughDivided)
{
    LoudnessContour contour (nullptr);
    std::vector<float> input { 1.0f, -2.0f, 4.0f, 8.0f, 0.5f, 6.0f };
    // The 99.0 marks samples that no call has written.
    std::vector<double> output (6, 99.0);

    // Without channels nothing is written.
    contour.processChannel (0, input.data(), output.data(), 6, 2.0);
    contour.processInterleaved (input.data(), output.data(), 3, 2.0);
    EXPECT_EQ (output, std::vector<double> (6, 99.0));

    contour.prepare (2, std::nullopt, nullptr, true, 44100.0f);
    EXPECT_EQ (contour.getBlockSize(), 0);
    EXPECT_EQ (contour.getLatency(), 0);
    EXPECT_EQ (contour.getBinCount(), 4096);
    EXPECT_EQ (contour.getSampleRate(), 44100.0);
    // Each channel has its own response, while the second index makes no difference in the base
    // class.
    EXPECT_NE (contour.getResponse (1, 3), contour.getResponse (0, 0));
    EXPECT_EQ (contour.getResponse (1, 3), contour.getResponse (1, 0));
    EXPECT_EQ (contour.getMeanGain(), 0.0f);
    EXPECT_EQ (contour.getDisplayRange(), std::make_pair (-30.0f, 30.0f));

    // The last argument is a divisor. Only four samples are asked for, so the final two keep their
    // marker.
    contour.processChannel (1, input.data(), output.data(), 4, 2.0);
    EXPECT_EQ (output, (std::vector<double> { 0.5, -1.0, 2.0, 4.0, 99.0, 99.0 }));

    // Three frames of two channels fill all six samples.
    contour.processInterleaved (input.data(), output.data(), 3, 1.0);
    EXPECT_EQ (output, (std::vector<double> { 1.0, -2.0, 4.0, 8.0, 0.5, 6.0 }));

    // Input and output may be the same buffer.
    std::vector<double> inPlace { 2.0, 4.0 };
    contour.processChannel (0, inPlace.data(), inPlace.data(), 2, 2.0);
    EXPECT_EQ (inPlace, (std::vector<double> { 1.0, 2.0 }));

    // With the fourth argument false no response bins are kept, so copyResponse has nothing to
    // write and leaves the destination as it was.
    contour.prepare (2, std::nullopt, nullptr, false, 44100.0f);
    EXPECT_EQ (contour.getBinCount(), 0);
    std::vector<float> untouched (4, 7.0f);
    contour.copyResponse (0, 0, untouched.data());
    EXPECT_EQ (untouched, std::vector<float> (4, 7.0f));

    LoudnessParams params;
    LoudnessContour withEngine (&params);
    withEngine.prepare (1, std::nullopt, nullptr, false, 48000.0f);
    // With a parameter table the block size comes from it; without one it was 0 above.
    EXPECT_EQ (withEngine.getBlockSize(), params.getBlockSizeSamples());
}

//==============================================================================
TEST (ContourFIR, ZeroWeightIsDelayedGain)
{
    // At zero weight the random kernel must leave no trace in the output. Linear phase still
    // delays by half the kernel, (31 - 1) / 2 = 15 samples; minimum phase has no delay but needs a
    // wider tolerance.
    struct Case { int phaseMode; int delay; double tolerance; };

    for (const auto& c : { Case { LoudnessContourFIR::linearPhaseMode, 15, 1e-12 },
                           Case { LoudnessContourFIR::minimumPhaseMode, 0, 2e-5 } })
    {
        ContourRig rig (c.phaseMode);
        rig.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 6.0f);
        rig.prepare (ContourFixtureKernels().add (0, 0.0f, randomHalfKernel (16, 1)));

        EXPECT_EQ (rig.fir.getKernelLength(), 31);
        // 64 is the first power of two that holds twice the 31 taps, and a real FFT of that size
        // has 64 / 2 + 1 = 33 bins.
        EXPECT_EQ (rig.fir.getFFTSize(), 64);
        EXPECT_EQ (rig.fir.getLatency(), c.delay);
        EXPECT_EQ (rig.fir.getBinCount(), 33);

        const auto x = randomSignal (300, 2);
        const auto y = rig.run (x, { 300 });
        const auto gain = dbToGain (6.0);

        for (size_t n = 0; n < x.size(); ++n)
        {
            const auto expected = n >= static_cast<size_t> (c.delay) ? x[n - static_cast<size_t> (c.delay)] * gain : 0.0;
            ASSERT_NEAR (y[n], expected, c.tolerance) << c.phaseMode << " " << n;
        }
    }
}

TEST (ContourFIR, ChunkedBlocksEqualOneDirectConvolution)
{
    ContourRig rig (LoudnessContourFIR::linearPhaseMode);
    // At full weight the kernel applies as given. The value is set before prepare, so it holds
    // from the first sample without a fade.
    rig.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 100.0f);
    rig.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, -3.0f);

    const auto half = randomHalfKernel (40, 5);
    rig.prepare (ContourFixtureKernels().add (0, 0.0f, half));
    ASSERT_EQ (rig.fir.getKernelLength(), 79);
    // A chunk of 178 samples convolved with 79 taps gives 178 + 79 - 1 = 256 samples, which just
    // fills the FFT without wrapping round.
    ASSERT_EQ (rig.fir.getChunkLength(), 256 - 79 + 1);

    // The reference is the full mirrored kernel with the output gain of about 0.708 multiplied in.
    auto h = mirrorHalf (half);
    for (auto& v : h)
        v *= dbToGain (-3.0);

    const auto x = randomSignal (3000, 6);
    const auto expected = convolveDirect (h, x);
    // The sizes surround the chunk length of 178: far below it, equal to it, one above it, and
    // several chunks long. They add up to 2000, so the list starts over once to cover the 3000
    // samples.
    const auto y = rig.run (x, { 1, 37, 178, 179, 500, 1000, 105 });

    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR (y[n], expected[n], 1e-9) << n;
}

TEST (ContourFIR, AllPrecisionPairsAgree)
{
    const auto half = randomHalfKernel (8, 11);
    const auto x = randomSignal (100, 12);
    std::vector<float> xf (x.begin(), x.end());

    std::vector<std::vector<double>> results;

    for (int form = 0; form < 4; ++form)
    {
        // A new rig for each form, so that each starts with empty filter memory.
        ContourRig rig (LoudnessContourFIR::linearPhaseMode);
        rig.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 100.0f);
        rig.prepare (ContourFixtureKernels().add (0, 0.0f, half));

        std::vector<float> yf (100);
        std::vector<double> yd (100);

        switch (form)
        {
            case 0: rig.fir.processChannel (0, xf.data(), yf.data(), 100, 2.0); break;
            case 1: rig.fir.processChannel (0, xf.data(), yd.data(), 100, 2.0); break;
            case 2: rig.fir.processChannel (0, x.data(), yf.data(), 100, 2.0); break;
            default: rig.fir.processChannel (0, x.data(), yd.data(), 100, 2.0); break;
        }

        // Float results are widened, so that one loop can compare all four forms.
        results.emplace_back (form == 0 || form == 2 ? std::vector<double> (yf.begin(), yf.end()) : yd);
    }

    const auto expected = convolveDirect (mirrorHalf (half), x);
    for (const auto& y : results)
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR (y[n], expected[n] / 2.0, 1e-6) << n;
}

// A null output pointer skips the writing, not the filtering. Rig b gets one for the middle block,
// and its third block must still match rig a.
TEST (ContourFIR, NullOutputKeepsTheStateAdvancing)
{
    const auto half = randomHalfKernel (20, 7);
    ContourRig a (LoudnessContourFIR::linearPhaseMode), b (LoudnessContourFIR::linearPhaseMode);

    for (auto* rig : { &a, &b })
    {
        rig->setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 100.0f);
        rig->prepare (ContourFixtureKernels().add (0, 0.0f, half));
    }

    const auto x = randomSignal (300, 8);
    std::vector<double> ya (300), yb (300);

    for (int start : { 0, 100, 200 })
    {
        a.fir.processChannel (0, x.data() + start, ya.data() + start, 100, 1.0);
        b.fir.processChannel (0, x.data() + start, start == 100 ? nullptr : yb.data() + start, 100, 1.0);
    }

    // The kernel has 39 taps, so the middle block reaches 38 samples into this range; lost state
    // would show at its start. Both rigs do the same arithmetic, hence the exact comparison.
    for (size_t n = 200; n < 300; ++n)
        EXPECT_EQ (ya[n], yb[n]) << n;
}

TEST (ContourFIR, SettingChangeCrossfadesOverOneBlock)
{
    struct Case { int phaseMode; int latency; double tolerance; };

    for (const auto& c : { Case { LoudnessContourFIR::linearPhaseMode, 15, 1e-9 },
                           Case { LoudnessContourFIR::minimumPhaseMode, 0, 2e-5 } })
    {
        ContourRig rig (c.phaseMode);
        rig.prepare (ContourFixtureKernels().add (0, 0.0f, randomHalfKernel (16, 3)));
        ASSERT_EQ (rig.fir.getLatency(), c.latency);

        constexpr int n = 64;
        // A constant input gives a constant output once the kernel is filled, so any movement in
        // the second block comes from the crossfade.
        const std::vector<double> ones (n, 1.0);
        std::vector<double> y (n);

        EXPECT_TRUE (rig.fir.takeResponseChanged (0)) << "prepare writes the responses";
        rig.fir.processChannel (0, ones.data(), y.data(), n, 1.0);
        EXPECT_FALSE (rig.fir.takeResponseChanged (0)) << "the first block after prepare does not crossfade";

        const auto gainDb = static_cast<float> (20.0 * std::log10 (2.0));
        // Converted back from the float, so the expected gain has the same rounding as the
        // parameter.
        const auto gain = dbToGain (static_cast<double> (gainDb));
        rig.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, gainDb);
        rig.fir.processChannel (0, ones.data(), y.data(), n, 1.0);
        EXPECT_TRUE (rig.fir.takeResponseChanged (0));
        // Reading the flag clears it, so a second call reports nothing new.
        EXPECT_FALSE (rig.fir.takeResponseChanged (0));

        for (int j = 0; j < n; ++j)
        {
            // The fade moves 1/64 per sample and appears after the latency. With a latency of 15,
            // e is 0 up to j = 14, 1/64 at j = 15 and 49/64 at j = 63; without latency it runs
            // from 1/64 to 1.
            const auto e = j < c.latency ? 0.0 : static_cast<double> (static_cast<float> (j - c.latency + 1) / n);
            ASSERT_NEAR (y[static_cast<size_t> (j)], 1.0 + e * (gain - 1.0), c.tolerance) << c.phaseMode << " " << j;
        }

        // From the next block on the new gain applies in full, and no further change is reported.
        rig.fir.processChannel (0, ones.data(), y.data(), n, 1.0);
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR (y[static_cast<size_t> (j)], gain, c.tolerance) << j;
        EXPECT_FALSE (rig.fir.takeResponseChanged (0));
    }
}

TEST (ContourFIR, SmoothedWeightCrossfadesOnEveryBlockUntilItArrives)
{
    ContourRig rig (LoudnessContourFIR::linearPhaseMode);
    rig.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, 640.0f);
    rig.params.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 1, false);
    rig.prepare (ContourFixtureKernels().add (0, 0.0f, randomHalfKernel (8, 4)));

    const int block = rig.fir.getBlockSize();
    ASSERT_EQ (block, 32);

    // Set after prepare on purpose: a weight already present there would be taken over at once and
    // nothing would be left to smooth.
    rig.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 50.0f);
    const std::vector<double> x (static_cast<size_t> (block), 0.25);
    std::vector<double> y (x.size());

    // Each block moves the weight by more than the settings tolerance: each one crossfades.
    float previous = 0.0f;
    for (int i = 0; i < 10; ++i)
    {
        rig.fir.processChannel (0, x.data(), y.data(), block, 1.0);
        EXPECT_TRUE (rig.fir.takeResponseChanged (0)) << i;

        const auto weight = rig.fir.getAppliedSettings (0).weight;
        // The weight must rise by more than 0.001 per block yet stay below its target of 0.5, so
        // the ramp is still under way after ten blocks.
        EXPECT_GT (weight, previous + 0.001f) << i;
        EXPECT_LT (weight, 0.5f) << i;
        previous = weight;
    }

    // The first step covers one block's share of the release time.
    ContourRig once (LoudnessContourFIR::linearPhaseMode);
    once.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, 640.0f);
    once.params.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 1, false);
    once.prepare (ContourFixtureKernels().add (0, 0.0f, randomHalfKernel (8, 4)));
    once.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 50.0f);
    once.fir.processChannel (0, x.data(), y.data(), block, 1.0);
    // One block of 32 is a twentieth of the release of 640, so the first step is 0.5 / 20 = 0.025.
    EXPECT_FLOAT_EQ (once.fir.getAppliedSettings (0).weight, 0.5f / 640.0f * 32.0f);
}

TEST (ContourFIR, MeanGainLeavesLfeChannelsOut)
{
    using CT = juce::AudioChannelSet::ChannelType;
    const LoudnessContour::ChannelTypes leftAndLfe { CT::left, CT::LFE };
    const LoudnessContour::ChannelTypes shortList { CT::left };

    struct Case { int channels; const LoudnessContour::ChannelTypes* types; std::optional<juce::AudioChannelSet> layout; float mean; };
    // An LFE channel adds 0 dB to the sum but still counts in the division: left and LFE give (6 +
    // 0) / 2 = 3, and 5.1 gives 5 * 6 / 6 = 5. A type list shorter than the channel count is
    // passed over in favour of the layout.
    const std::vector<Case> cases {
        { 2, &leftAndLfe, std::nullopt, 3.0f },
        { 2, nullptr, juce::AudioChannelSet::stereo(), 6.0f },
        { 6, nullptr, juce::AudioChannelSet::create5point1(), 5.0f },
        { 6, &shortList, juce::AudioChannelSet::create5point1(), 5.0f },
    };

    for (const auto& c : cases)
    {
        ContourRig rig (LoudnessContourFIR::linearPhaseMode);
        rig.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 6.0f);
        rig.prepare (ContourFixtureKernels().add (0, 0.0f, { 0.5f }), c.channels, c.types, c.layout);
        EXPECT_FLOAT_EQ (rig.fir.getMeanGain(), c.mean) << c.channels;
    }

    // With no channels the mean is 0, not the result of a division by zero.
    ContourRig empty (LoudnessContourFIR::linearPhaseMode);
    empty.prepare (ContourFixtureKernels(), 0);
    EXPECT_EQ (empty.fir.getMeanGain(), 0.0f);
}

TEST (ContourFIR, ChannelsWithEqualSettingsShareTheirResponse)
{
    ContourRig rig (LoudnessContourFIR::linearPhaseMode);
    rig.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 6.0f);
    rig.prepare (ContourFixtureKernels().add (0, 0.0f, randomHalfKernel (12, 9)), 2);

    const auto bins = rig.fir.getBinCount();
    ASSERT_EQ (bins, rig.fir.getFFTSize() / 2 + 1);
    EXPECT_TRUE (rig.fir.takeResponseChanged (1));
    // Channel indices outside the range are answered with false.
    EXPECT_FALSE (rig.fir.takeResponseChanged (2));
    EXPECT_FALSE (rig.fir.takeResponseChanged (-1));

    // These pointers are read again after the change below, so processing has to leave the
    // response storage in place.
    const auto* r0 = rig.fir.getResponse (0, 0);
    const auto* r1 = rig.fir.getResponse (1, 0);
    for (int k = 0; k < bins; ++k)
    {
        EXPECT_EQ (r0[k], r1[k]) << k;
        // At zero weight the response is flat, with the 6 dB gain of about 1.995 in every bin.
        EXPECT_NEAR (r0[k], dbToGain (6.0), 1e-6) << k;
    }

    // A second channel follows channel 0 through a change.
    rig.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 100.0f);
    const std::vector<double> x (64, 0.1);
    std::vector<double> y0 (64), y1 (64);
    rig.fir.processChannel (0, x.data(), y0.data(), 64, 1.0);
    rig.fir.processChannel (1, x.data(), y1.data(), 64, 1.0);
    // Equal settings and equal input must give identical samples, during the crossfade too.
    EXPECT_EQ (y0, y1);
    for (int k = 0; k < bins; ++k)
        EXPECT_EQ (r0[k], r1[k]) << k;
}

TEST (ContourFIR, MissingKernelsActAsFlatKernels)
{
    for (int phaseMode : { LoudnessContourFIR::minimumPhaseMode, LoudnessContourFIR::linearPhaseMode })
    {
        LoudnessParams params;
        params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, phaseMode, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, -6.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, false, nullptr, 100.0f);

        LoudnessContourFIR fir (&params); // the module's own store: no kernel at all
        fir.prepare (1, std::nullopt, nullptr, true, 48000.0f);

        // A flat kernel is a single tap, which needs an FFT of only 2 and has no delay in either
        // phase mode.
        EXPECT_EQ (fir.getKernelLength(), 1);
        EXPECT_EQ (fir.getFFTSize(), 2);
        EXPECT_EQ (fir.getLatency(), 0);

        const auto x = randomSignal (200, 10);
        std::vector<float> xf (x.begin(), x.end()), y (200);
        fir.processChannel (0, xf.data(), y.data(), 200, 1.0);

        // Even at full weight only the -6 dB gain, about 0.501, is left. The reference uses the
        // float input, so rounding x does not count as an error.
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_NEAR (y[n], xf[n] * dbToGain (-6.0), 1e-6) << phaseMode << " " << n;
    }
}

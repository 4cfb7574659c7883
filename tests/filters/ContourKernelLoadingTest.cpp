/*
 * Pins how stored half kernels become the filter's working kernels. The free functions are tested
 * on their own first, along a kernel's path: choosing the stored rate, mirroring the half, mixing
 * neighbouring levels and resampling. The later tests hand fixture kernels to LoudnessContourFIR,
 * prepare it, and either read its kernel length and transform size or feed it a unit impulse,
 * whose response is the kernel itself. The source has to be set before prepare, because prepare is
 * what reads the records.
 */
#include "ContourFIRTestFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The first half of a smooth symmetric kernel (a Hann-windowed low-pass), outer tap first.
std::vector<float> smoothHalfKernel (int taps, double cutoff)
{
    const int length = 2 * taps - 1;
    const double centre = taps - 1;
    std::vector<float> half;
    for (int i = 0; i < taps; ++i)
    {
        const double t = i - centre;
        // At the centre t is 0 and the quotient would be 0 / 0, so its limit, 2 * cutoff, is used.
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        // Counting from i + 1 over length + 1 keeps the outer tap off zero. At the centre the
        // ratio is one half, the window is 1 and the tap stays 2 * cutoff.
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 1) / (length + 1));
        half.push_back (static_cast<float> (sinc * window));
    }
    return half;
}

// The kernels may go out of scope on return: the source shares their storage, so the record
// pointers it hands out stay valid while the source is held. Types without a record get a null
// pointer, which prepare accepts.
void prepareAt (LoudnessContourFIR& fir, ContourFixtureKernels kernels, float sampleRate)
{
    fir.setKernelSource (kernels.source());
    fir.prepare (1, std::nullopt, nullptr, false, sampleRate);
}
} // namespace

// A rate matches a table rate within a small tolerance: 0.0005 Hz off still matches, 0.002 Hz off
// does not. The rates here without a table of their own fall back to the 192 kHz kernels.
TEST (ContourKernelLoading, KernelRateFollowsTheTableRates)
{
    const std::vector<std::pair<double, double>> cases {
        { 44100.0, 44100.0 }, { 44100.0005, 44100.0 }, { 48000.0, 48000.0 }, { 22050.0, 22050.0 },
        { 32000.0, 32000.0 }, { 32000.002, 192000.0 }, { 96000.0, 192000.0 }, { 88200.0, 192000.0 },
    };

    for (const auto& [rate, kernelRate] : cases)
        EXPECT_EQ (getContourKernelRate (rate), kernelRate) << rate;
}

TEST (ContourKernelLoading, LevelCounts)
{
    for (int type = 0; type < 9; ++type)
        EXPECT_EQ (LoudnessContourFIR::levelCount (type), (type >= 3 && type <= 5) ? 11 : 1) << type;

    EXPECT_EQ (LoudnessContourFIR::levelCount (-1), 0);
    EXPECT_EQ (LoudnessContourFIR::levelCount (9), 0);
}

TEST (ContourKernelLoading, StoredHalfIsMirrored)
{
    const std::vector<float> three { -2.5f, 0.1f, 0.2f, 0.3f };
    float gain = 0.0f;
    // 16 bytes are four floats, the gain and three taps. The centre tap is not repeated, so the
    // result has 2 * 3 - 1 = 5 taps.
    const auto kernel = mirrorStoredKernel ({ three.data(), 16 }, gain);
    EXPECT_EQ (gain, -2.5f);
    EXPECT_EQ (kernel, (std::vector<double> { 0.1f, 0.2f, 0.3f, 0.2f, 0.1f }));

    const std::vector<float> one { 1.5f, 0.7f };
    EXPECT_EQ (mirrorStoredKernel ({ one.data(), 8 }, gain), (std::vector<double> { 0.7f }));
    EXPECT_EQ (gain, 1.5f);

    // A byte count that is not a whole float rounds down.
    EXPECT_EQ (mirrorStoredKernel ({ three.data(), 15 }, gain).size(), 3u);

    // The shortest valid record is 8 bytes, the gain and one tap; 4 to 7 bytes hold the gain
    // alone.
    for (int bytes : { 1, 3, 4, 7 })
        EXPECT_THROW (mirrorStoredKernel ({ three.data(), bytes }, gain), std::length_error) << bytes;
}

TEST (ContourKernelLoading, LevelMixBetweenNeighbours)
{
    struct Case { int levels; float spl; int lower; int upper; double fraction; };
    // The 11 levels lie 10 dB apart from 20 to 120, so 119 sits at 9.9: levels 9 and 10 with
    // fraction 0.9. Values beyond either end use the end level for both neighbours, and NaN goes
    // to the lowest level, so no index leaves the table.
    const std::vector<Case> cases {
        { 11, 25.0f, 0, 1, 0.5 },   { 11, 20.0f, 0, 1, 0.0 },  { 11, 10.0f, 0, 0, 0.0 },
        { 11, -INFINITY, 0, 0, 0.0 }, { 11, NAN, 0, 0, 0.0 },  { 11, 119.0f, 9, 10, 0.9 },
        { 11, 120.0f, 10, 10, 0.0 }, { 11, 150.0f, 10, 10, 0.0 }, { 1, 75.0f, 0, 0, 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto mix = getContourLevelMix (c.levels, c.spl);
        EXPECT_EQ (mix.lower, c.lower) << c.spl;
        EXPECT_EQ (mix.upper, c.upper) << c.spl;
        EXPECT_NEAR (mix.fraction, c.fraction, 1e-6) << c.spl;
    }
}

TEST (ContourKernelLoading, ResamplingKeepsSymmetryAndGain)
{
    struct Case { double from; double to; };

    for (const auto& c : { Case { 192000.0, 96000.0 }, Case { 192000.0, 88200.0 }, Case { 192000.0, 44100.0 } })
    {
        const auto half = smoothHalfKernel (129, 3000.0 / c.from);
        const auto kernel = mirrorHalf (half);
        const auto resampled = resampleContourKernel (kernel, c.from, c.to);

        // The length scales with the rate and rounds up: 257 taps give 129 at 96 kHz, 119 at 88.2
        // kHz and 60 at 44.1 kHz.
        ASSERT_EQ (resampled.size(), static_cast<size_t> (std::ceil (kernel.size() * c.to / c.from))) << c.to;

        // The sum of the taps is the gain at 0 Hz, so resampling has to scale the taps as well as
        // change their number.
        const auto sumBefore = std::accumulate (kernel.begin(), kernel.end(), 0.0);
        const auto sumAfter = std::accumulate (resampled.begin(), resampled.end(), 0.0);
        EXPECT_NEAR (sumAfter / sumBefore, 1.0, 1e-3) << c.to;

        // Only the halved rate puts the old centre, index 128, on a whole index, 64. At 88.2 kHz
        // it would fall at 58.8, so mirrored taps could not be compared one to one.
        if (c.to == 96000.0)
        {
            const auto peak = *std::max_element (resampled.begin(), resampled.end());
            for (size_t i = 0; i < resampled.size(); ++i)
                EXPECT_NEAR (resampled[i], resampled[resampled.size() - 1 - i], peak * 1e-4) << i;
            EXPECT_EQ (std::max_element (resampled.begin(), resampled.end()) - resampled.begin(), 64);
        }
    }
}

TEST (ContourKernelLoading, LongestKernelFixesLengthAndTransformSize)
{
    struct Case { float rate; int taps; int length; int fftSize; };
    // The transform is the next power of two that holds twice the length: 18 goes to 32, 2002 to
    // 2048 and 2050 to 4096.
    const std::vector<Case> cases {
        { 44100.0f, 5, 9, 32 },
        { 44100.0005f, 5, 9, 32 },
        { 96000.0f, 1000, 1001, 2048 },   // 1999 taps halve to 1000: even, so one more
        { 96000.0f, 1024, 1025, 4096 },   // 2047 taps halve to 1024
    };

    for (const auto& c : cases)
    {
        LoudnessContourFIR fir (nullptr);
        prepareAt (fir, ContourFixtureKernels().add (7, 0.0f, smoothHalfKernel (c.taps, 0.05)), c.rate);
        EXPECT_EQ (fir.getKernelLength(), c.length) << c.rate << " " << c.taps;
        EXPECT_EQ (fir.getFFTSize(), c.fftSize) << c.rate << " " << c.taps;
    }
}

TEST (ContourKernelLoading, ShorterKernelsShareTheCommonCentre)
{
    LoudnessParams params;
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, LoudnessContourFIR::linearPhaseMode, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, false, nullptr, 100.0f);

    const std::vector<float> shortHalf { 0.25f, 0.5f, 1.0f };
    LoudnessContourFIR fir (&params);
    // The longer record sets the common length of 21 with its centre at 10. The five taps of type
    // 0 are padded around that centre, so they land on 8 to 12.
    prepareAt (fir, ContourFixtureKernels().add (0, 0.0f, shortHalf).add (7, 0.0f, smoothHalfKernel (11, 0.1)), 48000.0f);
    ASSERT_EQ (fir.getKernelLength(), 21);

    std::vector<double> x (40, 0.0), y (40);
    x[0] = 1.0;
    fir.processChannel (0, x.data(), y.data(), 40, 1.0);

    const auto expected = mirrorHalf (shortHalf);
    for (size_t n = 0; n < y.size(); ++n)
    {
        const auto inside = n >= 8 && n <= 12;
        EXPECT_NEAR (y[n], inside ? expected[n - 8] : 0.0, 1e-12) << n;
    }
}

TEST (ContourKernelLoading, BothKernelSetsHoldTheSameKernel)
{
    const auto half = smoothHalfKernel (9, 0.1);
    std::vector<std::vector<double>> outputs;

    // The sign of the weight is the only difference between the two runs. The outputs are compared
    // exactly, so both signs must lead to identical taps.
    for (float weight : { 100.0f, -100.0f })
    {
        LoudnessParams params;
        params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, LoudnessContourFIR::linearPhaseMode, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, false, nullptr, weight);

        LoudnessContourFIR fir (&params);
        prepareAt (fir, ContourFixtureKernels().add (0, 0.0f, half), 48000.0f);

        std::vector<double> x (30, 0.0), y (30);
        x[0] = 1.0;
        fir.processChannel (0, x.data(), y.data(), 30, 1.0);
        outputs.push_back (y);
    }

    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_NEAR (outputs[0][8], static_cast<double> (half.back()), 1e-12);
}

// A lone gain is 4 bytes and has no tap. The error must come out of prepare instead of being
// treated like an absent record.
TEST (ContourKernelLoading, RecordWithoutTapsFailsThePreparation)
{
    LoudnessContourFIR fir (nullptr);
    fir.setKernelSource (ContourFixtureKernels().addRaw (4, { 0.0f }, 4).source());
    EXPECT_THROW (fir.prepare (1, std::nullopt, nullptr, false, 48000.0f), std::length_error);
}

/*
 * Checks the FFT wrapper against values worked out separately: direct sums for the transform and
 * for circular convolution, round trips, window gains, and the free functions that map frequencies
 * to bins, scales and display ranges. Each transform test calls setup first, then passes the raw
 * spectrum from performForward straight to getMagnitudes, multiplySpectra or performInverse; only
 * the output of reorder is interpreted bin by bin. The last test forks, because what it checks
 * happens while a process exits, and the child sends back a one-letter verdict through a pipe.
 */
#include "zyv_common/dsp/PluginFFT.h"
#include "zyv_common/dsp/PluginFFTPlans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fftw3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The seed alone decides the signal for a given standard library, so a failing case repeats. The
// convolution test passes two different seeds to get two different signals.
std::vector<double> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> x (static_cast<size_t> (n));
    for (auto& v : x)
        v = dist (rng);
    return x;
}
} // namespace

TEST (PluginFFT, ConstantAndCosineGiveUnitMagnitudes)
{
    PluginFFT fft;
    fft.setup (64, PluginFFT::windowNone, 0.0);
    ASSERT_TRUE (fft.isReady());

    std::vector<double> x (64), spectrum (64);
    std::vector<float> magnitudes (static_cast<size_t> (fft.getNumBins()));

    std::fill (x.begin(), x.end(), 1.0);
    fft.performForward (x.data(), spectrum.data());
    // With the last argument true, a constant of 1 reads as 1 in bin 0, although its raw sum there
    // is 64. The cosine below has a raw value of 32 in bin 1 and must also read as 1, so the inner
    // bins are scaled by 2 / 64 and bin 0 by 1 / 64.
    fft.getMagnitudes (spectrum.data(), magnitudes.data(), true);
    EXPECT_FLOAT_EQ (magnitudes[0], 1.0f);
    for (size_t k = 1; k < magnitudes.size(); ++k)
        EXPECT_NEAR (magnitudes[k], 0.0f, 1e-6f) << k;

    // Exactly one period fits the 64 samples, so without a window nothing leaks into bins 0 and 2.
    for (int i = 0; i < 64; ++i)
        x[static_cast<size_t> (i)] = std::cos (2.0 * pi * i / 64.0);
    fft.performForward (x.data(), spectrum.data());
    fft.getMagnitudes (spectrum.data(), magnitudes.data(), true);
    EXPECT_NEAR (magnitudes[1], 1.0f, 1e-6f);
    EXPECT_NEAR (magnitudes[0], 0.0f, 1e-6f);
    EXPECT_NEAR (magnitudes[2], 0.0f, 1e-6f);
}

TEST (PluginFFT, ForwardUsesCanonicalLayoutAndNegativeExponent)
{
    constexpr int n = 16;
    PluginFFT fft;
    fft.setup (n, PluginFFT::windowNone, 0.0);

    const auto x = randomSignal (n, 3);
    std::vector<double> spectrum (n), reordered (n);
    fft.performForward (x.data(), spectrum.data());
    // After reorder, slot 0 holds the real part of bin 0, slot 1 the real part of bin n / 2, and
    // slots 2k and 2k + 1 the real and imaginary parts of bin k. For n = 16 that is 2 + 7 * 2 = 16
    // values, which is enough because the imaginary parts of bins 0 and n / 2 are zero for real
    // input.
    fft.reorder (spectrum.data(), reordered.data());

    for (int k = 0; k <= n / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int t = 0; t < n; ++t)
        {
            re += x[static_cast<size_t> (t)] * std::cos (2.0 * pi * k * t / n);
            // The minus sign fixes the negative exponent of the forward transform; the opposite
            // convention would flip the sign of each odd slot from 3 upwards.
            im -= x[static_cast<size_t> (t)] * std::sin (2.0 * pi * k * t / n);
        }

        if (k == 0)
            EXPECT_NEAR (reordered[0], re, 1e-12);
        else if (k == n / 2)
            EXPECT_NEAR (reordered[1], re, 1e-12);
        else
        {
            EXPECT_NEAR (reordered[static_cast<size_t> (2 * k)], re, 1e-12) << k;
            EXPECT_NEAR (reordered[static_cast<size_t> (2 * k + 1)], im, 1e-12) << k;
        }
    }
}

TEST (PluginFFT, RoundTripForEveryPowerOfTwo)
{
    for (int n = 2; n <= 65536; n *= 2)
    {
        PluginFFT fft;
        fft.setup (n, PluginFFT::windowNone, 0.0);
        ASSERT_TRUE (fft.isReady()) << n;
        // The buffer size is n rounded up to a multiple of 32: 2 gives 32, 64 stays 64.
        EXPECT_EQ (fft.getBufferSize(), ((n + 31) / 32) * 32);
        EXPECT_EQ (fft.getNumBins(), n / 2 + 1);

        PluginFFTBuffer<double> x, spectrum, y;
        x.allocate (static_cast<size_t> (fft.getBufferSize()));
        spectrum.allocate (static_cast<size_t> (fft.getBufferSize()));
        y.allocate (static_cast<size_t> (fft.getBufferSize()));
        const auto source = randomSignal (n, static_cast<unsigned> (n));
        std::copy (source.begin(), source.end(), x.get());

        fft.performForward (x.get(), spectrum.get());
        fft.performInverse (spectrum.get(), y.get());

        double worst = 0.0;
        // The inverse does not scale, so a round trip multiplies the signal by n, which the
        // division takes out. Only the first n values are compared, as the padding of a small size
        // is not part of the signal.
        for (int i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (y[static_cast<size_t> (i)] / n - x[static_cast<size_t> (i)]));
        EXPECT_LT (worst, 1e-12) << n;
    }
}

TEST (PluginFFT, UnalignedBuffersGiveTheSameResults)
{
    constexpr int n = 256;
    PluginFFT fft;
    fft.setup (n, PluginFFT::windowNone, 0.0);

    const auto source = randomSignal (n, 9);
    PluginFFTBuffer<double> alignedIn, alignedSpectrum, alignedOut;
    alignedIn.allocate (n);
    alignedSpectrum.allocate (n);
    alignedOut.allocate (n);
    std::copy (source.begin(), source.end(), alignedIn.get());

    // The three spans start at doubles 1, 258 and 515, and the last ends at 771 = 3 * 256 + 3,
    // exactly the size of the storage, so changing one offset means recounting the others. in and
    // out start an odd number of doubles from the beginning and so cannot share its 16-byte
    // alignment.
    std::vector<double> storage (3 * n + 3);
    double* in = storage.data() + 1;
    double* spectrum = in + n + 1;
    double* out = spectrum + n + 1;
    std::copy (source.begin(), source.end(), in);

    fft.performForward (alignedIn.get(), alignedSpectrum.get());
    fft.performForward (in, spectrum);
    fft.performInverse (alignedSpectrum.get(), alignedOut.get());
    fft.performInverse (spectrum, out);

    for (int i = 0; i < n; ++i)
    {
        // Equality is exact on purpose: both kinds of buffer must go through the same arithmetic,
        // and a kernel that rounds differently for unaligned data fails here.
        EXPECT_EQ (spectrum[i], alignedSpectrum[static_cast<size_t> (i)]);
        EXPECT_EQ (out[i], alignedOut[static_cast<size_t> (i)]);
    }
}

TEST (PluginFFT, SpectrumProductIsCircularConvolution)
{
    constexpr int n = 32;
    PluginFFT fft;
    fft.setup (n, PluginFFT::windowNone, 0.0);

    const auto a = randomSignal (n, 1);
    const auto b = randomSignal (n, 2);
    std::vector<double> sa (n), sb (n), product (n), result (n);
    fft.performForward (a.data(), sa.data());
    fft.performForward (b.data(), sb.data());
    // The factor 1 / n makes up for the unscaled inverse, so the result compares with the direct
    // sum as it is.
    fft.multiplySpectra (sa.data(), sb.data(), product.data(), 1.0 / n);
    fft.performInverse (product.data(), result.data());

    for (int i = 0; i < n; ++i)
    {
        double direct = 0.0;
        // Adding n before the remainder keeps the index from going negative: i = 0 and k = 31 give
        // (0 - 31 + 32) % 32 = 1.
        for (int k = 0; k < n; ++k)
            direct += a[static_cast<size_t> (k)] * b[static_cast<size_t> ((i - k + n) % n)];
        EXPECT_NEAR (result[static_cast<size_t> (i)], direct, 1e-12) << i;
    }
}

TEST (PluginFFT, WindowedConstantNormalisesToOne)
{
    for (int type : { PluginFFT::windowHann, PluginFFT::windowHamming, PluginFFT::windowBlackman, PluginFFT::windowKaiser })
    {
        PluginFFT fft;
        fft.setup (128, type, 6.0);
        ASSERT_NE (fft.getWindow(), nullptr) << type;

        double sum = 0.0;
        std::vector<double> x (128), spectrum (128);
        for (int i = 0; i < 128; ++i)
        {
            // The window itself is the input, which is a constant of 1 windowed by hand.
            // performForward does not apply the window; if it did, bin 0 would hold the sum of the
            // squared window and miss the expected 1.
            x[static_cast<size_t> (i)] = fft.getWindow()[i];
            sum += x[static_cast<size_t> (i)];
        }
        EXPECT_NEAR (fft.getWindowGain(), sum, 1e-9) << type;

        std::vector<float> magnitudes (65);
        fft.performForward (x.data(), spectrum.data());
        fft.getMagnitudes (spectrum.data(), magnitudes.data(), true);
        EXPECT_NEAR (magnitudes[0], 1.0f, 1e-6f) << type;
    }

    PluginFFT plain;
    plain.setup (128, PluginFFT::windowNone, 0.0);
    // Without a window there is no table to read, so callers must check for null, and the gain is
    // the plain length.
    EXPECT_EQ (plain.getWindow(), nullptr);
    EXPECT_EQ (plain.getWindowGain(), 128.0);
}

TEST (PluginFFT, AddAndSubtractMagnitudes)
{
    PluginFFT fft;
    // A size of 4 gives 4 / 2 + 1 = 3 bins, the length the vectors below must have.
    fft.setup (4, PluginFFT::windowNone, 0.0);

    std::vector<float> destination { 1.0f, 0.5f, 1.0f };
    fft.addMagnitudes (destination.data(), std::vector<float> { 1.0f, 1.0f, 1.0f }.data());
    EXPECT_EQ (destination, (std::vector<float> { 2.0f, 1.5f, 2.0f }));

    // Subtraction stops at zero: 0.5 - 0.6 gives 0, not -0.1. The first value drops from 5e-7 to
    // 4.46e-7 although nothing is taken from it, and the tolerance of 1e-9 is tight enough to
    // notice if that changes.
    destination = { 5e-7f, 0.5f, 0.4f };
    fft.subtractMagnitudes (destination.data(), std::vector<float> { 0.0f, 0.6f, 0.2f }.data());
    EXPECT_NEAR (destination[0], 4.46e-7f, 0.01e-7f);
    EXPECT_EQ (destination[1], 0.0f);
    EXPECT_FLOAT_EQ (destination[2], 0.2f);
}

TEST (PluginFFT, BinsAndFrequencies)
{
    PluginFFT fft;
    fft.setup (1024, PluginFFT::windowNone, 0.0);

    // Bins stay fractional, here 21.33, and are held between 0 and n / 2: 40000 Hz would be bin
    // 853.3 and gives 512.
    EXPECT_FLOAT_EQ (fft.frequencyToBin (1000.0f, 48000.0f), 1000.0f * 1024.0f / 48000.0f);
    EXPECT_FLOAT_EQ (fft.frequencyToBin (-5.0f, 48000.0f), 0.0f);
    EXPECT_FLOAT_EQ (fft.frequencyToBin (40000.0f, 48000.0f), 512.0f);
    EXPECT_FLOAT_EQ (fft.binToFrequency (512.0f, 48000.0f), 24000.0f);
    EXPECT_FLOAT_EQ (binToFrequency (3.0f, 48000.0f, 1024), 3.0f * 48000.0f / 1024.0f);
    EXPECT_FLOAT_EQ (frequencyToBin (24000.0f, 48000.0f, 8, 5), 4.0f);
}

TEST (PluginFFTScales, ToAndFromLog)
{
    // Zero is lifted to 1e-6 before the logarithm, so types 1 and 2 give log10 and log2 of that
    // instead of minus infinity. Type 3 gives the mel value 2595 * log10 (1 + 700 / 700) = 781.17
    // and turns negative input into 0. Types 0 and 7 return the value unchanged, even a negative
    // one.
    EXPECT_FLOAT_EQ (scaleToLog (1, 0.0f), -6.0f);
    EXPECT_FLOAT_EQ (scaleToLog (2, 0.0f), std::log2 (1e-6f));
    EXPECT_NEAR (scaleToLog (3, 700.0f), 781.17f, 0.01f);
    EXPECT_EQ (scaleToLog (3, -5.0f), 0.0f);
    EXPECT_EQ (scaleToLog (0, -5.0f), -5.0f);
    EXPECT_EQ (scaleToLog (7, 123.0f), 123.0f);

    // The tolerance grows with the value, from 0.0002 at 20 to 0.19 at 19000, to allow for float
    // rounding through the logarithm and back.
    for (int type = 0; type <= 4; ++type)
        for (float v : { 20.0f, 632.0f, 19000.0f })
            EXPECT_NEAR (scaleFromLog (type, scaleToLog (type, v)), v, v * 1e-5f) << type << " " << v;
}

TEST (PluginFFTScales, NormaliseAndMapBack)
{
    // 632.46 is the geometric mean of 20 and 20000, hence the middle of a logarithmic scale. An
    // empty or reversed range gives 0 instead of a division by zero or a negative width, and
    // values outside the range stop at 0 or 1.
    EXPECT_NEAR (normalizeOnScale ({ 20.0f, 20000.0f }, 1, 632.46f), 0.5f, 1e-4f);
    EXPECT_EQ (normalizeOnScale ({ 20.0f, 20.0f }, 1, 100.0f), 0.0f);
    EXPECT_EQ (normalizeOnScale ({ 20.0f, 20000.0f }, 1, 5.0f), 0.0f);
    EXPECT_EQ (normalizeOnScale ({ 20.0f, 20000.0f }, 2, 40000.0f), 1.0f);
    EXPECT_EQ (normalizeOnScale ({ 100.0f, 10.0f }, 0, 50.0f), 0.0f);

    // An empty range has one possible answer, its own value, whatever the position. Positions
    // outside 0 to 1 give the nearer end.
    EXPECT_EQ (mapFromNormalizedOnScale ({ 50.0f, 50.0f }, 3, 0.7f), 50.0f);
    EXPECT_FLOAT_EQ (mapFromNormalizedOnScale ({ 20.0f, 20000.0f }, 1, -1.0f), 20.0f);
    EXPECT_FLOAT_EQ (mapFromNormalizedOnScale ({ 20.0f, 20000.0f }, 1, 2.0f), 20000.0f);
    EXPECT_EQ (mapFromNormalizedOnScale ({ 20.0f, 20000.0f }, 0, 1.0f), 20000.0f);

    for (int type = 0; type <= 3; ++type)
        for (float p : { 0.1f, 0.5f, 0.9f })
            EXPECT_NEAR (normalizeOnScale ({ 20.0f, 20000.0f }, type,
                                           mapFromNormalizedOnScale ({ 20.0f, 20000.0f }, type, p)), p, 1e-4f);
}

TEST (PluginFFTScales, DisplayRange)
{
    // The top is 0.49 times the rate, 23520 at 48000. A rate of zero or NaN falls back to 0.49 *
    // 44100 = 21609, so the range stays usable before a real rate is known.
    EXPECT_EQ (getDisplayFrequencyRange (48000.0f), std::make_pair (10.0f, 23520.0f));
    EXPECT_EQ (getDisplayFrequencyRange (0.0f), std::make_pair (10.0f, 21609.0f));
    EXPECT_EQ (getDisplayFrequencyRange (std::nanf ("")), std::make_pair (10.0f, 21609.0f));
}

TEST (PluginFFTScales, SingleFrequencyMagnitude)
{
    std::vector<float> x (480);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = static_cast<float> (std::sin (2.0 * pi * 1000.0 * static_cast<double> (n) / 48000.0));

    // 480 samples hold exactly 10 periods of 1 kHz and 20 of 2 kHz, so the second reading is zero.
    // The magnitude is not normalised: a unit sine gives half the sample count, 240.
    EXPECT_NEAR (computeFrequencyMagnitude (x.data(), 480, 48000.0, 1000.0), 240.0, 1e-3);
    EXPECT_NEAR (computeFrequencyMagnitude (x.data(), 480, 48000.0, 2000.0), 0.0, 1e-3);
    EXPECT_EQ (computeFrequencyMagnitude (x.data(), 0, 48000.0, 1000.0), 0.0);
    EXPECT_EQ (computeFrequencyMagnitude (x.data(), 480, 0.0, 1000.0), 0.0);
}

namespace
{
// The host's wisdom as the process ends, after the plug-in's plan cache has gone (its destructor was
// registered after this handler, so it runs before it).
int wisdomPipe = -1;
// FFTW allocates this string and the caller owns it; it is kept until the process ends because the
// exit handler reads it.
char* hostWisdom = nullptr;

// std::atexit accepts only a function without arguments, so the pipe and the saved wisdom reach it
// through the two variables above.
void reportHostWisdomAtExit()
{
    // Kept when every line of the host's wisdom is still there (the plug-in's own plans may add some).
    const char* now = fftwf_export_wisdom_to_string();
    bool kept = now != nullptr && hostWisdom != nullptr;

    // Each saved line is looked up on its own, so added or reordered lines do no harm. A missing
    // string on either side leaves kept false and skips the loop.
    for (const char* line = hostWisdom; kept && line != nullptr && *line != 0;)
    {
        const char* end = std::strchr (line, '\n');
        const std::string text (line, end != nullptr ? static_cast<std::size_t> (end - line) : std::strlen (line));
        kept = std::strstr (now, text.c_str()) != nullptr;
        line = end != nullptr ? end + 1 : nullptr;
    }

    const char verdict = kept ? 'k' : 'l';
    // A failed write cannot be reported this late; the parent then reads no byte and fails on the
    // count.
    [[maybe_unused]] const auto written = ::write (wisdomPipe, &verdict, 1);
}
} // namespace

// The library is shared with the host (a host that plans its own transforms in the same precision):
// the plug-in's plans go with the module, the host's planner and wisdom stay.
TEST (PluginFFT, ThePlanCachesEndLeavesTheHostsPlannerAsItWas)
{
    int fds[2];
    ASSERT_EQ (::pipe (fds), 0);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        ::close (fds[0]);
        wisdomPipe = fds[1];

        std::vector<float> in (64, 0.0f);
        std::vector<fftwf_complex> out (33);
        // FFTW_MEASURE records its choice as wisdom, giving the export below something that could
        // be lost. It overwrites both arrays while planning, which is harmless here.
        auto* hostPlan = fftwf_plan_dft_r2c_1d (64, in.data(), out.data(), FFTW_MEASURE);
        hostWisdom = fftwf_export_wisdom_to_string();

        // This must stay ahead of the getFloat call: exit handlers run in reverse order of
        // registration, and the check is only meaningful once the plan cache has been destroyed.
        std::atexit (reportHostWisdomAtExit);
        if (hostPlan == nullptr || ! PluginFFTPlans::getFloat (256).forward)
            ::_exit (3);
        // std::exit runs the handlers and static destructors under test, while the _exit above
        // skips them and leaves status 3 as the sign of a failed setup.
        std::exit (0);
    }

    ::close (fds[1]);
    char verdict = 0;
    // This waits until the child writes or ends. With the parent's copy of the write end closed, a
    // child that dies without a verdict gives 0 bytes here instead of a wait without end.
    const auto got = ::read (fds[0], &verdict, 1);
    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    ASSERT_TRUE (WIFEXITED (status)) << "the child ended by a signal";
    ASSERT_EQ (WEXITSTATUS (status), 0);
    ASSERT_EQ (got, 1);
    EXPECT_EQ (verdict, 'k') << "the plug-in's end released the host's planner and forgot its wisdom";
}

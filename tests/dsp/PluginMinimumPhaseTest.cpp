/*
 * Checks the conversion of a filter kernel to minimum phase, which works in place: prepare sets
 * the length, convert rewrites the taps, and release returns the sizes to zero. The results are
 * judged by getMagnitudeAt before and after and by where the energy sits among the taps. Silent
 * input and a missing sample rate are covered as well.
 */
#include "zyv_common/dsp/PluginMinimumPhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// A windowed-sinc low-pass: symmetric, with its energy around the centre.
std::vector<double> lowPassKernel (int length, double cutoff)
{
    std::vector<double> h (static_cast<size_t> (length));
    const double centre = (length - 1) / 2.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i - centre;
        // At t = 0 the quotient would be 0 / 0, so its limit is used. An odd length reaches this
        // case: 101 taps have their centre at exactly 50.
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        // The half-sample offset keeps the window symmetric and its end taps just above zero.
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / length);
        h[static_cast<size_t> (i)] = sinc * window;
    }
    return h;
}
} // namespace

TEST (PluginMinimumPhase, TransformSizeIsFourTimesTheLengthRoundedUp)
{
    // Four times the length goes up to the next power of two: 3 gives 12 and then 16, while 1025
    // gives 4100 and so 8192.
    const std::vector<std::pair<int, int>> cases { { 1, 4 }, { 2, 8 }, { 3, 16 }, { 1000, 4096 }, { 1024, 4096 }, { 1025, 8192 } };

    for (const auto& [length, size] : cases)
    {
        PluginMinimumPhase converter;
        converter.prepare (length);
        EXPECT_EQ (converter.getTransformSize(), size) << length;
        EXPECT_EQ (converter.getLength(), length);
    }

    PluginMinimumPhase converter;
    converter.prepare (100);
    converter.release();
    EXPECT_EQ (converter.getTransformSize(), 0);
    EXPECT_EQ (converter.getLength(), 0);
}

TEST (PluginMinimumPhase, ImpulseAnywhereBecomesImpulseAtStart)
{
    constexpr int length = 63;
    PluginMinimumPhase converter;
    converter.prepare (length);

    // Moving an impulse changes only its phase, so each position has the same flat magnitude and
    // must give the same result.
    for (int position : { 0, 5, 31, 62 })
    {
        std::vector<double> kernel (length, 0.0);
        kernel[static_cast<size_t> (position)] = 1.0;
        converter.convert (kernel.data(), length, 48000.0, 1000.0);

        EXPECT_NEAR (kernel[0], 1.0, 1e-6) << position;
        for (int i = 1; i < length; ++i)
            EXPECT_NEAR (kernel[static_cast<size_t> (i)], 0.0, 1e-5) << position << " " << i;
    }
}

TEST (PluginMinimumPhase, KeepsMagnitudeAndReferenceGainAndMovesEnergyForward)
{
    constexpr int length = 101;
    constexpr double rate = 48000.0;
    const auto original = lowPassKernel (length, 4000.0 / rate);
    auto kernel = original;

    PluginMinimumPhase converter;
    converter.prepare (length);
    converter.convert (kernel.data(), length, rate, 1000.0);

    const auto before = PluginMinimumPhase::getMagnitudeAt (original.data(), length, rate, 1000.0);
    const auto after = PluginMinimumPhase::getMagnitudeAt (kernel.data(), length, rate, 1000.0);
    // 1000 Hz is the reference frequency handed to convert, so its gain must match almost exactly;
    // the other passband frequencies are allowed 0.05 dB.
    EXPECT_NEAR (after / before, 1.0, 1e-12);

    for (double f : { 0.0, 500.0, 2000.0, 3000.0 })
    {
        const auto a = PluginMinimumPhase::getMagnitudeAt (original.data(), length, rate, f);
        const auto b = PluginMinimumPhase::getMagnitudeAt (kernel.data(), length, rate, f);
        EXPECT_NEAR (20.0 * std::log10 (b / a), 0.0, 0.05) << f;
    }

    // The linear-phase kernel's energy centres on tap 50; the minimum-phase one's near the start.
    double weighted = 0.0, total = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const auto e = kernel[static_cast<size_t> (i)] * kernel[static_cast<size_t> (i)];
        total += e;
        weighted += e * i;
    }
    EXPECT_LT (weighted / total, 25.0);
}

TEST (PluginMinimumPhase, SilenceAndMissingRateStayFinite)
{
    PluginMinimumPhase converter;
    converter.prepare (16);

    std::vector<double> zeros (16, 0.0);
    // A silent kernel has zero gain at the reference both before and after, so a plain ratio of
    // the two would be NaN.
    converter.convert (zeros.data(), 16, 48000.0, 1000.0);
    for (auto v : zeros)
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_LT (std::abs (v), 1e-15);
    }

    std::vector<double> impulse (16, 0.0);
    impulse[8] = 0.5;
    // Without a rate the reference frequency has no place in the spectrum; the conversion must
    // still move the impulse to the start at its own height.
    converter.convert (impulse.data(), 16, 0.0, 1000.0);
    EXPECT_NEAR (impulse[0], 0.5, 1e-6);
}

/*
 * Builds one fourth-order K-weighting filter from two second-order stages and runs it over planar
 * or interleaved audio. The design multiplies the stages into a single set of coefficients,
 * optionally scales them for unity at 1 kHz, and clears the memory of each channel. Processing
 * loads a channel's memory into locals, runs the samples and stores it back, so consecutive blocks
 * continue one another. Both process functions do nothing until a design has succeeded.
 */
#include "zyv_loudness/measurement/r128/LoudnessKWeightingFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>

void LoudnessKWeightingFilter::prepare (int numChannels, bool normalize, double newSampleRate)
{
    release();
    design (numChannels, normalize, newSampleRate);
}

void LoudnessKWeightingFilter::design (int numChannels, bool normalize, double newSampleRate)
{
    if (numChannels < 1 || ! (newSampleRate > 0.0))
    {
        release();
        return;
    }

    const double pi = juce::MathConstants<double>::pi;

    // Stage 1: the head's high shelf.
    double f0 = 1681.974450955533;
    const double G = 3.999843853973347;
    double Q = 0.7071752369554196;
    // The tangent is the bilinear transform's frequency warping, which keeps the corner at f0 for
    // the given rate.
    double K = std::tan (pi * f0 / newSampleRate);
    const double Vh = std::pow (10.0, G / 20.0);
    const double Vb = std::pow (Vh, 0.4996667741545416);
    const double a0 = 1.0 + K / Q + K * K;
    // The shelf's gain is 1 at 0 Hz, where both coefficient sums equal 4 K K / a0, and Vh at half
    // the sample rate, about 1.585 for G near 4 dB.
    const double pb[3] = { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0 };
    const double pa[3] = { 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };

    // Stage 2: the RLB high-pass.
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan (pi * f0 / newSampleRate);
    // The double zero at z = 1 blocks 0 Hz. This numerator is not divided by the denominator's
    // leading term, so the gain far above the corner is 1 + K / Q + K K, about 1.005 at 48 kHz.
    const double rb[3] = { 1.0, -2.0, 1.0 };
    const double ra[3] = { 1.0, 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K), (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K) };

    // The products below are added in, so coefficients of an earlier design have to be cleared
    // first.
    b = {};
    a = {};

    for (size_t i = 0; i < 3; ++i)
    {
        for (size_t j = 0; j < 3; ++j)
        {
            // Multiplying the polynomials puts the stages in series: b[2], for example, collects
            // pb[0] - 2 pb[1] + pb[2].
            b[i + j] += pb[i] * rb[j];
            a[i + j] += pa[i] * ra[j];
        }
    }

    // Set before normalising, because getMagnitude() answers 1 while the rate is 0 and the gain
    // would then change nothing.
    channels = numChannels;
    sampleRate = newSampleRate;

    if (normalize)
    {
        const double gain = 1.0 / getMagnitude (1000.0);

        // Scaling the numerator alone moves the whole curve by one factor and leaves a[0] at 1.
        for (auto& coefficient : b)
            coefficient *= gain;
    }

    state.assign ((size_t) channels, ChannelState {});
}

void LoudnessKWeightingFilter::reset() noexcept
{
    std::fill (state.begin(), state.end(), ChannelState {});
}

void LoudnessKWeightingFilter::release()
{
    channels = 0;
    sampleRate = 0.0;
    b = {};
    a = {};
    state.clear();
}

namespace
{
    struct KCoefficients
    {
        double b0, b1, b2, b3, b4, a1, a2, a3, a4;
    };

    // One channel's direct-form memory m1..m4 kept in registers across a run of samples.
    struct KMemory
    {
        double m1, m2, m3, m4;

        // s[0] is left out: it holds the newest value, which tick() replaces before anything reads
        // it.
        explicit KMemory (const std::array<double, 5>& s) noexcept : m1 (s[1]), m2 (s[2]), m3 (s[3]), m4 (s[4]) {}

        void store (std::array<double, 5>& s, double m0) const noexcept
        {
            s[0] = m0;
            s[1] = m1;
            s[2] = m2;
            s[3] = m3;
            s[4] = m4;
        }

        inline double tick (const KCoefficients& k, double x, double& m0) noexcept
        {
            m0 = x - k.a1 * m1 - k.a2 * m2 - k.a3 * m3 - k.a4 * m4;
            const double y = k.b0 * m0 + k.b1 * m1 + k.b2 * m2 + k.b3 * m3 + k.b4 * m4;
            // Shifted from the oldest value on, so that none is overwritten before it has been
            // passed along.
            m4 = m3;
            m3 = m2;
            m2 = m1;
            m1 = m0;
            return y;
        }
    };

    template <typename InType>
    inline double scaled (InType x, double divisor) noexcept
    {
        return divisor == 1.0 ? (double) x : (double) x / divisor;
    }
}

template <typename InType, typename OutType>
void LoudnessKWeightingFilter::process (int channel, const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    if (channel < 0 || channel >= channels || in == nullptr || out == nullptr || frameCount < 1 || divisor == 0.0)
        return;

    const KCoefficients k { b[0], b[1], b[2], b[3], b[4], a[1], a[2], a[3], a[4] };
    auto& s = state[(size_t) channel];
    KMemory m (s);
    double m0 = s[0];

    for (int i = 0; i < frameCount; ++i)
        out[i] = (OutType) m.tick (k, scaled (in[i], divisor), m0);

    m.store (s, m0);
}

namespace
{
    // The interleaved loop with the divisor test hoisted out: unity divisors (every meter
    // block) then run without a compare per sample.
    template <bool divide, typename InType, typename OutType>
    void runInterleaved (std::array<double, 5>* state, size_t numChannels, const KCoefficients& k,
                         const InType* in, OutType* out, size_t total, double divisor) noexcept
    {
        const auto input = [divisor] (InType x) noexcept { return divide ? (double) x / divisor : (double) x; };
        size_t c = 0;

        // Channels run in pairs so that two independent recursions overlap in the pipeline.
        for (; c + 1 < numChannels; c += 2)
        {
            auto& s0 = state[c];
            auto& s1 = state[c + 1];
            KMemory ma (s0), mb (s1);
            double m0a = s0[0], m0b = s1[0];

            // Each pass touches just its own two slots of a frame, so filtering in place leaves
            // the input of later pairs intact.
            for (size_t i = c; i < total; i += numChannels)
            {
                out[i] = (OutType) ma.tick (k, input (in[i]), m0a);
                out[i + 1] = (OutType) mb.tick (k, input (in[i + 1]), m0b);
            }

            ma.store (s0, m0a);
            mb.store (s1, m0b);
        }

        // An odd channel count leaves one channel over: with 5, the pairs are 0-1 and 2-3, and
        // channel 4 runs here.
        if (c < numChannels)
        {
            auto& s = state[c];
            KMemory m (s);
            double m0 = s[0];

            for (size_t i = c; i < total; i += numChannels)
                out[i] = (OutType) m.tick (k, input (in[i]), m0);

            m.store (s, m0);
        }
    }
}

template <typename InType, typename OutType>
void LoudnessKWeightingFilter::processInterleaved (const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    if (channels < 1 || in == nullptr || out == nullptr || frameCount < 1 || divisor == 0.0)
        return;

    const KCoefficients k { b[0], b[1], b[2], b[3], b[4], a[1], a[2], a[3], a[4] };
    const size_t numChannels = (size_t) channels;
    const size_t total = (size_t) frameCount * numChannels;

    if (divisor == 1.0)
        runInterleaved<false> (state.data(), numChannels, k, in, out, total, divisor);
    else
        runInterleaved<true> (state.data(), numChannels, k, in, out, total, divisor);
}

template void LoudnessKWeightingFilter::process (int, const float*, float*, int, double) noexcept;
template void LoudnessKWeightingFilter::process (int, const float*, double*, int, double) noexcept;
template void LoudnessKWeightingFilter::process (int, const double*, float*, int, double) noexcept;
template void LoudnessKWeightingFilter::process (int, const double*, double*, int, double) noexcept;
template void LoudnessKWeightingFilter::processInterleaved (const float*, float*, int, double) noexcept;
template void LoudnessKWeightingFilter::processInterleaved (const float*, double*, int, double) noexcept;
template void LoudnessKWeightingFilter::processInterleaved (const double*, float*, int, double) noexcept;
template void LoudnessKWeightingFilter::processInterleaved (const double*, double*, int, double) noexcept;

double LoudnessKWeightingFilter::getMagnitude (double frequency) const noexcept
{
    if (! (sampleRate > 0.0))
        return 1.0;

    const double f = std::clamp (frequency, 0.0, sampleRate * 0.5);
    const double omega = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
    std::complex<double> num, den;

    // Sums both polynomials at z^-1 = e^(-j omega); at 0 Hz the numerator's terms cancel, giving a
    // gain of practically 0.
    for (size_t i = 0; i < 5; ++i)
    {
        const std::complex<double> z = std::polar (1.0, -omega * (double) i);
        num += b[i] * z;
        den += a[i] * z;
    }

    return std::abs (num) / std::abs (den);
}

/*
 * Gives a kernel minimum phase by going from time to spectrum and back twice: the first trip ends
 * in the cepstrum, the second in the new kernel. prepare() has to run first, since without plans
 * convert() returns with the kernel unchanged. Both trips reuse the same three buffers, so one
 * object can't convert two kernels at once. getMagnitudeAt() measures the gain before and after,
 * and the ratio rescales the result.
 */
#include "zyv_common/dsp/PluginMinimumPhase.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

void PluginMinimumPhase::prepare (int kernelLength)
{
    release();

    length = std::max (0, kernelLength);

    if (length < 1)
        return;

    // Length 1000 gives log2(4000), about 11.97, rounded up to 12, so 4096 points; length 1024
    // gives exactly 12 and the same size.
    transformSize = 1 << static_cast<int> (std::ceil (std::log2 (4.0 * static_cast<double> (length))));
    plans = PluginFFTPlans::getFloat (transformSize);

    const auto n = static_cast<size_t> (transformSize);
    timeBuffer.allocate (n);
    spectrumBuffer.allocate (n);
    workBuffer.allocate (n + 32);
}

void PluginMinimumPhase::release() noexcept
{
    // Only the copied handles are dropped here; the plan cache still owns the plans.
    plans = {};
    timeBuffer.free();
    spectrumBuffer.free();
    workBuffer.free();
    length = 0;
    transformSize = 0;
}

double PluginMinimumPhase::getMagnitudeAt (const double* kernel, int n, double sampleRate, double frequency) noexcept
{
    if (n <= 0 || ! (sampleRate > 0.0))
        return 0.0;

    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const auto cw = std::cos (w);
    const auto sw = std::sin (w);

    double c = 1.0, s = 0.0, re = 0.0, im = 0.0;

    for (int k = 0; k < n; ++k)
    {
        re += kernel[k] * c;
        im += kernel[k] * s;

        // Rotates (cos kw, sin kw) by w with the angle-sum formulas, so the loop calls no
        // trigonometric function. The sign of the imaginary sum doesn't matter for the magnitude.
        const auto nextC = c * cw - s * sw;
        s = s * cw + c * sw;
        c = nextC;
    }

    return std::sqrt (re * re + im * im);
}

void PluginMinimumPhase::convert (double* kernel, int n, double sampleRate, double referenceFrequency) noexcept
{
    if (plans.forward == nullptr || n <= 0)
        return;

    n = std::min (n, length);

    const auto N = transformSize;
    auto* time = timeBuffer.get();
    auto* spectrum = spectrumBuffer.get();
    auto* work = workBuffer.get();

    const auto gainBefore = getMagnitudeAt (kernel, n, sampleRate, referenceFrequency);

    std::fill (time, time + N, 0.0f);
    for (int k = 0; k < n; ++k)
        time[k] = static_cast<float> (kernel[k]);

    PluginFFTPlans::forward (plans, N, time, work, spectrum);

    // Log magnitude, floored relative to the smallest magnitude so that zeros of the
    // response stay deep without producing -inf.
    const auto binMagnitude = [spectrum] (int k) { return std::sqrt (spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1]); };

    float smallest = 0.0f;
    const auto consider = [&smallest] (float m) { if (m > 0.0f && (smallest == 0.0f || m < smallest)) smallest = m; };

    consider (std::abs (spectrum[0]));
    consider (std::abs (spectrum[1]));
    for (int k = 1; k < N / 2; ++k)
        consider (binMagnitude (k));

    // An all-zero kernel has no smallest magnitude, so the fixed floor keeps its logarithms
    // finite.
    const float floor = smallest > 0.0f ? 1e-7f * smallest : 1e-19f;

    spectrum[0] = std::log (std::abs (spectrum[0]) + floor);
    spectrum[1] = std::log (std::abs (spectrum[1]) + floor);
    for (int k = 1; k < N / 2; ++k)
    {
        spectrum[2 * k] = std::log (binMagnitude (k) + floor);
        spectrum[2 * k + 1] = 0.0f;
    }

    // Real cepstrum, folded onto positive quefrencies: the minimum-phase counterpart.
    PluginFFTPlans::inverse (plans, N, spectrum, work, time);

    const float inverseN = 1.0f / static_cast<float> (N);
    for (int k = 0; k < N; ++k)
        time[k] *= inverseN;

    // Indices 0 and N/2 are their own mirror images and stay single; the others take over their
    // mirror's share. With N = 8, 1 to 3 double, 5 to 7 become zero.
    for (int k = 1; k < N / 2; ++k)
        time[k] *= 2.0f;
    for (int k = N / 2 + 1; k < N; ++k)
        time[k] = 0.0f;

    PluginFFTPlans::forward (plans, N, time, work, spectrum);

    // The real parts now hold log magnitude and the imaginary parts phase. DC and Nyquist are
    // purely real, so exp alone restores them, always as positive values.
    spectrum[0] = std::exp (spectrum[0]);
    spectrum[1] = std::exp (spectrum[1]);
    for (int k = 1; k < N / 2; ++k)
    {
        const auto magnitude = std::exp (spectrum[2 * k]);
        const auto phase = spectrum[2 * k + 1];
        spectrum[2 * k] = magnitude * std::cos (phase);
        spectrum[2 * k + 1] = magnitude * std::sin (phase);
    }

    PluginFFTPlans::inverse (plans, N, spectrum, work, time);

    for (int k = 0; k < n; ++k)
        kernel[k] = static_cast<double> (time[k] * inverseN);

    if (sampleRate > 0.0)
    {
        const auto gainAfter = getMagnitudeAt (kernel, n, sampleRate, referenceFrequency);

        // A result with almost no gain at the reference frequency stays unscaled, which avoids
        // dividing by nearly zero.
        if (gainAfter > 1e-12)
        {
            const auto correction = gainBefore / gainAfter;
            for (int k = 0; k < n; ++k)
                kernel[k] *= correction;
        }
    }
}

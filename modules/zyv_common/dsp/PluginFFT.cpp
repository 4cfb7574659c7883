/*
 * Runs windowed-spectrum work on real blocks and converts between frequencies, bins and display
 * scales. setup must come first: it fixes the size, fetches the plans and builds the window table
 * with its gain sum, which getMagnitudes later divides by. The transforms share the work and
 * staging buffers, so one object cannot run two of them at the same time. Spectra are packed, with
 * the two purely real edge bins in the first two slots and real/imaginary pairs after them. The
 * free functions at the end keep no state.
 */
#include "zyv_common/dsp/PluginFFT.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
bool isAligned (const void* p) noexcept
{
    return reinterpret_cast<std::uintptr_t> (p) % PluginFFTBuffer<double>::alignment == 0;
}

int roundUpTo32 (int n) noexcept
{
    // Rounds up to a whole multiple: 33 gives 64, while 32 and 0 stay as they are.
    return ((n + 31) / 32) * 32;
}
} // namespace

void PluginFFT::setup (int newSize, int windowType, double newWindowParameter)
{
    // Drops the earlier window too, because the paths below that return early do not allocate a
    // new one.
    release();

    size = std::max (0, newSize);
    bufferSize = roundUpTo32 (size);
    numBins = size / 2 + 1;
    windowParameter = newWindowParameter;
    // The sum of a window of all ones, which stays in force when no table is built.
    windowGain = static_cast<double> (size);

    plans = PluginFFTPlans::getDouble (size);

    // The library's half spectrum needs two values more than the canonical one.
    work.allocate (static_cast<size_t> (bufferSize) + 32);
    staging.allocate (static_cast<size_t> (bufferSize));

    using Windowing = juce::dsp::WindowingFunction<double>;
    Windowing::WindowingMethod method;

    switch (windowType)
    {
        case windowHann:     method = Windowing::hann; break;
        case windowHamming:  method = Windowing::hamming; break;
        case windowBlackman: method = Windowing::blackman; break;
        case windowKaiser:   method = Windowing::kaiser; break;
        default:             return;
    }

    if (size < 1)
        return;

    window.allocate (static_cast<size_t> (size));
    // Kaiser is the one method left unnormalised, so the gain is summed from the finished table
    // below rather than assumed.
    Windowing::fillWindowingTables (window.get(), static_cast<size_t> (size), method,
                                    method != Windowing::kaiser, windowParameter);

    windowGain = 0.0;
    for (int i = 0; i < size; ++i)
        windowGain += window[static_cast<size_t> (i)];
}

void PluginFFT::release() noexcept
{
    window.free();
    work.free();
    staging.free();
    plans = {};
    size = bufferSize = numBins = 0;
    windowGain = 0.0;
}

void PluginFFT::performForward (const double* input, double* output) noexcept
{
    if (! isReady())
    {
        std::fill (output, output + size, 0.0);
        return;
    }

    // Plans are made on aligned arrays and may only run on arrays aligned alike.
    const double* source = input;

    // The staging copy keeps the caller's input untouched and gives the plan an address aligned as
    // it expects.
    if (! isAligned (input))
    {
        std::memcpy (staging.get(), input, static_cast<size_t> (size) * sizeof (double));
        source = staging.get();
    }

    PluginFFTPlans::forward (plans, size, source, work.get(), output);
}

void PluginFFT::performInverse (const double* input, double* output) noexcept
{
    if (! isReady())
    {
        std::fill (output, output + size, 0.0);
        return;
    }

    if (isAligned (output))
    {
        PluginFFTPlans::inverse (plans, size, input, work.get(), output);
        return;
    }

    // The mirror of the forward case: the result lands in staging first and is then copied to the
    // unaligned output.
    PluginFFTPlans::inverse (plans, size, input, work.get(), staging.get());
    std::memcpy (output, staging.get(), static_cast<size_t> (size) * sizeof (double));
}

void PluginFFT::reorder (const double* input, double* output) const noexcept
{
    if (input != output)
        std::memmove (output, input, static_cast<size_t> (size) * sizeof (double));
}

void PluginFFT::multiplySpectra (const double* a, const double* b, double* result, double scale) const noexcept
{
    if (size < 2)
        return;

    // Slots 0 and 1 hold the lowest and highest bin, both real, so they multiply separately and
    // not as one complex pair.
    result[0] = a[0] * b[0] * scale;
    result[1] = a[1] * b[1] * scale;

    for (int k = 2; k < size; k += 2)
    {
        // Both parts are computed before either is stored, so result may be the same array as a or
        // b. For example, (1 + 2i)(3 + 4i) gives re = 3 - 8 = -5 and im = 4 + 6 = 10.
        const auto re = a[k] * b[k] - a[k + 1] * b[k + 1];
        const auto im = a[k] * b[k + 1] + a[k + 1] * b[k];
        result[k] = re * scale;
        result[k + 1] = im * scale;
    }
}

void PluginFFT::getMagnitudes (const double* spectrum, float* magnitudes, bool normalise) const noexcept
{
    if (numBins < 2)
        return;

    // The threshold avoids dividing by a zero gain; the magnitudes then stay unnormalised.
    const float s = (normalise && windowGain > 1e-9) ? 1.0f / static_cast<float> (windowGain) : 1.0f;
    // Inner bins count twice because a real signal splits its energy with a mirrored negative
    // frequency; the two edge bins have no mirror. With size 8, no window and an unscaled
    // transform, a unit cosine on bin 2 has magnitude 4, and 4 x 2 / 8 = 1.
    const float inner = 2.0f * s;

    magnitudes[0] = static_cast<float> (std::abs (spectrum[0])) * s;

    for (int k = 1; k < numBins - 1; ++k)
    {
        const auto re = spectrum[2 * k];
        const auto im = spectrum[2 * k + 1];
        magnitudes[k] = static_cast<float> (std::sqrt (re * re + im * im)) * inner;
    }

    magnitudes[numBins - 1] = static_cast<float> (std::abs (spectrum[1])) * s;
}

void PluginFFT::addMagnitudes (float* destination, const float* source) const noexcept
{
    for (int k = 0; k < numBins; ++k)
        destination[k] += source[k];
}

void PluginFFT::subtractMagnitudes (float* destination, const float* source) const noexcept
{
    for (int k = 0; k < numBins; ++k)
    {
        auto d = destination[k] - source[k];

        // What is left below the noise floor fades by 1 dB per call instead of
        // flickering around zero.
        if (d < 1e-6f)
        {
            // The factor is 10^(-1/20). A remainder of 5e-7 becomes about 4.46e-7, while a
            // negative one ends at zero.
            d *= 0.8912509f;
            if (d < 0.0f)
                d = 0.0f;
        }

        destination[k] = d;
    }
}

float PluginFFT::frequencyToBin (float frequency, float sampleRate) const noexcept
{
    return ::frequencyToBin (frequency, sampleRate, size, numBins);
}

float PluginFFT::binToFrequency (float bin, float sampleRate) const noexcept
{
    return ::binToFrequency (bin, sampleRate, size);
}

//==============================================================================
float frequencyToBin (float frequency, float sampleRate, int size, int numBins) noexcept
{
    // 1000 Hz at 48000 Hz with size 1024 gives bin 21.33; the fraction is kept.
    const auto bin = frequency * static_cast<float> (size) / sampleRate;
    const auto last = static_cast<float> (std::max (0, numBins - 1));

    // Written as a negation so that NaN also gives bin 0.
    if (! (bin > 0.0f))
        return 0.0f;

    return std::min (bin, last);
}

float binToFrequency (float bin, float sampleRate, int size) noexcept
{
    return bin * sampleRate / static_cast<float> (size);
}

float scaleToLog (int scaleType, float value) noexcept
{
    switch (scaleType)
    {
        // The floor keeps the logarithm finite: zero and negative values map to -6 here.
        case 1:  return std::log10 (std::max (value, 1e-6f));
        case 2:  return std::log2 (std::max (value, 1e-6f));
        // The mel formula, in which 700 maps to about 781.
        case 3:  return value >= 0.0f ? 2595.0f * std::log10 (1.0f + value / 700.0f) : 0.0f;
        default: return value;
    }
}

// Inverts scaleToLog case by case, except for inputs it had to limit: on scale 1, 0 comes back as
// 1e-6.
float scaleFromLog (int scaleType, float value) noexcept
{
    switch (scaleType)
    {
        case 1:  return std::pow (10.0f, value);
        case 2:  return std::exp2 (value);
        case 3:  return 700.0f * (std::pow (10.0f, value / 2595.0f) - 1.0f);
        default: return value;
    }
}

float normalizeOnScale (std::pair<float, float> bounds, int scaleType, float value) noexcept
{
    const auto low = scaleToLog (scaleType, bounds.first);
    const auto high = scaleToLog (scaleType, bounds.second);
    const auto span = high - low;

    // Equal, reversed or NaN bounds end here, before the division by span.
    if (! std::isfinite (span) || ! (span > 0.0f))
        return 0.0f;

    // On scale 1 with bounds 10 and 1000, the value 100 gives (2 - 1) / (3 - 1) = 0.5.
    const auto t = (scaleToLog (scaleType, value) - low) / span;

    if (t < 0.0f)
        return 0.0f;
    if (t > 1.0f)
        return 1.0f;
    return t;
}

float mapFromNormalizedOnScale (std::pair<float, float> bounds, int scaleType, float position) noexcept
{
    const auto low = scaleToLog (scaleType, bounds.first);
    const auto high = scaleToLog (scaleType, bounds.second);
    const auto span = high - low;

    if (! std::isfinite (span) || ! (span > 0.0f))
        return bounds.first;

    if (position < 0.0f)
        position = 0.0f;
    else if (position > 1.0f)
        position = 1.0f;

    // Position 0.5 between 10 and 1000 on scale 1 gives 10^2 = 100. The checks after it keep
    // rounding in the power functions from leaving the bounds.
    const auto value = scaleFromLog (scaleType, low + position * span);

    if (value < bounds.first)
        return bounds.first;
    if (value > bounds.second)
        return bounds.second;
    return value;
}

std::pair<float, float> getDisplayFrequencyRange (float sampleRate) noexcept
{
    auto high = sampleRate * 0.5f * 0.98f;

    // The fallback equals 0.98 x 22050, the result for a 44100 Hz rate. It also replaces any upper
    // end that would not lie above the fixed lower end of 10.
    if (! std::isfinite (high) || ! (high > 10.0f))
        high = 21609.0f;

    return { 10.0f, high };
}

// Correlates the samples with one cosine and sine pair, a single bin of a Fourier transform at any
// frequency. The sum is not divided by count: samples 1, -1, 1, -1 at half the sample rate give 4.
double computeFrequencyMagnitude (const float* samples, int count, double sampleRate, double frequency) noexcept
{
    if (count <= 0 || ! (sampleRate > 0.0))
        return 0.0;

    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    const auto cw = std::cos (w);
    const auto sw = std::sin (w);

    double c = 1.0, s = 0.0, re = 0.0, im = 0.0;

    for (int n = 0; n < count; ++n)
    {
        const auto x = static_cast<double> (samples[n]);
        re += x * c;
        im -= x * s;

        // Rotates the pair by w using the angle-sum formulas, which saves trigonometric calls per
        // sample. The new cosine waits in nextC because the sine update still needs the old one.
        const auto nextC = c * cw - s * sw;
        s = s * cw + c * sw;
        c = nextC;
    }

    return std::sqrt (re * re + im * im);
}

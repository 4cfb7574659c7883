/*
 * Runs audio through a chain of second-order sections, each with a two-value memory per channel,
 * and reports the chain's gain at a frequency. A design has to be in place before samples are
 * filtered: with zero channels both process functions return and leave the output untouched. They
 * share one set of memories, so consecutive blocks join without a seam until the memory is cleared
 * or a new design is taken. The gain depends on the sections and the rate alone.
 */
#include "zyv_loudness/measurement/r128/LoudnessContourIIR.h"

#include <algorithm>
#include <cmath>
#include <complex>

void LoudnessContourIIR::design (int numChannels, const std::vector<Section>& newSections, double newSampleRate)
{
    release();

    // Written as a negated comparison so that a NaN rate is refused too; the release above has
    // then already left the filter empty.
    if (numChannels < 1 || ! (newSampleRate > 0.0))
        return;

    channels = numChannels;
    sampleRate = newSampleRate;
    sections = newSections;
    // One run of sections per channel: 2 channels of 22 sections give 44 entries, and channel 1
    // starts at entry 22.
    states.assign ((size_t) channels * sections.size(), State {});
}

void LoudnessContourIIR::reset() noexcept
{
    std::fill (states.begin(), states.end(), State {});
}

void LoudnessContourIIR::release()
{
    channels = 0;
    sampleRate = 0.0;
    sections.clear();
    states.clear();
}

namespace
{
    // One sample through the cascade; the order of operations is the filter's definition.
    inline double runCascade (const LoudnessContourIIR::Section* sec, LoudnessContourIIR::State* st,
                              size_t numSections, double v) noexcept
    {
        for (size_t s = 0; s < numSections; ++s)
        {
            const auto& c = sec[s];
            auto& m = st[s];
            // Direct form II: the feedback goes into w first and both old memories feed y, so the
            // shift below has to wait until y is known.
            const double w = v - c.a1 * m.w1 - c.a2 * m.w2;
            const double y = c.b0 * w + c.b1 * m.w1 + c.b2 * m.w2;
            m.w2 = m.w1;
            m.w1 = w;
            v = y;
        }

        return v;
    }
}

template <typename InType, typename OutType>
void LoudnessContourIIR::process (int channel, const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    if (channel < 0 || channel >= channels || in == nullptr || out == nullptr || frameCount < 1 || divisor == 0.0)
        return;

    const size_t numSections = sections.size();
    State* st = states.data() + (size_t) channel * numSections;

    for (int i = 0; i < frameCount; ++i)
    {
        const double x = divisor == 1.0 ? (double) in[i] : (double) in[i] / divisor;
        // The input sample is read before its output is written, which is what lets both pointers
        // name the same buffer.
        out[i] = (OutType) runCascade (sections.data(), st, numSections, x);
    }
}

template <typename InType, typename OutType>
void LoudnessContourIIR::processInterleaved (const InType* in, OutType* out, int frameCount, double divisor) noexcept
{
    if (channels < 1 || in == nullptr || out == nullptr || frameCount < 1 || divisor == 0.0)
        return;

    const size_t numSections = sections.size();
    const size_t numChannels = (size_t) channels;

    for (size_t i = 0; i < (size_t) frameCount * numChannels; i += numChannels)
    {
        for (size_t c = 0; c < numChannels; ++c)
        {
            const double x = divisor == 1.0 ? (double) in[i + c] : (double) in[i + c] / divisor;
            out[i + c] = (OutType) runCascade (sections.data(), states.data() + c * numSections, numSections, x);
        }
    }
}

// The template bodies live in this source file, so other sources can link just the type pairs
// instantiated here.
template void LoudnessContourIIR::process (int, const float*, float*, int, double) noexcept;
template void LoudnessContourIIR::process (int, const float*, double*, int, double) noexcept;
template void LoudnessContourIIR::process (int, const double*, float*, int, double) noexcept;
template void LoudnessContourIIR::process (int, const double*, double*, int, double) noexcept;
template void LoudnessContourIIR::processInterleaved (const float*, float*, int, double) noexcept;
template void LoudnessContourIIR::processInterleaved (const float*, double*, int, double) noexcept;
template void LoudnessContourIIR::processInterleaved (const double*, float*, int, double) noexcept;
template void LoudnessContourIIR::processInterleaved (const double*, double*, int, double) noexcept;

double getSectionMagnitude (const LoudnessContourIIR::Section& section, double omega) noexcept
{
    const std::complex<double> z1 = std::polar (1.0, -omega);
    const std::complex<double> z2 = std::polar (1.0, -2.0 * omega);
    const double den = std::abs (1.0 + section.a1 * z1 + section.a2 * z2);

    if (den < 1.0e-12)
        return 0.0;

    return std::abs (section.b0 + section.b1 * z1 + section.b2 * z2) / den;
}

double LoudnessContourIIR::getMagnitude (double frequency) const noexcept
{
    if (! (sampleRate > 0.0))
        return 1.0;

    const double f = std::clamp (frequency, 0.0, sampleRate * 0.5);
    const double omega = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
    double magnitude = 1.0;

    // Gains of sections in series multiply; with no sections the result stays 1, matching the
    // plain copy that processing then makes.
    for (const auto& section : sections)
        magnitude *= getSectionMagnitude (section, omega);

    return magnitude;
}

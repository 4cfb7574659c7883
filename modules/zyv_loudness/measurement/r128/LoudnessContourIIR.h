#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    A cascade of biquad sections with per-channel memory in double precision.

    Carries the ECMA-418, ITU-R 468, A- and C-weightings of the meters; the
    builders below fill it. An empty cascade (no channels or no rate) processes nothing.
*/
class LoudnessContourIIR
{
public:
    /** One section: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    /** The memory of one section of one channel. */
    struct State
    {
        double w1 = 0.0, w2 = 0.0;
    };

    LoudnessContourIIR() = default;

    /** Takes a copy of the sections for this channel count and rate, with zeroed memory; stays empty for channels < 1 or rate <= 0. */
    void design (int numChannels, const std::vector<Section>& newSections, double newSampleRate);

    /** Zeroes the memory of every channel, keeping the design. */
    void reset() noexcept;

    /** Drops the design and the memory. */
    void release();

    /** Filters one channel of planar buffers; in and out may be the same buffer. */
    template <typename InType, typename OutType>
    void process (int channel, const InType* in, OutType* out, int frameCount, double divisor) noexcept;

    /** Filters interleaved frames of all channels; in and out may be the same buffer. */
    template <typename InType, typename OutType>
    void processInterleaved (const InType* in, OutType* out, int frameCount, double divisor) noexcept;

    /** The linear magnitude at a frequency in Hz (clamped to 0..fs/2). */
    double getMagnitude (double frequency) const noexcept;

    /** The channel count of the design, 0 when empty. */
    int getNumChannels() const noexcept { return channels; }

    /** The sample rate of the design, 0 when empty. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** The designed sections. */
    const std::vector<Section>& getSections() const noexcept { return sections; }

private:
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<Section> sections;
    std::vector<State> states; // channels x sections, channel-major

    JUCE_LEAK_DETECTOR (LoudnessContourIIR)
};

/** The magnitude of one biquad section at the angular frequency omega (radians per sample); 0 for a vanishing denominator. */
double getSectionMagnitude (const LoudnessContourIIR::Section& section, double omega) noexcept;

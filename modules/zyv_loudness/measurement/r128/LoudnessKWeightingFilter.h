#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/**
    The fourth-order BS.1770 K-weighting (pre-filter shelf and RLB high-pass) for any
    sample rate, with per-channel memory in double precision.
*/
class LoudnessKWeightingFilter
{
public:
    LoudnessKWeightingFilter() = default;

    /** Releases, then designs; channels < 1 or a rate <= 0 leave the filter empty. */
    void prepare (int numChannels, bool normalize, double sampleRate);

    /** Computes the coefficients for the rate and gives every channel zeroed memory; normalize makes 1 kHz read exactly 1. */
    void design (int numChannels, bool normalize, double sampleRate);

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

    /** The numerator coefficients b0..b4. */
    const std::array<double, 5>& getB() const noexcept { return b; }

    /** The denominator coefficients a0..a4 (a0 = 1). */
    const std::array<double, 5>& getA() const noexcept { return a; }

private:
    using ChannelState = std::array<double, 5>;

    int channels = 0;
    double sampleRate = 0.0;
    std::array<double, 5> b {}, a {};
    std::vector<ChannelState> state;

    JUCE_LEAK_DETECTOR (LoudnessKWeightingFilter)
};

#pragma once

#include "zyv_loudness/measurement/r128/LoudnessContourIIR.h"
#include "zyv_loudness/measurement/r128/LoudnessKWeightingFilter.h"

#include <variant>

/**
    Holds the filter of one meter weighting: 0 K-weighting, 1 ECMA-418, 2 ITU-R 468,
    3 A-weighting, 4 C-weighting. Every call goes to the current weighting's filter.
*/
class LoudnessWeightingFilter
{
public:
    /** The meter weightings, in the order of the alternatives. */
    enum Weighting : int
    {
        kWeighting = 0,
        ecma418 = 1,
        itu468 = 2,
        aWeighting = 3,
        cWeighting = 4,
        numWeightings = 5
    };

    LoudnessWeightingFilter() = default;

    /** Builds and designs the weighting for the channels and rate; false (and an empty holder) for invalid arguments. */
    bool prepare (int numChannels, int weighting, bool normalize, double sampleRate);

    /** Replaces the current weighting, designed for the stored channels and rate; false when that is impossible. */
    bool setType (int weighting);

    /** Drops the design and memory; channels and rate become 0. */
    void release();

    /** Zeroes the memory of the current weighting, keeping its design. */
    void reset() noexcept;

    /** Filters one channel of planar buffers. */
    void process (int channel, const float* in, float* out, int frameCount, double divisor) noexcept;
    /** Filters one channel of planar buffers. */
    void process (int channel, const float* in, double* out, int frameCount, double divisor) noexcept;
    /** Filters one channel of planar buffers. */
    void process (int channel, const double* in, float* out, int frameCount, double divisor) noexcept;
    /** Filters one channel of planar buffers. */
    void process (int channel, const double* in, double* out, int frameCount, double divisor) noexcept;

    /** Filters interleaved frames of all channels. */
    void processInterleaved (const float* in, float* out, int frameCount, double divisor) noexcept;
    /** Filters interleaved frames of all channels. */
    void processInterleaved (const float* in, double* out, int frameCount, double divisor) noexcept;
    /** Filters interleaved frames of all channels. */
    void processInterleaved (const double* in, float* out, int frameCount, double divisor) noexcept;
    /** Filters interleaved frames of all channels. */
    void processInterleaved (const double* in, double* out, int frameCount, double divisor) noexcept;

    /** The linear magnitude of the current weighting at a frequency in Hz. */
    double getMagnitude (double frequency) const noexcept;

    /** The index of the current weighting. */
    int getType() const noexcept { return (int) filter.index(); }

    /** The channel count, 0 when empty. */
    int getNumChannels() const noexcept { return channels; }

    /** The sample rate, 0 when empty. */
    double getSampleRate() const noexcept { return sampleRate; }

private:
    using Alternatives = std::variant<LoudnessKWeightingFilter, LoudnessContourIIR, LoudnessContourIIR,
                                      LoudnessContourIIR, LoudnessContourIIR>;

    void build (int weighting);

    template <typename InType, typename OutType>
    void runPlanar (int channel, const InType* in, OutType* out, int frameCount, double divisor) noexcept;

    template <typename InType, typename OutType>
    void runInterleaved (const InType* in, OutType* out, int frameCount, double divisor) noexcept;

    Alternatives filter;
    int channels = 0;
    double sampleRate = 0.0;
    bool normalize = false;

    JUCE_LEAK_DETECTOR (LoudnessWeightingFilter)
};

#pragma once

#include "zyv_common/dsp/PluginFFTBuffer.h"
#include "zyv_common/dsp/PluginFFTPlans.h"

#include <array>

/**
    The transform set-up and work buffers of one block convolution: an FFT four times
    the block length, rounded up to a power of two, and three zeroed work buffers of
    that many floats. The contour FIR sizes its own transforms; this record serves
    callers that convolve in fixed blocks.
*/
struct LoudnessConvolutionFFT
{
    /** Samples per convolved block; 0 when freed. */
    int blockLength = 0;
    /** Transform length; 0 when freed or when the block length is out of reach. */
    int fftSize = 0;
    /** The cached real-transform plans of fftSize; null when the library cannot serve it. */
    PluginFFTPlans::Float setup;
    /** The three work buffers of fftSize floats. */
    std::array<PluginFFTBuffer<float>, 3> buffers;

    /** True when the set-up exists. */
    bool isReady() const noexcept { return setup.forward != nullptr; }
};

/** Frees the record, then sizes it for a block length: FFT size 2^ceil(log2(4 L)), its set-up
    and three zeroed buffers. A length below 1, or one whose transform the plans do not serve
    (above 2^20), leaves the record freed apart from its block length; the result tells which. */
bool resetFilterState (LoudnessConvolutionFFT& record, int blockLength);

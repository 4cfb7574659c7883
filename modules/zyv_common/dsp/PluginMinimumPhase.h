#pragma once

#include "zyv_common/dsp/PluginFFTBuffer.h"
#include "zyv_common/dsp/PluginFFTPlans.h"

/**
    Turns a FIR kernel into the minimum-phase kernel of the same length and magnitude
    response (real cepstrum over a single-precision FFT), then restores the kernel's
    gain at a reference frequency.

    prepare() allocates; convert() allocates nothing and costs four transforms of
    transformSize, at least four times the kernel length so that the cepstrum barely
    aliases.
*/
class PluginMinimumPhase
{
public:
    PluginMinimumPhase() = default;

    /** Frees what it holds and prepares for kernels of up to kernelLength values. */
    void prepare (int kernelLength);

    /** Converts the first n values of kernel in place, keeping |H| at referenceFrequency. */
    void convert (double* kernel, int n, double sampleRate, double referenceFrequency) noexcept;

    /** Frees the buffers and plans; length and transform size become 0. */
    void release() noexcept;

    /** The kernel length prepared for. */
    int getLength() const noexcept { return length; }
    /** The least power of two not below 4 x length (0 when not prepared). */
    int getTransformSize() const noexcept { return transformSize; }

    /** |sum h[k] e^(-iwk)| for w = 2 pi f / rate, in double precision. */
    static double getMagnitudeAt (const double* kernel, int n, double sampleRate, double frequency) noexcept;

private:
    PluginFFTPlans::Float plans;
    int length = 0;
    int transformSize = 0;
    PluginFFTBuffer<float> timeBuffer;
    PluginFFTBuffer<float> spectrumBuffer;
    PluginFFTBuffer<float> workBuffer;

    PluginMinimumPhase (const PluginMinimumPhase&) = delete;
    PluginMinimumPhase& operator= (const PluginMinimumPhase&) = delete;
};

#pragma once

#include <fftw3.h>

#include <mutex>

/**
    The process-wide cache of real-transform plans, one pair per size and precision.

    Planning is not thread-safe in the transform library, and kernels are prepared on
    worker threads, so every plan is made under one mutex and then kept for the life of
    the process (released as it exits); executing a plan on new arrays is safe from any thread.

    Spectra use the canonical layout of N values: DC, Nyquist, then the real and
    imaginary parts of bins 1 to N/2 - 1, with the forward sign e^(-iwn). The inverse is
    unscaled (a round trip multiplies by N).
*/
struct PluginFFTPlans
{
    /** The forward and inverse double-precision plans of one size; null when the size is not supported. */
    struct Double
    {
        fftw_plan forward = nullptr;
        fftw_plan inverse = nullptr;
    };

    /** The forward and inverse single-precision plans of one size; null when the size is not supported. */
    struct Float
    {
        fftwf_plan forward = nullptr;
        fftwf_plan inverse = nullptr;
    };

    /** True for the sizes the plans serve: powers of two from 2 to 2^22. */
    static bool isSupportedSize (int size) noexcept;

    /** The cached double-precision plans of a size, made on first use. */
    static Double getDouble (int size);
    /** The cached single-precision plans of a size, made on first use. */
    static Float getFloat (int size);

    /** The mutex that guards every planner call of both precisions. */
    static std::mutex& getPlannerMutex() noexcept;

    /** Forward transform of size real values (64-byte aligned) into the canonical layout;
        work holds size + 2 aligned values and is overwritten. */
    static void forward (const Double& plans, int size, const double* alignedInput, double* work, double* output) noexcept;
    /** Unscaled inverse of a canonical spectrum into size aligned real values; work holds size + 2 aligned values. */
    static void inverse (const Double& plans, int size, const double* input, double* work, double* alignedOutput) noexcept;
    /** Single-precision form of forward(). */
    static void forward (const Float& plans, int size, const float* alignedInput, float* work, float* output) noexcept;
    /** Single-precision form of inverse(). */
    static void inverse (const Float& plans, int size, const float* input, float* work, float* alignedOutput) noexcept;
};

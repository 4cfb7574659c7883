#pragma once

#include "zyv_common/dsp/PluginFFTBuffer.h"
#include "zyv_common/dsp/PluginFFTPlans.h"

#include <utility>

/**
    Double-precision real FFT of a power-of-two size, with an optional analysis window
    and the magnitude helpers of the spectrum displays.

    Spectra hold N doubles in the canonical layout (DC, Nyquist, then the real and
    imaginary parts of bins 1 to N/2 - 1, forward sign e^(-iwn)); the transform's own
    order is that same layout, so reorder() is a copy. The inverse is unscaled.

    One object serves one thread at a time: the transforms share its work area.
    setup() allocates; the transforms allocate nothing.
*/
class PluginFFT
{
public:
    /** Values of "fftWindowType". */
    enum WindowType : int
    {
        windowNone = 0,
        windowHann = 1,
        windowHamming = 2,
        windowBlackman = 3,
        windowKaiser = 4
    };

    PluginFFT() = default;

    /** (Re)creates the transform for a size, a window type and the Kaiser beta. */
    void setup (int newSize, int windowType, double newWindowParameter);

    /** Frees the window, the work area and the plans; the object is then empty. */
    void release() noexcept;

    /** True when setup() found plans for its size (a power of two of at least 2). */
    bool isReady() const noexcept { return plans.forward != nullptr; }

    /** Forward transform of size values into a spectrum; zeros when not ready. */
    void performForward (const double* input, double* output) noexcept;
    /** Unscaled inverse transform of a spectrum into size values; zeros when not ready. */
    void performInverse (const double* input, double* output) noexcept;
    /** Converts a forward result into the canonical layout (the layouts agree: a copy). */
    void reorder (const double* input, double* output) const noexcept;
    /** result = a x b x scale, bin by bin, DC and Nyquist as real values; result may alias a or b. */
    void multiplySpectra (const double* a, const double* b, double* result, double scale) const noexcept;

    /** Magnitudes of a canonical spectrum into numBins floats, optionally normalised by the window gain. */
    void getMagnitudes (const double* spectrum, float* magnitudes, bool normalise) const noexcept;
    /** destination += source over numBins values. */
    void addMagnitudes (float* destination, const float* source) const noexcept;
    /** destination -= source over numBins values; small remainders decay by 1 dB, negatives become 0. */
    void subtractMagnitudes (float* destination, const float* source) const noexcept;

    /** The bin of a frequency, limited to 0 .. numBins - 1. */
    float frequencyToBin (float frequency, float sampleRate) const noexcept;
    /** The frequency of a (fractional) bin. */
    float binToFrequency (float bin, float sampleRate) const noexcept;

    /** The transform length N. */
    int getSize() const noexcept { return size; }
    /** N rounded up to a multiple of 32: the length of buffers handed to the transforms. */
    int getBufferSize() const noexcept { return bufferSize; }
    /** N / 2 + 1. */
    int getNumBins() const noexcept { return numBins; }
    /** The window of N values, or null without a window. */
    const double* getWindow() const noexcept { return window.get(); }
    /** N without a window, the sum of the window's values with one. */
    double getWindowGain() const noexcept { return windowGain; }

private:
    PluginFFTPlans::Double plans;
    int size = 0;
    int bufferSize = 0;
    int numBins = 0;
    double windowParameter = 0.0;
    double windowGain = 0.0;
    PluginFFTBuffer<double> window;
    PluginFFTBuffer<double> work;
    PluginFFTBuffer<double> staging;

    PluginFFT (const PluginFFT&) = delete;
    PluginFFT& operator= (const PluginFFT&) = delete;
};

//==============================================================================
/** The bin of a frequency for a transform size, limited to 0 .. numBins - 1. */
float frequencyToBin (float frequency, float sampleRate, int size, int numBins) noexcept;
/** The frequency of a (fractional) bin for a transform size. */
float binToFrequency (float bin, float sampleRate, int size) noexcept;

/** Values of "fftScaleTypeV2": 0 linear, 1 log10, 2 octaves (log2), 3 mel; others act as linear. */
float scaleToLog (int scaleType, float value) noexcept;
/** The inverse of scaleToLog(). */
float scaleFromLog (int scaleType, float value) noexcept;
/** The position 0 to 1 of a value between bounds {low, high} on a scale; 0 for empty bounds. */
float normalizeOnScale (std::pair<float, float> bounds, int scaleType, float value) noexcept;
/** The value at a position 0 to 1 between bounds {low, high} on a scale, kept within the bounds. */
float mapFromNormalizedOnScale (std::pair<float, float> bounds, int scaleType, float position) noexcept;
/** The displayed frequency range {10 Hz, 0.49 x rate}; {10, 21609} for unusable rates. */
std::pair<float, float> getDisplayFrequencyRange (float sampleRate) noexcept;
/** |sum x[n] e^(-iwn)| at one frequency, unnormalised; 0 without samples or rate. */
double computeFrequencyMagnitude (const float* samples, int count, double sampleRate, double frequency) noexcept;

#pragma once

#include "zyv_common/dsp/PluginFFT.h"
#include "zyv_common/dsp/PluginMinimumPhase.h"
#include "zyv_loudness/filters/LoudnessContour.h"
#include "zyv_loudness/filters/LoudnessContourKernels.h"
#include "zyv_loudness/filters/LoudnessContourSmoothing.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

/**
    The contour filter that works by convolution. Each channel's kernel is a weighted
    mix of a contour type's stored kernel (interpolated between loudness levels) and
    the flat kernel, both scaled by the output gain, optionally made minimum phase.
    Blocks are convolved by FFT overlap-add in double precision.

    Settings follow the parameters through a per-block smoothing step; when they
    change, the new kernel goes into the idle one of two convolution states and the
    same block crossfades from the old state to the new one.

    All memory is allocated by update(); processing allocates nothing. Channel 0's
    processing call smooths the settings of every channel, so it comes first in a block.
*/
struct LoudnessConvolutionFFT;

class LoudnessContourFIR : public LoudnessContour
{
public:
    /** Frees a convolution record's buffers and set-up and sets its block length to 0. */
    static void freeFilterBuffers (LoudnessConvolutionFFT& record) noexcept;

    /** Values of "phaseMode". */
    enum PhaseMode : int
    {
        minimumPhaseMode = 0,
        linearPhaseMode = 1
    };

    /** The settings a kernel is built from. */
    struct ChannelSettings
    {
        int type = 0;
        float referenceSpl = 0.0f;
        float weight = 0.0f;
        float outputGainDb = 0.0f;
        float trueGainDb = 0.0f;
        bool makeupGain = false;
        bool bypass = false;

        /** Floats equal or within 0.001 (never for NaN), type and flags exactly equal. */
        bool equals (const ChannelSettings& other) const noexcept;
    };

    /** A contour reading the engine's parameter table (null for none). */
    explicit LoudnessContourFIR (LoudnessParams* engineParams);
    ~LoudnessContourFIR() override;

    /** Replaces where kernels come from; an empty source selects the module's own store. */
    void setKernelSource (LoudnessContourKernelSource source);

    /** Number of loudness levels of a contour type (11 for the equal-loudness types, 1 for others, 0 for unknown). */
    static int levelCount (int contourType) noexcept;

    float getMeanGain() const override;
    bool takeResponseChanged (int channel) override;

    void processChannel (int channel, const float* input, float* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const float* input, double* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const double* input, float* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const double* input, double* output, int numSamples, double inputDivisor) override;

    /** Interleaved processing does nothing here: the output stays untouched. */
    void processInterleaved (const float*, float*, int, double) override {}
    void processInterleaved (const float*, double*, int, double) override {}
    void processInterleaved (const double*, float*, int, double) override {}
    void processInterleaved (const double*, double*, int, double) override {}

    /** Loads the kernels and rebuilds every channel from the parameters (allocates). */
    void update() override;
    /** Writes each channel's linear magnitude per bin into its response vector. */
    void recomputeResponses() override;
    /** Frees every buffer and kernel; the filter returns to its constructed state. */
    void release() override;

    /** Prepares every kernel at the current sample rate on a small worker pool; rethrows the first task failure. */
    void loadFilters();

    /** Writes a channel's smoothing target from the parameters. */
    void readChannelSettings (int channel);
    /** One smoothing step for every channel; unless prepareOnly, arms a crossfade where the settings changed. */
    void updateSmoothing (bool prepareOnly);
    /** One smoothing step of a channel, with channel 0's dither source when shareNoise is set. */
    void smoothChannel (int channel, bool shareNoise);
    /** Builds a channel's kernel from its applied settings, its spectrum and its internal-order spectrum. */
    void computeResponse (int channel);

    /** The common kernel length L (odd; 0 before loading). */
    int getKernelLength() const noexcept { return kernelLength; }
    /** The transform length. */
    int getFFTSize() const noexcept { return fftSize; }
    /** The most input samples one transform takes. */
    int getChunkLength() const noexcept { return chunkLength; }
    /** The phase mode in use. */
    int getPhaseMode() const noexcept { return phaseMode; }
    /** The settings a channel's current kernel was built from. */
    const ChannelSettings& getAppliedSettings (int channel) const { return channels[static_cast<size_t> (channel)].applied; }

private:
    /** The kernels of one contour type at the sample rate, while loading. */
    struct ContourCache
    {
        std::vector<std::vector<double>> kernelsA, kernelsB;
        std::vector<float> gainsA, gainsB;
    };

    /** The kernels of one contour type, centred in buffers of the transform's length. */
    struct ContourState
    {
        std::vector<PluginFFTBuffer<double>> kernelsA, kernelsB;
        std::vector<double> gainsA, gainsB;
    };

    /** One overlap-add convolution: the tail ring and the kernel spectrum. */
    struct ConvolutionState
    {
        std::vector<double> tail;
        int tailPosition = 0;
        PluginFFTBuffer<double> kernelSpectrum;
    };

    struct ChannelState
    {
        std::array<ConvolutionState, 2> convolution;
        int current = 0;
        bool crossfadePending = false;
        bool tailsInSync = true;
        bool isLfe = false;
        bool responseChanged = false;
        PluginFFTBuffer<double> spectrum;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> weightDelay;
        LoudnessContourParameters target;
        LoudnessContourParameters smoothed;
        LoudnessParameterRamp ramp;
        ChannelSettings settings;
        ChannelSettings applied;
    };

    template <typename In, typename Out>
    void processBlock (int channel, const In* input, Out* output, int numSamples, double inputDivisor) noexcept;

    template <typename In, typename Out>
    void convolve (ChannelState& channel, int stateIndex, const In* input, Out* output, int numSamples, double inputDivisor) noexcept;

    void loadFiltersKernelTask (ContourCache& cache, bool setA, int contourType, int level, double kernelRate, std::atomic<int>& longest) const;
    void loadFiltersStateTask (const ContourCache& cache, ContourState& state, int levels) const;

    LoudnessSmoothingTimes getSmoothingTimes() const noexcept;
    void writeResponse (int channel);

    enum : int
    {
        kernelBuffer = 0,
        kernelSpectrumBuffer = 1,
        chunkBuffer = 2,
        chunkSpectrumBuffer = 3,
        flatBuffer = 4,
        productBuffer = 5,
        stateOutputBuffer = 6,
        numBuffers = 8
    };

    PluginFFT fft;
    PluginMinimumPhase minimumPhase;
    int phaseMode = linearPhaseMode;
    std::array<ContourState, 9> states;
    ContourState flatState;
    int fftSize = 0;
    int kernelLength = 0;
    int tailLength = 0;
    int chunkLength = 0;
    int crossfadeCapacity = 0;
    std::array<PluginFFTBuffer<double>, numBuffers> buffers;
    std::vector<ChannelState> channels;
    LoudnessContourKernelSource kernelSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessContourFIR)
};

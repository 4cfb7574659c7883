#pragma once

#include "zyv_common/dsp/LoudnessRowBuffer.h"
#include "zyv_loudness/params/LoudnessInterfaces.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <utility>
#include <vector>

class LoudnessParams;

/**
    Base of the per-channel contour filters (the FIR contour, the equaliser): it fixes
    the operation set and implements every operation as a neutral pass-through, so a
    plain LoudnessContour divides its input by the divisor and changes nothing else.

    The owner prepares, updates and releases while no processing of the object runs,
    and processes one object from one thread at a time.
*/
class LoudnessContour : public LoudnessInterfaces<false, false, false, false>
{
public:
    using ChannelTypes = juce::Array<juce::AudioChannelSet::ChannelType>;

    /** A contour reading the engine's parameter table (null for none). */
    explicit LoudnessContour (LoudnessParams* engineParams) noexcept;
    ~LoudnessContour() override;

    /** The mean gain in dB across channels. */
    virtual float getMeanGain() const { return 0.0f; }
    /** The dB range {lowest, highest} a response display shows. */
    virtual std::pair<float, float> getDisplayRange() const { return { -30.0f, 30.0f }; }
    /** Whether a channel's response changed since last asked; clears the mark. */
    virtual bool takeResponseChanged (int /*channel*/) { return false; }

    /** Filters one channel's block; input and output may be the same buffer. */
    virtual void processChannel (int channel, const float* input, float* output, int numSamples, double inputDivisor);
    /** Filters one channel's block into double precision. */
    virtual void processChannel (int channel, const float* input, double* output, int numSamples, double inputDivisor);
    /** Filters one channel's double block into single precision. */
    virtual void processChannel (int channel, const double* input, float* output, int numSamples, double inputDivisor);
    /** Filters one channel's double block; input and output may be the same buffer. */
    virtual void processChannel (int channel, const double* input, double* output, int numSamples, double inputDivisor);

    /** Filters numFrames frames of channelCount interleaved samples. */
    virtual void processInterleaved (const float* input, float* output, int numFrames, double inputDivisor);
    /** Interleaved form into double precision. */
    virtual void processInterleaved (const float* input, double* output, int numFrames, double inputDivisor);
    /** Interleaved form from double precision. */
    virtual void processInterleaved (const double* input, float* output, int numFrames, double inputDivisor);
    /** Interleaved form in double precision. */
    virtual void processInterleaved (const double* input, double* output, int numFrames, double inputDivisor);

    /** Rebuilds the filter from the parameters (called by prepare()). */
    virtual void update() {}
    /** Rewrites every channel's response vector. */
    virtual void recomputeResponses() {}
    /** A channel's response values; no range check, kind selects further curves in subclasses. */
    virtual const float* getResponse (int channel, int kind) const;
    /** Frees what a subclass built. */
    virtual void release() {}

    /** Sizes the contour for channels, layout and rate, runs update() and, with keepResponses, fills the responses. */
    void prepare (int numChannels, std::optional<juce::AudioChannelSet> layout, const ChannelTypes* types,
                  bool keepResponses, float newSampleRate);

    /** The first steps of prepare(): release, no latency, no responses, no channel types. */
    void resetForPrepare();

    /** Copies binCount values of a response into destination; nothing when binCount is below 1. */
    void copyResponse (int channel, int kind, float* destination) const;

    /** Number of channels filtered. */
    int getChannelCount() const noexcept { return channelCount; }
    /** Delay the filter adds, in samples. */
    int getLatency() const noexcept { return latency; }
    /** Length of every response vector. */
    int getBinCount() const noexcept { return binCount; }
    /** The engine block size at preparation, 0 without an engine. */
    int getBlockSize() const noexcept { return blockSize; }
    /** The sample rate. */
    double getSampleRate() const noexcept { return sampleRate; }

protected:
    LoudnessParams* engine = nullptr;
    int channelCount = 0;
    int blockSize = 0;
    int latency = 0;
    int binCount = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<float>> responses;
    std::optional<juce::AudioChannelSet> channelSet;
    const ChannelTypes* channelTypes = nullptr;
    LoudnessRowBuffer latencyRows;
    LoudnessRowBufferDouble latencyRowsDouble;

    /** The type of a channel: from channelTypes when it is long enough, else from channelSet, else unknown. */
    juce::AudioChannelSet::ChannelType getChannelType (int channel) const noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessContour)
};

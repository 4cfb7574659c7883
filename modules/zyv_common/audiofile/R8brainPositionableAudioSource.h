#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <mutex>

struct soxr;

/**
    Converts a positionable source to another sample rate with libsoxr (32-bit quality, linear
    phase, passband to 0.98 of Nyquist). Positions are output samples. Every operation takes the
    source's lock; the block call allocates nothing once prepared.
*/
class R8brainPositionableAudioSource : public juce::PositionableAudioSource
{
public:
    /** Wraps a source (not owned) of a channel count (at least 1) at its rate. */
    R8brainPositionableAudioSource (juce::PositionableAudioSource& source, int numChannels, double sourceSampleRate);
    ~R8brainPositionableAudioSource() override;

    /** Sizes the buffers for blocks of up to blockSize output samples at outputRate and repositions. */
    void prepareToPlay (int blockSize, double outputRate) override;
    /** Frees the resampler and the buffers. */
    void releaseResources() override;
    /** Renders output samples; the region is silent for what the source cannot give. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /** Moves to an output position (at least 0). */
    void setNextReadPosition (juce::int64 newPosition) override;
    /** The output position. */
    juce::int64 getNextReadPosition() const override;
    /** The source's length in output samples. */
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    /** Moves to a source position: the output position follows by the ratio, the resampler starts afresh. */
    void setSourcePosition (juce::int64 sourcePosition);
    /** Source samples needed before output sample n - 1 can be delivered; n itself at equal rates. */
    juce::int64 getSourceLengthBefore (juce::int64 outputPosition) const;

    /** Whether the rates differ (a resampler runs). */
    bool isResampling() const noexcept { return resampler != nullptr; }
    /** The source's rate. */
    double getSourceSampleRate() const noexcept { return sourceSampleRate; }
    /** The output rate of the last preparation. */
    double getOutputSampleRate() const noexcept { return outputSampleRate; }

private:
    juce::int64 toOutput (juce::int64 sourcePosition) const noexcept;
    juce::int64 toSource (juce::int64 outputPosition) const noexcept;
    void repositionLocked();
    void refillLocked (int wanted);

    juce::PositionableAudioSource& source;
    const double sourceSampleRate;
    const int numChannels;
    mutable std::mutex lock;
    soxr* resampler = nullptr;
    juce::AudioBuffer<float> sourceBuffer;
    juce::AudioBuffer<float> pendingBuffer;
    int pendingStart = 0;
    int pendingCount = 0;
    double outputSampleRate = 0.0;
    int sourceBlockSize = 0;
    std::int64_t samplesFed = 0;
    std::int64_t samplesDelivered = 0;
    juce::int64 nextReadPosition = 0;
    bool looping = false;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (R8brainPositionableAudioSource)
};

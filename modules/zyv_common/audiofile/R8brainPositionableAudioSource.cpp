/*
 * Resamples on the fly with libsoxr while keeping positions in output samples. A block request
 * first drains the output left over from the last refill, then pulls source samples, runs them
 * through the resampler and drains again until the block is full. With a null resampler, blocks
 * come straight from the source. A jump in position clears the resampler and the leftovers, since
 * both belong to the old place. The mutex is not recursive, so methods ending in Locked expect the
 * caller to hold it already. Until prepareToPlay has run, blocks are silent.
 */
#include "zyv_common/audiofile/R8brainPositionableAudioSource.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

R8brainPositionableAudioSource::R8brainPositionableAudioSource (juce::PositionableAudioSource& wrapped, int channels, double rate)
    : source (wrapped), sourceSampleRate (rate), numChannels (std::max (1, channels))
{
    nextReadPosition = 0;
    looping = source.isLooping();
}

R8brainPositionableAudioSource::~R8brainPositionableAudioSource()
{
    if (resampler != nullptr)
        soxr_delete (resampler);
}

// Before preparation outputSampleRate is 0 and positions pass through unchanged, which also keeps
// toSource from dividing by zero. From 44100 to 48000 Hz, source position 44100 becomes 48000.
juce::int64 R8brainPositionableAudioSource::toOutput (juce::int64 sourcePosition) const noexcept
{
    if (outputSampleRate <= 0.0 || outputSampleRate == sourceSampleRate || sourceSampleRate <= 0.0)
        return sourcePosition;

    return static_cast<juce::int64> (std::llround (static_cast<double> (sourcePosition) * outputSampleRate / sourceSampleRate));
}

juce::int64 R8brainPositionableAudioSource::toSource (juce::int64 outputPosition) const noexcept
{
    if (outputSampleRate <= 0.0 || outputSampleRate == sourceSampleRate || sourceSampleRate <= 0.0)
        return outputPosition;

    return static_cast<juce::int64> (std::llround (static_cast<double> (outputPosition) * sourceSampleRate / outputSampleRate));
}

void R8brainPositionableAudioSource::prepareToPlay (int blockSize, double outputRate)
{
    const std::lock_guard<std::mutex> guard (lock);

    outputSampleRate = outputRate;
    const auto block = std::max (blockSize, 2048);
    // Source samples for one block, with a floor of 2048: a block of 2048 from 96000 to 48000 Hz
    // needs 4096.
    sourceBlockSize = outputRate > 0.0 ? std::max (2048, static_cast<int> (std::ceil (block * sourceSampleRate / outputRate))) : block;

    source.prepareToPlay (sourceBlockSize, sourceSampleRate);

    if (resampler != nullptr)
    {
        soxr_delete (resampler);
        resampler = nullptr;
    }

    if (outputRate > 0.0 && sourceSampleRate > 0.0 && outputRate != sourceSampleRate)
    {
        auto quality = soxr_quality_spec (SOXR_32_BITQ, SOXR_LINEAR_PHASE);
        quality.passband_end = 0.98;
        const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        resampler = soxr_create (sourceSampleRate, outputRate, static_cast<unsigned> (numChannels), &error, &io, &quality, &runtime);

        if (error != nullptr && resampler != nullptr)
        {
            soxr_delete (resampler);
            resampler = nullptr;
        }

        // Room for one refill's output plus what the filter holds back.
        const auto pendingSize = static_cast<int> (std::ceil ((sourceBlockSize + 65536.0) * outputRate / sourceSampleRate)) + 256;
        // From 48000 to 96000 Hz with source blocks of 2048, pendingSize is 67584 * 2 + 256 =
        // 135424.
        sourceBuffer.setSize (numChannels, sourceBlockSize);
        pendingBuffer.setSize (numChannels, pendingSize);
    }
    else
    {
        sourceBuffer.setSize (0, 0);
        pendingBuffer.setSize (0, 0);
    }

    prepared = true;
    repositionLocked();
}

void R8brainPositionableAudioSource::releaseResources()
{
    const std::lock_guard<std::mutex> guard (lock);
    source.releaseResources();

    if (resampler != nullptr)
        soxr_delete (resampler);

    resampler = nullptr;
    sourceBuffer.setSize (0, 0);
    pendingBuffer.setSize (0, 0);
    // nextReadPosition survives, so a later prepareToPlay goes on from the same output position.
    prepared = false;
}

// Without soxr_clear the filter would mix audio from the old place into the new one.
// nextReadPosition stays as the caller set it.
void R8brainPositionableAudioSource::repositionLocked()
{
    if (resampler != nullptr)
        soxr_clear (resampler);

    pendingStart = 0;
    pendingCount = 0;
    samplesFed = 0;
    samplesDelivered = 0;
    source.setNextReadPosition (toSource (nextReadPosition));
}

void R8brainPositionableAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    const std::lock_guard<std::mutex> guard (lock);
    nextReadPosition = std::max<juce::int64> (0, newPosition);
    repositionLocked();
}

// Hands the exact position to the source instead of going through repositionLocked, whose round
// trip can shift it: from 96000 to 48000 Hz, source position 1 rounds to output 1, which maps back
// to 2.
void R8brainPositionableAudioSource::setSourcePosition (juce::int64 sourcePosition)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto position = std::max<juce::int64> (0, sourcePosition);
    nextReadPosition = toOutput (position);

    if (resampler != nullptr)
        soxr_clear (resampler);

    pendingStart = 0;
    pendingCount = 0;
    samplesFed = 0;
    samplesDelivered = 0;
    source.setNextReadPosition (position);
}

juce::int64 R8brainPositionableAudioSource::getSourceLengthBefore (juce::int64 outputPosition) const
{
    const std::lock_guard<std::mutex> guard (lock);

    if (resampler == nullptr)
        return std::max<juce::int64> (0, outputPosition);

    if (outputPosition <= 0)
        return 0;

    // The ratio gives the input of sample n - 1; the filter's delay is what it must see beyond.
    const auto ratio = sourceSampleRate / outputSampleRate;
    const auto delay = soxr_delay (resampler);
    return 1 + static_cast<juce::int64> (std::ceil ((static_cast<double> (outputPosition - 1) + delay) * ratio));
}

juce::int64 R8brainPositionableAudioSource::getNextReadPosition() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return nextReadPosition;
}

juce::int64 R8brainPositionableAudioSource::getTotalLength() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return toOutput (source.getTotalLength());
}

bool R8brainPositionableAudioSource::isLooping() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return looping;
}

void R8brainPositionableAudioSource::setLooping (bool shouldLoop)
{
    const std::lock_guard<std::mutex> guard (lock);

    // An unchanged flag returns early, as repositioning would drop the filter's state in the
    // middle of playing.
    if (looping == shouldLoop)
        return;

    looping = shouldLoop;
    source.setLooping (shouldLoop);
    repositionLocked();
}

// Overwrites pendingBuffer from its start, so it may run only once pendingCount is 0, and it needs
// a resampler. For 512 wanted samples from 44100 to 48000 Hz it asks for 472: 470.4 rounded up,
// plus one.
void R8brainPositionableAudioSource::refillLocked (int wanted)
{
    const auto ratio = sourceSampleRate / outputSampleRate;
    const auto count = juce::jlimit (1, sourceBlockSize, static_cast<int> (std::ceil (wanted * ratio)) + 1);

    // Whatever the source leaves unwritten must be silent, not left from the previous refill.
    if (! sourceBuffer.hasBeenCleared())
        sourceBuffer.clear();

    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&sourceBuffer, 0, count));

    const float* inputs[64] {};
    float* outputs[64] {};
    const auto channels = std::min (numChannels, 64);

    for (int c = 0; c < channels; ++c)
    {
        inputs[c] = sourceBuffer.getReadPointer (c);
        outputs[c] = pendingBuffer.getWritePointer (c);
    }

    size_t consumed = 0, produced = 0;
    soxr_process (resampler, inputs, static_cast<size_t> (count), &consumed,
                  outputs, static_cast<size_t> (pendingBuffer.getNumSamples()), &produced);

    pendingStart = 0;
    pendingCount = static_cast<int> (produced);
    samplesFed += count;
}

void R8brainPositionableAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto n = info.numSamples;

    if (info.buffer == nullptr || n <= 0)
        return;

    if (! prepared)
    {
        // Time still passes while unprepared: the block is silent, but the position moves on.
        info.clearActiveBufferRegion();
        nextReadPosition += n;
        return;
    }

    if (resampler == nullptr)
    {
        source.getNextAudioBlock (info);

        for (int c = numChannels; c < info.buffer->getNumChannels(); ++c)
            info.buffer->clear (c, info.startSample, n);

        nextReadPosition += n;
        return;
    }

    info.clearActiveBufferRegion();

    auto wanted = static_cast<juce::int64> (n);

    // Stops at the source's end: with length 1000 and position 900, a block of 256 wants 100 and
    // the other 156 stay silent. A looping source has no such limit.
    if (! looping)
        wanted = std::clamp<juce::int64> (toOutput (source.getTotalLength()) - nextReadPosition, 0, n);

    const auto channels = std::min (info.buffer->getNumChannels(), numChannels);
    int copied = 0;

    // The filter may hold back its first outputs: a bounded number of empty refills is normal.
    for (int emptyRefills = 0; copied < wanted && emptyRefills < 64;)
    {
        if (pendingCount > 0)
        {
            const auto count = std::min (pendingCount, static_cast<int> (wanted) - copied);

            for (int c = 0; c < channels; ++c)
                info.buffer->copyFrom (c, info.startSample + copied, pendingBuffer, c, pendingStart, count);

            pendingStart += count;
            pendingCount -= count;
            copied += count;
            samplesDelivered += count;
            continue;
        }

        refillLocked (static_cast<int> (wanted) - copied);

        // The count runs over the whole block, and giving up leaves the rest silent instead of
        // holding the audio thread for ever.
        if (pendingCount == 0)
            ++emptyRefills;
    }

    // Moves by the full block even when less was copied, so the position keeps step with playback.
    nextReadPosition += n;
}

/*
 * Supplies the neutral default for a family of per-channel filters, together with the preparation
 * they share. Preparation clears the old state, records the format, lets the virtual update()
 * build the filter, and then sizes the responses and latency rows from what update() left behind.
 * Until a positive channel count has been prepared, the processing calls write nothing. After that
 * they only scale samples, leaving the latency rows to overriding classes.
 */
#include "zyv_loudness/filters/LoudnessContour.h"

#include "zyv_loudness/params/LoudnessParams.h"

namespace
{
// Divides in double precision and converts once on storing, so a float result is rounded only at
// the end. The divisor must not be zero.
template <typename In, typename Out>
void divideInto (const In* input, Out* output, int count, double inputDivisor) noexcept
{
    for (int i = 0; i < count; ++i)
        output[i] = static_cast<Out> (static_cast<double> (input[i]) / inputDivisor);
}
} // namespace

LoudnessContour::LoudnessContour (LoudnessParams* engineParams) noexcept
    : engine (engineParams)
{
}

LoudnessContour::~LoudnessContour() = default;

void LoudnessContour::processChannel (int, const float* input, float* output, int numSamples, double inputDivisor)
{
    if (channelCount > 0 && output != nullptr)
        divideInto (input, output, numSamples, inputDivisor);
}

void LoudnessContour::processChannel (int, const float* input, double* output, int numSamples, double inputDivisor)
{
    if (channelCount > 0 && output != nullptr)
        divideInto (input, output, numSamples, inputDivisor);
}

void LoudnessContour::processChannel (int, const double* input, float* output, int numSamples, double inputDivisor)
{
    if (channelCount > 0 && output != nullptr)
        divideInto (input, output, numSamples, inputDivisor);
}

void LoudnessContour::processChannel (int, const double* input, double* output, int numSamples, double inputDivisor)
{
    if (channelCount > 0 && output != nullptr)
        divideInto (input, output, numSamples, inputDivisor);
}

void LoudnessContour::processInterleaved (const float* input, float* output, int numFrames, double inputDivisor)
{
    // The channels share one divisor, so the interleaved block is treated as one flat run: 512
    // frames of 6 channels are 3072 divisions.
    if (channelCount > 0 && numFrames > 0)
        divideInto (input, output, numFrames * channelCount, inputDivisor);
}

void LoudnessContour::processInterleaved (const float* input, double* output, int numFrames, double inputDivisor)
{
    if (channelCount > 0 && numFrames > 0)
        divideInto (input, output, numFrames * channelCount, inputDivisor);
}

void LoudnessContour::processInterleaved (const double* input, float* output, int numFrames, double inputDivisor)
{
    if (channelCount > 0 && numFrames > 0)
        divideInto (input, output, numFrames * channelCount, inputDivisor);
}

void LoudnessContour::processInterleaved (const double* input, double* output, int numFrames, double inputDivisor)
{
    if (channelCount > 0 && numFrames > 0)
        divideInto (input, output, numFrames * channelCount, inputDivisor);
}

// Ignores kind here. The vectors exist only after a prepare() with keepResponses, so the channel
// must be below that channel count.
const float* LoudnessContour::getResponse (int channel, int) const
{
    return responses[static_cast<size_t> (channel)].data();
}

void LoudnessContour::resetForPrepare()
{
    // Runs first, while the members still describe the filter being freed.
    release();
    latency = 0;
    responses.clear();
    responses.shrink_to_fit();
    channelTypes = nullptr;
}

void LoudnessContour::prepare (int numChannels, std::optional<juce::AudioChannelSet> layout, const ChannelTypes* types,
                               bool keepResponses, float newSampleRate)
{
    resetForPrepare();

    channelCount = std::max (0, numChannels);
    sampleRate = static_cast<double> (newSampleRate);
    blockSize = engine != nullptr ? engine->getBlockSizeSamples() : 0;
    // Set before update(), so an override can read or replace it before the responses are sized.
    binCount = 4096;

    channelSet = std::move (layout);
    // Only the pointer is kept, so the caller's array must outlive its use here.
    channelTypes = types;

    update();

    if (keepResponses)
    {
        responses.assign (static_cast<size_t> (channelCount), std::vector<float> (static_cast<size_t> (binCount), 0.0f));
        recomputeResponses();
    }
    else
    {
        binCount = 0;
    }

    // Leaves room for a whole block on top of the delayed samples: a block of 512 with a latency
    // of 64 gives 576.
    const auto capacity = std::max (blockSize, 0) + latency;
    latencyRows.resize (channelCount, blockSize, capacity);
    latencyRowsDouble.resize (channelCount, blockSize, capacity);

    // The primed zeros carry no sample position.
    if (latency > 0)
    {
        for (int row = 0; row < channelCount; ++row)
        {
            latencyRows.append (row, nullptr, -1, latency, 1.0f);
            latencyRowsDouble.append (row, nullptr, -1, latency, 1.0f);
        }
    }
}

void LoudnessContour::copyResponse (int channel, int kind, float* destination) const
{
    // A prepare() without responses leaves binCount at 0, which keeps getResponse() from indexing
    // an empty vector.
    if (binCount < 1)
        return;

    const auto* source = getResponse (channel, kind);
    std::copy (source, source + binCount, destination);
}

juce::AudioChannelSet::ChannelType LoudnessContour::getChannelType (int channel) const noexcept
{
    if (channelTypes != nullptr && channel < channelTypes->size())
        return channelTypes->getUnchecked (channel);

    if (channelSet.has_value())
        return channelSet->getTypeOfChannel (channel);

    return juce::AudioChannelSet::unknown;
}

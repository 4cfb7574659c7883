/*
 * Loads an audio file into one float buffer whose length is rounded up to whole blocks, with zeros
 * after the last file sample. setFormatInfo has to run before any read, because prepareRead sizes
 * the buffer from the channel count and length it stores. readAll calls prepareRead once and then
 * readRun until the buffer is full, each answer being the offset of the next call. checkFormat
 * touches no object state and can judge a file beforehand.
 */
#include "zyv_common/audiofile/PluginAudioFileData.h"
#include "zyv_common/audiofile/PluginAudioFileLayout.h"

#include <algorithm>
#include <limits>
#include <new>

namespace
{
// Samples per reader call when loading a whole file.
constexpr int samplesPerRead = 65536;
} // namespace

juce::String PluginAudioFileData::checkFormat (std::int64_t length, double rate, int channels)
{
    if (channels <= 0 || channels > maximumChannels)
        return "unsupported channel count " + juce::String (channels);

    // Written as a negated range test so that a NaN rate, which fails both comparisons, is refused
    // too.
    if (! (rate >= minimumRate && rate <= maximumRate))
        return "unsupported sample rate " + juce::String (rate);

    // The padded length must still fit a signed 32-bit count: keep a block of headroom.
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max() - (1 << 20))
        return "file too long (" + juce::String (length) + " samples)";

    // An empty string means the format is accepted.
    return {};
}

void PluginAudioFileData::setFormatInfo (juce::AudioFormatReader& reader, std::int64_t length)
{
    sampleRate = reader.sampleRate;
    numChannels = static_cast<std::int32_t> (reader.numChannels);

    const auto whole = length < 0 ? reader.lengthInSamples : length;
    // Clamped while still 64 bits wide, so the narrowing cast cannot wrap to a negative length.
    lengthInSamples = static_cast<std::int32_t> (juce::jlimit<std::int64_t> (0, std::numeric_limits<std::int32_t>::max(), whole));

    channelLayout = fileChannelLayout (reader);

    // Some readers report no layout: a discrete set of the channel count keeps every later step defined.
    if (channelLayout->size() != numChannels && numChannels > 0)
        channelLayout = juce::AudioChannelSet::canonicalChannelSet (numChannels).size() == numChannels
                            ? juce::AudioChannelSet::canonicalChannelSet (numChannels)
                            : juce::AudioChannelSet::discreteChannels (numChannels);
}

bool PluginAudioFileData::readAll (juce::AudioFormatReader& reader, int blockSize, std::int64_t firstSample,
                                   const std::function<bool (double)>& progress)
{
    if (! prepareRead (blockSize))
        return false;

    // A file of length 0 has no blocks: the loop is skipped and the read succeeds without a
    // progress call.
    for (std::int64_t ready = 0; ready < samples.getNumSamples();)
    {
        ready = readRun (reader, blockSize, firstSample, ready, progress);

        if (ready < 0)
            return false;
    }

    return true;
}

bool PluginAudioFileData::prepareRead (int blockSize)
{
    if (blockSize <= 0 || numChannels <= 0 || lengthInSamples < 0)
        return false;

    // Rounds up in 64 bits, so the sum cannot overflow: 100000 samples in blocks of 512 give 196
    // blocks, 100352 samples.
    const auto blocks = (static_cast<std::int64_t> (lengthInSamples) + blockSize - 1) / blockSize;
    const auto padded = blocks * blockSize;

    if (padded > std::numeric_limits<std::int32_t>::max())
        return false;

    try
    {
        // The new samples are neither kept nor cleared, so their content is undefined until
        // readRun has filled or zeroed them.
        samples.setSize (numChannels, static_cast<int> (padded), false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        // With no channels left in the buffer, a later readRun fails its channel check and never
        // writes.
        samples.setSize (0, 0);
        return false;
    }

    return true;
}

std::int64_t PluginAudioFileData::readRun (juce::AudioFormatReader& reader, int blockSize, std::int64_t firstSample,
                                           std::int64_t offset, const std::function<bool (double)>& progress)
{
    const auto length = std::int64_t { lengthInSamples };
    const auto padded = std::int64_t { samples.getNumSamples() };

    if (blockSize <= 0 || offset < 0 || offset > padded || samples.getNumChannels() != numChannels)
        return -1;

    // Progress still goes block by block, but the reader gets runs of whole blocks: one call per
    // block of a millisecond or so cost a system call each.
    const auto run = static_cast<std::int64_t> (blockSize) * std::max (1, samplesPerRead / blockSize);

    if (offset < length)
    {
        // With 100000 samples and blocks of 512, the first run ends at 65536 and the second at
        // 100000, in the middle of a block.
        const auto end = std::min<std::int64_t> (offset + run, length);

        // Every block of the run is announced before any of it is read, so a cancel here leaves
        // the whole run unread.
        for (auto block = offset; block < end; block += blockSize)
            if (progress && ! progress (static_cast<double> (block) / static_cast<double> (length)))
                return -1;

        if (! reader.read (&samples, static_cast<int> (offset), static_cast<int> (end - offset), firstSample + offset, true, true))
            return -1;

        // Padding waits for the run that reaches the end of the file.
        if (end < length)
            return end;
    }

    if (padded > length)
        samples.clear (static_cast<int> (length), static_cast<int> (padded - length));

    return padded;
}

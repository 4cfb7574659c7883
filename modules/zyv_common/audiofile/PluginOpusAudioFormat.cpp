/*
 * Decodes Ogg Opus audio for JUCE by letting libopusfile pull its bytes from a JUCE stream through
 * three callbacks. The format opens the stream and hands it, with the opened file, to a reader.
 * The reader serves requests from the last block it decoded, and decodes or seeks only when that
 * block lacks the wanted sample. It tracks where the decoder will continue and which range the
 * kept block covers. The stream has to outlive the opusfile handle, since the callbacks use it.
 */
#include "zyv_common/audiofile/PluginOpusAudioFormat.h"

#include <opusfile.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
int readCallback (void* stream, unsigned char* ptr, int nbytes)
{
    return static_cast<juce::InputStream*> (stream)->read (ptr, nbytes);
}

// Turns the three C seek origins into the absolute position that JUCE wants. From the end, the
// offset is added to the length: with 1000 bytes, an offset of -100 seeks to 900.
int seekCallback (void* stream, opus_int64 offset, int whence)
{
    auto& input = *static_cast<juce::InputStream*> (stream);
    auto target = static_cast<juce::int64> (offset);

    if (whence == SEEK_CUR)
        target += input.getPosition();
    else if (whence == SEEK_END)
        target += input.getTotalLength();

    if (target < 0)
        return -1;

    return input.setPosition (target) ? 0 : -1;
}

opus_int64 tellCallback (void* stream)
{
    return static_cast<opus_int64> (static_cast<juce::InputStream*> (stream)->getPosition());
}

class OpusReader : public juce::AudioFormatReader
{
public:
    OpusReader (juce::InputStream* stream, OggOpusFile* opened)
        : juce::AudioFormatReader (stream, "Opus file"), file (opened)
    {
        sampleRate = 48000.0;
        numChannels = static_cast<unsigned int> (op_channel_count (file, -1));
        bitsPerSample = 32;
        usesFloatingPointData = true;
        const auto total = op_pcm_total (file, -1);
        // An unseekable stream gives a negative total, which becomes length 0.
        lengthInSamples = total > 0 ? static_cast<juce::int64> (total) : 0;
    }

    // Runs before the base class deletes the stream, so the handle is gone while its stream still
    // exists.
    ~OpusReader() override { op_free (file); }

    // Alternates between copying from the kept block and decoding the next one. With 960 frames
    // kept from position 960, a read of 512 at 1600 copies 320 from offset 640, then finds 1920
    // equal to decoderPosition and decodes on without a seek.
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        const auto channels = static_cast<int> (numChannels);
        int done = 0;

        while (done < numSamples)
        {
            const auto wanted = startSampleInFile + done;

            // Decoded frames are kept between calls, so sequential reads never seek.
            if (wanted >= bufferStart && wanted < bufferStart + bufferCount)
            {
                const auto offset = static_cast<int> (wanted - bufferStart);
                const auto used = std::min (bufferCount - offset, numSamples - done);

                for (int c = 0; c < numDestChannels; ++c)
                {
                    if (destChannels[c] == nullptr)
                        continue;

                    // JUCE passes int pointers, but with usesFloatingPointData set they hold
                    // floats.
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;

                    if (c < channels)
                        for (int i = 0; i < used; ++i)
                            dest[i] = decoded[static_cast<std::size_t> ((offset + i) * channels + c)];
                    else
                        std::memset (dest, 0, sizeof (float) * static_cast<std::size_t> (used));
                }

                done += used;
                continue;
            }

            if (wanted != decoderPosition)
            {
                if (op_pcm_seek (file, static_cast<ogg_int64_t> (wanted)) != 0)
                    return false;

                decoderPosition = wanted;
            }

            // 5760 frames are 120 ms at 48 kHz, the longest Opus packet, so a whole packet fits;
            // the size passed on counts values over all channels.
            decoded.resize (static_cast<std::size_t> (std::max (1, channels)) * 5760);
            const auto frames = op_read_float (file, decoded.data(), static_cast<int> (decoded.size()), nullptr);

            if (frames < 0)
                return false;

            bufferStart = decoderPosition;
            bufferCount = frames;
            decoderPosition += frames;

            // Zero frames mean the end of the stream: what is left is zeroed below and the read
            // still succeeds.
            if (frames == 0)
                break;
        }

        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr && done < numSamples)
                std::memset (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done, 0,
                             sizeof (float) * static_cast<std::size_t> (numSamples - done));

        return true;
    }

private:
    OggOpusFile* file;
    juce::int64 decoderPosition = 0;
    juce::int64 bufferStart = 0;
    int bufferCount = 0;
    std::vector<float> decoded;
};
} // namespace

PluginOpusAudioFormat::PluginOpusAudioFormat() : juce::AudioFormat ("Opus file", ".opus") {}
PluginOpusAudioFormat::~PluginOpusAudioFormat() = default;

juce::Array<int> PluginOpusAudioFormat::getPossibleSampleRates() { return { 48000 }; }
juce::Array<int> PluginOpusAudioFormat::getPossibleBitDepths() { return { 32 }; }

juce::AudioFormatReader* PluginOpusAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    // There is no close callback, so op_free leaves the stream alone and its owner deletes it.
    const OpusFileCallbacks callbacks { readCallback, seekCallback, tellCallback, nullptr };
    int error = 0;
    auto* file = op_open_callbacks (sourceStream, &callbacks, nullptr, 0, &error);

    if (file == nullptr || op_channel_count (file, -1) <= 0)
    {
        if (file != nullptr)
            op_free (file);

        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }

    return new OpusReader (sourceStream, file);
}

juce::AudioFormatWriter* PluginOpusAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                                 const juce::StringPairArray&, int)
{
    return nullptr;
}

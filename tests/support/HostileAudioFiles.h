#pragma once

// Small audio files with hostile headers, built byte by byte: every way in that reads audio
// files from outside (file check, loader, capture) is tested with the same ones.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>

#include <sys/stat.h>

namespace hostileaudio
{
/** The data chunk of a 32-bit float WAV file: the frames interleaved. */
inline void writeFloatData (juce::MemoryOutputStream& out, const juce::AudioBuffer<float>& audio)
{
    const auto channels = audio.getNumChannels(), frames = audio.getNumSamples();
    out.write ("data", 4);
    out.writeInt (channels * frames * 4);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeFloat (audio.getSample (c, i));
}

/** A 32-bit float WAV file in the extensible form, with the channel mask given. */
inline juce::MemoryBlock extensibleWav (const juce::AudioBuffer<float>& audio, std::uint32_t rate, std::uint32_t mask)
{
    const auto channels = audio.getNumChannels(), frames = audio.getNumSamples();
    const auto dataBytes = static_cast<std::uint32_t> (channels * frames * 4);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (4 + 8 + 40 + 8 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (40);
    out.writeShort (static_cast<short> (0xFFFE));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * static_cast<std::uint32_t> (channels * 4)));
    out.writeShort (static_cast<short> (channels * 4));
    out.writeShort (32);
    out.writeShort (22);
    out.writeShort (32);
    out.writeInt (static_cast<int> (mask));
    // The IEEE float sub-format.
    const std::uint8_t floatFormat[16] { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 };
    out.write (floatFormat, 16);
    writeFloatData (out, audio);
    return out.getMemoryBlock();
}

/** A 32-bit float WAV file in the plain form: no channel mask. */
inline juce::MemoryBlock plainFloatWav (const juce::AudioBuffer<float>& audio, std::uint32_t rate)
{
    const auto channels = audio.getNumChannels(), frames = audio.getNumSamples();
    const auto dataBytes = static_cast<std::uint32_t> (channels * frames * 4);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (4 + 8 + 16 + 8 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * static_cast<std::uint32_t> (channels * 4)));
    out.writeShort (static_cast<short> (channels * 4));
    out.writeShort (32);
    writeFloatData (out, audio);
    return out.getMemoryBlock();
}

/** A WAV file: a fmt chunk as given and dataBytes of a quiet ramp (the data chunk may claim more). */
inline juce::MemoryBlock wav (int channels, int bits, int frames, std::uint16_t formatTag = 1, std::int64_t claimedDataBytes = -1,
                              std::uint32_t rate = 48000)
{
    const auto blockAlign = static_cast<std::uint32_t> (channels * ((bits + 7) / 8));
    const auto dataBytes = static_cast<std::uint32_t> (blockAlign * static_cast<std::uint32_t> (frames));
    const auto claimed = claimedDataBytes < 0 ? dataBytes : static_cast<std::uint32_t> (claimedDataBytes);

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + claimed));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (static_cast<short> (formatTag));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * blockAlign));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (claimed));

    for (std::uint32_t i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> ((i * 7) & 0x3F));

    return out.getMemoryBlock();
}

/** An AIFF file of 16-bit frames whose COMM chunk declares channelsField channels. */
inline juce::MemoryBlock aiff (std::uint16_t channelsField, int realChannels, int frames)
{
    const auto dataBytes = static_cast<std::uint32_t> (realChannels * 2 * frames);

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (4 + 26 + 16 + dataBytes));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (static_cast<short> (channelsField));
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian (16);
    // 48000 as an 80-bit extended float.
    const unsigned char rate[10] { 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 };
    out.write (rate, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (static_cast<int> (8 + dataBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);

    for (std::uint32_t i = 0; i < dataBytes; ++i)
        out.writeByte (static_cast<char> ((i * 5) & 0x3F));

    return out.getMemoryBlock();
}

/** A valid FLAC file of a tone, written by the framework's encoder. */
inline juce::MemoryBlock flac (int channels, int frames, int bits = 16, double rate = 48000.0)
{
    juce::AudioBuffer<float> buffer (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.25f * static_cast<float> (std::sin (0.05 * (i + 13 * c))));

    juce::MemoryBlock data;
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (data, false), rate, static_cast<unsigned int> (channels), bits, {}, 5));
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return data;
}

/** Rewrites the channel count, bit depth or total length of a FLAC file's stream header (0 keeps). */
inline juce::MemoryBlock patchFlacHeader (juce::MemoryBlock data, int channels, int bits, std::int64_t length)
{
    auto* info = static_cast<std::uint8_t*> (data.getData()) + 8;

    if (channels > 0)
        info[12] = static_cast<std::uint8_t> ((info[12] & 0xF1) | ((channels - 1) << 1));

    if (bits > 0)
    {
        info[12] = static_cast<std::uint8_t> ((info[12] & 0xFE) | (((bits - 1) >> 4) & 1));
        info[13] = static_cast<std::uint8_t> ((info[13] & 0x0F) | (((bits - 1) & 15) << 4));
    }

    if (length > 0)
    {
        info[13] = static_cast<std::uint8_t> ((info[13] & 0xF0) | ((length >> 32) & 15));
        for (int k = 0; k < 4; ++k)
            info[14 + k] = static_cast<std::uint8_t> (length >> (24 - 8 * k));
    }

    return data;
}

/** A pipe with no writer: a reader that opens it waits for ever. */
inline bool makeFifo (const juce::File& file)
{
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}
} // namespace hostileaudio

#pragma once

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace audiofiletest
{
/** A folder of its own per test, removed afterwards. */
struct TempFolder
{
    TempFolder() : folder (juce::File::createTempFile ("zyv-audiofile")) { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
    juce::File folder;
};

/** A stereo sine of amplitude 0.5 (or a custom fill) of a length at a rate. */
inline juce::AudioBuffer<float> makeTone (int channels, int length, double rate, double frequency = 997.0, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));
    return buffer;
}

/** Writes a buffer with a JUCE format; bits 32 on WAV is float. */
inline bool writeFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits,
                       int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned int> (buffer.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 32)
{
    juce::WavAudioFormat wav;
    return writeFile (wav, file, buffer, rate, bits);
}

/** Reads a whole file back; an empty buffer when it cannot. */
inline juce::AudioBuffer<float> readFile (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    juce::AudioBuffer<float> buffer;
    if (reader == nullptr)
        return buffer;

    buffer.setSize (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = static_cast<int> (reader->bitsPerSample) * (reader->usesFloatingPointData ? -1 : 1);
    return buffer;
}

/** A processor as a host would have it: rate and block size known, prepared. */
struct Fixture
{
    explicit Fixture (double rate = 48000.0, int block = 512) : processor (std::make_unique<LoudnessAudioProcessor> ("ZYVTest"))
    {
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    LoudnessAudioFile& file() { return processor->getAudioFile(); }
    LoudnessAudioFilePlaybackState& player() { return processor->getPlaybackState(); }
    Loudness& engine() { return processor->getLoudness(); }

    /** One host block under the callback lock, as hosts call it. */
    void processHostBlock (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        const juce::ScopedLock lock (processor->getCallbackLock());
        processor->processBlock (buffer, midi);
    }

    std::unique_ptr<LoudnessAudioProcessor> processor;
};

/** Whether ffmpeg runs here (it makes the MP3 and Opus fixtures). */
inline bool convertWithFfmpeg (const juce::File& input, const juce::File& output, const juce::String& codec)
{
    juce::ChildProcess process;
    const juce::StringArray command { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input.getFullPathName(),
                                      "-c:a", codec, "-b:a", "192k", output.getFullPathName() };
    if (! process.start (command))
        return false;
    process.waitForProcessToFinish (60000);
    return process.getExitCode() == 0 && output.existsAsFile();
}
} // namespace audiofiletest

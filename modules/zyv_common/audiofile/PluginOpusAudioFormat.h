#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Reads Ogg Opus files (".opus") through libopusfile, at 48 kHz in floating point; writes nothing. */
class PluginOpusAudioFormat : public juce::AudioFormat
{
public:
    PluginOpusAudioFormat();
    ~PluginOpusAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** A reader over the stream, or nullptr when it holds no Opus stream (the stream is deleted then when asked). */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** No Opus writer: always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};

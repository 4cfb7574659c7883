#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/** The decoded samples of one audio file and what its reader said about it. */
class PluginAudioFileData
{
public:
    PluginAudioFileData() = default;
    virtual ~PluginAudioFileData() = default;

    /** Rate, channel count and layout from the reader; the length given, or the reader's for a negative one. */
    void setFormatInfo (juce::AudioFormatReader& reader, std::int64_t length);

    /**
        Reads the whole file from reader sample firstSample on, in blocks of at most blockSize, then
        pads with zeros to whole blocks. The progress hears position / length before each block;
        false cancels. False for a bad block size, channel count or length, a failed allocation or read.
    */
    bool readAll (juce::AudioFormatReader& reader, int blockSize, std::int64_t firstSample,
                  const std::function<bool (double)>& progress);

    /** Whether a length fits the 32-bit sample counts and a rate the supported range. */
    static juce::String checkFormat (std::int64_t length, double rate, int channels);

    juce::AudioFormatManager formatManager;
    juce::AudioBuffer<float> samples;
    std::vector<juce::File> files;
    std::int32_t numChannels = 0;
    std::int32_t lengthInSamples = 0;
    double sampleRate = 0.0;
    std::optional<juce::AudioChannelSet> channelLayout;

    /** Rates a file may have. */
    static constexpr double minimumRate = 8000.0, maximumRate = 384000.0;
    /** Channels a file may have. */
    static constexpr int maximumChannels = 64;
};

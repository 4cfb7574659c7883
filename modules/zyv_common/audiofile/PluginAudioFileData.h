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

    /** Sizes samples for a read in blocks of blockSize (readAll's first step); false as readAll's. */
    bool prepareRead (int blockSize);

    /**
        Reads the next run of whole blocks from offset on (readAll's loop, one run at a time), padding
        with zeros after the last. Answers how many samples are now ready (the padded length once done),
        or -1 when the read failed or the progress cancelled.
    */
    std::int64_t readRun (juce::AudioFormatReader& reader, int blockSize, std::int64_t firstSample, std::int64_t offset,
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

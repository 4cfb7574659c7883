#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>

class LoudnessAudioFile;
class LoudnessAudioProcessor;

/** One player of the loaded audio file; its fade state is 0 while no fade runs. */
class LoudnessAudioFilePlaybackState
{
public:
    /** No fade. */
    explicit LoudnessAudioFilePlaybackState (LoudnessAudioProcessor& owner) noexcept : processor (&owner) {}

    /** The fade state: any value but 0 makes the processor's blocks offline. */
    std::int32_t getFadeState() const noexcept { return fadeState.load(); }

    /** The processor the player feeds. */
    LoudnessAudioProcessor* getProcessor() const noexcept { return processor; }

    /** Takes up the host's channel set and the processor's rate and block size for playing the loaded file. */
    void prepare (const LoudnessAudioFile* file, std::optional<juce::AudioChannelSet> set, double rate, int blockSize)
    {
        loadedFile = file;
        channelSet = std::move (set);
        sampleRate = rate;
        maximumBlockSize = blockSize;
    }

    /** The channel set of the last prepare, if one was given. */
    const std::optional<juce::AudioChannelSet>& getChannelSet() const noexcept { return channelSet; }

    /** The sample rate of the last prepare. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** The block size of the last prepare. */
    int getMaximumBlockSize() const noexcept { return maximumBlockSize; }

private:
    LoudnessAudioProcessor* processor;
    const LoudnessAudioFile* loadedFile = nullptr;
    std::optional<juce::AudioChannelSet> channelSet;
    double sampleRate = 0.0;
    int maximumBlockSize = 0;
    std::atomic<std::int32_t> fadeState { 0 };

    LoudnessAudioFilePlaybackState (const LoudnessAudioFilePlaybackState&) = delete;
    LoudnessAudioFilePlaybackState& operator= (const LoudnessAudioFilePlaybackState&) = delete;
};

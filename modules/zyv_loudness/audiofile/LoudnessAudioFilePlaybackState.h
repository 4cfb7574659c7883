#pragma once

#include "zyv_common/audiofile/PluginAudioFilePlaybackState.h"
#include "zyv_common/audiofile/R8brainPositionableAudioSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>

class LoudnessAudioFile;
class LoudnessAudioProcessor;

/**
    The player of the processor's loaded file: a positionable source whose blocks are the file's
    samples run through the engine, behind a resampler when the rates differ, faded over 150 ms
    and mapped onto the output layout. It plays while its own playing flag is set or a fade runs.
*/
class LoudnessAudioFilePlaybackState : public juce::PositionableAudioSource,
                                       public PluginAudioFilePlaybackState
{
public:
    /** Idle, no file, position 0. */
    explicit LoudnessAudioFilePlaybackState (LoudnessAudioProcessor& owner) noexcept;
    ~LoudnessAudioFilePlaybackState() override;

    /**
        Attaches a file (or none) for an output set and rate: rebuilds the channel map, the total
        length (file plus engine latency) and the resampler when the rates differ. Takes the
        processor's callback lock, so an audio block never sees half a preparation.
    */
    void prepare (LoudnessAudioFile* file, const std::optional<juce::AudioChannelSet>& hostSet,
                  const std::optional<juce::AudioChannelSet>& fileLayout, int fileChannels, int fileLength,
                  double outputRate, double fileRate, int blockSize);

    /** The processor the player feeds. */
    LoudnessAudioProcessor* getProcessor() const noexcept { return processor; }
    /** The attached file, nullptr while released. */
    LoudnessAudioFile* getFile() const noexcept { return file.load(); }

    /** The fade state as a number: any value but 0 makes the processor's blocks offline. */
    std::int32_t getFadeState() const noexcept { return static_cast<std::int32_t> (get()); }
    /** The fade is a fade-out. */
    bool isFadeOut() const noexcept { return get() == AudioFadeState::FadeOut; }
    /** The player's own playing flag (set by start, cleared by stop). */
    bool isPlayingFlagSet() const noexcept { return playing.load(); }
    /** Sets the player's own playing flag. */
    void setPlayingFlag (bool shouldPlay) noexcept { playing.store (shouldPlay); }

    /** Whether the next render takes a pre-roll. */
    bool isSeekPending() const noexcept { return seekPending.load(); }
    /** The file length plus the engine latency. */
    std::int32_t getTotalLengthSamples() const noexcept { return totalLength.load(); }
    /** The resampler, nullptr at equal rates. */
    R8brainPositionableAudioSource* getResampler() noexcept { return resampler.has_value() ? &*resampler : nullptr; }

    //==============================================================================
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    /** Renders the file through the engine when a file is attached, else silence. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    /** Stores the read position, limited to 0 .. 2147483647. */
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return readPosition.load(); }
    juce::int64 getTotalLength() const override { return totalLength.load(); }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

private:
    friend class LoudnessAudioFile;

    LoudnessAudioProcessor* processor;
    std::atomic<LoudnessAudioFile*> file { nullptr };
    std::optional<R8brainPositionableAudioSource> resampler;
    std::atomic<std::int32_t> totalLength { 0 };
    std::atomic<bool> seekPending { false };
    std::atomic<bool> playing { false };

    LoudnessAudioFilePlaybackState (const LoudnessAudioFilePlaybackState&) = delete;
    LoudnessAudioFilePlaybackState& operator= (const LoudnessAudioFilePlaybackState&) = delete;
};

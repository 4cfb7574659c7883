#pragma once

#include "zyv_common/audiofile/PluginAudioFileStates.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** A player's fade: its state machine and how far the running fade has come. */
class PluginAudioFileFilterState : public StateMachine<AudioFadeState>
{
public:
    ~PluginAudioFileFilterState() override = default;

    /** The fade length in samples: 150 ms at the rate, truncated. */
    static int getFadeLength (double sampleRate) noexcept;

    /** Starts a fade-in; a running fade-out turns round at the mirrored position. */
    void startFadeIn (double sampleRate);
    /** Starts a fade-out; a running fade-in turns round at the mirrored position. */
    void startFadeOut (double sampleRate);

    /**
        Applies the running fade to a block in place and advances it. A fade-out silences what
        follows its end; at its end it becomes a fade-in from 0 with restartWithFadeIn, else idle.
        A length of 0 completes the fade at once.
    */
    void applyFade (juce::AudioBuffer<float>& buffer, int fadeLength, bool restartWithFadeIn);

    /** Samples of the running fade already applied. */
    std::int32_t getFadePosition() const noexcept { return fadePosition.load(); }
    /** Back to idle at position 0. */
    void resetFade();

protected:
    std::atomic<std::int32_t> fadePosition { 0 };
};

/** Waits of the file tasks. */
struct PluginAudioFileWorker
{
    /** Sleeps 150 ms (the fade's length), resuming the rest when interrupted. */
    static void pause150();
};

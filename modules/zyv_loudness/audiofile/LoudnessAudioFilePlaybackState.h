#pragma once

#include <atomic>
#include <cstdint>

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

private:
    LoudnessAudioProcessor* processor;
    std::atomic<std::int32_t> fadeState { 0 };

    LoudnessAudioFilePlaybackState (const LoudnessAudioFilePlaybackState&) = delete;
    LoudnessAudioFilePlaybackState& operator= (const LoudnessAudioFilePlaybackState&) = delete;
};

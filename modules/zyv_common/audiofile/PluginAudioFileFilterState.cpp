/*
 * Fades audio with a linear gain ramp that carries on from block to block. The state gives the
 * direction and fadePosition the samples already done; the start methods set both, and applyFade
 * advances them until the fade ends. The start methods take a rate but applyFade takes a length,
 * so callers should pass getFadeLength of the same rate, or a turned fade jumps in gain.
 */
#include "zyv_common/audiofile/PluginAudioFileFilterState.h"

#include <algorithm>
#include <chrono>
#include <thread>

int PluginAudioFileFilterState::getFadeLength (double sampleRate) noexcept
{
    const auto length = sampleRate * 0.15;
    // The range is tested before the cast, which is undefined for values an int cannot hold. A
    // rate of 44100 gives 6615; zero, negative and NaN rates give 0.
    return length > 0.0 && length < 2147483647.0 ? static_cast<int> (length) : 0;
}

void PluginAudioFileFilterState::startFadeIn (double sampleRate)
{
    const auto length = getFadeLength (sampleRate);

    switch (get())
    {
        case AudioFadeState::Idle:
            fadePosition.store (0);
            setState (AudioFadeState::FadeIn);
            break;
        case AudioFadeState::FadeOut:
            // Keeps the gain continuous: 1800 samples into a fade-out of 7200 the gain is 0.75,
            // and a fade-in has that same gain at 5400. The lower bound covers a length now
            // shorter than the position.
            fadePosition.store (std::max (0, length - fadePosition.load()));
            setState (AudioFadeState::FadeIn);
            break;
        case AudioFadeState::FadeIn:
            break;
    }
}

void PluginAudioFileFilterState::startFadeOut (double sampleRate)
{
    const auto length = getFadeLength (sampleRate);

    switch (get())
    {
        case AudioFadeState::Idle:
            fadePosition.store (0);
            setState (AudioFadeState::FadeOut);
            break;
        case AudioFadeState::FadeIn:
            fadePosition.store (std::max (0, length - fadePosition.load()));
            setState (AudioFadeState::FadeOut);
            break;
        case AudioFadeState::FadeOut:
            break;
    }
}

void PluginAudioFileFilterState::resetFade()
{
    setState (AudioFadeState::Idle);
    fadePosition.store (0);
}

void PluginAudioFileFilterState::applyFade (juce::AudioBuffer<float>& buffer, int fadeLength, bool restartWithFadeIn)
{
    // Read once, so the ramp and the closing transition agree on the direction.
    const auto current = get();

    if (current == AudioFadeState::Idle)
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto position = fadePosition.load();

    // An empty fade has nothing to ramp: it ends at once.
    if (fadeLength <= 0)
    {
        if (current == AudioFadeState::FadeOut && ! buffer.hasBeenCleared())
            buffer.clear();

        fadePosition.store (0);
        setState (current == AudioFadeState::FadeOut && restartWithFadeIn ? AudioFadeState::FadeIn : AudioFadeState::Idle);
        return;
    }

    const auto remaining = std::max (0, fadeLength - position);
    // At position 7000 of 7200, a block of 512 gets only 200 ramped samples. After a fade-in the
    // other 312 stay at full gain; after a fade-out they are cleared.
    const auto count = std::min (remaining, numSamples);
    const auto length = static_cast<float> (fadeLength);

    if (current == AudioFadeState::FadeIn)
    {
        if (numChannels > 0 && ! buffer.hasBeenCleared() && count > 0)
            buffer.applyGainRamp (0, count, static_cast<float> (position) / length,
                                  static_cast<float> (position + count) / length);
    }
    else if (! buffer.hasBeenCleared())
    {
        // Reached when the length passed is no longer than the position, so the ramp is already
        // over.
        if (remaining == 0)
        {
            buffer.clear();
        }
        else
        {
            buffer.applyGainRamp (0, count, 1.0f - static_cast<float> (position) / length,
                                  1.0f - static_cast<float> (position + count) / length);

            if (count < numSamples)
                for (int c = 0; c < numChannels; ++c)
                    buffer.clear (c, count, numSamples - count);
        }
    }

    const auto newPosition = position + count;

    if (newPosition >= fadeLength)
    {
        fadePosition.store (0);
        // A restarted fade-in begins with the next block; the rest of this one stays silent.
        setState (current == AudioFadeState::FadeOut && restartWithFadeIn ? AudioFadeState::FadeIn : AudioFadeState::Idle);
    }
    else
    {
        fadePosition.store (newPosition);
    }
}

// Blocks the calling thread, so it does not belong in an audio callback. The steady clock keeps
// changes of the system time from altering the wait.
void PluginAudioFileWorker::pause150()
{
    // sleep_for resumes after a signal on its own; the deadline makes sure of it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (150);

    while (std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_until (end);
}

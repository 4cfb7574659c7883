#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Writes a buffer as a 24-bit WAV or FLAC file; an empty layout declares only the channel count. */
bool writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& samples, int sampleRate, bool flac,
                            const juce::AudioChannelSet& layout = juce::AudioChannelSet());

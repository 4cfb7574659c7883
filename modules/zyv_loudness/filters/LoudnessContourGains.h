#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** Gain in dB of a contour type at a frequency in Hz and, for the equal-loudness types, a level in phon. */
float getContourGainDb (int type, float frequencyHz, float levelPhon) noexcept;

/** The same gain as a linear factor. */
float getContourGain (int type, float frequencyHz, float levelPhon) noexcept;

/** The reference sound-pressure level under "spl" of a settings object; 83 when missing or not finite. */
float getContourReferenceSpl (const juce::var& settings);

/** The named reference levels of a JSON text {"spl": [{"name", "spl"}...]}; empty when it does not parse. */
std::vector<std::pair<juce::String, float>> readSplValues (const juce::String& jsonText);

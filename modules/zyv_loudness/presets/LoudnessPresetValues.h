#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Readers of the values a preset holds. Presets come from files as well as from the
// factory, so a value is taken only when it can stand in its parameter: finite,
// within the parameter's full range, and for the unranged parameters that size
// buffers (the attack budget, the guard window) within fixed bounds. Anything else
// reads as nothing and the parameter keeps its value.

/** A JSON value as a finite number: numbers and bools as they are, text read as a number (no number: 0). */
std::optional<double> readPresetNumber (const juce::var& value);
/** An integer parameter's value (fractions truncated toward zero), when it can stand. */
std::optional<int> readPresetInt (int index, const juce::var& value);
/** A float parameter's value times scale, when the product can stand. */
std::optional<float> readPresetFloat (int index, const juce::var& value, float scale);
/** A boolean parameter's value: a bool, or a number that counts as true when not 0. */
std::optional<bool> readPresetBool (const juce::var& value);

#pragma once

#include <juce_data_structures/juce_data_structures.h>

class Loudness;

/** Writes "presetMatchHint", "loadedPresetForcesLoadPresetRanges" and the arrangement override, without undo. */
void writePresetLoadState (juce::ValueTree& tree, Loudness& engine, juce::ValueTree::Listener* listenerToExclude);

/** Reads the preset-load extras back and takes over the legacy keys of older states. */
void readPresetLoadState (juce::ValueTree& tree, Loudness& engine);

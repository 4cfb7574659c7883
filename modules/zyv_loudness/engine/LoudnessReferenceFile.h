#pragma once

#include "zyv_loudness/measurement/store/LoudnessReferenceDistribution.h"

class Loudness;

/** Reads and fast-analyses a file on an engine configured like the given one, and moves the
    distribution into out; false (out unchanged) on failure or cancel. */
bool loadReferenceFile (LoudnessReferenceDistribution& out, const juce::String& path, const Loudness& engine,
                        juce::AudioFormatManager& formats,
                        const LoudnessReferenceDistribution::ProgressCallback& progress = [] (double) { return true; });

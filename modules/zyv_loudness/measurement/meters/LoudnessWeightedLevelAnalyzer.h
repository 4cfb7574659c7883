#pragma once

#include "zyv_common/dsp/PluginMovingSum.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/meters/LoudnessWeightedLevelAnalysis.h"
#include "zyv_loudness/measurement/r128/LoudnessWeightingFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/**
    Describes how loud a piece of audio is over its whole length: the loudness of a sliding
    window through one meter weighting, taken every hop and kept when it reaches an absolute
    gate, beside the integrated loudness of the same audio from an inner meter bank.
*/
class LoudnessWeightedLevelAnalyzer
{
public:
    LoudnessWeightedLevelAnalyzer() = default;

    /** Checks and takes the first six fields of settings; false for unusable arguments. */
    bool prepare (int numChannels, const LoudnessWeightedLevelAnalysis& settings, double newSampleRate);

    /** Starts the analysis again with the same settings. */
    void reset();

    /** Analyses samples start..start+count-1 of every channel; false (nothing changed) for unusable arguments. */
    bool processBlock (const juce::AudioBuffer<float>& buffer, int start, int count);

    /** The weight of channel index of numChannels channels in the window energy. */
    static double getChannelWeight (int index, int numChannels) noexcept;

    /** The settings of the last preparation. */
    const LoudnessWeightedLevelAnalysis& getSettings() const noexcept { return settings; }
    /** The window levels that passed the gate, in time order. */
    const std::vector<double>& getLevels() const noexcept { return levels; }
    /** The inner bank that measures the linked integrated loudness. */
    const LoudnessMeterBank& getMeterBank() const noexcept { return bank; }
    /** The window length in samples. */
    int getWindowSamples() const noexcept { return windowSamples; }
    /** The hop in samples. */
    int getHopSamples() const noexcept { return hopSamples; }
    /** Samples analysed since the last reset. */
    std::int64_t getSampleCounter() const noexcept { return sampleCounter; }

private:
    void prepareBank();

    LoudnessWeightedLevelAnalysis settings;
    LoudnessWeightingFilter filter;
    LoudnessMeterBank bank;
    std::vector<double> filteredBlock;
    PluginMovingSum windowSum;
    std::vector<double> levels;
    std::int64_t sampleCounter = 0;
    double sampleRate = 0.0;
    int channels = 0, windowSamples = 0, hopSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessWeightedLevelAnalyzer)
};

/** The record of an analyser: its settings, percentile levels, kept-level count and integrated loudness. */
LoudnessWeightedLevelAnalysis computeWeightedLevelAnalysis (const LoudnessWeightedLevelAnalyzer& analyzer);

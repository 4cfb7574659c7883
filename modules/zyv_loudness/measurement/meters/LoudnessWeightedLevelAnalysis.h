#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>
#include <vector>

/**
    The result of a weighted-level analysis: the settings it ran with, the window levels
    at two percentiles and their midpoint, how many window levels passed the gate, and the
    integrated loudness of the same audio. The field names are also its JSON keys.
*/
struct LoudnessWeightedLevelAnalysis
{
    /** Meter weighting: 0 "k-weighting", 1 "ecma-418", 2 "itu-468", 3 "a-weighting", 4 "c-weighting". */
    std::int32_t contour = 0;
    /** The sliding window and its hop, in seconds. */
    double windowSeconds = 0.0, hopSeconds = 0.0;
    /** The two percentiles, as fractions 0..1. */
    double lowerPercentile = 0.0, upperPercentile = 0.0;
    /** Window levels below this (LUFS) are not kept. */
    double absoluteGateDb = 0.0;
    /** The midpoint of the two percentile levels (LUFS). */
    double distributionLevelDb = -std::numeric_limits<double>::infinity();
    /** The window levels at the two percentiles (LUFS). */
    double lowerPercentileLevelDb = -std::numeric_limits<double>::infinity();
    double upperPercentileLevelDb = -std::numeric_limits<double>::infinity();
    /** The integrated loudness of the same audio; minus infinity when unknown. */
    double integratedLufs = -std::numeric_limits<double>::infinity();
    /** The number of window levels that passed the gate. */
    std::int32_t momentaryMeasurementCount = 0;

    /** True for a known contour, usable settings, finite ordered levels and at least one kept level. */
    bool isValid() const noexcept;
};

/** The JSON "algorithm" of a weighted-level analysis record. */
extern const char* const weightedLevelAnalysisAlgorithm;

/** The JSON object of a record. */
juce::var writeWeightedLevelAnalysis (const LoudnessWeightedLevelAnalysis& analysis);

/** Reads a record; on failure sets error, returns false and leaves out untouched. */
bool readWeightedLevelAnalysis (LoudnessWeightedLevelAnalysis& out, const juce::var& json, juce::String& error);

/** The name of a meter weighting (0..4), empty for any other index. */
juce::String getWeightingName (int weighting);

/** The index of an exactly matching weighting name; false (index untouched) for any other text. */
bool parseWeightingName (const juce::String& name, int& index);

/** The linearly interpolated value at a fraction (clamped to 0..1) of an ascending list. */
double interpolatePercentile (const std::vector<double>& sorted, double fraction);

/** The loudness of a mean-square energy: 10 log10(energy) - 0.691. */
double loudnessFromEnergy (double energy);

/** y - x when both are finite, else 0. */
double levelDifference (double x, double y);

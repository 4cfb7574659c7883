#pragma once

#include "zyv_loudness/filters/LoudnessContourType.h"

/** Constant gain curves of every contour type, in dB relative to 1 kHz (generated data). */
struct LoudnessContourTables
{
    /** Points of the frequency axis: 20 Hz x 1000^(i / 511). */
    static constexpr int numFrequencies = 512;
    /** Levels of the equal-loudness contours: 20 to 120 phon in steps of 10. */
    static constexpr int numLevels = 11;
    /** One curve per single-level type plus one per level of each equal-loudness type. */
    static constexpr int numCurves = 6 + 3 * numLevels;

    /** The frequency axis in Hz, rising. */
    static const float frequencies[numFrequencies];
    /** The level axis in phon, rising. */
    static const float levels[numLevels];
    /** The curves, in type order; an equal-loudness type's curves run from the lowest level up. */
    static const float curves[numCurves][numFrequencies];

    /** Index of a type's first curve in curves; -1 for values that are not a contour type. */
    static constexpr int getFirstCurve (int type) noexcept
    {
        constexpr int first[LoudnessContourType::LOUDNESS_CONTOUR_COUNT] = { 0, 1, 2, 3, 14, 25, 36, 37, 38 };
        return type >= 0 && type < LoudnessContourType::LOUDNESS_CONTOUR_COUNT ? first[type] : -1;
    }
};

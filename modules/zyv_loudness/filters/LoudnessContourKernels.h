#pragma once

#include "zyv_loudness/resources/EmbeddedResources.h"

#include <functional>
#include <vector>

/** Where the FIR contour takes its stored kernels from: (contour type, level index, kernel rate) to a record or null. */
using LoudnessContourKernelSource = std::function<const StoredKernel* (int contourType, int level, double kernelRate)>;

/** The module's own kernel store (it holds none, so every level reads as missing). */
const StoredKernel* findShippedContourKernel (int contourType, int level, double kernelRate);

/** Number of loudness levels of a contour type: 11 for the equal-loudness types, 1 for the others, 0 for unknown values. */
int getContourLevelCount (int contourType) noexcept;

/** The two loudness levels a reference level mixes and the weight of the upper one. */
struct LoudnessContourLevelMix
{
    int lower = 0;
    int upper = 0;
    double fraction = 0.0;
};

/** Level i stands for 20 + 10 i phon: below 20 (or not a number) the lowest level, from 120 the last,
    in between the two neighbours. With one level always level 0. */
LoudnessContourLevelMix getContourLevelMix (int levels, float referenceSpl) noexcept;

/** The rate kernels are stored for: 22050, 32000, 44100 or 48000 when the sample rate is within 0.001 Hz of it, else 192000. */
double getContourKernelRate (double sampleRate) noexcept;

/** Mirrors a stored half kernel (outer tap first, centre last, after the gain) into the whole
    symmetric kernel of 2m - 1 taps; writes the level gain. Throws std::length_error for a
    record shorter than 8 bytes, which holds no tap. */
std::vector<double> mirrorStoredKernel (const StoredKernel& record, float& gainDb);

/** Converts a linear-phase kernel from kernelRate to sampleRate: ceil(N x fs / kr) taps, centred
    like the input, scaled by kr / fs so its gain does not change. Throws std::runtime_error when
    the resampler fails. */
std::vector<double> resampleContourKernel (const std::vector<double>& kernel, double kernelRate, double sampleRate);

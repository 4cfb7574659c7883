#pragma once

#include "zyv_loudness/measurement/r128/LoudnessContourIIR.h"

/** The eight standard rates the tabled weightings are made for, in ascending order. */
extern const double loudnessStandardRates[8];

/** The index (0..7) of the standard rate nearest to a sample rate; a tie goes to the lower rate. */
int getNearestStandardRateIndex (double sampleRate) noexcept;

/** Designs the matched-pole A-weighting, 0 dB at 1 kHz. */
void designAWeighting (LoudnessContourIIR& filter, int numChannels, double sampleRate);

/** Designs the matched-pole C-weighting, 0 dB at 1 kHz. */
void designCWeighting (LoudnessContourIIR& filter, int numChannels, double sampleRate);

/** Designs the ITU-R 468 weighting from the analogue prototype of the nearest standard rate, +12.2 dB at 6.3 kHz. */
void designItu468 (LoudnessContourIIR& filter, int numChannels, double sampleRate);

/** Designs the ECMA-418 outer- and middle-ear weighting from the section table of the nearest standard rate. */
void designEcma418 (LoudnessContourIIR& filter, int numChannels, double sampleRate);

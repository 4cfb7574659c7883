#pragma once

#include "zyv_loudness/filters/LoudnessEQ.h"

/** A smoothing record's initial state: reset-default settings, rates and noise cleared, not initialised. */
void initFilterSmoothing (LoudnessEQ::Smoother& smoother) noexcept;

/**
    One smoothing step of an equaliser channel toward target: the first step takes the
    target as it is; later ones snap the dB values to the dithered grid, copy the discrete
    fields and move every continuous value by one block, then limit them. Returns the
    smoothed settings.
*/
LoudnessEQ::Settings smoothEQSettings (LoudnessEQ::Smoother& smoother, const LoudnessEQ::Settings& target,
                                       const LoudnessSmoothingTimes& times, std::int64_t token, int seedIndex,
                                       double sampleRate, float ditherStrength) noexcept;

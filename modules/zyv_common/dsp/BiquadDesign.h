#pragma once

#include "zyv_common/dsp/BiquadSection.h"
#include "zyv_common/dsp/BiquadSectionFloat.h"

#include <complex>

// Section designers after the Audio EQ Cookbook (bilinear transform with prewarping). Each one
// overwrites b0, b1, b2, a1, a2 only, computing in double precision; callers keep f below fs / 2.

/** First-order low-pass at f. */
void designFirstOrderLowPass (BiquadSection& section, double fs, float f) noexcept;
/** First-order low-pass at f, single-precision section. */
void designFirstOrderLowPass (BiquadSectionFloat& section, double fs, float f) noexcept;
/** First-order high-pass at f. */
void designFirstOrderHighPass (BiquadSection& section, double fs, float f) noexcept;
/** First-order high-pass at f, single-precision section. */
void designFirstOrderHighPass (BiquadSectionFloat& section, double fs, float f) noexcept;
/** Second-order low-pass at f with quality q. */
void designLowPass (BiquadSection& section, double fs, float f, float q) noexcept;
/** Second-order low-pass, single-precision section. */
void designLowPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept;
/** Second-order high-pass at f with quality q. */
void designHighPass (BiquadSection& section, double fs, float f, float q) noexcept;
/** Second-order high-pass, single-precision section. */
void designHighPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept;
/** Peaking (bell) section: gainDb at f, bandwidth from q. */
void designPeak (BiquadSection& section, double fs, float f, float q, float gainDb) noexcept;
/** Peaking section, single-precision section. */
void designPeak (BiquadSectionFloat& section, double fs, float f, float q, float gainDb) noexcept;
/** Band-pass with 0 dB at its centre f. */
void designBandPass (BiquadSection& section, double fs, float f, float q) noexcept;
/** Band-pass, single-precision section. */
void designBandPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept;
/** Notch at f. */
void designNotch (BiquadSection& section, double fs, float f, float q) noexcept;
/** Low shelf of gainDb below f; slope is the shelf slope S (limited to keep the design real). */
void designLowShelf (BiquadSection& section, double fs, float f, float slope, float gainDb) noexcept;
/** Low shelf, single-precision section. */
void designLowShelf (BiquadSectionFloat& section, double fs, float f, float slope, float gainDb) noexcept;
/** High shelf of gainDb above f; slope as for the low shelf. */
void designHighShelf (BiquadSection& section, double fs, float f, float slope, float gainDb) noexcept;
/** High shelf, single-precision section. */
void designHighShelf (BiquadSectionFloat& section, double fs, float f, float slope, float gainDb) noexcept;

/** Copies the five coefficients into a single-precision section, keeping its state. */
void toFloatSection (BiquadSectionFloat& floatSection, const BiquadSection& section) noexcept;

/** Butterworth layout of a cascade of the given order: count second-order Qs into q, plus a first-order flag.
    Entries of q past count are left as the caller filled them. */
void computeButterworthQ (int order, float (&q)[4], int& count, bool& firstOrder) noexcept;

/** Limits a design frequency to min (20 Hz, limit) .. limit, limit = ratio x fs / 2; fs <= 0 passes f through. */
float clampNormalizedFrequency (float f, double fs, float ratio) noexcept;

/** lo when x < lo, else min (hi, x). */
float clampToRange (float x, float lo, float hi) noexcept;

/** Q of an equaliser band: 0.2..20, and with adaptive Q raised tenfold per 26 dB of gain. */
float limitBandQ (bool adaptiveQ, float q, float gainDb) noexcept;

/** Complex response of a section at w radians per sample; the caller decides about zero denominators. */
std::complex<double> getComplexResponse (const BiquadSection& section, double w) noexcept;

/** Complex response of a single-precision section, evaluated in double precision. */
std::complex<double> getComplexResponse (const BiquadSectionFloat& section, double w) noexcept;

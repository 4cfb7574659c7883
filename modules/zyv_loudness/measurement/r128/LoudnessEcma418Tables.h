#pragma once

/** Sections per rate of the ECMA-418 meter weighting. */
constexpr int loudnessEcma418NumSections = 22;

/** The ECMA-418 cascades, one per standard rate (22.05 to 192 kHz ascending), each section {b0, b1, b2, a1, a2}. */
extern const double loudnessEcma418Sections[8][loudnessEcma418NumSections][5];

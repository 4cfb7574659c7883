#pragma once

#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <optional>

class Loudness;
class LoudnessDistribution;
class LoudnessHistograms;
class LoudnessOptimizationState;
class LoudnessTimeline;
class LoudnessTimelineCellRef;

// How an optimised file is steered while it plays, where steering is on (the optimisation's self
// tests fill the tables and turn it on): each block goes from the measured source range toward its
// place in the distribution range of its measurement type and channel. Off, the transfer curve steers.

/**
    The ranges an optimised file is steered between on a channel of a type (0..11): the
    measured source range and the distribution range of that channel (row 0 for a linked
    type); nothing when steering is off or the tables hold no row for it.
*/
std::optional<LoudnessCurveRanges> getOptimizationRanges (const LoudnessOptimizationState& state, int type, int channel) noexcept;

/** Where the optimisation puts a block of the loaded file: its percentile mapped into the
    distribution range of its type and channel; minus infinity without a source level. */
float getDistributionTarget (Loudness& engine, int type, int channel, float sourceLevel, float percentile) noexcept;

/** Stores a timeline cell's target, moving it in the level histograms. */
void writeDistributionTarget (LoudnessHistograms& levelSet, LoudnessTimelineCellRef cell, int kind, int channel, float target);

/**
    Writes the distribution target of every cell of an optimised timeline that has not been
    played (it has no output yet) into the target series; played cells keep the target they
    were steered toward. The caller holds the analysis and history locks.
*/
void deriveDistributionTargets (Loudness& engine, LoudnessTimeline& timeline, LoudnessHistograms& levelSet);

/**
    deriveDistributionTargets on the engine's analysis timeline under its locks, once an
    optimisation has been written (phase 5): readers call it so that targets not yet played
    follow distribution and measured ranges changed since.
*/
void refreshDistributionTargets (Loudness& engine);

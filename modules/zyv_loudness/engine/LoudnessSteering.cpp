/*
 * Works out where steering puts each block of an optimised file, and keeps the timeline's target
 * series and the level histograms in step with it. A source level and percentile are mapped
 * through the ranges looked up for the type and channel, and the outcome is stored in the cell. A
 * refresh takes the locks, then walks the timeline and updates the cells that have no finite
 * output.
 */
#include "zyv_loudness/engine/LoudnessSteering.h"

#include "zyv_loudness/engine/Loudness.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
}

std::optional<LoudnessCurveRanges> getOptimizationRanges (const LoudnessOptimizationState& state, int type, int channel) noexcept
{
    if (! state.isDistributionSteering() || type < 0 || type >= LOUDNESS_TYPE_ALL || channel < 0)
        return std::nullopt;

    // A linked type shares row 0: channel 3 reads row 0 when linked and row 3 otherwise.
    const auto row = static_cast<std::size_t> (LoudnessParams::isChannelLinked (type) ? 0 : channel);

    if (row >= state.measuredRanges.size() || row >= state.distributionBounds.size())
        return std::nullopt;

    const auto& source = state.measuredRanges[row].pairs[static_cast<std::size_t> (type)];
    const auto& bounds = state.distributionBounds[row].pairs[static_cast<std::size_t> (type)];
    return LoudnessCurveRanges { source.first, source.second, bounds.first, bounds.second };
}

float getDistributionTarget (Loudness& engine, int type, int channel, float sourceLevel, float percentile) noexcept
{
    const auto ranges = getOptimizationRanges (engine, type, channel);

    if (! ranges.has_value() || ! std::isfinite (sourceLevel))
        return minusInfinity;

    // The target bounds go in before the source bounds, the reverse of the order in which
    // getOptimizationRanges fills the struct.
    return mapToTargetLevelInRanges (engine.getDistribution(), type, sourceLevel, percentile, ranges->targetMin, ranges->targetMax,
                                     ranges->sourceMin, ranges->sourceMax);
}

void writeDistributionTarget (LoudnessHistograms& levelSet, LoudnessTimelineCellRef cell, int kind, int channel, float target)
{
    const auto old = cell[MEASUREMENT_TYPE_TARGET];

    // NaN never equals itself, so an unchanged NaN needs the second test; equal infinities are
    // caught by the first.
    if (old == target || (std::isnan (old) && std::isnan (target)))
        return;

    // Only finite targets are counted in the histogram. Going from -23 to -20 removes one and adds
    // the other; from minus infinity to -20 only adds.
    if (std::isfinite (old))
        levelSet.remove (channel, kind, MEASUREMENT_TYPE_TARGET, old);

    if (std::isfinite (target))
        levelSet.add (channel, kind, MEASUREMENT_TYPE_TARGET, target);

    cell.set (MEASUREMENT_TYPE_TARGET, target);
}

void deriveDistributionTargets (Loudness& engine, LoudnessTimeline& timeline, LoudnessHistograms& levelSet)
{
    // Unsteered, the targets stay those of the optimisation passes and of the blocks played.
    if (! engine.isDistributionSteering())
        return;

    // An output of minus infinity or NaN counts as not played. A cell without a finite source gets
    // minus infinity, which also takes its old finite target out of the histogram.
    for (int kind = 0; kind < 12; ++kind)
        for (int c = 0; c < timeline.getChannelCount (kind); ++c)
            for (int b = 0; b < timeline.getBlockCount(); ++b)
                if (const auto cell = timeline.getSlot (b, kind, c); cell != nullptr && ! std::isfinite (cell[MEASUREMENT_TYPE_OUTPUT]))
                    writeDistributionTarget (levelSet, cell, kind, c,
                                             getDistributionTarget (engine, kind, c, cell[MEASUREMENT_TYPE_SOURCE], cell[MEASUREMENT_TYPE_NORMAL]));
}

void refreshDistributionTargets (Loudness& engine)
{
    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());

    // The phase is tested under the analysis lock, and the history lock follows only when there is
    // work to do.
    if (engine.getPhase() != LOUDNESS_OPTIMIZATION_OPTIMIZED || ! engine.isDistributionSteering())
        return;

    const PluginLocked<LoudnessHistory>::Access store (engine.getHistory());
    deriveDistributionTargets (engine, analysis->analysisTimeline, store->levelSet);
}

#pragma once

#include <functional>
#include <limits>

/** A value range {low, high} of a panel axis, in dB; the ends may be infinite before any data. */
struct LoudnessValueRange
{
    float low = -std::numeric_limits<float>::infinity();
    float high = std::numeric_limits<float>::infinity();
};

/** How many labels fit along an axis of the given length when each needs room; at least 1. */
int getAxisLabelCapacity (float length, float room) noexcept;

/**
    The spacing of axis labels for a range when labelCapacity labels fit along the
    tightest visible axis: the first of 0.1, 0.5, 1, 2, 3, 6, 12, 18, 24, 30, 36, 48
    that needs no more labels than fit, else 60. A capacity below 1 means no visible
    axis: minus infinity.
*/
float computeAxisLabelStepForCapacity (LoudnessValueRange range, int labelCapacity) noexcept;

/** What one display-range step of a panel needs besides the two ranges. */
struct LoudnessDisplayRangeInput
{
    bool delta = false;                 ///< a delta range: upper bound 70 instead of 0
    float dataMin = 0.0f, dataMax = 0.0f;
    bool autoRange = false;             ///< "rangeAuto"
    bool hold = false;                  ///< a threshold is being dragged: the shown range stays
    double nowMs = 0.0;
    double previousMs = -std::numeric_limits<double>::infinity();
    std::function<float (LoudnessValueRange)> labelStep; ///< the label step of a range (Auto only)
};

/** The smallest span a shown range keeps, in dB: a silent or constant input still gets an axis. */
constexpr float minimumDisplaySpan = 1.0f;

/**
    One display-range step: without Auto the shown and target ranges become the data
    range clamped into [-70, 0] (delta: [-70, 70]); with Auto the target follows the
    data by label steps and the shown range eases toward it, widening with a 30 ms
    and narrowing with a 300 ms time constant. The shown range always keeps
    minimumDisplaySpan.
*/
void updateDisplayRange (LoudnessValueRange& shown, LoudnessValueRange& target, const LoudnessDisplayRangeInput& input);

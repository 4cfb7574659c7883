/*
 * Chooses the range a panel axis shows and the spacing of its labels. updateDisplayRange advances
 * two ranges owned by the caller, which must hand the same pair back on each step: the target,
 * which in Auto mode moves only on clear changes of the data, and the shown range that follows it.
 * The label step feeds back into this, as it sets how far the data may drift before the target
 * moves.
 */
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr float lowerBound = -70.0f;

void clampInto (LoudnessValueRange& range, float upper) noexcept
{
    // Non-finite ends clamp like the numbers they stand for; NaN takes the lower bound.
    const auto clampValue = [upper] (float v) { return std::isnan (v) ? lowerBound : std::clamp (v, lowerBound, upper); };
    range.low = clampValue (range.low);
    range.high = clampValue (range.high);
    range.low = std::min (range.low, range.high);
}

// Grows upward first, then downward if the upper bound is in the way: with upper 0, {-0.3, 0}
// becomes {-1, 0}. Expects a range already passed through clampInto.
void keepMinimumSpan (LoudnessValueRange& range, float upper) noexcept
{
    if (range.high - range.low >= minimumDisplaySpan)
        return;

    range.high = std::min (range.low + minimumDisplaySpan, upper);
    range.low = std::min (range.low, range.high - minimumDisplaySpan);
}

// Factor 1 keeps the old value and 0 jumps to the new one; an infinite target leaves the value
// where it was.
float ease (float from, float to, double factor) noexcept
{
    const auto next = static_cast<float> (from * factor + (1.0 - factor) * to);
    return std::isfinite (next) ? next : from;
}
} // namespace

int getAxisLabelCapacity (float length, float room) noexcept
{
    if (! (room > 0.0f) || ! std::isfinite (length / room))
        return 1;

    return std::max (1, static_cast<int> (std::floor (length / room)));
}

float computeAxisLabelStepForCapacity (LoudnessValueRange range, int labelCapacity) noexcept
{
    if (labelCapacity < 1)
        return -std::numeric_limits<float>::infinity();

    static constexpr std::array<float, 12> steps { 0.1f, 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 12.0f, 18.0f, 24.0f, 30.0f, 36.0f, 48.0f };
    const auto span = range.high - range.low;

    // With room for 8 labels, a span of 60 needs 10 at step 6 but 5 at step 12, so 12 is chosen.
    // An infinite span fits no step and falls through.
    for (const auto step : steps)
        if (static_cast<float> (labelCapacity) >= span / step)
            return step;

    return 60.0f;
}

void updateDisplayRange (LoudnessValueRange& shown, LoudnessValueRange& target, const LoudnessDisplayRangeInput& in)
{
    const auto upper = in.delta ? 70.0f : 0.0f;
    const auto m = in.dataMin, M = in.dataMax;

    if (! in.autoRange)
    {
        target = { std::min (m, M), M };
        clampInto (target, upper);
        keepMinimumSpan (target, upper);
        shown = target;
        return;
    }

    // Without a finite step every distance counts as too far, so the target copies the data.
    const auto step = in.labelStep ? in.labelStep (target) : -std::numeric_limits<float>::infinity();
    const auto margin = 0.1f * (target.high - target.low);

    // With target {-40, -10} and step 6 the margin is 3: a minimum of -42 or -35 changes nothing,
    // while -44 (past the margin) or -33 (past the step) moves the low end.
    const auto newLow = (! std::isfinite (target.low) || std::abs (m - target.low) > step || m < target.low - margin)
                            ? m
                            : target.low;
    const auto base = std::max (newLow, target.high);
    const auto newHigh = (! std::isfinite (base) || std::abs (M - base) > step || base + margin < M) ? M : base;
    target = { std::min (newLow, newHigh), newHigh };

    // The first step has no elapsed time to ease over, so it jumps.
    if (! std::isfinite (in.previousMs))
    {
        shown = target;
    }
    else if (! in.hold)
    {
        const auto dt = (in.nowMs - in.previousMs) / 1000.0;
        // Factors come from elapsed time, so the speed does not depend on the frame rate: after 30
        // ms of widening about 37 % of the gap is left.
        const auto widen = std::exp (-dt / 0.03);
        const auto narrow = std::exp (-dt / 0.3);

        shown.low = ease (shown.low, target.low, shown.low > target.low ? widen : narrow);
        shown.high = ease (shown.high, target.high, shown.high < target.high ? widen : narrow);
        shown.low = std::min (shown.low, shown.high);
    }

    clampInto (shown, upper);
    keepMinimumSpan (shown, upper);
}

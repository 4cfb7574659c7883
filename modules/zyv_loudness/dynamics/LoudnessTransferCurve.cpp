/*
 * Maps a measured level to the output level of the selected dynamics curve, in dB. The public
 * entry points read the range or take one from the caller, then dispatch on the dynamics type to a
 * source-to-target mapping, a ratio curve on one side of a threshold, or a soft limit. These
 * curves are piecewise straight lines joined by the same quadratic knee, whose end points are
 * chosen to lie on the neighbouring lines. The result is a level, not a gain: the gain is the
 * difference from the input level, or from the level written to levelOut when a low-level branch
 * replaces it.
 */
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <limits>

namespace
{
using CurveRange = LoudnessCurveRanges;

// Both the range and the threshold are chosen by this test, which keeps them on the same scale as
// the measured level.
bool usesPeakScale (const LoudnessParams& params) noexcept
{
    return LoudnessParams::isPeakLoudnessType (params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
}

CurveRange readRange (const LoudnessParams& params) noexcept
{
    if (usesPeakScale (params))
        return { params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS), params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS),
                 params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS), params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS) };

    return { params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS),
             params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS) };
}

float readThreshold (const LoudnessParams& params) noexcept
{
    return params.getFloat (usesPeakScale (params) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);
}

float kneeWidthFor (int dynamicsType, float knee, const CurveRange& range) noexcept
{
    if (dynamicsType != LOUDNESS_DYNAMICS_SOURCE_TARGET)
        return knee;

    // Half the source range keeps the two knees apart; an inverted range makes it negative,
    // and a NaN half range leaves the knee as set.
    const auto halfRange = (range.sourceMax - range.sourceMin) * 0.5f;
    // For a source range of -40 to -10 and a knee of 20, the width becomes 15, so the knees span
    // -47.5 to -32.5 and -17.5 to -2.5 without touching.
    return halfRange < knee ? halfRange : knee;
}

// levelOut is written only in the low-level branches that return early, so the caller must set it
// to its own level beforehand. A finite mapped value replaces the sloped part of the curve; NaN
// means there is none.
float sourceTargetCurve (const LoudnessParams& params, const CurveRange& r, float kneeWidth, float mapped,
                         float x, float sourceLevel, float* levelOut, float currentGain) noexcept
{
    const auto lowLevel = params.getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3);

    if (lowLevel == LOUDNESS_LOW_LEVEL_HOLD)
    {
        // The gain is measured against the level the hold acts on, so that it stays as it is:
        // against the sidechain's level it would move by their difference every block.
        if (x < r.sourceMin || x < r.sourceMin - kneeWidth)
        {
            if (levelOut != nullptr)
                *levelOut = sourceLevel;

            return currentGain + sourceLevel;
        }
    }
    else if (lowLevel == LOUDNESS_LOW_LEVEL_BYPASS || lowLevel == LOUDNESS_LOW_LEVEL_GATE)
    {
        // The limit lies a full knee width below sourceMin, while the knee itself ends half a
        // width below. Between the two, the curve still runs 1:1 with the offset.
        if (x < r.sourceMin - kneeWidth)
        {
            if (levelOut != nullptr)
                *levelOut = sourceLevel;

            if (lowLevel == LOUDNESS_LOW_LEVEL_BYPASS)
                return sourceLevel;

            // A source level of -50 goes to -70, a gain of -20 dB; a level already under -70 is
            // returned as it is, so it is never raised.
            return sourceLevel < -70.0f ? sourceLevel : -70.0f;
        }
    }

    const auto targetWidth = r.targetMax - r.targetMin;
    const auto sourceWidth = r.sourceMax - r.sourceMin;
    const auto offset = r.targetMin - r.sourceMin;

    float slope = 1.0f;

    // Widths of 0.001 or less are replaced by 0.001, which avoids dividing by zero; if both are
    // that narrow, the slope stays 1. Source -40 to -10 with target -30 to -15 gives 0.5.
    if (targetWidth > 0.001f)
        slope = sourceWidth > 0.001f ? targetWidth / sourceWidth : targetWidth / 0.001f;
    else if (sourceWidth > 0.001f)
        slope = 0.001f / sourceWidth;

    // A block's own target is no offset of its level, whatever the slope.
    const auto ownTarget = std::isfinite (mapped);

    // At slope 1 both knees are straight lines too, so the whole curve is one constant offset and
    // can be answered here.
    if (! ownTarget && (slope == 1.0f || std::abs (slope - 1.0f) < 0.001f) && lowLevel == LOUDNESS_LOW_LEVEL_MAKEUP)
        return x + offset;

    const auto h = kneeWidth / 2.0f;

    // A block's own target holds above the lower knee, past the range's top too: the gain goes
    // where the target the block reports is, not 1:1 beyond the range.
    if (ownTarget && x > r.sourceMin + h)
        return mapped;

    // From here the tests run from the top of the scale downwards, each relying on the ones before
    // it having failed.
    if (x > r.sourceMax + h)
        return x - r.sourceMax + r.targetMax;

    // Bends from the range's slope back to 1:1. With source -40 to -10, target -30 to -15 and h =
    // 3, the knee runs from -16.5 to -12 and gives -14.625 at x = -10.
    if (x > r.sourceMax - h)
        return interpolateQuadraticKnee (r.sourceMax - h, r.sourceMax + h, r.targetMin + slope * (r.sourceMax - h - r.sourceMin),
                                         r.targetMax, r.targetMax + h, x);

    if (x > r.sourceMin + h)
        return r.targetMin + slope * (x - r.sourceMin);

    // Bends from 1:1 below the range to the slope inside it, or ends at the block's own target so
    // that it meets the flat part without a step.
    if (x > r.sourceMin - h)
        return interpolateQuadraticKnee (r.sourceMin - h, r.sourceMin + h, r.targetMin - h, r.targetMin,
                                         ownTarget ? mapped : r.targetMin + slope * h, x);

    return x + offset;
}

// Types 1 and 4 act above the threshold: the excess is divided by the ratio.
float aboveThresholdCurve (float x, float t, float h, float ratio) noexcept
{
    if (x > t + h)
        return (x - t) / ratio + t;

    if (x > t - h)
        return interpolateQuadraticKnee (t - h, t + h, t - h, t, t + h / ratio, x);

    return x;
}

// Types 2 and 3 act below the threshold: the shortfall is divided by the ratio.
float belowThresholdCurve (float x, float t, float h, float ratio) noexcept
{
    if (x < t - h)
        return t - (t - x) / ratio;

    if (x < t + h)
        return interpolateQuadraticKnee (t - h, t + h, t - h / ratio, t, t + h, x);

    return x;
}

float softLimitCurve (float x, float t, float h) noexcept
{
    const auto l = t - 0.001f;

    if (x > l + h)
        return l;

    // The middle and end heights are equal, so the knee flattens out at l and the output never
    // exceeds it. At x = l it gives l - h / 4.
    if (x > l - h)
        return interpolateQuadraticKnee (l - h, l + h, l - h, l, l, x);

    return x;
}
} // namespace

// Evaluates a quadratic Bezier curve by repeated linear interpolation. Its control point lies
// midway between x0 and x1, so t is linear in x and the end slopes match lines drawn through
// (midpoint, ym). Outside the interval the end heights are held.
float interpolateQuadraticKnee (float x0, float x1, float y0, float ym, float y1, float x) noexcept
{
    float t;

    if (x0 == x1)
    {
        // A knee of zero width becomes a step, avoiding 0 / 0.
        t = x >= x1 ? 1.0f : 0.0f;
    }
    else
    {
        t = (x - x0) / (x1 - x0);
        // Written so that a NaN stays NaN.
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }

    const auto p = y0 + (ym - y0) * t;
    return ((y1 - ym) * t + ym - p) * t + p;
}

float getKneeWidth (const LoudnessParams& params) noexcept
{
    return kneeWidthFor (params.getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), params.getFloat (PLUGIN_PARAM_FLOAT_KNEE),
                         readRange (params));
}

float compressLoudness (const LoudnessParams& params, float level, float sourceLevel, float* levelOut, float currentGain) noexcept
{
    // The NaN target selects the plain sloped curve, since only a finite one counts as the block's
    // own.
    return compressLoudnessInRanges (params, readRange (params), std::numeric_limits<float>::quiet_NaN(),
                                     level, sourceLevel, levelOut, currentGain);
}

// range, mappedTarget, sourceLevel, levelOut and currentGain affect only the source-to-target
// type; the others read their threshold from the parameters. Those curves take half the knee,
// whereas the source-to-target curve takes the full width and halves it itself.
float compressLoudnessInRanges (const LoudnessParams& params, const LoudnessCurveRanges& range, float mappedTarget,
                                float level, float sourceLevel, float* levelOut, float currentGain) noexcept
{
    const auto type = params.getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    const auto knee = params.getFloat (PLUGIN_PARAM_FLOAT_KNEE);

    switch (type)
    {
        case LOUDNESS_DYNAMICS_SOURCE_TARGET:
            return sourceTargetCurve (params, range, kneeWidthFor (type, knee, range), mappedTarget, level, sourceLevel, levelOut, currentGain);

        case LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD:
            return aboveThresholdCurve (level, readThreshold (params), knee / 2.0f, params.getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS));

        case LOUDNESS_DYNAMICS_EXPAND_UPWARD:
            return aboveThresholdCurve (level, readThreshold (params), knee / 2.0f, params.getFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND));

        case LOUDNESS_DYNAMICS_COMPRESS_UPWARD:
            return belowThresholdCurve (level, readThreshold (params), knee / 2.0f, params.getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS));

        case LOUDNESS_DYNAMICS_EXPAND_DOWNWARD:
            return belowThresholdCurve (level, readThreshold (params), knee / 2.0f, params.getFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND));

        case LOUDNESS_DYNAMICS_SOFT_LIMIT:
            return softLimitCurve (level, readThreshold (params), knee / 2.0f);

        default:
            // An unknown type yields infinity, which is not a usable level.
            return std::numeric_limits<float>::infinity();
    }
}

LoudnessCurveGainRange getCurveGainRange (int dynamicsType, float maxRangeNegative, float maxRangePositive) noexcept
{
    const auto downward = dynamicsType == LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD || dynamicsType == LOUDNESS_DYNAMICS_EXPAND_DOWNWARD;
    const auto upward = dynamicsType == LOUDNESS_DYNAMICS_COMPRESS_UPWARD || dynamicsType == LOUDNESS_DYNAMICS_EXPAND_UPWARD;
    // The positive limit can only lower the general cap; a larger or NaN value leaves the cap in
    // force.
    const auto highest = upward && maxRangePositive < loudnessMaxCurveGainDb ? maxRangePositive : loudnessMaxCurveGainDb;
    return { downward ? maxRangeNegative : -std::numeric_limits<float>::infinity(), highest };
}

#pragma once

class LoudnessParams;

/** Values of "dynamicsType". */
enum LoudnessDynamicsType : int
{
    LOUDNESS_DYNAMICS_SOURCE_TARGET = 0,
    LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD = 1,
    LOUDNESS_DYNAMICS_COMPRESS_UPWARD = 2,
    LOUDNESS_DYNAMICS_EXPAND_DOWNWARD = 3,
    LOUDNESS_DYNAMICS_EXPAND_UPWARD = 4,
    LOUDNESS_DYNAMICS_SOFT_LIMIT = 5
};

/** Values of "lowLevelTypeV3": what the source › target curve does below the source range. */
enum LoudnessLowLevelType : int
{
    LOUDNESS_LOW_LEVEL_MAKEUP = 0,
    LOUDNESS_LOW_LEVEL_HOLD = 1,
    LOUDNESS_LOW_LEVEL_BYPASS = 2,
    LOUDNESS_LOW_LEVEL_GATE = 3
};

/** The largest gain in dB that a curve asks for by design: a target range's top (+6 dBFS)
    over a source range's bottom (-70). The upward curve types stop lower, at
    "maxRangePositive"; only a held gain or a jump from an out-of-range level could ask for
    more, and the gain stage and the jumps hold them to this. */
constexpr float loudnessMaxCurveGainDb = 76.0f;

/** The gains in dB the gain stage lets a curve ask for. */
struct LoudnessCurveGainRange
{
    float lowest, highest;
};

/** "maxRangeNegative" under the downward types, "maxRangePositive" over the upward ones, and
    never above loudnessMaxCurveGainDb. */
LoudnessCurveGainRange getCurveGainRange (int dynamicsType, float maxRangeNegative, float maxRangePositive) noexcept;

/** A curve's gain (output minus level) held to a range. */
inline float boundCurveGain (float change, LoudnessCurveGainRange range) noexcept
{
    const auto raised = change < range.lowest ? range.lowest : change;
    return range.highest < raised ? range.highest : raised;
}

/** The ranges the source › target curve maps between, in dB. */
struct LoudnessCurveRanges
{
    float sourceMin, sourceMax, targetMin, targetMax;
};

/** Quadratic Bezier blend across a knee from (x0, y0) to (x1, y1) with control value ym. */
float interpolateQuadraticKnee (float x0, float x1, float y0, float ym, float y1, float x) noexcept;

/** The knee width in dB: "knee", limited to half the source range for the source › target curve. */
float getKneeWidth (const LoudnessParams& params) noexcept;

/**
    The transfer curve: the output level in dB for a measured level.

    sourceLevel is the level the low-level behaviours act on (the main input's);
    when the hold, bypass or gate branch is taken it is written to levelOut (when given).
    currentGain is the channel's gain in dB, used by "Low-Level Hold".
    Reads the parameters only; plus infinity for an unknown curve type.
*/
float compressLoudness (const LoudnessParams& params, float level, float sourceLevel, float* levelOut, float currentGain) noexcept;

/**
    compressLoudness with the source › target curve's ranges given instead of read from the
    parameters. mappedTarget, when finite, is where a level inside or above the source range
    goes (a block's own target) in place of the curve; the lower knee blends toward it. The other
    curve types read their parameters as compressLoudness does.
*/
float compressLoudnessInRanges (const LoudnessParams& params, const LoudnessCurveRanges& ranges, float mappedTarget,
                                float level, float sourceLevel, float* levelOut, float currentGain) noexcept;

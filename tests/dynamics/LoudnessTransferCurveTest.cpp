#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** Source -40..-20 onto target -30..-10 in both scales, thresholds and ratios as given. */
struct CurveFixture : public ::testing::Test
{
    CurveFixture()
    {
        setRanges (-40.0f, -20.0f, -30.0f, -10.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, false, nullptr, -20.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS, false, nullptr, -6.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS, false, nullptr, 4.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND, false, nullptr, 0.5f);
    }

    void setRanges (float sMin, float sMax, float tMin, float tMax)
    {
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, sMin);
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, sMax);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, tMin);
        params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, tMax);
    }

    void set (int type, int lowLevel, float knee)
    {
        params.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, type, false);
        params.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, lowLevel, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, knee);
    }

    float curve (float x, float currentGain = 0.0f) const { return compressLoudness (params, x, x, nullptr, currentGain); }

    LoudnessParams params;
};
} // namespace

TEST (TransferCurveKnee, BlendsQuadraticallyAndClamps)
{
    // Bezier (1-t)^2 y0 + 2t(1-t) ym + t^2 y1 at mid-knee: 0.25 + 0.5 * 2 + 0.25 * 4.
    EXPECT_FLOAT_EQ (interpolateQuadraticKnee (0.0f, 2.0f, 1.0f, 2.0f, 4.0f, 1.0f), 2.25f);
    EXPECT_EQ (interpolateQuadraticKnee (0.0f, 2.0f, 1.0f, 2.0f, 4.0f, -5.0f), 1.0f);
    EXPECT_EQ (interpolateQuadraticKnee (0.0f, 2.0f, 1.0f, 2.0f, 4.0f, 9.0f), 4.0f);
    // A zero-width knee is a step at its end.
    EXPECT_EQ (interpolateQuadraticKnee (3.0f, 3.0f, 1.0f, 2.0f, 4.0f, 3.0f), 4.0f);
    EXPECT_EQ (interpolateQuadraticKnee (3.0f, 3.0f, 1.0f, 2.0f, 4.0f, 2.9f), 1.0f);
    EXPECT_TRUE (std::isnan (interpolateQuadraticKnee (0.0f, 2.0f, 1.0f, 2.0f, 4.0f, notANumber)));
}

TEST_F (CurveFixture, LowLevelBehavioursBelowTheSourceRange)
{
    struct Case { int lowLevel; float knee; float x; float gain; float expected; };
    const Case cases[] = {
        { LOUDNESS_LOW_LEVEL_MAKEUP, 0.0f, -50.0f, 0.0f, -40.0f },
        { LOUDNESS_LOW_LEVEL_HOLD, 0.0f, -50.0f, 0.0f, -50.0f },
        { LOUDNESS_LOW_LEVEL_BYPASS, 0.0f, -50.0f, 0.0f, -50.0f },
        { LOUDNESS_LOW_LEVEL_GATE, 0.0f, -50.0f, 0.0f, -70.0f },
        { LOUDNESS_LOW_LEVEL_GATE, 0.0f, -80.0f, 0.0f, -80.0f },
        // The hold starts at the source minimum whatever the knee.
        { LOUDNESS_LOW_LEVEL_HOLD, 12.0f, -45.0f, -6.0f, -51.0f },
        { LOUDNESS_LOW_LEVEL_HOLD, 12.0f, -41.0f, -6.0f, -47.0f },
        // Equal widths: makeup is the pure offset.
        { LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f, -30.0f, 0.0f, -20.0f },
        { LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f, 0.0f, 0.0f, 10.0f },
    };

    for (const auto& c : cases)
    {
        set (LOUDNESS_DYNAMICS_SOURCE_TARGET, c.lowLevel, c.knee);
        EXPECT_FLOAT_EQ (curve (c.x, c.gain), c.expected) << "low level " << c.lowLevel << " knee " << c.knee << " x " << c.x;
    }
}

TEST_F (CurveFixture, BypassAndGateHandBackTheSourceLevel)
{
    for (const int lowLevel : { LOUDNESS_LOW_LEVEL_BYPASS, LOUDNESS_LOW_LEVEL_GATE })
    {
        set (LOUDNESS_DYNAMICS_SOURCE_TARGET, lowLevel, 4.0f);
        float out = 123.0f;
        // Below Smin - K the branch acts on the main input's level.
        const auto y = compressLoudness (params, -50.0f, -90.0f, &out, 0.0f);
        EXPECT_EQ (out, -90.0f);
        EXPECT_EQ (y, -90.0f);

        // Within K of the source minimum the curve runs on and writes nothing.
        out = 123.0f;
        compressLoudness (params, -43.0f, -90.0f, &out, 0.0f);
        EXPECT_EQ (out, 123.0f);
    }

    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_GATE, 0.0f);
    EXPECT_EQ (compressLoudness (params, -50.0f, notANumber, nullptr, 0.0f), -70.0f);
}

TEST_F (CurveFixture, SourceTargetSlopeAndKnees)
{
    // Source -40..-20 onto -35..-25: slope 0.5, offset 5; knee 4 (h = 2).
    setRanges (-40.0f, -20.0f, -35.0f, -25.0f);
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, 4.0f);

    EXPECT_FLOAT_EQ (curve (-30.0f), -30.0f);      // mapped range
    EXPECT_FLOAT_EQ (curve (-10.0f), -15.0f);      // 1:1 above
    EXPECT_FLOAT_EQ (curve (-50.0f), -45.0f);      // 1:1 below
    // Mid-knee values are the Bezier control points' blend: lower knee at Smin.
    EXPECT_FLOAT_EQ (curve (-40.0f), 0.25f * -37.0f + 0.5f * -35.0f + 0.25f * -34.0f);
    EXPECT_FLOAT_EQ (curve (-20.0f), 0.25f * -26.0f + 0.5f * -25.0f + 0.25f * -23.0f);

    // A knee wider than half the source range is limited to it.
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, 12.0f);
    EXPECT_EQ (getKneeWidth (params), 10.0f);
    set (LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, LOUDNESS_LOW_LEVEL_MAKEUP, 12.0f);
    EXPECT_EQ (getKneeWidth (params), 12.0f);
}

TEST_F (CurveFixture, PeakTypesUseTheDbfsParameters)
{
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, false, nullptr, -20.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS, false, nullptr, 0.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, false, nullptr, -10.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, false, nullptr, -5.0f);
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, 0.0f);

    for (const int type : { 3, 4, 8, 9 })
    {
        params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);
        EXPECT_FLOAT_EQ (curve (-10.0f), -7.5f) << type;
    }

    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 4, false);
    set (LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, LOUDNESS_LOW_LEVEL_MAKEUP, 0.0f);
    EXPECT_FLOAT_EQ (curve (2.0f), -4.0f); // threshold -6, ratio 4
}

TEST_F (CurveFixture, ThresholdTypes)
{
    // T = -20, h = 0: compression ratio 4, expansion ratio 0.5.
    struct Case { int type; float x; float expected; };
    const Case cases[] = {
        { LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, -8.0f, -17.0f },
        { LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, -30.0f, -30.0f },
        { LOUDNESS_DYNAMICS_EXPAND_UPWARD, -10.0f, 0.0f },
        { LOUDNESS_DYNAMICS_EXPAND_UPWARD, -30.0f, -30.0f },
        { LOUDNESS_DYNAMICS_COMPRESS_UPWARD, -32.0f, -23.0f },
        { LOUDNESS_DYNAMICS_COMPRESS_UPWARD, -10.0f, -10.0f },
        { LOUDNESS_DYNAMICS_EXPAND_DOWNWARD, -30.0f, -40.0f },
        { LOUDNESS_DYNAMICS_EXPAND_DOWNWARD, -10.0f, -10.0f },
        { LOUDNESS_DYNAMICS_SOFT_LIMIT, 0.0f, -20.001f },
        { LOUDNESS_DYNAMICS_SOFT_LIMIT, -30.0f, -30.0f },
        { 6, -30.0f, infinity },
        { -1, -30.0f, infinity },
    };

    for (const auto& c : cases)
    {
        set (c.type, LOUDNESS_LOW_LEVEL_MAKEUP, 0.0f);
        EXPECT_FLOAT_EQ (curve (c.x), c.expected) << "type " << c.type << " x " << c.x;
    }

    // Soft limiting with a knee: anything above the knee is exactly T - 0.001.
    set (LOUDNESS_DYNAMICS_SOFT_LIMIT, LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f);
    EXPECT_EQ (curve (-16.5f), -20.0f - 0.001f);
    EXPECT_EQ (curve (40.0f), -20.0f - 0.001f);
}

TEST_F (CurveFixture, ContinuousAtRangeAndKneeEdges)
{
    const float kneeWidths[] = { 0.0f, 3.0f, 8.0f };
    const float eps = 0.001f;

    // Makeup, source › target (unequal widths so the knees matter): both range ends and knee edges.
    setRanges (-40.0f, -20.0f, -35.0f, -25.0f);

    for (const auto k : kneeWidths)
    {
        set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, k);
        const auto h = getKneeWidth (params) / 2.0f;

        for (const auto edge : { -40.0f - h, -40.0f + h, -20.0f - h, -20.0f + h })
            EXPECT_NEAR (curve (edge - eps), curve (edge + eps), 0.01f) << "knee " << k << " edge " << edge;
    }

    // Every low-level behaviour is continuous at the top of the range and at the top of
    // the lower knee, above where its own branch starts.
    for (const int lowLevel : { 0, 1, 2, 3 })
        for (const auto k : kneeWidths)
        {
            set (LOUDNESS_DYNAMICS_SOURCE_TARGET, lowLevel, k);
            const auto h = getKneeWidth (params) / 2.0f;

            for (const auto edge : { -20.0f - h, -20.0f + h })
                EXPECT_NEAR (curve (edge - eps), curve (edge + eps), 0.01f) << "low " << lowLevel << " knee " << k;

            if (h > 0.0f)
            {
                EXPECT_NEAR (curve (-40.0f + h - eps), curve (-40.0f + h + eps), 0.01f) << "low " << lowLevel << " knee " << k;
            }
        }

    // Threshold types: both knee edges.
    for (const int type : { 1, 2, 3, 4, 5 })
        for (const auto k : kneeWidths)
        {
            set (type, LOUDNESS_LOW_LEVEL_MAKEUP, k);
            const auto t = type == LOUDNESS_DYNAMICS_SOFT_LIMIT ? -20.001f : -20.0f;

            for (const auto edge : { t - k / 2.0f, t + k / 2.0f })
                EXPECT_NEAR (curve (edge - eps), curve (edge + eps), 0.01f) << "type " << type << " knee " << k;
        }
}

TEST_F (CurveFixture, SilenceAndNaN)
{
    for (const int type : { 0, 1, 2, 3, 4, 5 })
        for (const int lowLevel : { 0, 1, 2, 3 })
        {
            set (type, lowLevel, 6.0f);
            EXPECT_TRUE (std::isnan (curve (notANumber))) << type << "/" << lowLevel;
        }

    // Silence stays silence on the 1:1 segments and through the hold.
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f);
    EXPECT_EQ (curve (-infinity), -infinity);
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_HOLD, 6.0f);
    EXPECT_EQ (curve (-infinity, -3.0f), -infinity);
    set (LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD, LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f);
    EXPECT_EQ (curve (-infinity), -infinity);
}

TEST_F (CurveFixture, InvertedSourceRangeStaysFinite)
{
    // Source max below min: negative knee width, slope W / 0.001.
    setRanges (-20.0f, -40.0f, -30.0f, -10.0f);
    set (LOUDNESS_DYNAMICS_SOURCE_TARGET, LOUDNESS_LOW_LEVEL_MAKEUP, 6.0f);
    EXPECT_EQ (getKneeWidth (params), -10.0f);

    for (const float x : { -60.0f, -30.0f, -25.0f, -20.0f, 0.0f })
        EXPECT_TRUE (std::isfinite (curve (x))) << x;
}

TEST_F (CurveFixture, GivenRangesReplaceTheParametersAndABlockTargetReplacesTheMap)
{
    set (0, 0, 0.0f);
    const LoudnessCurveRanges same { -40.0f, -20.0f, -30.0f, -10.0f };
    const LoudnessCurveRanges measured { -50.0f, -10.0f, -26.0f, -24.0f };

    struct Case { const LoudnessCurveRanges& ranges; float mapped; int lowLevel; float x; float expected; };
    const Case cases[] {
        { same, notANumber, 0, -35.0f, -25.0f },       // the parameters' curve, given as ranges
        { measured, notANumber, 0, -30.0f, -25.0f },   // -50..-10 onto -26..-24: the middle maps to the middle
        { measured, notANumber, 0, -5.0f, -19.0f },    // 1:1 above the source range
        { measured, -24.5f, 0, -30.0f, -24.5f },       // a block's own target inside the range
        { measured, -24.5f, 0, -45.0f, -24.5f },
        { measured, -24.5f, 0, -5.0f, -24.5f },        // above the range: still the block's target
        { measured, -24.5f, 0, -60.0f, -36.0f },       // makeup below the range keeps the offset
        { measured, -24.5f, 2, -60.0f, -60.0f },       // bypass below the range
        { same, -24.5f, 0, -30.0f, -24.5f },           // equal widths: no pure offset once a target is given
    };

    for (const auto& c : cases)
    {
        params.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, c.lowLevel, false);
        EXPECT_NEAR (compressLoudnessInRanges (params, c.ranges, c.mapped, c.x, c.x, nullptr, 0.0f), c.expected, 1.0e-4f)
            << c.x << " mapped " << c.mapped;
    }

    // A source range pinned above every level bypasses everything: no gain at all.
    params.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);
    const LoudnessCurveRanges pinned { 20.0f, 20.0f, -26.0f, -24.0f };
    for (const auto x : { -60.0f, -20.0f, 0.0f })
        EXPECT_EQ (compressLoudnessInRanges (params, pinned, -25.0f, x, x, nullptr, 0.0f), x);

    // Other curve types read their own parameters.
    set (1, 0, 0.0f);
    EXPECT_EQ (compressLoudnessInRanges (params, measured, -24.5f, -12.0f, -12.0f, nullptr, 0.0f), curve (-12.0f));
}

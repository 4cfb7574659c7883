#include "AnalysisTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace analysis_test;

namespace
{
struct Distribution : ::testing::Test
{
    Distribution()
    {
        engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);
        setRanges (-40.0f, -10.0f, -30.0f, -20.0f);
    }

    void setRanges (float sMin, float sMax, float tMin, float tMax)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, sMin);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, sMax);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, tMin);
        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, tMax);
    }

    Loudness engine;
    LoudnessDistribution& distribution = engine.getDistribution();
};
} // namespace

TEST_F (Distribution, NormalCurveWithoutSkewIsCentredAndRenormalised)
{
    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, false, nullptr, 0.0f);

    EXPECT_NEAR (distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, 0.5f), 0.0f, 1.0e-5f);
    EXPECT_NEAR (distribution.getNormaliser(), 0.6826895f, 1.0e-5f); // mass within one standard deviation
    EXPECT_LT (distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, 0.25f), 0.0f);
    EXPECT_NEAR (distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, 0.25f), -distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, 0.75f), 1.0e-5f);

    // Density at the middle of the target range: the normal density at its mean over the kept mass.
    EXPECT_NEAR (distribution.density (LOUDNESS_DISTRIBUTION_NORMAL, 0.0f), 0.7978846f / 0.6826895f, 1.0e-4f);
    EXPECT_EQ (distribution.density (LOUDNESS_DISTRIBUTION_NORMAL, 1.5f), 0.0f);

    // A positive skew moves the middle percentile up the range.
    engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, false, nullptr, 4.0f);
    EXPECT_GT (distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, 0.5f), 0.1f);
}

TEST_F (Distribution, QuantilesOfTheOtherTypes)
{
    struct Case
    {
        int type;
        float p, expected;
    };

    const Case cases[] {
        { LOUDNESS_DISTRIBUTION_UNIFORM, 0.0f, -0.999998f },
        { LOUDNESS_DISTRIBUTION_UNIFORM, 1.0f, 0.999998f },
        { LOUDNESS_DISTRIBUTION_UNIFORM, 0.25f, -0.5f },
        { LOUDNESS_DISTRIBUTION_SOURCE, 2.0f, 0.999998f },
        { LOUDNESS_DISTRIBUTION_REFERENCE, -0.5f, -1.0f },
        { LOUDNESS_DISTRIBUTION_REFERENCE, 1.5f, 1.0f },
        { LOUDNESS_DISTRIBUTION_REFERENCE, 0.75f, 0.5f },
        { 7, 0.75f, 0.5f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (distribution.quantile (c.type, c.p), c.expected, 1.0e-6f) << "type " << c.type << " p " << c.p;

    EXPECT_NEAR (distribution.mapToRange (LOUDNESS_DISTRIBUTION_UNIFORM, 0.25f, -30.0f, -20.0f), -27.5f, 1.0e-4f);
}

// A preset can carry any float as the skew: nothing may throw and every answer stays usable.
TEST_F (Distribution, NonFiniteAndExtremeSkewsNeverThrow)
{
    const float skews[] { std::nanf (""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          1.0e30f, -1.0e30f, 3.0e38f, 50.0f, -50.0f };

    for (const auto skew : skews)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, false, nullptr, skew);

        for (const auto p : { 0.0f, 0.01f, 0.5f, 0.99f, 1.0f })
        {
            float q = 0.0f;
            ASSERT_NO_THROW (q = distribution.quantile (LOUDNESS_DISTRIBUTION_NORMAL, p)) << skew;
            EXPECT_TRUE (q >= -1.0f && q <= 1.0f) << "skew " << skew << " p " << p << " gives " << q;
        }

        float d = 0.0f;
        ASSERT_NO_THROW (d = distribution.density (LOUDNESS_DISTRIBUTION_NORMAL, 0.0f));
        EXPECT_TRUE (std::isfinite (d) && d >= 0.0f) << skew;
        EXPECT_TRUE (std::isfinite (distribution.getShape()));
    }

    // With a range on the parameter the shape is clamped into it.
    engine.setFloatRange (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, -5.0f, 5.0f, 0.0f);
    distribution.setShape (1.0e30f);
    EXPECT_EQ (distribution.getShape(), 5.0f);
}

TEST_F (Distribution, TargetLevelsByType)
{
    struct Case
    {
        int type;
        float source, percentile, expected;
    };

    const Case cases[] {
        { LOUDNESS_DISTRIBUTION_SOURCE, -40.0f, 0.3f, -30.0f },     // source minimum to target minimum
        { LOUDNESS_DISTRIBUTION_SOURCE, -10.0f, 0.3f, -20.0f },     // source maximum to target maximum
        { LOUDNESS_DISTRIBUTION_SOURCE, -25.0f, 0.9f, -25.0f },     // linear between
        { LOUDNESS_DISTRIBUTION_SOURCE, -99.0f, 0.5f, -30.0f },     // below the source range
        { LOUDNESS_DISTRIBUTION_REFERENCE, -50.0f, 0.25f, -27.5f }, // no reference: linear in the percentile
        { LOUDNESS_DISTRIBUTION_REFERENCE, -50.0f, 1.5f, -20.0f },
        { LOUDNESS_DISTRIBUTION_UNIFORM, -50.0f, 0.5f, -25.0f },
        { LOUDNESS_DISTRIBUTION_UNIFORM, -50.0f, minusInfinity, minusInfinity },
        { LOUDNESS_DISTRIBUTION_SOURCE, minusInfinity, 0.5f, minusInfinity },
    };

    for (const auto& c : cases)
    {
        engine.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, c.type, false);
        const auto level = engine.mapToTargetLevel (c.source, c.percentile);

        if (std::isinf (c.expected))
            EXPECT_EQ (level, c.expected) << "type " << c.type;
        else
            EXPECT_NEAR (level, c.expected, 1.0e-3f) << "type " << c.type << " source " << c.source;
    }
}

TEST_F (Distribution, TargetHistogramsFromSourceHistograms)
{
    LoudnessHistograms set;
    set.prepare (1, &engine, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.5f);
    setRanges (-40.0f, -10.0f, -30.0f, -20.0f);

    // 600 values spread evenly over the source range, 50 below it and 20 above it.
    for (int i = 0; i < 600; ++i)
        set.add (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -40.0f + 0.05f * static_cast<float> (i) + 0.01f);

    for (int i = 0; i < 50; ++i)
        set.add (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -50.0f);

    for (int i = 0; i < 20; ++i)
        set.add (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, -5.0f);

    const auto bin = [&set] (float level) { return set.valueToBin (false, level); };
    const auto target = [&set] (int b) { return set.getBinCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET, b); };
    const auto o = bin (-30.0f), u = bin (-20.0f);

    // Uniform: the whole part of t / (u - o) in the bins of the target range; the tails shifted along.
    engine.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, LOUDNESS_DISTRIBUTION_UNIFORM, false);
    engine.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
    engine.getDistribution().fillDistributionsFromHistograms (set, -1, 13);

    for (int b = o + 1; b < u; ++b)
        EXPECT_EQ (target (b), 600 / (u - o)) << "bin " << b;

    EXPECT_EQ (target (bin (-40.0f)), 50); // -50 moved up by the 10 dB between source and target minimum
    EXPECT_EQ (target (bin (-15.0f)), 20); // -5 moved down by 10 dB

    // Source distribution: the target range holds every counted source value, in the source's order.
    engine.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, LOUDNESS_DISTRIBUTION_SOURCE, false);
    engine.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 1, false);
    engine.getDistribution().fillDistributionFromHistograms (set, 0, LOUDNESS_TYPE_MOMENTARY);

    int inRange = 0;

    for (int b = o; b < u; ++b)
    {
        inRange += target (b);
        EXPECT_NEAR (target (b), 30, 2) << "bin " << b; // even source, even target
    }

    EXPECT_EQ (inRange, 600);
    EXPECT_EQ (target (bin (-40.0f)), 0); // low levels dropped
    EXPECT_EQ (set.getTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_TARGET), 620);
}

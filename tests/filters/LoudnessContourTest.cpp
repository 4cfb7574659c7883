/*
 * Checks the loudness contours from their names through the gain lookup to the reference levels
 * read from JSON. A lookup takes a type, a frequency and a level, clamps the last two to the span
 * of the tables and interpolates between neighbouring entries. Known curve values are compared
 * first, then the limits, the mixing between entries and the axes on which the lookup relies.
 */
#include "zyv_loudness/filters/LoudnessContourGains.h"
#include "zyv_loudness/filters/LoudnessContourTables.h"
#include "zyv_loudness/filters/LoudnessContourType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using CT = LoudnessContourType;

// The expected lists below follow this order, so a frequency added or moved here changes the
// meaning of every row.
const float probeFrequencies[] = { 20.0f, 31.5f, 100.0f, 1000.0f, 4000.0f, 10000.0f, 12500.0f, 16000.0f, 20000.0f };

// One curve at one level. The comparison runs over the length of expected, which must not exceed
// the number of probe frequencies.
struct CurveCase
{
    int type;
    float level;
    std::vector<float> expected; // at probeFrequencies
    float tolerance;
};
} // namespace

TEST (LoudnessContour, ParsesIdentifiersAndOlderSpellings)
{
    struct Case { const char* text; bool accepted; int type; };
    // Case and outer spaces are ignored, but an inner space does not replace the underscore. The
    // -7 in the refused rows is the value type had before the call.
    const Case cases[] = {
        { "  K_Weighting ", true, CT::LOUDNESS_CONTOUR_K_WEIGHTING },
        { "ECMA", true, CT::LOUDNESS_CONTOUR_ECMA418 },
        { "ecma_418", true, CT::LOUDNESS_CONTOUR_ECMA418 },
        { "Off", true, CT::LOUDNESS_CONTOUR_NONE },
        { "flat", true, CT::LOUDNESS_CONTOUR_NONE },
        { "ISO226_2023", true, CT::LOUDNESS_CONTOUR_ISO226_2023 },
        { "iso226", false, -7 },
        { "", false, -7 },
        { "k weighting", false, -7 },
    };

    for (const auto& c : cases)
    {
        // -7 is no contour type, so finding it afterwards shows that refused text leaves the
        // output argument untouched.
        int type = -7;
        EXPECT_EQ (parseContourType (c.text, type), c.accepted) << c.text;
        EXPECT_EQ (type, c.type) << c.text;
    }

    // Each type's own name has to parse back to the same number, so a renamed type must be changed
    // in both functions.
    for (int type = 0; type < CT::LOUDNESS_CONTOUR_COUNT; ++type)
    {
        int parsed = -1;
        EXPECT_TRUE (parseContourType (getContourTypeName (type), parsed));
        EXPECT_EQ (parsed, type);
    }

    // Numbers outside the known types get the name of the flat contour.
    EXPECT_EQ (getContourTypeName (9), "none");
    EXPECT_EQ (getContourTypeName (-1), "none");
    EXPECT_EQ (getContourTypeName (5), "fletcher-munson");
}

TEST (LoudnessContour, OnlyTheEqualLoudnessContoursDependOnLevel)
{
    // Runs one step past either end, so that an invalid number on each side is covered as well.
    for (int type = -1; type <= CT::LOUDNESS_CONTOUR_COUNT; ++type)
    {
        // The two ISO 226 editions and Fletcher-Munson hold the numbers 3 to 5; renumbering the
        // types breaks this line.
        const bool levelDependent = type >= 3 && type <= 5;
        EXPECT_EQ (CT::isEqualLoudness (type), levelDependent) << type;

        // 50 Hz is used because the curves spread widely with level there, while near 1 kHz they
        // all meet at about 0 dB.
        const auto quiet = getContourGainDb (type, 50.0f, 20.0f);
        const auto loud = getContourGainDb (type, 50.0f, 120.0f);
        EXPECT_EQ (quiet != loud, levelDependent) << type;
    }
}

TEST (LoudnessContour, CurvesReadTheirReferenceValues)
{
    // Gains in dB relative to 1 kHz. The equal-loudness contours are read at 20, 60 and 120 phon,
    // the two ends of the level range and a point between; for the other types the level has no
    // effect.
    const CurveCase cases[] = {
        { CT::LOUDNESS_CONTOUR_NONE, 60.0f, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 0.0f },
        { CT::LOUDNESS_CONTOUR_K_WEIGHTING, 60.0f, { -13.99f, -8.50f, -1.85f, -0.01f, 3.26f, 3.33f, 3.33f, 3.33f, 3.33f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_ECMA418, 60.0f, { -22.28f, -20.31f, -11.09f, 0.09f, 6.49f, -10.07f, -10.33f, -15.02f, -22.88f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_ISO226_2003, 20.0f, { -69.57f, -55.97f, -28.37f, 0.00f, 4.87f, -14.40f, -13.06f, -30.34f, -47.04f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_ISO226_2003, 60.0f, { -49.48f, -39.05f, -18.63f, 0.01f, 2.46f, -13.11f, -8.62f, -19.59f, -31.14f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_ISO226_2003, 120.0f, { -17.77f, -10.49f, 0.24f, 0.04f, 0.38f, -8.62f, 1.34f, 0.86f, -3.69f }, 0.03f },
        // ISO 226:2023 up to 12.5 kHz: its formula with its table, relative to 1 kHz (the table is
        // normalised a few hertz above 1 kHz, hence the wider tolerance).
        { CT::LOUDNESS_CONTOUR_ISO226_2023, 20.0f, { -69.54f, -56.29f, -28.57f, 0.00f, 4.72f, -14.67f, -12.98f, -29.51f, -44.89f }, 0.08f },
        { CT::LOUDNESS_CONTOUR_ISO226_2023, 60.0f, { -49.37f, -39.06f, -18.50f, 0.00f, 2.35f, -13.23f, -8.58f, -17.96f, -28.85f }, 0.08f },
        { CT::LOUDNESS_CONTOUR_ISO226_2023, 120.0f, { -17.77f, -10.80f, -0.21f, 0.00f, 0.01f, -9.05f, 0.47f, -0.64f, -5.70f }, 0.08f },
        { CT::LOUDNESS_CONTOUR_FLETCHER_MUNSON, 20.0f, { -56.37f, -51.85f, -31.37f, -0.02f, 5.53f, -9.68f, -10.80f, -17.62f, -26.05f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_FLETCHER_MUNSON, 60.0f, { -37.01f, -34.00f, -20.37f, -0.02f, 7.04f, -6.16f, -7.15f, -13.10f, -19.87f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_FLETCHER_MUNSON, 120.0f, { -7.96f, -7.22f, -3.88f, -0.03f, 9.31f, -0.88f, -1.68f, -6.31f, -10.60f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_ITU468, 60.0f, { -29.90f, -29.87f, -19.80f, 0.00f, 10.50f, 8.05f, -0.03f, -11.54f, -11.70f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_A_WEIGHTING, 60.0f, { -50.40f, -39.53f, -19.15f, 0.00f, 0.96f, -2.49f, -4.25f, -6.71f, -8.77f }, 0.03f },
        { CT::LOUDNESS_CONTOUR_C_WEIGHTING, 60.0f, { -6.22f, -3.03f, -0.30f, 0.00f, -0.83f, -4.41f, -6.18f, -8.64f, -10.70f }, 0.03f },
    };

    for (const auto& c : cases)
    {
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_NEAR (getContourGainDb (c.type, probeFrequencies[i], c.level), c.expected[i], c.tolerance)
                << getContourTypeName (c.type) << " at " << c.level << " phon, " << probeFrequencies[i] << " Hz";
        }
    }
}

TEST (LoudnessContour, EveryCurveIsNearZeroAtOneKilohertz)
{
    for (int type = 0; type < CT::LOUDNESS_CONTOUR_COUNT; ++type)
        for (int level = 20; level <= 120; level += 5)
            EXPECT_NEAR (getContourGainDb (type, 1000.0f, static_cast<float> (level)), 0.0f, 0.1f)
                << getContourTypeName (type) << " at " << level << " phon";
}

TEST (LoudnessContour, FrequencyAndLevelAreClampedAndInterpolated)
{
    const auto iso = CT::LOUDNESS_CONTOUR_ISO226_2003;

    // Outside 20 Hz to 20 kHz and 20 to 120 phon the nearest edge is used, with no extrapolation.
    // Equality is exact because both calls must end at the same entry.
    EXPECT_EQ (getContourGainDb (iso, 10.0f, 60.0f), getContourGainDb (iso, 20.0f, 60.0f));
    EXPECT_EQ (getContourGainDb (iso, 30000.0f, 60.0f), getContourGainDb (iso, 20000.0f, 60.0f));
    // Level 60 is index (60 - 20) / 10 = 4 from the first curve of the type, and column 0 is 20
    // Hz, so the lookup must return the stored number itself.
    EXPECT_EQ (getContourGainDb (iso, 20.0f, 60.0f), LoudnessContourTables::curves[LoudnessContourTables::getFirstCurve (iso) + 4][0]);
    EXPECT_EQ (getContourGainDb (iso, 200.0f, 10.0f), getContourGainDb (iso, 200.0f, 20.0f));
    EXPECT_EQ (getContourGainDb (iso, 200.0f, 130.0f), getContourGainDb (iso, 200.0f, 120.0f));

    // The weight is the distance from the lower curve over the spacing of 10 phon: (83 - 80) / 10
    // = 0.3 and (20.5 - 20) / 10 = 0.05.
    const struct { float level, lower, upper, weight; } mixes[] = {
        { 115.0f, 110.0f, 120.0f, 0.5f },
        { 83.0f, 80.0f, 90.0f, 0.3f },
        { 20.5f, 20.0f, 30.0f, 0.05f },
    };

    for (const auto& m : mixes)
    {
        const auto lo = getContourGainDb (iso, 63.0f, m.lower);
        const auto hi = getContourGainDb (iso, 63.0f, m.upper);
        EXPECT_NEAR (getContourGainDb (iso, 63.0f, m.level), lo + (hi - lo) * m.weight, 1.0e-4f) << m.level;
    }

    // Between two axis points the gain moves linearly over log frequency.
    const auto* f = LoudnessContourTables::frequencies;
    // The geometric mean lies halfway between the two points on a logarithmic axis, so the gain
    // there is the plain average of its neighbours. An arithmetic mean would lie slightly higher.
    const auto middle = std::sqrt (f[100] * f[101]);
    // A weighting does not depend on level, so a level of 0 is as good as another.
    const auto a = getContourGainDb (CT::LOUDNESS_CONTOUR_A_WEIGHTING, f[100], 0.0f);
    const auto b = getContourGainDb (CT::LOUDNESS_CONTOUR_A_WEIGHTING, f[101], 0.0f);
    EXPECT_NEAR (getContourGainDb (CT::LOUDNESS_CONTOUR_A_WEIGHTING, middle, 0.0f), 0.5f * (a + b), 1.0e-4f);
}

TEST (LoudnessContour, UnknownTypesAreFlatAndLinearGainMatchesDecibels)
{
    for (const int type : { -1, 9, 1000 })
        EXPECT_EQ (getContourGainDb (type, 50.0f, 60.0f), 0.0f);

    const auto db = getContourGainDb (CT::LOUDNESS_CONTOUR_FLETCHER_MUNSON, 80.0f, 40.0f);
    // The linear gain is 10^(dB / 20), which makes 0 dB a factor of 1.
    EXPECT_NEAR (getContourGain (CT::LOUDNESS_CONTOUR_FLETCHER_MUNSON, 80.0f, 40.0f), std::pow (10.0f, db / 20.0f), 1.0e-6f);
    // Ordered comparisons with NaN are false, so an ordinary clamp can let it through; the result
    // must be finite all the same.
    EXPECT_TRUE (std::isfinite (getContourGainDb (CT::LOUDNESS_CONTOUR_ISO226_2023, NAN, NAN)));
}

TEST (LoudnessContour, TableAxesRiseOverTheirSpans)
{
    const auto* f = LoudnessContourTables::frequencies;
    EXPECT_EQ (f[0], 20.0f);
    EXPECT_EQ (f[LoudnessContourTables::numFrequencies - 1], 20000.0f);

    // The axis must rise strictly: a repeated frequency would give interpolation an interval of
    // zero width. ASSERT stops at the first bad pair.
    for (int i = 1; i < LoudnessContourTables::numFrequencies; ++i)
        ASSERT_GT (f[i], f[i - 1]) << i;

    // The level index is worked out from an even spacing of 10 phon starting at 20, as in the
    // lookup of 60 phon at index 4.
    for (int i = 0; i < LoudnessContourTables::numLevels; ++i)
        EXPECT_EQ (LoudnessContourTables::levels[i], 20.0f + 10.0f * static_cast<float> (i));
}

TEST (LoudnessContour, ReferenceLevels)
{
    // DynamicObject is reference counted. Each raw pointer is wrapped in a juce::var exactly once
    // below, and that var then owns and frees it.
    auto* withSpl = new juce::DynamicObject();
    withSpl->setProperty ("spl", 80.0);
    auto* textSpl = new juce::DynamicObject();
    textSpl->setProperty ("spl", "loud");

    // 83 is the fallback when the property is absent, when it holds text, and when the value is
    // not an object at all.
    EXPECT_EQ (getContourReferenceSpl (juce::var (new juce::DynamicObject())), 83.0f);
    EXPECT_EQ (getContourReferenceSpl (juce::var (withSpl)), 80.0f);
    EXPECT_EQ (getContourReferenceSpl (juce::var (textSpl)), 83.0f);
    EXPECT_EQ (getContourReferenceSpl (juce::var()), 83.0f);

    // Five entries give three results: those with a missing or empty name are dropped, and the
    // rest keep their order.
    const auto list = readSplValues (R"({"spl": [{"name": "Cinema", "spl": 85}, {"spl": 70},
                                                 {"name": "Home"}, {"name": "", "spl": 60},
                                                 {"name": "Broadcast", "spl": 79.5}]})");
    // ASSERT ends the test here on a wrong size, before the elements are indexed.
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].first, "Cinema");
    EXPECT_EQ (list[0].second, 85.0f);
    EXPECT_EQ (list[1].first, "Home");
    // A named entry without a level is kept and gets the fallback of 83.
    EXPECT_EQ (list[1].second, 83.0f);
    EXPECT_EQ (list[2].second, 79.5f);

    EXPECT_TRUE (readSplValues (R"({"spl": []})").empty());
    // Malformed text and a missing list give an empty result, the same as an empty list, so a
    // caller cannot tell them apart.
    EXPECT_TRUE (readSplValues ("{not json").empty());
    EXPECT_TRUE (readSplValues (R"({"other": [{"name": "x"}]})").empty());
}

/*
 * Checks how LoudnessEQ turns settings into biquad sections. setupChannel fills a band set with
 * two lists, a plain one and one adapted to the loudness contour; the tests compare their sections
 * with direct calls to the design functions, or measure the level of the response at chosen
 * frequencies. Later tests cover the contour's share of a band's gain, the comparisons that tell
 * whether settings differ, and the reading of settings from parameters. Coefficients can be
 * compared only because the reference designs use the EQ's sample rate.
 */
#include "EQTestFixture.h"

#include "zyv_common/dsp/BiquadDesign.h"
#include "zyv_loudness/filters/LoudnessContourGains.h"
#include "zyv_loudness/filters/LoudnessContourType.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace
{
constexpr double fs = 48000.0;

// Compares only the five coefficients; the wet flag and mix of a section need checks of their own.
void expectSection (const BiquadSection& actual, const BiquadSection& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR (actual.b0, expected.b0, tolerance);
    EXPECT_NEAR (actual.b1, expected.b1, tolerance);
    EXPECT_NEAR (actual.b2, expected.b2, tolerance);
    EXPECT_NEAR (actual.a1, expected.a1, tolerance);
    EXPECT_NEAR (actual.a2, expected.a2, tolerance);
}

// Level of the whole cascade at f, so the dB gains of the listed sections add up.
double magnitudeDb (const LoudnessEQ::SectionList& list, double f)
{
    return 20.0 * std::log10 (listMagnitude (list, fs, f));
}

double sectionDb (const BiquadSection& section, double f)
{
    return 20.0 * std::log10 (std::abs (getComplexResponse (section, 2.0 * M_PI * f / fs)));
}

/** A band set designed from settings with one band. */
LoudnessEQ::BandSet designOne (const LoudnessEQ& eq, int type, float freq, float gain, float q, float weight = 1.0f,
                               bool adaptiveQ = false)
{
    // Only slot 2 is filled, so the section count in the result belongs to this one band.
    auto s = quietSettings();
    s.eqWeight = weight;
    s.adaptiveQ = adaptiveQ;
    s.bands[2] = { true, type, freq, gain, q };

    LoudnessEQ::BandSet set;
    eq.setupChannel (set, s);
    return set;
}
} // namespace

// The order of the two steps matters. 20 dB is cut to 15 and then weighted, giving 30 dB at weight
// 2 and 7.5 dB at 0.5; weighting first would give 15 and 10. A negative weight turns the boost
// into a cut.
TEST (EQDesign, BandGainIsLimitedTo15dBThenWeighted)
{
    EQRig rig;

    for (const auto weight : { 1.0f, 0.5f, 2.0f, -1.0f })
    {
        SCOPED_TRACE (weight);
        const auto set = designOne (rig.eq, LoudnessEQBandType::Bell, 1000.0f, 20.0f, 1.0f, weight);

        ASSERT_EQ (set.adapted.count, 1);
        EXPECT_NEAR (magnitudeDb (set.adapted, 1000.0), 15.0 * weight, 1e-9);

        BiquadSection expected;
        designPeak (expected, fs, 1000.0f, 1.0f, 15.0f * weight);
        expectSection (set.adapted.sections[0], expected);
    }
}

TEST (EQDesign, ZeroWeightLeavesOnlyTheUtilityFilters)
{
    EQRig rig;
    auto s = quietSettings();
    s.eqWeight = 0.0f;
    s.utilHpEnabled = s.utilLpEnabled = true;

    // The bands run through types 0 to 4 with an audible gain, so the weight alone can be what
    // removes them. The two sections left are one high-pass and one low-pass.
    for (int b = 0; b < LoudnessEQ::numBands; ++b)
        s.bands[static_cast<size_t> (b)] = { true, b % 5, 1000.0f, 9.0f, 1.0f };

    LoudnessEQ::BandSet set;
    rig.eq.setupChannel (set, s);
    EXPECT_EQ (set.adapted.count, 2);
    EXPECT_EQ (set.plain.count, 2);
}

TEST (EQDesign, NotchCutsItsCentreByItsGainAndNeverBoosts)
{
    EQRig rig;

    const auto cut = designOne (rig.eq, LoudnessEQBandType::Notch, 1000.0f, -6.0f, 2.0f);
    ASSERT_EQ (cut.adapted.count, 1);
    EXPECT_TRUE (cut.adapted.sections[0].wet);
    // The mix is 1 - 10^(-6 / 20) = 0.4988. The notch itself passes nothing at its centre, so only
    // the dry share of 0.5012 remains there, which is -6 dB.
    EXPECT_NEAR (cut.adapted.sections[0].wetMix, 0.4988, 1e-4);
    EXPECT_NEAR (magnitudeDb (cut.adapted, 1000.0), -6.0, 1e-6);
    EXPECT_NEAR (magnitudeDb (cut.adapted, 100.0), 0.0, 0.01);

    // A positive or negligible gain adds no section at all.
    EXPECT_EQ (designOne (rig.eq, LoudnessEQBandType::Notch, 1000.0f, 6.0f, 2.0f).adapted.count, 0);
    EXPECT_EQ (designOne (rig.eq, LoudnessEQBandType::Notch, 1000.0f, 0.0005f, 2.0f).adapted.count, 0);
}

TEST (EQDesign, TiltIsALowShelfCutAndAHighShelfBoost)
{
    EQRig rig;
    const auto set = designOne (rig.eq, LoudnessEQBandType::Tilt, 1000.0f, 6.0f, 0.707f);

    ASSERT_EQ (set.adapted.count, 2);
    BiquadSection low, high;
    designLowShelf (low, fs, 1000.0f, 0.707f, -6.0f);
    designHighShelf (high, fs, 1000.0f, 0.707f, 6.0f);
    expectSection (set.adapted.sections[0], low);
    expectSection (set.adapted.sections[1], high);
    EXPECT_NEAR (magnitudeDb (set.adapted, 20.0), -6.0, 0.1);
    EXPECT_NEAR (magnitudeDb (set.adapted, 20000.0), 6.0, 0.3);
}

TEST (EQDesign, ShelvesDesignTheirOwnShape)
{
    EQRig rig;
    const auto low = designOne (rig.eq, LoudnessEQBandType::LowShelf, 200.0f, -4.0f, 1.0f);
    const auto high = designOne (rig.eq, LoudnessEQBandType::HighShelf, 5000.0f, 3.0f, 1.0f);

    ASSERT_EQ (low.adapted.count, 1);
    ASSERT_EQ (high.adapted.count, 1);
    EXPECT_NEAR (magnitudeDb (low.adapted, 10.0), -4.0, 0.01);
    EXPECT_NEAR (magnitudeDb (high.adapted, 23000.0), 3.0, 0.05);
    // Type 5 lies outside the known types and is skipped, even with a gain set.
    EXPECT_EQ (designOne (rig.eq, 5, 1000.0f, 6.0f, 1.0f).adapted.count, 0);
}

TEST (EQDesign, AdaptiveQRisesTenfoldPer26dB)
{
    EQRig rig;

    // The factor is 10^(gain / 26), so 13 dB multiplies Q by the square root of 10, 3.1623. The
    // comparison below is looser because that literal is rounded.
    const auto adaptive = designOne (rig.eq, LoudnessEQBandType::Bell, 1000.0f, 13.0f, 1.0f, 1.0f, true);
    const auto fixed = designOne (rig.eq, LoudnessEQBandType::Bell, 1000.0f, 13.0f, 1.0f, 1.0f, false);

    BiquadSection expected;
    designPeak (expected, fs, 1000.0f, 3.1623f, 13.0f);
    expectSection (adaptive.adapted.sections[0], expected, 1e-5);

    designPeak (expected, fs, 1000.0f, 1.0f, 13.0f);
    expectSection (fixed.adapted.sections[0], expected);
}

TEST (EQDesign, UtilityCascadesScaleTheButterworthQs)
{
    struct Case
    {
        int slopeChoice;
        float q;
        bool firstOrder;
        std::vector<double> qs;
    };

    // The Qs are those of Butterworth filters of order 2, 3, 4 and 8, and a q of 0.707 leaves them
    // as they are. A q of 1.414 is twice that: one section takes the whole factor, while the two
    // sections of choice 2 take the square root of 2 each, so the product of their Qs still
    // doubles.
    const Case cases[] = {
        { 0, 0.707f, false, { 0.70711 } },
        { 1, 0.707f, true, { 1.0 } },
        { 2, 1.414f, false, { 0.54120 * 1.41421, 1.30656 * 1.41421 } },
        { 4, 0.707f, false, { 0.50980, 0.60134, 0.89998, 2.56292 } },
        { 9, 1.414f, false, { 1.414 } }, // unknown choices fall back to 12 dB/oct
    };

    EQRig rig;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slopeChoice);

        for (const auto highPass : { true, false })
        {
            LoudnessEQ::SectionList list;
            rig.eq.designUtilityFilter (list, highPass, c.slopeChoice, 500.0f, c.q);

            // An odd order puts its first-order section at the head of the list, which shifts the
            // second-order ones by one.
            const auto offset = c.firstOrder ? 1 : 0;
            ASSERT_EQ (list.count, offset + static_cast<int> (c.qs.size()));

            BiquadSection expected;

            if (c.firstOrder)
            {
                if (highPass)
                    designFirstOrderHighPass (expected, fs, 500.0f);
                else
                    designFirstOrderLowPass (expected, fs, 500.0f);

                expectSection (list.sections[0], expected);
            }

            for (size_t k = 0; k < c.qs.size(); ++k)
            {
                if (highPass)
                    designHighPass (expected, fs, 500.0f, static_cast<float> (c.qs[k]));
                else
                    designLowPass (expected, fs, 500.0f, static_cast<float> (c.qs[k]));

                // The table holds Qs rounded to a few digits, so the tolerance is wider than the
                // default.
                expectSection (list.sections[static_cast<size_t> (offset) + k], expected, 1e-4);
            }
        }
    }
}

TEST (EQDesign, DesignFrequenciesStayInsideTheUsableBand)
{
    EQRig rig;

    // The lower bound is 20 Hz and the upper one 0.49 of the sample rate, 0.49 * 48000 = 23520.
    // This keeps a design below half the sample rate.
    for (const auto& [freq, designed] : { std::pair { 0.0f, 20.0f }, std::pair { 30000.0f, 23520.0f } })
    {
        const auto set = designOne (rig.eq, LoudnessEQBandType::Bell, freq, 6.0f, 1.0f);
        BiquadSection expected;
        designPeak (expected, fs, designed, 1.0f, 6.0f);
        expectSection (set.adapted.sections[0], expected);
    }
}

TEST (EQDesign, WorstCaseFillsTheListExactlyAndMoreIsDropped)
{
    EQRig rig;
    auto s = quietSettings();
    s.utilHpEnabled = s.utilLpEnabled = true;
    // Choice 4 takes four sections for each utility filter, and a tilt takes two for each band, so
    // the demand is 2 * numBands + 8. More bands or steeper slopes need a larger maxSections.
    s.utilHpSlope = s.utilLpSlope = 4;

    for (auto& b : s.bands)
        b = { true, LoudnessEQBandType::Tilt, 1000.0f, 3.0f, 1.0f };

    LoudnessEQ::BandSet set;
    rig.eq.setupChannel (set, s);
    EXPECT_EQ (set.adapted.count, LoudnessEQ::maxSections);
    EXPECT_EQ (set.plain.count, LoudnessEQ::maxSections);

    BiquadSection extra;
    // The odd b0 marks the extra section, so the last check can tell that it did not overwrite the
    // final entry of the full list.
    extra.b0 = 7.0;
    LoudnessEQ::appendSection (set.adapted, extra);
    EXPECT_EQ (set.adapted.count, LoudnessEQ::maxSections);
    EXPECT_NE (set.adapted.sections.back().b0, 7.0);
}

TEST (EQDesign, ContourAdaptationChangesOnlyBellsOfTheAdaptedList)
{
    EQRig rig;
    auto s = quietSettings();
    s.contourWeight = 1.0f;
    s.bands[0] = { true, LoudnessEQBandType::Bell, 100.0f, 6.0f, 1.0f };
    s.bands[1] = { true, LoudnessEQBandType::LowShelf, 100.0f, 6.0f, 1.0f };

    LoudnessEQ::BandSet set;
    rig.eq.setupChannel (set, s); // contour type 0: nothing to follow
    ASSERT_EQ (set.adapted.count, 2);

    // Tolerance 0 asks for identical coefficients: without a contour the adapted list must not
    // drift from the plain one by even a rounding error.
    for (int i = 0; i < 2; ++i)
        expectSection (set.adapted.sections[static_cast<size_t> (i)], set.plain.sections[static_cast<size_t> (i)], 0.0);

    s.contourType = LoudnessContourType::LOUDNESS_CONTOUR_ISO226_2003;
    rig.eq.setupChannel (set, s);

    // The bell moves by the contour's change at its centre; the shelf stays.
    const auto d = getContourGainDb (3, 100.0f, 83.0f) - getContourGainDb (3, 100.0f, 89.0f);
    // Guards the test itself: if the contour hardly changed between the two levels, an EQ that did
    // no adapting would pass as well. The upper level is the 83 dB reference plus the band's 6 dB.
    ASSERT_GT (std::abs (d), 0.01f);
    EXPECT_NEAR (sectionDb (set.adapted.sections[0], 100.0), 6.0 + d, 1e-4);
    EXPECT_NEAR (sectionDb (set.plain.sections[0], 100.0), 6.0, 1e-9);
    expectSection (set.adapted.sections[1], set.plain.sections[1], 0.0);
}

TEST (EQDesign, AdaptedGainFollowsTheContourWeightWithinTheLimit)
{
    auto s = quietSettings();
    s.contourType = LoudnessContourType::LOUDNESS_CONTOUR_ISO226_2003;
    // The delta is the contour gain at the reference minus that at the reference raised by the
    // band's gain, here 83 against 83 + 10 = 93.
    const auto d = LoudnessEQ::computeContourDelta (s, 10.0f, 60.0f);
    ASSERT_FLOAT_EQ (d, getContourGainDb (3, 60.0f, 83.0f) - getContourGainDb (3, 60.0f, 93.0f));

    struct Case
    {
        float contourWeight, eqWeight, gain, expected;
    };

    // The contour weight is held to -1 to 1, so 2 acts as 1 and -3 as -1. The limit on the adapted
    // gain is 30 dB at EQ weight 1 and 90 dB at weight 3. NaN becomes 0 and so cannot reach a
    // design.
    const Case cases[] = {
        { 0.0f, 1.0f, 10.0f, 10.0f },
        { 0.5f, 1.0f, 10.0f, 10.0f + 0.5f * d },
        { 2.0f, 1.0f, 10.0f, 10.0f + d },
        { -3.0f, 1.0f, 10.0f, 10.0f - d },
        { 0.0f, 1.0f, 45.0f, 30.0f },  // limit 30 dB
        { 0.0f, 3.0f, 95.0f, 90.0f },  // limit grows with the weight
        { 1.0f, 1.0f, 0.0005f, 0.0f }, // negligible gains are none
        { 1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        s.contourWeight = c.contourWeight;
        s.eqWeight = c.eqWeight;
        EXPECT_NEAR (LoudnessEQ::adaptBandGain (s, c.gain, 60.0f), c.expected, 1e-4);
    }

    s.contourType = LoudnessContourType::LOUDNESS_CONTOUR_A_WEIGHTING;
    // A-weighting is the same curve at any level, so there is no change for the bells to follow.
    EXPECT_EQ (LoudnessEQ::computeContourDelta (s, 10.0f, 60.0f), 0.0f);
}

TEST (EQDesign, SettingsCompareWithinTheirTolerances)
{
    using S = LoudnessEQ::Settings;

    struct Case
    {
        const char* name;
        std::function<void (S&)> change;
        bool equal;
    };

    // Each case changes one field of an otherwise default copy. A difference of exactly 1 Hz
    // already counts as a change, and NaN must compare as different. The output gain is left out
    // because settingsEqual ignores it; settingsNearlyEqual, below, takes it into account.
    const Case cases[] = {
        { "output gain", [] (S& s) { s.outputGain += 5.0f; }, true },
        { "lp freq < 1 Hz", [] (S& s) { s.utilLpFreq += 0.9f; }, true },
        { "lp freq 1 Hz", [] (S& s) { s.utilLpFreq += 1.0f; }, false },
        { "hp Q < 0.001", [] (S& s) { s.utilHpQ += 0.0009f; }, true },
        { "hp Q", [] (S& s) { s.utilHpQ += 0.002f; }, false },
        { "band gain < 0.01", [] (S& s) { s.bands[4].gain += 0.009f; }, true },
        { "band gain", [] (S& s) { s.bands[4].gain += 0.011f; }, false },
        { "band freq", [] (S& s) { s.bands[7].freq += 1.0f; }, false },
        { "band Q NaN", [] (S& s) { s.bands[0].q = std::numeric_limits<float>::quiet_NaN(); }, false },
        { "band type", [] (S& s) { s.bands[1].type = LoudnessEQBandType::Tilt; }, false },
        { "adaptive Q", [] (S& s) { s.adaptiveQ = ! s.adaptiveQ; }, false },
        { "eq weight", [] (S& s) { s.eqWeight += 0.002f; }, false },
        { "reference without contour weight", [] (S& s) { s.referenceSpl += 5.0f; }, true },
        { "reference with contour weight", [] (S& s) { s.contourWeight = 0.5f; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        S a;
        S b;
        c.change (b);
        EXPECT_EQ (LoudnessEQ::settingsEqual (a, b), c.equal);
    }

    // The reference level counts only for an equal-loudness contour with a weight.
    S a, b;
    a.contourWeight = b.contourWeight = 0.5f;
    b.referenceSpl += 5.0f;
    EXPECT_FALSE (LoudnessEQ::settingsEqual (a, b));
    // With contour type 0 the same 5 dB difference in reference level no longer matters, although
    // the weight is still set.
    a.contourType = b.contourType = 0;
    EXPECT_TRUE (LoudnessEQ::settingsEqual (a, b));

    b = a;
    b.outputGain += 0.005f;
    EXPECT_TRUE (LoudnessEQ::settingsNearlyEqual (a, b));
    // The steps add up to 0.015, past the tolerance that 0.005 stayed within.
    b.outputGain += 0.01f;
    EXPECT_FALSE (LoudnessEQ::settingsNearlyEqual (a, b));
}

TEST (EQDesign, ReadSettingsTakesTheParametersWithoutAContour)
{
    EQRig rig;
    rig.setBand (2, LoudnessEQBandType::HighShelf, 3000.0f, -4.5f, 2.5f);
    // Both weights are stored as percentages and read as factors, so 50 becomes 0.5 and 30 becomes
    // 0.3.
    rig.set (PLUGIN_PARAM_FLOAT_EQ_WEIGHT, 50.0f);
    rig.set (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, 30.0f);
    rig.set (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ, 40.0f);
    rig.params.setBool (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED, true, false);
    rig.params.setInt (PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE, 3, false);

    const auto s = rig.eq.readSettings();
    EXPECT_EQ (s.contourType, 0);
    EXPECT_FLOAT_EQ (s.eqWeight, 0.5f);
    EXPECT_FLOAT_EQ (s.contourWeight, 0.3f);
    EXPECT_TRUE (s.utilHpEnabled);
    EXPECT_EQ (s.utilHpSlope, 3);
    EXPECT_FLOAT_EQ (s.utilHpFreq, 40.0f);
    EXPECT_TRUE (s.bands[2].enabled);
    EXPECT_EQ (s.bands[2].type, LoudnessEQBandType::HighShelf);
    EXPECT_FLOAT_EQ (s.bands[2].freq, 3000.0f);
    EXPECT_FLOAT_EQ (s.bands[2].gain, -4.5f);
    EXPECT_FLOAT_EQ (s.bands[2].q, 2.5f);
    // A neighbouring band that was not set must stay off, which would catch values read into the
    // wrong slot.
    EXPECT_FALSE (s.bands[3].enabled);
}

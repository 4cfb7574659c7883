/*
 * Tests the conversions from stored parameters to what the processing needs: block and hold
 * lengths in samples, loudness type predicates and filter codes. The length tests fill a table
 * with a unit choice, the value for each unit, the sample rate and, where needed, tempo and
 * look-ahead, and then read the result. The unit choice decides which value counts, and results
 * are rounded up and bounded. The remaining tests call static functions on plain ints, including
 * out-of-range ones.
 */
#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Stands for a damaged stored value; the conversions must turn it into their lower bound.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
// The state in which no tempo has been given. Beat lengths must still come out finite.
constexpr float noTempo = -infinity;

// One row of the block size table. Rows are filled by position, so the field order has to match
// the column comment above them.
struct BlockSizeCase
{
    int units;
    float samples, ms, num, den;
    float sampleRate, tempo, lookaheadMs;
    int expected;
};

// As above for the hold times, which have a percentage but neither beats nor tempo.
struct HoldCase
{
    int units;
    float samples, ms, percent;
    float sampleRate, lookaheadMs;
    int expected;
};
} // namespace

TEST (PluginParamsConversion, BlockSizeInSamples)
{
    // A beat length is num / den beats. Without a finite tempo a beat lasts 468.75 ms, which is
    // 60000 / 128, so a quarter beat at 48000 Hz is 22500 / 4 = 5625 samples. At a tempo of 120 it
    // is 24000 / 4 = 6000. Positive infinity is treated like no tempo. The percentage row takes
    // 50% of 10 ms, so 5 ms or 240 samples.
    const BlockSizeCase cases[] = {
        // units, samples, ms, num, den, rate, tempo, look-ahead -> samples
        { 0, 10.0f,    0, 0, 0, 48000.0f, noTempo, 0, 32 },     // at least 32
        { 0, 100.2f,   0, 0, 0, 48000.0f, noTempo, 0, 101 },    // ceiling
        { 0, 512.0f,   0, 0, 0, 48000.0f, noTempo, 0, 512 },    // whole values stay
        { 0, notANumber,      0, 0, 0, 48000.0f, noTempo, 0, 32 },
        { 0, 3.0e9f,   0, 0, 0, 48000.0f, noTempo, 0, 480000 }, // bounded: ten seconds at the rate
        { 1, 0, 1.0f,  0, 0, 48000.0f, noTempo, 0, 48 },
        { 1, 0, 1.0f,  0, 0, 1.0f,     noTempo, 0, 32 },        // before preparation
        { 1, 0, 10.0f, 0, 0, 44100.0f, noTempo, 0, 441 },
        { 2, 0, 0, 1.0f, 4.0f, 48000.0f, noTempo, 0, 5625 },    // 468.75 ms per beat
        { 2, 0, 0, 1.0f, 4.0f, 48000.0f, infinity,     0, 5625 },
        { 2, 0, 0, 1.0f, 4.0f, 48000.0f, 120.0f,  0, 6000 },
        { 2, 0, 0, 1.0f, 0.0f, 48000.0f, 120.0f,  0, 32 },      // zero denominator
        { 3, 50.0f, 0, 0, 0, 48000.0f, noTempo, -10.0f, 240 },  // percent of |look-ahead|
        { 7, 256.0f, 0, 0, 0, 48000.0f, noTempo, 0, 256 },      // unknown units: samples
        { -1, 256.0f, 0, 0, 0, 48000.0f, noTempo, 0, 256 },
    };

    for (const auto& c : cases)
    {
        // A new table per row keeps the rate, tempo and units of one row from reaching the next.
        LoudnessParams params;
        // All five lengths are written, though the units select one. The unused ones are zero, so
        // reading the wrong field would give the minimum of 32 instead of, say, 441.
        params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, c.units, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, c.samples);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, c.ms);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, false, nullptr, c.num);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, false, nullptr, c.den);
        params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, c.lookaheadMs);
        // Rate and tempo must both be in place before the read below, which depends on them.
        params.setSampleRate (c.sampleRate);
        params.setTempo (c.tempo);

        EXPECT_EQ (params.getBlockSizeSamples(), c.expected)
            << "units " << c.units << ", samples " << c.samples << ", ms " << c.ms << ", beats " << c.num << "/" << c.den
            << ", rate " << c.sampleRate << ", tempo " << c.tempo;
    }
}

// Separates the tempo reported by the host from the one applied to the conversion.
TEST (PluginParamsConversion, BeatsUseTheAppliedTempoNotTheLiveOne)
{
    LoudnessParams params;
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 2, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, false, nullptr, 1.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, false, nullptr, 4.0f);
    params.setSampleRate (48000.0f);

    // Recording the host tempo alone changes nothing: the table has had no setTempo yet, so the
    // quarter beat is still 5625 samples.
    params.setHostTempo (120.0f);
    EXPECT_EQ (params.getBlockSizeSamples(), 5625);

    // Handing the recorded tempo to setTempo is the step that makes it count, and the length
    // becomes 6000.
    params.setTempo (params.getHostTempo());
    EXPECT_EQ (params.getBlockSizeSamples(), 6000);
}

// Runs the same rows through attack and release, which must follow the same rules on separate
// parameters.
TEST (PluginParamsConversion, AttackAndReleaseHoldInSamples)
{
    // Unlike the block size, a hold may be zero. Units 2 gives 0 even with the other fields filled
    // in, and unknown units mean samples. Fractions round up: 0.01 ms at 48000 Hz is 0.48 samples
    // and becomes 1. The look-ahead counts by its size, so 50% of -10 ms is 5 ms or 240 samples.
    const HoldCase cases[] = {
        // units, samples, ms, percent, rate, look-ahead -> samples
        { 2, 500.0f, 500.0f, 50.0f, 48000.0f, 10.0f, 0 },   // no beat form
        { 1, 0, 0.01f, 0, 48000.0f, 0, 1 },
        { 1, 0, 10.0f, 0, 48000.0f, 0, 480 },
        { 3, 0, 0, 50.0f, 48000.0f, -10.0f, 240 },
        { 0, 99.5f, 0, 0, 48000.0f, 0, 100 },
        { 0, -20.0f, 0, 0, 48000.0f, 0, 0 },               // at least 0
        { 0, notANumber, 0, 0, 48000.0f, 0, 0 },
        { 9, 7.0f, 0, 0, 48000.0f, 0, 7 },
    };

    for (const auto& c : cases)
    {
        LoudnessParams params;
        params.setSampleRate (c.sampleRate);
        params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, c.lookaheadMs);

        params.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, c.units, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD, false, nullptr, c.samples);
        params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, false, nullptr, c.ms);
        params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, false, nullptr, c.percent);
        EXPECT_EQ (params.getAttackHoldSamples(), c.expected) << "attack, units " << c.units;
        // Must stay ahead of the release writes below. Zero here shows that the attack values do
        // not leak into the release result.
        EXPECT_EQ (params.getReleaseHoldSamples(), 0) << "release parameters untouched";

        params.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, c.units, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_RELEASE_HOLD, false, nullptr, c.samples);
        params.setFloat (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_MS, false, nullptr, c.ms);
        params.setFloat (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, false, nullptr, c.percent);
        EXPECT_EQ (params.getReleaseHoldSamples(), c.expected) << "release, units " << c.units;
    }
}

TEST (PluginParamsConversion, LoudnessTypePredicates)
{
    // type: lufs, integrated, peak, linked, unlinked, base, unlinked form
    struct Row { int type; bool lufs, integrated, peak, linked, unlinked; int base, unlinkedForm; };
    // Types 0 to 4 are the per-channel kinds and 5 to 9 the same kinds linked, so type 8 has base
    // 8 - 5 = 3. The integrated pair sits apart: 10 and 11 both have base 5, and the unlinked form
    // of 11 is 10. Type 2 is neither LUFS nor peak. Types 12 and 13 have no kind of their own and
    // report base 0, as invalid types do.
    const Row rows[] = {
        { 0,  true,  false, false, false, true,  0, 0 },
        { 1,  true,  false, false, false, true,  1, 1 },
        { 2,  false, false, false, false, true,  2, 2 },
        { 3,  false, false, true,  false, true,  3, 3 },
        { 4,  false, false, true,  false, true,  4, 4 },
        { 5,  true,  false, false, true,  false, 0, 0 },
        { 6,  true,  false, false, true,  false, 1, 1 },
        { 7,  false, false, false, true,  false, 2, 2 },
        { 8,  false, false, true,  true,  false, 3, 3 },
        { 9,  false, false, true,  true,  false, 4, 4 },
        { 10, true,  true,  false, false, true,  5, 10 },
        { 11, true,  true,  false, true,  false, 5, 10 },
        { 12, false, false, false, false, false, 0, 0 },  // all types
        { 13, false, false, false, false, true,  0, 0 },  // current type counts as per-channel
        { -1, false, false, false, false, false, 0, 0 },
        { 14, false, false, false, false, false, 0, 0 },
    };

    for (const auto& r : rows)
    {
        EXPECT_EQ (LoudnessParams::isLufsLoudnessType (r.type), r.lufs) << r.type;
        EXPECT_EQ (LoudnessParams::isIntegratedLoudnessType (r.type), r.integrated) << r.type;
        EXPECT_EQ (LoudnessParams::isPeakLoudnessType (r.type), r.peak) << r.type;
        EXPECT_EQ (LoudnessParams::isChannelLinked (r.type), r.linked) << r.type;
        EXPECT_EQ (LoudnessParams::isUnlinkedLoudnessType (r.type), r.unlinked) << r.type;
        EXPECT_EQ (LoudnessParams::getBaseLoudnessType (r.type), r.base) << r.type;
        EXPECT_EQ (LoudnessParams::getUnlinkedLoudnessType (r.type), r.unlinkedForm) << r.type;
    }

    // makeLoudnessType inverts the base kind for every kind, linked or not.
    struct Make { int kind; bool linked; int type; };
    // Kinds 0 to 4 gain 5 when linked, so kind 4 becomes 9, while kind 5 becomes 10 or 11. An
    // unknown kind is treated as 0 but keeps its link flag: 7 unlinked gives 0 and -2 linked gives
    // 5.
    for (const auto& m : { Make { 0, false, 0 }, Make { 0, true, 5 }, Make { 3, false, 3 }, Make { 4, true, 9 },
                           Make { 5, false, 10 }, Make { 5, true, 11 }, Make { 7, false, 0 }, Make { -2, true, 5 } })
        EXPECT_EQ (LoudnessParams::makeLoudnessType (m.kind, m.linked), m.type) << m.kind << " " << m.linked;
}

// Checks the functions that turn a stored choice into the number the filters work with.
TEST (PluginParamsConversion, ChoiceMapsToFilterCode)
{
    struct Map { int (*fn) (int) noexcept; int value, expected; };
    // The weighting choices map to codes 1, 2, 6, 7 and 8 and the SPL choices to 3, 4 and 5, so
    // the two share one code space without overlap. Legacy choices skip code 1. For slopes the
    // result is a filter order, at 6 dB per octave each: choice 5 is order 8, or 48 dB per octave.
    // Orders 5 and 7 are not offered, so the choice can't be used as the order. The variant from
    // 12 starts at order 2, which is also its fallback.
    const Map maps[] = {
        { LoudnessParams::getWeightingContourType, 0, 1 }, { LoudnessParams::getWeightingContourType, 1, 2 },
        { LoudnessParams::getWeightingContourType, 2, 6 }, { LoudnessParams::getWeightingContourType, 3, 7 },
        { LoudnessParams::getWeightingContourType, 4, 8 }, { LoudnessParams::getWeightingContourType, 5, 1 },
        { LoudnessParams::getSPLContourType, 0, 3 }, { LoudnessParams::getSPLContourType, 1, 4 },
        { LoudnessParams::getSPLContourType, 2, 5 }, { LoudnessParams::getSPLContourType, -1, 3 },
        { LoudnessParams::getLegacyContourType, 0, 0 }, { LoudnessParams::getLegacyContourType, 1, 2 },
        { LoudnessParams::getLegacyContourType, 3, 4 }, { LoudnessParams::getLegacyContourType, 4, 0 },
        { LoudnessParams::getFilterOrderForSlope, 0, 1 }, { LoudnessParams::getFilterOrderForSlope, 3, 4 },
        { LoudnessParams::getFilterOrderForSlope, 4, 6 }, { LoudnessParams::getFilterOrderForSlope, 5, 8 },
        { LoudnessParams::getFilterOrderForSlope, 6, 1 },
        { LoudnessParams::getFilterOrderForSlopeFrom12, 0, 2 }, { LoudnessParams::getFilterOrderForSlopeFrom12, 1, 3 },
        { LoudnessParams::getFilterOrderForSlopeFrom12, 4, 8 }, { LoudnessParams::getFilterOrderForSlopeFrom12, 9, 2 },
    };

    for (const auto& m : maps)
        EXPECT_EQ (m.fn (m.value), m.expected) << m.value;

    // The even choices are the dithered ones. An unknown value, here -1, counts as dithered too,
    // so this is not a test for validity.
    for (int b : { 0, 2, 4, -1 })
        EXPECT_TRUE (LoudnessParams::isDitheredBallistics (b)) << b;

    for (int b : { 1, 3 })
        EXPECT_FALSE (LoudnessParams::isDitheredBallistics (b)) << b;
}

/*
 * Pins the display texts, unit strings, index helpers and typed accessors that sit on top of the
 * parameter table. The text tests call static getters with valid and out-of-range values, because
 * a stored choice is a plain int and each getter has its own fallback. The accessor tests write
 * through one route and read through another, typically a named setter followed by getBool or
 * getFloat with an enumerator, which shows which table entry an accessor really addresses. They
 * create fresh LoudnessParams objects, so no state passes from one test to the next.
 */
#include "ParamsTestSupport.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <limits>
#include <string>

namespace
{
using NameFn = const char* (*) (int) noexcept;

// One getter call and its expected text. Static member functions convert to plain function
// pointers, which lets getters of many choice types share one table. Since noexcept is part of the
// function type from C++17 on, a getter without it does not compile here.
struct NameCase
{
    NameFn fn;
    int value;
    const char* text;
};
} // namespace

// Samples the getters near the ends of their lists, where an inserted or dropped choice shows
// first, and just outside them, where the fallback applies.
TEST (LoudnessParamsText, ChoiceNamesWithTheirFallbacks)
{
    // There is no common fallback: an unknown gate mode reads "sync", an unknown look-ahead mode
    // reads as off, an unknown contour reads "Unknown", and an unknown distribution range reads
    // "Loudness/Range" although index 0 is "Min/Max". The FFT window sizes double per step from
    // 128, so index 6 is 128 * 64 = 8192 and index 9 is 65536, while index 10 falls back to "128".
    const NameCase cases[] = {
        { LoudnessParams::getLookaheadModeName, 8, "Look-ahead: Trend" },
        { LoudnessParams::getLookaheadModeName, 9, "Look-ahead: OFF" },
        { LoudnessParams::getGateModeName, 2, "ms-soft" },
        { LoudnessParams::getGateModeName, -1, "sync" },
        { LoudnessParams::getRateModeName, 3, "OFF" },
        { LoudnessParams::getVisualizationModeName, 6, "Combined: delta" },
        { LoudnessParams::getLoudnessTypeName, 11, "Integrated (Linked)" },
        { LoudnessParams::getLoudnessTypeName, 12, "Auto" },
        { LoudnessParams::getLoudnessTypeName, 13, "Auto" },
        { LoudnessParams::getLoudnessTypeName, -1, "Auto" },
        { LoudnessParams::getDeltaFieldTypeName, 5, "Polar" },
        { LoudnessParams::getOutputTypeName, 3, "Normal" },
        { LoudnessParams::getSyncModeName, 2, "Floor" },
        { LoudnessParams::getSyncThresholdModeName, 4, "Off" },
        { LoudnessParams::getDetectorEQSlopeName, 5, "48 dB/oct" },
        { LoudnessParams::getDetectorEQSlopeName, 6, "6 dB/oct" },
        { LoudnessParams::getDetectorEQShapeName, 3, "Band-pass" },
        { LoudnessParams::getMonitorModeName, 4, "Delta (Wet - Dry)" },
        { LoudnessParams::getUtilitySlopeName, 5, "12 dB/oct" },
        { LoudnessParams::getEQBandTypeName, 4, "Tilt" },
        { LoudnessParams::getSourceRangeModeName, 4, "Source over Output" },
        { LoudnessParams::getTargetRangeModeName, 3, "Target over Source" },
        { LoudnessParams::getOutputRangeModeName, 5, "None" },
        { LoudnessParams::getCompressionModeName, 0, "Source \xe2\x80\xba Target" },
        { LoudnessParams::getCompressionModeName, 6, "Source \xe2\x80\xba Target" },
        { LoudnessParams::getLowLevelModeName, 3, "Low-Level Gate" },
        { LoudnessParams::getDistributionTypeName, 4, "Uniform distribution" },
        { LoudnessParams::getAdaptiveTypeName, 1, "Threshold" },
        { LoudnessParams::getBallisticsDitherName, 3, "Inertial: direct" },
        { LoudnessParams::getLimiterModeName, 1, "Limiter: True Peak" },
        { LoudnessParams::getToleranceModeName, 2, "Adaptive" },
        { LoudnessParams::getCompensationModeName, 2, "Average" },
        { LoudnessParams::getOptimizerCompensationName, 2, "Integrated" },
        { LoudnessParams::getSidechainModeName, 5, "Disengage Trg" },
        { LoudnessParams::getResponseModeName, 1, "Manual" },
        { LoudnessParams::getTimingModeName, 4, "Traditional (300ms)" },
        { LoudnessParams::getTimingModeName, 5, "Tight (25ms)" },
        { LoudnessParams::getGuardModeName, 3, "Dual Guard" },
        { LoudnessParams::getDistributionRangeTypeName, 0, "Min/Max" },
        { LoudnessParams::getDistributionRangeTypeName, -5, "Loudness/Range" },
        { LoudnessParams::getDistributionRangeTypeName, 7, "Loudness/Range" },
        { LoudnessParams::getFftWindowSizeName, 0, "128" },
        { LoudnessParams::getFftWindowSizeName, 6, "8192" },
        { LoudnessParams::getFftWindowSizeName, 9, "65536" },
        { LoudnessParams::getFftWindowSizeName, 10, "128" },
        { LoudnessParams::getFftWindowTypeName, 4, "Kaiser" },
        { LoudnessParams::getFftScaleName, 3, "FFT Scale: Mel" },
        { LoudnessParams::getChannelModeName, 1, "Channel-select" },
        { LoudnessParams::getRasterOrientationName, 1, "Horizontal" },
        { LoudnessParams::getContourTypeName, 8, "C-Weighting (High-SPL)" },
        { LoudnessParams::getContourTypeName, 9, "Unknown" },
        { LoudnessParams::getContourTypeName, -1, "Unknown" },
        { LoudnessParams::getWeightingName, 2, "ITU-R 468" },
        { LoudnessParams::getWeightingName, 5, "K-weighting" },
        { LoudnessParams::getLegacyContourName, 3, "ISO 226:2023 (Refined)" },
        { LoudnessParams::getLegacyContourName, 4, "None (Flat)" },
        { LoudnessParams::getSPLContourName, 2, "Fletcher-Munson" },
        { LoudnessParams::getPhaseModeName, 1, "Linear Phase" },
        { LoudnessParams::getCalibrationSignalName, 4, "Headphones: Dialog (Female)" },
        { LoudnessParams::getTrueGainModeName, 3, "Gain Control" },
        { LoudnessParams::getGainChangeWriteModeName, 2, "Gain Write: Compatibility" },
        { LoudnessParams::getGainChangeWriteModeName, 3, "Gain Write: Disabled" },
        { LoudnessParams::getVariantName, 3, "Output" },
        { LoudnessParams::getVariantName, 4, "Source" },
        { LoudnessParams::getMeasurementName, 5, "LUFS Integrated" },
        { LoudnessParams::getMeasurementName, 6, "LUFS Momentary" },
        { LoudnessParams::getLowLevelStateName, 4, "Low-Level: Target" },
        { LoudnessParams::getLowLevelStateName, 5, "Low-Level: Disabled" },
        { LoudnessParams::getSpectralModeName, 1, "Histogram: Spectral" },
        { LoudnessParams::getKeyModeName, 2, "None" },
    };

    // The message adds the value passed in. The getter is not named in it, so find the failing row
    // by its expected text together with that value.
    for (const auto& c : cases)
        EXPECT_STREQ (c.fn (c.value), c.text) << c.value;

    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with" and anything else gives npos. The wording after the prefix stays free.
    EXPECT_EQ (std::string (LoudnessParams::getCalibrationInstruction (3)).rfind ("adjust trim", 0), 0u);
    EXPECT_EQ (std::string (LoudnessParams::getCalibrationInstruction (4)).rfind ("adjust trim", 0), 0u);
    EXPECT_EQ (std::string (LoudnessParams::getCalibrationInstruction (0)).rfind ("adjust reference SPL", 0), 0u);
    // An unknown signal gets the same kind of instruction as signal 0.
    EXPECT_EQ (std::string (LoudnessParams::getCalibrationInstruction (-1)).rfind ("adjust reference SPL", 0), 0u);
}

// Checks the choice lists stored in the catalogue, as opposed to the static name getters of the
// previous test.
TEST (LoudnessParamsText, ChoiceListsCarryTheEditorPrefixes)
{
    const auto* rate = LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_RATE_MODE);
    EXPECT_STREQ (rate->choicePrefix, "Linear rate: ");
    // The choice text and its prefix are stored apart: "Gate release: " followed by "ms" makes the
    // full label. Not every list works this way, as the attack units below carry "Attack: " inside
    // the choice itself.
    EXPECT_STREQ (LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_GATE_RELEASE_MODE, 1), "ms");
    EXPECT_STREQ (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_GATE_RELEASE_MODE)->choicePrefix, "Gate release: ");
    EXPECT_STREQ (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_OPTIMIZER_COMPENSATION_MODE)->choicePrefix, "Compensation: ");

    // The legacy meter type lists the first eight meter types.
    EXPECT_EQ (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_METER_TYPE)->numChoices, 8);
    EXPECT_EQ (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_METER_TYPE_V2)->numChoices, 11);
    // Index 8 is one past the legacy list and gives null, even though the newer meter type has
    // choices 8 to 10. A value stored for one entry therefore can't be looked up blindly in the
    // other.
    EXPECT_EQ (LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_METER_TYPE, 8), nullptr);

    // Legacy entries and the channel index have no list.
    EXPECT_EQ (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_LOUDNESS_TYPE)->numChoices, 0);
    // With no list even index 0 gives null, so the result has to be tested before it is used as a
    // string.
    EXPECT_EQ (LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_CHANNEL_INDEX, 0), nullptr);
    EXPECT_STREQ (LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_ATTACK_UNITS, 3), "Attack: look-ahead");
    EXPECT_STREQ (LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 2), "Time (mins)");
}

// Covers how a meter type and a loudness type together decide the label and the unit shown.
TEST (LoudnessParamsText, MeterAndLoudnessUnits)
{
    // The flag selects the long form of the name. Indices outside 0 to 10 read as the integrated
    // meter, shown here for 11 with the flag and -1 without it.
    EXPECT_STREQ (LoudnessParams::getMeterTypeStr (8, false), "PSR");
    EXPECT_STREQ (LoudnessParams::getMeterTypeStr (8, true), "PSR (True Peak - Short-Term)");
    EXPECT_STREQ (LoudnessParams::getMeterTypeStr (10, false), "Crest");
    EXPECT_STREQ (LoudnessParams::getMeterTypeStr (11, true), "Integrated (LUFS)");
    EXPECT_STREQ (LoudnessParams::getMeterTypeStr (-1, false), "Integrated (LUFS)");

    struct Units { int meterType, loudnessType; const char* text; };
    // The ratio meters 8 and 10 read in dB whatever the loudness type. Meter 2 follows the
    // loudness type: 3 gives dBTP, 9 gives dBFS and 13 gives LUFS. Meter 0 stays at LUFS even with
    // type 3, and unknown meters do too. The leading space belongs to the text, so it can be put
    // straight after a number.
    for (const auto& u : { Units { 8, 0, " dB" }, Units { 10, 3, " dB" }, Units { 2, 3, " dBTP" }, Units { 2, 9, " dBFS" },
                           Units { 2, 13, " LUFS" }, Units { 0, 3, " LUFS" }, Units { 7, 4, " dBFS" }, Units { -1, 3, " LUFS" },
                           Units { 11, 3, " LUFS" } })
        EXPECT_STREQ (LoudnessParams::getMeterTypeUnitsStr (u.meterType, u.loudnessType), u.text) << u.meterType << " " << u.loudnessType;

    // Runs past both ends of 8 to 10, so a boundary that is off by one fails, as does an invalid
    // index taken for a ratio meter.
    for (int m = -1; m <= 12; ++m)
        EXPECT_EQ (LoudnessParams::isPeakRatioMeter (m), m >= 8 && m <= 10) << m;

    // type: absolute, relative
    struct TypeUnits { int type; const char* absolute; const char* relative; };
    // A relative value drops its reference: LUFS becomes LU, while dBFS and dBTP both become dB.
    // Linked types share the units of their unlinked forms, so 8 matches 3 and 9 matches 4. An
    // unknown type reads as LUFS.
    for (const auto& t : { TypeUnits { 0, " LUFS", " LU" }, TypeUnits { 2, " dBFS", " dB" }, TypeUnits { 3, " dBTP", " dB" },
                           TypeUnits { 4, " dBFS", " dB" }, TypeUnits { 7, " dBFS", " dB" }, TypeUnits { 8, " dBTP", " dB" },
                           TypeUnits { 9, " dBFS", " dB" }, TypeUnits { 10, " LUFS", " LU" }, TypeUnits { 13, " LUFS", " LU" },
                           TypeUnits { -1, " LUFS", " LU" } })
    {
        EXPECT_STREQ (LoudnessParams::getLoudnessTypeUnitsStr (t.type), t.absolute) << t.type;
        EXPECT_STREQ (LoudnessParams::getLoudnessTypeRelativeUnitsStr (t.type), t.relative) << t.type;
        // The getter with the flag must agree with the two separate getters: false for absolute,
        // true for relative.
        EXPECT_STREQ (LoudnessParams::getLoudnessTypeUnitsStrRelative (t.type, false), t.absolute) << t.type;
        EXPECT_STREQ (LoudnessParams::getLoudnessTypeUnitsStrRelative (t.type, true), t.relative) << t.type;
    }
}

// Covers the two helpers that reason about indices rather than values.
TEST (LoudnessParamsText, EditorIndexHelpers)
{
    // Runs from -1 to numFloats inclusive, so one invalid index at each end must also answer
    // false. The five threshold indices are written as numbers, so this list has to move along
    // when float rows before them are added or removed.
    for (int i = -1; i <= LoudnessParams::numFloats; ++i)
        EXPECT_EQ (LoudnessParams::isThresholdParam (i), i == 85 || i == 86 || i == 97 || i == 151 || i == 153) << i;

    // Bands count from zero and the second argument is the band 1 entry of the wanted field, so
    // band 7 with the Q of band 1 gives the Q of band 8. A band outside 0 to 7 returns the base
    // index unchanged, for float and integer entries alike.
    EXPECT_EQ (LoudnessParams::getBandParamIndex (0, PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ), PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ);
    EXPECT_EQ (LoudnessParams::getBandParamIndex (7, PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q), PLUGIN_PARAM_FLOAT_EQ_BAND_8_Q);
    EXPECT_EQ (LoudnessParams::getBandParamIndex (8, PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN), PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN);
    EXPECT_EQ (LoudnessParams::getBandParamIndex (-1, PLUGIN_PARAM_INT_EQ_BAND_1_TYPE), PLUGIN_PARAM_INT_EQ_BAND_1_TYPE);
}

//==============================================================================
TEST (LoudnessParamsAccessors, TypedAccessorsWriteWithoutNotifying)
{
    LoudnessParams params;
    RecordingListener listener;
    params.addListener (&listener);

    // Two of these setters are checked through the generic getBool, which shows that they reach
    // the intended entry and not merely a value that their own getter agrees with.
    params.setShowCompanion (true);
    params.setHostBPM (true);
    params.setDetectorEQMidBandEnabled (true);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION));
    EXPECT_TRUE (params.getHostBPM());
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED));

    // Looks at the flag of the events that arrived without counting them; that the writes landed
    // is shown by the three reads above.
    for (const auto& e : listener.take())
        EXPECT_FALSE (e.notify) << e.index;

    // The table was given the listener's address, and the listener is destroyed first because it
    // was declared later, so it is removed while both still exist.
    params.removeListener (&listener);
}

// Covers accessors that turn a small selector into one entry of a family of neighbouring booleans.
TEST (LoudnessParamsAccessors, VariantAndKindAccessorsAddressTheirFamilies)
{
    LoudnessParams params;

    // Variants 0, 2, 3 address Src, Trg, Out; 1 (normal) and others nothing.
    struct Variant { int variant, offset; };
    // The offset is added to the Src enumerator, so the Src, Trg and Out entries must stay next to
    // each other in that order. Variant 3, for example, lands on Src + 2, the Out entry.
    for (const auto& v : { Variant { 0, 0 }, Variant { 2, 1 }, Variant { 3, 2 } })
    {
        params.setSnapshotFill (v.variant, true);
        EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC + v.offset)) << v.variant;
        EXPECT_TRUE (params.getSnapshotFill (v.variant));
    }

    // Src is set first so that the next check means something: if variant 1 fell back to Src, it
    // would read true here.
    params.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, true, false);
    EXPECT_FALSE (params.getSnapshotShow (1));
    // Writes to variants without an entry must be dropped. The loop then scans the whole family to
    // show that none of them was redirected to a neighbour, which relies on a new table starting
    // with these three off.
    params.setSnapshotEnable (1, true);
    params.setSnapshotEnable (7, true);
    for (int i = PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC; i <= PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT; ++i)
        EXPECT_FALSE (params.getBool (i)) << i;

    // Base kinds 1..5 step from the momentary entry; any other kind addresses the momentary one.
    struct Kind { int kind, index; };
    // Kind 5 is integrated. Kinds 0, 9 and -1 share the momentary entry, so a bad kind still reads
    // and writes a real parameter, unlike a bad variant.
    for (const auto& k : { Kind { 1, PLUGIN_PARAM_BOOL_CHANNEL_LINK_SHORT_TERM }, Kind { 5, PLUGIN_PARAM_BOOL_CHANNEL_LINK_INTEGRATED },
                           Kind { 0, PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY }, Kind { 9, PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY },
                           Kind { -1, PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY } })
    {
        // A new table per row matters because three rows address the same entry. In a shared one,
        // kind 9 would find it already set by kind 0 and pass without writing anything.
        LoudnessParams table;
        table.setChannelLinkByKind (k.kind, true);
        EXPECT_TRUE (table.getBool (k.index)) << k.kind;
        EXPECT_TRUE (table.getChannelLinkByKind (k.kind)) << k.kind;
    }

    // The threshold-link and enable families use the same kind numbers: 3 is true peak and 4 is
    // peak.
    params.setThresholdLinkByKind (3, true);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_TRUE_PEAK));
    params.setEnableByKind (4, true);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_ENABLE_PEAK));
}

// Colours are stored as separate red, green and blue floats and packed on reading with alpha in
// the top byte, then red, green and blue.
TEST (LoudnessParamsAccessors, ColoursRoundTripThroughTheTwelveComponents)
{
    LoudnessParams params;
    params.resetToDefaults (true, true, false);

    // Defaults 61/104/130, 241/241/241, 114/137/151, 74/79/84.
    const std::array<std::uint32_t, 4> defaults { 0xff3d6882u, 0xfff1f1f1u, 0xff728997u, 0xff4a4f54u };
    // The first default packs as 61 = 0x3d, 104 = 0x68 and 130 = 0x82 behind a full alpha byte.
    EXPECT_EQ (params.getColours(), defaults);

    // The alpha bytes differ on purpose. Only the colour components are kept, so 0x12010203 comes
    // back as 0xff010203 and 0x00fffefd as 0xfffffefd.
    const std::array<std::uint32_t, 4> colours { 0x12010203u, 0xff102030u, 0x00fffefdu, 0xff000000u };
    params.setColorTriplets (colours, false);
    // Source is the first colour, so its blue is the low byte 0x03; target is the third, so its
    // red is 0xff.
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_B), 3.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_R), 255.0f);
    EXPECT_EQ (params.getColours(), (std::array<std::uint32_t, 4> { 0xff010203u, 0xff102030u, 0xfffffefdu, 0xff000000u }));

    // Integer part, truncated toward zero, low eight bits.
    params.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_R, false, nullptr, 300.9f);
    params.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_G, false, nullptr, -1.5f);
    params.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B, false, nullptr, std::numeric_limits<float>::quiet_NaN());
    // Output is the fourth colour. 300.9 truncates to 300, whose low eight bits are 300 - 256 = 44
    // = 0x2c; -1.5 truncates to -1, which gives 0xff; NaN gives 0. Values thus wrap instead of
    // being clamped to 255.
    EXPECT_EQ (params.getColours()[3], 0xff2cff00u);
}

// Gives the two look-ahead entries different values, so reading the wrong one can't pass. The sign
// must survive as well, as no absolute value is taken here.
TEST (LoudnessParamsAccessors, LookaheadMsReadsTheCurrentParameter)
{
    LoudnessParams params;
    params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, false, nullptr, 30.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, -12.5f);

    // Calling through a const reference requires that the getter can be used on a table the caller
    // may not modify.
    const LoudnessParams& base = params;
    EXPECT_EQ (base.getLookaheadMs(), -12.5f);
}

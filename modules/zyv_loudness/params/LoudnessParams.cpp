/*
 * Turns the stored parameter values into what callers ask for: texts, units, packed colours,
 * ranges and hint levels. Texts come from the parameter catalogue or from small local tables.
 * Helpers that map a variant, a kind or a band to a parameter add an offset to a first index, so
 * they depend on the order of the index enumerations. A display hint is a shared kind, value,
 * start time and end time: setDisplayHint drops requests during a quiet period, showDisplayHint
 * writes the fields, and the readers compare them with one display clock.
 */
#include "zyv_loudness/params/LoudnessParams.h"

#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace
{
/** Choice text of an integer parameter, or the text of fallbackValue for values not in its list. */
const char* choiceOr (int intIndex, int value, int fallbackValue) noexcept
{
    // The catalogue answers nullptr for a value that is not in the parameter's list.
    if (const char* text = LoudnessParamCatalogue::getChoice (intIndex, value))
        return text;

    // The fallback value has to be in the list itself, otherwise the caller receives nullptr
    // instead of a text.
    return LoudnessParamCatalogue::getChoice (intIndex, fallbackValue);
}

/** Choice text of an integer parameter; the first entry for values not in its list. */
const char* choiceOrFirst (int intIndex, int value) noexcept
{
    // The fallback is the value 0, so this suits parameters whose list has an entry for 0.
    return choiceOr (intIndex, value, 0);
}

// The table's length is deduced from the array, so the range check follows when a text is added.
// Negative values and values past the end give entry 0.
template <std::size_t count>
const char* textOrFirst (const char* const (&texts)[count], int value) noexcept
{
    return value >= 0 && value < static_cast<int> (count) ? texts[value] : texts[0];
}

// In these tables the position of a text is the value it stands for, and entry 0 also answers for
// values outside the table. Reordering a table therefore changes what stored values are called.
const char* const legacyContourNames[] = { "None (Flat)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)" };
const char* const variantNames[] = { "Source", "Normal", "Target", "Output" };
// These positions are also the kind numbers that getPeakRatioKinds returns: 1 is short-term, 2
// RMS, 3 true peak, 4 peak and 5 integrated.
const char* const measurementNames[] = { "LUFS Momentary", "LUFS Short-Term", "RMS", "True Peak", "Peak", "LUFS Integrated" };
const char* const lowLevelStateNames[] = { "Low-Level: Disabled", "Low-Level: Hold", "Low-Level: Bypass", "Low-Level: Gate", "Low-Level: Target" };
const char* const spectralModeNames[] = { "None", "Histogram: Spectral" };
const char* const keyModeNames[] = { "None", "Key Probability" };
// Positions 8 to 10 hold the three peak ratios and have to agree with isPeakRatioMeter and
// getPeakRatioKinds.
const char* const meterTypeCompactNames[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min",
                                               "Global Average", "Global Peak", "Global Min", "Source", "PSR", "PLR", "Crest" };

// Four colours of three components each; setColorTriplets checks the index enumeration against
// this number at compile time.
constexpr int numColourComponents = 12; // "sourceR" .. "outputB"

/** Low eight bits of the integer part of a colour component; out-of-range values give 0. */
std::uint32_t colourByte (float component) noexcept
{
    // The test is written as a negated "inside" so that NaN, for which both comparisons are false,
    // also ends here. Converting such a value to int would be undefined.
    if (! (component > -2147483648.0f && component < 2147483648.0f))
        return 0;

    // The fraction is cut off and higher bits are dropped rather than limited: 200.9 gives 200,
    // 256 gives 0 and -1 gives 255.
    return static_cast<std::uint32_t> (static_cast<int> (component)) & 0xffu;
}
} // namespace

namespace
{
// The steady clock does not jump when the system time is changed. The quiet period uses it
// directly, so it runs in real time even while the display clock is overridden or follows the
// processed samples.
std::int64_t steadyNanoseconds() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Three seconds in nanoseconds, the length of the quiet period.
constexpr std::int64_t hintQuietNs = 3000000000;
} // namespace

// Stamping the suppression time here starts the quiet period, so setDisplayHint shows nothing
// during the first three seconds of the object's life.
LoudnessParams::LoudnessParams() : PluginParams (LoudnessParamCatalogue::get()), hintSuppressionNs (steadyNanoseconds())
{
    const auto now = getDisplayTimeWholeMs();
    // Start and end are equal, which makes the hint count as expired from the first query on.
    hintStartMs = now;
    hintEndMs = now;
}
LoudnessParams::~LoudnessParams() = default;

float LoudnessParams::getLookaheadMs() const noexcept
{
    return getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2);
}

// An index outside the table has no entry and counts as not transient.
bool LoudnessParams::isTransientParamFloat (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr && (info->flags & PLUGIN_PARAM_FLAG_TRANSIENT) != 0;
}

//==============================================================================
const char* LoudnessParams::getParamFloatId (int index) noexcept
{
    // An unknown index gives the id of entry 0, so the result is never null but can name a
    // different parameter. Callers that need to tell the two apart must check the index first.
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr ? info->id : LoudnessParamCatalogue::getFloatInfo (0)->id;
}

const char* LoudnessParams::getParamFloatName (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr ? info->name : LoudnessParamCatalogue::getFloatInfo (0)->name;
}

const char* LoudnessParams::getParamFloatShortName (int index) noexcept
{
    // Unlike the id and the name, the short name and the description of an unknown float are empty
    // texts, not those of entry 0.
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr ? info->shortName : "";
}

const char* LoudnessParams::getParamFloatDescription (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);
    return info != nullptr ? info->description : "";
}

const char* LoudnessParams::getParamIntId (int index) noexcept
{
    // The integer lookups all fall back to entry 0, the description included, which differs from
    // the float ones.
    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getIntInfo (0))->id;
}

const char* LoudnessParams::getParamIntName (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getIntInfo (0))->name;
}

const char* LoudnessParams::getParamIntDescription (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getIntInfo (0))->description;
}

const char* LoudnessParams::getParamBoolId (int index) noexcept
{
    // The four boolean lookups follow the integer ones: an unknown index reads entry 0.
    const auto* info = LoudnessParamCatalogue::getBoolInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getBoolInfo (0))->id;
}

const char* LoudnessParams::getParamBoolName (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getBoolInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getBoolInfo (0))->name;
}

const char* LoudnessParams::getParamBoolShortName (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getBoolInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getBoolInfo (0))->shortName;
}

const char* LoudnessParams::getParamBoolDescription (int index) noexcept
{
    const auto* info = LoudnessParamCatalogue::getBoolInfo (index);
    return (info != nullptr ? info : LoudnessParamCatalogue::getBoolInfo (0))->description;
}

const char* LoudnessParams::getParamIdByKind (int kind, int index) noexcept
{
    // Kind codes of the capture tool: 0 float, 1 integer, 2 boolean.
    switch (kind)
    {
        // Only an unknown kind gives an empty text. A known kind with a bad index still returns
        // the id of that kind's entry 0.
        case 0:  return getParamFloatId (index);
        case 1:  return getParamIntId (index);
        case 2:  return getParamBoolId (index);
        default: return "";
    }
}

//==============================================================================
const char* LoudnessParams::getLookaheadModeName (int value) noexcept        { return choiceOrFirst (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, value); }
// This and the other one-line lookups read the list of one representative parameter; here the
// attack mode's list names any gate mode passed in.
const char* LoudnessParams::getGateModeName (int value) noexcept             { return choiceOrFirst (PLUGIN_PARAM_INT_GATE_ATTACK_MODE, value); }
const char* LoudnessParams::getRateModeName (int value) noexcept             { return choiceOrFirst (PLUGIN_PARAM_INT_RATE_MODE, value); }
// The visualization modes are the values of the raster type, so their texts come from that
// parameter's list.
const char* LoudnessParams::getVisualizationModeName (int value) noexcept    { return choiceOrFirst (PLUGIN_PARAM_INT_RASTER_TYPE, value); }
const char* LoudnessParams::getDeltaFieldTypeName (int value) noexcept       { return choiceOrFirst (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE, value); }
const char* LoudnessParams::getOutputTypeName (int value) noexcept           { return choiceOrFirst (PLUGIN_PARAM_INT_OUTPUT_TYPE, value); }
const char* LoudnessParams::getSyncModeName (int value) noexcept             { return choiceOrFirst (PLUGIN_PARAM_INT_SYNC_MODE, value); }
const char* LoudnessParams::getSyncThresholdModeName (int value) noexcept    { return choiceOrFirst (PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE, value); }
const char* LoudnessParams::getDetectorEQSlopeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, value); }
const char* LoudnessParams::getDetectorEQShapeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE, value); }
const char* LoudnessParams::getMonitorModeName (int value) noexcept          { return choiceOrFirst (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE, value); }
const char* LoudnessParams::getUtilitySlopeName (int value) noexcept         { return choiceOrFirst (PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE, value); }
// Band 1's list names the type for whichever band the value came from, since no band is passed.
const char* LoudnessParams::getEQBandTypeName (int value) noexcept           { return choiceOrFirst (PLUGIN_PARAM_INT_EQ_BAND_1_TYPE, value); }
const char* LoudnessParams::getSourceRangeModeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, value); }
const char* LoudnessParams::getTargetRangeModeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE, value); }
const char* LoudnessParams::getOutputRangeModeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, value); }
const char* LoudnessParams::getCompressionModeName (int value) noexcept      { return choiceOrFirst (PLUGIN_PARAM_INT_DYNAMICS_TYPE, value); }
const char* LoudnessParams::getLowLevelModeName (int value) noexcept         { return choiceOrFirst (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, value); }
const char* LoudnessParams::getDistributionTypeName (int value) noexcept     { return choiceOrFirst (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, value); }
const char* LoudnessParams::getAdaptiveTypeName (int value) noexcept         { return choiceOrFirst (PLUGIN_PARAM_INT_ADAPTIVE_TYPE, value); }
const char* LoudnessParams::getBallisticsDitherName (int value) noexcept     { return choiceOrFirst (PLUGIN_PARAM_INT_BALLISTICS_TYPE, value); }
const char* LoudnessParams::getLimiterModeName (int value) noexcept          { return choiceOrFirst (PLUGIN_PARAM_INT_LIMITER_MODE, value); }
const char* LoudnessParams::getToleranceModeName (int value) noexcept        { return choiceOrFirst (PLUGIN_PARAM_INT_TOLERANCE_MODE, value); }
const char* LoudnessParams::getCompensationModeName (int value) noexcept     { return choiceOrFirst (PLUGIN_PARAM_INT_COMPENSATION_MODE, value); }
const char* LoudnessParams::getOptimizerCompensationName (int value) noexcept { return choiceOrFirst (PLUGIN_PARAM_INT_OPTIMIZER_COMPENSATION_MODE, value); }
const char* LoudnessParams::getSidechainModeName (int value) noexcept        { return choiceOrFirst (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, value); }
const char* LoudnessParams::getResponseModeName (int value) noexcept         { return choiceOrFirst (PLUGIN_PARAM_INT_RESPONSE_MODE, value); }
const char* LoudnessParams::getTimingModeName (int value) noexcept           { return choiceOrFirst (PLUGIN_PARAM_INT_TIMING_MODE_V3, value); }
const char* LoudnessParams::getGuardModeName (int value) noexcept            { return choiceOrFirst (PLUGIN_PARAM_INT_GUARD_MODE, value); }
// Every non-zero value is folded to 1 before the lookup, and 1 is the fallback too: 0 gives the
// text of 0, while 5 or -2 gives the text of 1.
const char* LoudnessParams::getDistributionRangeTypeName (int value) noexcept { return choiceOr (PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, value == 0 ? 0 : 1, 1); }
const char* LoudnessParams::getFftWindowSizeName (int value) noexcept        { return choiceOrFirst (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE, value); }
const char* LoudnessParams::getFftWindowTypeName (int value) noexcept        { return choiceOrFirst (PLUGIN_PARAM_INT_FFT_WINDOW_TYPE, value); }
const char* LoudnessParams::getFftScaleName (int value) noexcept             { return choiceOrFirst (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, value); }
const char* LoudnessParams::getChannelModeName (int value) noexcept          { return choiceOrFirst (PLUGIN_PARAM_INT_CHANNEL_MODE, value); }
const char* LoudnessParams::getRasterOrientationName (int value) noexcept    { return choiceOrFirst (PLUGIN_PARAM_INT_RASTER_ORIENTATION, value); }
const char* LoudnessParams::getWeightingName (int value) noexcept            { return choiceOrFirst (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, value); }
const char* LoudnessParams::getLegacyContourName (int value) noexcept        { return textOrFirst (legacyContourNames, value); }
const char* LoudnessParams::getSPLContourName (int value) noexcept           { return choiceOrFirst (PLUGIN_PARAM_INT_SPL_CONTOUR_TYPE, value); }
const char* LoudnessParams::getPhaseModeName (int value) noexcept            { return choiceOrFirst (PLUGIN_PARAM_INT_PHASE_MODE, value); }
const char* LoudnessParams::getCalibrationSignalName (int value) noexcept    { return choiceOrFirst (PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2, value); }
const char* LoudnessParams::getTrueGainModeName (int value) noexcept         { return choiceOrFirst (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, value); }
const char* LoudnessParams::getGainChangeWriteModeName (int value) noexcept  { return choiceOrFirst (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, value); }

const char* LoudnessParams::getLoudnessTypeName (int value) noexcept
{
    // The fallback here is a fixed text rather than the text of value 0, so it does not depend on
    // how the list is ordered.
    const char* text = LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, value);
    return text != nullptr ? text : "Auto";
}

const char* LoudnessParams::getContourTypeName (int value) noexcept
{
    // An unlisted contour is reported as unknown and not passed off as the first entry, as
    // choiceOrFirst would do.
    const char* text = LoudnessParamCatalogue::getChoice (PLUGIN_PARAM_INT_LOUDNESS_CONTOUR_TYPE, value);
    return text != nullptr ? text : "Unknown";
}

//==============================================================================
const char* LoudnessParams::getVariantName (int variant) noexcept     { return textOrFirst (variantNames, variant); }
const char* LoudnessParams::getMeasurementName (int kind) noexcept    { return textOrFirst (measurementNames, kind); }
const char* LoudnessParams::getLowLevelStateName (int state) noexcept { return textOrFirst (lowLevelStateNames, state); }
const char* LoudnessParams::getSpectralModeName (int mode) noexcept   { return textOrFirst (spectralModeNames, mode); }
const char* LoudnessParams::getKeyModeName (int mode) noexcept        { return textOrFirst (keyModeNames, mode); }

const char* LoudnessParams::getCalibrationInstruction (int signal) noexcept
{
    // 3 and 4 are the headphone dialogs.
    if (signal == 3 || signal == 4)
        return "adjust trim until dialog volume matches a normal conversation in a quiet room at a distance of about 3 feet";

    return "adjust reference SPL slider and/or speaker volume to match SPL meter reading (C-weighted, slow)";
}

const char* LoudnessParams::getMeterTypeStr (int meterType, bool full) noexcept
{
    // The full text comes from the catalogue's list and the compact one from the local table, so a
    // new meter type needs an entry in both.
    return full ? choiceOrFirst (PLUGIN_PARAM_INT_METER_TYPE_V2, meterType)
                : textOrFirst (meterTypeCompactNames, meterType);
}

const char* LoudnessParams::getMeterTypeUnitsStr (int meterType, int loudnessType) noexcept
{
    // Meter types 1 to 7 show values in the chosen loudness type, so they take its units: meter
    // type 2 with loudness type 3 gives dBTP. Type 0, the integrated meter, stays in LUFS whatever
    // the loudness type is.
    if (meterType >= 1 && meterType <= 7)
        return getLoudnessTypeUnitsStr (loudnessType);

    // A ratio is the difference of two levels, hence plain dB.
    return isPeakRatioMeter (meterType) ? " dB" : " LUFS";
}

bool LoudnessParams::isPeakRatioMeter (int meterType) noexcept
{
    return meterType >= 8 && meterType <= 10;
}

// The pair holds the peak kind first and the level it is compared with second, numbered as in
// measurementNames. For meter type 8, the PSR, { 3, 1 } means true peak against short-term
// loudness.
std::pair<int, int> LoudnessParams::getPeakRatioKinds (int meterType) noexcept
{
    switch (meterType)
    {
        case 8:  return { 3, 1 };
        case 9:  return { 3, 5 };
        case 10: return { 4, 2 };
        // Meter types that are no ratio give -1 twice, which is no valid kind, so callers have to
        // test for it.
        default: return { -1, -1 };
    }
}

const char* LoudnessParams::getLoudnessTypeUnitsStr (int loudnessType) noexcept
{
    switch (loudnessType)
    {
        // Types 7, 8 and 9 have the same units as 2, 3 and 4. Type 13 is not resolved to the
        // current measurement type here; it falls to the default and reads LUFS.
        case 2: case 4: case 7: case 9: return " dBFS";
        case 3: case 8:                 return " dBTP";
        default:                        return " LUFS";
    }
}

const char* LoudnessParams::getLoudnessTypeRelativeUnitsStr (int loudnessType) noexcept
{
    switch (loudnessType)
    {
        // Differences lose their reference: types in dBFS or dBTP become dB and the rest become
        // LU. This list must hold exactly the types that the absolute version does not send to its
        // default.
        case 2: case 3: case 4: case 7: case 8: case 9: return " dB";
        default:                                        return " LU";
    }
}

const char* LoudnessParams::getLoudnessTypeUnitsStrRelative (int loudnessType, bool relative) noexcept
{
    // With relative set, type 3 gives dB; without it, dBTP.
    return relative ? getLoudnessTypeRelativeUnitsStr (loudnessType) : getLoudnessTypeUnitsStr (loudnessType);
}

//==============================================================================
bool LoudnessParams::isThresholdParam (int floatIndex) noexcept
{
    switch (floatIndex)
    {
        case PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS:
        case PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS:
        case PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD:
        case PLUGIN_PARAM_FLOAT_LOW_LEVEL_THRESHOLD:
        case PLUGIN_PARAM_FLOAT_SIDECHAIN_THRESHOLD:
            return true;
        default:
            return false;
    }
}

int LoudnessParams::getBandParamIndex (int band, int firstIndex) noexcept
{
    // The eight bands of a setting must have consecutive indices. Band 3 gives firstIndex + 3,
    // while a band outside 0 to 7 addresses the first band instead of running into unrelated
    // parameters.
    return band >= 0 && band < 8 ? firstIndex + band : firstIndex;
}

std::array<std::uint32_t, 4> LoudnessParams::getColours() const noexcept
{
    std::array<std::uint32_t, 4> colours {};

    for (size_t v = 0; v < colours.size(); ++v)
    {
        // Each colour takes three consecutive floats in the order red, green, blue, so colour 2
        // starts six places after the source's red.
        const int first = PLUGIN_PARAM_FLOAT_SOURCE_R + static_cast<int> (v) * 3;
        // The alpha byte is forced to opaque because no parameter stores it. Components 255, 128
        // and 0 give 0xffff8000.
        colours[v] = 0xff000000u
                   | (colourByte (getFloat (first)) << 16)
                   | (colourByte (getFloat (first + 1)) << 8)
                   | colourByte (getFloat (first + 2));
    }

    return colours;
}

void LoudnessParams::setColorTriplets (const std::array<std::uint32_t, 4>& colours, bool notify)
{
    // Stops the build if the colour floats are no longer twelve consecutive indices, which the
    // offsets here and in getColours count on.
    static_assert (PLUGIN_PARAM_FLOAT_OUTPUT_B - PLUGIN_PARAM_FLOAT_SOURCE_R + 1 == numColourComponents);

    for (size_t v = 0; v < colours.size(); ++v)
    {
        const int first = PLUGIN_PARAM_FLOAT_SOURCE_R + static_cast<int> (v) * 3;
        const auto colour = colours[v];
        // This is the reverse of getColours: 0xffff8000 is stored as 255, 128 and 0. The alpha
        // byte is discarded, so a half transparent colour reads back opaque.
        setFloat (first,     notify, nullptr, static_cast<float> ((colour >> 16) & 0xffu));
        setFloat (first + 1, notify, nullptr, static_cast<float> ((colour >> 8) & 0xffu));
        setFloat (first + 2, notify, nullptr, static_cast<float> (colour & 0xffu));
    }
}

//==============================================================================
namespace
{
/** Boolean of a colour variant: 0 source, 2 target, 3 output; -1 for the others. */
int variantIndex (int sourceIndex, int variant) noexcept
{
    // The three booleans of a setting must follow each other as source, target, output. There is
    // none for variant 1, so target is offset 1 although its variant number is 2.
    switch (variant)
    {
        case 0:  return sourceIndex;
        case 2:  return sourceIndex + 1;
        case 3:  return sourceIndex + 2;
        default: return -1;
    }
}

/** Boolean of a base kind counted from the momentary one; other kinds address the momentary one. */
int kindIndex (int momentaryIndex, int kind) noexcept
{
    // The six booleans must be consecutive and in the order of measurementNames, so kind 3 reaches
    // the true peak one.
    return kind >= 1 && kind <= 5 ? momentaryIndex + kind : momentaryIndex;
}
} // namespace

// Each getter here shares its index helper and first index with its setter, which keeps the pair
// on the same boolean.
bool LoudnessParams::getSnapshotEnable (int variant) const noexcept   { return getBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, variant)); }
void LoudnessParams::setSnapshotEnable (int variant, bool value)      { setBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, variant), value, false); }
bool LoudnessParams::getSnapshotFill (int variant) const noexcept     { return getBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC, variant)); }
void LoudnessParams::setSnapshotFill (int variant, bool value)        { setBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC, variant), value, false); }
bool LoudnessParams::getSnapshotShow (int variant) const noexcept     { return getBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, variant)); }
void LoudnessParams::setSnapshotShow (int variant, bool value)        { setBool (variantIndex (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, variant), value, false); }

bool LoudnessParams::getChannelLinkByKind (int kind) const noexcept   { return getBool (kindIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, kind)); }
void LoudnessParams::setChannelLinkByKind (int kind, bool value)      { setBool (kindIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, kind), value, false); }
bool LoudnessParams::getThresholdLinkByKind (int kind) const noexcept { return getBool (kindIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, kind)); }
void LoudnessParams::setThresholdLinkByKind (int kind, bool value)    { setBool (kindIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, kind), value, false); }
bool LoudnessParams::getEnableByKind (int kind) const noexcept        { return getBool (kindIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, kind)); }
void LoudnessParams::setEnableByKind (int kind, bool value)           { setBool (kindIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, kind), value, false); }

//==============================================================================
namespace
{
int sourceRangeIndex (const LoudnessParams& params, int type, bool maximum) noexcept
{
    // Type 13 means "whatever is being measured", so the stored loudness type replaces it before
    // the class is chosen.
    if (type == 13)
        type = params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    // All peak types share one range and all other types share another; the type selects between
    // these two and nothing finer.
    if (LoudnessParams::isPeakLoudnessType (type))
        return maximum ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS;

    return maximum ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS;
}
} // namespace

float LoudnessParams::getSourceMin (int type) const noexcept    { return getFloat (sourceRangeIndex (*this, type, false)); }
float LoudnessParams::getSourceMax (int type) const noexcept    { return getFloat (sourceRangeIndex (*this, type, true)); }
// With type 13 the value goes to the range of the current measurement type. If that type later
// moves between peak and loudness, getSourceMin (13) reads the other parameter.
void LoudnessParams::setSourceMin (int type, float value)       { setFloat (sourceRangeIndex (*this, type, false), false, nullptr, value); }
void LoudnessParams::setSourceMax (int type, float value)       { setFloat (sourceRangeIndex (*this, type, true), false, nullptr, value); }

float LoudnessParams::getAttackRate() const noexcept            { return getFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE); }
float LoudnessParams::getRmsWindowMs() const noexcept           { return getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS); }
float LoudnessParams::getMomentaryWindowMs() const noexcept     { return getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS); }
float LoudnessParams::getShortTermWindowMs() const noexcept     { return getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS); }
int LoudnessParams::getLookaheadMode() const noexcept           { return getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2); }
int LoudnessParams::getMeasurementType() const noexcept         { return getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2); }
// Kind 5 is the integrated loudness; the general channel link decides which of its types is
// returned.
int LoudnessParams::getIntegratedMeasurementType() const noexcept { return makeLoudnessType (5, getBool (PLUGIN_PARAM_BOOL_CHANNEL_LINK)); }

bool LoudnessParams::isPeakMeasurement (int type) const noexcept
{
    // Type 13 is resolved as in sourceRangeIndex, so both agree on which range a measurement
    // belongs to.
    return isPeakLoudnessType (type == 13 ? getMeasurementType() : type);
}

int LoudnessParams::getFftSize() const noexcept
{
    const auto choice = getInt (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE);
    // Each step doubles the size: choice 0 gives 128, 4 gives 2048 and 9 gives 65536. The check
    // also keeps the shift count in range; other choices give 2048.
    return choice >= 0 && choice <= 9 ? 128 << choice : 2048;
}

bool LoudnessParams::isCompanionActive() const noexcept
{
    // The option alone is not enough: the sidechain has to be on as well.
    return getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) && getBool (PLUGIN_PARAM_BOOL_SIDECHAIN);
}

float LoudnessParams::getTrueGainDb (float gainDb) const noexcept
{
    const auto minimum = getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN);
    const auto maximum = getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX);
    // Limits the gain to the two parameters. With limits of -12 and 12, a gain of 15 becomes 12
    // and -20 becomes -12.
    const auto limited = gainDb < minimum ? minimum : std::min (gainDb, maximum);
    // Gains closer to zero than 0.01 dB become exactly 0, so 0.005 and -0.005 both read as no
    // change. This comes after the limiting and so applies to a limit that small too.
    return std::abs (limited) < 0.01f ? 0.0f : limited;
}

float LoudnessParams::combineLookahead (float a, float b) const noexcept
{
    // Mode 3 keeps the longer and mode 4 the shorter of the two. In every other mode b is ignored,
    // so the order of the arguments matters.
    switch (getLookaheadMode())
    {
        case 3:  return std::max (a, b);
        case 4:  return std::min (a, b);
        default: return a;
    }
}

void LoudnessParams::setDisplayHint (int kind, int value) noexcept
{
    // Requests made in the quiet period are dropped, not postponed. Callers that must show a hint
    // regardless use showDisplayHint.
    if (isDisplayHintSuppressed())
        return;

    showDisplayHint (kind, value);
}

void LoudnessParams::showDisplayHint (int kind, int value) noexcept
{
    const auto now = getDisplayTimeWholeMs();

    // Both a value of -1 and a kind of 0 mean "no hint", so either one takes the path that clears
    // the current hint.
    if (value != -1 && kind != 0)
    {
        // A hint of the same kind only extends the end: it does not fade in again.
        if (displayHintValue.load() == -1 || displayHintKind.load() != kind)
            hintStartMs = now;

        displayHintKind = kind;
        displayHintValue = value;
        // The end is counted from the latest call. A hint set at 1000 ms and again at 2000 ms
        // keeps its start of 1000 but ends at 2000 plus the duration.
        hintEndMs = now + hintDurationMs;
        return;
    }

    displayHintKind = 0;
    displayHintValue = -1;
    // An end of now makes the cleared hint count as expired at once.
    hintEndMs = now;
}

void LoudnessParams::endDisplayHintSuppression() noexcept
{
    // Moves the stamp back by the whole quiet period, so the difference is no longer below the
    // limit and the next setDisplayHint gets through.
    hintSuppressionNs = steadyNanoseconds() - hintQuietNs;
}

bool LoudnessParams::isDisplayHintSuppressed() const noexcept
{
    // The comparison is strict: the quiet period is over as soon as exactly three seconds have
    // passed.
    return steadyNanoseconds() - hintSuppressionNs.load() < hintQuietNs;
}

double LoudnessParams::getDisplayTimeMs() const noexcept
{
    // A time of zero or more replaces the clock altogether, and a negative one means that no
    // override is set.
    const auto forced = displayTimeOverride.load();

    if (forced >= 0.0)
        return forced;

    // Here time advances only with processed audio: 24000 samples at 48000 Hz are 500 ms. The
    // lower bound of 1 avoids a division by zero while the sample rate is still 0.
    if (captureClock.load())
        return static_cast<double> (getProcessedSamples()) / std::max (1.0, static_cast<double> (getSampleRate())) * 1000.0;

    // The origin is set by the first call that gets this far and is shared by all instances, so
    // their times can be compared with each other.
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - origin).count();
}

std::int64_t LoudnessParams::getDisplayTimeWholeMs() const noexcept
{
    // Hint times are whole milliseconds, always rounded down, so start, end and now are compared
    // on the same grid.
    return static_cast<std::int64_t> (std::floor (getDisplayTimeMs()));
}

// Clears the hint once its end is reached and tells whether that was so; it also returns true when
// no hint was set. Clearing lets a later hint of the same kind count as new and fade in again.
bool LoudnessParams::expireDisplayHint() const noexcept
{
    if (getDisplayTimeWholeMs() < hintEndMs.load())
        return false;

    displayHintKind = 0;
    displayHintValue = -1;
    return true;
}

int LoudnessParams::getActiveHint (int kind) const noexcept
{
    // Expiring first keeps a hint that has run out from being reported. A different kind, or no
    // hint, gives -1.
    expireDisplayHint();
    return displayHintKind.load() == kind ? displayHintValue.load() : -1;
}

// Computes the brightness of a hint, 0 to 1, from times in milliseconds: a rise of 100 ms after
// the start, a plateau, and a fall of 400 ms. The fall is measured from the end and not from the
// start, so extending a hint moves the fall without repeating the rise.
float LoudnessParams::computeHintLevel (std::int64_t now, std::int64_t start, std::int64_t end, std::int64_t duration) noexcept
{
    if (now >= end)
        return 0.0f;

    // The fraction of the rise that has passed; 50 ms after the start gives 0.5.
    const auto f = static_cast<double> (now - start) / 100.0;
    // A smooth step with no slope at either end: 0.5 gives 0.25 * 2 = 0.5. A start later than now
    // gives 0.
    const auto g = f > 1.0 ? 1.0 : f < 0.0 ? 0.0 : f * f * (3.0 - 2.0 * f);
    // The time since the hint was last set, less 2600 ms, as a fraction of the 400 ms fall. With a
    // duration of 3000 and 200 ms left this is (2800 - 2600) / 400 = 0.5.
    const auto h = (static_cast<double> (duration - (end - now)) - 2600.0) / 400.0;

    // Before the fall begins only the rise counts.
    if (h < 0.0)
        return static_cast<float> (g);

    // With a duration above 3000 the fall is complete before the end is reached, and the hint
    // stays dark for the rest.
    if (h > 1.0)
        return 0.0f;

    // Multiplying by the rise keeps the curve continuous if the fall begins before the rise is
    // complete. Halfway through the fall a fully risen hint has a level of 0.5.
    return static_cast<float> (g * (1.0 - h * h * (3.0 - 2.0 * h)));
}

float LoudnessParams::getDisplayHintLevel() const noexcept
{
    // With no hint set, the times are left over from an earlier one and must not be used.
    if (displayHintKind.load() == 0)
        return 0.0f;

    // This does not clear an expired hint; computeHintLevel already gives 0 from the end on.
    return computeHintLevel (getDisplayTimeWholeMs(), hintStartMs.load(), hintEndMs.load(), hintDurationMs);
}

//==============================================================================
bool LoudnessParams::equal (float a, float b, int, float tolerance, bool normalise) noexcept
{
    if (normalise)
    {
        // Silence is anything below -70 and also infinities and NaN, so a level of minus infinity
        // matches one of -80.
        const auto silent = [] (float v) { return ! std::isfinite (v) || v < -70.0f; };

        // If either value is silent the tolerance is not used: two silent values are equal, while
        // -70.01 and -69.99 differ however wide the tolerance is.
        if (silent (a) || silent (b))
            return silent (a) && silent (b);
    }

    // The exact test comes first because the difference of two equal infinities is NaN, and
    // because a tolerance of 0 would otherwise reject identical values. A difference of exactly
    // the tolerance counts as unequal.
    return a == b || std::abs (a - b) < tolerance;
}

bool LoudnessParams::equal (float a, float b) noexcept
{
    // Without normalising, silent levels are compared as plain numbers, so -80 and -90 differ
    // here, and NaN equals nothing, not even itself.
    return equal (a, b, 0, LOUDNESS_INC, false);
}

bool LoudnessParams::equal (float a, float b, float tolerance) noexcept
{
    return equal (a, b, 0, tolerance, false);
}

bool LoudnessParams::equalUI (float a, float b) noexcept
{
    // The same comparison with the tolerance meant for the interface in place of LOUDNESS_INC.
    return equal (a, b, 0, LOUDNESS_INC_UI, false);
}

/*
 * Sorts raster types and parameter indices into classes by plain number tests. The index tests
 * lean on the order of the index enumerations: a parameter inserted inside a span joins that
 * class, and one moved out of it leaves the class.
 */
#include "zyv_loudness/params/LoudnessParamClasses.h"

#include "zyv_loudness/params/LoudnessParamIndices.h"

namespace
{
bool within (int value, int first, int last) noexcept
{
    // Both ends belong to the span.
    return value >= first && value <= last;
}
} // namespace

// From 1 to 6 the odd types are loudness and the even ones delta; 0 and anything above 6 are
// neither.
bool isLoudnessRaster (int rasterType) noexcept   { return rasterType == 1 || rasterType == 3 || rasterType == 5; }
bool isDeltaRaster (int rasterType) noexcept      { return rasterType == 2 || rasterType == 4 || rasterType == 6; }
bool hasHistogramRaster (int rasterType) noexcept { return rasterType == 1 || rasterType == 2 || rasterType == 5 || rasterType == 6; }
// Types 5 and 6 pass the histogram test as well, so the two classes overlap.
bool hasHistoryRaster (int rasterType) noexcept   { return within (rasterType, 3, 6); }
bool isCombinedRaster (int rasterType) noexcept   { return rasterType == 5 || rasterType == 6; }

bool isRangeOrFilterFloatParam (int index) noexcept
{
    return within (index, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_KNEE)
        || within (index, PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, PLUGIN_PARAM_FLOAT_RATIO_EXPAND)
        || within (index, PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE)
        || within (index, PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE)
        || within (index, PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_INTEGRATED)
        || index == PLUGIN_PARAM_FLOAT_LOW_LEVEL_KNEE
        || index == PLUGIN_PARAM_FLOAT_SIDECHAIN_KNEE
        || within (index, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM)
        || within (index, PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ, PLUGIN_PARAM_FLOAT_EQ_BAND_8_Q);
}

bool isFilterIntParam (int index) noexcept
{
    return within (index, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE)
        || within (index, PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE, PLUGIN_PARAM_INT_EQ_BAND_8_TYPE);
}

bool isFilterBoolParam (int index) noexcept
{
    // One span runs from the first detector enable to the last band enable, so every boolean
    // between them counts too.
    return within (index, PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, PLUGIN_PARAM_BOOL_EQ_BAND_8_ENABLED);
}

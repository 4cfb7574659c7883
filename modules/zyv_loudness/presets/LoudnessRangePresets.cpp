/*
 * Applies an entry of a range preset list to the parameter table, and finds the entry that the
 * current parameters correspond to. An entry is a property object, and the properties it holds
 * decide its kind: automatic, manual, percentile, centred on a target or, with none of these, the
 * full range from -70 to 0. The two SPL lists hold single values instead. Both methods use the
 * same fallbacks for missing properties. They share manualRanges, a flag kept outside the
 * parameters: applying a visual entry sets or clears it, while matching reads it and can set it.
 */
#include "zyv_loudness/presets/LoudnessGlobals.h"

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/presets/LoudnessSourceChannels.h"

#include <cmath>

namespace
{
// The equality test comes first because the difference of two equal infinities is NaN, which would
// fail the tolerance. The limit is exclusive: -17.0 and -17.009 match, -17.0 and -17.02 do not.
bool matches (double a, double b) noexcept
{
    return a == b || std::abs (a - b) < 0.01;
}

bool flag (const juce::var& entry, const char* name)
{
    return static_cast<bool> (entry.getProperty (name, false));
}

double number (const juce::var& entry, const char* name, double fallback)
{
    return static_cast<double> (entry.getProperty (name, fallback));
}

// Tells a stored 0 from a missing property, which number cannot do once it has put in its
// fallback. An entry that is no object has no properties.
bool has (const juce::var& entry, const char* name)
{
    const auto* object = entry.getDynamicObject();
    return object != nullptr && object->hasProperty (name);
}
} // namespace

// Stops at the first kind that fits, so the order of the tests is the precedence between
// properties. A void entry or a list out of range changes nothing.
void LoudnessGlobals::applyRangePreset (const juce::var& entry, int list)
{
    if (entry.isVoid() || list < 0 || list >= numRangeLists)
        return;

    auto& params = table;

    if (list == visualRanges)
    {
        // An automatic entry leaves the stored minimum and maximum as they are. With both flags
        // set autoGlobal wins, because the per-panel parameter is written as its negation.
        if (flag (entry, "autoGlobal") || flag (entry, "autoPerPanel"))
        {
            params.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, true, false);
            params.setBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL, ! flag (entry, "autoGlobal"), false);
            manualRanges = false;
            return;
        }
        // Automatic ranging has to go off for the other visual entries, since
        // findMatchingRangePreset compares no range values while it is on.
        params.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false);
        params.setBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL, false, false);
        // A manual entry records the mode and keeps the current range; another entry clears the
        // mode and goes on to the range code below.
        manualRanges = flag (entry, "manual");
        if (manualRanges)
            return;
    }

    if (list == referenceSplValues || list == targetSplValues)
    {
        params.setFloat (list == referenceSplValues ? PLUGIN_PARAM_FLOAT_REFERENCE_SPL : PLUGIN_PARAM_FLOAT_TARGET_SPL,
                         false, nullptr, static_cast<float> (number (entry, "spl", 83.0)));
        return;
    }

    // The upper percentile alone marks this kind; a missing lower one reads as 0.
    if (has (entry, "sourceMaxPercentile"))
    {
        sourceChannels.setSourceRangeToPercentiles (13, static_cast<float> (number (entry, "sourceMinPercentile", 0.0)),
                                                    static_cast<float> (number (entry, "sourceMaxPercentile", 1.0)));
        return;
    }

    // These values stay in force for an entry without targetLUFS, which makes it the full range.
    float low = -70.0f, high = 0.0f;
    bool withCeiling = false;
    float ceiling = -1.0f;
    if (has (entry, "targetLUFS"))
    {
        // rangeLUFS is the distance to each side, half the width: -17 with 4.5 gives -21.5 to
        // -12.5.
        const auto target = number (entry, "targetLUFS", -17.0);
        const auto half = number (entry, "rangeLUFS", 4.5);
        low = static_cast<float> (target - half);
        high = static_cast<float> (target + half);
        withCeiling = has (entry, "maxDBTP");
        ceiling = static_cast<float> (number (entry, "maxDBTP", -1.0));
    }

    // The LUFS pairs whatever the loudness type; matching compares the same pairs.
    switch (list)
    {
        case sourceRanges:
            params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, low);
            params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, high);
            break;
        case targetRanges:
            params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, low);
            params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, high);
            // The limiter parameters change only when the entry names maxDBTP; threshold and
            // ceiling then get the same value.
            if (withCeiling)
            {
                params.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, false, nullptr, ceiling);
                params.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, ceiling);
                params.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, false, nullptr, 3.0f);
            }
            break;
        case visualRanges:
            params.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, false, nullptr, low);
            params.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, high);
            break;
        default:
            break;
    }
}

// Returns the position plus one of the first entry that fits, or 0 for no match or a list out of
// range. It is not a pure query, since it can set manualRanges.
int LoudnessGlobals::findMatchingRangePreset (int list)
{
    if (list < 0 || list >= numRangeLists)
        return 0;

    const auto& params = table;
    const int count = getRangePresetCount (list);

    if (list == referenceSplValues || list == targetSplValues)
    {
        const double value = params.getFloat (list == referenceSplValues ? PLUGIN_PARAM_FLOAT_REFERENCE_SPL : PLUGIN_PARAM_FLOAT_TARGET_SPL);
        for (int i = 0; i < count; ++i)
            if (matches (number (getRangePreset (list, i), "spl", 83.0), value))
                return i + 1;
        return 0;
    }

    const int type = params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const bool peakType = LoudnessParams::isPeakLoudnessType (type);

    // Centred and full-range entries compare the LUFS pairs that applying writes, under
    // every loudness type; percentile entries compare the source range in force.
    double low = -70.0, high = 0.0;
    bool withCeiling = false;
    double ceiling = 0.0;
    bool autoPerPanel = false, autoGlobal = false;
    switch (list)
    {
        case sourceRanges:
            low = params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
            high = params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
            break;
        case targetRanges:
        {
            low = params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS);
            high = params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS);
            const int mode = params.getInt (PLUGIN_PARAM_INT_LIMITER_MODE);
            withCeiling = mode == 1 || mode == 2;
            ceiling = params.getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
            break;
        }
        default:
        {
            low = params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN);
            high = params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX);
            const bool rangeAuto = params.getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO);
            const bool perPanel = params.getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
            autoPerPanel = rangeAuto && perPanel;
            autoGlobal = rangeAuto && ! perPanel;
            break;
        }
    }
    // Exact, without the tolerance of matches: a range from -69.995 to 0 already counts as custom.
    const bool custom = high != 0.0 || low != -70.0;

    const double sourceMin = params.getSourceMin (type);
    const double sourceMax = params.getFloat (peakType ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);

    for (int i = 0; i < count; ++i)
    {
        const auto entry = getRangePreset (list, i);

        // Under automatic ranging only a flagged entry can match, whatever the stored range.
        // Testing this before manualRanges lets automatic win when both are set.
        if (autoPerPanel)
        {
            if (flag (entry, "autoPerPanel"))
                return i + 1;
            continue;
        }
        if (autoGlobal)
        {
            if (flag (entry, "autoGlobal"))
                return i + 1;
            continue;
        }
        if (manualRanges)
        {
            if (flag (entry, "manual"))
                return i + 1;
            continue;
        }
        if (has (entry, "sourceMaxPercentile"))
        {
            const auto lowFraction = static_cast<float> (number (entry, "sourceMinPercentile", 0.0));
            const auto highFraction = static_cast<float> (number (entry, "sourceMaxPercentile", 1.0));
            // A linked type is looked up through channel 0 alone. Otherwise one channel whose two
            // levels both fit the source range is enough.
            const int channels = LoudnessParams::isChannelLinked (type) ? 1 : sourceChannels.getSourceChannelCount();
            for (int c = 0; c < channels; ++c)
            {
                float lo = 0.0f, hi = 0.0f;
                sourceChannels.getSourcePercentileRange (lo, hi, type, c, lowFraction, highFraction);
                if (matches (lo, sourceMin) && matches (hi, sourceMax))
                    return i + 1;
            }
            continue;
        }
        if (has (entry, "targetLUFS"))
        {
            // Only the centre counts, not rangeLUFS: -21.5 to -12.5 and -20 to -14 both have the
            // centre -17 and fit the same entry. For the target list in limiter modes 1 and 2 the
            // entry must also name a maxDBTP that fits the ceiling.
            if (matches ((low + high) / 2.0, number (entry, "targetLUFS", -17.0))
                && (! withCeiling || (has (entry, "maxDBTP") && matches (number (entry, "maxDBTP", -1.0), ceiling))))
                return i + 1;
            continue;
        }
        if (flag (entry, "autoGlobal") || flag (entry, "autoPerPanel"))
            continue;
        if (flag (entry, "manual"))
        {
            // Reached when no earlier entry fitted, so the place of the manual entry in the list
            // matters: those after it are not tried. With the flag set, later calls without
            // automatic ranging accept a manual entry alone, until the flag is cleared.
            manualRanges = true;
            return i + 1;
        }
        // An entry with none of the properties above fits only the exact range from -70 to 0.
        if (! custom)
            return i + 1;
    }
    return 0;
}

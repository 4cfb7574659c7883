/*
 * Looks up how many decibels a loudness contour adds or removes at a frequency, and reads
 * reference levels from JSON. The lookup finds the type's first curve, interpolates along log
 * frequency and, for equal-loudness types, also linearly between two neighbouring level curves.
 * The linear factor is derived from that dB value. Both JSON readers share one number check and
 * the default of 83.
 */
#include "zyv_loudness/filters/LoudnessContourGains.h"

#include "zyv_loudness/filters/LoudnessContourTables.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float defaultReferenceSpl = 83.0f;

/** Weight of x between two rising axis points, interpolated over log frequency. */
float logWeight (float x, float lo, float hi) noexcept
{
    if (! (hi > lo))
        return 0.0f;

    const auto w = (std::log (x) - std::log (lo)) / (std::log (hi) - std::log (lo));
    return std::clamp (w, 0.0f, 1.0f);
}

float readCurve (const float* curve, float frequencyHz) noexcept
{
    const auto* axis = LoudnessContourTables::frequencies;
    const auto* end = axis + LoudnessContourTables::numFrequencies;
    const auto f = std::clamp (frequencyHz, axis[0], end[-1]);
    // lower_bound finds the first axis point at or above f, so index - 1 and index enclose it. A
    // NaN compares false with every point, ends at index 0 and reads the curve's first value.
    const auto index = static_cast<int> (std::lower_bound (axis, end, f) - axis);

    if (index <= 0)
        return curve[0];

    if (index >= LoudnessContourTables::numFrequencies)
        return curve[LoudnessContourTables::numFrequencies - 1];

    const auto w = logWeight (f, axis[index - 1], axis[index]);
    return curve[index - 1] + (curve[index] - curve[index - 1]) * w;
}

float readFinite (const juce::var& value, float fallback)
{
    // Numeric text and booleans are not converted; they take the fallback as well.
    if (! (value.isDouble() || value.isInt() || value.isInt64()))
        return fallback;

    const auto v = static_cast<double> (value);
    return std::isfinite (v) ? static_cast<float> (v) : fallback;
}
} // namespace

float getContourGainDb (int type, float frequencyHz, float levelPhon) noexcept
{
    const auto first = LoudnessContourTables::getFirstCurve (type);

    if (first < 0)
        return 0.0f;

    if (! LoudnessContourType::isEqualLoudness (type))
        return readCurve (LoudnessContourTables::curves[first], frequencyHz);

    const auto* axis = LoudnessContourTables::levels;
    const auto* end = axis + LoudnessContourTables::numLevels;
    const auto level = std::clamp (levelPhon, axis[0], end[-1]);
    // For 83 phon the first level at or above is 90 at index 7, so the type's curves 6 and 7 mix
    // with w = 0.3.
    const auto index = static_cast<int> (std::lower_bound (axis, end, level) - axis);

    if (index <= 0)
        return readCurve (LoudnessContourTables::curves[first], frequencyHz);

    const auto upper = std::min (index, LoudnessContourTables::numLevels - 1);
    const auto lower = upper - 1;
    const auto span = axis[upper] - axis[lower];
    const auto w = span > 0.0f ? std::clamp ((level - axis[lower]) / span, 0.0f, 1.0f) : 0.0f;
    const auto lo = readCurve (LoudnessContourTables::curves[first + lower], frequencyHz);
    const auto hi = readCurve (LoudnessContourTables::curves[first + upper], frequencyHz);
    return lo + (hi - lo) * w;
}

float getContourGain (int type, float frequencyHz, float levelPhon) noexcept
{
    // An unknown type reads as 0 dB and so gives a factor of 1; 20 dB gives 10.
    return std::pow (10.0f, getContourGainDb (type, frequencyHz, levelPhon) / 20.0f);
}

float getContourReferenceSpl (const juce::var& settings)
{
    return readFinite (settings.getProperty ("spl", {}), defaultReferenceSpl);
}

std::vector<std::pair<juce::String, float>> readSplValues (const juce::String& jsonText)
{
    std::vector<std::pair<juce::String, float>> result;
    juce::var root;

    if (juce::JSON::parse (jsonText, root).failed())
        return result;

    if (const auto* entries = root.getProperty ("spl", {}).getArray())
    {
        for (const auto& entry : *entries)
        {
            auto name = entry.getProperty ("name", {}).toString();

            // Entries without a name are skipped, while a named one with no usable number stays in
            // the list with 83. Order and duplicate names are kept.
            if (name.isNotEmpty())
                result.emplace_back (std::move (name), readFinite (entry.getProperty ("spl", {}), defaultReferenceSpl));
        }
    }

    return result;
}

/*
 * Converts loosely typed JSON values into parameter values, or into nothing when they do not fit.
 * The integer and float readers start from readPresetNumber, as does the bool reader for anything
 * but a real bool, and then narrow the double after checking it against the catalogue. No state is
 * kept, so a caller can simply skip an empty result.
 */
#include "zyv_loudness/presets/LoudnessPresetValues.h"

#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <cmath>
#include <limits>

namespace
{
// Both ends are inclusive.
struct Bounds
{
    int index;
    double minimum, maximum;
};

// Unranged floats that size buffers: the same bounds as their look-ahead twins, and a minute for the guard.
constexpr Bounds bufferBounds[] = {
    { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, 0.0, 65536.0 },
    { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS, 0.0, 3000.0 },
    { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM, 0.0, 32.0 },
    { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN, 0.0, 32.0 },
    { PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS, 0.0, 60000.0 },
};

// Expects a finite value, because NaN would pass the magnitude test. An index the catalogue does
// not know is refused; a catalogue range takes precedence over bufferBounds.
bool floatCanStand (int index, double value)
{
    const auto* info = LoudnessParamCatalogue::getFloatInfo (index);

    if (info == nullptr || std::abs (value) > std::numeric_limits<float>::max())
        return false;

    if (info->hasRange)
        return value >= info->minimum && value <= info->maximum;

    for (const auto& b : bufferBounds)
        if (b.index == index)
            return value >= b.minimum && value <= b.maximum;

    return true;
}
} // namespace

std::optional<double> readPresetNumber (const juce::var& value)
{
    double number = 0.0;

    if (value.isBool())
        number = static_cast<bool> (value) ? 1.0 : 0.0;
    else if (value.isInt() || value.isInt64() || value.isDouble())
        number = static_cast<double> (value);
    else if (value.isString())
        number = value.toString().getDoubleValue();
    else
        return std::nullopt;

    // NaN fails each comparison, so it would slip through the range tests of the callers and reach
    // their casts.
    if (! std::isfinite (number))
        return std::nullopt;

    return number;
}

std::optional<int> readPresetInt (int index, const juce::var& value)
{
    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
    const auto number = readPresetNumber (value);

    if (info == nullptr || ! number.has_value())
        return std::nullopt;

    // Truncation precedes the range test: with a minimum of 0, a stored -0.5 becomes 0 and is
    // accepted.
    const auto whole = std::trunc (*number);

    // Casting a double outside int's range is undefined, so this test has to stand before the
    // cast.
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
        return std::nullopt;

    const auto result = static_cast<int> (whole);

    if (info->hasRange && (result < info->minimum || result > info->maximum))
        return std::nullopt;

    return result;
}

std::optional<float> readPresetFloat (int index, const juce::var& value, float scale)
{
    const auto number = readPresetNumber (value);

    if (! number.has_value())
        return std::nullopt;

    // The product is tested, not the stored number: 2.0 with a scale of 400 is checked as 800.
    const auto scaled = *number * static_cast<double> (scale);

    if (! std::isfinite (scaled) || ! floatCanStand (index, scaled))
        return std::nullopt;

    return static_cast<float> (scaled);
}

std::optional<bool> readPresetBool (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value);

    // Text goes through its number as well, so "0.5" reads as true.
    if (const auto number = readPresetNumber (value))
        return *number != 0.0;

    return std::nullopt;
}

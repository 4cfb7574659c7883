/*
 * Parses percent texts into a scale factor or a combo box id and holds the text that the whole
 * process shares. Each change goes through setScaleText, which normalises before it stores, so
 * readers find a whole percentage in range. The lock covers just the copy or the assignment, and
 * parsing works on a copy. A combo box is filled before it is bound, because binding selects one
 * of its items.
 */
#include "zyv_common/gui/PluginUiScale.h"

#include <cmath>
#include <mutex>
#include <optional>

namespace
{
std::mutex& scaleLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& scaleText()
{
    // Built on the first call, so a caller running during static initialisation still finds it
    // constructed.
    static juce::String text ("100%");
    return text;
}

constexpr double minimumPercent = 70.0;
constexpr double maximumPercent = 150.0;

/** The number a percent text holds, or nothing when it is no number as a whole (locale-free). */
std::optional<double> readPercent (const juce::String& text)
{
    const auto sign = text.indexOfChar ('%');
    const auto number = (sign >= 0 ? text.substring (0, sign) : text).trim();

    if (number.isEmpty())
        return std::nullopt;

    auto p = number.getCharPointer();
    const auto value = juce::CharacterFunctions::readDoubleValue (p);

    // Characters left over after the number reject the text: "12x" gives nothing, while "120"
    // without a sign reads as 120.
    if (! p.isEmpty() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

/** The percentage a text stands for: 70 to 150, else 100. */
double percentOf (const juce::String& text)
{
    const auto value = readPercent (text);
    return value.has_value() && *value >= minimumPercent && *value <= maximumPercent ? *value : 100.0;
}
} // namespace

float PluginUiScale::parseScale (const juce::String& text)
{
    return static_cast<float> (percentOf (text) / 100.0);
}

int PluginUiScale::getScaleChoiceIndex (const juce::String& text)
{
    const auto steps = std::round (percentOf (text)) - minimumPercent;

    // "120%" leaves 50 steps and gives id 6; "85%" leaves 15, which is between choices, and gives
    // the default.
    if (std::fmod (steps, 10.0) != 0.0)
        return defaultChoiceId;

    return static_cast<int> (steps) / 10 + 1;
}

// The range check precedes the rounding: "119.5%" stores "120%", but "150.4%" stores "100%".
void PluginUiScale::setScaleText (const juce::String& text)
{
    // std::round halves away from zero.
    const auto percent = static_cast<int> (std::round (percentOf (text)));
    const auto stored = juce::String (percent) + "%";

    const std::lock_guard<std::mutex> lock (scaleLock());
    scaleText() = stored;
}

juce::String PluginUiScale::getScaleText()
{
    const std::lock_guard<std::mutex> lock (scaleLock());
    return scaleText();
}

float PluginUiScale::getScaleFactor()
{
    return parseScale (getScaleText());
}

void PluginUiScale::fillComboBox (juce::ComboBox& comboBox, const juce::String& suffix)
{
    comboBox.clear (juce::dontSendNotification);

    for (int id = 1; id <= numChoices; ++id)
        comboBox.addItem (juce::String (60 + 10 * id) + "% " + suffix, id);
}

juce::String PluginUiScale::getComboBoxText (const juce::ComboBox& comboBox)
{
    const auto id = comboBox.getSelectedId();
    return id >= 1 && id <= numChoices ? juce::String (60 + 10 * id) + "%" : juce::String ("100%");
}

void PluginUiScale::bindComboBox (juce::ComboBox& comboBox, std::function<void()> onChanged)
{
    // The box owns this handler, so the reference lives as long as it is needed. Storing comes
    // first, so onChanged already reads the new scale.
    comboBox.onChange = [&comboBox, onChanged]
    {
        setScaleText (getComboBoxText (comboBox));

        if (onChanged)
            onChanged();
    };

    // Selecting quietly keeps a stored "85%" unchanged, although the box then shows 100%.
    comboBox.setSelectedId (getScaleChoiceIndex (getScaleText()), juce::dontSendNotification);
}

void PluginUiScale::readSetting (juce::PropertySet& file)
{
    setScaleText (file.getValue ("scaleFactor", "100%"));
}

void PluginUiScale::writeSetting (juce::PropertySet& file)
{
    file.setValue ("scaleFactor", getScaleText());
}

void PluginUiScale::reset()
{
    setScaleText ("100%");
}

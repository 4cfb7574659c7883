#include "zyv_common/params/PluginAudioParameterFloat.h"

#include "zyv_common/core/PluginNumberText.h"

#include <cmath>
#include <limits>
#include <cstring>

namespace
{
/** The framework's default text: as many decimals as the interval needs, at most seven. */
int decimalPlacesFor (float interval)
{
    if (interval == 0.0f)
        return 7;

    if (juce::approximatelyEqual (std::abs (interval - std::floor (interval)), 0.0f))
        return 0;

    int places = 7;
    auto v = std::abs (juce::roundToInt (interval * std::pow (10, places)));

    while (v % 10 == 0 && places > 0)
    {
        --places;
        v /= 10;
    }

    return places;
}
} // namespace

PluginAudioParameterFloat::PluginAudioParameterFloat (const juce::ParameterID& idToUse, const juce::String& nameToUse,
                                                      const juce::NormalisableRange<float>& range, float defaultValue,
                                                      const juce::AudioParameterFloatAttributes& attributes)
    : juce::RangedAudioParameter (idToUse, nameToUse, attributes.getAudioProcessorParameterWithIDAttributes()),
      interval (range.interval),
      skew (range.skew),
      symmetricSkew (range.symmetricSkew),
      valueDefault (defaultValue),
      bounds (pack (range.start, range.end)),
      value (defaultValue),
      messageRange (range),
      stringFromValue (attributes.getStringFromValueFunction()),
      valueFromString (attributes.getValueFromStringFunction())
{
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the bounds must be lock-free");

    if (stringFromValue == nullptr)
        stringFromValue = [places = decimalPlacesFor (interval)] (float v, int length)
        {
            juce::String text (v, places);
            return length > 0 ? text.substring (0, length) : text;
        };

    // Only a plain number reads as a value; anything else (a typo, "nan", "inf") reads as none. A
    // number beyond the float range, however written ("4e38", forty-one nines), is read in double
    // precision and held at the float range's end, which the parameter's range then takes to its own.
    if (valueFromString == nullptr)
        valueFromString = [] (const juce::String& text)
        {
            const auto typed = text.trim();
            if (! isDecimalNumber (typed))
                return std::numeric_limits<float>::quiet_NaN();

            constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
            return static_cast<float> (juce::jlimit (-largest, largest, typed.getDoubleValue()));
        };
}

PluginAudioParameterFloat::~PluginAudioParameterFloat()
{
    cancelPendingUpdate();
}

std::uint64_t PluginAudioParameterFloat::pack (float start, float end) noexcept
{
    std::uint32_t s, e;
    std::memcpy (&s, &start, sizeof (s));
    std::memcpy (&e, &end, sizeof (e));
    return (static_cast<std::uint64_t> (s) << 32) | e;
}

juce::NormalisableRange<float> PluginAudioParameterFloat::getLiveRange() const noexcept
{
    const auto word = bounds.load();
    const auto s = static_cast<std::uint32_t> (word >> 32);
    const auto e = static_cast<std::uint32_t> (word);
    float start, end;
    std::memcpy (&start, &s, sizeof (start));
    std::memcpy (&end, &e, sizeof (end));

    juce::NormalisableRange<float> range;
    range.start = start;
    range.end = end;
    range.interval = interval;
    range.skew = skew;
    range.symmetricSkew = symmetricSkew;
    return range;
}

bool PluginAudioParameterFloat::setLiveRange (float start, float end)
{
    const auto word = pack (start, end);
    if (bounds.exchange (word) == word)
        return false;

    // The framework's copy has readers only on the message thread: change it there.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();

    return true;
}

void PluginAudioParameterFloat::handleAsyncUpdate()
{
    const auto live = getLiveRange();
    messageRange.start = live.start;
    messageRange.end = live.end;
}

float PluginAudioParameterFloat::snapToLegalValue (float plainValue) const noexcept
{
    return getLiveRange().snapToLegalValue (plainValue);
}

float PluginAudioParameterFloat::convertTo0to1 (float plainValue) const noexcept
{
    const auto range = getLiveRange();
    return range.convertTo0to1 (range.snapToLegalValue (plainValue));
}

float PluginAudioParameterFloat::convertFrom0to1 (float normalisedValue) const noexcept
{
    const auto range = getLiveRange();
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValue)));
}

PluginAudioParameterFloat& PluginAudioParameterFloat::operator= (float newValue)
{
    if (value.load() != newValue)
        setValueNotifyingHost (convertTo0to1 (newValue));

    return *this;
}

float PluginAudioParameterFloat::getValue() const                { return convertTo0to1 (value.load()); }
void PluginAudioParameterFloat::setValue (float newValue)
{
    // A host's non-finite value is no value: the parameter keeps the one it has.
    if (std::isfinite (newValue))
        value.store (convertFrom0to1 (newValue));
}

float PluginAudioParameterFloat::getDefaultValue() const         { return convertTo0to1 (valueDefault); }
int PluginAudioParameterFloat::getNumSteps() const               { return juce::AudioProcessorParameter::getNumSteps(); }

juce::String PluginAudioParameterFloat::getText (float normalisedValue, int maximumLength) const
{
    return stringFromValue (convertFrom0to1 (normalisedValue), maximumLength);
}

float PluginAudioParameterFloat::getValueForText (const juce::String& text) const
{
    // Text that names no finite value leaves the value as it is: the framework's VST3 client has
    // no way to refuse it, and a non-finite value must never reach the parameter or the state.
    const auto plain = valueFromString (text);
    return std::isfinite (plain) ? convertTo0to1 (plain) : getValue();
}

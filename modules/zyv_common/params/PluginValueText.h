#pragma once

#include <juce_core/juce_core.h>

/**
    The text conversions of slider values: plain numbers, compression ratios shown as
    "4.00:1", expansion ratios shown as "1:4.00", and times typed as "hh:mm:ss".

    Readers take the whole text, independent of the locale: a text with anything
    beyond what its form allows (apart from surrounding spaces) reads as 0.
*/
namespace PluginValueText
{
    /** The framework's default text of a number. */
    juce::String plainToText (double value);

    /** The value with two decimals followed by ":1". */
    juce::String ratioToText (double value);
    /** "x:1" or "x" reads as x; anything else as 0. */
    double textToRatio (const juce::String& text);

    /** "1:" followed by the value with two decimals. */
    juce::String inverseRatioToText (double value);
    /** "1:x" or "x" reads as x; anything else as 0. */
    double textToInverseRatio (const juce::String& text);

    /** "h:m:s" with one- or two-digit fields reads as h * 3600 + m * 60 + s seconds; anything else as 0. */
    double timeTextToSeconds (const juce::String& text);
}

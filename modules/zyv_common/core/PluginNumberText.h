#pragma once

#include <juce_core/juce_core.h>

/** Whether the whole text is a locale-free decimal number: an optional sign, digits with an optional
    point and fraction (at least one digit), and an optional exponent. Outside text ("abc", "0x10",
    "", "12abc") is refused where the framework's parsers would read 0 or a prefix. */
bool isDecimalNumber (const juce::String& text);

#pragma once

#include <juce_core/juce_core.h>

/** Whether the whole text is a locale-free decimal number: an optional sign, digits with an optional
    point and fraction (at least one digit), and an optional exponent. Outside text ("abc", "0x10",
    "", "12abc") is refused where the framework's parsers would read 0 or a prefix. */
bool isDecimalNumber (const juce::String& text);

/** A JSON number's digits (no sign: digits, an optional point and digits, an optional exponent), read
    as the nearest double. False when the whole text is no such number, or when no double holds it:
    beyond the largest, or so small that it would read as zero. */
bool readJsonDouble (const char* begin, const char* end, double& value);

/** Whether the framework's reader of numbers (CharacterFunctions::readDoubleValue) reads the text as
    exactly value. It keeps no more than 18 digits counted from the first digit before the point that is
    not zero, or else from the point (the zeros after it count), and reads exponents below -308 as zero. */
bool frameworkReadsDoubleAs (const char* begin, const char* end, double value);

/** The JSON text of a finite double: the framework's where both readers give the double back from it,
    else the shortest that does (with an exponent where the framework's reader needs one). It always
    holds a point or an exponent, so that it reads as a double again. */
juce::String jsonDoubleText (double value);

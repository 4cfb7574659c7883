#pragma once

#include <juce_core/juce_core.h>

/**
    A value as JSON text, as the framework's writer gives it, except that every control character
    is written in a form JSON knows: the framework writes BEL as "\a", which no JSON reader accepts,
    so a file name holding one made a whole report unreadable. The others it already writes as
    "\b", "\f", "\t", "\r", "\n" or "\u00XX". A double is written with as many digits as it needs
    to read back as itself (the framework keeps 15 or 16 whatever the double needs; see jsonDoubleText).
*/
juce::String toJsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces);

/**
    The same, telling whether a JSON reader that refuses nesting beyond depthLimit gives back
    exactly the value (the same members in the same order, kinds, characters and bits of every
    number). It does not for a non-finite double, an integer that reads back as the other
    kind, a surrogate or a character past 0xFFFF, malformed text, a name left empty, nesting
    beyond the limit, or anything that is not an object or a list at the top.
*/
juce::String toJsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces, int depthLimit, bool& readsBackSame);

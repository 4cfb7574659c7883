#pragma once

#include <juce_core/juce_core.h>

/**
    A value as JSON text, as the framework's writer gives it, except that every control character
    is written in a form JSON knows: the framework writes BEL as "\a", which no JSON reader accepts,
    so a file name holding one made a whole report unreadable. The others it already writes as
    "\b", "\f", "\t", "\r", "\n" or "\u00XX".
*/
juce::String toJsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces);

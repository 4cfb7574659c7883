#pragma once

#include <juce_core/juce_core.h>

/** Whether no array or object of a JSON text nests deeper than the limit (strings are skipped). */
bool jsonNestsWithin (const juce::String& text, int limit);

/**
    JSON text parsed into value, as juce::JSON::parse, but refusing text that nests
    deeper than the limit: the framework's parser recurses per level, so text from a
    file could otherwise exhaust the stack. False (value void) for either failure.
*/
bool parseJsonWithinDepth (const juce::String& text, int limit, juce::var& value);

#pragma once

#include <juce_core/juce_core.h>

/** Whether no array or object of a JSON text nests deeper than the limit (strings are skipped). */
bool jsonNestsWithin (const juce::String& text, int limit);

/**
    JSON text parsed into value, as juce::JSON::parse, but refusing text that nests
    deeper than the limit: the framework's parser recurses per level, so text from a
    file could otherwise exhaust the stack. False (value void) for either failure.

    Numbers are read as what they are, never as another number, whichever way the text is
    read: a double as the nearest one to its digits (the framework's reader keeps 18 digits,
    the zeros after the point among them, and reads what lies below 1e-308 as zero), and text
    holding a number that no double or 64-bit integer holds (which the framework's reader
    wraps or makes infinite) is refused; numberRefusal, when given, then says which number
    and why ("1e400, a number too large to be kept"), and is empty otherwise.

    An escaped character past 0xFFFF (a high surrogate's escape followed by a low one's) is
    read as that character. An escaped surrogate without its partner is read as the framework
    reads it, as that code point, so that the text is written back with the same escape.
*/
bool parseJsonWithinDepth (const juce::String& text, int limit, juce::var& value, juce::String* numberRefusal = nullptr);

/**
    The same, but a number that nothing holds does not refuse the text: it is read as a mark
    (see unholdableJsonNumber), so that the caller can leave out only what holds one.
*/
bool parseJsonMarkingUnholdable (const juce::String& text, int limit, juce::var& value);

/** Why a value read by parseJsonMarkingUnholdable could not be kept, in a user's words; empty when it is no mark. */
juce::String unholdableJsonNumber (const juce::var& value);

/** The first mark within a value (its members and elements at any depth), as unholdableJsonNumber; empty when none. */
juce::String findUnholdableJsonNumber (const juce::var& value);

/**
    What can be saved of a JSON array that does not parse whole: the array at the top of
    the text, or under key in a top-level object, read element by element. Every element
    that parses within the depth limit (counted from the element) goes to kept, in order;
    each other one (bad syntax, too deep, a number that cannot be held, cut short by the end
    of the text) is described in lost by its position and, when it shows one, its "name".
    False when no array is found.
*/
bool salvageJsonArray (const juce::String& text, const juce::String& key, int elementDepthLimit,
                       juce::Array<juce::var>& kept, juce::StringArray& lost);

/** The object a JSON value holds; null for any other value, a list included
    (var::isObject() is true for a list too, whose getDynamicObject() is null). */
inline juce::DynamicObject* jsonObjectOf (const juce::var& value) noexcept
{
    return value.getDynamicObject();
}

/** Whether a JSON value is an object with members, not a list nor anything else. */
inline bool isJsonObject (const juce::var& value) noexcept
{
    return jsonObjectOf (value) != nullptr;
}

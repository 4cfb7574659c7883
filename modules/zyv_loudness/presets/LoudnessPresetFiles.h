#pragma once

#include <juce_core/juce_core.h>

/**
    Preset and theme files ("*.preset", "*.theme"): one JSON array of store entries,
    written multi-line with two-space indents, CR LF line ends and numbers with at most
    15 decimals, and read back whole.
*/
struct LoudnessPresetFiles
{
    /** What the log gets for a file that is not a JSON array. */
    static constexpr const char* parseFailedMessage = "Failed to parse JSON data";
    /** Nesting a store entry never reaches; deeper text is refused before the recursive parser sees it. */
    static constexpr int maxJsonDepth = 32;
    /** The largest preset or theme file read: a store is small, and reading a huge one whole would be the harm. */
    static constexpr juce::int64 maxFileBytes = 16 * 1024 * 1024;

    /** The file text of a value (normally the array of entries). */
    static juce::String toFileText (const juce::var& value);
    /** One number in the file's form: "3.0", "0.100000001490116", "1.5e7", null when not finite. */
    static juce::String formatNumber (double value);

    /** Writes the entries to a file, creating or truncating it; fails with a message when it cannot be written. */
    static juce::Result writeFile (const juce::File& file, const juce::var& entries);

    /** The entries of a file's text; fails, and logs parseFailedMessage, unless the text is a JSON array. */
    static juce::Result parseText (const juce::String& text, juce::var& entries);
    /** Reads a file's entries; a file that cannot be read fails without a log line. */
    static juce::Result readFile (const juce::File& file, juce::var& entries);
    /** Appends a file's entries, in order and unchanged, to the end of a store array; the store is untouched on failure. */
    static juce::Result importInto (const juce::File& file, juce::var& storeArray);
};

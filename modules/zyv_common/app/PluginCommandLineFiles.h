#pragma once

#include <juce_core/juce_core.h>

/** Writes text as UTF-8 to standard error (true) or standard output (false) and flushes. */
void writeConsoleText (const juce::String& text, bool toStandardError);

/** A command-line path as the system opens it: "~" alone or "~/…" in the home folder, "/…" as it is,
    anything else (a "~name" too) in the working folder, with ".." after a link taken from where
    the link leads; none, with why naming the path, when it cannot be reached (resolveUserPath). */
juce::File resolveCommandLinePath (const juce::String& path, juce::String& why);

/** Why a path option's value cannot name a file (resolveCommandLinePath's reason); empty when it
    can, or when the value is empty (each road names a missing value itself). */
juce::String whyPathCannotBeReached (const juce::String& path);

/** Replaces a file with text as UTF-8 without byte-order mark and with CR LF line ends (or with
    the text's own line ends, as a CSV whose quoted cells may hold line feeds needs), creating its
    folder first; the old content survives a failed write. A link is written through to its file;
    a device or pipe (/dev/stdout) is written as it is, never replaced; a write-protected file or
    one that holds no text is refused, and the failure says why. */
juce::Result writeReportFile (const juce::File& file, const juce::String& text, bool crLfLineEnds = true);

/** Writes text to the file named by the option's value, or prints it on standard output without the
    option; false (said on standard error) when it did not arrive whole. */
bool writeTextFile (const juce::ArgumentList& args, const juce::String& option, const juce::String& description, const juce::String& text);

/** The values of every long option in order (empty ones skipped), then the paths a JSON file
    named by listOption lists; each path once. */
void collectOptionValues (juce::StringArray& result, const juce::ArgumentList& args, const juce::String& option, const juce::String& listOption);

/** A JSON file from outside: a regular file of at most 16 MB, nested at most 64 deep, that
    parses; an undefined value otherwise. */
juce::var readCommandLineJson (const juce::File& file);

/** Adds the texts of a JSON array, or the property names of a JSON object, that are not in the list yet. */
void addPathsFromJsonFile (juce::StringArray& result, const juce::File& file);

/** Why a command-line path cannot name a file to write, or empty: one that ends in "/", "/." or
    "/.." (or is "." or "..") can only name a folder, and the framework's file drops that ending,
    so that a file would be written in the folder's place. */
juce::String whyNotAFileToWrite (const juce::String& path);

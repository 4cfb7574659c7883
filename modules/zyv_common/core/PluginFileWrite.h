#pragma once

#include <juce_core/juce_core.h>

/**
    Writes bytes to a file that the user named: a regular or missing file is replaced whole (the
    old content survives a failed write), a link is written through to the file it names and
    stays a link, and a device or pipe (/dev/stdout, /dev/null) is written as it is, never
    replaced; a pipe without a reader, a folder or a dangling link is refused. The file's folder
    is created when missing.
*/
bool writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes);

/**
    Why a WAV file that is written may not take the place of the file a user named, as a phrase
    ("it is a link"); empty when it may: no file there yet, an empty file, or a regular WAV file.
    A link, folder, device, pipe or document of another kind is never replaced. Every road that
    writes a WAV file over a named path asks this first.
*/
juce::String whyNotReplaceableByWav (const juce::File& target);

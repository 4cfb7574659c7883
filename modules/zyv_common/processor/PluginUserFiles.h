#pragma once

#include <juce_core/juce_core.h>

/**
    Reading and writing the user's own files (settings, states, snapshots) so that a
    damaged or hostile file costs neither data nor a hang: reads take regular files
    only and stop at a size limit, writes replace a file whole through a temporary
    file and go through a symbolic link to its target, and a damaged file can be
    kept beside itself before anything is written over it.
*/

/** Reads a whole regular file of at most maxBytes. A FIFO, a device, a folder or a longer
    file is refused without blocking; failures are user texts naming the file. */
juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);

/** The same into storage the caller keeps: room (n) gives a place for n bytes that holds the
    bytes read so far; size tells how many were read (0 after a failure). */
juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, const std::function<char* (size_t)>& room, size_t& size);

/** Replaces a file's content through a temporary file beside it. A symbolic link is followed
    and its target replaced; anything that exists but is no regular file (a device, a FIFO, a
    folder) is refused and left alone. Failures are user texts naming the file. */
juce::Result replaceUserFile (const juce::File& file, const void* data, size_t size);

/** The name a damaged file's copy takes beside it: "<name>.damaged-YYYYMMDD-HHMMSS". */
juce::File damagedCopyName (const juce::File& file, juce::Time when);

/** Keeps a copy of a damaged file beside it, unless an identical copy is already there; the
    file itself is not touched. The copy (old or new); a void file when none could be made. */
juce::File keepDamagedCopy (const juce::File& file);

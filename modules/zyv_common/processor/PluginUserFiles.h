#pragma once

#include <cstdio>

#include <juce_core/juce_core.h>

#include "zyv_common/core/PluginFileWrite.h"

/**
    Reading and writing the user's own files (settings, states, snapshots) so that a
    damaged or hostile file costs neither data nor a hang: reads take regular files
    only and stop at a size limit, writes replace a file whole through a temporary
    file and go through a symbolic link to its target, and a damaged file can be
    kept beside itself before anything is written over it.
*/

/** Which files a read or a copy takes: the file a name gives, through a link too (the user's own
    settings may be a link into a folder of theirs), or only a file of the user's own that is no
    link (what is found beside the user's files, which anyone with access there may have put). */
enum class UserFileAccess
{
    followLinks,
    ownFileOnly
};

/** Reads a whole regular file of at most maxBytes. A FIFO, a device, a folder or a longer
    file is refused without blocking, and with ownFileOnly a link or another user's file too;
    failures are user texts naming the file. */
juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                           UserFileAccess access = UserFileAccess::followLinks);

/** The same into storage the caller keeps: room (n) gives a place for n bytes that holds the
    bytes read so far; size tells how many were read (0 after a failure). */
juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, const std::function<char* (size_t)>& room, size_t& size,
                           UserFileAccess access = UserFileAccess::followLinks);

/** Replaces a file's content through a temporary file beside it, which takes the old file's mode
    and owner. A symbolic link is followed and its target replaced; anything that exists but is
    no regular file (a device, a FIFO, a folder), a write-protected file and one that is not of
    the kind written are refused and left alone. Failures are user texts naming the file. */
juce::Result replaceUserFile (const juce::File& file, const void* data, size_t size,
                              const PluginDocumentKind& kind = PluginDocumentKind::userFile);

/** The same with the content written by write into the temporary file's stream, piece by piece:
    a large content need not be held whole in memory first. */
juce::Result replaceUserFile (const juce::File& file, const std::function<void (std::FILE*)>& write,
                              const PluginDocumentKind& kind = PluginDocumentKind::userFile);

/** The name a damaged file's copy takes beside it: "<name>.damaged-YYYYMMDD-HHMMSS". */
juce::File damagedCopyName (const juce::File& file, juce::Time when);

/** Keeps a copy of a damaged file beside it, unless an identical copy is already there; the
    file itself is not touched. What is copied is the file as opened (with the same access rule
    as readUserFile), never one longer than maxBytes (the reader took none of it), and the copy's
    mode is never wider than the file's. The copy (old or new); a void file when none was made. */
juce::File keepDamagedCopy (const juce::File& file, juce::int64 maxBytes, UserFileAccess access = UserFileAccess::followLinks);

/**
    An advisory lock (flock) on a file beside a shared user file, which every process of the
    product takes before it reads, merges and writes that file, so that no process writes
    over what another has just saved. The lock file is created when missing and never
    written; one that is no regular file (a link, a device, a FIFO) is not used. The lock
    goes with the object, or with the process when it dies.
*/
class PluginUserFileLock
{
public:
    /** Waits up to timeoutMs for the lock on the file beside sharedFile (see lockFileFor). */
    PluginUserFileLock (const juce::File& sharedFile, int timeoutMs);
    ~PluginUserFileLock();

    /** Whether the lock is held. */
    bool isLocked() const noexcept { return fd >= 0; }
    /** Why the lock is not held, for the user; empty when it is. */
    const juce::String& getError() const noexcept { return error; }
    /** Whether the lock is not held only because another holder kept it past the timeout. */
    bool isBusy() const noexcept { return busy; }

    /** The lock file of a shared file: "<name>.lock" beside it. */
    static juce::File lockFileFor (const juce::File& sharedFile);

private:
    int fd = -1;
    bool busy = false;
    juce::String error;

    PluginUserFileLock (const PluginUserFileLock&) = delete;
    PluginUserFileLock& operator= (const PluginUserFileLock&) = delete;
};

/**
    Removes the hidden temporary copies that replaceUserFile leaves beside a file when the
    process is killed while writing (".<name>_temp<hex><extension>", beside the file a link
    names). Only call it under the file's PluginUserFileLock: every writer holds the lock
    while its copy exists, so any copy found then is stale. Returns how many were removed.
*/
int removeStaleTemporaryCopies (const juce::File& file);

/** The same for the copies of files named "<name><extension>": the temporary copies of the
    files whose name extends the file's (".<name>_temp<hex><extension>"), which are removed
    only where canRemove (the extension) allows, so that a copy whose writer lives is kept. */
int removeStaleTemporaryCopies (const juce::File& file, const std::function<bool (const juce::String& extension)>& canRemove);

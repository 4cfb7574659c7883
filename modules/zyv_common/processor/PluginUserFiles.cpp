#include "zyv_common/processor/PluginUserFiles.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace
{
juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

using Descriptor = PluginFileDescriptor;

/**
    Opens a file for reading as readUserFile and keepDamagedCopy take it: without blocking (a
    FIFO without a writer cannot hold the caller), judged on the open descriptor (what is read
    is what was judged), a regular file of at most maxBytes, and with ownFileOnly never through
    a link nor another user's file. The descriptor, or -1 with why set.
*/
int openUserFile (const juce::File& file, juce::int64 maxBytes, UserFileAccess access, struct stat& info, juce::String& why)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
    {
        why = "No file was named.";
        return -1;
    }

    const bool ownOnly = access == UserFileAccess::ownFileOnly;
    const int d = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));

    if (d < 0)
    {
        why = errno == ENOENT ? "The file " + quoted (file) + " does not exist."
            : errno == ELOOP && ownOnly ? quoted (file) + " is a link; it is not followed."
                                        : "The file " + quoted (file) + " cannot be opened: " + juce::String (std::strerror (errno)) + ".";
        return -1;
    }

    Descriptor in (d);
    if (::fstat (d, &info) != 0)
        why = "The file " + quoted (file) + " cannot be read: " + juce::String (std::strerror (errno)) + ".";
    else if (! S_ISREG (info.st_mode))
        why = quoted (file) + " is not a regular file (it is a folder, a device or a pipe) and is not read.";
    else if (ownOnly && info.st_uid != ::geteuid())
        why = "The file " + quoted (file) + " is not your own; it is not read.";
    else if (static_cast<juce::int64> (info.st_size) > maxBytes)
        why = "The file " + quoted (file) + " is " + juce::File::descriptionOfSizeInBytes (static_cast<juce::int64> (info.st_size))
              + ", more than the " + juce::File::descriptionOfSizeInBytes (maxBytes) + " such a file can hold; it is not read.";

    if (why.isNotEmpty())
        return -1;

    in.fd = -1;
    return d;
}
} // namespace

juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, const std::function<char* (size_t)>& room, size_t& size,
                           UserFileAccess access)
{
    size = 0;
    struct stat info {};
    juce::String why;
    const Descriptor in (openUserFile (file, maxBytes, access, info, why));

    if (in.fd < 0)
        return juce::Result::fail (why);

    // The size may change while reading: never more than the limit is taken. One byte more
    // than the size asked for tells the end without another pass.
    auto capacity = juce::jmin (static_cast<size_t> (maxBytes), static_cast<size_t> (info.st_size) + 1);
    auto* data = room (capacity);

    for (;;)
    {
        if (size == capacity)
        {
            if (static_cast<juce::int64> (size) >= maxBytes)
                break;
            capacity = juce::jmin (static_cast<size_t> (maxBytes), size + 65536);
            data = room (capacity);
        }

        const auto got = ::read (in.fd, data + size, capacity - size);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            size = 0;
            return juce::Result::fail ("The file " + quoted (file) + " cannot be read: " + juce::String (std::strerror (errno)) + ".");
        }

        if (got == 0)
            break;

        size += static_cast<size_t> (got);
    }

    return juce::Result::ok();
}

juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data, UserFileAccess access)
{
    data.reset();
    size_t size = 0;
    const auto read = readUserFile (file, maxBytes, [&data] (size_t bytes) {
        data.setSize (bytes);
        return static_cast<char*> (data.getData());
    }, size, access);

    data.setSize (size);
    return read;
}

juce::Result replaceUserFile (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind)
{
    return replaceUserFile (file, [data, size] (std::FILE* stream) { std::fwrite (data, 1, size, stream); }, kind);
}

juce::Result replaceUserFile (const juce::File& file, const std::function<void (std::FILE*)>& write, const PluginDocumentKind& kind)
{
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was named.");

    if (const auto why = whyPlaceCannotBeNamed (file); why.isNotEmpty())
        return juce::Result::fail (quoted (file) + " is not written: " + why + ".");

    // A link is followed to the file it names: that file is the user's, the link stays. A target
    // whose name is not UTF-8 would read as another file.
    auto target = file;
    for (int hops = 0; target.isSymbolicLink() && hops < 16; ++hops)
    {
        juce::String why;
        target = readLinkTarget (target, why);
        if (why.isNotEmpty())
            return juce::Result::fail (quoted (file) + " is not written: " + why + ".");
    }

    struct stat info {};
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return juce::Result::fail (quoted (file) + " is not a regular file (it is a folder, a device or a pipe); it is left as it is. Choose a file name.");

    if (isFolderMissing (target.getParentDirectory()))
        return juce::Result::fail ("The folder " + quoted (target.getParentDirectory()) + " does not exist.");

    // The rule every written file follows: a write-protected file or one of another kind is
    // refused, and a replaced one keeps its mode and owner.
    // A short write is the finish's to tell.
    PluginDocumentWriter writer (file, kind);
    if (auto* stream = writer.getStream())
        write (stream);
    return writer.finish();
}

juce::File damagedCopyName (const juce::File& file, juce::Time when)
{
    return file.getSiblingFile (file.getFileName() + ".damaged-" + when.formatted ("%Y%m%d-%H%M%S"));
}

namespace
{
/** Whether two open regular files of the same size hold the same bytes. */
bool sameContent (int a, int b, off_t size)
{
    std::vector<char> bufferA (65536), bufferB (65536);
    for (off_t at = 0; at < size;)
    {
        const auto want = static_cast<size_t> (std::min<off_t> (size - at, static_cast<off_t> (bufferA.size())));
        const auto gotA = ::pread (a, bufferA.data(), want, at);
        const auto gotB = ::pread (b, bufferB.data(), want, at);
        if (gotA <= 0 || gotA != gotB || std::memcmp (bufferA.data(), bufferB.data(), static_cast<size_t> (gotA)) != 0)
            return false;
        at += gotA;
    }
    return true;
}

/** Copies at most limit bytes of an open file into another, from the start; false on a failed read or write. */
bool copyContent (int from, int to, juce::int64 limit)
{
    std::vector<char> buffer (65536);
    for (juce::int64 at = 0; at < limit;)
    {
        const auto want = static_cast<size_t> (std::min<juce::int64> (limit - at, static_cast<juce::int64> (buffer.size())));
        const auto got = ::pread (from, buffer.data(), want, static_cast<off_t> (at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;

        for (ssize_t done = 0; done < got;)
        {
            const auto put = ::write (to, buffer.data() + done, static_cast<size_t> (got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        at += got;
    }
    return true;
}
} // namespace

juce::File keepDamagedCopy (const juce::File& file, juce::int64 maxBytes, UserFileAccess access)
{
    // The file as opened is what is copied: a FIFO, a device, a longer file than any reader takes
    // (and, beside the user's files, a link or another's file) is not.
    struct stat info {};
    juce::String why;
    const Descriptor in (openUserFile (file, maxBytes, access, info, why));
    if (in.fd < 0)
        return {};

    // Every start that finds the same damage would otherwise add a copy. A copy is judged as opened too.
    for (const auto& sibling : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*"))
    {
        if (! isListedNameRepresentable (sibling))
            continue;

        const Descriptor other (::open (sibling.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        struct stat otherInfo {};
        if (other.fd >= 0 && ::fstat (other.fd, &otherInfo) == 0 && S_ISREG (otherInfo.st_mode) && otherInfo.st_size == info.st_size
            && sameContent (in.fd, other.fd, info.st_size))
            return sibling;
    }

    const auto first = damagedCopyName (file, juce::Time::getCurrentTime());
    auto copy = first;
    for (int n = 2; copy.exists() || copy.isSymbolicLink(); ++n)
        copy = first.getSiblingFile (first.getFileName() + "-" + juce::String (n));

    // Made new (never through anything already there), with no wider permissions than the file's.
    const auto mode = static_cast<mode_t> (info.st_mode & 0666);
    const Descriptor out (::open (copy.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.fd < 0)
        return {};

    if (::fchmod (out.fd, mode) != 0 || ! copyContent (in.fd, out.fd, maxBytes))
    {
        ::unlink (copy.getFullPathName().toRawUTF8());
        return {};
    }
    return copy;
}

//==============================================================================
juce::File PluginUserFileLock::lockFileFor (const juce::File& sharedFile)
{
    return sharedFile.getSiblingFile (sharedFile.getFileName() + ".lock");
}

PluginUserFileLock::PluginUserFileLock (const juce::File& sharedFile, int timeoutMs)
{
    // No file (a home folder that cannot be used): a lock beside it would land at the root.
    if (sharedFile == juce::File())
    {
        error = "No file was named.";
        return;
    }

    const auto lockFile = lockFileFor (sharedFile);

    // Never a folder made where the text of one whose name is not UTF-8 points.
    if (const auto why = whyPlaceCannotBeNamed (lockFile); why.isNotEmpty())
    {
        error = "The lock file " + quoted (lockFile) + " cannot be used: " + why + ".";
        return;
    }

    lockFile.getParentDirectory().createDirectory();

    // Never through a link, and without blocking on a FIFO or a device someone put there.
    const auto path = lockFile.getFullPathName();
    int d = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (d < 0 && (errno == EACCES || errno == EROFS))
        d = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); // a lock needs no write access

    if (d < 0)
    {
        error = "The lock file " + quoted (lockFile) + " cannot be opened: " + juce::String (std::strerror (errno)) + ".";
        return;
    }

    const Descriptor descriptor (d);
    struct stat info {};
    if (::fstat (d, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = quoted (lockFile) + " is not a regular file and cannot serve as the lock.";
        return;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (juce::jmax (0, timeoutMs));
    for (;;)
    {
        if (::flock (d, LOCK_EX | LOCK_NB) == 0)
        {
            fd = ::fcntl (d, F_DUPFD_CLOEXEC, 0); // the descriptor object closes its own copy; no started program inherits the lock
            if (fd < 0)
                error = "The lock file " + quoted (lockFile) + " cannot be held: " + juce::String (std::strerror (errno)) + ".";
            return;
        }

        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = "The lock file " + quoted (lockFile) + " cannot be locked: " + juce::String (std::strerror (errno)) + ".";
            return;
        }

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            busy = true;
            error = "Another process of the program has held the lock file " + quoted (lockFile) + " for "
                    + juce::String (timeoutMs / 1000) + " seconds.";
            return;
        }

        juce::Thread::sleep (5);
    }
}

PluginUserFileLock::~PluginUserFileLock()
{
    if (fd >= 0)
        ::close (fd); // the lock goes with the last descriptor of its open file
}

namespace
{
/** The file a link names (a few hops at most), or the file itself. */
juce::File linkedTarget (const juce::File& file)
{
    auto target = file;
    juce::String why;
    for (int hops = 0; target.isSymbolicLink() && hops < 16 && why.isEmpty(); ++hops)
        target = readLinkTarget (target, why);
    return target;
}

/** Whether the middle of a temporary copy's name is what replaceUserFile writes there: hexadecimal
    digits, perhaps "_<n>" the framework added. */
bool isTemporaryMark (const juce::String& middle)
{
    return middle.isNotEmpty() && middle.containsOnly ("0123456789abcdefABCDEF_");
}

/** Removes a regular file (never a link, a folder or anything else found there). */
bool removeRegularFile (const juce::File& copy)
{
    struct stat info {};
    return ::lstat (copy.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && copy.deleteFile();
}
} // namespace

int removeStaleTemporaryCopies (const juce::File& file)
{
    // The copies are made beside the file that a link names.
    const auto target = linkedTarget (file);
    const auto prefix = "." + target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*" + extension,
                                                           juce::File::findFiles))
    {
        const auto& copy = entry.getFile();
        const auto name = copy.getFileName();

        if (name.startsWith (prefix) && name.endsWith (extension)
            && isTemporaryMark (name.substring (prefix.length(), name.length() - extension.length())) && removeRegularFile (copy))
            ++removed;
    }

    return removed;
}

int removeStaleTemporaryCopies (const juce::File& file, const std::function<bool (const juce::String& extension)>& canRemove)
{
    // "<name><extension>" has its copies named ".<name>_temp<hex><extension>", the extension being what
    // follows the last dot; they lie beside the file itself (such files are never written through a link).
    const auto prefix = "." + file.getFileName() + "_temp";
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, prefix + "*", juce::File::findFiles))
    {
        const auto& copy = entry.getFile();
        const auto name = copy.getFileName();
        const auto dot = name.lastIndexOfChar ('.');

        if (! name.startsWith (prefix) || dot <= prefix.length())
            continue;

        const auto extension = name.substring (dot);
        if (isTemporaryMark (name.substring (prefix.length(), dot)) && extension.length() > 1 && canRemove (extension)
            && removeRegularFile (copy))
            ++removed;
    }

    return removed;
}

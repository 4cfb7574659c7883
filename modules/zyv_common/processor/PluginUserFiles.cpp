#include "zyv_common/processor/PluginUserFiles.h"

#include "zyv_common/core/PluginFileWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

using Descriptor = PluginFileDescriptor;
} // namespace

juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, const std::function<char* (size_t)>& room, size_t& size)
{
    size = 0;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return juce::Result::fail ("No file was named.");

    // Opened without blocking, so that a FIFO without a writer cannot hold the caller; checked
    // on the open descriptor, so that what is read is what was checked.
    const Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));

    if (in.fd < 0)
        return juce::Result::fail (errno == ENOENT ? "The file " + quoted (file) + " does not exist."
                                                   : "The file " + quoted (file) + " cannot be opened: " + juce::String (std::strerror (errno)) + ".");

    struct stat info {};
    if (::fstat (in.fd, &info) != 0)
        return juce::Result::fail ("The file " + quoted (file) + " cannot be read: " + juce::String (std::strerror (errno)) + ".");

    if (! S_ISREG (info.st_mode))
        return juce::Result::fail (quoted (file) + " is not a regular file (it is a folder, a device or a pipe) and is not read.");

    if (static_cast<juce::int64> (info.st_size) > maxBytes)
        return juce::Result::fail ("The file " + quoted (file) + " is " + juce::File::descriptionOfSizeInBytes (static_cast<juce::int64> (info.st_size))
                                   + ", more than the " + juce::File::descriptionOfSizeInBytes (maxBytes)
                                   + " such a file can hold; it is not read.");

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

juce::Result readUserFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    size_t size = 0;
    const auto read = readUserFile (file, maxBytes, [&data] (size_t bytes) {
        data.setSize (bytes);
        return static_cast<char*> (data.getData());
    }, size);

    data.setSize (size);
    return read;
}

juce::Result replaceUserFile (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind)
{
    if (file.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was named.");

    // A link is followed to the file it names: that file is the user's, the link stays.
    auto target = file;
    for (int hops = 0; target.isSymbolicLink() && hops < 16; ++hops)
        target = target.getLinkedTarget();

    struct stat info {};
    if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return juce::Result::fail (quoted (file) + " is not a regular file (it is a folder, a device or a pipe); it is left as it is. Choose a file name.");

    if (isFolderMissing (target.getParentDirectory()))
        return juce::Result::fail ("The folder " + quoted (target.getParentDirectory()) + " does not exist.");

    // The rule every written file follows: a write-protected file or one of another kind is
    // refused, and a replaced one keeps its mode and owner.
    return writeDocument (file, data, size, kind);
}

juce::File damagedCopyName (const juce::File& file, juce::Time when)
{
    return file.getSiblingFile (file.getFileName() + ".damaged-" + when.formatted ("%Y%m%d-%H%M%S"));
}

juce::File keepDamagedCopy (const juce::File& file)
{
    // Only a regular file is copied: reading a FIFO or a device could block or never end.
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    // Every start that finds the same damage would otherwise add a copy.
    for (const auto& sibling : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*"))
        if (sibling.hasIdenticalContentTo (file))
            return sibling;

    const auto first = damagedCopyName (file, juce::Time::getCurrentTime());
    auto copy = first;
    for (int n = 2; copy.exists(); ++n)
        copy = first.getSiblingFile (first.getFileName() + "-" + juce::String (n));

    return file.copyFileTo (copy) ? copy : juce::File();
}

//==============================================================================
juce::File PluginUserFileLock::lockFileFor (const juce::File& sharedFile)
{
    return sharedFile.getSiblingFile (sharedFile.getFileName() + ".lock");
}

PluginUserFileLock::PluginUserFileLock (const juce::File& sharedFile, int timeoutMs)
{
    const auto lockFile = lockFileFor (sharedFile);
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
            fd = ::dup (d); // the descriptor object closes its own copy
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

int removeStaleTemporaryCopies (const juce::File& file)
{
    // The copies are made beside the file that a link names.
    auto target = file;
    for (int hops = 0; target.isSymbolicLink() && hops < 16; ++hops)
        target = target.getLinkedTarget();

    const auto prefix = "." + target.getFileNameWithoutExtension() + "_temp";
    const auto extension = target.getFileExtension();
    int removed = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, prefix + "*" + extension,
                                                           juce::File::findFiles))
    {
        const auto& copy = entry.getFile();
        const auto name = copy.getFileName();
        const auto middle = name.substring (prefix.length(), name.length() - extension.length());

        // Only what replaceUserFile names so: hexadecimal digits, perhaps "_<n>" the framework added.
        if (! name.startsWith (prefix) || ! name.endsWith (extension) || middle.isEmpty()
            || ! middle.containsOnly ("0123456789abcdefABCDEF_"))
            continue;

        struct stat info {};
        if (::lstat (copy.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && copy.deleteFile())
            ++removed;
    }

    return removed;
}

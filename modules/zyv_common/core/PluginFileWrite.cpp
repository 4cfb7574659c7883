#include "zyv_common/core/PluginFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
/** Writes all bytes to an open descriptor; false on any failure. */
bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= static_cast<std::size_t> (written);
    }

    return true;
}

/** A device or pipe (/dev/stdout, /dev/null, a terminal) is written as it is, never replaced. A
    pipe without a reader is refused rather than waited for. */
bool writeToDevice (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
        return false;

    // Blocking again: a reader that is slower than the report must not cut it short.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    const bool ok = writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getSize());
    return (::close (fd) == 0) && ok;
}
} // namespace

bool writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return false;

        if (! S_ISREG (info.st_mode))
            return writeToDevice (file, bytes);
    }

    // A link is written through to the file it names, and stays a link.
    auto target = file;
    char resolved[PATH_MAX] {};

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        target = juce::File (juce::CharPointer_UTF8 (resolved));
    else if (juce::File (file).isSymbolicLink())
        return false; // a link to nowhere: which file was meant is not known

    if (! target.getParentDirectory().createDirectory())
        return false;

    // Written beside the target and moved over it, so a failed write leaves the old file whole.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (bytes.getData(), bytes.getSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}


juce::String whyNotReplaceableByWav (const juce::File& target)
{
    struct stat info {};

    // lstat: a link is judged as a link, not as the file it names.
    if (::lstat (target.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String() : "it cannot be examined (" + juce::String (std::strerror (errno)) + ")";

    if (S_ISLNK (info.st_mode))
        return "it is a link; name the file it points to";

    if (S_ISDIR (info.st_mode))
        return "it is a folder";

    if (! S_ISREG (info.st_mode))
        return "it is a device or pipe";

    // An empty file is what a touch leaves; anything else must already be a WAV file.
    if (info.st_size == 0)
        return {};

    juce::FileInputStream in (target);
    char header[12] {};

    if (! in.openedOk() || in.read (header, 12) != 12)
        return "it exists and is not a WAV file";

    const auto riff = juce::String (header, 4);

    if ((riff == "RIFF" || riff == "RF64") && juce::String (header + 8, 4) == "WAVE")
        return {};

    return "it exists and is not a WAV file";
}

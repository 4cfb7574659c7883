#include "zyv_common/core/PluginFileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

PluginFileDescriptor::~PluginFileDescriptor()
{
    if (fd >= 0)
        ::close (fd);
}

namespace
{
juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}

juce::String errorText()
{
    return juce::String (std::strerror (errno));
}

using Descriptor = PluginFileDescriptor;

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

bool startsWith (const char* head, size_t size, const char* magic, size_t length)
{
    return size >= length && std::memcmp (head, magic, length) == 0;
}

bool isWav (const char* head, size_t size)
{
    return size >= 12 && (startsWith (head, size, "RIFF", 4) || startsWith (head, size, "RF64", 4)) && std::memcmp (head + 8, "WAVE", 4) == 0;
}

bool isMatroska (const char* head, size_t size) { return startsWith (head, size, "\x1a\x45\xdf\xa3", 4); }
bool isPng (const char* head, size_t size) { return startsWith (head, size, "\x89PNG\r\n\x1a\n", 8); }
bool isState (const char* head, size_t size) { return startsWith (head, size, "VC2!", 4); }

/** Text: no zero byte, and UTF-8 (a character the read cut in two at the end counts). */
bool isText (const char* head, size_t size)
{
    if (std::memchr (head, 0, size) != nullptr)
        return false;

    for (size_t cut = 0; cut < 4 && cut < size; ++cut)
        if (juce::CharPointer_UTF8::isValidString (head, static_cast<int> (size - cut)))
            return true;

    return false;
}

/** The first character of a text after a byte-order mark and white space; 0 when none. */
char firstCharacter (const char* head, size_t size)
{
    if (! isText (head, size))
        return 0;

    size_t i = startsWith (head, size, "\xef\xbb\xbf", 3) ? 3 : 0;
    while (i < size && juce::CharacterFunctions::isWhitespace (head[i]))
        ++i;

    return i < size ? head[i] : ' ';
}

bool isJsonText (const char* head, size_t size)
{
    const auto first = firstCharacter (head, size);
    return first == '[' || first == '{' || first == ' ';
}

bool isXmlText (const char* head, size_t size)
{
    const auto first = firstCharacter (head, size);
    return first == '<' || first == ' ';
}

/** Write-protected by its mode: no one may write it, or its owner (this process) may not; for
    another's file, what the system allows this process. */
bool isWriteProtected (const struct stat& info, const char* path)
{
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;

    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) == 0;

    return ::access (path, W_OK) != 0;
}

/** The file a path names: a link resolved to its final target; the path itself otherwise. */
juce::File resolvedTarget (const juce::File& file)
{
    char resolved[PATH_MAX] {};

    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::CharPointer_UTF8 (resolved));

    return file;
}

/** Gives a new copy the mode and owner of the file it replaces. */
bool adoptModeAndOwner (int fd, const struct stat& of)
{
    struct stat own {};
    if (::fstat (fd, &own) != 0)
        return false;

    if ((own.st_uid != of.st_uid || own.st_gid != of.st_gid) && ::fchown (fd, of.st_uid, of.st_gid) != 0)
        return false;

    return ::fchmod (fd, of.st_mode & 07777) == 0;
}

/** A device or pipe (/dev/stdout, /dev/null, a terminal) is written as it is, never replaced. A
    pipe without a reader is refused rather than waited for. */
juce::Result writeToDevice (const juce::File& file, const void* data, size_t size)
{
    const Descriptor out (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));

    if (out.fd < 0)
        return juce::Result::fail ("The file " + quoted (file) + " is not written: "
                                   + (errno == ENXIO ? juce::String ("it is a pipe nobody reads") : "it cannot be opened (" + errorText() + ")") + ".");

    // Blocking again: a reader that is slower than the text must not cut it short.
    ::fcntl (out.fd, F_SETFL, ::fcntl (out.fd, F_GETFL) & ~O_NONBLOCK);

    if (! writeAll (out.fd, static_cast<const char*> (data), size))
        return juce::Result::fail ("The file " + quoted (file) + " could not be written whole (" + errorText() + ").");

    return juce::Result::ok();
}
} // namespace

const PluginDocumentKind PluginDocumentKind::wav { "a WAV file", isWav, false, false };
const PluginDocumentKind PluginDocumentKind::video { "a Matroska video", isMatroska, false, false };
const PluginDocumentKind PluginDocumentKind::png { "a PNG image", isPng, false, false };
const PluginDocumentKind PluginDocumentKind::report { "a text file", isText, true, true };
const PluginDocumentKind PluginDocumentKind::jsonText { "a JSON text file", isJsonText, true, false };
const PluginDocumentKind PluginDocumentKind::xmlText { "an XML text file", isXmlText, true, false };
const PluginDocumentKind PluginDocumentKind::state { "a saved state", isState, true, false };
const PluginDocumentKind PluginDocumentKind::userFile { "a settings file", nullptr, true, false };

juce::String whyNotWritable (const juce::File& target, const PluginDocumentKind& kind)
{
    if (target.getFullPathName().isEmpty())
        return "no file was named";

    auto path = target.getFullPathName();
    struct stat info {};

    // lstat: a link is judged as a link before what it names.
    if (::lstat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String() : "it cannot be examined (" + errorText() + ")";

    if (S_ISLNK (info.st_mode))
    {
        if (! kind.followsLinks)
            return "it is a link; name the file it points to";

        char resolved[PATH_MAX] {};
        if (::realpath (path.toRawUTF8(), resolved) == nullptr)
            return "it is a link to nowhere";

        path = juce::String (juce::CharPointer_UTF8 (resolved));

        if (::stat (path.toRawUTF8(), &info) != 0)
            return "it is a link to nowhere";
    }

    if (S_ISDIR (info.st_mode))
        return "it is a folder";

    if (! S_ISREG (info.st_mode))
        return kind.streamsToDevices ? juce::String() : "it is a device or pipe";

    if (isWriteProtected (info, path.toRawUTF8()))
        return "it is write-protected";

    // A copy put in its place could not keep the owner, and the file would change hands.
    if (::geteuid() != 0 && info.st_uid != ::geteuid())
        return "it belongs to another user";

    // An empty file is what a touch leaves.
    if (info.st_size == 0 || kind.matches == nullptr)
        return {};

    const Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    char head[4096];
    const auto got = in.fd >= 0 ? ::read (in.fd, head, sizeof (head)) : -1;

    if (got <= 0)
        return "it cannot be read to tell what it is (" + errorText() + ")";

    if (! kind.matches (head, static_cast<size_t> (got)))
        return "it exists and is not " + juce::String (kind.description);

    return {};
}

juce::Result writeDocument (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind)
{
    if (const auto why = whyNotWritable (file, kind); why.isNotEmpty())
        return juce::Result::fail ("The file " + quoted (file) + " is not written: " + why + ".");

    // A link the kind follows is written through to the file it names, and stays a link.
    const auto target = kind.followsLinks ? resolvedTarget (file) : file;
    struct stat info {};
    const bool exists = ::stat (target.getFullPathName().toRawUTF8(), &info) == 0;

    if (exists && ! S_ISREG (info.st_mode))
        return writeToDevice (target, data, size);

    if (! target.getParentDirectory().isDirectory())
        return juce::Result::fail ("The folder " + quoted (target.getParentDirectory()) + " does not exist.");

    // Written beside the target and moved over it, so a failed write leaves the old file whole.
    // A copy of an existing file is private until it has the old file's mode.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        const Descriptor out (::open (temporary.getFile().getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, exists ? 0600 : 0666));

        if (out.fd < 0 || ! writeAll (out.fd, static_cast<const char*> (data), size))
            return juce::Result::fail ("The file " + quoted (file) + " could not be written (is the disk full or the folder write-protected?).");

        if (exists && ! adoptModeAndOwner (out.fd, info))
            return juce::Result::fail ("The file " + quoted (file) + " is not written: its mode and owner could not be kept (" + errorText() + ").");
    }

    if (::rename (temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("The file " + quoted (file) + " could not be replaced (is the folder write-protected?).");

    return juce::Result::ok();
}

juce::String moveDocumentIntoPlace (const juce::File& finished, const juce::File& target, const PluginDocumentKind& kind)
{
    if (const auto why = whyNotWritable (target, kind); why.isNotEmpty())
        return why;

    const auto place = kind.followsLinks ? resolvedTarget (target) : target;
    struct stat info {};

    if (::stat (place.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
            return "it is a device or pipe";

        const Descriptor copy (::open (finished.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));

        if (copy.fd < 0 || ! adoptModeAndOwner (copy.fd, info))
            return "its mode and owner could not be kept (" + errorText() + ")";
    }

    if (::rename (finished.getFullPathName().toRawUTF8(), place.getFullPathName().toRawUTF8()) != 0)
        return "it could not be put in place (" + errorText() + ")";

    return {};
}

juce::Result writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (const auto folder = resolvedTarget (file).getParentDirectory(); ! folder.createDirectory())
        return juce::Result::fail ("The folder " + quoted (folder) + " cannot be made.");

    return writeDocument (file, bytes.getData(), bytes.getSize(), PluginDocumentKind::report);
}

juce::String whyNotReplaceableByWav (const juce::File& target)
{
    return whyNotWritable (target, PluginDocumentKind::wav);
}

#include "zyv_common/core/PluginFileWrite.h"

#include "zyv_common/core/PluginNameCase.h"
#include "zyv_common/core/PluginStandardStreams.h"
#include "zyv_common/core/PluginSystemNames.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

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

juce::String tooLong()
{
    return "its name is longer than the system allows (" + errorText() + ")";
}

/** Why a write stopped short: where the room ran out, the user is asked about the disk. */
juce::String writeErrorText (int error)
{
    const bool noRoom = error == ENOSPC || error == EFBIG || error == EDQUOT;
    return juce::String (std::strerror (error)) + (noRoom ? "; is the disk full?" : "");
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
bool isWriteProtected (const struct stat& info, int folder, const char* name)
{
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;

    if (info.st_uid == ::geteuid())
        return (info.st_mode & S_IWUSR) == 0;

    return ::faccessat (folder, name, W_OK, 0) != 0;
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** The file a path names: a link resolved to its final target; the path itself otherwise. */
juce::File resolvedTarget (const juce::File& file)
{
    char resolved[PATH_MAX] {};

    // A target whose name is not UTF-8 would read as another file: the path stays as it is.
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) != nullptr && isUtf8Name (resolved))
        return juce::File (juce::CharPointer_UTF8 (resolved));

    return file;
}

/** The descriptor of this process that a path names, through links (/dev/stdout, /dev/fd/63 from a
    shell's >(...), /proc/self/fd/3); -1 when it names none. */
int processDescriptorNamed (juce::String path)
{
    const juce::String prefixes[] { "/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/", "/proc/" + juce::String (::getpid()) + "/fd/" };

    for (int hop = 0; hop < 16; ++hop)
    {
        if (path == "/dev/stdin")
            return 0;
        if (path == "/dev/stdout")
            return 1;
        if (path == "/dev/stderr")
            return 2;

        for (const auto& prefix : prefixes)
            if (const auto number = path.fromFirstOccurrenceOf (prefix, false, false);
                path.startsWith (prefix) && number.isNotEmpty() && number.length() < 9 && number.containsOnly ("0123456789"))
                return number.getIntValue();

        char link[PATH_MAX];
        const auto length = ::readlink (path.toRawUTF8(), link, sizeof (link));

        if (length <= 0 || static_cast<size_t> (length) >= sizeof (link))
            return -1;

        link[length] = 0;
        if (! isUtf8Name (link))
            return -1;

        const auto next = juce::String::fromUTF8 (link, static_cast<int> (length));
        path = juce::File (path).getParentDirectory().getChildFile (next).getFullPathName();
    }

    return -1;
}

/** What a path names, judged as opened: the folder that holds it is held open, and everything after
    the judgement (the copy, the rename, the stream) works in that folder on that name, and checks
    that the name still holds what was judged. */
struct Place
{
    Place() = default;
    Place (const Place&) = delete;
    Place& operator= (const Place&) = delete;
    ~Place()
    {
        if (folder >= 0)
            ::close (folder);
        if (stream >= 0)
            ::close (stream);
    }

    juce::String why;          // the refusal; empty when it may be written
    juce::File file;           // what is written: a followed link's target
    int folder = -1;           // the folder that holds it
    juce::String name;         // its name there
    bool folderMissing = false;
    bool exists = false;
    struct stat info {};       // of what the name held when judged
    int stream = -1;           // a descriptor of this process the path names
};

/** Opens the folder of a file and looks at its name there, following no link; false with why when
    neither can be done. A missing folder is no refusal: the caller says it. */
bool look (Place& p, const juce::File& file)
{
    if (p.folder >= 0)
        ::close (p.folder);

    p.file = file;
    p.name = file.getFileName();
    p.exists = false;
    p.folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);

    if (p.folder < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            p.folderMissing = true;
        else
            p.why = errno == ENAMETOOLONG ? tooLong() : "its folder cannot be opened (" + errorText() + ")";
        return false;
    }

    if (p.name.isEmpty())
    {
        p.why = "it is a folder";
        return false;
    }

    if (::fstatat (p.folder, p.name.toRawUTF8(), &p.info, AT_SYMLINK_NOFOLLOW) == 0)
        p.exists = true;
    else if (errno != ENOENT)
        p.why = errno == ENAMETOOLONG ? tooLong() : "it cannot be examined (" + errorText() + ")";

    return p.why.isEmpty();
}

/** Judges what the path names under the kind's rule; a regular file's head is read from the file
    that was judged, opened without following a link. */
void judge (Place& p, const juce::File& target, const PluginDocumentKind& kind)
{
    const auto path = target.getFullPathName();

    if (path.isEmpty())
    {
        p.why = "no file was named";
        return;
    }

    if (const auto why = whyPlaceCannotBeNamed (target); why.isNotEmpty())
    {
        p.why = why;
        return;
    }

    // A standard stream named by path is written into as it is: it is never replaced.
    if (kind.streamsToDevices)
        if (const auto n = processDescriptorNamed (path); n >= 0)
        {
            // One the program was started without holds /dev/null in its place, and is no stream.
            p.file = target;
            p.stream = wasClosedAtStart (n) ? -1 : ::fcntl (n, F_DUPFD_CLOEXEC, 3);
            if (p.stream < 0)
                p.why = "it names a stream that is not open";
            return;
        }

    if (! look (p, target) || ! p.exists)
        return;

    if (S_ISLNK (p.info.st_mode))
    {
        if (! kind.followsLinks)
        {
            p.why = "it is a link; name the file it points to";
            return;
        }

        // Resolved once: what is judged and written from here on is this file.
        char resolved[PATH_MAX] {};
        if (::realpath (path.toRawUTF8(), resolved) == nullptr)
        {
            struct stat named {};
            p.why = ::stat (path.toRawUTF8(), &named) == 0 && ! S_ISREG (named.st_mode) && ! S_ISDIR (named.st_mode)
                        ? "it is a device or pipe"
                        : "it is a link to nowhere";
            return;
        }

        if (! isUtf8Name (resolved))
        {
            p.why = "it is a link to a file whose name is not UTF-8 text: " + juce::String (juce::CharPointer_UTF8 (showNameBytes (resolved).c_str()));
            return;
        }

        if (! look (p, juce::File (juce::CharPointer_UTF8 (resolved))))
            return;

        if (! p.exists)
        {
            p.why = "it is a link to nowhere";
            return;
        }

        if (S_ISLNK (p.info.st_mode))
        {
            p.why = "it changed while it was examined";
            return;
        }
    }

    if (S_ISDIR (p.info.st_mode))
    {
        p.why = "it is a folder";
        return;
    }

    if (S_ISBLK (p.info.st_mode))
    {
        p.why = "it is a disk device";
        return;
    }

    if (! S_ISREG (p.info.st_mode))
    {
        if (! kind.streamsToDevices)
            p.why = "it is a device or pipe";
        return;
    }

    const auto* name = p.name.toRawUTF8();

    if (isWriteProtected (p.info, p.folder, name))
    {
        p.why = "it is write-protected";
        return;
    }

    // A copy put in its place could not keep the owner, and the file would change hands.
    if (::geteuid() != 0 && p.info.st_uid != ::geteuid())
    {
        p.why = "it belongs to another user";
        return;
    }

    // An empty file is what a touch leaves.
    if (p.info.st_size == 0 || kind.matches == nullptr)
        return;

    const Descriptor in (::openat (p.folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    char head[4096];
    const auto got = in.fd >= 0 ? ::read (in.fd, head, sizeof (head)) : -1;

    if (got <= 0)
    {
        p.why = "it cannot be read to tell what it is (" + errorText() + ")";
        return;
    }

    if (::fstat (in.fd, &opened) != 0 || ! sameFile (opened, p.info))
    {
        p.why = "it changed while it was examined";
        return;
    }

    if (! kind.matches (head, static_cast<size_t> (got)))
        p.why = "it exists and is not " + juce::String (kind.description);
}

/** What a file system that holds no Unix modes or owners answers a change of them (FAT through
    FUSE: ENOSYS; the kernel's vfat: EPERM; others: EOPNOTSUPP, which is ENOTSUP here). */
bool holdsNoModes (int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

/** Gives a new copy the mode and owner of the file it replaces. A group this user is not in cannot
    be given: the copy keeps the user's own group and the old mode. Where the file system holds no
    modes or owners, the copy keeps what it gives (a copy starts private, so nothing is loosened). */
bool adoptModeAndOwner (int fd, const struct stat& of)
{
    struct stat own {};
    if (::fstat (fd, &own) != 0)
        return false;

    if ((own.st_uid != of.st_uid || own.st_gid != of.st_gid) && ::fchown (fd, of.st_uid, of.st_gid) != 0)
    {
        const bool groupNotGiven = errno == EPERM && own.st_uid == of.st_uid && ::geteuid() != 0;

        if (! groupNotGiven && (errno == EPERM || ! holdsNoModes (errno)))
            return false;
    }

    return ::fchmod (fd, of.st_mode & 07777) == 0 || holdsNoModes (errno);
}

/** Moves a finished copy (a name in a folder held open) over the judged name, only while that name
    holds what was judged (or, when nothing was there, still nothing). Empty when done, else why;
    copyRemains tells whether the finished copy still stands under its own name. */
juce::String putInPlace (int fromFolder, const char* fromName, const Place& p, bool& copyRemains)
{
    copyRemains = true;
    const auto* name = p.name.toRawUTF8();

    if (! p.exists)
    {
        if (::renameat2 (fromFolder, fromName, p.folder, name, RENAME_NOREPLACE) == 0)
        {
            copyRemains = false;
            return {};
        }

        if (errno == EEXIST)
            return "it changed while it was written";

        if (errno != EINVAL && errno != ENOSYS)
            return "it could not be put in place (" + errorText() + ")";
    }
    else if (::renameat2 (fromFolder, fromName, p.folder, name, RENAME_EXCHANGE) == 0)
    {
        // The copy stands in place; what was there now has the copy's name.
        struct stat replaced {};
        if (::fstatat (fromFolder, fromName, &replaced, AT_SYMLINK_NOFOLLOW) == 0 && sameFile (replaced, p.info))
        {
            ::unlinkat (fromFolder, fromName, 0);
            copyRemains = false;
            return {};
        }

        // Another file took the name meanwhile: it gets its name back.
        if (::renameat2 (fromFolder, fromName, p.folder, name, RENAME_EXCHANGE) != 0)
        {
            copyRemains = false;
            return "it changed while it was written, and what replaced it is now named \"" + juce::String (fromName) + "\"";
        }

        return "it changed while it was written";
    }
    else if (errno != EINVAL && errno != ENOSYS)
    {
        return "it could not be put in place (" + errorText() + ")";
    }

    // A file system that cannot swap names: looked at once more just before the rename.
    struct stat now {};
    const bool there = ::fstatat (p.folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0;

    if (there != p.exists || (there && ! sameFile (now, p.info)))
        return "it changed while it was written";

    if (::renameat (fromFolder, fromName, p.folder, name) != 0)
        return "it could not be put in place (" + errorText() + ")";

    copyRemains = false;
    return {};
}

/** What a name leads to: the file when it exists (followed through links); otherwise the place it
    would be made at, the nearest folder that exists (opened as the write rule opens it) and the
    path below it. */
struct Destination
{
    bool known = false;
    bool exists = false;
    dev_t device {};
    ino_t inode {};
    juce::String below;
    juce::File folder; // the nearest folder that exists, for a file not made yet
};

Destination destinationOf (juce::File file)
{
    for (int hop = 0; hop < 40; ++hop)
    {
        const auto name = file.getFileName();
        auto folder = file.getParentDirectory();
        auto below = name;
        int fd = ::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);

        // Folders not made yet are made below the nearest one that is.
        while (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && ! folder.isRoot())
        {
            below = folder.getFileName() + "/" + below;
            folder = folder.getParentDirectory();
            fd = ::open (folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }

        const Descriptor held (fd);
        struct stat info {};

        if (fd < 0)
            return {};

        if (below == name)
        {
            if (name.isEmpty() ? ::fstat (fd, &info) == 0 : ::fstatat (fd, name.toRawUTF8(), &info, 0) == 0)
                return { true, true, info.st_dev, info.st_ino, {}, {} };

            if (errno != ENOENT)
                return {};

            // A link to a file not made yet leads to where that file will be.
            char link[PATH_MAX];
            const auto length = ::readlinkat (fd, name.toRawUTF8(), link, sizeof (link));

            if (length > 0 && static_cast<size_t> (length) < sizeof (link))
            {
                // A target whose name is not UTF-8 cannot be followed by name.
                link[length] = 0;
                if (! isUtf8Name (link))
                    return {};

                file = folder.getChildFile (juce::String::fromUTF8 (link, static_cast<int> (length)));
                continue;
            }
        }

        if (::fstat (fd, &info) != 0)
            return {};

        return { true, false, info.st_dev, info.st_ino, below, folder };
    }

    return {};
}

/** Whether two names of existing entries name one entry, also where the file system numbers each
    spelling of a name as its own inode (FAT through FUSE): their real folders are one folder, and
    it lists both names as one. */
bool sameExistingEntry (const juce::File& a, const juce::File& b, int depth = 0)
{
    struct stat x {}, y {};

    if (::stat (a.getFullPathName().toRawUTF8(), &x) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &y) != 0 || x.st_dev != y.st_dev)
        return false;

    if (x.st_ino == y.st_ino)
        return true;

    const auto realA = resolvedTarget (a), realB = resolvedTarget (b);
    const auto nameA = realA.getFileName(), nameB = realB.getFileName();

    if (depth >= 64 || nameA.isEmpty() || foldLetterCase (nameA) != foldLetterCase (nameB)
        || ! sameExistingEntry (realA.getParentDirectory(), realB.getParentDirectory(), depth + 1))
        return false;

    const Descriptor folder (::open (realA.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));

    if (folder.fd < 0)
        return false;

    const auto spelling = listedSpelling (folder.fd, nameA);
    return spelling.isNotEmpty() && spelling == listedSpelling (folder.fd, nameB);
}
} // namespace

juce::String hiddenCopyName (const juce::File& target)
{
    std::random_device random;
    const auto mark = "_temp" + juce::String::toHexString (static_cast<int> (random()));
    auto stem = target.getFileNameWithoutExtension();
    auto extension = target.getFileExtension();

    // The system's limit counts bytes: a long name is cut, whole characters at a time, so that
    // the copy's name fits wherever the target's does.
    const auto fits = [&] { return 1 + stem.getNumBytesAsUTF8() + mark.getNumBytesAsUTF8() + extension.getNumBytesAsUTF8() <= NAME_MAX; };

    if (1 + mark.getNumBytesAsUTF8() + extension.getNumBytesAsUTF8() > NAME_MAX)
        extension.clear();

    while (! fits())
        stem = stem.dropLastCharacters (1);

    return "." + stem + mark + extension;
}

bool namesSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    const auto x = destinationOf (a), y = destinationOf (b);

    if (! x.known || ! y.known || x.exists != y.exists || x.device != y.device)
        return false;

    if (x.exists)
        return x.inode == y.inode || sameExistingEntry (a, b);

    if (x.inode != y.inode && ! sameExistingEntry (x.folder, y.folder))
        return false;

    if (x.below == y.below)
        return true;

    // Names not made yet that differ only by case become one file where the folder folds case.
    if (foldLetterCase (x.below) != foldLetterCase (y.below))
        return false;

    const Descriptor folder (::open (x.folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.fd >= 0 && folderFoldsLetterCase (folder.fd);
}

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
    Place place;
    judge (place, target, kind);
    return place.why;
}

juce::Result writeDocument (const juce::File& file, const void* data, size_t size, const PluginDocumentKind& kind)
{
    PluginDocumentWriter writer (file, kind);

    // A short write is the finish's to tell.
    if (auto* stream = writer.getStream())
        std::fwrite (data, 1, size, stream);

    return writer.finish();
}

namespace
{
/** Puts a finished copy (a name in a folder held open) in the target's place under the rule. */
juce::String moveCopyIntoPlace (int fromFolder, int fromFolderError, const juce::String& name, const juce::File& target,
                                const PluginDocumentKind& kind)
{
    Place place;
    judge (place, target, kind);

    if (place.why.isNotEmpty())
        return place.why;

    if (place.stream >= 0 || (place.exists && ! S_ISREG (place.info.st_mode)))
        return "it is a device or pipe";

    if (place.folderMissing)
        return "its folder does not exist";

    if (fromFolder < 0)
        return "it could not be put in place (" + juce::String (std::strerror (fromFolderError)) + ")";

    if (place.exists)
    {
        const Descriptor copy (::openat (fromFolder, name.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));

        if (copy.fd < 0 || ! adoptModeAndOwner (copy.fd, place.info))
            return "its mode and owner could not be kept (" + errorText() + ")";
    }

    bool copyRemains = true;
    return putInPlace (fromFolder, name.toRawUTF8(), place, copyRemains);
}
} // namespace

juce::String moveDocumentIntoPlace (const juce::File& finished, const juce::File& target, const PluginDocumentKind& kind)
{
    const Descriptor from (::open (finished.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return moveCopyIntoPlace (from.fd, errno, finished.getFileName(), target, kind);
}

//==============================================================================
/** Writes into the copy; the first failure is kept for the copy to tell. */
class PluginDocumentCopy::Stream : public juce::OutputStream
{
public:
    explicit Stream (PluginDocumentCopy& c) : copy (c) {}

    void flush() override {}
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (::lseek (copy.fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return keep (errno);

        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t size) override
    {
        if (copy.error != 0 || ! writeAll (copy.fd, static_cast<const char*> (data), size))
            return keep (errno != 0 ? errno : EIO);

        position += static_cast<juce::int64> (size);
        return true;
    }

private:
    bool keep (int error)
    {
        if (copy.error == 0)
            copy.error = error;
        return false;
    }

    PluginDocumentCopy& copy;
    juce::int64 position = 0;
};

PluginDocumentCopy::PluginDocumentCopy (const juce::File& t) : target (t)
{
    // The copy is made in the folder held open, by its name there: a path as long as the system
    // takes leaves no room for a longer one beside it.
    folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);

    if (folder < 0)
    {
        problem = errno == ENAMETOOLONG ? tooLong() : "its folder cannot be opened (" + errorText() + ")";
        return;
    }

    // A copy of an existing file is private until it has the old file's mode.
    struct stat existing {};
    const auto mode = ::fstatat (folder, target.getFileName().toRawUTF8(), &existing, 0) == 0 ? 0600 : 0666;

    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        name = hiddenCopyName (target);
        fd = ::openat (folder, name.toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        problem = errno == EACCES || errno == EPERM || errno == EROFS ? juce::String ("its folder is write-protected")
                  : errno == ENAMETOOLONG                         ? tooLong()
                                                                  : "it cannot be made (" + errorText() + ")";
        name.clear();
    }
}

PluginDocumentCopy::~PluginDocumentCopy()
{
    if (fd >= 0)
        ::close (fd);

    if (name.isNotEmpty())
        ::unlinkat (folder, name.toRawUTF8(), 0);

    if (folder >= 0)
        ::close (folder);
}

std::unique_ptr<juce::OutputStream> PluginDocumentCopy::createStream()
{
    if (fd < 0)
        return {};

    return std::make_unique<Stream> (*this);
}

juce::String PluginDocumentCopy::moveIntoPlace (const PluginDocumentKind& kind)
{
    if (fd < 0)
        return problem.isNotEmpty() ? problem : juce::String ("it was put in place already");

    // A file system may tell of a lost write only when the file is closed.
    if (::close (std::exchange (fd, -1)) != 0 && error == 0)
        error = errno;

    if (error != 0)
        return "it could not be written (" + writeErrorText (error) + ")";

    const auto why = moveCopyIntoPlace (folder, 0, name, target, kind);

    if (why.isEmpty())
        name.clear();

    return why;
}

//==============================================================================
struct PluginDocumentWriter::Target
{
    Place place;
    juce::String copy;   // the private copy's name in the place's folder, while it stands
    int fd = -1;         // the copy, device or stream written
    int error = 0;       // the first write's failure
    bool isCopy = false;
};

namespace
{
/** The stdio stream's way out: every byte reaches the descriptor, or the first failure is kept.
    A failure answers 0, never -1: the C library takes a negative answer for a huge count written
    and copies on past the end of the caller's bytes. */
ssize_t writeToTarget (void* cookie, const char* data, size_t size)
{
    auto& target = *static_cast<PluginDocumentWriter::Target*> (cookie);

    if (target.error == 0 && ! writeAll (target.fd, data, size))
        target.error = errno != 0 ? errno : EIO;

    if (target.error != 0)
    {
        errno = target.error;
        return 0;
    }

    return static_cast<ssize_t> (size);
}

void setBlocking (int fd)
{
    // A reader that is slower than the text must not cut it short.
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
}
} // namespace

PluginDocumentWriter::PluginDocumentWriter (const juce::File& f, const PluginDocumentKind& kind)
    : file (f), target (std::make_unique<Target>())
{
    open (kind);

    if (status.failed())
        return;

    stream = ::fopencookie (target.get(), "w", cookie_io_functions_t { nullptr, writeToTarget, nullptr, nullptr });

    if (stream == nullptr)
        fail ("The file " + quoted (file) + " could not be written (" + errorText() + ").");
}

PluginDocumentWriter::~PluginDocumentWriter()
{
    if (stream != nullptr)
        std::fclose (stream);

    if (target->fd >= 0)
        ::close (target->fd);

    if (target->copy.isNotEmpty())
        ::unlinkat (target->place.folder, target->copy.toRawUTF8(), 0);
}

juce::Result PluginDocumentWriter::fail (const juce::String& message)
{
    status = juce::Result::fail (message);
    return status;
}

void PluginDocumentWriter::open (const PluginDocumentKind& kind)
{
    auto& p = target->place;
    judge (p, file, kind);

    if (p.why.isNotEmpty())
    {
        fail ("The file " + quoted (file) + " is not written: " + p.why + ".");
        return;
    }

    if (p.stream >= 0)
    {
        // What this process printed to the stream before comes first.
        std::fflush (stdout);
        std::fflush (stderr);
        target->fd = std::exchange (p.stream, -1);
        setBlocking (target->fd);
        return;
    }

    if (p.folderMissing)
    {
        fail ("The folder " + quoted (p.file.getParentDirectory()) + " does not exist.");
        return;
    }

    // A device or pipe (/dev/null, a terminal, a FIFO with a reader) is written as it is, never
    // replaced; a pipe without a reader is refused rather than waited for.
    if (p.exists && ! S_ISREG (p.info.st_mode))
    {
        Descriptor out (::openat (p.folder, p.name.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};

        if (out.fd < 0)
            fail ("The file " + quoted (p.file) + " is not written: "
                  + (errno == ENXIO ? juce::String ("it is a pipe nobody reads") : "it cannot be opened (" + errorText() + ")") + ".");
        else if (::fstat (out.fd, &opened) != 0 || ! sameFile (opened, p.info))
            fail ("The file " + quoted (p.file) + " is not written: it changed while it was examined.");
        else
            setBlocking (target->fd = std::exchange (out.fd, -1));

        return;
    }

    // Written beside the target and moved over it, so a failed write leaves the old file whole.
    // A copy of an existing file is private until it has the old file's mode.
    auto copy = hiddenCopyName (p.file);
    int out = -1;
    for (int attempt = 0; attempt < 8 && out < 0; ++attempt)
    {
        copy = hiddenCopyName (p.file);
        out = ::openat (p.folder, copy.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, p.exists ? 0600 : 0666);
        if (out < 0 && errno != EEXIST)
            break;
    }

    if (out < 0)
    {
        fail ("The file " + quoted (file) + " could not be written: "
              + (errno == EACCES || errno == EPERM || errno == EROFS ? juce::String ("its folder is write-protected") : errorText()) + ".");
        return;
    }

    target->fd = out;
    target->copy = copy;
    target->isCopy = true;
}

juce::Result PluginDocumentWriter::finish()
{
    if (stream == nullptr)
        return status;

    auto& p = target->place;
    int error = target->error;

    if (std::fflush (stream) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;

    if (std::fclose (std::exchange (stream, nullptr)) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;

    const bool modeKept = error != 0 || ! target->isCopy || ! p.exists || adoptModeAndOwner (target->fd, p.info);
    const int modeError = modeKept ? 0 : errno;

    // A file system may tell of a lost write only when the file is closed.
    if (::close (std::exchange (target->fd, -1)) != 0 && error == 0)
        error = errno;

    if (! target->isCopy)
        return error == 0 ? status : fail ("The file " + quoted (p.file) + " could not be written whole (" + writeErrorText (error) + ").");

    if (error != 0)
        return fail ("The file " + quoted (file) + " could not be written (" + writeErrorText (error) + ").");

    if (! modeKept)
        return fail ("The file " + quoted (file) + " is not written: its mode and owner could not be kept ("
                     + juce::String (std::strerror (modeError)) + ").");

    bool copyRemains = true;
    const auto why = putInPlace (p.folder, target->copy.toRawUTF8(), p, copyRemains);

    if (! copyRemains)
        target->copy.clear();

    return why.isEmpty() ? status : fail ("The file " + quoted (file) + " is not written: " + why + ".");
}

bool isFolderMissing (const juce::File& folder)
{
    struct stat info {};

    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR;

    return ! S_ISDIR (info.st_mode);
}

juce::Result writeFileInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Before a folder is made: the text of a folder whose name is not UTF-8 names another one.
    if (const auto why = whyPlaceCannotBeNamed (file); why.isNotEmpty())
        return juce::Result::fail ("The file's place cannot be named: " + why + ".");

    const auto folder = resolvedTarget (file).getParentDirectory();

    if (const auto made = folder.createDirectory(); made.failed())
        return juce::Result::fail ("The folder " + quoted (folder) + " cannot be made (" + made.getErrorMessage() + ").");

    return writeDocument (file, bytes.getData(), bytes.getSize(), PluginDocumentKind::report);
}

juce::String whyNotReplaceableByWav (const juce::File& target)
{
    return whyNotWritable (target, PluginDocumentKind::wav);
}

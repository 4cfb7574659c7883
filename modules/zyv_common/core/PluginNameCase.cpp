#include "zyv_common/core/PluginNameCase.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
// Not in the system's headers: the kernel's two NTFS drivers.
constexpr unsigned long ntfsLegacyMagic = 0x5346544e;
constexpr unsigned long ntfs3Magic = 0x7366746e;

/** The Unicode case tables, whatever locale the process runs in (the framework's own case
    functions follow the locale, which is "C" here: ASCII only). */
locale_t unicodeCase()
{
    static const locale_t locale = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t> (nullptr));
    return locale;
}

/** Every name a folder lists, as its bytes ("." and ".." left out); false when it cannot be read. */
bool readListing (int folderFd, std::vector<std::string>& names)
{
    const int fd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return false;

    auto* folder = ::fdopendir (fd);

    if (folder == nullptr)
    {
        ::close (fd);
        return false;
    }

    while (const auto* entry = ::readdir (folder))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    ::closedir (folder);
    return true;
}

/** The type and options of the mount that holds a device, as this process sees its mounts. */
struct Mount
{
    std::string type, options;
};

Mount mountOf (dev_t device)
{
    const auto wanted = std::to_string (major (device)) + ":" + std::to_string (minor (device));
    std::ifstream mounts ("/proc/self/mountinfo");
    std::string line;

    while (std::getline (mounts, line))
    {
        // "<id> <parent> <major:minor> <root> <mount point> <options> [optional fields] - <type> <source> <super options>";
        // spaces inside paths are escaped, so " - " only ever separates.
        const auto third = line.find (' ', line.find (' ') + 1);
        const auto dash = line.find (" - ");

        if (third == std::string::npos || dash == std::string::npos || line.compare (third + 1, wanted.size() + 1, wanted + " ") != 0)
            continue;

        std::istringstream tail (line.substr (dash + 3));
        Mount mount;
        std::string source;
        tail >> mount.type >> source >> mount.options;
        return mount;
    }

    return {};
}

bool hasOption (const std::string& options, const char* option)
{
    return ("," + options + ",").find ("," + std::string (option) + ",") != std::string::npos;
}

/** Whether what the folder lists shows it folding case: a listed name whose other spelling opens an
    entry that is not listed. One name with letters answers; a folder without one tells nothing. */
bool listingShowsFolding (int folderFd)
{
    std::vector<std::string> names;

    if (! readListing (folderFd, names))
        return false;

    for (const auto& name : names)
    {
        auto other = name;

        for (auto& c : other)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                c = static_cast<char> (c ^ 0x20);

        if (other == name)
            continue;

        if (std::find (names.begin(), names.end(), other) != names.end())
            return false;

        struct stat info {};
        return ::fstatat (folderFd, other.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    }

    return false;
}
} // namespace

juce::String foldLetterCase (const juce::String& name)
{
    const auto locale = unicodeCase();
    juce::String folded;
    folded.preallocateBytes (name.getNumBytesAsUTF8());

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        else if (c >= 0x80 && locale != static_cast<locale_t> (nullptr))
            c = static_cast<juce::juce_wchar> (::towlower_l (::towupper_l (static_cast<wint_t> (c), locale), locale));

        folded += c;
    }

    return folded;
}

bool folderFoldsLetterCase (int folderFd)
{
    struct statfs system {};

    if (::fstatfs (folderFd, &system) != 0)
        return false;

    const auto type = static_cast<unsigned long> (system.f_type);

    // FAT (vfat, msdos) and exFAT always fold.
    if (type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC)
        return true;

    if (type == FUSE_SUPER_MAGIC)
    {
        // FUSE names its driver in the mount's type ("fuse.fusefat"); a block-device mount without
        // one ("fuseblk", most often NTFS, case-sensitive unless told to ignore case) is left to
        // what the folder lists.
        struct stat info {};
        const auto mount = ::fstat (folderFd, &info) == 0 ? mountOf (info.st_dev) : Mount {};
        const auto driver = juce::String (mount.type).fromFirstOccurrenceOf (".", false, false).toLowerCase();

        if (driver.contains ("fat"))
            return true;
    }
    else if (type == ntfs3Magic || type == ntfsLegacyMagic)
    {
        // The current NTFS driver folds only when mounted with "nocase".
        struct stat info {};

        if (type == ntfs3Magic && ::fstat (folderFd, &info) == 0 && hasOption (mountOf (info.st_dev).options, "nocase"))
            return true;
    }
    else
    {
        // A casefold folder (ext4, f2fs, tmpfs) says so in its flags. The flags need the folder
        // opened for reading; FUSE is not asked, as its drivers answer ioctls their own way.
        const int fd = ::openat (folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        int flags = 0;
        const bool casefold = fd >= 0 && ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;

        if (fd >= 0)
            ::close (fd);

        if (casefold)
            return true;
    }

    return listingShowsFolding (folderFd);
}

juce::String listedSpelling (int folderFd, const juce::String& name)
{
    std::vector<std::string> names;

    if (! readListing (folderFd, names))
        return {};

    if (std::find (names.begin(), names.end(), std::string (name.toRawUTF8())) != names.end())
        return name;

    const auto folded = foldLetterCase (name);
    juce::String found;

    for (const auto& listed : names)
    {
        if (! juce::CharPointer_UTF8::isValidString (listed.c_str(), static_cast<int> (listed.size())))
            continue;

        const auto text = juce::String::fromUTF8 (listed.c_str(), static_cast<int> (listed.size()));

        if (foldLetterCase (text) == folded)
        {
            // Two listed names fold alike: the listing does not tell which one this is.
            if (found.isNotEmpty())
                return {};

            found = text;
        }
    }

    return found;
}

/*
 * Guards the step from the system's byte names to text: names that are not UTF-8 are refused with
 * a message showing their bytes. findNonUtf8Byte decides in both isUtf8Name and showNameBytes, and
 * describeNonUtf8Name words the refusal. The checks of the working and home folder reuse the
 * resolvers of PluginSystemPaths and keep only the reason.
 */
#include "zyv_common/core/PluginSystemNames.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
bool isUtf8 (const char* bytes) noexcept
{
    return isUtf8Name (bytes);
}

/** The working folder's bytes; empty when it cannot be had. */
std::string workingFolderBytes()
{
    std::vector<char> buffer (4096);

    while (::getcwd (buffer.data(), buffer.size()) == nullptr)
    {
        // The buffer doubles from 4096 bytes while the path does not fit; at 1 MiB it still grows
        // to 2 MiB, and a failure there gives up.
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return {};
        buffer.resize (buffer.size() * 2);
    }

    return buffer.data();
}

/** Where the framework takes "~" from: HOME, else the account's folder. */
const char* homeFolderBytes()
{
    // A HOME that is set but empty is returned as it is, without turning to the account; whyInside
    // then finds nothing to refuse.
    if (const auto* home = std::getenv ("HOME"))
        return home;

    if (const auto* account = ::getpwuid (::getuid()))
        return account->pw_dir;

    return nullptr;
}

/** The refusal when the file lies in the folder whose bytes are not UTF-8, as the framework reads them. */
juce::String whyInside (const juce::File& file, const char* folderBytes, const juce::String& what)
{
    if (folderBytes == nullptr || *folderBytes == 0 || isUtf8 (folderBytes))
        return {};

    // The bad bytes are converted all the same: a file named through the framework holds the same
    // replaced text, and only that can match.
    const juce::File folder { juce::String (juce::CharPointer_UTF8 (folderBytes)) };

    if (file != folder && ! file.isAChildOf (folder))
        return {};

    return describeNonUtf8Name (what, folderBytes);
}
} // namespace

bool isUtf8Name (const char* bytes) noexcept
{
    return findNonUtf8Byte (bytes) < 0;
}

std::string showNameBytes (const char* bytes)
{
    std::string shown;

    for (const char* s = bytes; *s != 0;)
    {
        // bad is an offset from s: for the bytes 61 FF 62 the loop adds "a", then "\xFF", and
        // starts again at "b".
        const auto bad = findNonUtf8Byte (s);

        if (bad < 0)
        {
            shown += s;
            break;
        }

        shown.append (s, static_cast<size_t> (bad));
        char escaped[5];
        std::snprintf (escaped, sizeof (escaped), "\\x%02X", static_cast<unsigned> (static_cast<unsigned char> (s[bad])));
        shown += escaped;
        s += bad + 1;
    }

    return shown;
}

juce::String describeNonUtf8Name (const juce::String& what, const char* bytes)
{
    return what + " is not UTF-8 text: " + juce::String (juce::CharPointer_UTF8 (showNameBytes (bytes).c_str()));
}

juce::String whyWorkingFolderCannotBeNamed()
{
    juce::String why;
    getCheckedWorkingFolder (why);
    return why;
}

juce::String whyHomeFolderCannotBeNamed()
{
    juce::String why;
    getCheckedHomeFolder (why);
    return why;
}

juce::String whyPlaceCannotBeNamed (const juce::File& file)
{
    if (const auto why = whyInside (file, homeFolderBytes(), "the home folder (HOME)"); why.isNotEmpty())
        return why;

    const auto working = workingFolderBytes();
    return whyInside (file, working.c_str(), "the working folder");
}

juce::String getEnvironmentText (const char* name, juce::String& why)
{
    why.clear();
    const auto* bytes = std::getenv (name);

    if (bytes == nullptr)
        return {};

    if (! isUtf8 (bytes))
    {
        why = describeNonUtf8Name (juce::String ("the environment variable ") + name, bytes);
        return {};
    }

    return juce::String (juce::CharPointer_UTF8 (bytes));
}

bool isListedNameRepresentable (const juce::File& entry)
{
    // Only a name read with a replacement can name another file; it names the listed one when it is there.
    if (! entry.getFileName().containsChar (0xfffd))
        return true;

    // A name may really contain U+FFFD, so the disk decides; lstat also finds a link whose target
    // is missing.
    struct stat info {};
    return ::lstat (entry.getFullPathName().toRawUTF8(), &info) == 0;
}

juce::File readLinkTarget (const juce::File& link, juce::String& why)
{
    why.clear();
    std::vector<char> target (PATH_MAX + 1);
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), target.data(), target.size() - 1);

    // readlink adds no terminator and cuts silently, so a result filling all PATH_MAX bytes may be
    // incomplete and is treated like no link.
    if (length <= 0 || static_cast<size_t> (length) >= target.size() - 1)
        return link;

    target[static_cast<size_t> (length)] = 0;

    if (! isUtf8 (target.data()))
    {
        why = describeNonUtf8Name ("the target of the link " + link.getFullPathName(), target.data());
        return link;
    }

    // A relative target counts from the link's own folder, not from the working folder.
    return link.getSiblingFile (juce::String (juce::CharPointer_UTF8 (target.data())));
}

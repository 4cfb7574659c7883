#include "zyv_common/core/PluginSystemPaths.h"

#include "zyv_common/core/PluginSystemNames.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
/** What the walk knows of the folder it has reached. */
enum class Reached
{
    folder,     // an existing folder, by its real name
    notMadeYet, // a folder a write will make
    notAFolder  // a file, or a link that leads nowhere
};

std::string parentOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == 0 || slash == std::string::npos ? std::string ("/") : path.substr (0, slash);
}

std::string childOf (const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

juce::String text (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.c_str()));
}

/** The next name on the way from a folder the walk reached, as the kernel takes it. */
Reached step (std::string& at, Reached reached, const std::string& name, juce::String& why)
{
    at = childOf (at, name);

    // Below a folder not made yet there is nothing to follow, and below a file the system opens
    // nothing: the read or write that tries says why.
    if (reached != Reached::folder)
        return reached;

    struct stat info {};

    if (::lstat (at.c_str(), &info) != 0)
        return Reached::notMadeYet;

    if (S_ISDIR (info.st_mode))
        return Reached::folder;

    if (! S_ISLNK (info.st_mode))
        return Reached::notAFolder;

    // The link is followed to its end, through as many links as it takes.
    const std::unique_ptr<char, decltype (&std::free)> real (::realpath (at.c_str(), nullptr), &std::free);

    if (real == nullptr)
        return Reached::notAFolder;

    if (! isUtf8Name (real.get()))
    {
        why = describeNonUtf8Name ("the folder that \"" + text (at) + "\" leads to", real.get());
        return Reached::notAFolder;
    }

    at = real.get();
    return ::stat (at.c_str(), &info) == 0 && S_ISDIR (info.st_mode) ? Reached::folder : Reached::notAFolder;
}

/** HOME, else the account's folder, and how a refusal names it. */
const char* homeFolderBytes (juce::String& what)
{
    what = "the home folder (HOME)";

    if (const auto* home = std::getenv ("HOME"))
        return home;

    what = "the account's home folder (HOME is not set)";

    if (const auto* account = ::getpwuid (::getuid()))
        return account->pw_dir;

    return nullptr;
}
} // namespace

std::string resolveSystemName (const std::string& absolute, juce::String& why)
{
    why.clear();

    std::vector<std::string> names;
    for (size_t start = 0; start < absolute.size();)
    {
        const auto end = std::min (absolute.find ('/', start), absolute.size());
        if (end > start)
            names.push_back (absolute.substr (start, end - start));
        start = end + 1;
    }

    // A last "." or ".." (or a last "/") names a folder: it is walked like the others.
    const bool endsInFolder = names.empty() || absolute.back() == '/' || names.back() == "." || names.back() == "..";
    const auto folders = endsInFolder ? names.size() : names.size() - 1;

    std::string at ("/");
    auto reached = Reached::folder;

    for (size_t i = 0; i < folders; ++i)
    {
        const auto& name = names[i];

        if (name == ".")
            continue;

        if (name == "..")
        {
            // Up from a real folder is its real parent; the system goes up from no folder that is
            // not there (nor from a file).
            if (reached != Reached::folder)
            {
                why = "\"" + text (at) + (reached == Reached::notAFolder ? "\" is not a folder" : "\" does not exist");
                return {};
            }

            at = parentOf (at);
            continue;
        }

        reached = step (at, reached, name, why);

        if (why.isNotEmpty())
            return {};
    }

    return endsInFolder ? at : childOf (at, names.back());
}

juce::File getCheckedHomeFolder (juce::String& why)
{
    juce::String what;
    const auto* bytes = homeFolderBytes (what);

    if (bytes == nullptr)
        why = "no home folder is known (HOME is not set and the account has none)";
    else if (! isUtf8Name (bytes))
        why = describeNonUtf8Name (what, bytes);
    else if (*bytes == 0)
        why = what + " is empty";
    else if (*bytes != '/')
        why = what + " is not an absolute path: \"" + text (bytes) + "\"";
    else if (const auto resolved = resolveSystemName (std::string (bytes) + "/.", why); why.isEmpty())
        return juce::File (text (resolved));
    else
        why = what + " cannot be used: " + why;

    return {};
}

juce::File getCheckedWorkingFolder (juce::String& why)
{
    why.clear();
    std::vector<char> buffer (4096);

    while (::getcwd (buffer.data(), buffer.size()) == nullptr)
    {
        if (errno == ERANGE && buffer.size() <= (1u << 20))
        {
            buffer.resize (buffer.size() * 2);
            continue;
        }

        why = errno == ENOENT ? juce::String ("the working folder is gone (it was removed)")
                              : "the working folder cannot be named (" + juce::String (std::strerror (errno)) + ")";
        return {};
    }

    if (! isUtf8Name (buffer.data()))
    {
        why = describeNonUtf8Name ("the working folder", buffer.data());
        return {};
    }

    return juce::File (text (buffer.data()));
}

juce::File resolveUserPath (const juce::String& name, juce::String& why)
{
    why.clear();

    if (name.isEmpty())
    {
        why = "no file was named";
        return {};
    }

    juce::File start;
    auto rest = name;

    if (name == "~" || name.startsWith ("~/"))
    {
        start = getCheckedHomeFolder (why);
        rest = name.substring (1);
    }
    else if (! name.startsWithChar ('/'))
    {
        start = getCheckedWorkingFolder (why);
        rest = "/" + name;
    }

    if (why.isNotEmpty())
        return {};

    // "start" is a resolved folder; the rest is walked from it as the kernel would.
    const auto absolute = start.getFullPathName().toStdString() + rest.toStdString();
    const auto resolved = resolveSystemName (absolute, why);

    if (why.isNotEmpty())
    {
        why = "\"" + name + "\" cannot be reached: " + why;
        return {};
    }

    return juce::File (text (resolved));
}

juce::File resolveUserPathOrNone (const juce::String& name)
{
    juce::String why;
    return resolveUserPath (name, why);
}

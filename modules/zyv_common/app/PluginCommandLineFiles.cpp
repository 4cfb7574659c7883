#include "zyv_common/app/PluginCommandLineFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void writeConsoleText (const juce::String& text, bool toStandardError)
{
    auto* out = toStandardError ? stderr : stdout;
    const char* utf8 = text.toRawUTF8();
    std::fwrite (utf8, 1, std::strlen (utf8), out);
    std::fflush (out);
}

juce::File resolveCommandLinePath (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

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

bool writeReportFile (const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream encoded;

    if (! encoded.writeText (text, false, false, "\r\n"))
        return false;

    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return false;

        if (! S_ISREG (info.st_mode))
            return writeToDevice (file, encoded.getMemoryBlock());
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

        if (! out.openedOk() || ! out.write (encoded.getData(), encoded.getDataSize()))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

bool writeTextFile (const juce::ArgumentList& args, const juce::String& option, const juce::String& description, const juce::String& text)
{
    if (! args.containsOption (option))
    {
        writeConsoleText (text, false);
        return true;
    }

    const auto file = resolveCommandLinePath (args.getValueForOption (option));

    if (writeReportFile (file, text))
        return true;

    writeConsoleText ("Failed to write " + description + ": " + file.getFullPathName() + "\n", true);
    return false;
}

void collectOptionValues (juce::StringArray& result, const juce::ArgumentList& args, const juce::String& option, const juce::String& listOption)
{
    result.clear();

    for (const auto& argument : args.arguments)
    {
        if (! argument.isLongOption (option))
            continue;

        // The text after the first "=", also when the value itself holds "=".
        const auto value = argument.text.fromFirstOccurrenceOf ("=", false, false);

        if (value.isNotEmpty())
            result.addIfNotAlreadyThere (value);
    }

    if (args.containsOption (listOption))
        addPathsFromJsonFile (result, resolveCommandLinePath (args.getValueForOption (listOption)));
}

bool isJsonNestingWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

juce::var readCommandLineJson (const juce::File& file)
{
    constexpr juce::int64 maximumBytes = 16 << 20;
    constexpr int maximumDepth = 64;
    struct stat info {};

    // A pipe or device would be read for ever.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maximumBytes)
        return {};

    const auto text = file.loadFileAsString();
    juce::var root;

    if (! isJsonNestingWithin (text, maximumDepth) || juce::JSON::parse (text, root).failed())
        return {};

    return root;
}

void addPathsFromJsonFile (juce::StringArray& result, const juce::File& file)
{
    const auto root = readCommandLineJson (file);

    if (const auto* list = root.getArray())
    {
        for (const auto& item : *list)
            if (item.isString())
                result.addIfNotAlreadyThere (item.toString());
    }
    else if (auto* object = root.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            result.addIfNotAlreadyThere (property.name.toString());
    }
}

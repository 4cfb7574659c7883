#include "zyv_common/app/PluginCommandLineFiles.h"

#include "zyv_common/processor/PluginJson.h"

#include "zyv_common/core/PluginFileWrite.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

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

juce::Result writeReportFile (const juce::File& file, const juce::String& text, bool crLfLineEnds)
{
    juce::MemoryOutputStream encoded;

    if (! encoded.writeText (text, false, false, crLfLineEnds ? "\r\n" : nullptr))
        return juce::Result::fail ("The text for " + file.getFullPathName() + " could not be made.");

    return writeFileInPlace (file, encoded.getMemoryBlock());
}

bool writeTextFile (const juce::ArgumentList& args, const juce::String& option, const juce::String& description, const juce::String& text)
{
    if (! args.containsOption (option))
    {
        // Printed as it is. A text that did not reach its reader (a pipe closed early, a full
        // device, a standard output the program was started without) fails as a file would.
        const auto* utf8 = text.toRawUTF8();
        const auto printed = writeDocument (juce::File ("/dev/stdout"), utf8, std::strlen (utf8), PluginDocumentKind::report);

        if (printed.wasOk())
            return true;

        writeConsoleText ("Failed to write " + description + " to standard output (" + printed.getErrorMessage() + ")\n", true);
        return false;
    }

    const auto file = resolveCommandLinePath (args.getValueForOption (option));

    const auto written = writeReportFile (file, text);

    if (written.wasOk())
        return true;

    writeConsoleText ("Failed to write " + description + ": " + file.getFullPathName() + " (" + written.getErrorMessage() + ")\n", true);
    return false;
}

namespace
{
/** Appends texts not in the list yet, in order; the set keeps a long list linear. */
class UniqueAppender
{
public:
    explicit UniqueAppender (juce::StringArray& target) : list (target)
    {
        seen.reserve (static_cast<std::size_t> (list.size()));

        for (const auto& text : list)
            seen.insert (text);
    }

    void add (const juce::String& text)
    {
        if (seen.insert (text).second)
            list.add (text);
    }

private:
    juce::StringArray& list;
    std::unordered_set<juce::String> seen;
};

void addPathsFromJson (UniqueAppender& paths, const juce::File& file)
{
    const auto root = readCommandLineJson (file);

    if (const auto* list = root.getArray())
    {
        for (const auto& item : *list)
            if (item.isString())
                paths.add (item.toString());
    }
    else if (auto* object = root.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            paths.add (property.name.toString());
    }
}
} // namespace

void collectOptionValues (juce::StringArray& result, const juce::ArgumentList& args, const juce::String& option, const juce::String& listOption)
{
    result.clear();
    UniqueAppender paths (result);

    for (const auto& argument : args.arguments)
    {
        if (! argument.isLongOption (option))
            continue;

        // The text after the first "=", also when the value itself holds "=".
        const auto value = argument.text.fromFirstOccurrenceOf ("=", false, false);

        if (value.isNotEmpty())
            paths.add (value);
    }

    if (args.containsOption (listOption))
        addPathsFromJson (paths, resolveCommandLinePath (args.getValueForOption (listOption)));
}

juce::var readCommandLineJson (const juce::File& file)
{
    constexpr juce::int64 maximumBytes = 16 << 20;
    constexpr int maximumDepth = 64;
    struct stat info {};

    // A pipe or device would be read for ever.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maximumBytes)
        return {};

    juce::var root;
    parseJsonWithinDepth (file.loadFileAsString(), maximumDepth, root);
    return root;
}

void addPathsFromJsonFile (juce::StringArray& result, const juce::File& file)
{
    UniqueAppender paths (result);
    addPathsFromJson (paths, file);
}

juce::String whyNotAFileToWrite (const juce::String& path)
{
    const auto last = path.fromLastOccurrenceOf ("/", false, false);

    if (path.endsWithChar ('/') || last == "." || last == "..")
        return "a path ending in \"/\", \"/.\" or \"/..\" names a folder, not a file";

    return {};
}

/*
 * Moves text and paths between the command line and the disk. User paths go through one resolver,
 * output goes to a named file or to standard output, and path lists are gathered from repeated
 * options and from JSON files. writeTextFile turns a failed path or write into a message on
 * standard error and a false result. Both list builders share UniqueAppender, so the first mention
 * of a path sets its place, and both read JSON through readCommandLineJson, which checks the file
 * before parsing it.
 */
#include "zyv_common/app/PluginCommandLineFiles.h"

#include "zyv_common/processor/PluginJson.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_set>

void writeConsoleText (const juce::String& text, bool toStandardError)
{
    auto* out = toStandardError ? stderr : stdout;
    const char* utf8 = text.toRawUTF8();
    // The count is in UTF-8 bytes, not characters: "é" is one character but writes 2.
    std::fwrite (utf8, 1, std::strlen (utf8), out);
    std::fflush (out);
}

juce::File resolveCommandLinePath (const juce::String& path, juce::String& why)
{
    return resolveUserPath (path, why);
}

juce::String whyPathCannotBeReached (const juce::String& path)
{
    juce::String why;

    // The resolved file is dropped; only the reason matters here.
    if (path.isNotEmpty())
        resolveCommandLinePath (path, why);

    return why;
}

juce::Result writeReportFile (const juce::File& file, const juce::String& text, bool crLfLineEnds)
{
    // The text is encoded in memory first, so a failure to encode it leaves the file untouched.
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

        // Standard output is what just failed, so the message goes to standard error.
        writeConsoleText ("Failed to write " + description + " to standard output (" + printed.getErrorMessage() + ")\n", true);
        return false;
    }

    juce::String why;
    const auto file = resolveCommandLinePath (args.getValueForOption (option), why);

    if (why.isNotEmpty())
    {
        writeConsoleText ("Failed to write " + description + ": " + why + "\n", true);
        return false;
    }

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

        // Seeding the set with what the list already holds keeps later additions from repeating
        // it. Texts are compared as written, so "a" and "./a" both stay.
        for (const auto& text : list)
            seen.insert (text);
    }

    void add (const juce::String& text)
    {
        // insert reports true only for a text that was not in the set.
        if (seen.insert (text).second)
            list.add (text);
    }

private:
    juce::StringArray& list;
    std::unordered_set<juce::String> seen;
};

bool isJsonSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/** Whether nothing but white space follows the text's first array or object: the parser stops after
    it, and a second list (two outputs run together) or a stray bracket would be dropped unseen. */
bool endsWithFirstValue (const char* s) noexcept
{
    auto p = s;
    while (isJsonSpace (*p))
        ++p;

    if (*p != '[' && *p != '{')
        return true; // no list: the parser says so

    // The first character is a bracket, so depth becomes 1 at once and cannot drop below zero
    // before the loop ends. With "[1] [2]" it returns to 0 at the first "]"; the next text after
    // the space is "[", so the answer is false.
    for (size_t depth = 0; *p != 0; ++p)
    {
        if (*p == '"')
        {
            // Brackets inside a string do not count. A backslash takes the next character with it,
            // so an escaped quote does not end the string; the p[1] test keeps the step from
            // passing the terminator.
            for (++p; *p != 0 && *p != '"'; ++p)
                if (*p == '\\' && p[1] != 0)
                    ++p;

            // An unclosed string leaves p on the terminator, and the outer loop's ++p would run
            // past it.
            if (*p == 0)
                break;
        }
        else if (*p == '[' || *p == '{')
        {
            ++depth;
        }
        else if ((*p == ']' || *p == '}') && --depth == 0)
        {
            ++p;
            break;
        }
    }

    while (isJsonSpace (*p))
        ++p;

    return *p == 0;
}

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
        // For an object the property names are the paths; their values are not looked at.
        for (const auto& property : object->getProperties())
            paths.add (property.name.toString());
    }
}
} // namespace

void collectOptionValues (juce::StringArray& result, const juce::ArgumentList& args, const juce::String& option, const juce::String& listOption)
{
    // Cleared before the appender is built, which would otherwise remember texts no longer in the
    // list.
    result.clear();
    UniqueAppender paths (result);

    for (const auto& argument : args.arguments)
    {
        if (! argument.isLongOption (option))
            continue;

        // The text after the first "=", also when the value itself holds "=".
        const auto value = argument.text.fromFirstOccurrenceOf ("=", false, false);

        // An option without "=" gives an empty text here and adds nothing.
        if (value.isNotEmpty())
            paths.add (value);
    }

    juce::String why;
    if (args.containsOption (listOption))
        if (const auto list = resolveCommandLinePath (args.getValueForOption (listOption), why); why.isEmpty())
            addPathsFromJson (paths, list);
}

juce::var readCommandLineJson (const juce::File& file)
{
    // 16 << 20 is 16 × 1,048,576 = 16,777,216 bytes; a file of exactly that size is still read.
    constexpr juce::int64 maximumBytes = 16 << 20;
    constexpr int maximumDepth = 64;
    struct stat info {};

    // A pipe or device would be read for ever.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maximumBytes)
        return {};

    const auto text = file.loadFileAsString();

    if (! endsWithFirstValue (text.toRawUTF8()))
        return {};

    juce::var root;
    parseJsonWithinDepth (text, maximumDepth, root);
    return root;
}

void addPathsFromJsonFile (juce::StringArray& result, const juce::File& file)
{
    // Unlike collectOptionValues, this keeps what the list already holds.
    UniqueAppender paths (result);
    addPathsFromJson (paths, file);
}

juce::String whyNotAFileToWrite (const juce::String& path)
{
    // Without a "/" the whole path is the last part, so "." and ".." alone are caught too.
    // "out/.." gives ".." and is refused, "out/a.txt" gives "a.txt" and passes, and so does an
    // empty path.
    const auto last = path.fromLastOccurrenceOf ("/", false, false);

    if (path.endsWithChar ('/') || last == "." || last == "..")
        return "a path ending in \"/\", \"/.\" or \"/..\" names a folder, not a file";

    return {};
}

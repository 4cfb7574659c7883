/*
 * Checks a program's command line and looks options up in it. Raw argv bytes are tested for UTF-8,
 * with one sequence checker behind both the search for a bad byte and the message that shows it.
 * The other functions work on JUCE's parameters, either untouched, to find arguments that trimming
 * would change or drop, or cleaned into the list in which options are looked up. Argument places
 * count from 1, so 0 means that nothing was found.
 */
#include "zyv_common/core/PluginCommandLine.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <unordered_map>

namespace
{
/** The length of the UTF-8 sequence that starts the text, or 0 when none does (a NUL included). */
int utf8SequenceLength (const unsigned char* s) noexcept
{
    const auto in = [] (unsigned char c, unsigned lowest, unsigned highest) { return c >= lowest && c <= highest; };
    const auto c = s[0];

    if (in (c, 0x01, 0x7F))
        return 1;
    // C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2: C3 A9
    // gives 2, C0 AF gives 0.
    if (in (c, 0xC2, 0xDF))
        return in (s[1], 0x80, 0xBF) ? 2 : 0;

    // The second byte's range keeps out overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF (F4).
    unsigned low = 0x80, high = 0xBF;
    int length = 0;

    if (in (c, 0xE0, 0xEF))
    {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    }
    else if (in (c, 0xF0, 0xF4))
    {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    }
    else
    {
        return 0;
    }

    if (! in (s[1], low, high))
        return 0;

    // Stops at the first byte that does not fit. A NUL never fits, so a sequence cut short by the
    // end of the text is not read past it.
    for (int i = 2; i < length; ++i)
        if (! in (s[i], 0x80, 0xBF))
            return 0;

    return length;
}
} // namespace

std::ptrdiff_t findNonUtf8Byte (const char* text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);

    for (std::ptrdiff_t i = 0; s[i] != 0;)
    {
        const auto length = utf8SequenceLength (s + i);
        if (length == 0)
            return i;
        i += length;
    }

    return -1;
}

int findNonUtf8Argument (int argc, const char* const* argv) noexcept
{
    // Place 0 is the program's own name, which is skipped.
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && findNonUtf8Byte (argv[i]) >= 0)
            return i;

    return 0;
}

// Expects an argument with a bad byte. For caf, the byte E9 and .wav it names byte 4 and shows
// caf\xE9.wav, as E9 followed by a dot starts no sequence.
std::string describeNonUtf8Argument (int place, const char* argument)
{
    const auto* s = reinterpret_cast<const unsigned char*> (argument);
    std::string shown;

    for (size_t i = 0; s[i] != 0;)
    {
        if (const auto length = static_cast<size_t> (utf8SequenceLength (s + i)); length > 0)
        {
            shown.append (argument + i, length);
            i += length;
            continue;
        }

        char escaped[5];
        std::snprintf (escaped, sizeof (escaped), "\\x%02X", static_cast<unsigned> (s[i++]));
        shown += escaped;
    }

    return "Argument " + std::to_string (place) + " is not UTF-8 text (byte " + std::to_string (findNonUtf8Byte (argument) + 1)
         + " is not): " + shown + "\nArguments are read as UTF-8 text; a file whose name is in another encoding must be renamed first.\n";
}

juce::ArgumentList getProcessArgumentList()
{
    // Inside a host no entry point of ours recorded arguments: the list is empty.
    auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    arguments.trim();
    arguments.removeEmptyStrings();
    return juce::ArgumentList ({}, arguments);
}

int findEmptyProcessArgument()
{
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();

    // Reads the untouched array because getProcessArgumentList removes such arguments, which
    // shifts the places of those after them.
    for (int i = 0; i < arguments.size(); ++i)
        if (arguments[i].trim().isEmpty())
            return i + 1;

    return 0;
}

int findPaddedProcessArgument()
{
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    const auto padded = [] (const juce::String& text) { return text.isNotEmpty() && text != text.trim(); };

    // The part after = is tested by itself, since --out= a.wav has no outer space yet its value
    // starts with one. Without = that part is empty and does not count.
    for (int i = 0; i < arguments.size(); ++i)
        if (padded (arguments[i]) || padded (arguments[i].fromFirstOccurrenceOf ("=", false, false)))
            return i + 1;

    return 0;
}

bool hasCommandLineOption (const char* option)
{
    return getProcessArgumentList().containsOption (option);
}

juce::String getCommandLineOptionValue (const char* option)
{
    return getProcessArgumentList().getValueForOption (option);
}

juce::String findConflictingOption (const juce::ArgumentList& arguments, const std::function<bool (const juce::String&)>& takesOneValue)
{
    // Each option against its first argument, by name: linear however many arguments there are.
    const auto& all = arguments.arguments;
    std::unordered_map<juce::String, int> first;

    for (int i = 0; i < all.size(); ++i)
    {
        const auto name = all[i].text.upToFirstOccurrenceOf ("=", false, false);

        if (! name.startsWith ("--") || ! takesOneValue (name))
            continue;

        // try_emplace keeps the first index, and repeats that all equal the first value also equal
        // each other. --rate=1 and --rate=2 conflict, --rate=1 twice does not.
        const auto [earlier, isFirst] = first.try_emplace (name, i);
        const auto& before = all[earlier->second].text;

        if (! isFirst && before.fromFirstOccurrenceOf ("=", false, false) != all[i].text.fromFirstOccurrenceOf ("=", false, false))
            return before + " and " + all[i].text;
    }

    return {};
}

#include "zyv_common/core/PluginJsonText.h"

#include <cstring>
#include <string>

juce::String toJsonText (const juce::var& value, bool allOnOneLine, int maximumDecimalPlaces)
{
    const auto text = juce::JSON::toString (value, allOnOneLine, maximumDecimalPlaces);

    if (! text.contains ("\\a"))
        return text;

    // Bytewise over the UTF-8: a backslash and a letter never occur inside a multi-byte
    // character, and escapes are read left to right, so "\\a" (a backslash, then "a") stays.
    const char* bytes = text.toRawUTF8();
    const auto size = std::strlen (bytes);
    std::string out;
    out.reserve (size + 64);

    for (std::size_t i = 0; i < size; ++i)
    {
        if (bytes[i] != '\\' || i + 1 >= size)
        {
            out += bytes[i];
            continue;
        }

        if (bytes[i + 1] == 'a')
            out += "\\u0007";
        else
            out.append (bytes + i, 2);

        ++i;
    }

    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

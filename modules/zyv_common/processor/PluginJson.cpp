#include "zyv_common/processor/PluginJson.h"

#include <algorithm>
#include <cstring>
#include <string>

bool jsonNestsWithin (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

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
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

bool parseJsonWithinDepth (const juce::String& text, int limit, juce::var& value)
{
    value = juce::var();

    if (! jsonNestsWithin (text, limit))
        return false;

    if (juce::JSON::parse (text, value).failed())
    {
        value = juce::var();
        return false;
    }

    return true;
}

namespace
{
bool isJsonSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/** Past the string whose opening quote is at p; the end when it is not closed. */
size_t skipJsonString (const char* s, size_t n, size_t p) noexcept
{
    for (++p; p < n; ++p)
    {
        if (s[p] == '\\')
            ++p;
        else if (s[p] == '"')
            return p + 1;
    }
    return n;
}

/** Where the array opens: at the top, or as the value of key directly in a top-level object; n when nowhere. */
size_t findJsonArray (const char* s, size_t n, const std::string& key) noexcept
{
    size_t p = 0;
    while (p < n && isJsonSpace (s[p]))
        ++p;

    if (p < n && s[p] == '[')
        return p;

    if (p >= n || s[p] != '{')
        return n;

    int depth = 0;
    for (; p < n; ++p)
    {
        const auto c = s[p];
        if (c == '"')
        {
            const auto end = skipJsonString (s, n, p);
            const bool isKey = depth == 1 && end - p == key.size() + 2 && std::memcmp (s + p + 1, key.data(), key.size()) == 0;
            p = end;
            if (isKey)
            {
                while (p < n && isJsonSpace (s[p]))
                    ++p;
                if (p < n && s[p] == ':')
                {
                    ++p;
                    while (p < n && isJsonSpace (s[p]))
                        ++p;
                    if (p < n && s[p] == '[')
                        return p;
                }
            }
            --p;
        }
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
    }
    return n;
}

/** The "name" an element's text shows, for telling the user which one was lost. */
juce::String shownName (const char* s, size_t n)
{
    static const std::string nameKey ("\"name\"");
    const auto* end = s + n;
    const auto* found = std::search (s, end, nameKey.begin(), nameKey.end());
    if (found == end)
        return {};

    auto p = static_cast<size_t> (found - s) + nameKey.size();
    while (p < n && (isJsonSpace (s[p]) || s[p] == ':'))
        ++p;
    if (p >= n || s[p] != '"')
        return {};

    const auto close = skipJsonString (s, n, p);
    const auto name = juce::JSON::fromString (juce::String::fromUTF8 (s + p, static_cast<int> (close - p)));
    return name.isString() ? name.toString().substring (0, 60) : juce::String();
}
} // namespace

bool salvageJsonArray (const juce::String& text, const juce::String& key, int elementDepthLimit,
                       juce::Array<juce::var>& kept, juce::StringArray& lost)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen (s);
    auto p = findJsonArray (s, n, key.toStdString());

    if (p >= n)
        return false;

    int position = 0;
    ++p;

    for (;;)
    {
        while (p < n && (isJsonSpace (s[p]) || s[p] == ','))
            ++p;
        if (p >= n || s[p] == ']')
            return true;

        // One element: up to the comma or bracket that closes it at its own level.
        const auto start = p;
        int depth = 0;
        bool closed = false;
        for (; p < n; ++p)
        {
            const auto c = s[p];
            if (c == '"')
                p = skipJsonString (s, n, p) - 1;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
            {
                if (depth == 0)
                {
                    closed = true;
                    break;
                }
                --depth;
            }
            else if (c == ',' && depth == 0)
            {
                closed = true;
                break;
            }
        }

        // A stray closing brace ends the array as far as it can be read.
        if (p == start)
            return true;

        ++position;
        juce::var element;
        const auto elementText = "[" + juce::String::fromUTF8 (s + start, static_cast<int> (p - start)) + "]";

        if (closed && parseJsonWithinDepth (elementText, elementDepthLimit + 1, element) && element.size() == 1)
        {
            kept.add (element[0]);
            continue;
        }

        const auto name = shownName (s + start, p - start);
        lost.add ("entry " + juce::String (position) + (name.isNotEmpty() ? " (\"" + name + "\")" : juce::String())
                  + (closed ? juce::String() : juce::String (", cut short")));

        if (! closed)
            return true;
    }
}

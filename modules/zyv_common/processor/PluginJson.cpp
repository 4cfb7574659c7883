#include "zyv_common/processor/PluginJson.h"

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

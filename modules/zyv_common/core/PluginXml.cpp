#include "zyv_common/core/PluginXml.h"

#include <cstdint>
#include <limits>
#include <cstring>
#include <vector>

bool xmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits)
{
    int depth = 0;
    int elements = 0;   // elements and the text runs between them
    int attributes = 0; // over the whole text
    bool inText = false;
    size_t i = 0;

    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };

    const auto startsWith = [&] (const char* prefix)
    {
        const auto n = std::strlen (prefix);
        return length - i >= n && std::memcmp (text + i, prefix, n) == 0;
    };

    const auto skipPast = [&] (const char* terminator)
    {
        const auto n = std::strlen (terminator);

        for (; i + n <= length; ++i)
            if (std::memcmp (text + i, terminator, n) == 0)
            {
                i += n;
                return true;
            }

        return false;
    };

    while (i < length)
    {
        if (text[i] != '<')
        {
            // The parser keeps a node for each run of text that is not all white space.
            if (! inText && depth > 0 && ! isSpace (text[i]))
            {
                inText = true;
                if (++elements > limits.maxElements)
                    return false;
            }

            ++i;
            continue;
        }

        inText = false;

        if (startsWith ("<!--"))
        {
            if (! skipPast ("-->"))
                return false;
            continue;
        }

        if (startsWith ("<![CDATA["))
        {
            if (! skipPast ("]]>"))
                return false;
            continue;
        }

        if (startsWith ("<!"))
            return false; // document type declarations can define entities

        if (startsWith ("<?"))
        {
            if (! skipPast ("?>"))
                return false;
            continue;
        }

        const bool closing = startsWith ("</");

        if (closing)
            --depth;
        else if (++depth > limits.maxDepth
                 || ++elements > limits.maxElements)
            return false;

        ++i;
        int ownAttributes = 0;
        char quote = 0;

        for (; i < length; ++i)
        {
            const char c = text[i];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '=')
            {
                if (++ownAttributes > limits.maxAttributesPerElement
                    || ++attributes > limits.maxAttributes)
                    return false;
            }
            else if (c == '>')
            {
                if (! closing && text[i - 1] == '/')
                    --depth;
                ++i;
                break;
            }
        }
    }

    return true;
}

namespace
{
/** The framework turns a "base64:" attribute into a block of the size its text declares before
    decoding, so a declared size that the text cannot hold (or a negative one) would allocate
    without bound: such attributes are dropped. The size is read as the framework reads it. */
void dropOversizedBinaryAttributes (juce::XmlElement& root)
{
    std::vector<juce::XmlElement*> pending { &root };

    while (! pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();

        for (int a = element->getNumAttributes(); --a >= 0;)
        {
            const auto name = element->getAttributeName (a);
            if (! name.startsWith ("base64:"))
                continue;

            const auto& value = element->getAttributeValue (a);
            const auto dot = value.indexOfChar ('.');
            if (dot < 0)
                continue; // not taken for binary by the framework

            const auto declared = static_cast<std::int64_t> (value.substring (0, dot).getIntValue());
            const auto encodedChars = static_cast<std::int64_t> (value.length() - dot - 1);

            if (declared < 0 || declared * 8 > encodedChars * 6)
                element->removeAttribute (name);
        }

        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits)
{
    if (text == nullptr || length == 0 || length > static_cast<size_t> (std::numeric_limits<int>::max())
        || ! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length))
        || ! xmlWithinLimits (text, length, limits))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));

    if (xml != nullptr)
        dropOversizedBinaryAttributes (*xml);

    return xml;
}

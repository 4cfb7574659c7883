#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

/** What an XML text from outside may hold before the framework's parser sees it. */
struct PluginXmlLimits
{
    /** Deepest element nesting. */
    int maxDepth = 64;
    /** Most elements, the text runs between them included. */
    int maxElements = 4096;
    /** Most attributes over all elements. */
    int maxAttributes = 32768;
    /** Most attributes on one element. */
    int maxAttributesPerElement = 4096;
};

/**
    Whether an XML text keeps within the limits. The framework's parser recurses per
    nesting level, expands DTD entities without bound and inserts attributes in
    quadratic time, and every element, text run and attribute costs a few hundred
    bytes as a parsed node: text that would make any of these run away is refused.
    Document type declarations are refused outright. The scan is linear and does not
    recurse; it checks the shape only, not that the text is well formed.
*/
bool xmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits);

/**
    Decodes XML character data from in up to the first stop byte (an attribute's closing
    quote, or '<' for text) or limit, into out, which stands at or before in: the decoding
    may work in place. The five named entities and character references are decoded,
    unknown ones stay as written; every byte is read once, so the work is linear however
    many entities there are. Returns where reading stopped; out moves past the decoded
    bytes, and beyondAscii is set when they may hold a byte beyond ASCII.
*/
const char* decodeXmlCharacters (const char* in, const char* limit, char stop, char*& out, bool& beyondAscii);

/**
    The framework's parse of UTF-8 XML text that keeps within the limits; null for text
    beyond them, text that is not UTF-8 and text that does not parse. "base64:"
    attributes that declare more bytes than their text holds are dropped, since the
    framework would allocate the declared size when it turns them into blocks.
*/
std::unique_ptr<juce::XmlElement> parseXmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits);

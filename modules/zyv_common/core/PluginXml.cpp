#include "zyv_common/core/PluginXml.h"

#include "zyv_common/core/PluginXmlScanner.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
/** Writes the UTF-8 form of a character code at out; nothing for 0 or beyond Unicode. */
char* writeCode (char* out, juce::uint32 code)
{
    if (code == 0 || code > 0x10ffff)
        return out;
    juce::CharPointer_UTF8 writer (out);
    writer.write (static_cast<juce::juce_wchar> (code));
    return writer.getAddress();
}

/**
    Decodes the entity at in's '&', ending before limit, into out; unknown ones stay as
    they are written. Never writes more bytes than it reads. Returns where reading goes on.
*/
const char* readEntity (const char* in, const char* limit, char*& out)
{
    // What the framework writes most: quotes and line ends.
    if (limit - in >= 6 && std::memcmp (in, "&quot;", 6) == 0)
    {
        *out++ = '"';
        return in + 6;
    }
    if (limit - in >= 5 && in[1] == '#' && in[4] == ';' && in[2] == '1' && (in[3] == '0' || in[3] == '3'))
    {
        *out++ = in[3] == '0' ? '\n' : '\r';
        return in + 5;
    }

    const auto startsWith = [in, limit] (std::string_view prefix) {
        return static_cast<size_t> (limit - in) >= prefix.size() && std::memcmp (in, prefix.data(), prefix.size()) == 0;
    };

    static constexpr struct { std::string_view name; char c; } named[] = { { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' },
                                                                           { "&lt;", '<' }, { "&gt;", '>' } };
    for (const auto& e : named)
        if (startsWith (e.name))
        {
            *out++ = e.c;
            return in + e.name.size();
        }

    if (startsWith ("&#"))
    {
        auto p = in + 2;
        const bool hex = p < limit && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        juce::uint32 code = 0;
        int digits = 0;
        for (; p < limit && digits < 8; ++p, ++digits)
        {
            const auto v = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p));
            if (v < 0 || (! hex && v > 9))
                break;
            code = code * (hex ? 16u : 10u) + static_cast<juce::uint32> (v);
        }
        if (digits > 0 && p < limit && *p == ';')
        {
            out = writeCode (out, code);
            return p + 1;
        }
    }

    *out++ = '&';
    return in + 1;
}

#if defined(__SSE2__)
/** Bits of the 64 bytes at p that equal the byte in every lane of c. */
std::uint64_t bytesEqual (const char* p, __m128i c) noexcept
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 4; ++i)
    {
        const auto block = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 16 * i));
        bits |= static_cast<std::uint64_t> (static_cast<unsigned> (_mm_movemask_epi8 (_mm_cmpeq_epi8 (block, c)))) << (16 * i);
    }
    return bits;
}

/** Whether any of the 64 bytes at p is beyond ASCII. */
bool beyondAsciiIn (const char* p) noexcept
{
    auto blocks = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p));
    for (int i = 1; i < 4; ++i)
        blocks = _mm_or_si128 (blocks, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (p + 16 * i)));
    return _mm_movemask_epi8 (blocks) != 0;
}

/** Copies n bytes in blocks of sixteen, which may write up to fifteen bytes past them. */
void copyInBlocks (char* out, const char* in, size_t n) noexcept
{
    for (size_t i = 0; i < n; i += 16)
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i)));
}

/**
    decodeAttribute for out at least sixteen bytes behind in, 64 bytes at a time: the
    entities of a block are found together, so that each costs little more than its copy.
    Stops at the quote (true), or when fewer than 80 bytes are left (false).
*/
bool decodeBehind (const char*& in, const char* limit, char quote, char*& out, bool& beyondAscii)
{
    const auto ampersands = _mm_set1_epi8 ('&'), quotes = _mm_set1_epi8 (quote);

    // What the framework writes most: quotes and line ends (eight bytes read as one number, lowest first).
    constexpr std::uint64_t quot = 0x3b746f757126u, lineFeed = 0x3b30312326u, carriageReturn = 0x3b33312326u;

    for (auto* block = in; limit - block >= 80 && in - out >= 16; block += 64)
    {
        auto entities = bytesEqual (block, ampersands);
        const auto quoteBits = bytesEqual (block, quotes);
        beyondAscii = beyondAscii || beyondAsciiIn (block); // a hint only: bytes past the quote count too

        const char* blockEnd = block + 64;
        if (quoteBits != 0)
        {
            const auto at = __builtin_ctzll (quoteBits);
            entities &= at == 0 ? 0 : ~std::uint64_t { 0 } >> (64 - at);
            blockEnd = block + at;
        }

        for (; entities != 0; entities &= entities - 1)
        {
            const auto* at = block + __builtin_ctzll (entities);
            if (at < in)
                continue;

            copyInBlocks (out, in, static_cast<size_t> (at - in));
            out += at - in;

            std::uint64_t word;
            std::memcpy (&word, at, 8);
            const bool isQuot = (word & 0xffffffffffffu) == quot;
            const bool isLineFeed = (word & 0xffffffffffu) == lineFeed, isCarriageReturn = (word & 0xffffffffffu) == carriageReturn;

            if (isQuot || isLineFeed || isCarriageReturn)
            {
                *out++ = isQuot ? '"' : isLineFeed ? '\n' : '\r';
                in = at + (isQuot ? 6 : 5);
            }
            else
            {
                in = readEntity (at, limit, out);
            }
        }

        if (in < blockEnd)
        {
            copyInBlocks (out, in, static_cast<size_t> (blockEnd - in));
            out += blockEnd - in;
            in = blockEnd;
        }

        if (blockEnd != block + 64)
            return true;
    }

    return false;
}
#endif

/**
    Decodes an attribute's text from in up to its closing quote (or the end of the text)
    to out, which stands at or before in. Returns where reading stopped; out moves past
    the decoded text, and beyondAscii tells whether the text held a byte beyond ASCII
    (or may have). An entity never holds a quote, so the value ends at the first one.
*/
const char* decodeAttribute (const char* in, const char* limit, char quote, char*& out, bool& beyondAscii)
{
#if defined(__SSE2__)
    // The text of a stored collection has an entity every dozen bytes or so.
    if (decodeBehind (in, limit, quote, out, beyondAscii))
        return in;

    // Sixteen bytes at a time up to the next entity, quote or byte beyond ASCII.
    const auto ampersands = _mm_set1_epi8 ('&'), quotes = _mm_set1_epi8 (quote);
    while (limit - in >= 16)
    {
        const auto block = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in));
        const auto stops = static_cast<unsigned> (_mm_movemask_epi8 (
            _mm_or_si128 (block, _mm_or_si128 (_mm_cmpeq_epi8 (block, ampersands), _mm_cmpeq_epi8 (block, quotes)))));
        const auto plain = stops != 0 ? static_cast<size_t> (__builtin_ctz (stops)) : 16;

        // Where out is close behind, the block would overwrite bytes not read yet.
        if (in - out >= 16 || in == out)
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), block);
        else
            std::memmove (out, in, plain);

        in += plain;
        out += plain;
        if (plain == 16)
            continue;

        if (*in == quote)
            return in;
        if (*in == '&')
        {
            in = readEntity (in, limit, out);
        }
        else
        {
            beyondAscii = true;
            *out++ = *in++;
        }
    }
#endif

    while (in < limit && *in != quote)
    {
        if (*in == '&')
        {
            in = readEntity (in, limit, out);
        }
        else
        {
            beyondAscii = beyondAscii || static_cast<unsigned char> (*in) >= 0x80;
            *out++ = *in++;
        }
    }

    return in;
}
} // namespace

const char* decodeXmlCharacters (const char* in, const char* limit, char stop, char*& out, bool& beyondAscii)
{
    return decodeAttribute (in, limit, stop, out, beyondAscii);
}

bool xmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits)
{
    PluginXmlScanner scan (text, length);
    auto& i = scan.pos;
    int depth = 0;
    int elements = 0;   // elements and the text runs between them
    int attributes = 0; // over the whole text
    bool inText = false;

    while (i < length)
    {
        if (text[i] != '<')
        {
            // The parser keeps a node for each run of text that is not all white space.
            if (! inText && depth > 0 && ! PluginXmlScanner::isSpace (text[i]))
            {
                inText = true;
                if (++elements > limits.maxElements)
                    return false;
            }

            ++i;
            continue;
        }

        inText = false;

        if (const auto* end = scan.markupEnd (true))
        {
            if (! scan.skipPast (end))
                return false;
            continue;
        }

        if (scan.startsWith ("<!"))
            return false; // document type declarations can define entities

        const bool closing = scan.startsWith ("</");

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

namespace
{
/**
    A parse of XML text in one pass without recursion, into the framework's elements: each
    byte is read once and every attribute and text run is decoded in place (the framework's
    own reader grows a string entity by entity, which is quadratic in their count). An
    attribute that an element repeats keeps its first value, whatever the later ones say, so
    that everything built from the document sees one value. Text that is not well formed
    (unclosed tags or quotes, a closing tag of another name, a document type) gives null.
*/
class LinearXmlReader : private PluginXmlScanner
{
public:
    LinearXmlReader (char* t, size_t n) : PluginXmlScanner (t, n), mutableText (t) {}

    std::unique_ptr<juce::XmlElement> read()
    {
        if (startsWith ("\xEF\xBB\xBF"))
            pos += 3;

        // The declaration, comments and processing instructions before the root.
        if (! skipSpaceAndMarkup() || ! startsWith ("<") || startsWith ("<!") || startsWith ("</"))
            return {};

        ++pos;
        std::unique_ptr<juce::XmlElement> root (readStartTag());
        if (root == nullptr)
            return {};

        if (! selfClosed && ! readContent (*root))
            return {};

        return root;
    }

private:
    char* const mutableText; ///< the text, which values are decoded into in place
    bool selfClosed = false;
    std::unordered_set<std::string_view> names; ///< the attribute names of the element being read

    /** Decodes the bytes from pos up to stop in place; the decoded text, with pos at the stop byte. */
    juce::String decodeUpTo (char stop)
    {
        auto* out = mutableText + pos;
        bool beyondAscii = false;
        const auto* end = decodeXmlCharacters (text + pos, text + length, stop, out, beyondAscii);
        const auto* start = text + pos;
        pos = static_cast<size_t> (end - text);
        return juce::String::fromUTF8 (start, static_cast<int> (out - start));
    }

    /** An element whose '<' has been read, up to the end of its start tag; null when it is not well formed. */
    juce::XmlElement* readStartTag()
    {
        const auto tag = readName();
        if (tag.empty())
            return nullptr;

        std::unique_ptr<juce::XmlElement> element (new juce::XmlElement (juce::String::fromUTF8 (tag.data(), static_cast<int> (tag.size()))));
        names.clear();

        for (;;)
        {
            skipSpace();
            if (skipTagEnd (selfClosed))
                return element.release();

            std::string_view name;
            const auto quote = readAttributeName (name) ? openValue() : 0;
            if (quote == 0)
                return nullptr;

            auto value = decodeUpTo (quote);
            if (atEnd())
                return nullptr;
            ++pos;

            // A binary value ("base64:name") and a plain one of the same name are the same property.
            auto key = name;
            if (key.size() > 7 && key.compare (0, 7, "base64:") == 0)
                key.remove_prefix (7);

            if (names.insert (key).second)
                element->setAttribute (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())), value);
        }
    }

    /** The content of root up to its closing tag, nested elements included, without recursion. */
    bool readContent (juce::XmlElement& root)
    {
        std::vector<juce::XmlElement*> open { &root };

        while (! open.empty())
        {
            if (atEnd())
                return false;

            auto& parent = *open.back();

            if (text[pos] != '<')
            {
                // A run of text: kept when it holds more than white space, as the framework keeps it.
                const auto run = decodeUpTo ('<');
                if (atEnd())
                    return false;
                if (run.containsNonWhitespaceChars())
                    parent.addChildElement (juce::XmlElement::createTextElement (run));
                continue;
            }

            if (const auto* end = markupEnd (false))
            {
                if (! skipPast (end))
                    return false;
                continue;
            }

            if (startsWith ("<![CDATA["))
            {
                pos += 9;
                const auto start = pos;
                if (! skipPast ("]]>"))
                    return false;
                parent.addChildElement (juce::XmlElement::createTextElement (
                    juce::String::fromUTF8 (text + start, static_cast<int> (pos - 3 - start))));
                continue;
            }

            if (startsWith ("<!"))
                return false;

            if (startsWith ("</"))
            {
                pos += 2;
                const auto name = readName();
                skipSpace();
                if (atEnd() || text[pos] != '>' || parent.getTagName() != juce::String::fromUTF8 (name.data(), static_cast<int> (name.size())))
                    return false;
                ++pos;
                open.pop_back();
                continue;
            }

            ++pos;
            auto* child = readStartTag();
            if (child == nullptr)
                return false;

            parent.addChildElement (child);
            if (! selfClosed)
                open.push_back (child);
        }

        return true;
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlWithinLimits (const char* text, size_t length, const PluginXmlLimits& limits)
{
    if (text == nullptr || length == 0 || length > static_cast<size_t> (std::numeric_limits<int>::max())
        || ! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length))
        || ! xmlWithinLimits (text, length, limits))
        return {};

    // The text ends at its first zero byte, as the framework's reader takes it; decoded in a copy.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    const auto used = zero != nullptr ? static_cast<size_t> (zero - text) : length;
    juce::HeapBlock<char> copy (used + 1);
    std::memcpy (copy.get(), text, used);
    copy[used] = 0;

    auto xml = LinearXmlReader (copy.get(), used).read();

    if (xml != nullptr)
        dropOversizedBinaryAttributes (*xml);

    return xml;
}

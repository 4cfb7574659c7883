#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

/**
    A cursor over XML text for the one-pass readers: every step moves forward, so a
    reader built on it does work linear in the text's length. It reads only; readers
    that decode in place keep their own writable pointer to the same bytes.
*/
class PluginXmlScanner
{
public:
    PluginXmlScanner (const char* t, size_t n) noexcept : text (t), length (n) {}

    const char* const text;
    const size_t length;
    size_t pos = 0;

    bool atEnd() const noexcept { return pos >= length; }

    bool startsWith (const char* prefix) const noexcept
    {
        const auto n = std::strlen (prefix);
        return length - pos >= n && std::memcmp (text + pos, prefix, n) == 0;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c) noexcept
    {
        const auto u = static_cast<unsigned char> (c);
        return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    /** Whether a name that runs up to at ends there. */
    bool endsName (size_t at) const noexcept { return at >= length || ! isNameChar (text[at]); }

    void skipSpace() noexcept
    {
        while (pos < length && isSpace (text[pos]))
            ++pos;
    }

    /** Moves to the next c, or to the end of the text when there is none. */
    void skipTo (char c) noexcept
    {
        const auto* next = static_cast<const char*> (std::memchr (text + pos, c, length - pos));
        pos = next != nullptr ? static_cast<size_t> (next - text) : length;
    }

    /** Moves past the terminator; false, at the end of the text, when there is none. */
    bool skipPast (const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);
        for (; pos + n <= length; ++pos)
            if (std::memcmp (text + pos, terminator, n) == 0)
            {
                pos += n;
                return true;
            }
        pos = length;
        return false;
    }

    /** The name at the cursor, which moves past it; empty when none starts there. */
    std::string_view readName() noexcept
    {
        const auto start = pos;
        while (pos < length && isNameChar (text[pos]))
            ++pos;
        return { text + start, pos - start };
    }

    /** Moves past the end of a start tag ("/>" or '>') at the cursor, and tells which it was; false when none is there. */
    bool skipTagEnd (bool& selfClosed) noexcept
    {
        const bool closes = startsWith ("/>");
        if (! closes && (atEnd() || text[pos] != '>'))
            return false;
        pos += closes ? 2 : 1;
        selfClosed = closes;
        return true;
    }

    /** Reads an attribute's name and the space after it; true when a name was there and '=' follows. */
    bool readAttributeName (std::string_view& name) noexcept
    {
        name = readName();
        skipSpace();
        return ! name.empty() && ! atEnd() && text[pos] == '=';
    }

    /** Moves past the '=' at the cursor, the space after it and the value's opening quote: the quote, or 0 when none is there. */
    char openValue() noexcept
    {
        ++pos;
        skipSpace();
        if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
            return 0;
        return text[pos++];
    }

    /**
        The terminator of the comment or processing instruction at the cursor, or of the
        CDATA section when cdata is true; null when none of them starts there.
    */
    const char* markupEnd (bool cdata) const noexcept
    {
        if (startsWith ("<!--"))
            return "-->";
        if (startsWith ("<?"))
            return "?>";
        if (cdata && startsWith ("<![CDATA["))
            return "]]>";
        return nullptr;
    }

    /** Skips white space, comments and processing instructions; false when one is not closed. */
    bool skipSpaceAndMarkup() noexcept
    {
        for (;;)
        {
            skipSpace();
            const auto* end = markupEnd (false);
            if (end == nullptr)
                return true;
            if (! skipPast (end))
                return false;
        }
    }
};

#include "zyv_common/processor/PluginSettingsFile.h"

#include "zyv_common/processor/PluginUserFiles.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
/**
    One pass over the text: a cursor and what it found wrong first. The values it takes
    are decoded in place, so the text is used up by reading it.
*/
class SettingsTextReader
{
public:
    /** With storage, text is its bytes, and the first long value may keep them (see takeDecoded). */
    SettingsTextReader (char* t, size_t n, const juce::String* textStorage = nullptr) : text (t), length (n), storage (textStorage) {}

    /** How many bytes at the front of the text a value keeps; 0 when none does. */
    size_t getKeptBytes() const noexcept { return keptBytes; }

    PluginSettingsText read()
    {
        if (length == 0)
            return fail ("it is empty");

        if (startsWith ("\xEF\xBB\xBF"))
            pos += 3;

        if (! skipProlog())
            return result;

        if (! startsWith ("<PROPERTIES") || ! endsName (pos + 11))
            return fail ("it is not a settings file");

        pos += 11;
        bool selfClosed = false;
        if (! readAttributes (nullptr, nullptr, selfClosed))
            return damaged();

        if (! selfClosed)
            readValues();

        return result;
    }

private:
    char* const text;
    const size_t length;
    const juce::String* const storage;
    size_t pos = 0;
    size_t keptBytes = 0;
    /** Shorter values are copied: keeping the whole text for them would cost more memory than the copy costs time. */
    static constexpr size_t minKeptBytes = 1 << 20;
    PluginSettingsText result;
    bool textWasBad = false;

    //==============================================================================
    PluginSettingsText fail (const juce::String& what)
    {
        if (result.damage.isEmpty())
            result.damage = what;
        return result;
    }

    PluginSettingsText damaged()
    {
        return fail (pos >= length ? juce::String ("it ends early (the file was cut short)")
                                   : "it is damaged near byte " + juce::String (static_cast<juce::int64> (pos)));
    }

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
        return u >= 0x80 || std::isalnum (u) != 0 || c == '_' || c == '-' || c == ':' || c == '.';
    }

    bool endsName (size_t at) const noexcept { return at >= length || ! isNameChar (text[at]); }

    void skipSpace() noexcept
    {
        while (pos < length && isSpace (text[pos]))
            ++pos;
    }

    /** Moves past the terminator; false at the end of the text. */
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

    /** White space, comments and processing instructions before the root. */
    bool skipProlog()
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--") || startsWith ("<?"))
            {
                if (! skipPast (startsWith ("<!--") ? "-->" : "?>"))
                    return (damaged(), false);
            }
            else if (startsWith ("<!"))
            {
                fail ("it declares a document type, which a settings file never does");
                return false;
            }
            else
                return true;
        }
    }

    juce::String readName()
    {
        const auto start = pos;
        while (pos < length && isNameChar (text[pos]))
            ++pos;
        return juce::String::fromUTF8 (text + start, static_cast<int> (pos - start));
    }

    /**
        A decoded value as a string. The first long one decoded at the front of the text
        becomes the string that holds the file's bytes, instead of a copy of them: the text
        before it is read, and what follows it stays where it is.
    */
    juce::String takeDecoded (char* start, size_t size, bool beyondAscii)
    {
        if (beyondAscii && ! isText (start, size))
        {
            fail ("it holds bytes that are not text");
            textWasBad = true;
            return {};
        }

        if (storage != nullptr && keptBytes == 0 && start == text && size >= minKeptBytes)
        {
            start[size] = 0; // within the text the value was decoded from
            keptBytes = size + 1;
            return *storage;
        }

        return juce::String::fromUTF8 (start, static_cast<int> (size));
    }

    /**
        The attributes of a tag whose name has been read, up to its end. Takes "name" and
        "val" when asked. A value the text ends inside is kept as cut short.
    */
    bool readAttributes (juce::String* name, juce::String* val, bool& selfClosed)
    {
        int count = 0;
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return false;
            if (startsWith ("/>"))
            {
                pos += 2;
                selfClosed = true;
                return true;
            }
            if (text[pos] == '>')
            {
                ++pos;
                selfClosed = false;
                return true;
            }

            const auto attribute = readName();
            skipSpace();
            if (attribute.isEmpty() || atEnd() || text[pos] != '=' || ++count > 4096)
                return false;
            ++pos;
            skipSpace();
            if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const auto quote = text[pos++];

            size_t end;
            juce::String decoded;

            // Only what is taken is decoded; an entity never makes bytes that are not text, nor mends them.
            if ((name != nullptr && attribute == "name") || (val != nullptr && attribute == "val"))
            {
                // Everything before the value has been read: while no value keeps the front of the
                // text, the value is decoded there, well behind what is still to be read.
                auto* const start = keptBytes == 0 ? text : text + pos;
                auto* out = start;
                bool beyondAscii = false;
                end = static_cast<size_t> (decodeXmlCharacters (text + pos, text + length, quote, out, beyondAscii) - text);
                decoded = takeDecoded (start, static_cast<size_t> (out - start), beyondAscii);
            }
            else
            {
                const auto* close = static_cast<const char*> (std::memchr (text + pos, quote, length - pos));
                end = close != nullptr ? static_cast<size_t> (close - text) : length;
                toText (text + pos, end - pos, false);
            }

            pos = end;
            if (atEnd())
            {
                if (attribute == "val" && name != nullptr && name->isNotEmpty())
                {
                    result.cutShortName = *name;
                    result.cutShortValue = decoded;
                }
                return false;
            }
            ++pos;

            if (attribute == "name" && name != nullptr)
                *name = decoded;
            else if (attribute == "val" && val != nullptr)
                *val = decoded;
        }
    }

    /** Whether bytes are text; plain ASCII is told eight bytes at a time. */
    static bool isText (const char* bytes, size_t size)
    {
        // As the framework's check of the whole, which ends at the first zero byte, but one
        // sequence at a time: one accented name among thousands of presets costs no more.
        constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
        size_t i = 0;

        while (i < size)
        {
            for (std::uint64_t word; i + 8 <= size; i += 8)
            {
                std::memcpy (&word, bytes + i, 8);
                if (((word | ((word - ones) & ~word)) & highs) != 0)
                    break;
            }

            if (i == size)
                break;

            const auto byte = static_cast<unsigned char> (bytes[i]);
            if (byte == 0)
                return true;
            if (byte < 0x80)
            {
                ++i;
                continue;
            }

            const size_t sequence = byte >= 0xc0 && byte < 0xe0 ? 2 : byte >= 0xe0 && byte < 0xf0 ? 3 : byte >= 0xf0 && byte < 0xf8 ? 4 : 0;
            if (sequence == 0 || ! juce::CharPointer_UTF8::isValidString (bytes + i, static_cast<int> (juce::jmin (sequence, size - i))))
                return false;
            i += sequence;
        }

        return true;
    }

    /** The bytes as a string, after checking that they are text; with make false only the check. */
    juce::String toText (const char* bytes, size_t size, bool make = true)
    {
        if (! isText (bytes, size))
        {
            fail ("it holds bytes that are not text");
            textWasBad = true;
            return {};
        }
        return make ? juce::String::fromUTF8 (bytes, static_cast<int> (size)) : juce::String();
    }

    /**
        Skips an element whose '<' is at the cursor, its content included, counting its
        nesting: false when it runs past the limit or the text ends inside it.
    */
    bool skipElement()
    {
        int depth = 0;
        while (pos < length)
        {
            if (text[pos] != '<')
            {
                const auto* next = static_cast<const char*> (std::memchr (text + pos, '<', length - pos));
                pos = next != nullptr ? static_cast<size_t> (next - text) : length;
                continue;
            }

            if (startsWith ("<!--") || startsWith ("<![CDATA[") || startsWith ("<?"))
            {
                if (! skipPast (startsWith ("<!--") ? "-->" : startsWith ("<?") ? "?>" : "]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                if (! skipPast (">"))
                    return false;
                if (--depth <= 0)
                    return true;
            }
            else
            {
                ++pos;
                if (readName().isEmpty())
                    return false;
                if (++depth > PluginSettingsFile::maxValueDepth)
                {
                    fail ("it nests deeper than " + juce::String (PluginSettingsFile::maxValueDepth) + " levels");
                    return false;
                }
                bool selfClosed = false;
                if (! readAttributes (nullptr, nullptr, selfClosed))
                    return false;
                if (selfClosed && --depth <= 0)
                    return true;
            }
        }
        return false;
    }

    /** After damage: on at the next value, if there is one. */
    bool resync()
    {
        damaged();
        const auto from = juce::jmin (pos + 1, length);
        for (auto p = from; p + 6 < length; ++p)
        {
            const auto* found = static_cast<const char*> (std::memchr (text + p, '<', length - p));
            if (found == nullptr)
                break;
            p = static_cast<size_t> (found - text);
            if (length - p > 6 && std::memcmp (found, "<VALUE", 6) == 0 && endsName (p + 6))
            {
                pos = p;
                return true;
            }
        }
        pos = length;
        return false;
    }

    void keep (const juce::String& name, const juce::String& value)
    {
        if (name.isEmpty() || textWasBad)
            return;

        // A value held as XML is parsed again by whoever reads it.
        if (value.trimStart().startsWithChar ('<'))
        {
            PluginXmlLimits limits;
            limits.maxDepth = PluginSettingsFile::maxValueDepth;
            const auto* raw = value.toRawUTF8();
            if (! xmlWithinLimits (raw, std::strlen (raw), limits))
            {
                fail ("the value \"" + name + "\" holds XML nested beyond the limits");
                return;
            }
        }

        result.values.set (name, value);
    }

    void readValues()
    {
        for (;;)
        {
            skipSpace();
            if (atEnd())
            {
                damaged();
                return;
            }

            if (startsWith ("<!--") || startsWith ("<?"))
            {
                if (! skipPast (startsWith ("<!--") ? "-->" : "?>"))
                    return (void) damaged();
                continue;
            }

            if (startsWith ("</"))
            {
                pos += 2;
                if (readName() == "PROPERTIES")
                {
                    skipSpace();
                    if (! atEnd() && text[pos] == '>')
                        return;
                }
                if (! resync())
                    return;
                continue;
            }

            if (text[pos] != '<')
            {
                // Text between values carries nothing.
                const auto* next = static_cast<const char*> (std::memchr (text + pos, '<', length - pos));
                pos = next != nullptr ? static_cast<size_t> (next - text) : length;
                continue;
            }

            if (startsWith ("<VALUE") && endsName (pos + 6))
            {
                if (! readValue() && ! resync())
                    return;
                continue;
            }

            if (! skipElement() && ! resync())
                return;
        }
    }

    /** One <VALUE>: its "val", or its first child element as text. */
    bool readValue()
    {
        pos += 6;
        textWasBad = false;
        juce::String name, val;
        bool selfClosed = false;
        if (! readAttributes (&name, &val, selfClosed))
            return false;

        if (selfClosed)
        {
            keep (name, val);
            return true;
        }

        juce::String child;
        bool haveChild = false;
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return false;

            if (startsWith ("</"))
            {
                pos += 2;
                const auto closing = readName();
                skipSpace();
                if (closing != "VALUE" || atEnd() || text[pos] != '>')
                    return false;
                ++pos;
                keep (name, haveChild ? child : val);
                return true;
            }

            if (text[pos] != '<' || startsWith ("<!--") || startsWith ("<![CDATA[") || startsWith ("<?"))
            {
                if (text[pos] == '<')
                {
                    if (! skipPast (startsWith ("<!--") ? "-->" : startsWith ("<?") ? "?>" : "]]>"))
                        return false;
                }
                else
                {
                    const auto* next = static_cast<const char*> (std::memchr (text + pos, '<', length - pos));
                    pos = next != nullptr ? static_cast<size_t> (next - text) : length;
                }
                continue;
            }

            const auto start = pos;
            if (! skipElement())
                return false;
            if (! haveChild)
            {
                child = toText (text + start, pos - start);
                haveChild = true;
            }
        }
    }
};
} // namespace

PluginSettingsText parseSettingsText (const char* text, size_t length)
{
    juce::HeapBlock<char> copy (length + 1);
    if (length > 0)
        std::memcpy (copy.get(), text, length);
    return SettingsTextReader (copy.get(), length).read();
}

//==============================================================================
PluginSettingsFile::PluginSettingsFile (const juce::File& f, int millisecondsBeforeSaving)
    : file (f), saveDelay (millisecondsBeforeSaving)
{
    reload();
}

PluginSettingsFile::~PluginSettingsFile()
{
    stopTimer();
    if (saveDelay >= 0)
        saveIfNeeded();
}

bool PluginSettingsFile::reload()
{
    PluginSettingsText read;
    existed = file.exists(); // a link to nothing yet counts as missing: the first save creates its target

    if (existed)
    {
        // Read into a string's storage, so that the longest value (the user's presets) can keep
        // the file's bytes instead of a copy of them.
        juce::String storage;
        size_t size = 0;
        const auto opened = readUserFile (file, maxFileBytes, [&storage] (size_t bytes) {
            storage.preallocateBytes (bytes);
            return storage.getCharPointer().getAddress();
        }, size);

        if (opened.failed())
        {
            read.damage = opened.getErrorMessage();
        }
        else
        {
            auto* bytes = storage.getCharPointer().getAddress();
            SettingsTextReader reader (bytes, size, &storage); // the file's bytes are not needed again
            read = reader.read();

            // The pages past the value that keeps the storage go back to the system.
            if (const auto kept = reader.getKeptBytes(); kept > 0)
            {
                const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
                const auto from = (reinterpret_cast<std::uintptr_t> (bytes) + kept + page - 1) / page * page;
                const auto to = (reinterpret_cast<std::uintptr_t> (bytes) + size) / page * page;
                if (to > from)
                    ::madvise (reinterpret_cast<void*> (from), to - from, MADV_DONTNEED);
            }
        }
    }

    {
        const juce::ScopedLock guard (getLock());
        getAllProperties() = read.values;
        needsWriting = false;
    }

    damage = read.damage;
    cutShortName = read.cutShortName;
    cutShortValue = read.cutShortValue;
    return damage.isEmpty();
}

juce::String PluginSettingsFile::getCutShortValue (const juce::String& name) const
{
    return name.isNotEmpty() && name == cutShortName ? cutShortValue : juce::String();
}

bool PluginSettingsFile::save()
{
    stopTimer();

    juce::XmlElement doc ("PROPERTIES");
    {
        const juce::ScopedLock guard (getLock());
        const auto& values = getAllProperties();

        for (int i = 0; i < values.size(); ++i)
        {
            auto* e = doc.createNewChildElement ("VALUE");
            e->setAttribute ("name", values.getAllKeys()[i]);
            e->setAttribute ("val", values.getAllValues()[i]);
        }
    }

    juce::MemoryOutputStream out;
    doc.writeTo (out);

    if (! file.getParentDirectory().createDirectory())
    {
        lastSaveError = "The folder \"" + file.getParentDirectory().getFullPathName() + "\" could not be created.";
        return false;
    }

    const auto written = replaceUserFile (file, out.getData(), out.getDataSize());
    lastSaveError = written.getErrorMessage();

    if (written.failed())
        return false;

    const juce::ScopedLock guard (getLock());
    needsWriting = false;
    return true;
}

bool PluginSettingsFile::saveIfNeeded()
{
    return ! needsToBeSaved() || save();
}

bool PluginSettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock guard (getLock());
    return needsWriting;
}

void PluginSettingsFile::propertyChanged()
{
    {
        const juce::ScopedLock guard (getLock());
        needsWriting = true;
    }

    if (saveDelay > 0)
        startTimer (saveDelay);
    else if (saveDelay == 0)
        saveIfNeeded();
}

void PluginSettingsFile::timerCallback()
{
    saveIfNeeded();
}

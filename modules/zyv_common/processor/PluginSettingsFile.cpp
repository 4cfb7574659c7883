#include "zyv_common/processor/PluginSettingsFile.h"

#include "zyv_common/core/PluginSystemNames.h"
#include "zyv_common/core/PluginXmlScanner.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
/**
    Appends a value of a name the array does not hold yet, without set(), which compares the
    name with every one held: a file of 100,000 values took minutes to read that way.
*/
void appendNewValue (juce::StringPairArray& values, const juce::String& name, const juce::String& value)
{
    // Both arrays belong to the (non-const) object; the framework gives no other way to add without the search.
    const_cast<juce::StringArray&> (values.getAllKeys()).add (name);
    const_cast<juce::StringArray&> (values.getAllValues()).add (value);
}

/**
    One pass over the text: a cursor and what it found wrong first. The values it takes
    are decoded in place, so the text is used up by reading it.
*/
class SettingsTextReader : private PluginXmlScanner
{
public:
    /** With storage, text is its bytes, and the first long value may keep them (see takeDecoded). */
    SettingsTextReader (char* t, size_t n, const juce::String* textStorage = nullptr)
        : PluginXmlScanner (t, n), mutableText (t), storage (textStorage) {}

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
    char* const mutableText; ///< the text, which values are decoded into in place
    const juce::String* const storage;
    size_t keptBytes = 0;
    /** Shorter values are copied: keeping the whole text for them would cost more memory than the copy costs time. */
    static constexpr size_t minKeptBytes = 1 << 20;
    PluginSettingsText result;
    std::unordered_set<juce::String> names; ///< the names read so far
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

    /** White space, comments and processing instructions before the root. */
    bool skipProlog()
    {
        if (! skipSpaceAndMarkup())
            return (damaged(), false);

        if (startsWith ("<!"))
        {
            fail ("it declares a document type, which a settings file never does");
            return false;
        }

        return true;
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
            if (skipTagEnd (selfClosed))
                return true;

            std::string_view attribute;
            if (! readAttributeName (attribute) || ++count > 4096)
                return false;
            const auto quote = openValue();
            if (quote == 0)
                return false;

            // Told apart before the value is decoded, which may overwrite the name's bytes.
            const bool isName = attribute == "name", isVal = attribute == "val";

            size_t end;
            juce::String decoded;

            // Only what is taken is decoded; an entity never makes bytes that are not text, nor mends them.
            if ((name != nullptr && isName) || (val != nullptr && isVal))
            {
                // Everything before the value has been read: while no value keeps the front of the
                // text, the value is decoded there, well behind what is still to be read.
                auto* const start = keptBytes == 0 ? mutableText : mutableText + pos;
                auto* out = start;
                bool beyondAscii = false;
                end = static_cast<size_t> (decodeXmlCharacters (text + pos, text + length, quote, out, beyondAscii) - text);
                decoded = takeDecoded (start, static_cast<size_t> (out - start), beyondAscii);
            }
            else
            {
                const auto from = pos;
                skipTo (quote);
                end = pos;
                toText (text + from, end - from, false);
            }

            pos = end;
            if (atEnd())
            {
                if (isVal && name != nullptr && name->isNotEmpty())
                {
                    result.cutShortName = *name;
                    result.cutShortValue = decoded;
                }
                return false;
            }
            ++pos;

            if (isName && name != nullptr)
                *name = decoded;
            else if (isVal && val != nullptr)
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

    enum class Skipped { none, some, unclosed };

    /** Skips the text, comment, processing instruction or CDATA section at the cursor, which is within the text. */
    Skipped skipTextOrMarkup() noexcept
    {
        if (text[pos] != '<')
        {
            skipTo ('<');
            return Skipped::some;
        }

        if (const auto* end = markupEnd (true))
            return skipPast (end) ? Skipped::some : Skipped::unclosed;

        return Skipped::none;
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
            if (const auto skipped = skipTextOrMarkup(); skipped != Skipped::none)
            {
                if (skipped == Skipped::unclosed)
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
                if (readName().empty())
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

        if (! names.insert (name).second)
        {
            // The framework's reader would let the last one win, and the first (the user's presets, say) go unseen.
            fail ("it holds the value \"" + name + "\" more than once");
            result.repeated.emplace_back (name, value);
            return;
        }

        appendNewValue (result.values, name, value);
    }

    void readValues()
    {
        for (;;)
        {
            if (! skipSpaceAndMarkup() || atEnd())
            {
                damaged();
                return;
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
                skipTo ('<'); // text between values carries nothing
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

            if (const auto skipped = skipTextOrMarkup(); skipped != Skipped::none)
            {
                if (skipped == Skipped::unclosed)
                    return false;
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
        readsBackAsHeld = read.damage.isEmpty();
    }

    damage = read.damage;
    cutShortName = read.cutShortName;
    cutShortValue = read.cutShortValue;
    repeated = std::move (read.repeated);
    return damage.isEmpty();
}

juce::String PluginSettingsFile::getCutShortValue (const juce::String& name) const
{
    return name.isNotEmpty() && name == cutShortName ? cutShortValue : juce::String();
}

juce::StringArray PluginSettingsFile::getRepeatedValues (const juce::String& name) const
{
    juce::StringArray found;
    for (const auto& [which, value] : repeated)
        if (which == name)
            found.add (value);
    return found;
}

namespace
{
/**
    The settings text on its way to the file, in pieces of a fixed size: a text of tens of
    megabytes (thousands of presets) is never held whole, whose fresh memory cost about as much
    as making the text.
*/
class SettingsTextOut
{
public:
    explicit SettingsTextOut (std::FILE* destination) : stream (destination), buffer (capacity) {}

    void append (const char* bytes, size_t size)
    {
        if (size > capacity - used)
        {
            flush();
            if (size >= capacity)
            {
                std::fwrite (bytes, 1, size, stream);
                written += size;
                return;
            }
        }
        std::memcpy (buffer.data() + used, bytes, size);
        used += size;
    }

    SettingsTextOut& operator+= (char c) { append (&c, 1); return *this; }
    SettingsTextOut& operator+= (const char* text) { append (text, std::strlen (text)); return *this; }
    SettingsTextOut& operator+= (const std::string& text) { append (text.data(), text.size()); return *this; }

    /** Bytes of text so far. */
    size_t size() const noexcept { return written + used; }

    /** Hands what is gathered to the stream (a failed write is the stream's owner's to tell). */
    void flush()
    {
        if (used > 0)
            std::fwrite (buffer.data(), 1, used, stream);
        written += used;
        used = 0;
    }

private:
    static constexpr size_t capacity = 1 << 18;
    std::FILE* const stream;
    std::vector<char> buffer;
    size_t used = 0, written = 0;
};

/**
    Appends text as the framework escapes an attribute's value: every character outside its
    plain set as an entity. Clears readsBack for text that the reader would not give back as
    it is: malformed, or holding a surrogate.
*/
void appendXmlAttributeText (SettingsTextOut& out, const juce::String& text, bool& readsBack)
{
    static const auto plain = [] {
        std::array<bool, 128> table {};
        for (int c = 'a'; c <= 'z'; ++c)
            table[static_cast<size_t> (c)] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            table[static_cast<size_t> (c)] = true;
        for (int c = '0'; c <= '9'; ++c)
            table[static_cast<size_t> (c)] = true;
        for (const auto c : std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\"))
            table[static_cast<size_t> (c)] = true;
        return table;
    }();

    // What each other ASCII character is written as.
    static const auto entities = [] {
        std::array<std::string, 128> table;
        for (size_t c = 1; c < table.size(); ++c)
            table[c] = c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '>' ? "&gt;" : c == '<' ? "&lt;" : "&#" + std::to_string (c) + ";";
        return table;
    }();

    auto t = text.getCharPointer();
    bool checked = false;
    for (;;)
    {
        const auto* from = t.getAddress();
        const auto* to = from;
        for (auto c = static_cast<unsigned char> (*to); c < 128 && plain[c]; c = static_cast<unsigned char> (*++to)) {}
        if (static_cast<unsigned char> (*to) >= 0x80 && ! checked)
        {
            checked = true;
            readsBack = readsBack && juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()));
        }
        out.append (from, static_cast<size_t> (to - from));
        t = juce::CharPointer_UTF8 (const_cast<char*> (to));

        const auto c = static_cast<juce::uint32> (t.getAndAdvance());
        if (c == 0)
            return;

        if (c < 128)
        {
            out += entities[c]; // every line break of a collection's text is one
            continue;
        }

        if (c >= 0xd800 && (c < 0xe000 || c > 0x10ffff))
            readsBack = false;
        out += "&#";
        out += std::to_string (c);
        out += ';';
    }
}

/**
    The values in the framework's settings form, byte for byte as its XML writer gives them
    (lines ended by CR LF, a value's attribute on a line of its own after a long name), but
    written in large pieces: the framework's writer goes a character at a time through a stream,
    which made a save of thousands of presets cost several times their reading. readsBack tells
    whether the reader gives back exactly these values: not for a name left empty, a value
    that looks like XML (which it checks as XML) or text it would not give back as it is.
*/
void writeSettingsText (SettingsTextOut& out, const juce::StringPairArray& values, bool& readsBack)
{
    readsBack = true;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES";

    if (values.size() == 0)
    {
        out += "/>\r\n";
        return;
    }

    out += '>';
    for (int i = 0; i < values.size(); ++i)
    {
        out += "\r\n  <VALUE name=\"";
        const auto nameStart = out.size() - 7; // from the space before "name"
        const auto& name = values.getAllKeys()[i];
        appendXmlAttributeText (out, name, readsBack);
        out += '"';
        readsBack = readsBack && name.isNotEmpty();

        // The framework wraps before an attribute once the line's attributes pass 60 characters.
        if (out.size() - nameStart > 60)
            out += "\r\n        ";

        out += " val=\"";
        const auto& value = values.getAllValues()[i];
        appendXmlAttributeText (out, value, readsBack);
        readsBack = readsBack && ! value.trimStart().startsWithChar ('<');
        out += "\"/>";
    }
    out += "\r\n</PROPERTIES>\r\n";
}
} // namespace

bool PluginSettingsFile::save()
{
    stopTimer();

    // The values are shared, not copied; the text is made and written without the lock.
    juce::StringPairArray values;
    {
        const juce::ScopedLock guard (getLock());
        values = getAllProperties();
    }

    // No file (a home folder that cannot be used): its folder would be taken as the root.
    if (file == juce::File())
    {
        lastSaveError = "No place for the file is known.";
        return false;
    }

    // Never a folder made where the text of one whose name is not UTF-8 points.
    if (const auto why = whyPlaceCannotBeNamed (file); why.isNotEmpty())
    {
        lastSaveError = "The file's place cannot be named: " + why + ".";
        return false;
    }

    if (! file.getParentDirectory().createDirectory())
    {
        lastSaveError = "The folder \"" + file.getParentDirectory().getFullPathName() + "\" could not be created.";
        return false;
    }

    bool readsBack = false;
    size_t textSize = 0;
    const auto written = replaceUserFile (file, [&] (std::FILE* stream) {
        SettingsTextOut out (stream);
        writeSettingsText (out, values, readsBack);
        out.flush();
        textSize = out.size();
    });
    lastSaveError = written.getErrorMessage();

    if (written.failed())
        return false;

    const juce::ScopedLock guard (getLock());
    needsWriting = false;
    existed = true;
    readsBackAsHeld = readsBack && static_cast<juce::int64> (textSize) <= maxFileBytes;
    return true;
}

bool PluginSettingsFile::saveIfNeeded()
{
    return ! needsToBeSaved() || save();
}

bool PluginSettingsFile::holdsWhatTheFileReads() const
{
    const juce::ScopedLock guard (getLock());
    return readsBackAsHeld && ! needsWriting;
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

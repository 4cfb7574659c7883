#include "zyv_common/core/PluginJsonText.h"

#include "zyv_common/core/PluginNumberText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
/**
    The framework's JSON writer, byte for byte, but into one growing buffer: the framework's
    goes through a stream a byte at a time, which made writing thousands of presets cost more
    than reading them. A double is written with the digits it needs to read back as itself
    where the framework's 15 or 16 are too few (jsonDoubleText).
*/
class JsonTextWriter
{
public:
    JsonTextWriter (bool oneLine, std::string& target, int nestingLimit = std::numeric_limits<int>::max())
        : allOnOneLine (oneLine), out (target), depthLimit (nestingLimit) {}

    /** Whether a reader gives back exactly what was written, as far as told so far (see toJsonText). */
    bool readsBackSame = true;

    void write (const juce::var& v, int indent)
    {
        if (v.isString())
        {
            out += '"';
            writeString (v.toString());
            out += '"';
        }
        else if (v.isVoid())
            out += "null";
        else if (v.isUndefined())
        {
            out += "undefined";
            readsBackSame = false;
        }
        else if (v.isBool())
            out += static_cast<bool> (v) ? "true" : "false";
        else if (v.isDouble())
        {
            const auto d = static_cast<double> (v);
            if (std::isfinite (d))
                writeDouble (d);
            else
            {
                out += "null";
                readsBackSame = false;
            }
        }
        else if (v.isInt() || v.isInt64())
        {
            // A reader gives an int where the magnitude fits in 31 bits, else a 64-bit one.
            const auto n = static_cast<juce::int64> (v);
            const bool small = n > -(juce::int64 (1) << 31) && n < (juce::int64 (1) << 31);
            if (small != v.isInt())
                readsBackSame = false;
            writeInteger (n);
        }
        else if (const auto* array = v.getArray())
            writeArray (*array, indent);
        else if (v.isObject())
        {
            if (auto* object = v.getDynamicObject())
                writeObject (*object, indent);
            else
                readsBackSame = false;
        }
        else
        {
            append (v.toString());
            readsBackSame = false;
        }
    }

private:
    const bool allOnOneLine;
    std::string& out;
    const int depthLimit;
    int depth = 0;
    static constexpr int indentSize = 2;

    void append (const juce::String& s)
    {
        const auto* bytes = s.toRawUTF8();
        out.append (bytes, s.getNumBytesAsUTF8());
    }

    void newLine() { out += "\r\n"; }
    void spaces (int n) { out.append (static_cast<size_t> (juce::jmax (0, n)), ' '); }

    void writeInteger (juce::int64 n)
    {
        char digits[24];
        const auto end = std::to_chars (digits, digits + sizeof (digits), n).ptr;
        out.append (digits, static_cast<size_t> (end - digits));
    }

    void writeDouble (double d)
    {
        const auto start = out.size();
        append (jsonDoubleText (d));

        // What a reader of JSON text makes of it: the sign apart, the nearest double to the digits.
        const bool negative = out[start] == '-';
        double back = 0;
        const bool read = readJsonDouble (out.data() + start + (negative ? 1 : 0), out.data() + out.size(), back);
        back = negative ? -back : back;
        if (! read || std::memcmp (&back, &d, sizeof (d)) != 0)
            readsBackSame = false;
    }

    void writeEscaped (unsigned int value)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const char text[] = { '\\', 'u', hex[(value >> 12) & 15], hex[(value >> 8) & 15], hex[(value >> 4) & 15], hex[value & 15] };
        out.append (text, sizeof (text));
    }

    void writeString (const juce::String& s)
    {
        auto t = s.getCharPointer();
        bool checked = false;
        for (;;)
        {
            // Plain characters go in runs.
            const auto* from = t.getAddress();
            const auto* to = from;
            for (auto c = static_cast<unsigned char> (*to); c >= 32 && c < 127 && c != '"' && c != '\\'; c = static_cast<unsigned char> (*++to)) {}
            out.append (from, static_cast<size_t> (to - from));
            t = juce::CharPointer_UTF8 (const_cast<char*> (to));

            const auto c = t.getAndAdvance();
            switch (c)
            {
                case 0:    return;
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\u0007"; break; // the framework writes "\a", which no JSON reader takes
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                case '\n': out += "\\n"; break;
                default:
                    // Surrogates, characters past 0xFFFF (written as two escapes) and malformed text may read back otherwise.
                    if (c >= 0xd800 && (c < 0xe000 || c > 0xffff))
                        readsBackSame = false;
                    if (c >= 0x80 && ! checked)
                    {
                        checked = true;
                        if (! juce::CharPointer_UTF8::isValidString (s.toRawUTF8(), static_cast<int> (s.getNumBytesAsUTF8())))
                            readsBackSame = false;
                    }

                    if (juce::CharPointer_UTF16::getBytesRequiredFor (c) > 2)
                    {
                        juce::CharPointer_UTF16::CharType units[2];
                        juce::CharPointer_UTF16 utf16 (units);
                        utf16.write (c);
                        writeEscaped (static_cast<unsigned short> (units[0]));
                        writeEscaped (static_cast<unsigned short> (units[1]));
                    }
                    else
                    {
                        writeEscaped (static_cast<unsigned short> (c));
                    }
                    break;
            }
        }
    }

    /** Counts a level of nesting as a reader with a depth limit does. */
    struct Level
    {
        explicit Level (JsonTextWriter& w) : writer (w)
        {
            if (++writer.depth > writer.depthLimit)
                writer.readsBackSame = false;
        }
        ~Level() { --writer.depth; }
        JsonTextWriter& writer;
    };

    void writeArray (const juce::Array<juce::var>& array, int indent)
    {
        const Level level (*this);
        out += '[';
        if (! array.isEmpty())
        {
            if (! allOnOneLine)
                newLine();

            for (int i = 0; i < array.size(); ++i)
            {
                if (! allOnOneLine)
                    spaces (indent + indentSize);
                write (array.getReference (i), indent + indentSize);

                if (i < array.size() - 1)
                {
                    if (allOnOneLine)
                        out += ", ";
                    else
                    {
                        out += ',';
                        newLine();
                    }
                }
                else if (! allOnOneLine)
                    newLine();
            }

            if (! allOnOneLine)
                spaces (indent);
        }
        out += ']';
    }

    void writeObject (juce::DynamicObject& object, int indent)
    {
        const Level level (*this);
        out += '{';
        if (! allOnOneLine)
            newLine();

        const auto& properties = object.getProperties();
        const int count = properties.size();
        for (int i = 0; i < count; ++i)
        {
            if (! allOnOneLine)
                spaces (indent + indentSize);

            const auto name = properties.getName (i).toString();
            if (name.isEmpty())
                readsBackSame = false;
            out += '"';
            writeString (name);
            out += "\": ";
            write (properties.getValueAt (i), indent + indentSize);

            if (i < count - 1)
            {
                if (allOnOneLine)
                    out += ", ";
                else
                {
                    out += ',';
                    newLine();
                }
            }
            else if (! allOnOneLine)
                newLine();
        }

        if (! allOnOneLine)
            spaces (indent);
        out += '}';
    }
};
} // namespace

juce::String toJsonText (const juce::var& value, bool allOnOneLine, int)
{
    // As the framework's writer, which takes no notice of the decimal places either.
    std::string text;
    JsonTextWriter (allOnOneLine, text).write (value, 0);
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::String toJsonText (const juce::var& value, bool allOnOneLine, int, int depthLimit, bool& readsBackSame)
{
    std::string text;
    JsonTextWriter writer (allOnOneLine, text, depthLimit);
    writer.write (value, 0);
    readsBackSame = writer.readsBackSame && (value.isArray() || value.getDynamicObject() != nullptr); // a reader takes nothing else whole
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

/*
 * Turns a juce::var tree into JSON text and back, for files that hold preset store entries.
 * Writing goes from writeFile through toFileText into writeValue, which calls itself for nested
 * arrays and objects. Importing goes from importInto through readFile into parseText. The
 * functions share no state, and failures travel up as a juce::Result before the caller's var has
 * been changed.
 */
#include "zyv_loudness/presets/LoudnessPresetFiles.h"
#include "zyv_common/core/PluginFileWrite.h"

#include "zyv_common/processor/PluginUserFiles.h"

#include "zyv_common/processor/PluginJson.h"

#include <cmath>
#include <cstdio>

namespace
{
const char* const lineEnd = "\r\n";

void writeIndent (juce::MemoryOutputStream& out, int level)
{
    out.writeRepeatedByte (' ', static_cast<size_t> (level * 2));
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';

    // getAndAdvance moves p past one whole character, so start has to be kept: the bytes between
    // the two are that character's UTF-8 form, two of them for an "é".
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto start = p;
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\t': out << "\\t"; break;
            case '\n': out << "\\n"; break;
            case '\f': out << "\\f"; break;
            case '\r': out << "\\r"; break;
            // Other control characters become a four-digit escape: code 1 gives hex "1", padded to
            // "0001".
            default:
                if (c < 32)
                    out << "\\u" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 4);
                else
                    out.write (start.getAddress(), static_cast<size_t> (p.getAddress() - start.getAddress())); // UTF-8 unchanged
                break;
        }
    }

    out << '"';
}

// level is the depth of the line the value stands on. The opening bracket gets no indent here, as
// the caller has already written the indent or the key; members go one level deeper and the
// closing bracket returns to level.
void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int level)
{
    if (value.isVoid() || value.isUndefined())
        out << "null";
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        out << LoudnessPresetFiles::formatNumber (static_cast<double> (value));
    else if (value.isString())
        writeString (out, value.toString());
    else if (const auto* array = value.getArray())
    {
        // An empty array stays on one line, while an empty object below still takes two.
        if (array->isEmpty())
        {
            out << "[]";
            return;
        }

        out << '[' << lineEnd;

        for (int i = 0; i < array->size(); ++i)
        {
            writeIndent (out, level + 1);
            writeValue (out, array->getReference (i), level + 1);
            // The comma goes between elements only, since JSON allows none after the last.
            out << (i + 1 < array->size() ? "," : "") << lineEnd;
        }

        writeIndent (out, level);
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        out << '{' << lineEnd;

        for (int i = 0; i < properties.size(); ++i)
        {
            writeIndent (out, level + 1);
            writeString (out, properties.getName (i).toString());
            out << ": ";
            writeValue (out, properties.getValueAt (i), level + 1);
            out << (i + 1 < properties.size() ? "," : "") << lineEnd;
        }

        writeIndent (out, level);
        out << '}';
    }
    else
        out << "null"; // methods and binary data have no JSON form
}

} // namespace

//==============================================================================
juce::String LoudnessPresetFiles::formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    const auto magnitude = std::abs (value);

    // Must come before the exponent branch, which zero would otherwise enter as a magnitude below
    // 1.0e-5. Negative zero compares equal too and loses its sign.
    if (magnitude == 0.0)
        return "0.0";

    char buffer[64];

    // Both limits are inclusive. 1.5e7 prints as "1.500000000000000e+07"; the mantissa trims to
    // "1.5" and the exponent to "7", giving "1.5e7". 1.0e6 trims down to "1." and then "1", giving
    // "1e6".
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
    {
        // Mantissa without trailing zeros, exponent without its sign's plus and leading zeros.
        std::snprintf (buffer, sizeof (buffer), "%.15e", value);
        juce::String text (buffer);
        auto mantissa = text.upToFirstOccurrenceOf ("e", false, false);
        auto exponent = text.fromFirstOccurrenceOf ("e", false, false);

        if (mantissa.containsChar ('.'))
            mantissa = mantissa.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        // The sign is read before the trimming removes it. An exponent of zeros only would trim to
        // nothing, hence the "0" fallback.
        const bool negative = exponent.startsWithChar ('-');
        exponent = exponent.trimCharactersAtStart ("+-").trimCharactersAtStart ("0");
        return mantissa + "e" + (negative ? "-" : "") + (exponent.isEmpty() ? "0" : exponent);
    }

    if (value == std::floor (value))
        return juce::String (value, 1);

    // Trimming stops at the decimal point, so zeros of the whole part survive. 2.9999999999999996
    // is no whole number but prints as "3.000000000000000", trims to "3." and gets its "0" back.
    std::snprintf (buffer, sizeof (buffer), "%.15f", value);
    auto text = juce::String (buffer).trimCharactersAtEnd ("0");
    return text.endsWithChar ('.') ? text + "0" : text;
}

// The text ends at the closing bracket, with no line end after it.
juce::String LoudnessPresetFiles::toFileText (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value, 0);
    return out.toUTF8();
}

juce::Result LoudnessPresetFiles::writeFile (const juce::File& file, const juce::var& entries)
{
    const auto text = toFileText (entries);
    // The length is in UTF-8 bytes, not characters, and the pointer belongs to text, which must
    // outlive the call.
    return writeDocument (file, text.toRawUTF8(), text.getNumBytesAsUTF8(), PluginDocumentKind::jsonText);
}

juce::Result LoudnessPresetFiles::parseText (const juce::String& text, juce::var& entries)
{
    juce::var parsed;
    juce::String numberRefusal;

    // Well-formed JSON whose top level is an object or a single value fails here as well. entries
    // is assigned only after this check, so a failure leaves it as it was.
    if (! parseJsonWithinDepth (text, maxJsonDepth, parsed, &numberRefusal) || ! parsed.isArray())
    {
        // A number that nothing holds is named: the user can mend it in the file.
        const auto message = numberRefusal.isEmpty() ? juce::String (parseFailedMessage)
                                                     : juce::String (parseFailedMessage) + ": it holds " + numberRefusal;
        juce::Logger::writeToLog (message);
        return juce::Result::fail (message);
    }

    entries = parsed;
    return juce::Result::ok();
}

juce::Result LoudnessPresetFiles::readFile (const juce::File& file, juce::var& entries)
{
    // Only a regular file, within the limit: a FIFO would block and a device never end.
    juce::MemoryBlock data;
    if (const auto read = readUserFile (file, maxFileBytes, data); read.failed())
        return read;

    return parseText (data.toString(), entries);
}

juce::Result LoudnessPresetFiles::importInto (const juce::File& file, juce::var& storeArray)
{
    juce::var entries;
    const auto read = readFile (file, entries);
    if (read.failed())
        return read;

    // A store that holds something else, such as nothing yet, is replaced by an empty array, but
    // only once the file has been read successfully.
    if (! storeArray.isArray())
        storeArray = juce::Array<juce::var>();

    // getArray cannot be null here, since parseText succeeds only for arrays. Names are not
    // compared, so an entry whose name is already in the store is added beside it.
    for (const auto& entry : *entries.getArray())
        storeArray.append (entry);

    return juce::Result::ok();
}

/*
 * Checks, reads and writes decimal numbers as text. jsonDoubleText leads the writing side: it
 * keeps the framework's text if readJsonDouble and frameworkReadsDoubleAs both give back the same
 * bits, and otherwise builds its own with std::to_chars. Both readers work on a begin/end range
 * without a sign, so the writer skips a minus and compares magnitudes.
 */
#include "zyv_common/core/PluginNumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

bool isDecimalNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            ++n;
        return n;
    };

    if (*p == '+' || *p == '-')
        ++p;

    int mantissa = digits();

    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }

    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" do not.
    if (mantissa == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (digits() == 0)
            return false;
    }

    return p.isEmpty();
}

bool readJsonDouble (const char* begin, const char* end, double& value)
{
    double read = 0;
    const auto result = std::from_chars (begin, end, read);
    // from_chars also takes "-1", "inf" and "nan"; asking for a digit in front refuses them. value
    // stays untouched on failure.
    if (result.ec != std::errc() || result.ptr != end || begin == end || *begin < '0' || *begin > '9')
        return false;

    value = read;
    return true;
}

bool frameworkReadsDoubleAs (const char* begin, const char* end, double value)
{
    // The common text (few digits, a modest exponent) it reads as exactly as any reader; only the rest is tried.
    int counted = 0, exponent = 0;
    bool started = false, point = false;
    auto p = begin;
    for (; p < end && ((*p >= '0' && *p <= '9') || (*p == '.' && ! point)); ++p)
    {
        if (*p == '.')
            point = true;
        else if (point || started || *p != '0')
        {
            // Zeros at the front of the whole part are skipped, those after the point are not:
            // 0.00012345678901234567 counts 20, above the limit of 18 below, so it is put through
            // the framework's reader.
            started = true;
            ++counted;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            exponent = std::min (exponent * 10 + (*p - '0'), 1000); // the sign aside: beyond any double's either way
    }

    if (counted <= 18 && exponent <= 290 && std::isfinite (value) && (value == 0 || std::abs (value) >= 1.0e-290))
        return true;

    auto text = juce::String (juce::CharPointer_UTF8 (begin), juce::CharPointer_UTF8 (end)).getCharPointer();
    const auto read = juce::CharacterFunctions::readDoubleValue (text);
    // Bits are compared, so -0.0 does not pass for 0.0.
    return std::memcmp (&read, &value, sizeof (double)) == 0;
}

juce::String jsonDoubleText (double value)
{
    const auto framework = juce::var (value).toString();
    const auto* raw = framework.toRawUTF8();
    const auto* rawEnd = raw + framework.getNumBytesAsUTF8();
    const auto* digits = *raw == '-' ? raw + 1 : raw;
    const auto magnitude = std::abs (value);
    double back = 0;

    // The framework keeps 15 or 16 digits: 0.30000000000000004 would read back as 0.3, and DBL_MAX as infinity.
    if (readJsonDouble (digits, rawEnd, back) && std::memcmp (&back, &magnitude, sizeof (double)) == 0
        && frameworkReadsDoubleAs (digits, rawEnd, magnitude))
        return framework;

    char text[40];
    auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    const auto* start = text[0] == '-' ? text + 1 : text;

    // Many zeros after the point (0.00012345678901234567) the framework's reader cuts short.
    if (! frameworkReadsDoubleAs (start, end, magnitude))
        end = std::to_chars (text, text + sizeof (text), value, std::chars_format::scientific).ptr;

    // to_chars writes 5.0 as "5"; the added ".0" keeps it a double. Its shortest form takes at
    // most 24 characters, so text has room for two more.
    if (std::find_if (text, end, [] (char c) { return c == '.' || c == 'e'; }) == end)
    {
        *end++ = '.';
        *end++ = '0';
    }
    return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (end));
}

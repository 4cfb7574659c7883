/*
 * Converts slider values to text and typed text back to numbers. Each text reader trims the input
 * into a local string and parses views into it, so that string has to outlive the views. Whatever
 * the strict helpers reject becomes 0, which a caller cannot tell from a typed zero.
 */
#include "zyv_common/params/PluginValueText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace
{
    std::string trimmed (const juce::String& text)
    {
        return text.trim().toStdString();
    }

    // A whole number text in the C locale; false for anything else, infinities and NaN included.
    bool readNumber (std::string_view text, double& value)
    {
        if (text.empty())
            return false;

        // from_chars accepts a leading minus but no plus, so "+4" needs this step to read as 4. A
        // lone "+" leaves an empty range, which from_chars reports as an error.
        if (text.front() == '+')
            text.remove_prefix (1);

        const auto* end = text.data() + text.size();
        const auto result = std::from_chars (text.data(), end, value, std::chars_format::general);
        // "4x" stops at the x and fails the end test; "inf" parses and fails the last one. The
        // value may be overwritten even on false, so callers must check the result.
        return result.ec == std::errc() && result.ptr == end && std::isfinite (value);
    }

    // One or two decimal digits.
    bool readTimeField (std::string_view text, int& value)
    {
        if (text.empty() || text.size() > 2)
            return false;

        value = 0;
        for (const auto c : text)
        {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    }
}

namespace PluginValueText
{
    juce::String plainToText (double value)
    {
        return juce::String (value);
    }

    juce::String ratioToText (double value)
    {
        return juce::String (value, 2) + ":1";
    }

    double textToRatio (const juce::String& text)
    {
        const auto whole = trimmed (text);
        std::string_view view (whole);
        double value = 0.0;

        // "4.00:1" leaves "4.00" and gives 4.
        if (view.size() > 2 && view.substr (view.size() - 2) == ":1" && readNumber (view.substr (0, view.size() - 2), value))
            return value;
        return readNumber (view, value) ? value : 0.0;
    }

    juce::String inverseRatioToText (double value)
    {
        return "1:" + juce::String (value, 2);
    }

    double textToInverseRatio (const juce::String& text)
    {
        const auto whole = trimmed (text);
        std::string_view view (whole);
        double value = 0.0;

        if (view.size() > 2 && view.substr (0, 2) == "1:" && readNumber (view.substr (2), value))
            return value;
        return readNumber (view, value) ? value : 0.0;
    }

    double timeTextToSeconds (const juce::String& text)
    {
        const auto whole = trimmed (text);
        std::string_view view (whole);

        const auto first = view.find (':');
        if (first == std::string_view::npos)
            return 0.0;
        const auto second = view.find (':', first + 1);
        if (second == std::string_view::npos)
            return 0.0;

        int hours = 0, minutes = 0, seconds = 0;
        // A third colon ends up in the last field, which rejects it.
        if (! readTimeField (view.substr (0, first), hours)
            || ! readTimeField (view.substr (first + 1, second - first - 1), minutes)
            || ! readTimeField (view.substr (second + 1), seconds))
            return 0.0;

        // "1:02:03" gives 3600 + 120 + 3 = 3723; minutes and seconds may exceed 59, so "0:90:00"
        // gives 5400.
        return hours * 3600.0 + minutes * 60.0 + seconds;
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <iomanip>
#include <locale>
#include <sstream>

/** Number texts of the file-check reports, always in the classic locale. */
namespace fileCheckText
{
    /** Fixed-point with the given decimals; a negative value keeps its sign when it prints as zero. */
    inline juce::String fixed (double value, int decimals)
    {
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out << std::fixed << std::setprecision (decimals) << value;
        return juce::String (out.str());
    }

    /** Six significant digits, no trailing zeros, no point for whole numbers. */
    inline juce::String general (double value)
    {
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out << value;
        return juce::String (out.str());
    }
}

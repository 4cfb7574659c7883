#pragma once

#include <juce_core/juce_core.h>

/** The frequency weightings the system judges loudness under; the values index the contour tables. */
struct LoudnessContourType
{
    enum Type : int
    {
        LOUDNESS_CONTOUR_NONE = 0,
        LOUDNESS_CONTOUR_K_WEIGHTING = 1,
        LOUDNESS_CONTOUR_ECMA418 = 2,
        LOUDNESS_CONTOUR_ISO226_2003 = 3,
        LOUDNESS_CONTOUR_ISO226_2023 = 4,
        LOUDNESS_CONTOUR_FLETCHER_MUNSON = 5,
        LOUDNESS_CONTOUR_ITU468 = 6,
        LOUDNESS_CONTOUR_A_WEIGHTING = 7,
        LOUDNESS_CONTOUR_C_WEIGHTING = 8,
        LOUDNESS_CONTOUR_COUNT = 9
    };

    /** True for the equal-loudness contours, whose gain depends on the listening level. */
    static constexpr bool isEqualLoudness (int type) noexcept
    {
        return type == LOUDNESS_CONTOUR_ISO226_2003
            || type == LOUDNESS_CONTOUR_ISO226_2023
            || type == LOUDNESS_CONTOUR_FLETCHER_MUNSON;
    }
};

/** The identifier of a contour type as presets and analysis files write it; "none" for unknown values. */
juce::String getContourTypeName (int type);

/** Reads a contour identifier (case, surrounding spaces and '_' for '-' tolerated); false leaves type as it was. */
bool parseContourType (const juce::String& text, int& type);

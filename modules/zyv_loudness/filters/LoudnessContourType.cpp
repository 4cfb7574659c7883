/*
 * Translates contour types to text identifiers and back through one table, so that a name from
 * getContourTypeName parses to the same type again.
 */
#include "zyv_loudness/filters/LoudnessContourType.h"

namespace
{
// The order must follow the enum values, because the type is used directly as the index.
const char* const contourIdentifiers[LoudnessContourType::LOUDNESS_CONTOUR_COUNT] = {
    "none", "k-weighting", "ecma418", "iso226-2003", "iso226-2023",
    "fletcher-munson", "itu468", "a-weighting", "c-weighting"
};
} // namespace

juce::String getContourTypeName (int type)
{
    if (type < 0 || type >= LoudnessContourType::LOUDNESS_CONTOUR_COUNT)
        return contourIdentifiers[LoudnessContourType::LOUDNESS_CONTOUR_NONE];

    return contourIdentifiers[type];
}

bool parseContourType (const juce::String& text, int& type)
{
    // " Fletcher_Munson " becomes "fletcher-munson", the spelling in the table; spaces inside the
    // text stay and prevent a match.
    const auto key = text.trim().toLowerCase().replaceCharacter ('_', '-');

    for (int i = 0; i < LoudnessContourType::LOUDNESS_CONTOUR_COUNT; ++i)
    {
        if (key == contourIdentifiers[i])
        {
            type = i;
            return true;
        }
    }

    // Older files wrote these spellings.
    if (key == "flat" || key == "off")
    {
        type = LoudnessContourType::LOUDNESS_CONTOUR_NONE;
        return true;
    }

    if (key == "ecma" || key == "ecma-418")
    {
        type = LoudnessContourType::LOUDNESS_CONTOUR_ECMA418;
        return true;
    }

    return false;
}

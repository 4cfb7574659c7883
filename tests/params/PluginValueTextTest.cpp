/*
 * Checks the conversion between numbers and their display text for ratios, inverse ratios and
 * clock times. Every row of one table goes through all three readers, so it also shows that a
 * reader refuses text meant for another. A second test sends written text back through the
 * matching reader.
 */
#include "zyv_common/params/PluginValueText.h"

#include <gtest/gtest.h>

namespace
{
struct ReadCase
{
    const char* text;
    double ratio, inverseRatio, seconds;
};

// Zero means the text was refused. A bare "4" suits both ratio readers, "1:4" the inverse one
// alone. "01:02:03" is 1 * 3600 + 2 * 60 + 3 = 3723 seconds.
const ReadCase readCases[] = {
    { "4:1",        4.0,  0.0,  0.0 },
    { "4",          4.0,  4.0,  0.0 },
    { " 2.5:1 ",    2.5,  0.0,  0.0 },
    { "1:4",        0.0,  4.0,  0.0 },
    { "1:1",        1.0,  1.0,  0.0 },
    { "4:1junk",    0.0,  0.0,  0.0 },
    { "4x",         0.0,  0.0,  0.0 },
    { "4,5",        0.0,  0.0,  0.0 },
    { "",           0.0,  0.0,  0.0 },
    { "ratio",      0.0,  0.0,  0.0 },
    { "inf",        0.0,  0.0,  0.0 },
    { "nan:1",      0.0,  0.0,  0.0 },
    { "01:02:03",   0.0,  0.0,  3723.0 },
    { "1:2:3",      0.0,  0.0,  3723.0 },
    { "12:34",      0.0,  0.0,  0.0 },
    { "01:02:03x",  0.0,  0.0,  0.0 },
    { "100:00:00",  0.0,  0.0,  0.0 },
    { "01:-2:03",   0.0,  0.0,  0.0 },
    { "::",         0.0,  0.0,  0.0 },
};
} // namespace

TEST (PluginValueText, ReadersTakeTheWholeTextOrGiveZero)
{
    for (const auto& c : readCases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_DOUBLE_EQ (PluginValueText::textToRatio (c.text), c.ratio);
        EXPECT_DOUBLE_EQ (PluginValueText::textToInverseRatio (c.text), c.inverseRatio);
        EXPECT_DOUBLE_EQ (PluginValueText::timeTextToSeconds (c.text), c.seconds);
    }
}

TEST (PluginValueText, WritersAndTheirReadersAgree)
{
    EXPECT_EQ (PluginValueText::ratioToText (4.0), "4.00:1");
    EXPECT_EQ (PluginValueText::inverseRatioToText (4.0), "1:4.00");
    EXPECT_EQ (PluginValueText::plainToText (512.0), juce::String (512.0));

    // The text has two decimals, so values with at most two, such as 1.25, come back exactly.
    for (const double value : { 1.0, 1.25, 3.5, 20.0 })
    {
        EXPECT_DOUBLE_EQ (PluginValueText::textToRatio (PluginValueText::ratioToText (value)), value);
        EXPECT_DOUBLE_EQ (PluginValueText::textToInverseRatio (PluginValueText::inverseRatioToText (value)), value);
    }
}

// The standalone's entry refuses an argument that is not UTF-8 before the framework reads it: the
// judge of UTF-8 and the refusal's text.
#include "zyv_common/core/PluginCommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string encode (char32_t c)
{
    std::string s;
    if (c < 0x80)
        s += static_cast<char> (c);
    else if (c < 0x800)
        s += { static_cast<char> (0xC0 | (c >> 6)), static_cast<char> (0x80 | (c & 0x3F)) };
    else if (c < 0x10000)
        s += { static_cast<char> (0xE0 | (c >> 12)), static_cast<char> (0x80 | ((c >> 6) & 0x3F)), static_cast<char> (0x80 | (c & 0x3F)) };
    else
        s += { static_cast<char> (0xF0 | (c >> 18)), static_cast<char> (0x80 | ((c >> 12) & 0x3F)),
               static_cast<char> (0x80 | ((c >> 6) & 0x3F)), static_cast<char> (0x80 | (c & 0x3F)) };
    return s;
}
} // namespace

TEST (ArgumentUtf8, EveryCodePointIsTakenAndEverySurrogateRefused)
{
    for (char32_t c = 1; c <= 0x10FFFF; ++c)
    {
        const auto text = "a" + encode (c) + "b";
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        ASSERT_EQ (findNonUtf8Byte (text.c_str()), surrogate ? 1 : -1) << std::hex << static_cast<unsigned> (c);
    }
}

TEST (ArgumentUtf8, FindsTheFirstByteThatIsNotUtf8)
{
    const struct
    {
        const char* text;
        std::ptrdiff_t first;
    } cases[] = {
        { "", -1 },
        { "plain", -1 },
        { "\x80", 0 },
        { "\x80\x80\x80\x80\x80\x80", 0 },
        { "caf\xe9.wav", 3 },
        { "\xbf", 0 },
        { "\xff", 0 },
        { "\xfe", 0 },
        { "ok\xc3", 2 },             // cut at the end
        { "ok\xe2\x82", 2 },         // cut at the end
        { "ok\xf0\x9f\x98", 2 },     // cut at the end
        { "\xe2\x82" "a", 0 },       // cut before other text
        { "\xc3\xc3\xa9", 0 },       // a lead byte where a continuation belongs
        { "\xc0\x80", 0 },           // overlong NUL
        { "\xc1\xbf", 0 },           // overlong U+007F
        { "\xe0\x9f\xbf", 0 },       // overlong U+07FF
        { "\xf0\x8f\xbf\xbf", 0 },   // overlong U+FFFF
        { "\xed\xa0\x80", 0 },       // U+D800
        { "\xed\xbf\xbf", 0 },       // U+DFFF
        { "\xf4\x90\x80\x80", 0 },   // U+110000
        { "\xf5\x80\x80\x80", 0 },
        { "\xf8\x88\x80\x80\x80", 0 },
        { "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", -1 }, // U+0080, U+D7FF, U+E000, U+FFFF, U+10FFFF
        { "\xc3\xa9\xf0\x9f\x98\x80\x80", 6 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (findNonUtf8Byte (c.text), c.first) << c.text;
}

TEST (ArgumentUtf8, TheRefusalNamesTheFirstArgumentItsByteAndShowsTheRest)
{
    const char* const argv[] = { "\xff program", "--check-file=a.wav", "--check-json=\xe9t\xc3\xa9\x80.json", "\x80" };
    EXPECT_EQ (findNonUtf8Argument (2, argv), 0); // the program's own name is not an argument
    EXPECT_EQ (findNonUtf8Argument (4, argv), 2);
    EXPECT_EQ (describeNonUtf8Argument (2, argv[2]),
               "Argument 2 is not UTF-8 text (byte 14 is not): --check-json=\\xE9t\xc3\xa9\\x80.json\n"
               "Arguments are read as UTF-8 text; a file whose name is in another encoding must be renamed first.\n");
}

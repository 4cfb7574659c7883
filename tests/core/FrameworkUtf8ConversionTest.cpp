// The framework's UTF-8 conversion (as patched in third_party/juce-patches) over bytes that are not
// UTF-8, as names from the system bring them: every way in measures what it copies, writes nothing
// past its block and gives text it reads back the same, each ill-formed part read as one U+FFFD;
// the forms the framework itself writes (surrogates, values past U+10FFFF) read back as written.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
const std::string fffd = "\xef\xbf\xbd";

std::string times (const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Case
{
    std::string bytes;
    std::string expected;
};

std::vector<Case> cases()
{
    return {
        { "x" + times ("\x80", 12), "x" + times (fffd, 12) },
        { times ("\x80", 6) + "r.json", times (fffd, 6) + "r.json" },
        { "rep-" + times ("\x80", 12) + ".json", "rep-" + times (fffd, 12) + ".json" },
        { "/tmp/caf\xe9/r", "/tmp/caf" + fffd + "/r" },
        { times ("\xe9", 40), times (fffd, 40) },
        { "ok\xc3", "ok" + fffd },                        // cut at the end
        { "ok\xe2\x82", "ok" + fffd },
        { "ok\xf0\x9f\x98", "ok" + fffd },
        { "\xe2\x82" "a", fffd + "a" },                    // cut before other text
        { "\xc3\xc3\xa9", fffd + "\xc3\xa9" },             // a lead byte where a continuation belongs
        { "\xc0\x80", times (fffd, 2) },                   // overlong NUL
        { "\xc1\xbf", times (fffd, 2) },
        { "\xe0\x9f\xbf", times (fffd, 3) },               // overlong U+07FF
        { "\xf0\x8f\xbf\xbf", times (fffd, 4) },           // overlong U+FFFF
        { "\xf8\x88\x80\x80\x80", times (fffd, 5) },
        { "\xfe\xff", times (fffd, 2) },
        { "\xc2\x80\xed\x9f\xbf\xee\x80\x80" + fffd + "\xf4\x8f\xbf\xbf\xf0\x9f\x98\x80",
          "\xc2\x80\xed\x9f\xbf\xee\x80\x80" + fffd + "\xf4\x8f\xbf\xbf\xf0\x9f\x98\x80" }, // well-formed stays as it is
    };
}

std::string shown (const std::string& s)
{
    std::string out;
    for (const auto c : s)
    {
        char hex[5];
        std::snprintf (hex, sizeof (hex), "\\x%02X", static_cast<unsigned> (static_cast<unsigned char> (c)));
        out += hex;
    }
    return out;
}

/** The properties every converted text keeps: its content, one measure for every way it is read,
    and the same text when it is read again. */
void expectConverted (const juce::String& s, const std::string& expected, const std::string& how)
{
    SCOPED_TRACE (how);
    const auto* raw = s.toRawUTF8();
    EXPECT_EQ (std::string (raw), expected);
    EXPECT_EQ (s.getNumBytesAsUTF8(), std::strlen (raw));
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (raw)), s);
    EXPECT_EQ (juce::String (s.toUTF32()), s);
    EXPECT_EQ (juce::String (s.toUTF16()), s);
    EXPECT_EQ (static_cast<size_t> (s.length()), juce::CharPointer_UTF32 (s.toUTF32()).length());
}
} // namespace

TEST (Utf8Conversion, EveryWayInGivesTheSameWellFormedText)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (shown (c.bytes));
        const auto* bytes = c.bytes.c_str();
        // Without a terminating null behind it, as a read or a link's target comes.
        const std::vector<char> unterminated (c.bytes.begin(), c.bytes.end());

        expectConverted (juce::String (juce::CharPointer_UTF8 (bytes)), c.expected, "from a null-terminated text");
        expectConverted (juce::String::fromUTF8 (bytes), c.expected, "fromUTF8");
        expectConverted (juce::String::fromUTF8 (unterminated.data(), static_cast<int> (unterminated.size())), c.expected, "fromUTF8 with a size");
        expectConverted (juce::String (juce::CharPointer_UTF8 (unterminated.data()), juce::CharPointer_UTF8 (unterminated.data() + unterminated.size())),
                         c.expected, "between two pointers");
        expectConverted (juce::String (juce::CharPointer_UTF8 (bytes), 1000), c.expected, "with a character limit");
        expectConverted (juce::String (c.bytes), c.expected, "from a std::string");
        expectConverted (juce::String (juce::StringRef (bytes)), c.expected, "from a StringRef");

        auto appended = juce::String ("a");
        appended.appendCharPointer (juce::CharPointer_UTF8 (bytes));
        expectConverted (appended, "a" + c.expected, "appended");
    }
}

TEST (Utf8Conversion, AnExactBlockIsFilledAndNothingPastIt)
{
    constexpr char guard = 0x5a;

    for (const auto& c : cases())
    {
        SCOPED_TRACE (shown (c.bytes));
        const juce::CharPointer_UTF8 source (c.bytes.c_str());
        const auto measured = juce::CharPointer_UTF8::getBytesRequiredFor (source);
        EXPECT_EQ (measured, c.expected.size());

        std::vector<char> block (measured + 1 + 64, guard);
        juce::CharPointer_UTF8 writer (block.data());
        writer.writeAll (source);
        EXPECT_EQ (std::string (block.data()), c.expected);
        EXPECT_EQ (writer.getAddress(), block.data() + measured);

        for (auto i = measured + 1; i < block.size(); ++i)
            ASSERT_EQ (block[i], guard) << "byte " << i - measured - 1 << " past the block";

        // A smaller buffer takes whole characters and keeps to its size.
        const auto text = juce::String (source);
        for (size_t size = 1; size <= measured + 1; ++size)
        {
            std::vector<char> small (size + 64, guard);
            const auto used = text.copyToUTF8 (small.data(), size);
            EXPECT_LE (used, size);
            EXPECT_EQ (c.expected.compare (0, std::strlen (small.data()), small.data()), 0);
            for (auto i = size; i < small.size(); ++i)
                ASSERT_EQ (small[i], guard) << "byte " << i - size << " past a buffer of " << size;
        }
    }
}

TEST (Utf8Conversion, ReadingAndSteppingAgree)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (shown (c.bytes));
        const juce::CharPointer_UTF8 source (c.bytes.c_str());
        const auto expected = juce::String (juce::CharPointer_UTF8 (c.expected.c_str()));

        // Each character read, one at a time and by stepping, is the one the conversion gave.
        auto stepped = source;
        auto advanced = source;
        int i = 0;

        for (; ! stepped.isEmpty(); ++i)
        {
            ASSERT_LT (i, expected.length());
            EXPECT_EQ (*stepped, expected[i]);
            EXPECT_EQ (advanced.getAndAdvance(), expected[i]);
            ++stepped;
            EXPECT_EQ (stepped.getAddress(), advanced.getAddress());
        }

        EXPECT_EQ (i, expected.length());
        EXPECT_EQ (source.length(), static_cast<size_t> (expected.length()));
        EXPECT_EQ (stepped.getAddress(), c.bytes.c_str() + c.bytes.size());
    }
}

TEST (Utf8Conversion, TheFrameworksOwnFormsReadBackAsWrittenAndItsCheckIsUnchanged)
{
    // What write() makes of a surrogate (the JSON parser's \ud83c) or of a value past U+10FFFF.
    for (const std::string bytes : { "\xed\xa0\xbc\xed\xbe\xb5", "\xed\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xf7\xbf\xbf\xbf" })
    {
        SCOPED_TRACE (shown (bytes));
        const juce::String s (juce::CharPointer_UTF8 (bytes.c_str()));
        EXPECT_EQ (std::string (s.toRawUTF8()), bytes);
        EXPECT_EQ (s.getNumBytesAsUTF8(), bytes.size());
        EXPECT_EQ (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())), s);
    }

    const struct { const char* bytes; bool valid; } checks[] = {
        { "\xc0\x80", true }, { "\xed\xa0\x80", true }, { "\xf4\x90\x80\x80", false }, { "\xf8\x88\x80\x80\x80", false },
        { "\x80", false }, { "ok\xc3", false }, { "\xc3\xa9", true },
    };
    for (const auto& c : checks)
        EXPECT_EQ (juce::CharPointer_UTF8::isValidString (c.bytes, 100), c.valid) << shown (c.bytes);
}

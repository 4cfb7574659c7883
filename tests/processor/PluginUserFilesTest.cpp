// The common readers and writers of the user's files: the settings text reader, the salvage of
// a JSON collection, bounded reads and replacing writes.
#include "zyv_common/processor/PluginJson.h"
#include "zyv_common/processor/PluginSettingsFile.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Passes the length in UTF-8 bytes, not in characters: an é counts as one character but two bytes,
// so a character count would end the text early and make sound input look cut short.
PluginSettingsText parse (const juce::String& text)
{
    return parseSettingsText (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// A folder of its own for one test, removed with everything in it when the object goes out of
// scope. Files made through operator/ are therefore valid only as long as the TempFolder lives.
struct TempFolder
{
    // The member's default initialiser has already run when this body does, so the path is chosen
    // before the folder is created.
    TempFolder() { folder.createDirectory(); }
    // deleteRecursively does not follow symbolic links by default, so links the tests leave here
    // are removed without touching what they point to.
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    // The Uuid keeps test processes running at the same time from sharing a folder.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-user-files-" + juce::Uuid().toString(), {}, false);
};
} // namespace

// Runs a table of whole files through the parser and checks two things for each: which values
// survive, and what the damage text says. The blocks after the table cover results the table has
// no columns for: invalid bytes, repeated names and the value a cut ends inside.
TEST (SettingsText, ValuesReadWholeAndDamageKeepsWhatItDoesNotTouch)
{
    // Leaves the root element open, so each case supplies its own ending or, for the cut files,
    // none.
    const juce::String head ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n");

    struct Case
    {
        const char* what;
        juce::String text;
        juce::StringPairArray expected;
        const char* damage; // part of the damage text; "" when sound
    };

    // Builds the expected values with case-sensitive keys. StringPairArray ignores case by
    // default, and then "a" and "A" would collapse into one entry and the case that tells them
    // apart could not be expressed.
    const auto pairs = [] (std::initializer_list<std::pair<const char*, const char*>> list) {
        juce::StringPairArray a (false);
        for (const auto& [k, v] : list)
            a.set (k, juce::String::fromUTF8 (v));
        return a;
    };

    // The third case shows the entity rules. &#0; and &#x110000; are no usable characters and
    // vanish; &bogus; and the overlong &#123456789; stay as written; &#65 lacks its semicolon and
    // stays too, while &#x41; and &#X42; give A and B. Two cases nest 100000 levels: as elements
    // the value is skipped and the following "b" still read, while as escaped text inside an
    // attribute the value is refused as beyond the limits.
    const Case cases[] = {
        { "the framework's form with entities",
          head + "  <VALUE name=\"a\" val=\"{&quot;x&quot;: 1,&#13;&#10; &lt;&gt;&amp;&apos; &#xE9;}\"/>\n  <VALUE name=\"b\" val=\"\"/>\n</PROPERTIES>\n",
          pairs ({ { "a", "{\"x\": 1,\r\n <>&' \xc3\xa9}" }, { "b", "" } }), "" },
        { "a value held as an element", head + "<VALUE name=\"dev\"><DEVICESETUP rate=\"48000\"><x/></DEVICESETUP></VALUE></PROPERTIES>",
          pairs ({ { "dev", "<DEVICESETUP rate=\"48000\"><x/></DEVICESETUP>" } }), "" },
        { "entities the framework never writes", head + "<VALUE name=\"a\" val=\"&#0;&#x110000;&bogus;&#123456789;&#65&#x41;&#X42;&#13;&#10;&amp&quot\"/></PROPERTIES>",
          pairs ({ { "a", "&bogus;&#123456789;&#65AB\r\n&amp&quot" } }), "" },
        { "an element value keeps its entities as written", head + "<VALUE name=\"dev\"><D name=\"a&amp;&quot;b\" val=\"&#13;\"/></VALUE></PROPERTIES>",
          pairs ({ { "dev", "<D name=\"a&amp;&quot;b\" val=\"&#13;\"/>" } }), "" },
        { "comments and a later value of the same name", head + "<!-- c --><VALUE name=\"a\" val=\"1\"/><VALUE name=\"a\" val=\"2\"/></PROPERTIES>",
          pairs ({ { "a", "1" } }), "\"a\" more than once" },
        { "names told apart by case", head + "<VALUE name=\"a\" val=\"1\"/><VALUE name=\"A\" val=\"2\"/></PROPERTIES>",
          pairs ({ { "a", "1" }, { "A", "2" } }), "" },
        { "a stray <", head + "<VALUE name=\"a\" val=\"1\"/>< <VALUE name=\"b\" val=\"2\"/></PROPERTIES>",
          pairs ({ { "a", "1" }, { "b", "2" } }), "damaged near byte" },
        { "cut inside a value", head + "<VALUE name=\"a\" val=\"1\"/><VALUE name=\"b\" val=\"[1, 2",
          pairs ({ { "a", "1" } }), "cut short" },
        { "cut after a value", head + "<VALUE name=\"a\" val=\"1\"/>", pairs ({ { "a", "1" } }), "cut short" },
        { "a value nested too deep", head + "<VALUE name=\"a\" val=\"1\"/><VALUE name=\"d\">" + juce::String::repeatedString ("<a>", 100000)
                                         + "</VALUE><VALUE name=\"b\" val=\"2\"/></PROPERTIES>",
          pairs ({ { "a", "1" }, { "b", "2" } }), "nests deeper" },
        { "deep XML escaped in a value", head + "<VALUE name=\"d\" val=\"" + juce::String::repeatedString ("&lt;a&gt;", 100000) + "\"/></PROPERTIES>",
          pairs ({}), "beyond the limits" },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + head + "</PROPERTIES>", pairs ({}), "document type" },
        { "another root", "<OTHER><VALUE name=\"a\" val=\"1\"/></OTHER>", pairs ({}), "not a settings file" },
        { "empty", "", pairs ({}), "empty" },
        { "no values", head + "</PROPERTIES>", pairs ({}), "" },
        { "an empty root", "<PROPERTIES/>", pairs ({}), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = parse (c.text);
        // A damaged file must still yield exactly the expected values, so neither a lost value nor
        // an invented one passes.
        EXPECT_EQ (read.values, c.expected) << read.values.getDescription();
        // A sound file must report no damage at all; for the others a fragment is enough, which
        // leaves the rest of the wording free to change.
        if (juce::String (c.damage).isEmpty())
            EXPECT_TRUE (read.damage.isEmpty()) << read.damage;
        else
            EXPECT_TRUE (read.damage.contains (c.damage)) << read.damage;
    }

    // Bytes that are not UTF-8 lose only their value.
    const char invalid[] = "<PROPERTIES><VALUE name=\"a\" val=\"\xff\xfe\"/><VALUE name=\"b\" val=\"2\"/></PROPERTIES>";
    // The subtraction drops the literal's terminating zero, which is not part of the file.
    const auto read = parseSettingsText (invalid, sizeof (invalid) - 1);
    EXPECT_FALSE (read.values.containsKey ("a"));
    EXPECT_EQ (read.values["b"], "2");
    EXPECT_TRUE (read.damage.contains ("not text"));

    // The later values of a name are kept apart, in file order.
    const auto repeated = parse (head + "<VALUE name=\"p\" val=\"1\"/><VALUE name=\"q\" val=\"x\"/><VALUE name=\"p\" val=\"2\"/>"
                                        "<VALUE name=\"p\" val=\"3\"/></PROPERTIES>");
    // The first value of a name wins, and the later ones go to the repeated list instead of
    // replacing it.
    EXPECT_EQ (repeated.values["p"], "1");
    // Asserted rather than expected, because the next lines index the list and must not run past
    // its end.
    ASSERT_EQ (repeated.repeated.size(), 2u);
    EXPECT_EQ (repeated.repeated[0], std::make_pair (juce::String ("p"), juce::String ("2")));
    EXPECT_EQ (repeated.repeated[1], std::make_pair (juce::String ("p"), juce::String ("3")));

    // The value a cut ends inside is kept apart, as far as it went.
    const auto cut = parse (head + "<VALUE name=\"presets\" val=\"{&quot;presets&quot;: [1, 2");
    // The unfinished value appears under its own fields with its entities already decoded: &quot;
    // has become a plain quote although the closing quote of the attribute never came.
    EXPECT_EQ (cut.cutShortName, "presets");
    EXPECT_EQ (cut.cutShortValue, "{\"presets\": [1, 2");
}

// Builds random attribute values from pieces whose decoded form is known, so the expected text
// grows alongside the raw text without a second decoder in the test. Each value is parsed between
// two others, then some are read from a file, cut short or spoiled with an invalid byte.
TEST (SettingsText, EntitiesReadTheSameWhereverTheyFallInValuesOfAnyLength)
{
    // Pieces of raw attribute text and what they read as; no piece runs on into the next.
    struct Piece
    {
        const char* raw;
        const char* read;
    };
    // Holds valid entities, ones that stay as written and plain runs up to 36 characters long. The
    // unterminated ones end in a space, so a following piece can't complete them: "&#65 " before
    // "x" still reads as "&#65 x".
    const Piece pieces[] = { { "&quot;", "\"" }, { "&#13;&#10;", "\r\n" }, { "&#10;", "\n" }, { "&#13;", "\r" }, { "&amp;", "&" },
                             { "&lt;", "<" }, { "&gt;", ">" }, { "&apos;", "'" }, { "&#xE9;", "\xc3\xa9" }, { "&#233;", "\xc3\xa9" },
                             { "&#x1F600;", "\xf0\x9f\x98\x80" }, { "&#0;", "" }, { "&bogus;", "&bogus;" }, { "&#65 ", "&#65 " },
                             { "&amp ", "&amp " }, { "& ", "& " }, { "\xc3\xa9", "\xc3\xa9" }, { "      ", "      " }, { "x", "x" },
                             { "Fparameter12", "Fparameter12" }, { ": 12.5,", ": 12.5," }, { "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789" } };

    // A fixed seed makes each run build the same values, so a failing round can be repeated.
    juce::Random random (47);
    // Appends count random pieces to both strings. When cuts is given, it also records the raw
    // length after each piece, which gives positions that never fall inside an entity or a UTF-8
    // sequence.
    const auto value = [&] (int count, char quote, std::string& raw, std::string& read, std::vector<size_t>* cuts = nullptr) {
        for (int i = 0; i < count; ++i)
        {
            // About one piece in forty is the quote character that does not delimit the value,
            // which must not end it.
            if (random.nextInt (40) == 0)
            {
                // The other quote stands for itself.
                raw += quote == '"' ? '\'' : '"';
                read += quote == '"' ? '\'' : '"';
            }
            else
            {
                const auto& piece = pieces[random.nextInt (static_cast<int> (std::size (pieces)))];
                raw += piece.raw;
                read += piece.read;
            }
            if (cuts != nullptr)
                cuts->push_back (raw.size());
        }
    };

    // Passes the byte count along, so the conversion does not have to measure the string for its
    // terminator.
    const auto fromBytes = [] (const std::string& bytes) { return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())); };
    TempFolder temp;
    const auto file = temp / "long.settings";

    // Short values are read a byte at a time, long ones in blocks: the same text reads the same,
    // and the values before and after a long one are left whole. The longest is kept in the
    // file's own bytes when read from a file.
    for (int round = 0; round < 300; ++round)
    {
        // Every third round delimits attributes with single quotes, starting with round 0, so the
        // longest value is among them.
        const auto quote = round % 3 == 0 ? '\'' : '"';
        // Round 0 takes 300000 pieces, rounds 1 to 149 fewer than 40, and the rest fewer than 400,
        // so values fall on both sides of the switch from single bytes to blocks.
        const auto count = round == 0 ? 300000 : round < 150 ? random.nextInt (40) : random.nextInt (400);
        std::string before, beforeRead, raw, read, after, afterRead;
        value (random.nextInt (30), quote, before, beforeRead);
        value (count, quote, raw, read);
        value (random.nextInt (30), quote, after, afterRead);

        // The long value's element has val before name, so the parser can't depend on knowing the
        // name when it meets the value.
        const auto text = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"before\" val=") + quote
                        + before + quote + "/>\n  <VALUE val=" + quote + raw + quote + " name=\"long\"/>\n  <VALUE name=\"after\" val=" + quote
                        + after + quote + "/>\n</PROPERTIES>\n";
        SCOPED_TRACE ("round " + std::to_string (round) + ", " + std::to_string (raw.size()) + " bytes");

        const auto parsed = parseSettingsText (text.data(), text.size());
        // Unknown and unterminated entities are kept as text and do not count as damage.
        EXPECT_TRUE (parsed.damage.isEmpty()) << parsed.damage;
        EXPECT_EQ (parsed.values["before"], fromBytes (beforeRead));
        EXPECT_EQ (parsed.values["long"], fromBytes (read));
        EXPECT_EQ (parsed.values["after"], fromBytes (afterRead));

        // Six rounds (0, 50, 100, 150, 200 and 250) also go through a real file. Round 0 is among
        // them, so the longest value takes that path.
        if (round % 50 == 0)
        {
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
            PluginSettingsFile settings (file);
            EXPECT_TRUE (settings.getDamage().isEmpty()) << settings.getDamage();
            EXPECT_EQ (settings.getValue ("before"), fromBytes (beforeRead));
            EXPECT_EQ (settings.getValue ("long"), fromBytes (read));
            EXPECT_EQ (settings.getValue ("after"), fromBytes (afterRead));
        }
    }

    // A file cut inside a long value keeps what it read of it; bytes that are not text cost the value only.
    std::string raw, read;
    std::vector<size_t> cuts;
    value (3000, '"', raw, read, &cuts);
    const std::string head ("<PROPERTIES><VALUE name=\"a\" val=\"1\"/><VALUE name=\"presets\" val=\"");
    for (int i = 0; i < 20; ++i)
    {
        // Picks one of the 3000 recorded piece ends. A cut inside an entity such as "&quo" would
        // leave a tail that has no counterpart in the decoded text.
        const auto piece = static_cast<size_t> (random.nextInt (static_cast<int> (cuts.size())));
        const auto text = head + raw.substr (0, cuts[piece]);
        const auto cut = parseSettingsText (text.data(), text.size());
        // Closes the same text properly and uses its value as the expectation. The 16 is the byte
        // length of the ending added here: a quote, "/>" and the 13 characters of the closing tag.
        // It must change if that ending does.
        const auto whole = parseSettingsText ((text + "\"/></PROPERTIES>").data(), text.size() + 16);
        EXPECT_EQ (cut.cutShortName, "presets");
        EXPECT_EQ (cut.cutShortValue, whole.values["presets"]);
        EXPECT_EQ (cut.values["a"], "1");
        EXPECT_TRUE (cut.damage.contains ("cut short")) << cut.damage;
    }

    // Places the invalid byte in the middle of a long value and follows it with another long one,
    // so the parser has to find the end of the bad value before it can read "b" whole.
    const auto bad = head + raw + "\xff" + raw + "\"/><VALUE name=\"b\" val=\"" + raw + "\"/></PROPERTIES>";
    const auto read2 = parseSettingsText (bad.data(), bad.size());
    EXPECT_FALSE (read2.values.containsKey ("presets"));
    EXPECT_EQ (read2.values["a"], "1");
    EXPECT_EQ (read2.values["b"], fromBytes (read));
    EXPECT_TRUE (read2.damage.contains ("not text")) << read2.damage;
}

// The expectation comes from the framework's own UTF-8 check on the same bytes, not from a list of
// valid sequences kept here. The parser must keep a value exactly when that check accepts it.
TEST (SettingsText, AValueIsTextExactlyWhenTheFrameworksCheckSaysSo)
{
    // Long runs of ASCII with sequences, stray bytes and zero bytes anywhere among them.
    const std::string pieces[] = { "abcdefgh", "x", " ", std::string (1, '\0'), "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xed\xa0\x80", "\x80", "\xbf", "\xc3", "\xe2\x82",
                                   "\xf8\x88\x80\x80\x80", "\xff", "\xc0\xaf", "\xc3\x41" };
    // The seed is fixed, and the trace below prints the bytes in hex, so a failing round can be
    // rebuilt.
    juce::Random random (4711);

    for (int round = 0; round < 2000; ++round)
    {
        std::string bytes;
        const auto count = random.nextInt (60);
        // Two thirds of the additions are eight plain ASCII bytes, which puts the odd pieces at
        // many different offsets within long ASCII runs. Neighbouring pieces may also join: \xc3
        // followed by \x80 makes a valid sequence.
        for (int i = 0; i < count; ++i)
            bytes += random.nextInt (3) == 0 ? pieces[static_cast<size_t> (random.nextInt (static_cast<int> (std::size (pieces))))] : "abcdefgh";

        // Bytes below 0x80 are text by themselves, zero bytes included, so the framework's check
        // decides only when a higher byte is present.
        bool ascii = true;
        for (const auto c : bytes)
            ascii = ascii && static_cast<unsigned char> (c) < 0x80;
        const auto text = ascii || juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size()));

        // None of the pieces holds a quote, an ampersand or an angle bracket, so the raw bytes are
        // also the value and no decoding blurs the comparison. The std::string keeps embedded zero
        // bytes, and size() counts them.
        const auto xml = "<PROPERTIES><VALUE name=\"a\" val=\"" + bytes + "\"/><VALUE name=\"b\" val=\"2\"/></PROPERTIES>";
        const auto read = parseSettingsText (xml.data(), xml.size());
        SCOPED_TRACE (juce::String::toHexString (bytes.data(), static_cast<int> (bytes.size())).toStdString());
        EXPECT_EQ (read.values.containsKey ("a"), text);
        if (text)
        {
            EXPECT_EQ (read.values["a"], juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size())));
        }
        // Whatever happened to "a", the element after it must be read whole.
        EXPECT_EQ (read.values["b"], "2");
    }
}

// Takes one file through three steps: written here, read and rewritten by juce::PropertiesFile,
// then read here again. Both directions must hold, as either side may open a file the other has
// saved.
TEST (SettingsText, WhatThisVersionWritesTheFrameworkReadsAndTheOtherWayRound)
{
    TempFolder temp;
    const auto file = temp / "x.settings";
    // Combines both kinds of quote, an ampersand, angle brackets, a two-byte character, a line
    // break, a tab and something shaped like an element, each of which an attribute has to carry
    // unchanged.
    const auto tricky = juce::String::fromUTF8 ("{\"a\": \"<b> & 'c' \xc3\xa9\"}\r\n\t<DEVICESETUP/>");
    {
        PluginSettingsFile ours (file);
        ours.setValue ("k", tricky);
        ours.setValue ("n", 3);
        ASSERT_TRUE (ours.save());
    }
    // Opened only after the scope above has destroyed the writer, so its values come from the
    // saved file.
    juce::PropertiesFile theirs (file, {});
    EXPECT_EQ (theirs.getValue ("k"), tricky);
    EXPECT_EQ (theirs.getIntValue ("n"), 3);
    theirs.setValue ("m", "<x a=\"1\"/>"); // the framework stores what looks like XML as an element
    ASSERT_TRUE (theirs.save());

    PluginSettingsFile again (file);
    EXPECT_TRUE (again.getDamage().isEmpty()) << again.getDamage();
    // The same text must survive the framework's rewrite as well as the first save.
    EXPECT_EQ (again.getValue ("k"), tricky);
    // The framework stored "m" as a child element instead of an attribute, and it still has to be
    // available as XML here.
    EXPECT_EQ (again.getXmlValue ("m")->getIntAttribute ("a"), 1);
}

// A save writes the framework writer's text byte for byte: every character class escaped as it
// escapes it, and a value's attribute moved to a line of its own exactly where it moves it.
TEST (SettingsText, ASaveWritesTheFrameworksTextByteForByte)
{
    // Starts at 1 because a zero character would end the string.
    juce::String everyCharacter;
    for (juce::juce_wchar c = 1; c < 0x80; ++c)
        everyCharacter += juce::String::charToString (c);
    // Includes the edges of the UTF-8 lengths: 0x80 and 0x7ff are the first and last two-byte
    // characters, 0x800 and 0xffff the first and last three-byte ones, and 0x10000 the first
    // four-byte one.
    for (juce::juce_wchar c : { 0x80, 0xe9, 0x7ff, 0x800, 0x20ac, 0xffff, 0x10000, 0x1f600 })
        everyCharacter += juce::String::charToString (c);

    // Names about where the framework wraps: 52 and 53 plain characters, and one that its escapes lengthen past it.
    const juce::StringArray names { "k", juce::String::repeatedString ("n", 52), juce::String::repeatedString ("m", 53),
                                    juce::String::repeatedString ("e", 48) + "&", everyCharacter };
    const juce::StringArray values { "", "{\r\n  \"a\": [\r\n    1\r\n  ]\r\n}", "<x a=\"1\"/>", everyCharacter,
                                     juce::String::repeatedString ("v", 100) };

    TempFolder temp;
    const auto file = temp / "x.settings";
    // Starts at zero so that the empty root, which has a form of its own, is compared too.
    for (int count = 0; count <= names.size(); ++count)
    {
        PluginSettingsFile ours (file);
        // Each pass opens the file the previous one saved, so the old values have to go before
        // this pass sets its own.
        ours.clear();
        // The offset by count gives a name a different value in each pass: "k" takes values 1, 2,
        // 3, 4 and 0 as count goes from 1 to 5. For the names, the attribute adds eight characters
        // of its own: 52 makes 60 and stays on the line, 53 makes 61 and wraps. Forty-eight
        // letters plus an ampersand escaped to five characters also make 61.
        for (int i = 0; i < count; ++i)
            ours.setValue (names[i], values[(i + count) % values.size()]);
        ASSERT_TRUE (ours.save());

        juce::XmlElement doc ("PROPERTIES");
        // Copies from the settings object rather than from the arrays above, so both writers get
        // the same pairs in the same order.
        for (int i = 0; i < ours.getAllProperties().size(); ++i)
        {
            auto* e = doc.createNewChildElement ("VALUE");
            e->setAttribute ("name", ours.getAllProperties().getAllKeys()[i]);
            e->setAttribute ("val", ours.getAllProperties().getAllValues()[i]);
        }
        juce::MemoryOutputStream theirs;
        doc.writeTo (theirs);

        juce::MemoryBlock written;
        ASSERT_TRUE (file.loadFileAsData (written));
        // Compared as text first for a readable failure message; the comparison of the raw blocks
        // below is the one that decides byte for byte.
        EXPECT_EQ (written.toString(), theirs.toString()) << count << " values";
        EXPECT_TRUE (written == theirs.getMemoryBlock()) << count << " values";
    }
}

// Salvage works on the elements of one array: those that parse are returned, the others described
// by their position from 1 and, where it can still be read, their name.
TEST (JsonSalvage, EveryElementThatParsesIsKeptAndTheOthersAreNamed)
{
    struct Case
    {
        const char* what;
        const char* text;
        const char* kept;   // the kept elements as compact JSON
        const char* lost;   // the lost ones' descriptions, joined by "|"
        // Tells an array that was found from one that was not, since the kept list alone may be
        // empty in both cases.
        bool found;
    };

    // In the first case NaN spoils only the second entry, whose name is still reported. The bare
    // array's bad entry has no name, so only its position is given. The stray brace ends the
    // reading: "b" is neither kept nor listed as lost. The key counts only at the top level, so a
    // "p" inside "q" is not found.
    const Case cases[] = {
        { "under its key", R"({"p": [{"name": "a"}, {"name": "b", "v": NaN}, {"name": "c"}]})", R"([{"name":"a"},{"name":"c"}])", "entry 2 (\"b\")", true },
        { "a bare array", R"([1, {"x": 1 2}, "s"])", R"([1,"s"])", "entry 2", true },
        { "cut short", R"({"p": [{"name": "a"}, {"name": "b", "v)", R"([{"name":"a"}])", "entry 2 (\"b\"), cut short", true },
        { "too deep", R"({"p": [{"name": "a", "v": [[[[[[[[[[]]]]]]]]]]}, {"name": "b"}]})", R"([{"name":"b"}])", "entry 1 (\"a\")", true },
        { "a stray closing brace", R"({"p": [{"name": "a"} }, {"name": "b"}]})", R"([{"name":"a"}])", "", true },
        { "the key in a nested object only", R"({"q": {"p": [1]}})", "[]", "", false },
        { "no array at all", R"("p")", "[]", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Array<juce::var> kept;
        juce::StringArray lost;
        // The 6 is the depth limit the "too deep" case exceeds with its ten nested brackets; the
        // entry after it must still be kept.
        EXPECT_EQ (salvageJsonArray (c.text, "p", 6, kept, lost), c.found);
        // Both sides are printed by the same writer, so spacing in the table can't cause a
        // difference.
        EXPECT_EQ (juce::JSON::toString (kept, true), juce::JSON::toString (juce::JSON::parse (c.kept), true));
        EXPECT_EQ (lost.joinIntoString ("|"), c.lost);
    }
}

// Covers reading, replacing and keeping a damaged copy, each of which accepts regular files and
// turns down other kinds.
TEST (UserFiles, ReadsTakeRegularFilesWithinTheLimitAndWritesGoThroughLinks)
{
    TempFolder temp;
    const auto plain = temp / "plain";
    ASSERT_TRUE (plain.replaceWithText ("12345"));
    // An ordinary open of a FIFO for reading waits until a writer appears, so a reader that did
    // not refuse it would hang the test instead of failing it.
    const auto fifo = temp / "fifo";
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        juce::File file;
        juce::int64 limit;
        const char* error; // part of the error; "" when the read succeeds
    };

    // The limit is inclusive: the five bytes of "plain" pass with a limit of 5 and fail with 4.
    // /dev/zero never ends, so it has to be refused by its kind and not by reading up to the
    // limit.
    const Case cases[] = {
        { plain, 5, "" },
        { plain, 4, "more than" },
        { temp / "missing", 100, "does not exist" },
        { temp.folder, 100, "not a regular file" },
        { fifo, 100, "not a regular file" },
        { juce::File ("/dev/zero"), 100, "not a regular file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        juce::MemoryBlock data;
        const auto result = readUserFile (c.file, c.limit, data);
        if (juce::String (c.error).isEmpty())
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (data.toString(), "12345");
        }
        else
        {
            EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
            // The message must name the path as well as the reason, so that it can be understood
            // on its own.
            EXPECT_TRUE (result.getErrorMessage().contains (c.file.getFullPathName())) << result.getErrorMessage();
            // A refused read leaves no partial bytes in the caller's block.
            EXPECT_TRUE (data.isEmpty());
        }
    }

    // A link is written through to its target and stays a link; a device or a FIFO is left alone.
    const auto link = temp / "link";
    // The object is the target and the argument is the link to create, here and in the other
    // createSymbolicLink calls.
    ASSERT_TRUE (plain.createSymbolicLink (link, true));
    ASSERT_TRUE (replaceUserFile (link, "abc", 3).wasOk());
    // Renaming a new file over the link's own path would replace the link and leave "plain" with
    // its old text; this check and the next rule that out.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (plain.loadFileAsString(), "abc");

    for (const auto& target : { juce::File ("/dev/null"), fifo, temp.folder })
    {
        const auto result = replaceUserFile (target, "abc", 3);
        EXPECT_TRUE (result.failed()) << target.getFullPathName();
        EXPECT_TRUE (result.getErrorMessage().contains ("not a regular file")) << result.getErrorMessage();
    }
    // Checks the device itself and not only the returned error: a process with enough rights could
    // have renamed a regular file over /dev/null.
    struct stat info {};
    ASSERT_EQ (stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));

    // A damaged file's copy: named by the time, made once for the same bytes.
    const auto first = keepDamagedCopy (plain, 1024);
    EXPECT_EQ (first.loadFileAsString(), "abc");
    // The bytes have not changed since the first copy, so the same file comes back and repeated
    // loads of one damaged file do not pile up copies.
    EXPECT_EQ (keepDamagedCopy (plain, 1024), first);
    // juce::Time counts months from 0, so 11 is December and appears as 12 in the name.
    EXPECT_EQ (damagedCopyName (plain, juce::Time (2026, 11, 14, 15, 4, 5)).getFileName(), "plain.damaged-20261214-150405");
    // When no copy can be made, the result is an empty File.
    EXPECT_EQ (keepDamagedCopy (fifo, 1024), juce::File());
}

// The lock is held on a separate file derived from the settings path, for as long as the lock
// object lives. The first part checks exclusion and release, the second that whatever occupies the
// lock file's path is refused unless it is a regular file.
TEST (UserFiles, TheSharedLockExcludesOtherHoldersAndRefusesAnOddLockFile)
{
    TempFolder temp;
    const auto shared = temp / "shared.settings";
    {
        // A wait of 0 makes a single attempt sufficient here; the inner scope then sets when the
        // lock is released.
        const PluginUserFileLock first (shared, 0);
        ASSERT_TRUE (first.isLocked()) << first.getError();
        EXPECT_TRUE (PluginUserFileLock::lockFileFor (shared).existsAsFile());

        // Another holder (another open file, as another process has) waits, then gives up saying why.
        const PluginUserFileLock second (shared, 50);
        EXPECT_FALSE (second.isLocked());
        EXPECT_TRUE (second.getError().contains ("held the lock file")) << second.getError();
    }
    // This succeeds without waiting only because both holders above were destroyed at the end of
    // their scope.
    EXPECT_TRUE (PluginUserFileLock (shared, 0).isLocked()); // released with its holder

    // A lock file that is a link, a FIFO or a folder is never used (nor followed).
    const auto target = temp / "target";
    ASSERT_TRUE (target.replaceWithText ("keep"));
    // Three settings paths, so that each odd kind of lock file gets a path of its own.
    const auto viaLink = temp / "link.settings", viaFifo = temp / "fifo.settings", viaFolder = temp / "folder.settings";
    ASSERT_TRUE (target.createSymbolicLink (PluginUserFileLock::lockFileFor (viaLink), true));
    ASSERT_EQ (mkfifo (PluginUserFileLock::lockFileFor (viaFifo).getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (PluginUserFileLock::lockFileFor (viaFolder).createDirectory());

    for (const auto& file : { viaLink, viaFifo, viaFolder })
    {
        const PluginUserFileLock lock (file, 0);
        EXPECT_FALSE (lock.isLocked()) << file.getFullPathName();
        // The error names the lock file and not the settings file, as the lock file is what the
        // user would have to remove.
        EXPECT_TRUE (lock.getError().contains (PluginUserFileLock::lockFileFor (file).getFullPathName())) << lock.getError();
    }
    // Opening the lock through the link could have created or emptied the target, so its text is
    // checked as well.
    EXPECT_EQ (target.loadFileAsString(), "keep");
}

// Sets real leftovers beside near misses and checks both the count returned and each file
// afterwards, since deleting one file too many would cost the user data.
TEST (UserFiles, StaleTemporaryCopiesGoAndNothingElse)
{
    TempFolder temp;
    // The name has two dots on purpose: only the last part is the extension, and the rest belongs
    // to the base that the copies' names repeat.
    const auto file = temp / "ZYV Kavrel.global.settings";
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES/>"));

    // A copy's name is a dot, the settings file's base name, "_temp", hexadecimal digits in either
    // case with an optional numbered suffix, and the same extension.
    const char* stale[] = { ".ZYV Kavrel.global_temp1a2b3c4d.settings", ".ZYV Kavrel.global_tempFFFF_2.settings" };
    // The first four break one part of that pattern each: the digits, the leading dot, the base
    // name and the extension. The last is a lock file, which must outlive a cleanup.
    const char* others[] = { ".ZYV Kavrel.global_tempnot-hex.settings", "ZYV Kavrel.global_temp1234.settings",
                             ".ZYV Kavrel_temp1234.settings", ".ZYV Kavrel.global_temp1234.other", "ZYV Kavrel.global.settings.lock" };
    for (const auto* name : stale)
        ASSERT_TRUE ((temp / name).replaceWithText ("partial"));
    for (const auto* name : others)
        ASSERT_TRUE ((temp / name).replaceWithText ("other"));

    // A link named like a copy is left, and so is what it names.
    const auto elsewhere = temp / "elsewhere";
    ASSERT_TRUE (elsewhere.replaceWithText ("mine"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (temp / ".ZYV Kavrel.global_temp99.settings", true));

    // The count covers the two stale copies only; the link above matches the pattern by name but
    // is not a regular file.
    EXPECT_EQ (removeStaleTemporaryCopies (file), 2);
    for (const auto* name : stale)
        EXPECT_FALSE ((temp / name).exists()) << name;
    for (const auto* name : others)
        EXPECT_TRUE ((temp / name).existsAsFile()) << name;
    EXPECT_TRUE ((temp / ".ZYV Kavrel.global_temp99.settings").isSymbolicLink());
    EXPECT_EQ (elsewhere.loadFileAsString(), "mine");
    EXPECT_EQ (file.loadFileAsString(), "<PROPERTIES/>");

    // Through a link to the settings file, the copies beside its target go.
    TempFolder other;
    // The link and its target have different names and folders, so the pattern must be built from
    // the resolved file: ".real_temp" and not ".linked_temp".
    const auto real = other / "real.settings";
    ASSERT_TRUE (real.replaceWithText ("x"));
    ASSERT_TRUE ((other / ".real_temp0a.settings").replaceWithText ("partial"));
    ASSERT_TRUE (real.createSymbolicLink (temp / "linked.settings", true));
    EXPECT_EQ (removeStaleTemporaryCopies (temp / "linked.settings"), 1);
    EXPECT_FALSE ((other / ".real_temp0a.settings").exists());
}

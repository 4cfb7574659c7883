// The state's XML text: read in one linear pass, with entities decoded as the framework decodes
// them, one value for an attribute written twice, and values that are no finite number cleaned
// on every road before the next save.
#include "../../support/AllocationCounter.h"
#include "../../support/HostParamsTestSupport.h"
#include "../../support/StateBlock.h"
#include "../../support/TestEnvironment.h"

#include "zyv_common/core/PluginXml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <set>

using testsupport::blockOfText;
using testsupport::loadState;
using testsupport::saveState;

namespace
{
// Takes the text as a juce::String, so callers must already have decoded raw bytes. A null result
// means the text was refused.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    // The length is in bytes, not characters, and leaves out the terminating null. The limits are
    // the default ones.
    return parseXmlWithinLimits (text.toRawUTF8(), text.getNumBytesAsUTF8(), PluginXmlLimits());
}

// Cuts the XML out of a saved block: it skips the 8 bytes in front of the text and the one byte
// after it, so a block of 109 bytes gives 100 bytes of text. The block must hold at least 9 bytes,
// or the length passed goes negative.
juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 9);
}

/** An attribute of the root of a saved state. */
juce::String savedAttribute (const juce::MemoryBlock& block, const char* name)
{
    // The two marker strings contain angle brackets, so a failed string comparison shows whether
    // the attribute or the whole state was missing.
    const auto xml = juce::parseXML (textOf (block));
    return xml != nullptr ? xml->getStringAttribute (name, "<absent>") : "<no state>";
}
} // namespace

TEST (StateText, ReadsWhatTheFrameworksReaderReads)
{
    const char* documents[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A a=\"&quot;x&quot; &lt;&gt;&amp;&apos; &#13;&#10;&#xE9;&#233;\" b='single \"q\"'/>",
        "<A><B x=\"1\"/><!-- a comment --><C><D y=\"&amp;amp;\">text &amp; more</D></C>  \n  <E/></A>",
        "<A>before<![CDATA[raw <b> & ]]>after</A>",
        "<A k=\"\xc3\xa9\xe2\x82\xac\"/>",
        "<A><B/><B/><B><C/></B></A>",
    };

    for (const auto* text : documents)
    {
        SCOPED_TRACE (text);
        // The fourth document holds raw UTF-8 bytes above 127, which the plain const char*
        // constructor of juce::String does not accept, so both readers get text made with
        // fromUTF8.
        const auto ours = parse (juce::String::fromUTF8 (text));
        const auto theirs = juce::parseXML (juce::String::fromUTF8 (text));
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (theirs, nullptr);
        // Passing false makes the order of attributes count too, so a reader that kept the values
        // but shuffled them would fail.
        EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << ours->toString() << "\n" << theirs->toString();
    }

    // Where the framework's reader makes something up, an entity it does not know stays as written.
    const auto unknown = parse ("<A a=\"unknown &bogus; stays\" b=\"&#0;&#x110000;\"/>");
    ASSERT_NE (unknown, nullptr);
    EXPECT_EQ (unknown->getStringAttribute ("a"), "unknown &bogus; stays");
    // Both numeric references decode to nothing: 0 would end the string, and 0x110000 is one past
    // the last Unicode code point, 0x10FFFF.
    EXPECT_EQ (unknown->getStringAttribute ("b"), "");
}

TEST (StateText, TextThatIsNotWellFormedGivesNothing)
{
    // These are texts with no root element, texts cut off inside a tag, value, comment or CDATA
    // section, closing tags that do not match, attributes without quotes or without a value, and a
    // DOCTYPE before or inside the root.
    const char* documents[] = {
        "", "   ", "<?xml version=\"1.0\"?>", "text", "<A", "<A a=\"1\"", "<A a=\"1/>", "<A a=1/>", "<A>", "<A><B></A>", "<A></B>",
        "<A><!-- open", "<A><![CDATA[ open", "<!DOCTYPE A><A/>", "<A><!DOCTYPE B></A>", "</A>", "<A b c=\"1\"/>",
    };

    for (const auto* text : documents)
        EXPECT_EQ (parse (text), nullptr) << text;
}

TEST (StateText, EntitiesCostTheSameWorkEachHoweverManyThereAre)
{
    // The framework's reader grew the value entity by entity: allocations (and copies) with every one.
    const auto allocationsFor = [] (int entities)
    {
        // Each repeat decodes to three characters, an ampersand, a quote and an x, so 1000 repeats
        // must give a length of 3000. The attribute b after it makes the reader carry on past the
        // long value.
        const auto text = "<A long=\"" + juce::String::repeatedString ("&amp;&quot;x", entities) + "\" b=\"1\"/>";
        // Counting starts once the text is built, so the allocations for building it stay out of
        // the result.
        const ScopedAllocationCounter counter;
        const auto xml = parse (text);
        EXPECT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("long").length(), 3 * entities);
        return counter.getCount();
    };

    const auto small = allocationsFor (1000), large = allocationsFor (100000);
    // The second text is a hundred times longer but may cost at most 4 more allocations. A buffer
    // that grew by doubling would already need about 7 more.
    EXPECT_LE (large, small + 4) << small << " allocations for 1,000 entities, " << large << " for 100,000";
}

TEST (StateText, AnAttributeWrittenTwiceHasOneValueForTheInstanceAndItsSavedState)
{
    struct Case
    {
        const char* what;
        const char* attributes;
        float knee; // as the instance and its saved state hold it
    };

    // The first value stands; one that is no finite number leaves the value as it was (2).
    const Case cases[] = {
        { "an out-of-range value, then one that is no number", "knee=\"999\" knee=\"nan\"", 12.0f },
        { "no number, then a value", "knee=\"nan\" knee=\"5\"", 2.0f },
        { "two values", "knee=\"3\" knee=\"7\"", 3.0f },
        { "a plain value and a binary one of the same name", "knee=\"4\" base64:knee=\"4.AAAAAA==\"", 4.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoudnessAudioProcessor processor ("ZYVTest");
        // The knee starts at 2, a value written in none of the cases, so a skipped attribute can
        // be told from one that was read. In the second case nan comes first and still counts as
        // the first value: the 5 behind it is not used and the knee stays at 2.
        hostSet (*findHostParameter (processor, "knee"), 2.0f);
        loadState (processor, blockOfText (juce::String ("<ZYVTest ") + c.attributes + "/>"));

        const auto saved = saveState (processor);
        EXPECT_FLOAT_EQ (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), c.knee);
        // The host parameter stores a value from 0 to 1, so it is converted back to the knee's own
        // range before it is compared with the table's value.
        EXPECT_FLOAT_EQ (findHostParameter (processor, "knee")->convertFrom0to1 (findHostParameter (processor, "knee")->getValue()), c.knee);
        EXPECT_FLOAT_EQ (savedAttribute (saved, "knee").getFloatValue(), c.knee) << textOf (saved);
        int knees = 0;
        const auto savedXml = juce::parseXML (textOf (saved));
        // Looking an attribute up by name returns the first match and would hide a second copy, so
        // the names are counted one by one.
        for (int a = 0; a < savedXml->getNumAttributes(); ++a)
            knees += savedXml->getAttributeName (a) == "knee" ? 1 : 0;
        EXPECT_EQ (knees, 1);

        // The project reopens as it was.
        LoudnessAudioProcessor reopened ("ZYVTest");
        loadState (reopened, saved);
        EXPECT_FLOAT_EQ (reopened.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), c.knee);
    }
}

TEST (StateText, ValuesThatAreNoFiniteNumberAreCleanedOnEveryRoad)
{
    // Every parameter of the table as no number, in the plug-in and in the standalone application
    // (which keeps the plug-in-only ones for the next save without reading them).
    juce::String attributes;
    // The ids come from the catalogue, so a parameter added there is covered without changing this
    // test.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        attributes << LoudnessParamCatalogue::getFloatInfo (i)->id << "=\"nan\" ";
    for (int j = 0; j < LoudnessParams::numInts; ++j)
        attributes << LoudnessParamCatalogue::getIntInfo (j)->id << "=\"inf\" ";
    for (int k = 0; k < LoudnessParams::numBools; ++k)
        attributes << LoudnessParamCatalogue::getBoolInfo (k)->id << "=\"nan\" ";
    const auto block = blockOfText ("<ZYVTest " + attributes + "/>");

    for (const bool standaloneApp : { false, true })
    {
        SCOPED_TRACE (standaloneApp ? "standalone" : "plug-in");
        // Declared ahead of the processors, so it exists while they are built and is destroyed
        // after them. In the plug-in pass the pointer is null.
        std::unique_ptr<ScopedStandaloneApp> app (standaloneApp ? new ScopedStandaloneApp() : nullptr);
        LoudnessAudioProcessor processor ("ZYVTest");
        // This instance never loads anything, so its table still holds the values the other one
        // had before its load.
        LoudnessAudioProcessor fresh ("ZYVTest");
        loadState (processor, block);
        const auto saved = saveState (processor);

        const auto text = textOf (saved);
        // Each pattern begins with the equals sign and the opening quote, so only the start of a
        // value can match, not an id that happens to contain the same letters.
        for (const char* bad : { "=\"nan", "=\"-nan", "=\"inf", "=\"-inf" })
            EXPECT_FALSE (text.containsIgnoreCase (bad)) << bad << " in " << text;

        // What was no number keeps the value the instance had.
        auto& table = fresh.getLoudness();
        // Switches are compared as 1 or 0, the form in which the saved text holds them.
        const struct { const char* id; double value; } kept[] = {
            { "gainChangeWriteMode", static_cast<double> (table.getInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE)) },
            { "sidechain", table.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) ? 1.0 : 0.0 },
            { "delayCompensation", table.getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION) ? 1.0 : 0.0 },
            { "showCompanion", table.getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) ? 1.0 : 0.0 },
            { "knee", table.getFloat (PLUGIN_PARAM_FLOAT_KNEE) },
        };
        for (const auto& k : kept)
            EXPECT_EQ (savedAttribute (saved, k.id).getDoubleValue(), k.value) << k.id << " " << savedAttribute (saved, k.id);
    }
}

TEST (StateText, OutOfRangeAndRepeatedValuesOfThePluginOnlyEntriesAreCleanedToo)
{
    const ScopedStandaloneApp standalone;
    LoudnessAudioProcessor processor ("ZYVTest");
    // If the host could see this parameter here, the load would take the ordinary road and the
    // checks below would prove nothing about the entries that are merely kept.
    ASSERT_FALSE (processor.hasIntParameter (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE));

    loadState (processor, blockOfText ("<ZYVTest gainChangeWriteMode=\"1e300\" gainChangeWriteMode=\"1\" sidechain=\"7\" "
                                       "delayCompensation=\"-3\" showCompanion=\"0.25\"/>"));
    const auto saved = saveState (processor);
    auto& table = processor.getLoudness();

    // Clamping the largest int gives the top of the range, so the expectation follows the table.
    // The first value, 1e300, stands and is clamped to that top, although the 1 after it would be
    // valid.
    EXPECT_EQ (savedAttribute (saved, "gainChangeWriteMode").getIntValue(),
               table.clampInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, std::numeric_limits<int>::max()));
    EXPECT_EQ (savedAttribute (saved, "sidechain"), "1");
    EXPECT_EQ (savedAttribute (saved, "delayCompensation"), "0");
    // A switch is not on just because its value is above zero: 7 is saved as 1, but 0.25 as 0.
    EXPECT_EQ (savedAttribute (saved, "showCompanion"), "0");
}

TEST (StateText, RandomRepeatedAndOutOfRangeAttributesLeaveOneConsistentState)
{
    LoudnessAudioProcessor reference ("ZYVTest");
    const auto real = juce::parseXML (textOf (saveState (reference)));
    ASSERT_NE (real, nullptr);
    juce::String children;
    // The children go back in unchanged, so only the root's attributes vary. They are written
    // without the XML header, which may not appear inside an element.
    for (auto* child : real->getChildIterator())
        children << child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    // Among these, 1e39 is finite as a double but too large for a float, and 2147483648 and
    // -2147483649 lie one step outside the range of a 32-bit int.
    const char* hostile[] = { "nan", "-nan", "NaN", "inf", "-inf", "1e308", "-1e308", "1e39", "999999", "-999999", "",
                              "x", "0x10", "1e-320", "2147483648", "-2147483649", "0.5", "-0", "  7 ", "&amp;" };
    // The fixed seed makes a failing round repeat exactly. The generator is not reset between the
    // two modes, so the standalone rounds draw other values than the plug-in rounds.
    std::mt19937 random (59);

    for (const bool standaloneApp : { false, true })
    {
        std::unique_ptr<ScopedStandaloneApp> app (standaloneApp ? new ScopedStandaloneApp() : nullptr);
        // One instance takes all 16 loads of its mode, so each round starts from what the round
        // before left behind.
        LoudnessAudioProcessor processor ("ZYVTest");

        for (int round = 0; round < 16; ++round)
        {
            SCOPED_TRACE ((standaloneApp ? "standalone, round " : "plug-in, round ") + juce::String (round));

            // Every attribute of a real state, some written up to four times, a third of the values hostile.
            juce::String attributes;
            for (int a = 0; a < real->getNumAttributes(); ++a)
            {
                // One attribute in four, on average, is repeated: 2 plus 0, 1 or 2 gives two to
                // four copies. Each copy draws its own value, so good and bad ones mix in any
                // order.
                const int copies = random() % 4 == 0 ? 2 + static_cast<int> (random() % 3) : 1;
                for (int c = 0; c < copies; ++c)
                {
                    const bool bad = random() % 3 == 0;
                    attributes << real->getAttributeName (a) << "=\""
                               << (bad ? juce::String (hostile[random() % std::size (hostile)]) : real->getAttributeValue (a)) << "\" ";
                }
            }

            loadState (processor, blockOfText ("<ZYVTest " + attributes + ">" + children + "</ZYVTest>"));
            const auto saved = saveState (processor);

            // The saved state names each attribute once and holds only numbers where numbers go.
            const auto savedXml = juce::parseXML (textOf (saved));
            ASSERT_NE (savedXml, nullptr);
            std::set<juce::String> names;
            // The insertion reports false for a name already in the set, which is how a duplicate
            // shows.
            for (int a = 0; a < savedXml->getNumAttributes(); ++a)
                EXPECT_TRUE (names.insert (savedXml->getAttributeName (a)).second) << savedXml->getAttributeName (a);
            for (int a = 0; a < savedXml->getNumAttributes(); ++a)
            {
                const auto value = savedXml->getAttributeValue (a).trim();
                const auto number = value.getDoubleValue();
                // The parsed number must be finite, and the spelling is searched as well, because
                // text that does not parse as a number reads as 0 and would pass the first check.
                // Only presetMatchHint is exempt.
                EXPECT_TRUE (savedXml->getAttributeName (a) == "presetMatchHint" || (std::isfinite (number)
                             && ! value.containsIgnoreCase ("nan") && ! value.containsIgnoreCase ("inf")))
                    << savedXml->getAttributeName (a) << "=\"" << value << "\"";
            }

            // The project reopens as the instance was: every host parameter reads the same.
            LoudnessAudioProcessor reopened ("ZYVTest");
            loadState (reopened, saved);
            for (auto* p : processor.getParameters())
            {
                // The id used to find the same parameter in the reopened instance is read through
                // this type, so the cast has to succeed for every parameter.
                const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                ASSERT_NE (ranged, nullptr);
                auto* other = findHostParameter (reopened, ranged->paramID);
                ASSERT_NE (other, nullptr);
                EXPECT_TRUE (std::isfinite (p->getValue())) << ranged->paramID;
                // Both values are on the 0 to 1 scale, so the tolerance is a millionth of the
                // parameter's range, room for rounding on the way through text.
                EXPECT_NEAR (p->getValue(), other->getValue(), 1.0e-6f) << ranged->paramID;
            }
        }
    }
}

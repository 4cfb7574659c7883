#include "../../support/HostParamsTestSupport.h"
#include "../../support/StateBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>

using testsupport::blockOfText;

namespace
{
using State = PluginAudioParameterState;

/** Loads the block and tells whether it replaced the state: the root's "knee" is 9 in every case. */
bool loads (LoudnessAudioProcessor& processor, const juce::MemoryBlock& block)
{
    hostSet (*findHostParameter (processor, "knee"), 1.0f);
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    return processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE) == 9.0f;
}

juce::String repeated (const juce::String& piece, int times)
{
    return juce::String::repeatedString (piece, times);
}

/** The process's resident memory figures in kB: the peak since the last reset and the present. */
struct ResidentMemory
{
    /** Sets the peak back to the present figure; false where the system does not allow it. */
    static bool resetPeak()
    {
        std::ofstream out ("/proc/self/clear_refs");
        out << "5";
        out.flush();
        return static_cast<bool> (out);
    }

    static long read (const char* key)
    {
        std::ifstream in ("/proc/self/status");
        std::string line;
        while (std::getline (in, line))
            if (line.rfind (key, 0) == 0)
                return std::stol (line.substr (std::strlen (key)));
        return -1;
    }

    static long peakKb() { return read ("VmHWM:"); }
    static long presentKb() { return read ("VmRSS:"); }
};
} // namespace

TEST (StateBounds, BlocksWithinEachBoundLoadAndBeyondItAreRefused)
{
    const int elements = State::maxStateElements;
    const int attributes = State::maxStateAttributes;
    const int depth = State::maxStateDepth;

    struct Case
    {
        const char* what;
        juce::String xml;
        bool loads;
    };

    const Case cases[] = {
        { "children up to the element bound", "<ZYVTest knee=\"9\">" + repeated ("<e/>", elements - 1) + "</ZYVTest>", true },
        { "one child more",                   "<ZYVTest knee=\"9\">" + repeated ("<e/>", elements) + "</ZYVTest>", false },
        { "text runs count as elements",      "<ZYVTest knee=\"9\">" + repeated ("x<e/>", elements / 2) + "</ZYVTest>", false },
        { "white space is no text run",       "<ZYVTest knee=\"9\">" + repeated (" \n<e/>", elements - 1) + "</ZYVTest>", true },
        { "attributes up to the bound",       "<ZYVTest knee=\"9\">" + repeated ("<e a=\"\" b=\"\" c=\"\" d=\"\" f=\"\" g=\"\" h=\"\" i=\"\"/>", (attributes - 1) / 8) + "</ZYVTest>", true },
        { "attributes past the bound",        "<ZYVTest knee=\"9\">" + repeated ("<e " + repeated ("a=\"\" ", 16) + "/>", attributes / 16 + 1) + "</ZYVTest>", false },
        { "nesting up to the depth bound",    "<ZYVTest knee=\"9\">" + repeated ("<a>", depth - 1) + repeated ("</a>", depth - 1) + "</ZYVTest>", true },
        { "one level deeper",                 "<ZYVTest knee=\"9\">" + repeated ("<a>", depth) + repeated ("</a>", depth) + "</ZYVTest>", false },
        { "200,000 levels, never closed",     "<ZYVTest knee=\"9\">" + repeated ("<a>", 200000), false },
        { "200,000 levels around the root",   repeated ("<a>", 200000) + "<ZYVTest knee=\"9\"/>" + repeated ("</a>", 200000), false },
    };

    LoudnessAudioProcessor processor ("ZYVTest");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (loads (processor, blockOfText (c.xml)), c.loads);
    }
}

TEST (StateBounds, ForeignContentIsKeptWhileSmallAndDroppedBeyondTheBudget)
{
    // What a newer version may have added survives a load and the next save.
    LoudnessAudioProcessor processor ("ZYVTest");
    const juce::String small ("<ZYVTest knee=\"9\" futureKey=\"3\"><FutureFeature level=\"2\"><Inner/></FutureFeature></ZYVTest>");
    ASSERT_TRUE (loads (processor, blockOfText (small)));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("futureKey"), "3");
    ASSERT_NE (xml->getChildByName ("FutureFeature"), nullptr);
    EXPECT_NE (xml->getChildByName ("ABSlotsStringIDs"), nullptr);

    // Beyond the budget it is dropped, once and for all, while the known content loads.
    const auto big = juce::String ("<ZYVTest knee=\"9\" bulky=\"") + repeated ("z", State::maxForeignBytes) + "\" futureKey=\"3\">"
                   + "<First/>" + repeated ("<Junk/>", State::maxForeignElements) + "</ZYVTest>";
    ASSERT_TRUE (loads (processor, blockOfText (big)));
    processor.getStateInformation (saved);
    xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("bulky"));
    EXPECT_EQ (xml->getStringAttribute ("futureKey"), "3");
    EXPECT_NE (xml->getChildByName ("First"), nullptr);
    EXPECT_EQ (xml->getNumChildElements(), State::maxForeignElements + 1); // First, the Junk that fits and the slots
    EXPECT_EQ (processor.getStateTree().getNumChildren(), State::maxForeignElements); // the slots go into the saved copy only
    EXPECT_NE (xml->getChildByName ("ABSlotsStringIDs"), nullptr);
}

TEST (StateBounds, AHugeKnownTextIsNotCarriedIntoLaterStates)
{
    // 50 MB in an attribute this version reads: dropped at the load, so the next save stays small.
    LoudnessAudioProcessor processor ("ZYVTest");
    const auto huge = repeated ("z", 50 * 1024 * 1024);

    for (const auto* name : { "presetMatchHint", "channelArrangementOverride", "knee", "editorWidth" })
    {
        SCOPED_TRACE (name);
        const auto block = blockOfText (juce::String ("<ZYVTest presetMatchHint=\"Mine\" ") + name + "=\"" + huge + "\"/>");
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_LT (saved.getSize(), static_cast<size_t> (2 * 1024 * 1024));
        processor.getStateInformation (saved); // and every save after it
        EXPECT_LT (saved.getSize(), static_cast<size_t> (2 * 1024 * 1024));
    }

    // A text of a sound length is kept.
    ASSERT_TRUE (loads (processor, blockOfText ("<ZYVTest knee=\"9\" presetMatchHint=\"Mine\"/>")));
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetMatchHint"), "Mine");
}

// Memory bound of a load: resident memory grows by at most 4 times the block's text plus
// 48 MB (the parse keeps the text, the parsed document and the tree at once; every element
// and attribute costs a few hundred bytes, and their counts are bounded).
TEST (StateBounds, FuzzedBlocksKeepTheLoadUnderItsMemoryBound)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory counts as resident";
#endif
    if (! ResidentMemory::resetPeak() || ResidentMemory::peakKb() < 0)
        GTEST_SKIP() << "the system keeps no resettable peak of resident memory";

    const auto boundKb = [] (size_t bytes) { return static_cast<long> (4 * bytes / 1024) + 48 * 1024; };

    LoudnessAudioProcessor processor ("ZYVTest");
    std::mt19937 random (1213);

    const auto load = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        SCOPED_TRACE (name);

        // Free pages go back to the system first, so that what the load touches shows as resident.
        malloc_trim (0);
        ResidentMemory::resetPeak();
        const auto before = ResidentMemory::presentKb();

        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);

        const auto grownKb = ResidentMemory::peakKb() - before;
        EXPECT_LE (grownKb, boundKb (block.getSize())) << block.getSize() << " bytes";
        EXPECT_TRUE (std::isfinite (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE)));
    };

    // The shapes that cost most per byte, at sizes around and beyond the bounds.
    load ("11.4 MB of empty children", blockOfText ("<ZYVTest>" + repeated ("<a/>", 2850000) + "</ZYVTest>"));
    load ("attributes up to their bound", blockOfText ("<ZYVTest>" + repeated ("<e a=\"\" b=\"\" c=\"\" d=\"\" f=\"\" g=\"\" h=\"\" i=\"\"/>", 4000) + "</ZYVTest>"));
    load ("text runs", blockOfText ("<ZYVTest>" + repeated ("x<a/>", 1000000) + "</ZYVTest>"));
    load ("one long attribute", blockOfText ("<ZYVTest knee=\"9\" long=\"" + repeated ("0123456789abcdef", 2 * 1024 * 1024) + "\"/>"));
    load ("elements up to their bound", blockOfText ("<ZYVTest>" + repeated ("<a b=\"" + repeated ("x", 4000) + "\"/>", 4000) + "</ZYVTest>"));

    // Random documents, within the bounds and beyond: elements, attributes, text and binary values in random mixes.
    for (int n = 0; n < 16; ++n)
    {
        juce::MemoryOutputStream xml;
        xml << "<ZYVTest knee=\"9\">";
        const int pieces = static_cast<int> (random() % 4500);
        int open = 0;

        for (int p = 0; p < pieces; ++p)
        {
            switch (random() % 6)
            {
                case 0: xml << "<c" << static_cast<int> (random() % 50) << " v=\"" << static_cast<int> (random()) << "\"/>"; break;
                case 1: if (open < State::maxStateDepth) { xml << "<d>"; ++open; } break;
                case 2: if (open > 0) { xml << "</d>"; --open; } break;
                case 3: xml << "text" << static_cast<int> (random() % 9); break;
                case 4: xml << "<b base64:x=\"" << static_cast<int> (random() % 4096) << "." << repeated ("QUJD", static_cast<int> (random() % 2048)) << "\"/>"; break;
                default: xml << "<a" << repeated (" k=\"1\"", static_cast<int> (random() % 8)) << "/>"; break;
            }
        }

        xml << repeated ("</d>", open) << "</ZYVTest>";
        load ("random " + juce::String (n), blockOfText (xml.toString()));
        EXPECT_TRUE (std::isfinite (processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE)));
    }
}

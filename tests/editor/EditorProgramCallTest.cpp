// A host's program call or state load with the editor open does the values and the latency inside it: the
// window's palettes and look follow on the next turn of the message loop, so the host's thread
// (the framework's message thread once the window is open) is not held by the editor's work.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/ShownEditor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace
{
int programIndex (LoudnessAudioProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            return i;
    return -1;
}

struct Look
{
    int paletteChanges = 0;
    std::array<juce::uint32, 4> colours {};
    bool operator== (const Look& o) const { return paletteChanges == o.paletteChanges && colours == o.colours; }
};

Look lookOf (LoudnessAudioProcessor& processor)
{
    auto* manager = processor.getLoudness().getLookAndFeelManager();
    Look look;
    look.paletteChanges = manager->getLookAndFeel (1)->getChangeCounter();
    for (int v = 0; v < 4; ++v)
        look.colours[static_cast<size_t> (v)] = manager->getColour (v).getARGB();
    return look;
}
} // namespace

// The host's two ways in with the editor open: a program from its list, and a state it saved.
TEST (EditorProgramCall, TheWindowsLookFollowsAfterTheHostsCall)
{
    if (! testsupport::hasDisplay())
        GTEST_SKIP();

    showneditor::ShownEditor shown;
    // The test's thread stands for the host's: it handed over the component handler.
    shown.processor.getHostNotifier().setComponentHandler (nullptr);
    shown.startAudio();
    const auto ebu = programIndex (shown.processor, "Broadcast - EBU R 128 Programme");
    const auto deep = programIndex (shown.processor, "Mixing & Mastering - Deep (look-ahead)");
    ASSERT_GE (ebu, 0);
    ASSERT_GE (deep, 0);

    // Each program's state as the host saved it, one with the dark theme: a state brings its own colours.
    std::map<int, juce::MemoryBlock> states;
    for (const auto program : { deep, ebu })
    {
        shown.processor.setCurrentProgram (program);
        shown.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, program == deep, true);
        showneditor::settle (300);
        shown.processor.getStateInformation (states[program]);
    }

    enum class Way { programCall, stateLoad };

    for (const auto way : { Way::programCall, Way::stateLoad })
    {
        SCOPED_TRACE (way == Way::programCall ? "program call" : "state load");
        std::map<int, std::array<juce::uint32, 4>> reached;

        for (const auto target : { deep, ebu, deep, ebu })
        {
            const auto before = lookOf (shown.processor);
            const auto latencyBefore = shown.processor.getLatencySamples();
            if (way == Way::programCall)
                shown.processor.setCurrentProgram (target);
            else
                shown.processor.setStateInformation (states[target].getData(), static_cast<int> (states[target].getSize()));

            // Inside the call: the program and its latency, and no palette rebuilt.
            EXPECT_EQ (shown.processor.getCurrentProgram(), target);
            EXPECT_NE (shown.processor.getLatencySamples(), latencyBefore);
            EXPECT_TRUE (lookOf (shown.processor) == before) << "the palettes were rebuilt inside the host's call";

            // The next turns of the loop: the program's palette, resent through the window, nothing left
            // pending, and the same colours at each visit of a program.
            auto* manager = shown.processor.getLoudness().getLookAndFeelManager();
            auto* top = shown.editor->getTopLevelComponent();
            // (Whether the palette ends where it began depends on the theme the earlier cases left.)
            ASSERT_TRUE (showneditor::settleUntil ([&] {
                return static_cast<int> (top->getProperties()[PluginComponentStyle::lookAndFeelChangeCounter])
                       == lookOf (shown.processor).paletteChanges;
            }, 5000));
            showneditor::settle (100);
            const auto after = lookOf (shown.processor);
            manager->applyPendingColours();
            EXPECT_TRUE (lookOf (shown.processor) == after);
            EXPECT_EQ (static_cast<int> (top->getProperties()[PluginComponentStyle::lookAndFeelChangeCounter]), after.paletteChanges);

            if (const auto seen = reached.find (target); seen != reached.end())
            {
                EXPECT_EQ (seen->second, after.colours);
            }
            reached[target] = after.colours;
        }

        if (way == Way::stateLoad)
        {
            EXPECT_NE (reached[deep], reached[ebu]) << "the saved states bring the same colours";
        }
    }
}

// The interface hand-over broadcast and the editor's keyboard shortcuts.
#include "../support/HostParamsTestSupport.h"

#include "zyv_loudness/editor/LoudnessEditorShortcuts.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Drives a registry and the shortcut handler against a real processor and checks what each one
// changes. The recording observers write to one shared log, so its order is the order of calls
// across observers, not just within one. The shortcut tests read the engine's values before and
// after each key press, because the handler's return value alone doesn't show which switch or
// parameter moved.
struct RecordingObserver : LoudnessInterfaceObserver
{
    RecordingObserver (const char* observerName, std::vector<std::string>& sharedLog)
        : LoudnessInterfaceObserver (observerName), log (sharedLog)
    {
    }

    void interfacesAboutToChange() override { log.push_back (std::string (getObserverName()) + " about"); }
    void interfacesChanged() override
    {
        // Reads the observer's own interfaces at the moment of the call, so the entry also shows
        // whether the new pointers were already in place. Only the engine pointer decides the
        // wording.
        log.push_back (std::string (getObserverName()) + (getInterfaces().engine != nullptr ? " changed" : " changed to none"));
    }

    std::vector<std::string>& log;
};
} // namespace

TEST (EditorHandOver, BroadcastTellsEveryAttachmentInOrder)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    std::vector<std::string> log;
    // Declared before the registry below, so the registry is destroyed first and the observers
    // outlive it.
    RecordingObserver a ("A", log), b ("B", log);

    {
        // A registry without observers tells no one.
        LoudnessInterfaceManager empty (&processor.getLoudness(), &processor, nullptr, nullptr);
        empty.interfacesChanged();
        EXPECT_TRUE (log.empty());
    }

    LoudnessInterfaceManager registry (&processor.getLoudness(), &processor, nullptr, nullptr);
    registry.attachObserver (&a);
    registry.attachObserver (&b);
    registry.attachObserver (&a);
    EXPECT_EQ (registry.getNumObservers(), 3);

    // Drops whatever attaching may have logged, so that only the broadcast is compared.
    log.clear();
    registry.interfacesChanged();
    // Each entry gets its "about" and "changed" before the next entry is told. A is attached twice
    // and is therefore told twice, the second time after B.
    const std::vector<std::string> expected { "A about", "A changed", "B about", "B changed", "A about", "A changed" };
    EXPECT_EQ (log, expected);

    // Every entry is copied, nulls included.
    log.clear();
    // Setting the interfaces broadcasts by itself. The last log line comes from A's second entry.
    registry.setInterfaces (nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ (log.back(), "A changed to none");
    EXPECT_EQ (a.getInterfaces().processor, nullptr);
    EXPECT_EQ (b.getInterfaces().lookAndFeelManager, nullptr);

    // Detaching removes both entries of A.
    registry.detachObserver (&a);
    log.clear();
    registry.interfacesChanged();
    // B still reports none: the null engine set above stays in the registry for later broadcasts.
    EXPECT_EQ (log, (std::vector<std::string> { "B about", "B changed to none" }));
    registry.detachObserver (&b);
}

TEST (EditorHandOver, ShortcutsToggleTheSnapshotSwitches)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    const auto ctrl = juce::ModifierKeys::ctrlModifier, alt = juce::ModifierKeys::altModifier, shift = juce::ModifierKeys::shiftModifier;

    struct Case
    {
        int keyCode;
        int mods;
        int toggled; // boolean index, -1 for none
        bool handled;
    };
    // The modifiers choose the group (ctrl enable, ctrl+alt fill, ctrl+shift show) and the digit
    // the source: '3' adds 2 to the first index. All three modifiers together match no group.
    const Case cases[] = {
        { '1', ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, true },
        { '3', ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC + 2, true },
        { juce::KeyPress::numberPad2, ctrl, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC + 1, true },
        { '2', ctrl | alt, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC + 1, true },
        { '1', ctrl | shift, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, true },
        { '2', ctrl | alt | shift, -1, false },
        { '2', 0, -1, false },
        { '4', ctrl, -1, false },
        { 'Z', ctrl, -1, false }, // in a host the host's undo applies
        { 'Y', ctrl, -1, false },
    };

    for (const auto& c : cases)
    {
        // The cases share one engine and earlier toggles stay in force, so the reference values
        // are taken afresh for each case.
        std::vector<bool> before;
        for (int i = 0; i < LoudnessParams::numBools; ++i)
            before.push_back (engine.getBool (i));

        EXPECT_EQ (handleEditorShortcut (juce::KeyPress (c.keyCode, juce::ModifierKeys (c.mods), 0), processor, false), c.handled)
            << c.keyCode << " " << c.mods;

        // Walks every boolean, so a key that flips a second switch fails too. With -1 no index
        // matches and all must be unchanged.
        for (int i = 0; i < LoudnessParams::numBools; ++i)
            EXPECT_EQ (engine.getBool (i), i == c.toggled ? ! before[(size_t) i] : static_cast<bool> (before[(size_t) i]))
                << "key " << c.keyCode << " mods " << c.mods << " bool " << i;
    }
}

TEST (EditorHandOver, CtrlZUndoesOnlyInTheStandalone)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto& table = processor.getLoudness();
    auto& knee = *findHostParameter (processor, "knee");
    const float start = table.getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    hostSet (knee, start + 2.0f);
    // Makes sure the host's change reached the engine; the undo checks below would prove nothing
    // otherwise.
    ASSERT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), start + 2.0f);

    const juce::KeyPress ctrlZ ('z', juce::ModifierKeys::ctrlModifier, 0);
    // In a host the key is reported as unhandled and the value stays.
    EXPECT_FALSE (handleEditorShortcut (ctrlZ, processor, false));
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), start + 2.0f);

    EXPECT_TRUE (handleEditorShortcut (ctrlZ, processor, true));
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), start);
    EXPECT_TRUE (handleEditorShortcut (juce::KeyPress ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0),
                                       processor, true));
    EXPECT_FLOAT_EQ (table.getFloat (PLUGIN_PARAM_FLOAT_KNEE), start + 2.0f);
    // The single change has already been redone here, so only the return value is checked.
    EXPECT_TRUE (handleEditorShortcut (juce::KeyPress ('Y', juce::ModifierKeys::ctrlModifier, 0), processor, true));
    EXPECT_TRUE (handleEditorShortcut (juce::KeyPress ('1', juce::ModifierKeys::ctrlModifier, 0), processor, true)); // digits still work
}

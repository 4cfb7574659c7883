// The processor's side of the editor refresh: open editors are told of engine
// notifications through posted commands, each kind at most once per message-thread turn.
#include "../support/HostParamsTestSupport.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace
{
/** An editor that notes the commands it handles. */
struct RecordingEditor : LoudnessAudioProcessorEditor
{
    using LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor;

    void handleCommandMessage (int commandId) override
    {
        commands.push_back (commandId);
        LoudnessAudioProcessorEditor::handleCommandMessage (commandId);
    }

    /** The commands handled since the last call. */
    std::vector<int> take()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
        return std::exchange (commands, {});
    }

    std::vector<int> commands;
};

using Commands = std::vector<int>;
} // namespace

TEST (EditorRefresh, OpenEditorsSetTheEngineFlagUntilTheLastCloses)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    auto first = std::make_unique<RecordingEditor> (processor, 1024, 576);
    auto second = std::make_unique<RecordingEditor> (processor, 800, 600);
    EXPECT_EQ (processor.getNumOpenEditors(), 2);
    EXPECT_TRUE (processor.getLoudness().isEditorOpen());
    // Building the GUIs asked for their first refresh and layout.
    first->take();
    second->take();

    // A command posted to an editor that closes before it arrives goes nowhere.
    processor.refresh();
    first.reset();
    EXPECT_TRUE (processor.getLoudness().isEditorOpen());
    EXPECT_EQ (second->take(), (Commands { 0 }));

    second.reset();
    EXPECT_EQ (processor.getNumOpenEditors(), 0);
    EXPECT_FALSE (processor.getLoudness().isEditorOpen());
}

TEST (EditorRefresh, RequestsBetweenTwoTurnsPostEachCommandOnce)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    RecordingEditor editor (processor, 1024, 576);
    editor.take();

    processor.refresh();
    processor.refreshAppearance();
    processor.refresh();
    processor.refreshAppearance();
    EXPECT_EQ (editor.take(), (Commands { 0, 1 }));

    // Handled requests clear the flags: the next one posts again.
    processor.refresh();
    EXPECT_EQ (editor.take(), (Commands { 0 }));

    // Any thread may ask.
    std::thread worker ([&processor] {
        for (int i = 0; i < 100; ++i)
            processor.getLoudness().notifyRefresh();
    });
    worker.join();
    EXPECT_EQ (editor.take(), (Commands { 0 }));
}

TEST (EditorRefresh, EngineNotificationsReachTheEditors)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    RecordingEditor editor (processor, 1024, 576);
    editor.take();

    processor.getLoudness().notifyAppearance();
    EXPECT_EQ (editor.take(), (Commands { 1, 0 }));

    // An engine reset re-stores the A/B slots and says so.
    processor.getABSlots().activeSlot = 2;
    processor.getLoudness().reset (true, true, true);
    EXPECT_EQ (processor.getABSlots().activeSlot, 0);
    const auto afterReset = editor.take();
    EXPECT_NE (std::find (afterReset.begin(), afterReset.end(), LoudnessAudioProcessorEditor::resetViewCommand), afterReset.end());

    // A host change refreshes, unless it is an output value.
    hostSet (*findHostParameter (processor, "knee"), 3.0f);
    EXPECT_EQ (editor.take(), (Commands { 0 }));
    hostSet (*findHostParameter (processor, "gainReduction"), -4.0f);
    EXPECT_EQ (editor.take(), Commands {});
}

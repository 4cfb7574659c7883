// The channel arrangement window on a real display: its geometry, the rows of a 5.1
// layout, edits reaching the engine's override, presets and defaults read back from
// the settings file, and leaving the editor's registry when it goes.
#include "EditorTestSupport.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessChannelArrangementManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

using testsupport::settle;

namespace
{
// Drives the channel arrangement window through its row controls and panel methods, then checks
// the controls, the engine's override and the settings file. savedSlot opens that file anew on
// each call, so it sees what was written to disk and not what the engine holds in memory. Fixture
// builds the processor, editor and window in that order and replaces the panel's two questions
// with lambdas that answer at once. A triggered button click is only posted, so the message loop
// has to run before its effect can be checked. Each test is skipped where there is no display.
juce::var savedSlot (const char* key)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZYV Kavrel";
    options.filenameSuffix = "global.settings";
    options.folderName = "~/.config";
    juce::PropertiesFile file (options);
    return juce::JSON::parse (file.getValue (key));
}

// Holds a window over a real editor and processor. The processor is declared first, so it is
// destroyed after everything that refers to it; asked collects the text of each question put
// through the fixture's own lambdas.
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<LoudnessChannelArrangementManagerHolder> window;
    juce::StringArray asked;
    juce::String typed;

    explicit Fixture (const juce::AudioChannelSet& layout)
    {
        // The override is cleared first, so the rows start from the given host layout and not from
        // edits the engine still holds.
        engine().clearOverride();
        engine().setHostChannelSet (layout);
        editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        window = std::make_unique<LoudnessChannelArrangementManagerHolder> (editor.get());
        // Answers with typed: a text counts as OK with that name, while an empty one, as at the
        // start, counts as Cancel.
        panel().askForName = [this] (const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
            asked.add (message);
            answer (typed.isNotEmpty(), typed);
        };
        panel().askOkCancel = [this] (const juce::String& message, std::function<void (bool)> answer) {
            asked.add (message);
            answer (true);
        };
        settle();
    }

    // The window was built on a raw pointer to the editor and sits in its registry, so it has to
    // go first. The last settle runs while the processor still exists, for messages that are still
    // queued.
    ~Fixture()
    {
        window.reset();
        editor.reset();
        engine().clearOverride();
        settle (10);
    }

    Loudness& engine() { return processor.getLoudness(); }
    LoudnessChannelArrangementManager& panel() { return *window->getPanel(); }

    // Brings the list up to date before asking for the row, so call it again after an edit instead
    // of relying on an earlier pointer. The list only has components for rows in view, so the
    // answer can be null.
    ChannelRowComponent* row (int index)
    {
        auto* list = panel().getList();
        list->updateContent();
        return dynamic_cast<ChannelRowComponent*> (list->getComponentForRowNumber (index));
    }
};
} // namespace

TEST (GuiArrangement, WindowAndRowGeometry)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixture f (juce::AudioChannelSet::create5point1());
    EXPECT_EQ (f.window->getName(), "Channel Arrangement");
    EXPECT_EQ (f.panel().getWidth(), 900);
    EXPECT_EQ (f.panel().getHeight(), 520);
    EXPECT_EQ (f.panel().getNumRows(), 6);
    // The list keeps 10 px on both sides (10 + 880 + 10 = 900). Six rows of 30 px need 180 of its
    // 398 px, so all of them are in view and row() can find them.
    EXPECT_EQ (f.panel().getList()->getBounds(), juce::Rectangle<int> (10, 86, 880, 398));
    EXPECT_EQ (f.panel().getList()->getRowHeight(), 30);
    // The preset box does not describe the rows: it shows "Stereo" above the six rows of a 5.1
    // layout.
    EXPECT_EQ (f.panel().getPresetComboBox().getText(), "Stereo");
    EXPECT_FALSE (f.panel().getButton ("Clear Override")->isEnabled());
    EXPECT_TRUE (f.panel().getButton ("Save Default (Count)")->isEnabled());

    // "Auto", the named types, then one discrete type per channel.
    const auto& choices = f.panel().getTypeChoices();
    EXPECT_EQ (choices.front().second, "Auto");
    // JUCE numbers discrete channels from 128 and the label counts from 1, so the sixth channel is
    // 128 + 5 and reads "Discrete 6".
    EXPECT_EQ (choices.back(), std::make_pair (128 + 5, juce::String ("Discrete 6")));

    // The rows show the host layout.
    auto* first = f.row (0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->nameLabel.getText(), "Channel 1 - Left");
    EXPECT_EQ (f.row (3)->nameLabel.getText(), "Channel 4 - LFE");
    EXPECT_TRUE (first->processButton.getToggleState());
    EXPECT_EQ (first->typeComboBox.getNumItems(), static_cast<int> (choices.size()));
    EXPECT_EQ (first->processButton.getTooltip(), "Process channel");

    // A 600 x 30 row, then a 150 px one whose buttons keep their widths over the label.
    ChannelRowComponent row (f.panel());
    // With gaps of 5 px and margins of 4 px the row adds up: label 4 to 174, type box 179 to 454,
    // then the buttons 459 to 503, 508 to 552 and 557 to 596.
    row.setSize (600, 30);
    EXPECT_EQ (row.nameLabel.getBounds(), juce::Rectangle<int> (4, 1, 170, 28));
    EXPECT_EQ (row.typeComboBox.getBounds(), juce::Rectangle<int> (179, 1, 275, 28));
    EXPECT_EQ (row.processButton.getBounds(), juce::Rectangle<int> (459, 1, 44, 28));
    EXPECT_EQ (row.soloButton.getBounds(), juce::Rectangle<int> (508, 1, 44, 28));
    EXPECT_EQ (row.muteButton.getBounds(), juce::Rectangle<int> (557, 1, 39, 28));
    // The buttons are placed from the right edge: 150 - 4 - 39 = 107 for mute, 107 - 5 - 44 = 58
    // for solo, 58 - 5 - 44 = 9 for process. The type box has no room left, and the label takes
    // the width less its margins, 142.
    row.setSize (150, 30);
    EXPECT_EQ (row.nameLabel.getWidth(), 142);
    EXPECT_EQ (row.typeComboBox.getWidth(), 0);
    EXPECT_EQ (row.processButton.getX(), 9);
    EXPECT_EQ (row.muteButton.getBounds(), juce::Rectangle<int> (107, 1, 39, 28));

    // Odd rows 3 % away from the list colours; a selected row swaps them.
    f.panel().getList()->selectRow (2);
    settle();
    const auto shot = editortest::snapshot (f.panel());
    editortest::savePng (shot, "zyv-channel-arrangement-5-1.png");
    auto& lf = f.panel().getLookAndFeel();
    const auto text = lf.findColour (juce::ListBox::textColourId);
    const auto back = lf.findColour (juce::ListBox::backgroundColourId);
    // With a translucent colour the pixel would also depend on what lies behind the list, so the
    // comparison needs both to be opaque.
    if (text.isOpaque() && back.isOpaque())
    {
        const auto list = f.panel().getList()->getBounds();
        // Sample between the label's end and the combo box's start, where only the row background shows.
        const auto at = [&] (int r) { return shot.getPixelAt (list.getX() + 4 + 172, list.getY() + r * 30 + 15); };
        EXPECT_TRUE (editortest::similar (at (0), back)) << at (0).toString();
        EXPECT_TRUE (editortest::similar (at (1), back.interpolatedWith (text, 0.03f))) << at (1).toString();
        EXPECT_TRUE (editortest::similar (at (2), text)) << at (2).toString();
    }
}

TEST (GuiArrangement, SoloOnChannelTwoOfStereoReachesTheEngine)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixture f (juce::AudioChannelSet::stereo());
    auto* second = f.row (1);
    ASSERT_NE (second, nullptr);
    second->soloButton.triggerClick();
    settle();
    // The first edit creates an override for the whole layout, so it has an entry for channel 1
    // too, although only channel 2 was touched.
    const auto& override = f.engine().getOverrideArrangement();
    ASSERT_TRUE (override.has_value());
    ASSERT_EQ (override->size(), 2u);
    EXPECT_TRUE ((*override)[1].solo);
    EXPECT_FALSE ((*override)[0].solo);
    // The second flag of the pair follows solo. Soloing channel 2 leaves both flags of channel 1
    // off; it is not stored as a mute of the others.
    EXPECT_EQ (f.engine().getChannelFlags (0), std::make_pair (false, false));
    EXPECT_TRUE (f.engine().getChannelFlags (1).second);
    EXPECT_TRUE (f.panel().getButton ("Clear Override")->isEnabled());

    // The type, "P" and "M" of channel 1, then Clear Override.
    auto* first = f.row (0);
    // Item ids are the channel type plus 1, because JUCE keeps id 0 for "nothing selected": centre
    // is 3, so its id is 4. The synchronous notification commits the type before the call returns,
    // whereas the two clicks below wait for settle().
    first->typeComboBox.setSelectedId (static_cast<int> (juce::AudioChannelSet::centre) + 1, juce::sendNotificationSync);
    first->muteButton.triggerClick();
    // "P" is on at the start, so one click switches the channel off.
    first->processButton.triggerClick();
    settle();
    EXPECT_EQ ((*f.engine().getOverrideArrangement())[0].type, static_cast<int> (juce::AudioChannelSet::centre));
    EXPECT_TRUE ((*f.engine().getOverrideArrangement())[0].mute);
    EXPECT_FALSE ((*f.engine().getOverrideArrangement())[0].enabled);

    // Rows outside the arrangement are ignored.
    f.panel().setChannelSolo (7, true);
    f.panel().setChannelMute (-1, true);
    EXPECT_EQ (f.engine().getOverrideArrangement()->size(), 2u);

    f.panel().clearOverride();
    EXPECT_FALSE (f.engine().getOverrideArrangement().has_value());
    EXPECT_FALSE (f.panel().getButton ("Clear Override")->isEnabled());
    EXPECT_FALSE (f.row (1)->soloButton.getToggleState());
}

TEST (GuiArrangement, PresetsAndBothDefaultsAreReadBackFromTheSettingsFile)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    Fixture f (juce::AudioChannelSet::stereo());
    f.row (1)->muteButton.triggerClick();

    // A factory name is refused and asked again; an empty name or Cancel stores nothing.
    int answers = 0;
    // The first answer is the factory name and each later one is "Muted right", so exactly one
    // refusal takes place.
    f.panel().askForName = [&] (const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
        f.asked.add (message);
        answer (true, ++answers == 1 ? "Stereo" : "Muted right");
    };
    f.panel().savePreset();
    settle (60);
    EXPECT_EQ (answers, 2);
    // Entry 0 is the first question; entry 1 is the repeated one, which has to mention the refused
    // name.
    EXPECT_TRUE (f.asked[1].contains ("Stereo"));
    // The slot's value is an object that holds the list under the slot's own name, hence the key
    // twice.
    const auto presets = savedSlot ("channelArrangementPresets")["channelArrangementPresets"];
    ASSERT_EQ (presets.size(), 1);
    EXPECT_EQ (presets[0]["name"].toString(), "Muted right");
    EXPECT_TRUE (static_cast<bool> (presets[0]["arrangement"]["channels"][1]["mute"]));
    EXPECT_EQ (f.panel().getPresetComboBox().getText(), "Muted right");

    // Saved again under the same name: replaced, not doubled.
    f.panel().savePreset();
    settle (60);
    EXPECT_EQ (savedSlot ("channelArrangementPresets")["channelArrangementPresets"].size(), 1);

    // Both defaults, with their questions.
    f.panel().confirmStoreDefault (false);
    f.panel().confirmStoreDefault (true);
    EXPECT_TRUE (f.asked.contains ("Save the current arrangement as the default for 2 channels?"));
    EXPECT_TRUE (f.asked.contains ("Save the current arrangement as the default for all channel counts?"));
    const auto defaults = juce::JSON::toString (savedSlot ("channelArrangementDefaults"));
    EXPECT_TRUE (defaults.contains ("\"channelCount\": 2")) << defaults;
    EXPECT_TRUE (defaults.contains ("all")) << defaults;
    EXPECT_TRUE (f.engine().getDefaultArrangementForChannelCount (2).has_value());
    EXPECT_TRUE ((*f.engine().getDefaultArrangementForChannelCount (2))[1].mute);

    // Load: the factory "Stereo" preset becomes the override, and the rows follow it.
    f.panel().getPresetComboBox().setSelectedId (1, juce::dontSendNotification);
    f.panel().loadSelectedPreset();
    EXPECT_FALSE ((*f.engine().getOverrideArrangement())[1].mute);
    EXPECT_FALSE (f.row (1)->muteButton.getToggleState());
    EXPECT_EQ (f.panel().getPresetComboBox().getText(), "Stereo");

    // Without an override the stored default for the count shows.
    f.panel().clearOverride();
    EXPECT_TRUE (f.row (1)->muteButton.getToggleState());
    // The fixture's destructor clears only the override. The defaults live in a settings file that
    // other runs read too, so they are emptied and saved here.
    f.engine().setArrangementDefaults ({});
    f.engine().saveChannelArrangementPreset ({});
    f.engine().saveGlobalSettings();
}

TEST (GuiArrangement, ThePanelLeavesTheRegistryAndDetachesItsList)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    // The count is taken before the window opens, because the editor may already have observers of
    // its own.
    const auto observers = editor->getNumObservers();
    {
        LoudnessChannelArrangementManagerHolder window (editor.get());
        EXPECT_EQ (editor->getNumObservers(), observers + 1);
        juce::Component::SafePointer<juce::ListBox> list (window.getPanel()->getList());
        EXPECT_EQ (list->getModel(), window.getPanel());
    }
    EXPECT_EQ (editor->getNumObservers(), observers);

    // Without an engine nothing is committed or stored.
    LoudnessChannelArrangementManager alone (nullptr);
    alone.setChannelSolo (0, true);
    alone.storeDefault (true);
    alone.commitEdits();
    EXPECT_EQ (alone.getNumRows(), 0);
    // The editor refers to the processor, so it goes first.
    editor.reset();
    settle();
}

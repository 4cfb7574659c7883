// The preset and theme manager windows, the theme colour picker and the editor's
// teardown: row cases of "Save", reserved names, imports of bad files, the dark-mode
// warning, and open/close cycles with windows open and parameters automated.
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
bool hasDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

void settle (int ms = 40)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Answers the next modal alert window from a timer: types a name when asked, then presses a button. */
struct ModalAnswer : juce::Timer
{
    ModalAnswer (int resultToGive, juce::String textToType = {}) : result (resultToGive), text (std::move (textToType)) { startTimer (20); }
    ~ModalAnswer() override { stopTimer(); }

    void timerCallback() override
    {
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        {
            title = alert->getName();
            if (auto* editor = alert->getTextEditor ("text"); editor != nullptr && text.isNotEmpty())
                editor->setText (text);
            ++answered;
            alert->exitModalState (result);
            stopTimer();
        }
    }

    int result;
    juce::String text, title;
    int answered = 0;
};

/** Keeps what the framework logs. */
struct CapturingLogger : juce::Logger
{
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

struct EditorFixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);

    ~EditorFixture()
    {
        editor.reset();
        settle (10);
    }

    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }
    Loudness& engine() { return processor.getLoudness(); }

    LoudnessPresetManager& openManager (int kind)
    {
        gui().openManagerWindow (kind);
        return *gui().getManagerWindow (kind)->getPanel();
    }
};

juce::StringArray storeNames (const LoudnessPresetManager& manager)
{
    juce::StringArray names;
    if (const auto* array = manager.getStoreArray().getArray())
        for (const auto& entry : *array)
            names.add (entry.getProperty ("name", juce::String()).toString());
    return names;
}
} // namespace

TEST (EditorManagers, OneWindowOfEachKind)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    f.gui().openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
    auto* first = f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Preset Manager");
    EXPECT_TRUE (first->isAlwaysOnTop());
    EXPECT_EQ (first->getContentComponent()->getWidth(), 800);

    f.gui().openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
    EXPECT_NE (f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow), nullptr);
    f.gui().openManagerWindow (LoudnessGuiStandard::themeManagerWindow);
    EXPECT_NE (f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow), nullptr);
    EXPECT_EQ (f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow)->getName(), "Theme Manager");

    // The panels are observers of the editor while they live (besides the main GUI, the standard GUI, its
    // controls and range sliders, the visualiser and its meter); closing a window empties its slot.
    EXPECT_EQ (f.editor->getNumObservers(), 8);
    f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow)->closeButtonPressed();
    settle();
    EXPECT_EQ (f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow), nullptr);
    EXPECT_EQ (f.editor->getNumObservers(), 7);
}

TEST (EditorManagers, SaveFollowsTheRowCases)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (0);
    auto* list = manager.getList();
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (manager.rowOffset, 1);
    const auto before = storeNames (manager);
    ASSERT_GT (before.size(), 4);

    juce::String typed;
    manager.askForName = [&typed] (const juce::String&, const juce::String&, juce::String& name) {
        name = typed;
        return true;
    };

    // No row selected, a new name: appended, the new last row selected.
    list->deselectAllRows();
    typed = "Mine A";
    manager.saveCurrentAs();
    auto names = storeNames (manager);
    EXPECT_EQ (names.size(), before.size() + 1);
    EXPECT_EQ (names[names.size() - 1], "Mine A");
    EXPECT_EQ (list->getSelectedRow(), names.size() - 2);
    const auto saved = manager.getStoreArray()[names.size() - 1];
    EXPECT_TRUE (static_cast<bool> (saved["user"]));
    EXPECT_TRUE (saved["parametersFloat"].hasProperty ("knee"));
    EXPECT_FALSE (saved["parametersFloat"].hasProperty ("gainReduction"));
    EXPECT_TRUE (saved["parametersInt"].hasProperty ("rateMode"));

    // A row selected: inserted directly after it, the new row selected.
    const auto rowOfA = names.size() - 2;
    list->selectRow (rowOfA);
    typed = "Mine B";
    manager.saveCurrentAs();
    names = storeNames (manager);
    EXPECT_EQ (names[rowOfA + 2], "Mine B");
    EXPECT_EQ (list->getSelectedRow(), rowOfA + 1);

    // A factory row selected: reloading keeps user entries behind the factory ones, in stored order,
    // so the entry becomes the first user entry, and its row is the one selected.
    list->selectRow (2);
    typed = "Mine Z";
    manager.saveCurrentAs();
    names = storeNames (manager);
    EXPECT_EQ (names.indexOf ("Mine Z"), before.size());
    EXPECT_EQ (list->getSelectedRow(), before.size() - 1);

    // The name of a user entry: replaced in place, selection kept; another case is another name.
    list->selectRow (1);
    typed = "Mine A";
    const auto count = storeNames (manager).size();
    const auto whereA = storeNames (manager).indexOf ("Mine A");
    manager.saveCurrentAs();
    EXPECT_EQ (storeNames (manager).size(), count);
    EXPECT_EQ (list->getSelectedRow(), 1);
    EXPECT_EQ (storeNames (manager).indexOf ("Mine A"), whereA);
    typed = "mine a";
    list->deselectAllRows();
    manager.saveCurrentAs();
    EXPECT_EQ (storeNames (manager).size(), count + 1);

    // The saved entries survive the settings' reload.
    f.engine().loadGlobalSettings();
    names = storeNames (manager);
    EXPECT_TRUE (names.contains ("Mine A"));
    EXPECT_TRUE (names.contains ("Mine B"));

    // Cancel changes nothing.
    manager.askForName = [] (const juce::String&, const juce::String&, juce::String&) { return false; };
    manager.saveCurrentAs();
    EXPECT_EQ (storeNames (manager).size(), count + 1);
}

TEST (EditorManagers, FactoryNamesAreRefusedAndAskedAgain)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (0);
    const auto factoryName = storeNames (manager)[2];
    ASSERT_TRUE (manager.isReservedName (factoryName));
    ASSERT_TRUE (manager.isReservedName ("Full Reset"));

    juce::StringArray answers { "Full Reset", factoryName, "Mine C" };
    juce::StringArray messages;
    int asked = 0;
    manager.askForName = [&] (const juce::String&, const juce::String& message, juce::String& name) {
        messages.add (message);
        name = answers[asked++];
        return true;
    };
    const auto before = storeNames (manager).size();
    manager.saveCurrentAs();
    EXPECT_EQ (asked, 3);
    EXPECT_EQ (messages[0], "Please enter the new preset name:");
    EXPECT_TRUE (messages[1].contains ("Full Reset"));
    EXPECT_EQ (storeNames (manager).size(), before + 1);
    EXPECT_EQ (storeNames (manager)[0], "Full Reset");
    EXPECT_TRUE (storeNames (manager).contains ("Mine C"));

    // The real dialog: typed into, then confirmed from a timer.
    manager.askForName = nullptr;
    auto& fresh = f.openManager (0);
    ModalAnswer answer (1, "Mine D");
    fresh.saveCurrentAs();
    EXPECT_EQ (answer.answered, 1);
    EXPECT_EQ (answer.title, "Enter preset name");
    EXPECT_TRUE (storeNames (fresh).contains ("Mine D"));
}

TEST (EditorManagers, ImportTakesOnlyBoundedJsonArrays)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (1);
    const auto folder = juce::File::createTempFile ("imports");
    ASSERT_TRUE (folder.createDirectory());

    const juce::String deep = juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000);
    const struct
    {
        const char* name;
        juce::String text;
        bool accepted;
        int added;
    } cases[] = {
        { "object.theme", "{\"name\": \"One\"}", false, 0 },
        { "garbage.theme", "not json at all", false, 0 },
        { "deep.theme", deep, false, 0 },
        { "empty.theme", "[]", true, 0 },
        { "two.theme", "[{\"name\": \"Imported 1\", \"user\": true}, {\"name\": \"Imported 2\", \"user\": true}]", true, 2 },
    };

    for (const auto& c : cases)
    {
        CapturingLogger log;
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText (c.text));
        const auto before = storeNames (manager).size();
        EXPECT_EQ (manager.importFrom (file), c.accepted) << c.name;
        EXPECT_EQ (storeNames (manager).size(), before + c.added) << c.name;
        EXPECT_EQ (log.lines.contains ("Failed to parse JSON data"), ! c.accepted) << c.name;
    }

    // A file beyond the size bound is refused without being read whole.
    {
        CapturingLogger log;
        const auto big = folder.getChildFile ("big.theme");
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("[", false, false, nullptr);
        const juce::String padding (juce::String::repeatedString (" ", 1 << 20));
        for (juce::int64 written = 0; written <= maxImportFileBytes; written += 1 << 20)
            out.writeText (padding, false, false, nullptr);
        out.writeText ("]", false, false, nullptr);
        out.flush();
        EXPECT_FALSE (manager.importFrom (big));
        EXPECT_TRUE (log.lines.contains ("Failed to parse JSON data"));
    }

    // Nesting is counted outside strings only.
    EXPECT_TRUE (jsonNestsWithin ("[{\"a\": \"[[[[\"}]", 2));
    EXPECT_FALSE (jsonNestsWithin ("[{\"a\": \"[[[[\"}]", 1));
    EXPECT_TRUE (jsonNestsWithin ("\"\\\"[\"", 0));
    // An import nested one level deeper than allowed is refused; at the limit it parses.
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };
    juce::var parsed;
    EXPECT_TRUE (parsePresetImportText (nested (maxImportJsonDepth), parsed).wasOk());
    EXPECT_FALSE (parsePresetImportText (nested (maxImportJsonDepth + 1), parsed).wasOk());
    EXPECT_FALSE (manager.importFrom (folder.getChildFile ("missing.theme")));
    folder.deleteRecursively();
}

TEST (EditorManagers, DarkModeWarningCancelOpensNoPickerOkKeepsTheDarkColours)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& engine = f.engine();
    auto* manager = engine.getLookAndFeelManager();
    engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, false);
    manager->loadColoursFromParameters (engine);
    settle();
    ASSERT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    auto* anchor = f.gui().getColourButton (0);

    {
        ModalAnswer cancel (0);
        f.gui().editThemeColour (anchor, 0, "source");
        EXPECT_EQ (cancel.answered, 1);
        EXPECT_EQ (cancel.title, "Dark mode warning");
    }
    settle();
    EXPECT_EQ (f.gui().getColourCallOut(), nullptr);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));

    const auto dark = manager->getColour (2);
    {
        ModalAnswer ok (1);
        f.gui().editThemeColour (anchor, 2, "target");
        EXPECT_EQ (ok.answered, 1);
    }
    settle();
    EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    EXPECT_EQ (manager->getThemeColour (2).getARGB(), dark.getARGB());
    const auto channel = [&engine] (int index) { return static_cast<int> (engine.getFloat (index)); };
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 6), dark.getRed());
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 7), dark.getGreen());
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 8), dark.getBlue());

    auto* callOut = f.gui().getColourCallOut();
    ASSERT_NE (callOut, nullptr);
    auto* selector = dynamic_cast<juce::ColourSelector*> (callOut->getChildComponent (0));
    ASSERT_NE (selector, nullptr);
    EXPECT_EQ (selector->getName(), "target");

    // A picked colour reaches the variant's three parameters.
    selector->setCurrentColour (juce::Colour (10, 120, 230), juce::sendNotification);
    settle();
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 6), 10);
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 7), 120);
    EXPECT_EQ (channel (PLUGIN_PARAM_FLOAT_SOURCE_R + 8), 230);

    // Closing the editor with the picker open dismisses it first.
    juce::Component::SafePointer<juce::CallOutBox> open (callOut);
    f.editor.reset();
    settle();
    EXPECT_EQ (open.getComponent(), nullptr);
}

TEST (EditorTeardown, TheHostClosingTheEditorInsideAModalLoopIsSafe)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    /** Closes the editor while a dialog is up, then answers the dialog. */
    struct CloseThenAnswer : juce::Timer
    {
        CloseThenAnswer (std::unique_ptr<LoudnessAudioProcessorEditor>& e, int r) : editor (e), result (r) { startTimer (20); }
        void timerCallback() override
        {
            if (auto* modal = juce::Component::getCurrentlyModalComponent())
            {
                stopTimer();
                editor.reset();
                modal->exitModalState (result);
            }
        }
        std::unique_ptr<LoudnessAudioProcessorEditor>& editor;
        int result;
    };

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();

    // The dark-mode warning: "Ok" after the editor has gone changes nothing.
    {
        engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, false);
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& gui = editor->getMainGui()->getStandard();
        CloseThenAnswer closer (editor, 1);
        gui.editThemeColour (nullptr, 1, "normal");
        EXPECT_EQ (editor, nullptr);
        EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
        settle();
    }

    // The name dialog of "Save": the store is left alone.
    {
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& gui = editor->getMainGui()->getStandard();
        gui.openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
        auto* panel = gui.getManagerWindow (LoudnessGuiStandard::presetManagerWindow)->getPanel();
        const auto before = storeNames (*panel);
        CloseThenAnswer closer (editor, 1);
        panel->saveCurrentAs();
        EXPECT_EQ (editor, nullptr);
        settle();
        const std::lock_guard<std::recursive_mutex> stores (engine.getStoreLock());
        EXPECT_EQ (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), before.size());
    }

    EXPECT_EQ (processor.getNumOpenEditors(), 0);
    engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
}

TEST (EditorTeardown, TwentyCyclesWithWindowsOpenAndParametersAutomated)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();
    engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
    const auto engineListeners = engine.getNumListeners();
    const auto registryObservers = processor.getNumObservers();

    std::atomic<bool> running { true };
    std::thread automation ([&] {
        for (int i = 0; running; ++i)
        {
            engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, static_cast<float> (i % 12));
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -0.01f * static_cast<float> (i % 100));
            engine.setInt (PLUGIN_PARAM_INT_RATE_MODE, i % 3, true);
            engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, (i & 1) != 0, true);
            // Automation at a host's pace: a spinning writer would keep the listener locks' writers waiting.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& gui = editor->getMainGui()->getStandard();
        gui.openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
        gui.openManagerWindow (LoudnessGuiStandard::themeManagerWindow);
        gui.editThemeColour (gui.getColourButton (cycle % 4), cycle % 4, "output");
        if (auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton))
        {
            button->setBounds (10, 10, 120, 22);
            button->triggerClick();
        }
        settle (15);
        EXPECT_NE (gui.getColourCallOut(), nullptr);
        editor.reset();
        settle (5);

        EXPECT_EQ (engine.getNumListeners(), engineListeners) << cycle;
        EXPECT_EQ (processor.getNumObservers(), registryObservers) << cycle;
        EXPECT_EQ (processor.getNumOpenEditors(), 0);
    }

    running = false;
    automation.join();
    settle();
    EXPECT_FALSE (engine.isEditorOpen());
}

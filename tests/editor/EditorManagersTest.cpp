// The preset and theme manager windows, the theme colour picker and the editor's
// teardown: every manager button with what it leaves in the settings file, the
// refusals, imports of bad files, the dark-mode warning, and open/close cycles with
// windows open and parameters automated.
#include "EditorTestSupport.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginJson.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessPresetManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

using testsupport::hasDisplay;
using testsupport::settle;

namespace
{
/** Answers the next modal alert window from a timer: types a name when asked, then presses a button. */
struct ModalAnswer : juce::Timer
{
    // The timer starts with the object, so the answer has to be created before the call that
    // raises the dialog. A modal loop still delivers timer callbacks, which is how a call that
    // blocks on its dialog gets answered from the same thread.
    ModalAnswer (int resultToGive, juce::String textToType = {}) : result (resultToGive), text (std::move (textToType)) { startTimer (20); }
    ~ModalAnswer() override { stopTimer(); }

    // A tick that finds no modal component, or one that is not an alert window, does nothing and
    // the timer runs on. The first alert found is answered and the timer stopped, so answered goes
    // from 0 to 1 and a second dialog would need an answer object of its own.
    void timerCallback() override
    {
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
        {
            // The title is copied before the modal state ends, while the window certainly exists,
            // so a test can still compare it after the dialog has gone.
            title = alert->getName();
            // Plain questions have no editor named "text", and an empty text leaves the dialog's
            // own content alone, so the same helper serves name dialogs and yes/no warnings.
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
    // The current logger is one global pointer. The destructor sets it to null and does not
    // restore a former logger, so two captures must not overlap; the tests give each one a block
    // of its own.
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

/** The slot of key as the settings file on disk holds it. */
juce::var savedSlot (const char* key)
{
    // A new PropertiesFile is read on each call, so the tests compare what reached the disk and
    // not what the engine holds in memory. These options must lead to the file the engine writes.
    // The "~" is resolved through HOME, which lets a test move the settings elsewhere.
    juce::PropertiesFile::Options options;
    options.applicationName = "ZYV Kavrel";
    options.filenameSuffix = "global.settings";
    options.folderName = "~/.config";
    juce::PropertiesFile file (options);
    juce::var value;
    // A missing key gives empty text and a value that does not parse leaves the result untouched,
    // so both come back as void. The tests for cleared defaults rely on this.
    juce::JSON::parse (file.getValue (key), value);
    return value;
}

// An entry without a name adds an empty string instead of being skipped, so a position in the
// result is also the position in the array. Anything that is not an array gives an empty list.
juce::StringArray namesOf (const juce::var& array)
{
    juce::StringArray names;
    if (const auto* entries = array.getArray())
        for (const auto& entry : *entries)
            names.add (entry.getProperty ("name", juce::String()).toString());
    return names;
}

juce::StringArray savedNames (const char* key)
{
    // The slot is an object that holds its array under the slot's own name, hence the key twice:
    // the presets are at savedSlot ("presets")["presets"].
    return namesOf (savedSlot (key)[key]);
}

// A real processor and editor whose dialogs are answered from plain fields. The processor is
// declared before the editor that refers to it, so it is built first and destroyed last.
struct EditorFixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    // Both the prompts of the name dialog and the messages shown to the user land here in order,
    // so a test that counts them has to include one prompt for each save.
    juce::StringArray messages;
    // An empty name stands for a cancelled name dialog.
    juce::String typed;
    // A default File stands for a cancelled file chooser.
    juce::File fileToGive;
    bool confirm = true;

    EditorFixture()
    {
        // Every test starts from the factory stores and no defaults.
        engine().clearDefaultPreset();
        engine().clearDefaultTheme();
        engine().resetPresetsToFactory();
        engine().resetThemesToFactory();
        // The factory state is written before it is loaded, so the load cannot bring back entries
        // an earlier test left on disk. The combo boxes are refilled last, once the stores have
        // their final content.
        engine().saveGlobalSettings();
        engine().loadGlobalSettings();
        gui().reloadPresetsCombobox();
        gui().reloadThemesCombobox();
    }

    ~EditorFixture()
    {
        // The editor goes explicitly, ahead of the other members, and the message loop then runs
        // once more, so messages posted during the teardown are handled while the processor still
        // exists.
        editor.reset();
        settle (10);
    }

    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }
    Loudness& engine() { return processor.getLoudness(); }

    /** A manager whose dialogs the fixture answers at once. */
    LoudnessPresetManager& openManager (int kind)
    {
        // The window is opened first and its panel's dialog functions are replaced afterwards, so
        // this covers what the panel asks or shows from then on. The replacements capture the
        // fixture, which destroys the editor and its windows before its own fields go.
        gui().openManagerWindow (kind);
        auto& manager = *gui().getManagerWindow (kind)->getPanel();
        manager.askForName = [this] (const juce::String&, const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
            messages.add (message);
            // The answer is given inside the call, so savePreset has stored its entry by the time
            // it returns and a test can check the store on the next line.
            answer (typed.isNotEmpty(), typed);
        };
        manager.askOkCancel = [this] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (confirm); };
        manager.askForFile = [this] (bool, std::function<void (const juce::File&)> answer) { answer (fileToGive); };
        manager.showMessage = [this] (const juce::String&, const juce::String& message) { messages.add (message); };
        return manager;
    }

    /** Saves the current settings under each name, appended. */
    void addUserEntries (LoudnessPresetManager& manager, const juce::StringArray& names)
    {
        for (const auto& name : names)
        {
            // A save leaves the new row selected, and a save with a selection inserts after it.
            // Clearing the selection first makes every entry go to the end, in the order of names.
            manager.getList()->deselectAllRows();
            typed = name;
            manager.savePreset();
        }
        // Back to the cancelled state, so a later save that sets no name of its own stores
        // nothing.
        typed = {};
    }
};

juce::StringArray storeNames (const LoudnessPresetManager& manager)
{
    return namesOf (manager.getStoreArray());
}

// Turns a store position into a list row. The preset list hides its first entry, so its offset is
// 1 and store index 5 is row 4; the theme list shows its store from index 0. A name that is not in
// the store gives a negative row.
int rowOf (const LoudnessPresetManager& manager, const juce::String& name)
{
    return storeNames (manager).indexOf (name) - manager.getRowOffset();
}

void selectRows (LoudnessPresetManager& manager, std::initializer_list<int> rows)
{
    manager.getList()->deselectAllRows();
    // The second argument keeps the list from scrolling and the third keeps the rows already
    // selected; with its default, each call would drop the row before it.
    for (const auto row : rows)
        manager.getList()->selectRow (row, true, false);
}

std::vector<int> selectedRows (LoudnessPresetManager& manager)
{
    std::vector<int> rows;
    const auto set = manager.getList()->getSelectedRows();
    for (int i = 0; i < set.size(); ++i)
        rows.push_back (set[i]);
    return rows;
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
    EXPECT_EQ (first->getContentComponent()->getHeight(), 480);

    // The second request for the same kind must leave its slot filled. That no extra panel stayed
    // behind shows in the observer count further down, which would be 9 instead of 8.
    f.gui().openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
    EXPECT_NE (f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow), nullptr);
    f.gui().openManagerWindow (LoudnessGuiStandard::themeManagerWindow);
    EXPECT_NE (f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow), nullptr);
    EXPECT_EQ (f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow)->getName(), "Theme Manager");

    // The panels are observers of the editor while they live (besides the main GUI, the standard GUI, its
    // controls and range sliders, the visualiser and its meter); closing a window empties its slot.
    const auto engineListeners = f.engine().getNumListeners();
    // Six observers belong to the editor itself and two to the open panels. Closing the theme
    // window has to bring this to 7.
    EXPECT_EQ (f.editor->getNumObservers(), 8);
    f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow)->closeButtonPressed();
    settle();
    EXPECT_EQ (f.gui().getManagerWindow (LoudnessGuiStandard::themeManagerWindow), nullptr);
    EXPECT_EQ (f.editor->getNumObservers(), 7);
    // The reference count was taken with both panels open, so an equal count after the close means
    // that the closed panel, which was not editing, had no listener on the engine.
    EXPECT_EQ (f.engine().getNumListeners(), engineListeners);
}

TEST (EditorManagers, RendersTheBrowseAndEditStatesWithStripesAndInvertedSelection)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (0);
    EXPECT_EQ (manager.getRowOffset(), 1);
    // One row less than the store has entries, because the first entry, "Full Reset", is not
    // listed.
    EXPECT_EQ (manager.getNumRows(), storeNames (manager).size() - 1);
    // The edit state further down needs a user entry, since editing a factory entry is refused.
    f.addUserEntries (manager, { "Mine A" });

    const juce::StringArray browsing { "Load", "Edit", "Save", "Delete", "moveUp", "moveDown", "Import", "Export", "Save as Default", "Factory Reset" };
    for (const auto& name : browsing)
    {
        ASSERT_NE (manager.getButton (name), nullptr) << name;
        EXPECT_TRUE (manager.getButton (name)->isVisible()) << name;
    }
    EXPECT_FALSE (manager.getButton ("Cancel")->isVisible());
    EXPECT_FALSE (manager.getButton ("Commit")->isVisible());

    // The button row and the list in the group inset (8, 16, 784, 456), with 2 px margins.
    EXPECT_EQ (manager.getButton ("Load")->getBounds(), juce::Rectangle<int> (10, 448, 60, 22));
    // Widths of 60 with gaps of 5 make steps of 65: Load at 10, Edit at 75, Save at 140, Delete at
    // 205, so moveUp starts at 270. The two 30 px arrows then put Import at 340 and Export at 405.
    // The last two buttons are laid out from the right edge, 792 - 2 = 790.
    EXPECT_EQ (manager.getButton ("moveUp")->getBounds(), juce::Rectangle<int> (270, 448, 30, 22));
    EXPECT_EQ (manager.getButton ("Export")->getBounds(), juce::Rectangle<int> (405, 448, 60, 22));
    EXPECT_EQ (manager.getButton ("Factory Reset")->getBounds(), juce::Rectangle<int> (670, 448, 120, 22));
    EXPECT_EQ (manager.getButton ("Save as Default")->getBounds(), juce::Rectangle<int> (545, 448, 120, 22));
    EXPECT_EQ (manager.getList()->getBounds(), juce::Rectangle<int> (10, 18, 780, 426));
    EXPECT_EQ (manager.getButton ("Save")->getTooltip(), "Save current settings to preset");

    // Odd rows 3 % towards the other colour; a selected row swaps text and background.
    selectRows (manager, { 1 });
    settle();
    // The pixel positions below assume that row 0 is at the top, while saving "Mine A" selected
    // the last row and may have scrolled the list.
    manager.getList()->setVerticalPosition (0.0);
    auto shot = editortest::snapshot (*manager.getList());
    editortest::savePng (editortest::snapshot (manager), "zyv-preset-manager-browsing.png");
    auto& lf = manager.getLookAndFeel();
    const auto text = lf.findColour (juce::ListBox::textColourId);
    const auto back = lf.findColour (juce::ListBox::backgroundColourId);
    const auto rowHeight = manager.getList()->getRowHeight();
    // Samples the middle of a row 60 px from the right edge, away from the row's text and from a
    // scroll bar, so the pixel shows the plain row background.
    const auto at = [&] (int row) { return shot.getPixelAt (shot.getWidth() - 60, row * rowHeight + rowHeight / 2); };
    // A translucent colour would blend with whatever lies beneath the list, and the pixel could
    // not be compared with the colour itself.
    if (back.isOpaque() && text.isOpaque())
    {
        EXPECT_TRUE (editortest::similar (at (0), back)) << at (0).toString();
        EXPECT_TRUE (editortest::similar (at (2), back));
        EXPECT_TRUE (editortest::similar (at (1), text.interpolatedWith (back, 0.03f)));
        // Row 1 was odd and selected in the first picture and is odd and unselected now, while row
        // 2 becomes even and selected. With row 0 as the even unselected one, all four
        // combinations are covered.
        selectRows (manager, { 2 });
        shot = editortest::snapshot (*manager.getList());
        EXPECT_TRUE (editortest::similar (at (1), back.interpolatedWith (text, 0.03f))) << at (1).toString();
        EXPECT_TRUE (editortest::similar (at (2), text));
    }

    // The row text is drawn: a row holds pixels of the text colour left of its middle.
    {
        int inked = 0;
        // Row 0 is not selected, so its text has the plain text colour. The tolerance of 40 lets
        // partly covered edge pixels count, and more than 10 hits rule out a row that was left
        // blank.
        for (int x = 2; x < 120; ++x)
            for (int y = 0; y < rowHeight; ++y)
                inked += editortest::similar (shot.getPixelAt (x, y), text, 40) ? 1 : 0;
        EXPECT_GT (inked, 10);
    }

    // Editing: only Cancel and Commit, at the left, and the list disabled.
    selectRows (manager, { rowOf (manager, "Mine A") });
    // Entering the edit swaps the whole button row for two buttons that take over the first two
    // positions, x = 10 and x = 75.
    manager.editSelected();
    ASSERT_TRUE (manager.isEditing());
    for (const auto& name : browsing)
        EXPECT_FALSE (manager.getButton (name)->isVisible()) << name;
    EXPECT_EQ (manager.getButton ("Cancel")->getBounds(), juce::Rectangle<int> (10, 448, 60, 22));
    EXPECT_EQ (manager.getButton ("Commit")->getBounds(), juce::Rectangle<int> (75, 448, 60, 22));
    EXPECT_FALSE (manager.getList()->isEnabled());
    editortest::savePng (editortest::snapshot (manager), "zyv-preset-manager-editing.png");
    manager.cancelEdit();
    EXPECT_TRUE (manager.getList()->isEnabled());
    EXPECT_TRUE (manager.getButton ("Load")->isVisible());
}

TEST (EditorManagers, MoveButtonsAndBrowserArrowsShowTheFontsUpAndDownChevrons)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Ink width of the top and bottom quarters of a glyph's ink: an up chevron is narrow at the top.
    const auto apexIsUp = [] (const juce::String& glyph) {
        juce::Image image (juce::Image::ARGB, 96, 96, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::black);
            g.setFont (PluginLookAndFeelManager::makeSymbolicFont (80.0f));
            g.drawText (glyph, image.getBounds(), juce::Justification::centred, false);
        }
        // The limits start the wrong way round, so a glyph that draws nothing leaves top at 96 and
        // bottom at -1 and fails the check for ink instead of giving a chance result.
        int top = 96, bottom = -1;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
        EXPECT_LT (top, bottom) << "no ink";
        // The width runs from the leftmost to the rightmost inked pixel of one line, so the gap
        // between the two arms counts. That makes the open end of a chevron wide and its tip
        // narrow, although both ends hold about the same amount of ink.
        const auto span = [&] (int y) {
            int left = 96, right = -1;
            for (int x = 0; x < 96; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
            return right - left;
        };
        // Measured one line inside the outermost ones, where thin edge pixels disturb the result
        // less.
        return span (top + 1) < span (bottom - 1);
    };

    // The glyphs are tested by themselves first, so a failure tells a wrong glyph or font from a
    // button that was given the wrong one.
    EXPECT_TRUE (apexIsUp (getSymbolicGlyph ("<expand_less>")));
    EXPECT_FALSE (apexIsUp (getSymbolicGlyph ("<expand_more>")));

    EditorFixture f;
    auto& manager = f.openManager (1);
    EXPECT_TRUE (apexIsUp (manager.getButton ("moveUp")->getButtonText()));
    EXPECT_FALSE (apexIsUp (manager.getButton ("moveDown")->getButtonText()));
}

TEST (EditorManagers, SaveAppendsInsertsAfterTheSelectionOrReplacesAUserEntry)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (0);
    auto* list = manager.getList();
    const auto before = storeNames (manager);
    ASSERT_GT (before.size(), 4);

    // No row selected, a new name: appended, the new last row selected.
    list->deselectAllRows();
    f.typed = "Mine A";
    manager.savePreset();
    EXPECT_EQ (f.messages[0], "Please enter the new preset name:");
    auto names = storeNames (manager);
    EXPECT_EQ (names[names.size() - 1], "Mine A");
    // The new entry is at store index size - 1, and the hidden first entry makes that row size -
    // 2.
    EXPECT_EQ (list->getSelectedRow(), names.size() - 2);
    const auto saved = manager.getStoreArray()[names.size() - 1];
    EXPECT_TRUE (static_cast<bool> (saved["user"]));
    EXPECT_TRUE (saved["parametersFloat"].hasProperty ("knee"));
    // An entry does not hold every engine parameter: these two must be absent, while knee and
    // rateMode are captured.
    EXPECT_FALSE (saved["parametersFloat"].hasProperty ("gainReduction"));
    EXPECT_FALSE (saved["parametersFloat"].hasProperty ("gainChangeWrite"));
    EXPECT_TRUE (saved["parametersInt"].hasProperty ("rateMode"));

    // A row selected: inserted directly after it, the new row selected.
    const auto rowOfA = names.size() - 2;
    list->selectRow (rowOfA);
    f.typed = "Mine B";
    manager.savePreset();
    f.typed = "Mine C";
    // Saving "Mine B" moved the selection to its own row, so the row of "Mine A" is selected
    // again. "Mine C" then goes directly after it and pushes B down, giving A, C, B.
    list->selectRow (rowOfA);
    manager.savePreset();
    names = storeNames (manager);
    EXPECT_EQ (names.indexOf ("Mine C"), names.indexOf ("Mine A") + 1);
    EXPECT_EQ (names.indexOf ("Mine B"), names.indexOf ("Mine A") + 2);
    EXPECT_EQ (list->getSelectedRow(), rowOfA + 1);

    // The name of a user entry: replaced in place, selection kept; another case is another name.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 5.0f);
    // Row 1 is a factory entry and has nothing to do with the name typed next. It shows that a
    // replacement goes by the name and not by the selection: the order stays, the row stays
    // selected and only the knee of "Mine B" changes to 5.
    list->selectRow (1);
    f.typed = "Mine B";
    const auto count = names.size();
    manager.savePreset();
    EXPECT_EQ (storeNames (manager), names);
    EXPECT_EQ (list->getSelectedRow(), 1);
    EXPECT_DOUBLE_EQ (static_cast<double> (manager.getStoreArray()[names.indexOf ("Mine B")]["parametersFloat"]["knee"]), 5.0);
    // Differs from "Mine A" in case alone, so the store has to grow by one instead of replacing.
    f.typed = "mine a";
    list->deselectAllRows();
    manager.savePreset();
    EXPECT_EQ (storeNames (manager).size(), count + 1);

    // All of it is in the settings file.
    const auto file = savedNames ("presets");
    for (const auto* name : { "Mine A", "Mine B", "Mine C", "mine a" })
        EXPECT_TRUE (file.contains (name)) << name;
    // The index comes from the file's own list of names, so this looks at the stored "Mine B"
    // wherever the file has it.
    EXPECT_DOUBLE_EQ (static_cast<double> (savedSlot ("presets")["presets"][file.indexOf ("Mine B")]["parametersFloat"]["knee"]), 5.0);

    // Cancel changes nothing.
    f.typed = {};
    // An empty typed name makes the fixture answer as cancelled.
    manager.savePreset();
    EXPECT_EQ (storeNames (manager).size(), count + 1);
}

TEST (EditorManagers, ReservedNamesAreRefusedAndAskedAgain)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    for (const int kind : { 0, 1 })
    {
        EditorFixture f;
        auto& manager = f.openManager (kind);
        // Index 0 of the presets is "Full Reset", so index 1 gives a factory name that differs
        // from it for both kinds.
        const auto factoryName = storeNames (manager)[1];
        // checkName returns the reason for a refusal as text, and an empty string when the name
        // may be used.
        EXPECT_TRUE (manager.checkName (factoryName).isNotEmpty());
        EXPECT_TRUE (manager.checkName ("Full Reset").isNotEmpty()) << kind;
        EXPECT_TRUE (manager.checkName ("Something new").isEmpty());

        // The answers are given in turn: two refused names and then a free one. A save that
        // accepted a refused name would stop asking early and leave asked below 3.
        juce::StringArray answers { "Full Reset", factoryName, "Mine C" };
        int asked = 0;
        manager.askForName = [&] (const juce::String&, const juce::String& message, std::function<void (bool, const juce::String&)> answer) {
            f.messages.add (message);
            answer (true, answers[asked++]);
        };
        const auto before = storeNames (manager);
        manager.savePreset();
        settle (50);
        EXPECT_EQ (asked, 3);
        // Message 0 is the first plain prompt. Each repeated prompt has to tell which name was
        // refused, so message 1 is about the first answer and message 2 about the second.
        EXPECT_TRUE (f.messages[1].contains ("Full Reset")) << kind;
        EXPECT_TRUE (f.messages[2].contains (factoryName)) << kind;
        EXPECT_EQ (storeNames (manager).size(), before.size() + 1);
        EXPECT_EQ (storeNames (manager)[0], before[0]);
        EXPECT_TRUE (storeNames (manager).contains ("Mine C"));
        // The theme store has no "Full Reset" entry, yet the name is refused there as well. In the
        // preset store it stays the first entry.
        EXPECT_EQ (storeNames (manager).indexOf ("Full Reset"), kind == 0 ? 0 : -1);
    }

    // The real dialog: typed into, then confirmed from a timer.
    EditorFixture f;
    // Opened without openManager, so the panel keeps its own dialogs instead of the fixture's
    // instant answers.
    f.gui().openManagerWindow (0);
    auto& fresh = *f.gui().getManagerWindow (0)->getPanel();
    ModalAnswer answer (1, "Mine D");
    fresh.savePreset();
    // This dialog is answered from the timer and not within savePreset, so the message loop is run
    // until that has happened, with 50 turns as the limit should no dialog appear.
    for (int i = 0; i < 50 && answer.answered == 0; ++i)
        settle (20);
    settle();
    EXPECT_EQ (answer.title, "Enter preset name");
    EXPECT_TRUE (storeNames (fresh).contains ("Mine D"));
}

TEST (EditorManagers, AParameterTheHostMovesDuringAnEditIsCommittedAndCancelRestores)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& engine = f.engine();
    auto& manager = f.openManager (0);
    // The entry is stored with a knee of 2, which lets the later checks tell the stored value from
    // the edited 7.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 2.0f);
    f.addUserEntries (manager, { "Edit Me" });
    selectRows (manager, { rowOf (manager, "Edit Me") });

    // A factory entry is not edited.
    selectRows (manager, { 1 });
    manager.editSelected();
    EXPECT_FALSE (manager.isEditing());
    // One message is the prompt from saving "Edit Me", the other the refusal to edit a factory
    // entry.
    EXPECT_EQ (f.messages.size(), 2);

    selectRows (manager, { rowOf (manager, "Edit Me") });
    manager.editSelected();
    ASSERT_TRUE (manager.isEditing());

    // The host's thread and the audio thread move parameters while the edit is open.
    std::thread host ([&engine] {
        for (int i = 0; i < 200; ++i)
        {
            engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, static_cast<float> (i % 9));
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -0.01f * static_cast<float> (i));
            engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, (i & 1) != 0, true);
        }
        // A fixed last value makes the outcome independent of how the threads interleave: whatever
        // was noted during the loop, the edit has to end at 7.
        engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 7.0f);
    });
    // Changes are collected here while the other thread is still writing them, which puts both
    // sides of the noting under load at once. These calls may all be over before the last write.
    for (int i = 0; i < 20; ++i)
        manager.takeNotedChanges();
    host.join();

    // No collecting call comes between the join and this line, so reading the edited entry must
    // itself include changes that were still waiting.
    EXPECT_DOUBLE_EQ (static_cast<double> (manager.getEditedEntry()["parametersFloat"]["knee"]), 7.0);
    EXPECT_FALSE (manager.getEditedEntry()["parametersFloat"].hasProperty ("gainReduction"));
    // The row plus 1 is the store index, because of the hidden first entry. The store keeps the
    // knee of 2 until the edit is committed.
    EXPECT_DOUBLE_EQ (static_cast<double> (manager.getStoreArray()[rowOf (manager, "Edit Me") + 1]["parametersFloat"]["knee"]), 2.0);

    manager.commitEdit();
    EXPECT_FALSE (manager.isEditing());
    const auto stored = savedSlot ("presets")["presets"][savedNames ("presets").indexOf ("Edit Me")];
    EXPECT_DOUBLE_EQ (static_cast<double> (stored["parametersFloat"]["knee"]), 7.0);
    EXPECT_EQ (static_cast<bool> (stored["parametersBool"]["rangeAuto"]), engine.getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO));

    // Cancel: the stored entry is applied again and nothing is stored.
    selectRows (manager, { rowOf (manager, "Edit Me") });
    manager.editSelected();
    // Changed during the second edit and then cancelled: the engine has to return to the stored 7,
    // and the file must not have taken the 3.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 3.0f);
    manager.cancelEdit();
    EXPECT_FALSE (manager.isEditing());
    EXPECT_FLOAT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 7.0f);
    EXPECT_DOUBLE_EQ (static_cast<double> (savedSlot ("presets")["presets"][savedNames ("presets").indexOf ("Edit Me")]["parametersFloat"]["knee"]),
                      7.0);

    // After the edit, changes are no longer noted.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 4.0f);
    // Without an open edit there is no edited entry at all, so a change from the host has nowhere
    // to go.
    EXPECT_TRUE (manager.getEditedEntry().isVoid());
}

TEST (EditorManagers, DeleteAndMoveChangeUserEntriesAndRefuseFactoryOnes)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (0);
    const auto factory = storeNames (manager);
    f.addUserEntries (manager, { "U1", "U2", "U3", "U4" });
    const auto u1 = rowOf (manager, "U1");
    // The user entries as a list of their own. Cutting a fixed number of names off the front works
    // because the factory entries stay together there: moves that would mix the two groups are
    // refused.
    const auto userNames = [&manager, &factory] {
        auto names = storeNames (manager);
        names.removeRange (0, factory.size());
        return names;
    };

    // Up: one row; down at the bottom edge a selected block stays and keeps its selection.
    selectRows (manager, { u1 + 1 });
    // U2 changes places with U1 and stays selected, so the selection follows it from row u1 + 1 to
    // row u1.
    manager.moveSelectedUp();
    EXPECT_EQ (userNames(), juce::StringArray ({ "U2", "U1", "U3", "U4" }));
    EXPECT_EQ (selectedRows (manager), std::vector<int> ({ u1 }));

    selectRows (manager, { u1 + 2, u1 + 3 });
    // U3 and U4 are the last two rows. They must not change places with each other just because
    // the lower one has no room.
    manager.moveSelectedDown();
    EXPECT_EQ (userNames(), juce::StringArray ({ "U2", "U1", "U3", "U4" }));
    EXPECT_EQ (selectedRows (manager), std::vector<int> ({ u1 + 2, u1 + 3 }));

    // A gap between selected rows: both move, the edge block only once it has room.
    selectRows (manager, { u1, u1 + 2 });
    // The selected entries are U2 and U3, with U1 between them. U3 trades with U4 and U2 with U1,
    // so U2, U1, U3, U4 becomes U1, U2, U4, U3 and the selected rows become u1 + 1 and u1 + 3.
    manager.moveSelectedDown();
    EXPECT_EQ (userNames(), juce::StringArray ({ "U1", "U2", "U4", "U3" }));
    EXPECT_EQ (selectedRows (manager), std::vector<int> ({ u1 + 1, u1 + 3 }));
    EXPECT_EQ (savedNames ("presets").indexOf ("U4") + 1, savedNames ("presets").indexOf ("U3"));

    // A move that touches a factory entry, and deleting one, are refused with a message.
    const auto messages = f.messages.size();
    // The three attempts are the first user row upwards into the factory block, a factory row
    // downwards, and a deletion that mixes a factory row with U1.
    selectRows (manager, { u1 });
    manager.moveSelectedUp();
    selectRows (manager, { 1 });
    manager.moveSelectedDown();
    selectRows (manager, { 2, u1 });
    manager.deleteSelected();
    // One message for each attempt. A mixed selection is refused as a whole, so U1 is still there
    // and the store has all four user entries.
    EXPECT_EQ (f.messages.size(), messages + 3);
    EXPECT_EQ (storeNames (manager).size(), factory.size() + 4);
    EXPECT_EQ (userNames(), juce::StringArray ({ "U1", "U2", "U4", "U3" }));

    // Delete: the selected user entries leave the store and the file; the selection is cleared.
    selectRows (manager, { u1, u1 + 3 });
    // After the moves, row u1 is U1 and row u1 + 3 is U3, which leaves U2 and U4.
    manager.deleteSelected();
    EXPECT_EQ (userNames(), juce::StringArray ({ "U2", "U4" }));
    EXPECT_TRUE (selectedRows (manager).empty());
    EXPECT_FALSE (savedNames ("presets").contains ("U1"));
    EXPECT_FALSE (savedNames ("presets").contains ("U3"));
    EXPECT_EQ (storeNames (manager)[0], "Full Reset");
}

TEST (EditorManagers, DefaultsAndFactoryResetKeepPresetAndThemeSlotsApart)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& engine = f.engine();
    auto& presets = f.openManager (0);
    auto& themes = f.openManager (1);
    const auto factoryPresets = storeNames (presets);
    const auto factoryThemes = storeNames (themes);

    // Preset default: every captured parameter.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 6.0f);
    f.confirm = false;
    // Declining the question must leave the slot void, which works as a check because the fixture
    // cleared both defaults beforehand.
    presets.confirmSaveAsDefault();
    EXPECT_TRUE (savedSlot ("defaultPreset").isVoid());
    f.confirm = true;
    presets.confirmSaveAsDefault();
    const auto preset = savedSlot ("defaultPreset");
    EXPECT_EQ (preset["name"].toString(), "default");
    EXPECT_DOUBLE_EQ (static_cast<double> (preset["parametersFloat"]["knee"]), 6.0);

    // Theme default: the twelve colours in a slot of its own; the default preset stays.
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, false, nullptr, 12.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B, false, nullptr, 34.0f);
    themes.confirmSaveAsDefault();
    const auto theme = savedSlot ("defaultTheme");
    // Four colours with three channels each make twelve values. The other two groups have to exist
    // as objects, but empty.
    EXPECT_EQ (theme["parametersFloat"].getDynamicObject()->getProperties().size(), 12);
    EXPECT_EQ (theme["parametersInt"].getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (theme["parametersBool"].getDynamicObject()->getProperties().size(), 0);
    // Compared as text, since two vars holding objects are equal only when they refer to the same
    // object, and each read of the file builds new ones.
    EXPECT_EQ (juce::JSON::toString (savedSlot ("defaultPreset")), juce::JSON::toString (preset));

    // A new instance starts with the default preset, then the default theme's colours.
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, false, nullptr, 200.0f);
    {
        // The running engine has been set to a red of 200, so the 12 found here can only have come
        // from the stored default and not from the current value.
        LoudnessAudioProcessor other ("ZYVTest");
        EXPECT_FLOAT_EQ (other.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 6.0f);
        EXPECT_FLOAT_EQ (other.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 12.0f);
        EXPECT_FLOAT_EQ (other.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B), 34.0f);
    }

    // Theme factory reset: the theme store and its default only.
    f.addUserEntries (themes, { "My Theme" });
    f.addUserEntries (presets, { "My Preset" });
    // Both stores hold a user entry and a default at this point, so a reset that reached into the
    // presets would show in the two checks that follow the theme ones.
    themes.factoryReset();
    EXPECT_EQ (storeNames (themes), factoryThemes);
    EXPECT_EQ (savedNames ("themes"), factoryThemes);
    EXPECT_TRUE (savedSlot ("defaultTheme").isVoid());
    EXPECT_FALSE (savedSlot ("defaultPreset").isVoid());
    EXPECT_TRUE (savedNames ("presets").contains ("My Preset"));

    presets.factoryReset();
    EXPECT_EQ (storeNames (presets), factoryPresets);
    EXPECT_EQ (savedNames ("presets"), factoryPresets);
    EXPECT_TRUE (savedSlot ("defaultPreset").isVoid());
}

TEST (EditorManagers, LoadAppliesTheSelectedEntry)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& engine = f.engine();
    auto& presets = f.openManager (0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 8.0f);
    f.addUserEntries (presets, { "Knee 8" });
    // Moved away from the stored 8, so that an applied entry and a load that did nothing give
    // different values.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 1.0f);

    presets.getList()->deselectAllRows();
    presets.loadSelected();
    EXPECT_FLOAT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 1.0f);

    selectRows (presets, { rowOf (presets, "Knee 8") });
    presets.loadSelected();
    EXPECT_FLOAT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 8.0f);
    EXPECT_EQ (f.gui().getPresetsComboBox()->getText(), "Knee 8");

    // A theme is applied through the themes list.
    auto& themes = f.openManager (1);
    // The theme list hides no entry, so store index 1 and row 1 are the same theme.
    const auto target = storeNames (themes)[1];
    selectRows (themes, { 1 });
    themes.loadSelected();
    settle();
    EXPECT_EQ (f.gui().getThemesComboBox()->getText(), target);
}

TEST (EditorManagers, ExportThenImportElsewhereAddsTheEntriesInOrder)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const auto folder = juce::File::createTempFile ("export");
    // createTempFile gives an unused path and creates nothing, so the folder has to be made before
    // files can go into it.
    ASSERT_TRUE (folder.createDirectory());
    const auto exported = folder.getChildFile ("three.preset");

    {
        EditorFixture f;
        auto& manager = f.openManager (0);
        f.addUserEntries (manager, { "E1", "E2", "E3" });
        selectRows (manager, { rowOf (manager, "E1"), rowOf (manager, "E2"), rowOf (manager, "E3") });

        // Nothing selected writes nothing; a cancelled chooser neither.
        manager.getList()->deselectAllRows();
        // A usable target is offered here, so the missing file is due to the empty selection. In
        // the next attempt it is the other way round.
        f.fileToGive = exported;
        manager.exportSelectedPresets();
        EXPECT_FALSE (exported.exists());
        selectRows (manager, { rowOf (manager, "E1"), rowOf (manager, "E2"), rowOf (manager, "E3") });
        f.fileToGive = juce::File();
        manager.exportSelectedPresets();
        EXPECT_FALSE (exported.exists());

        f.fileToGive = exported;
        // The target starts out far longer than the export will be. An export that wrote over the
        // start without cutting the rest would leave a tail of x behind, and the text would not
        // end in "]".
        ASSERT_TRUE (exported.replaceWithText ("[" + juce::String::repeatedString ("x", 100000)));
        manager.exportSelectedPresets();
        const auto text = exported.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("[\r\n  {\r\n    \"name\": \"E1\""));
        EXPECT_TRUE (text.endsWith ("]"));
        EXPECT_FALSE (text.contains ("xxxx"));
    }

    // Another installation: a home of its own.
    const auto home = juce::String (std::getenv ("HOME"));
    const auto elsewhere = folder.getChildFile ("home");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The settings folder is given relative to "~", so this moves it for everything created from
    // here on. The first fixture is already gone and the second one lives inside the block, so
    // neither sees HOME change while it is in use.
    setenv ("HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    {
        EditorFixture f;
        auto& manager = f.openManager (0);
        // An existing user entry, to show that imported ones are appended after it and not put in
        // front.
        f.addUserEntries (manager, { "Mine" });
        const auto before = storeNames (manager);
        EXPECT_TRUE (manager.importFrom (exported));
        auto names = storeNames (manager);
        EXPECT_EQ (names.size(), before.size() + 3);
        EXPECT_EQ (names.indexOf ("Mine") + 1, names.indexOf ("E1"));
        EXPECT_EQ (names[names.size() - 3], "E1");
        EXPECT_EQ (names[names.size() - 2], "E2");
        EXPECT_EQ (names[names.size() - 1], "E3");
        const auto file = savedNames ("presets");
        EXPECT_EQ (file[file.size() - 1], "E3");

        // Through the chooser as well; the entries of the same names stand beside the first ones.
        f.fileToGive = exported;
        manager.importPresets();
        // The second import adds the same three names again, 3 + 3 = 6. Unlike a save under an
        // existing name, an import does not replace user entries.
        EXPECT_EQ (storeNames (manager).size(), before.size() + 6);
    }
    // HOME is restored before the folder is deleted, so later tests use the former settings
    // location and not one that has gone.
    setenv ("HOME", home.toRawUTF8(), 1);
    folder.deleteRecursively();
}

// An exported entry whose name holds a control character is still JSON: the framework's writer
// gives BEL as "\a", which no JSON reader takes, so the whole export would be unreadable.
TEST (EditorManagers, AnExportedNameWithAControlCharacterIsValidJson)
{
    const auto file = juce::File::createTempFile ("bell.preset");
    const juce::String name ("Bell\a Tab\t Escape\x1b Delete\x7f");
    // The var built from this pointer below takes over the reference-counted object, so nothing
    // deletes it by hand.
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("name", name);
    entry->setProperty ("knee", 8.5);
    const juce::var entries (juce::Array<juce::var> { juce::var (entry) });

    // Called on the class with no editor or panel, which is why this test runs without a display.
    ASSERT_TRUE (LoudnessPresetManager::writeEntries (entries, file).wasOk());
    const auto text = file.loadFileAsString().toStdString();
    file.deleteFile();

    // Every string as the grammar has it: no raw control character, only the escapes JSON defines.
    static const std::regex token (R"("(?:[^"\\]|\\[^])*")");
    // The first pattern finds strings loosely and takes a backslash with any character after it,
    // so a wrong escape such as "\a" is still picked up as a token. This stricter one then has to
    // reject it.
    static const std::regex grammar (R"(^"(?:[^"\\\x00-\x1f]|\\["\\/bfnrt]|\\u[0-9a-fA-F]{4})*"$)");
    int strings = 0;
    for (auto it = std::sregex_iterator (text.begin(), text.end(), token); it != std::sregex_iterator(); ++it, ++strings)
        EXPECT_TRUE (std::regex_match (it->str(), grammar)) << it->str();
    // The two property names and the one text value; the 8.5 is written as a number and has no
    // quotes.
    EXPECT_EQ (strings, 3);
    EXPECT_NE (text.find (R"("Bell\u0007 Tab\t Escape\u001b Delete)"), std::string::npos) << text;

    // The text must also read back to the same name, so escaping may not lose or change a
    // character.
    const auto back = juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    EXPECT_EQ (back[0]["name"].toString(), name);
    EXPECT_EQ (static_cast<double> (back[0]["knee"]), 8.5);
}

TEST (EditorManagers, ImportTakesOnlyBoundedJsonArraysAndReportsDroppedEntries)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& manager = f.openManager (1);
    const auto factoryName = storeNames (manager)[0];
    const auto folder = juce::File::createTempFile ("imports");
    ASSERT_TRUE (folder.createDirectory());

    // The brackets are balanced, so it is the depth that gets this text refused and not a syntax
    // error.
    const juce::String deep = juce::String::repeatedString ("[", 5000) + juce::String::repeatedString ("]", 5000);
    const struct
    {
        const char* name;
        juce::String text;
        // Taking the file and adding entries are separate results: an empty array is accepted and
        // adds nothing.
        bool accepted;
        int added;
        // Whether the user gets a message. A refused file goes to the log instead, so this stays
        // false for those cases.
        bool reported;
    } cases[] = {
        { "object.theme", "{\"name\": \"One\"}", false, 0, false },
        { "garbage.theme", "not json at all", false, 0, false },
        { "number.theme", "12", false, 0, false },
        { "empty-file.theme", "", false, 0, false },
        { "deep.theme", deep, false, 0, false },
        { "nan.theme", "[{\"name\": \"N\", \"user\": true, \"categoryOrder\": NaN}]", false, 0, false },
        { "empty.theme", "[]", true, 0, false },
        { "two.theme", "[{\"name\": \"Imported 1\", \"user\": true}, {\"name\": \"Imported 2\", \"user\": true}]", true, 2, false },
        { "mixed.theme", "[{\"name\": \"Kept\", \"user\": true}, {\"name\": \"No user mark\"}, 7, {\"name\": \"" + factoryName + "\", \"user\": true}]",
          true, 2, true },
        { "reset.theme", "[{\"name\": \"Full Reset\", \"user\": true, \"parametersFloat\": {\"sourceR\": 1.0}}]", true, 1, false },
    };

    for (const auto& c : cases)
    {
        CapturingLogger log;
        f.messages.clear();
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithText (c.text));
        // Counted anew for each case, because the entries of accepted files stay in the store from
        // one case to the next.
        const auto before = storeNames (manager).size();
        EXPECT_EQ (manager.importFrom (file), c.accepted) << c.name;
        EXPECT_EQ (storeNames (manager).size(), before + c.added) << c.name;
        // An equality and not a plain check: the line must be there for a refused file and must be
        // absent for an accepted one.
        EXPECT_EQ (log.lines.contains ("Failed to parse JSON data"), ! c.accepted) << c.name;
        // Of the four entries in the mixed file, the one without a user mark and the bare 7 are
        // dropped, while the one using a factory name is kept with " (user)" added. That gives two
        // new rows and a message that also tells of the renaming.
        EXPECT_EQ (f.messages.size() == 1 && f.messages[0].startsWith ("2 of the 4")
                       && f.messages[0].contains ("\"" + factoryName + "\" as \"" + factoryName + " (user)\""), c.reported)
            << c.name << ": " << f.messages.joinIntoString ("|");
    }

    // A name written as two escapes beside subnormals and an earlier version's digits imports; a number that
    // nothing holds refuses the file, and the log says which.
    {
        CapturingLogger log;
        const auto file = folder.getChildFile ("numbers.theme");
        const auto before = storeNames (manager).size();
        ASSERT_TRUE (file.replaceWithText (R"([{"name": "\ud83c\udf19 Night", "user": true, "parametersFloat": {"sourceR": 0.0005000000237487257,)"
                                           R"( "sourceG": 5e-324, "sourceB": 0e1000}}])"));
        EXPECT_TRUE (manager.importFrom (file));
        // The escapes d83c and df19 are a surrogate pair for the single character U+1F319, whose
        // UTF-8 bytes are f0 9f 8c 99. Keeping them as two characters would not match.
        EXPECT_TRUE (storeNames (manager).contains (juce::String::fromUTF8 ("\xf0\x9f\x8c\x99 Night")));
        // The number is 2 to the power of 64, one more than the largest unsigned 64-bit integer.
        ASSERT_TRUE (file.replaceWithText (R"([{"name": "Big", "user": true, "categoryOrder": 18446744073709551616}])"));
        EXPECT_FALSE (manager.importFrom (file));
        // One entry more than before: the first text was taken and the second, written to the same
        // file, added nothing.
        EXPECT_EQ (storeNames (manager).size(), before + 1);
        EXPECT_TRUE (log.lines.contains ("Failed to parse JSON data: it holds 18446744073709551616, a whole number too large to be kept"))
            << log.lines.joinIntoString ("|");
    }

    // An imported theme named "Full Reset" changes colours only.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 9.0f);
    // This is the entry imported from reset.theme above, with a red of 1. The knee was set to 9
    // just before, so a reset of all parameters would show.
    selectRows (manager, { rowOf (manager, "Full Reset") });
    manager.loadSelected();
    settle();
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_KNEE), 9.0f);
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 1.0f);

    // A file beyond the size bound is refused without being read whole.
    {
        CapturingLogger log;
        const auto big = folder.getChildFile ("big.theme");
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("[", false, false, nullptr);
        const juce::String padding (juce::String::repeatedString (" ", 1 << 20));
        // Whole blocks of 1 MiB are written until the padding alone is larger than the limit.
        // Spaces between brackets are a valid empty array, so the size is the one thing that can
        // get this file refused.
        for (juce::int64 written = 0; written <= maxImportFileBytes; written += 1 << 20)
            out.writeText (padding, false, false, nullptr);
        out.writeText ("]", false, false, nullptr);
        // The stream is still open during the import, so its buffer has to reach the file first.
        out.flush();
        EXPECT_FALSE (manager.importFrom (big));
        EXPECT_TRUE (log.lines.contains ("Failed to parse JSON data"));
    }

    // Nesting is counted outside strings only.
    EXPECT_TRUE (jsonNestsWithin ("[{\"a\": \"[[[[\"}]", 2));
    // The array and the object make two levels, so a limit of 1 is too low, and the four brackets
    // inside the string add nothing.
    EXPECT_FALSE (jsonNestsWithin ("[{\"a\": \"[[[[\"}]", 1));
    // The escaped quote does not end the string, so the bracket after it is still text and the
    // depth is 0.
    EXPECT_TRUE (jsonNestsWithin ("\"\\\"[\"", 0));
    // An import nested one level deeper than allowed is refused; at the limit it parses.
    const auto nested = [] (int depth) { return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth); };
    juce::var parsed;
    EXPECT_TRUE (parsePresetImportText (nested (maxImportJsonDepth), parsed).wasOk());
    EXPECT_FALSE (parsePresetImportText (nested (maxImportJsonDepth + 1), parsed).wasOk());

    // A file that cannot be opened does nothing; neither does a cancelled chooser.
    const auto rows = manager.getNumRows();
    EXPECT_FALSE (manager.importFrom (folder.getChildFile ("missing.theme")));
    EXPECT_FALSE (manager.importFrom (folder));
    // Nor do a FIFO without a writer and an endless device: refused at once, never waited on or read.
    const auto fifo = folder.getChildFile ("fifo.theme");
    // Opening a FIFO for reading normally blocks until a writer appears, so an import that simply
    // opened it would hang the test here. The device after it never reaches an end, and it reports
    // no size that a limit could catch.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (manager.importFrom (fifo));
    EXPECT_FALSE (manager.importFrom (juce::File ("/dev/zero")));
    EXPECT_EQ (manager.getNumRows(), rows);
    f.fileToGive = juce::File();
    manager.importPresets();
    EXPECT_EQ (manager.getNumRows(), rows);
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
    // The colours are loaded again after the switch, so the manager holds the dark ones before the
    // picker is asked for.
    manager->loadColoursFromParameters (engine);
    settle();
    ASSERT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    auto* anchor = f.gui().getColourButton (0);

    {
        ModalAnswer cancel (0);
        f.gui().editThemeColour (anchor, 0, "source");
        // Checked directly after the call, which means that editThemeColour returns only once its
        // warning has been answered.
        EXPECT_EQ (cancel.answered, 1);
        EXPECT_EQ (cancel.title, "Dark mode warning");
    }
    settle();
    EXPECT_EQ (f.gui().getColourCallOut(), nullptr);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));

    // The colour as shown in dark mode, taken before the answer, since the switch is off
    // afterwards and the theme colour has to have become this one.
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
    // Each colour has three consecutive parameters, red, green and blue, starting at source red.
    // Colour 2 therefore begins at 2 * 3 = 6.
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
    // The safe pointer turns null when the call-out is deleted, so it can be asked after the
    // editor, and with it the picker, has gone.
    f.editor.reset();
    settle();
    EXPECT_EQ (open.getComponent(), nullptr);
}

TEST (EditorTeardown, TheHostClosingTheEditorWhileADialogIsUpIsSafe)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    /** Closes the editor while a dialog is up, then answers the dialog. */
    struct CloseThenAnswer : juce::Timer
    {
        // Holds a reference to the test's own pointer, so the callback can destroy the editor and
        // the test sees the pointer empty. The pointer has to outlive this object, which the order
        // of declaration ensures.
        CloseThenAnswer (std::unique_ptr<LoudnessAudioProcessorEditor>& e, int r) : editor (e), result (r) { startTimer (20); }
        void timerCallback() override
        {
            // A safe pointer, because closing the editor may delete the dialog as well. The answer
            // is then given only if the dialog still exists.
            if (juce::Component::SafePointer<juce::Component> modal = juce::Component::getCurrentlyModalComponent())
            {
                // Stopped before the editor goes, so a message loop run during the teardown cannot
                // enter this callback a second time.
                stopTimer();
                editor.reset();
                if (modal != nullptr)
                    modal->exitModalState (result);
                done = true;
            }
        }
        std::unique_ptr<LoudnessAudioProcessorEditor>& editor;
        int result;
        bool done = false;
    };

    LoudnessAudioProcessor processor ("ZYVTest");
    auto& engine = processor.getLoudness();

    // The dark-mode warning: "Ok" after the editor has gone changes nothing.
    {
        engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, false);
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& gui = editor->getMainGui()->getStandard();
        CloseThenAnswer closer (editor, 1);
        // The editor is destroyed while this call is still waiting for its dialog. The call has to
        // return without touching the destroyed GUI, and the gui reference must not be used after
        // it.
        gui.editThemeColour (nullptr, 1, "normal");
        EXPECT_EQ (editor, nullptr);
        EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
        settle();
    }

    // The name dialog of "Save" and the question of "Save as Default": the store and the default are left alone.
    for (const int action : { 0, 1 })
    {
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& gui = editor->getMainGui()->getStandard();
        gui.openManagerWindow (LoudnessGuiStandard::presetManagerWindow);
        auto* panel = gui.getManagerWindow (LoudnessGuiStandard::presetManagerWindow)->getPanel();
        // Both states are copied beforehand, since the panel goes away together with the editor.
        const auto before = storeNames (*panel);
        const auto defaultBefore = juce::JSON::toString (savedSlot ("defaultPreset"));
        CloseThenAnswer closer (editor, 1);
        if (action == 0)
            panel->savePreset();
        else
            panel->confirmSaveAsDefault();
        // These two dialogs are answered after the call has returned, so the loop runs messages
        // until the timer has closed the editor and given its answer, for at most 100 turns.
        for (int i = 0; i < 100 && ! closer.done; ++i)
            settle (20);
        EXPECT_EQ (editor, nullptr);
        settle();
        // The panel no longer exists, so the store is read from the engine directly, under the
        // lock that guards it.
        const std::lock_guard<std::recursive_mutex> stores (engine.getStoreLock());
        EXPECT_EQ (engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).size(), before.size());
        EXPECT_EQ (juce::JSON::toString (savedSlot ("defaultPreset")), defaultBefore);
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
    // With dark mode on, the colour picker would first raise its warning, and nothing here would
    // answer it.
    engine.setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
    // Both counts are taken before the first editor exists. Each cycle has to return to them, so a
    // single listener left behind fails in the cycle that left it.
    const auto engineListeners = engine.getNumListeners();
    const auto registryObservers = processor.getNumObservers();

    std::atomic<bool> running { true };
    std::thread automation ([&] {
        // Runs until the main thread clears the flag, which is atomic because both threads use it.
        // Different types of parameter change in each round, so the editor is built and destroyed
        // while notifications are arriving.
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
            // The button gets a size of its own, so the click does not depend on whether the
            // layout gave it one.
            button->setBounds (10, 10, 120, 22);
            // The click is posted and not carried out here; it is handled when the message loop
            // runs below.
            button->triggerClick();
        }
        settle (15);
        EXPECT_NE (gui.getColourCallOut(), nullptr);
        // Both manager windows and the colour picker are still open here, so the editor has to
        // take them down itself while the other thread keeps writing.
        editor.reset();
        settle (5);

        EXPECT_EQ (engine.getNumListeners(), engineListeners) << cycle;
        EXPECT_EQ (processor.getNumObservers(), registryObservers) << cycle;
        EXPECT_EQ (processor.getNumOpenEditors(), 0);
    }

    running = false;
    // The thread refers to the engine and the flag, so it must have ended before either of them is
    // destroyed.
    automation.join();
    settle();
    EXPECT_FALSE (engine.isEditorOpen());
}

TEST (EditorManagers, ASettingsFileThatDidNotReadWholeIsToldOnceWhenAManagerOpens)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // One stray "<" before the stored presets: what reads is used, and the user is told.
    const auto file = LoudnessGlobals::getGlobalSettingsFile();
    file.getParentDirectory().createDirectory();
    // Written before the fixture is created, because the settings are read while the processor and
    // its engine are being set up.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  < <VALUE name=\"exportPattern\" val=\"x\"/>\n</PROPERTIES>\n"));

    {
        EditorFixture f;
        f.openManager (LoudnessGuiStandard::presetManagerWindow);
        settle();
        // The fixture replaces the message function after the window has opened, so the notice has
        // to arrive later, from the message loop, to be counted here.
        ASSERT_EQ (f.messages.size(), 1);
        EXPECT_TRUE (f.messages[0].contains (file.getFullPathName())) << f.messages[0];
        EXPECT_TRUE (f.messages[0].contains ("could not be read whole")) << f.messages[0];

        f.gui().getManagerWindow (LoudnessGuiStandard::presetManagerWindow)->closeButtonPressed();
        settle();
        // Another kind of manager, so a panel that has not been open before. The count must stay
        // at 1, which means the notice is given once in all and not once for each panel.
        f.openManager (LoudnessGuiStandard::themeManagerWindow);
        settle();
        EXPECT_EQ (f.messages.size(), 1);
    }

    // Copies beside the settings file with ".damaged-" after its name are removed, so none of them
    // remain for later tests or runs.
    for (auto& copy : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*"))
        copy.deleteFile();
}

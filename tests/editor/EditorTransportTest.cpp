// The file buttons of the standard GUI on the real editor: where they stand at each UI
// scale, and what their click handlers do to the player, the meters and the windows.
#include "EditorTestSupport.h"

#include "../audiofile/AudioFileTestSupport.h"
#include "../support/ShownEditor.h"

#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckWindow.h"
#include "zyv_loudness/measurement/store/LoudnessOptimizationState.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace showneditor;
using editortest::countDistinctColours;

namespace
{
constexpr int fileButtons[] = { LoudnessGuiStandard::openFileButton, LoudnessGuiStandard::closeFileButton, LoudnessGuiStandard::playButton,
                                LoudnessGuiStandard::stopButton, LoudnessGuiStandard::resetMetersButton,
                                LoudnessGuiStandard::fileCheckButton };

/** A click through the button's own handler, as the mouse gives it. */
void click (juce::Button& button)
{
    ASSERT_TRUE (button.isEnabled()) << button.getName();
    button.triggerClick();
    settle (30);
}

/** The first component of type T under (and including) the component that passes the test, depth first. */
template <typename T>
T* findInside (juce::Component& root, const std::function<bool (T&)>& test = [] (T&) { return true; })
{
    if (auto* c = dynamic_cast<T*> (&root); c != nullptr && test (*c))
        return c;
    for (auto* child : root.getChildren())
        if (auto* found = findInside<T> (*child, test))
            return found;
    return nullptr;
}

/** A showing window of type T, on the desktop or inside a window (a dialog given a parent), or null. */
template <typename T>
T* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = findInside<T> (*desktop.getComponent (i), [] (T& t) { return t.isShowing(); }))
            return c;
    return nullptr;
}

/** A key as the window's peer hands it on to the focused component. */
void press (juce::Component& window, const juce::KeyPress& key)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (key);
}

/** Waits for the framework's own file dialog, types the path into its file-name field key by key (with Return
    after it when asked) and confirms with the dialog's action button, as a user does. */
void typeIntoChooser (const juce::File& file, bool pressReturn)
{
    ASSERT_TRUE (settleUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() != nullptr; }, 60000)) << "no file dialog";
    auto* dialog = findOnDesktop<juce::FileChooserDialogBox>();
    auto* browser = findInside<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    // The file-name field: the browser's own text editor (the folder box is a combo box).
    auto* field = findInside<juce::TextEditor> (*browser, [browser] (juce::TextEditor& e) { return e.getParentComponent() == browser; });
    ASSERT_NE (field, nullptr);
    EXPECT_FALSE (field->isReadOnly());

    // The field takes the focus only once the dialog's window has it, which a loaded machine's
    // server may grant late: asked again until then.
    ASSERT_TRUE (settleUntil ([field] {
        if (! field->hasKeyboardFocus (false))
            field->grabKeyboardFocus();
        return field->hasKeyboardFocus (false);
    }, 10000)) << "the file-name field never took the keyboard focus";
    for (const auto character : file.getFullPathName())
        press (*dialog, juce::KeyPress (static_cast<int> (character), {}, character));
    if (pressReturn)
        press (*dialog, juce::KeyPress (juce::KeyPress::returnKey));
    settle (30);
    EXPECT_EQ (field->getText(), pressReturn ? file.getFileName() : file.getFullPathName());

    auto* open = findInside<juce::TextButton> (*dialog, [browser] (juce::TextButton& b) { return b.getButtonText() == browser->getActionVerb(); });
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (settleUntil ([open] { return open->isEnabled(); }, 60000)) << "the typed file is not accepted";
    open->triggerClick();
    ASSERT_TRUE (settleUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() == nullptr; }, 60000));
}

/** The platform's dialog (another program) would open instead of the framework's own. */
bool platformDialogShows()
{
    return juce::FileChooser::isPlatformDialogAvailable();
}
} // namespace

TEST (EditorTransport, TheFileButtonsStandInsideTheEditorAtEveryScale)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    for (const auto percent : { 70, 100, 150 })
    {
        PluginUiScale::setScaleText (juce::String (percent) + "%");
        s.editor->onUiScaleChanged();
        settle (100);
        ASSERT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), static_cast<float> (percent) / 100.0f);

        const auto image = editortest::snapshot (*s.editor);
        std::vector<juce::Rectangle<int>> placed;
        for (const auto which : fileButtons)
        {
            auto* button = s.gui().getToolbarButton (which);
            ASSERT_NE (button, nullptr) << which;
            const auto area = s.editor->getLocalArea (button, button->getLocalBounds());
            EXPECT_TRUE (button->isShowing()) << button->getName() << " at " << percent << " %";
            EXPECT_GE (area.getWidth(), 24) << button->getName();
            EXPECT_TRUE (s.editor->getLocalBounds().contains (area)) << button->getName() << " " << area.toString() << " at " << percent;
            for (const auto& other : placed)
                EXPECT_FALSE (other.intersects (area)) << button->getName() << " overlaps at " << percent;
            placed.push_back (area);
            // Painted: a face and its text or symbol, not the bare background.
            EXPECT_GE (countDistinctColours (image, area.reduced (2)), 4) << button->getName() << " at " << percent;
        }
    }
    PluginUiScale::reset();
    s.editor->onUiScaleChanged();
}

TEST (EditorTransport, OpenPlayStopCloseAndResetDriveThePlayerAndTheMeters)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    audiofiletest::TempFolder temp;
    const auto tone = temp["programme.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 96000, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    auto& gui = s.gui();
    auto& file = s.processor.getAudioFile();
    auto& player = s.processor.getPlaybackState();
    const auto button = [&gui] (int which) { return gui.getToolbarButton (which); };
    const auto enabled = [&] (int which) { return button (which)->isEnabled(); };

    // Nothing loaded: only opening, the meter reset and the file check can act.
    EXPECT_TRUE (enabled (LoudnessGuiStandard::openFileButton));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::closeFileButton));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::playButton));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::stopButton));
    EXPECT_TRUE (enabled (LoudnessGuiStandard::resetMetersButton));
    EXPECT_TRUE (enabled (LoudnessGuiStandard::fileCheckButton));

    // The chooser answers with the file; a cancelled one (no paths) leaves everything as it was.
    int asked = 0;
    juce::StringArray answer;
    gui.chooseAudioFiles = [&] (std::function<void (const juce::StringArray&)> receive) {
        ++asked;
        receive (answer);
    };
    click (*button (LoudnessGuiStandard::openFileButton));
    EXPECT_EQ (asked, 1);
    EXPECT_TRUE (file.isFileClosed());

    answer = juce::StringArray (tone.getFullPathName());
    click (*button (LoudnessGuiStandard::openFileButton));
    EXPECT_EQ (asked, 2);
    ASSERT_TRUE (settleUntil ([&] { return file.isFileLoaded() && ! file.isTaskRunning(); }, 60000));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::playButton); }, 60000));
    EXPECT_TRUE (enabled (LoudnessGuiStandard::closeFileButton));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::stopButton));
    EXPECT_EQ (gui.getFileLabel()->getText(), "programme.wav");
    EXPECT_TRUE (gui.getFileLabel()->isShowing());

    s.startAudio();
    click (*button (LoudnessGuiStandard::playButton));
    EXPECT_TRUE (file.isPlaying (player));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::stopButton); }, 60000));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::playButton));
    // The file plays through the engine: the meters hold a peak.
    ASSERT_TRUE (settleUntil ([&] { return std::isfinite (s.processor.getLoudness().getOutputPeakHoldDb()); }, 60000));

    click (*button (LoudnessGuiStandard::stopButton));
    ASSERT_TRUE (settleUntil ([&] { return ! file.isPlaying (player); }, 60000));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::playButton); }, 60000));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::stopButton));
    s.stopAudio();

    // Reset meters: the running extrema start again from nothing.
    ASSERT_TRUE (std::isfinite (s.processor.getLoudness().getOutputPeakHoldDb()));
    click (*button (LoudnessGuiStandard::resetMetersButton));
    EXPECT_EQ (s.processor.getLoudness().getOutputPeakHoldDb(), -std::numeric_limits<float>::infinity());

    click (*button (LoudnessGuiStandard::closeFileButton));
    EXPECT_TRUE (file.isFileClosed());
    ASSERT_TRUE (settleUntil ([&] { return ! enabled (LoudnessGuiStandard::playButton); }, 60000));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::closeFileButton));
    EXPECT_TRUE (gui.getFileLabel()->getText().isEmpty());
}

TEST (EditorTransport, TheFileCheckButtonOpensTheWindowAndTheChooserReadsTheLoadersFormats)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    EXPECT_EQ (s.gui().getFileCheckWindow(), nullptr);
    click (*s.gui().getToolbarButton (LoudnessGuiStandard::fileCheckButton));
    auto* window = s.gui().getFileCheckWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), "ZYV File Check");

    const auto patterns = LoudnessGuiStandard::getAudioFilePatterns();
    for (const auto* extension : { "*.wav", "*.flac", "*.aiff", "*.ogg", "*.opus" })
        EXPECT_TRUE (patterns.containsIgnoreCase (extension)) << extension << " in " << patterns;
}

TEST (EditorTransport, APathTypedIntoTheOpenFileChooserLoads)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";
    if (platformDialogShows())
        GTEST_SKIP() << "the platform's file dialog would open, not the framework's";

    audiofiletest::TempFolder temp;
    const auto tone = temp["typed.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 48000, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    auto& file = s.processor.getAudioFile();
    click (*s.gui().getToolbarButton (LoudnessGuiStandard::openFileButton));
    typeIntoChooser (tone, true);

    ASSERT_TRUE (settleUntil ([&] { return file.isFileLoaded() && ! file.isTaskRunning(); }, 60000));
    EXPECT_EQ (file.getLoadedFile(), tone);
    EXPECT_TRUE (settleUntil ([&] { return s.gui().getFileLabel()->getText() == "typed.wav"; }, 60000));
}

TEST (EditorTransport, APathTypedIntoTheFileChecksChooserIsChecked)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";
    if (platformDialogShows())
        GTEST_SKIP() << "the platform's file dialog would open, not the framework's";

    audiofiletest::TempFolder temp;
    const auto tone = temp["checked.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 48000, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    click (*s.gui().getToolbarButton (LoudnessGuiStandard::fileCheckButton));
    auto* window = dynamic_cast<LoudnessFileCheckWindow*> (s.gui().getFileCheckWindow());
    ASSERT_NE (window, nullptr);
    auto& dialog = *window->getDialog();

    click (dialog.getButton (LoudnessFileCheckDialog::addButton));
    typeIntoChooser (tone, false);

    ASSERT_TRUE (settleUntil ([&] { return ! dialog.isChecking() && ! dialog.getResults().empty(); }, 60000));
    ASSERT_EQ (dialog.getResults().size(), 1u);
    EXPECT_EQ (dialog.getCellText (0, LoudnessFileCheckDialog::fileColumn), "checked.wav");
}

namespace
{
/** What a loaded file changes on the pages: the weighting selector's place and the buttons that lock. */
struct PageState
{
    bool weightingShown = false;
    juce::StringArray enabledButtons, disabledButtons;

    bool operator== (const PageState& other) const
    {
        return weightingShown == other.weightingShown && enabledButtons == other.enabledButtons && disabledButtons == other.disabledButtons;
    }
};

/** Shown on the page: pages park what they do not lay out far off to the top left. */
bool onPage (const juce::Component& c)
{
    return c.isShowing() && c.getX() > -5000 && c.getY() > -5000;
}

/** Every main tab in turn, chosen on the tab bar as a click does. The buttons are known by their tooltips. */
std::vector<PageState> pageStates (ShownEditor& s)
{
    auto& gui = s.gui();
    auto* bar = gui.getTabBar (0);
    auto* weighting = gui.getGuiComponents()->comboBoxes[static_cast<size_t> (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2)].get();
    std::vector<PageState> states;
    for (int tab = 0; tab < bar->getNumTabs(); ++tab)
    {
        bar->setCurrentTabIndex (tab);
        settle (30);
        PageState state;
        state.weightingShown = weighting != nullptr && onPage (*weighting);
        for (const auto* tip : { "Set momentary window duration", "Set short-term window duration", "Set RMS window duration",
                                 "Reset integrated loudness" })
            if (auto* button = findInside<juce::Button> (gui, [tip] (juce::Button& b) { return b.getTooltip() == tip && onPage (b); }))
                (button->isEnabled() ? state.enabledButtons : state.disabledButtons).add (tip);
        states.push_back (state);
    }
    bar->setCurrentTabIndex (0);
    settle (30);
    return states;
}
} // namespace

TEST (EditorTransport, ClosingAFileGivesBackTheControlsOfNoFile)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    audiofiletest::TempFolder temp;
    const auto tone = temp["programme.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 48000, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    auto& gui = s.gui();
    auto& file = s.processor.getAudioFile();
    gui.chooseAudioFiles = [&] (std::function<void (const juce::StringArray&)> receive) { receive (juce::StringArray (tone.getFullPathName())); };

    // Momentary loudness shows its window-duration button, integrated loudness its reset button.
    const std::pair<int, const char*> rounds[] = { { 0, "Set momentary window duration" }, { 5, "Reset integrated loudness" } };
    for (const auto& [base, buttonName] : rounds)
    {
        s.processor.getLoudness().setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LoudnessParams::makeLoudnessType (base, false), true);
        settle (50);
        const auto before = pageStates (s);
        ASSERT_TRUE (std::any_of (before.begin(), before.end(), [] (const PageState& p) { return p.weightingShown; }));
        ASSERT_TRUE (std::any_of (before.begin(), before.end(), [name = buttonName] (const PageState& p) { return p.enabledButtons.contains (name); }))
            << buttonName;

        click (*gui.getToolbarButton (LoudnessGuiStandard::openFileButton));
        ASSERT_TRUE (settleUntil ([&] { return file.isFileLoaded() && ! file.isTaskRunning(); }, 60000));
        ASSERT_TRUE (settleUntil ([&] { return gui.getToolbarButton (LoudnessGuiStandard::closeFileButton)->isEnabled(); }, 60000));

        // A loaded, analysed file hides the selector and locks the window durations on every page.
        const auto loaded = pageStates (s);
        for (const auto& page : loaded)
        {
            EXPECT_FALSE (page.weightingShown);
            EXPECT_TRUE (page.enabledButtons.isEmpty()) << page.enabledButtons.joinIntoString (", ");
        }

        click (*gui.getToolbarButton (LoudnessGuiStandard::closeFileButton));
        EXPECT_TRUE (file.isFileClosed());
        EXPECT_EQ (s.processor.getLoudness().getPhase(), LOUDNESS_OPTIMIZATION_IDLE);
        // Right away, and on every page as the tabs are switched.
        if (auto* weighting = gui.getGuiComponents()->comboBoxes[static_cast<size_t> (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2)].get())
        {
            EXPECT_EQ (onPage (*weighting), before[0].weightingShown);
        }
        const auto after = pageStates (s);
        ASSERT_EQ (after.size(), before.size());
        for (size_t tab = 0; tab < before.size(); ++tab)
        {
            EXPECT_EQ (after[tab].weightingShown, before[tab].weightingShown) << "tab " << tab << ", type " << base;
            EXPECT_EQ (after[tab].enabledButtons, before[tab].enabledButtons) << "tab " << tab << ", type " << base;
            EXPECT_EQ (after[tab].disabledButtons, before[tab].disabledButtons) << "tab " << tab << ", type " << base;
        }
        EXPECT_FALSE (gui.getToolbarButton (LoudnessGuiStandard::playButton)->isEnabled());
        EXPECT_FALSE (gui.getToolbarButton (LoudnessGuiStandard::closeFileButton)->isEnabled());
        EXPECT_TRUE (gui.getFileLabel()->getText().isEmpty());
    }
}

TEST (EditorTransport, PlayWithoutAudioStopsAndSaysWhy)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    audiofiletest::TempFolder temp;
    const auto tone = temp["programme.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 480000, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    auto& gui = s.gui();
    auto& file = s.processor.getAudioFile();
    auto& player = s.processor.getPlaybackState();
    const auto button = [&gui] (int which) { return gui.getToolbarButton (which); };
    gui.chooseAudioFiles = [&] (std::function<void (const juce::StringArray&)> receive) { receive (juce::StringArray (tone.getFullPathName())); };
    click (*button (LoudnessGuiStandard::openFileButton));
    ASSERT_TRUE (settleUntil ([&] { return file.isFileLoaded() && ! file.isTaskRunning(); }, 60000));
    ASSERT_TRUE (settleUntil ([&] { return button (LoudnessGuiStandard::playButton)->isEnabled(); }, 60000));

    // No audio thread: nothing calls the processor.
    click (*button (LoudnessGuiStandard::playButton));
    EXPECT_TRUE (file.isPlaying (player));
    ASSERT_TRUE (settleUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }, 60000)) << "nothing says why";
    auto* alert = findOnDesktop<juce::AlertWindow>();
    EXPECT_EQ (alert->getName(), "No audio device");
    EXPECT_TRUE (alert->getDescription().contains ("audio device")) << alert->getDescription();
    EXPECT_TRUE (alert->getDescription().contains ("audio settings")) << alert->getDescription();
    EXPECT_FALSE (file.isPlaying (player));
    ASSERT_TRUE (settleUntil ([&] { return button (LoudnessGuiStandard::playButton)->isEnabled(); }, 60000));
    EXPECT_FALSE (button (LoudnessGuiStandard::stopButton)->isEnabled());
    alert->exitModalState (0);
    settle (50);

    // With audio running the file moves and nothing is said.
    s.startAudio();
    click (*button (LoudnessGuiStandard::playButton));
    settle (1600);
    EXPECT_TRUE (file.isPlaying (player));
    EXPECT_EQ (findOnDesktop<juce::AlertWindow>(), nullptr);
    click (*button (LoudnessGuiStandard::stopButton));
    s.stopAudio();
}

TEST (EditorTransport, TheFileChecksColumnHeadersShowWhole)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    click (*s.gui().getToolbarButton (LoudnessGuiStandard::fileCheckButton));
    auto* window = dynamic_cast<LoudnessFileCheckWindow*> (s.gui().getFileCheckWindow());
    ASSERT_NE (window, nullptr);
    auto& header = window->getDialog()->getTable().getHeader();
    settle (50);
    editortest::savePng (editortest::snapshot (*window), "zyv-file-check.png");

    // The look-and-feel draws a header in its bold face and keeps 12 px of the column for its margins;
    // a name that does not fit ends in an ellipsis.
    auto* lookAndFeel = dynamic_cast<PluginLookAndFeel*> (&header.getLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr);
    const auto font = lookAndFeel->getManager().getFancyFont (static_cast<float> (juce::jlimit (3, 13, header.getHeight() - 2))).boldened();
    for (int i = 0; i < header.getNumColumns (true); ++i)
    {
        const auto id = header.getColumnIdOfIndex (i, true);
        const auto name = header.getColumnName (id);
        EXPECT_LE (font.getStringWidthFloat (name) + 12.0f, static_cast<float> (header.getColumnWidth (id))) << name;
    }
}

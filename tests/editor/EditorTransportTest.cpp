// The file buttons of the standard GUI on the real editor: where they stand at each UI
// scale, and what their click handlers do to the player, the meters and the windows.
#include "EditorTestSupport.h"

#include "../audiofile/AudioFileTestSupport.h"
#include "../support/ShownEditor.h"

#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_loudness/engine/Loudness.h"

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
    ASSERT_TRUE (settleUntil ([&] { return file.isFileLoaded() && ! file.isTaskRunning(); }, 30000));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::playButton); }, 2000));
    EXPECT_TRUE (enabled (LoudnessGuiStandard::closeFileButton));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::stopButton));
    EXPECT_EQ (gui.getFileLabel()->getText(), "programme.wav");
    EXPECT_TRUE (gui.getFileLabel()->isShowing());

    s.startAudio();
    click (*button (LoudnessGuiStandard::playButton));
    EXPECT_TRUE (file.isPlaying (player));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::stopButton); }, 2000));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::playButton));
    // The file plays through the engine: the meters hold a peak.
    ASSERT_TRUE (settleUntil ([&] { return std::isfinite (s.processor.getLoudness().getOutputPeakHoldDb()); }, 5000));

    click (*button (LoudnessGuiStandard::stopButton));
    ASSERT_TRUE (settleUntil ([&] { return ! file.isPlaying (player); }, 3000));
    ASSERT_TRUE (settleUntil ([&] { return enabled (LoudnessGuiStandard::playButton); }, 2000));
    EXPECT_FALSE (enabled (LoudnessGuiStandard::stopButton));
    s.stopAudio();

    // Reset meters: the running extrema start again from nothing.
    ASSERT_TRUE (std::isfinite (s.processor.getLoudness().getOutputPeakHoldDb()));
    click (*button (LoudnessGuiStandard::resetMetersButton));
    EXPECT_EQ (s.processor.getLoudness().getOutputPeakHoldDb(), -std::numeric_limits<float>::infinity());

    click (*button (LoudnessGuiStandard::closeFileButton));
    EXPECT_TRUE (file.isFileClosed());
    ASSERT_TRUE (settleUntil ([&] { return ! enabled (LoudnessGuiStandard::playButton); }, 2000));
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

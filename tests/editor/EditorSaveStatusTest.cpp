// A save of the global settings that waits for another process's lock, or fails, is said in the
// editor's window (not only in the log), and the line goes once a save lands.
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../support/SettingsFileFixtures.h"
#include "../support/SettingsLockHolder.h"
#include "../support/ShownEditor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
/** Share of the line's pixels drawn in its background colour, and whether any is drawn in its (white) text. */
std::pair<float, bool> lookAtLine (LoudnessAudioProcessorEditor& editor)
{
    const auto& line = editor.getSaveStatusLine();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    const auto area = line.getBounds();
    const auto background = line.findColour (juce::Label::backgroundColourId).withAlpha (1.0f);
    int matching = 0, all = 0;
    bool text = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            ++all;
            matching += std::abs (pixel.getRed() - background.getRed()) < 24 && std::abs (pixel.getGreen() - background.getGreen()) < 24
                             && std::abs (pixel.getBlue() - background.getBlue()) < 24
                            ? 1 : 0;
            text = text || (pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() > 200);
        }

    return { all > 0 ? static_cast<float> (matching) / static_cast<float> (all) : 0.0f, text };
}

/** The rows of text the line shows (bands of rows with white pixels) and the rightmost white pixel;
    the picture is kept in the temporary folder for a look by eye. */
std::pair<int, int> textLinesOf (LoudnessAudioProcessorEditor& editor)
{
    const auto& line = editor.getSaveStatusLine();
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    const auto area = line.getBounds();
    int bands = 0, rightmost = -1;
    bool inBand = false;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        bool any = false;
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() > 200)
            {
                any = true;
                rightmost = std::max (rightmost, x);
            }
        bands += any && ! inBand ? 1 : 0;
        inBand = any;
    }

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-save-status-line.png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image.getClippedImage (area.withTop (std::max (0, area.getY() - 20))), stream);
    return { bands, rightmost };
}
} // namespace

TEST (EditorSaveStatus, AWaitingOrFailedSaveIsSaidInTheWindowUntilASaveLands)
{
    if (! testsupport::hasDisplay())
        GTEST_SKIP() << "needs a display";

    using showneditor::settleUntil;
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    const auto lockFile = PluginUserFileLock::lockFileFor (settings);
    settings.deleteFile();
    { Loudness first; }

    showneditor::ShownEditor shown;
    auto& engine = shown.processor.getLoudness();
    const auto& line = shown.editor->getSaveStatusLine();
    EXPECT_FALSE (line.isVisible());

    {
        SettingsFileFixtures::LockHolder holder;
        ASSERT_TRUE (holder.holds());

        engine.setJsonSlot (LoudnessGlobals::presetsSlot,
                            SettingsFileFixtures::withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), "Waiting"));
        ASSERT_TRUE (engine.saveGlobalSettings());
        ASSERT_TRUE (settleUntil ([&] { return line.isVisible(); }, 60000));
        EXPECT_TRUE (line.getText().contains ("wait to be saved")) << line.getText();
        EXPECT_TRUE (line.getText().contains (settings.getFullPathName())) << line.getText();
        EXPECT_EQ (line.getBottom(), shown.editor->getHeight());

        const auto [share, text] = lookAtLine (*shown.editor);
        EXPECT_GT (share, 0.5f);
        EXPECT_TRUE (text);

        // The whole text is drawn, to what happens at a quit: wrapped into lines inside the window,
        // none cut off at its edge.
        const auto [lines, rightmost] = textLinesOf (*shown.editor);
        EXPECT_GE (lines, 3);
        EXPECT_LT (rightmost, shown.editor->getWidth() - 8);
        EXPECT_TRUE (line.getText().endsWith ("saved by the next start.")) << line.getText();

        holder.release();
        EXPECT_TRUE (settleUntil ([&] { return ! line.isVisible(); }, 60000));
        EXPECT_TRUE (settings.loadFileAsString().contains ("Waiting"));
    }

    // A lock that can never be taken (a folder in the lock file's place): the save fails, and says why.
    ASSERT_TRUE (lockFile.deleteFile());
    ASSERT_TRUE (lockFile.createDirectory());
    engine.setJsonSlot (LoudnessGlobals::presetsSlot,
                        SettingsFileFixtures::withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), "Failing"));
    EXPECT_FALSE (engine.saveGlobalSettings());
    ASSERT_TRUE (settleUntil ([&] { return line.isVisible(); }, 60000));
    EXPECT_TRUE (line.getText().contains ("could not be saved")) << line.getText();
    const auto [share, text] = lookAtLine (*shown.editor);
    EXPECT_GT (share, 0.5f);
    EXPECT_TRUE (text);

    // The next save that lands takes the line away.
    ASSERT_TRUE (lockFile.deleteRecursively());
    EXPECT_TRUE (engine.saveGlobalSettings()) << engine.getLastSaveError();
    EXPECT_TRUE (settleUntil ([&] { return ! line.isVisible(); }, 60000));
    EXPECT_TRUE (settings.loadFileAsString().contains ("Failing"));
}

/*
 * Builds the export settings dialog on a real engine and checks that it shows the engine's folder
 * and pattern, that its controls sit at exact positions, that each row is painted, and that a
 * reset reaches the engine at once.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFileExportDialog.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Whether a row of the picture holds more than one colour. */
bool rowHasDetail (const juce::Image& image, int top, int height)
{
    const auto first = image.getPixelAt (0, top);
    for (int y = top; y < top + height; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return true;
    return false;
}
} // namespace

TEST (AudioFileExportDialog, FourRowsAtSixHundredByHundredForty)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    engine.setExportDirectory ("/tmp/exports");
    engine.setExportPattern ("%filename%-loud");

    LoudnessAudioFileExportDialog dialog (engine);
    EXPECT_EQ (dialog.getWidth(), 600);
    EXPECT_EQ (dialog.getHeight(), 140);
    EXPECT_EQ (dialog.getFolderField().getText(), "/tmp/exports");
    EXPECT_TRUE (dialog.getFolderField().isReadOnly());
    EXPECT_EQ (dialog.getPatternField().getText(), "%filename%-loud");

    // Rows of 22 at 10, 40 and 70, the buttons' row at the bottom margin.
    const struct { const char* text; int x, y, width; } buttons[] = {
        { "Browse...", 470, 10, 120 }, { "Reset", 470, 40, 120 }, { "OK", 350, 108, 120 }, { "Cancel", 470, 108, 120 },
    };
    for (const auto& b : buttons)
    {
        auto* button = dialog.getButton (b.text);
        ASSERT_NE (button, nullptr) << b.text;
        EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (b.x, b.y, b.width, 22)) << b.text;
    }
    // The folder field ends at 130 + 332 = 462, 8 short of "Browse..."; the pattern field ends at
    // 470, right where "Reset" begins.
    EXPECT_EQ (dialog.getFolderField().getBounds(), juce::Rectangle<int> (130, 10, 332, 22));
    EXPECT_EQ (dialog.getPatternField().getBounds(), juce::Rectangle<int> (130, 40, 340, 22));

    const auto image = dialog.createComponentSnapshot (dialog.getLocalBounds());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 140);

    const auto png = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-batch-export-dialog.png");
    juce::FileOutputStream out (png);
    // The stream opens an existing file at its end, so a picture from an earlier run must be cut
    // away first.
    out.setPosition (0);
    out.truncate();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));

    for (const int top : { 10, 40, 70, 108 })
        EXPECT_TRUE (rowHasDetail (image, top, 22)) << "row at " << top;
    // The margin above the first row at 10 must be flat, which also shows that rowHasDetail() can
    // return false.
    EXPECT_FALSE (rowHasDetail (image, 0, 8));

    // "Reset" puts the default pattern back at once, before OK.
    dialog.getButton ("Reset")->triggerClick();
    // The click is only posted by triggerClick(), so the message loop must run before its effect
    // can be read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (dialog.getPatternField().getText(), "%filename%-optimized");
    EXPECT_EQ (engine.getExportPattern(), "%filename%-optimized");
}

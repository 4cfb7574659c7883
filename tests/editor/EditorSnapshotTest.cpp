// The wired editor on the desktop: the main strip, the parameter controls and the
// visualiser's OpenGL frame, checked on real renderings (software snapshots for the
// components, a capture frame for the OpenGL part).
#include "EditorTestSupport.h"

#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace editortest;

using testsupport::settle;

namespace
{
/** The editor in a window on the desktop, so that its OpenGL context attaches. */
struct ShownEditor
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    ShownEditor()
    {
        processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
        editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        window = std::make_unique<juce::DocumentWindow> ("ZYV Kavrel", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);

        // The first frame checks the context; the visualiser's timer asks for frames.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! editor->getRenderLoop().wasContextChecked() && std::chrono::steady_clock::now() < deadline)
            settle (10);
        settle (100);
    }

    ~ShownEditor()
    {
        window->clearContentComponent();
        window.reset();
        editor.reset();
        settle (10);
    }

    LoudnessGui& mainGui() { return *editor->getMainGui(); }
    LoudnessGuiStandard& gui() { return mainGui().getStandard(); }
    PluginLookAndFeelManager& manager() { return *processor.getLoudness().getLookAndFeelManager(); }
};

/** The pixel inside an area closest to a colour (largest channel difference). */
int nearestDistance (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int best = 256;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() < 200)
                continue;
            best = std::min (best, std::max ({ std::abs (c.getRed() - colour.getRed()), std::abs (c.getGreen() - colour.getGreen()),
                                               std::abs (c.getBlue() - colour.getBlue()) }));
        }
    return best;
}

/** The captions' areas; each shows its variant colour (source, target, output). */
void expectCaptionColours (ShownEditor& s, const juce::Image& image, const char* when)
{
    static constexpr int variants[] = { 0, 2, 3 };
    for (int i = 0; i < 3; ++i)
    {
        auto* caption = s.mainGui().getStrip().getCaption (i);
        ASSERT_NE (caption, nullptr);
        const auto area = s.editor->getLocalArea (&s.mainGui(), caption->getBounds());
        EXPECT_LE (nearestDistance (image, area, s.manager().getColour (variants[i])), 3) << caption->getName() << " " << when;
    }
}
} // namespace

TEST (EditorSnapshot, TheStripControlsAndCaptionsAreDrawnInTheirPlaces)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    auto& strip = s.mainGui().getStrip();
    auto& controls = *s.gui().getGuiComponents();

    // The strip's row on the 1024 px GUI, the light/dark switch being the parameter's own toggle.
    auto* lightDark = controls.buttons[static_cast<size_t> (PLUGIN_PARAM_BOOL_PREFER_DARK)].get();
    ASSERT_NE (lightDark, nullptr);
    EXPECT_EQ (lightDark->getParentComponent(), &s.mainGui());
    EXPECT_EQ (lightDark->getBounds(), juce::Rectangle<int> (609, 5, 100, 18));
    EXPECT_EQ (strip.getSlotButton (0)->getBounds(), juce::Rectangle<int> (717, 5, 25, 18));
    EXPECT_EQ (strip.getCaption (2)->getRight(), 1020);
    EXPECT_TRUE (strip.getSlotButton (0)->getToggleState());

    const auto image = snapshot (*s.editor);
    savePng (image, "zyv-editor-wired.png");
    ASSERT_EQ (image.getWidth(), 1024);
    EXPECT_GT (countDistinctColours (image, { 609, 5, 411, 18 }), 8); // the strip is drawn, not one flat colour
    expectCaptionColours (s, image, "at first");

    // A newly picked theme recolours the captions once messages settle.
    auto* themes = s.gui().getThemesComboBox();
    ASSERT_NE (themes, nullptr);
    ASSERT_GT (themes->getNumItems(), 1);
    const auto sourceBefore = s.manager().getColour (0);
    for (int i = 0; i < themes->getNumItems() && s.manager().getColour (0) == sourceBefore; ++i)
        if (themes->getItemId (i) != themes->getSelectedId())
        {
            themes->setSelectedId (themes->getItemId (i), juce::sendNotificationSync);
            settle (200);
        }
    ASSERT_NE (s.manager().getColour (0), sourceBefore);
    const auto recoloured = snapshot (*s.editor);
    savePng (recoloured, "zyv-editor-wired-theme.png");
    expectCaptionColours (s, recoloured, "after a theme change");

    // Slot B stores A and recalls B; the copy button follows.
    strip.getSlotButton (1)->triggerClick();
    settle();
    EXPECT_EQ (s.processor.getABSlots().activeSlot, 1);
    EXPECT_EQ (strip.getCopyButton()->getButtonText(), juce::String::fromUTF8 ("A \xe2\x80\xb9 B"));

    // Maximised, the strip hides; restored, it shows again.
    s.gui().setVisualizerMaximised (true);
    settle();
    EXPECT_FALSE (lightDark->isVisible() || strip.getCaption (0)->isVisible());
    s.gui().setVisualizerMaximised (false);
    settle();
    EXPECT_TRUE (lightDark->isVisible() && strip.getCaption (0)->isVisible());
}

TEST (EditorSnapshot, AHostChangeMovesItsSliderAndTheKeysReachTheShortcuts)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    auto* attack = s.processor.getFloatParameter (PLUGIN_PARAM_FLOAT_ATTACK);
    auto* slider = s.gui().getGuiComponents()->sliders[static_cast<size_t> (PLUGIN_PARAM_FLOAT_ATTACK)].get();
    ASSERT_NE (attack, nullptr);
    ASSERT_NE (slider, nullptr);

    const auto target = attack->getNormalisableRange().convertFrom0to1 (0.3f);
    std::thread host ([attack] { attack->setValueNotifyingHost (0.3f); });
    host.join();
    settle (100);
    // Attack counts whole samples: the value lands on the step nearest to the host's.
    EXPECT_NEAR (s.processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_ATTACK), target, attack->getNormalisableRange().interval);
    EXPECT_NEAR (slider->getValue(), s.processor.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_ATTACK), 1.0e-3);

    // Ctrl+1 toggles the source snapshot; inside a host Ctrl+Z is the host's; other keys go on.
    auto& engine = s.processor.getLoudness();
    const auto before = engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC);
    EXPECT_TRUE (s.editor->keyPressed (juce::KeyPress ('1', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_NE (engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC), before);
    EXPECT_FALSE (s.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (s.editor->keyPressed (juce::KeyPress ('1')));
}

TEST (EditorSnapshot, TheCaptureFrameHoldsTheVisualiserUnderTheComponents)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable()) << "version " << loop.getGlVersionTimesTen();
    EXPECT_EQ (loop.getNumRenderers(), 1);

    PluginCaptureOutput output;
    output.formats = { true, false, false, false, false };
    output.totalFrames = 1000;
    loop.setCaptureModeForTesting (true);
    loop.setCaptureOutput (&output);
    // A loaded machine's software renderer may take a while for the context's first capture frame.
    juce::Image frame;
    for (int attempt = 0; attempt < 25 && ! frame.isValid(); ++attempt)
    {
        loop.triggerRepaint();
        settle (200);
        s.editor->renderCaptureFrame();
        frame = s.editor->getCaptureImage (CAPTURE_TYPE_NORMAL);
    }
    loop.setCaptureModeForTesting (false);
    loop.setCaptureOutput (&s.processor.getCaptureOutput());
    ASSERT_TRUE (frame.isValid());
    savePng (frame, "zyv-editor-capture.png");

    const auto border = s.window->getContentComponentBorder();
    EXPECT_EQ (frame.getWidth(), 1024 + border.getLeftAndRight());
    EXPECT_EQ (frame.getHeight(), 576 + border.getTopAndBottom());

    // The visualiser's frame fills the content area: the background colour, opaque, over most of it.
    const auto background = s.manager().getBackgroundColour();
    int drawn = 0, total = 0;
    for (int y = border.getTop() + 40; y < border.getTop() + 576; y += 8)
        for (int x = border.getLeft(); x < border.getLeft() + 1024; x += 8)
        {
            const auto c = frame.getPixelAt (x, y);
            ++total;
            drawn += c.getAlpha() == 255 && similar (c, background, 24) ? 1 : 0;
        }
    EXPECT_GT (drawn, total / 4) << drawn << " of " << total;

    // The frame covers its whole rectangle: where no control stands (the file buttons fill the top left), the
    // panel the frame draws around the visualiser looks the same at the top and, left and right, at the bottom.
    const auto meanOf = [&] (juce::Rectangle<int> area)
    {
        area = area.translated (border.getLeft(), border.getTop());
        double sum[3] {};
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); x += 3, ++n)
            {
                const auto c = frame.getPixelAt (x, y);
                EXPECT_EQ (c.getAlpha(), 255);
                sum[0] += c.getRed();
                sum[1] += c.getGreen();
                sum[2] += c.getBlue();
            }
        return juce::Colour::fromRGB ((juce::uint8) (sum[0] / n), (juce::uint8) (sum[1] / n), (juce::uint8) (sum[2] / n));
    };
    const juce::Rectangle<int> bare[] = { { 560, 100, 240, 13 }, { 100, 520, 10, 20 }, { 900, 520, 10, 20 } };
    const auto reference = meanOf (bare[0]);
    for (const auto& area : bare)
        EXPECT_TRUE (similar (meanOf (area), reference, 6)) << area.toString() << ": " << meanOf (area).toDisplayString (false)
                                                            << " against " << reference.toDisplayString (false);

    // The components lie over the frame: the captions in their colours (blended once more by the overlay pass).
    static constexpr int variants[] = { 0, 2, 3 };
    for (int i = 0; i < 3; ++i)
    {
        auto* caption = s.mainGui().getStrip().getCaption (i);
        const auto area = s.editor->getLocalArea (&s.mainGui(), caption->getBounds()).translated (border.getLeft(), border.getTop());
        EXPECT_LE (nearestDistance (frame, area, s.manager().getColour (variants[i])), 16) << caption->getName();
        ASSERT_FALSE (similar (s.manager().getColour (variants[i]), background, 40)); // so the text is what was found
    }
}

TEST (EditorSnapshot, TheLowestValueLabelIsDrawnWhole)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable());

    // A fixed range whose lowest tick lies a pixel or two above the bottom edge: -72 in -72.6 .. 6.6.
    auto& engine = s.processor.getLoudness();
    engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, false, nullptr, -66.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, 0.0f);
    settle (2500);

    PluginCaptureOutput output;
    output.formats = { true, false, false, false, false };
    output.totalFrames = 1000;
    loop.setCaptureModeForTesting (true);
    loop.setCaptureOutput (&output);
    loop.triggerRepaint();
    settle (200);
    s.editor->renderCaptureFrame();
    const auto frame = s.editor->getCaptureImage (CAPTURE_TYPE_NORMAL);
    loop.setCaptureModeForTesting (false);
    loop.setCaptureOutput (&s.processor.getCaptureOutput());
    ASSERT_TRUE (frame.isValid());
    savePng (frame, "zyv-editor-value-labels.png");

    // The value labels stand in the right column of the visualiser's area, in the output colour.
    const auto border = s.window->getContentComponentBorder();
    const auto area = s.editor->getLocalArea (&s.gui(), s.gui().visualiserArea.toNearestInt()).translated (border.getLeft(), border.getTop());
    ASSERT_GT (area.getHeight(), 100);
    const auto ink = s.manager().getColour (3);
    const auto rowHasInk = [&] (int y) {
        for (int x = area.getRight() - 60; x < area.getRight() - 2; ++x)
        {
            const auto c = frame.getPixelAt (x, y);
            if (std::max ({ std::abs (c.getRed() - ink.getRed()), std::abs (c.getGreen() - ink.getGreen()),
                            std::abs (c.getBlue() - ink.getBlue()) }) <= 60)
                return true;
        }
        return false;
    };

    // The two lowest labels as bands of rows with ink, from the bottom of the area up.
    std::vector<std::pair<int, int>> bands; // first and last row
    int y = area.getBottom() - 1;
    while (bands.size() < 2 && y > area.getY())
    {
        while (y > area.getY() && ! rowHasInk (y))
            --y;
        const auto last = y;
        while (y > area.getY() && rowHasInk (y))
            --y;
        bands.emplace_back (y + 1, last);
    }
    ASSERT_EQ (bands.size(), 2u);

    // Whole: as tall as the label above it, and clear of the area's bottom edge.
    const auto height = [] (std::pair<int, int> band) { return band.second - band.first + 1; };
    EXPECT_GE (height (bands[1]), 7);
    EXPECT_NEAR (height (bands[0]), height (bands[1]), 1) << "rows " << bands[0].first << ".." << bands[0].second << " against "
                                                          << bands[1].first << ".." << bands[1].second;
    EXPECT_LT (bands[0].second, area.getBottom() - 1);
}

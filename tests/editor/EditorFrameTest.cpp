// The editor frame and the standard GUI's shell: size and scale, snapshots,
// interface hand-over, preset navigation by keys and wheel, the browser's place.
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessPresetBrowser.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"
#include "../support/NativeWindowSupport.h"
#include "../support/ShownEditor.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using testsupport::hasDisplay;
using testsupport::settle;

namespace
{
// Writes the image to the temporary directory for viewing by eye. A failed assertion leaves only
// this function; the calling test goes on and is marked as failed.
void keepPng (const juce::Image& image, const juce::String& name)
{
    const auto png = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    // juce::FileOutputStream appends to an existing file, so a picture left by an earlier run has
    // to go first.
    png.deleteFile();
    juce::FileOutputStream out (png);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** Number of distinct colours in an image, counted up to a limit. */
int countColours (const juce::Image& image, int limit = 8)
{
    std::vector<juce::Colour> seen;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::find (seen.begin(), seen.end(), c) == seen.end())
            {
                seen.push_back (c);
                if (static_cast<int> (seen.size()) >= limit)
                    return limit;
            }
        }
    return static_cast<int> (seen.size());
}

// Owns a processor and an editor built straight from a given size, without going through
// createEditor. The processor is declared first because the editor refers to it.
struct EditorFixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;

    EditorFixture (int width = 1024, int height = 576)
    {
        editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, width, height);
        settle();
    }

    // The editor is destroyed here and not with the members, so that settling takes place while
    // the processor still exists. A test may have reset the editor already; a second reset does
    // nothing.
    ~EditorFixture()
    {
        editor.reset();
        settle (10);
    }

    // Valid only while the editor exists; a reference kept from here dangles after editor.reset().
    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }
};
} // namespace

TEST (EditorFrame, TheProcessorCreatesTheEditorAtItsStoredSize)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    EXPECT_TRUE (processor.hasEditor());
    // createEditor hands over ownership through a raw pointer, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<LoudnessAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1024);
    EXPECT_EQ (editor->getHeight(), 576);
    EXPECT_TRUE (processor.getLoudness().isEditorOpen());
    EXPECT_TRUE (editor->isResizable());
    editor.reset();
    // Destroying the editor alone must clear the flag; nothing else here tells the engine that the
    // editor has closed.
    EXPECT_FALSE (processor.getLoudness().isEditorOpen());
}

TEST (EditorFrame, HandsEveryObserverTheFullInterfaceSet)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& standard = f.gui();
    const auto& set = standard.getInterfaces();
    EXPECT_EQ (set.engine, &f.processor.getLoudness());
    EXPECT_EQ (set.lookAndFeelManager, f.processor.getLoudness().getLookAndFeelManager());
    EXPECT_EQ (set.processor, &f.processor);
    EXPECT_EQ (set.audioFile, &f.processor.getAudioFile());
    EXPECT_EQ (set.editor, f.editor.get());
    EXPECT_EQ (set.guiStandard, &standard);
    EXPECT_TRUE (standard.getIsBuilt());

    // The editor's observers: main GUI, standard GUI, its parameter controls and range sliders, the visualiser
    // and its meter. The standard GUI and the visualiser each listen to the engine once.
    EXPECT_EQ (f.editor->getNumObservers(), 6);
    EXPECT_EQ (set.guiComponents, standard.getGuiComponents());
    EXPECT_EQ (set.guiRanges, standard.getGuiRanges());
    EXPECT_EQ (standard.getGuiComponents()->getInterfaces().guiStandard, &standard);
    auto* visualiser = standard.getVisualizer();
    ASSERT_NE (visualiser, nullptr);
    EXPECT_EQ (visualiser->getInterfaces().editor, f.editor.get());
    EXPECT_EQ (f.editor->getRenderLoop().getNumRenderers(), 1);
    // Read while the editor is open, to be compared after it has gone. Only the difference counts,
    // not the absolute number.
    const auto engineListeners = f.processor.getLoudness().getNumListeners();

    // From here on standard, set and visualiser refer to destroyed objects, so the remaining
    // checks go through the processor only.
    f.editor.reset();
    // Leaving the engine's lists: only the processor's own listener stays.
    EXPECT_EQ (f.processor.getLoudness().getNumListeners(), engineListeners - 2);
    EXPECT_FALSE (f.processor.getLoudness().isEditorOpen());
    // The processor's own interface set must drop the pointer too, or it would keep the address of
    // a destroyed editor.
    EXPECT_EQ (f.processor.getInterfaces().editor, nullptr);
}

TEST (EditorFrame, OpensAtTheMinimumAndSnapshots)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // A saved size below the minimum, or beyond any display, comes back within bounds.
    EditorFixture small (300, 200);
    EXPECT_EQ (small.editor->getWidth(), 1024);
    EXPECT_EQ (small.editor->getHeight(), 576);
    // The limit is the display's size divided by the UI scale. At 1.5 a 1920 x 1080 display leaves
    // 1280 x 720 logical pixels, so 1500 x 900 is cut to that.
    EXPECT_EQ (LoudnessAudioProcessorEditor::clampEditorSize (30000, 30000, { 0, 0, 1920, 1080 }, 1.0f), juce::Point<int> (1920, 1080));
    EXPECT_EQ (LoudnessAudioProcessorEditor::clampEditorSize (1500, 900, { 0, 0, 1920, 1080 }, 1.5f), juce::Point<int> (1280, 720));
    // With an empty display area only the width is checked: a negative one is raised to the
    // minimum of 1024.
    EXPECT_EQ (LoudnessAudioProcessorEditor::clampEditorSize (-5, 1 << 30, {}, 1.0f).x, 1024);
    // The minimum wins over the display. 800 is less than 1024, so the width stays at 1024, while
    // the height of 700 is cut to 600, which is still above the minimum of 576.
    EXPECT_EQ (LoudnessAudioProcessorEditor::clampEditorSize (1200, 700, { 0, 0, 800, 600 }, 1.0f), juce::Point<int> (1024, 600));

    auto& gui = small.gui();
    EXPECT_EQ (gui.getWidth(), 1024);
    EXPECT_EQ (gui.getHeight(), 576);

    // The preset browser panel, shown over the GUI, is drawn into the snapshot.
    auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton);
    ASSERT_NE (button, nullptr);
    // The panel is placed relative to the button, so fixed bounds make its position predictable.
    // triggerClick only posts the click, which is why the test settles before looking at the
    // browser.
    button->setBounds (20, 40, 160, 22);
    button->triggerClick();
    settle();
    ASSERT_NE (gui.getPresetBrowser(), nullptr);
    EXPECT_TRUE (gui.getPresetBrowser()->isVisible());

    const auto image = small.editor->createComponentSnapshot (small.editor->getLocalBounds());
    keepPng (image, "zyv-editor-1024x576.png");
    EXPECT_EQ (image.getWidth(), 1024);
    EXPECT_EQ (image.getHeight(), 576);
    // More than three colours rule out a blank or nearly blank snapshot.
    EXPECT_GT (countColours (image), 3);

    const auto panel = gui.getPresetBrowser()->getPanelArea();
    // The left edge is the button's x of 20, and the top is 40 + 22 plus a gap of 4, which gives
    // 66.
    EXPECT_EQ (panel, juce::Rectangle<int> (20, 66, 620, 390));
}

TEST (EditorFrame, MiniModePaintsTheBackgroundAndTheOutputOutline)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    f.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, true, false);
    auto& gui = f.gui();
    auto* manager = f.processor.getLoudness().getLookAndFeelManager();
    ASSERT_TRUE (f.processor.getLoudness().getBool (PLUGIN_PARAM_BOOL_MINI_MODE));
    ASSERT_TRUE (gui.isVisible());

    // The visualiser covers the whole GUI (its frames come from OpenGL); the GUI's own paint lies under it.
    f.editor->triggerPendingUpdates (true);
    settle();
    ASSERT_NE (gui.getVisualizer(), nullptr);
    EXPECT_EQ (gui.getVisualizer()->getBounds(), gui.getLocalBounds());

    juce::Image image (juce::Image::ARGB, gui.getWidth(), gui.getHeight(), true);
    {
        juce::Graphics g (image);
        // paint draws only the GUI's own content and no child components, so the visualiser cannot
        // cover the pixels checked below.
        gui.paint (g);
    }
    keepPng (image, "zyv-editor-mini.png");
    const auto background = manager->getBackgroundColour();
    const auto centre = image.getPixelAt (512, 300);
    // Each channel may be off by 3, because a pixel in the middle need only match the background
    // closely.
    EXPECT_NEAR (centre.getRed(), background.getRed(), 3);
    EXPECT_NEAR (centre.getGreen(), background.getGreen(), 3);
    EXPECT_NEAR (centre.getBlue(), background.getBlue(), 3);
    // The outline sits on the edge, blended from the output colour.
    EXPECT_NE (image.getPixelAt (0, 300), centre);
    f.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, false, false);
}

// Steps through the scales from 70 to 150 % and compares three sizes each time: the logical one,
// which stays put, the native window's and the snapshot's.
TEST (EditorFrame, ScaleKeepsTheLogicalSizeAndGrowsThePhysicalOne)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    // Without a place on the desktop the editor has no native peer, and the physical size could
    // not be measured.
    f.editor->addToDesktop (0);
    f.editor->setVisible (true);
    settle();

    for (const auto percent : { 70, 80, 90, 100, 110, 120, 130, 140, 150 })
    {
        const auto s = static_cast<float> (percent) / 100.0f;
        // Storing the text alone does not resize anything here; the editor takes the scale over in
        // onUiScaleChanged.
        PluginUiScale::setScaleText (juce::String (percent) + "%");
        f.editor->onUiScaleChanged();
        settle (20);

        EXPECT_EQ (f.editor->getWidth(), 1024) << percent;
        EXPECT_EQ (f.editor->getHeight(), 576) << percent;
        EXPECT_FLOAT_EQ (f.editor->getUiScale(), s);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), s);

        auto* peer = f.editor->getPeer();
        ASSERT_NE (peer, nullptr);
        // The native window's size in device pixels.
        const auto physical = peer->getBounds().toFloat() * static_cast<float> (peer->getPlatformScaleFactor());
        // At 70 % the target is 716.8 x 403.2, which no window can have exactly, so one pixel of
        // rounding is allowed.
        EXPECT_NEAR (physical.getWidth(), 1024.0f * s, 1.0f) << percent;
        EXPECT_NEAR (physical.getHeight(), 576.0f * s, 1.0f) << percent;

        const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds(), true, s);
        EXPECT_NEAR (image.getWidth(), 1024 * s, 1.0f);
        EXPECT_NEAR (image.getHeight(), 576 * s, 1.0f);
        if (percent == 70 || percent == 150)
            keepPng (image, "zyv-editor-scale-" + juce::String (percent) + ".png");
    }

    // The same scale again changes nothing; an axis-scale change with the same UI scale keeps the size.
    f.editor->setSize (1100, 600);
    f.editor->onUiScaleChanged();
    EXPECT_EQ (f.editor->getWidth(), 1100);
    f.editor->updateUiScale (-1, -1);
    EXPECT_EQ (f.editor->getWidth(), 1100);

    // The scale is shared by the whole process, as is the desktop's scale factor, so it must be
    // reset or later tests would start at 150 %. This real change of scale also brings the size
    // back to 1024.
    PluginUiScale::reset();
    f.editor->onUiScaleChanged();
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    EXPECT_EQ (f.editor->getWidth(), 1024);
}

TEST (EditorFrame, TheWindowKeepsItsPlaceOnTheScreenAcrossScales)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Starts from 100 % whatever was set before, because the corner is compared in device pixels
    // below.
    PluginUiScale::reset();
    showneditor::ShownEditor s;
    s.editor->onUiScaleChanged();
    s.window->setTopLeftPosition (447, 223);
    settle (50);
    // At 100 % logical pixels are device pixels.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    auto previous = nativewindow::getDeviceBounds (*s.window);
    ASSERT_EQ (previous.getPosition(), juce::Point<int> (447, 223));

    // 150 % and 130 % are wider than a 1280-pixel screen; 120 % is too tall to stay at 223 on 1024 lines.
    for (const auto percent : { 110, 70, 150, 100, 120, 80, 130, 100 })
    {
        PluginUiScale::setScaleText (juce::String (percent) + "%");
        s.editor->onUiScaleChanged();
        settle (100);
        const auto now = nativewindow::getDeviceBounds (*s.window);
        ASSERT_FALSE (now.isEmpty()) << percent;
        const auto scale = static_cast<float> (percent) / 100.0f;
        EXPECT_NEAR (now.getWidth(), std::round (static_cast<float> (s.window->getWidth()) * scale), 1.0f) << percent;

        // The corner stays where it stood in device pixels, unless the window would cross the screen's
        // edge there: then it moves just inside (to the edge when it is larger than the screen).
        const auto expectedX = juce::jlimit (screen.getX(), juce::jmax (screen.getX(), screen.getRight() - now.getWidth()), previous.getX());
        const auto expectedY = juce::jlimit (screen.getY(), juce::jmax (screen.getY(), screen.getBottom() - now.getHeight()), previous.getY());
        EXPECT_NEAR (now.getX(), expectedX, 2) << percent << " % from " << previous.toString() << " to " << now.toString();
        EXPECT_NEAR (now.getY(), expectedY, 2) << percent << " % from " << previous.toString() << " to " << now.toString();
        // A window larger than the screen cannot be contained in it, so this check applies only to
        // those that fit.
        if (now.getWidth() <= screen.getWidth() && now.getHeight() <= screen.getHeight())
        {
            EXPECT_TRUE (screen.expanded (2).contains (now)) << percent << " % " << now.toString(); // logical pixels round
        }
        // The measured position, not the expected one, becomes the next starting point, so
        // rounding does not add up over the steps.
        previous = now;
    }

    // A window kept off screen on purpose, as a capture renders, stays off screen.
    s.window->setTopLeftPosition (-s.window->getWidth(), -s.window->getHeight());
    settle (50);
    PluginUiScale::setScaleText ("140%");
    s.editor->onUiScaleChanged();
    settle (100);
    const auto hidden = nativewindow::getDeviceBounds (*s.window);
    EXPECT_FALSE (hidden.intersects (screen)) << hidden.toString();

    PluginUiScale::reset();
    s.editor->onUiScaleChanged();
}

// Runs each case through the direct call, the arrow keys and the wheel, which all have to land on
// the same preset.
TEST (EditorNavigation, KeysAndWheelWrapAndStartAtTheEnds)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& gui = f.gui();
    auto* presets = gui.getPresetsComboBox();
    ASSERT_NE (presets, nullptr);
    const auto count = presets->getNumItems();
    ASSERT_GT (count, 2);
    // The combo box only holds the list and the selection here; the user sees the button instead.
    EXPECT_FALSE (presets->isVisible());

    auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton);
    const auto up = juce::KeyPress (juce::KeyPress::upKey);
    const auto down = juce::KeyPress (juce::KeyPress::downKey);

    struct Case
    {
        int selectedBefore; // 0 for none
        int delta;
        int expected;
    };
    const Case cases[] = {
        { 0, +1, 1 },         // nothing selected: down gives the first
        { 0, -1, count },     // nothing selected: up gives the last
        { count, +1, 1 },     // wraps forward
        { 1, -1, count },     // wraps backward
        { 3, +1, 4 },
        { 3, -1, 2 },
    };

    for (const auto& c : cases)
    {
        for (const auto via : { 0, 1, 2 }) // stepPreset, keys, wheel
        {
            // Sets the starting point without a notification, so the box does not report this
            // selection as a change. Id 0 clears it.
            presets->setSelectedId (c.selectedBefore, juce::dontSendNotification);
            if (via == 0)
                gui.stepPreset (c.delta);
            else if (via == 1)
                EXPECT_TRUE (gui.keyPressed (c.delta < 0 ? up : down, button));
            else
            {
                juce::MouseWheelDetails wheel {};
                // Turning the wheel up gives a positive deltaY and means the previous preset, so
                // its sign is the opposite of the step's.
                wheel.deltaY = c.delta < 0 ? 0.5f : -0.5f;
                const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                              button, button, juce::Time(), {}, juce::Time(), 1, false);
                gui.mouseWheelMove (event, wheel);
            }
            EXPECT_EQ (presets->getSelectedId(), c.expected) << c.selectedBefore << " " << c.delta << " via " << via;
        }
    }

    // The button shows the loaded preset; other keys and other components are left alone.
    presets->setSelectedId (2, juce::dontSendNotification);
    gui.updatePresetBrowserButton();
    // Ids count from 1 and getItemText counts from 0, so id 2 is the item at index 1.
    EXPECT_EQ (button->getButtonText(), presets->getItemText (1));
    EXPECT_FALSE (gui.keyPressed (juce::KeyPress ('a'), button));
    // The same key that steps the presets on the button must be passed on when it comes from
    // another component.
    EXPECT_FALSE (gui.keyPressed (down, gui.getThemesComboBox()));
    EXPECT_EQ (presets->getSelectedId(), 2);

    // Ids outside the list do nothing.
    gui.selectPreset (0);
    gui.selectPreset (count + 1);
    EXPECT_EQ (presets->getSelectedId(), 2);
}

// wheelStep is called without an editor, so this test needs no display. Positive movement on the
// deciding axis gives -1, negative gives +1, and no movement gives 0.
TEST (EditorNavigation, TheLargerWheelAxisDecides)
{
    const struct
    {
        float dx, dy;
        int step;
    } cases[] = {
        { 0.0f, 0.3f, -1 }, { 0.0f, -0.3f, +1 }, { 0.5f, -0.2f, -1 }, { -0.5f, 0.2f, +1 }, { 0.0f, 0.0f, 0 }, { 0.2f, 0.2f, -1 },
    };
    for (const auto& c : cases)
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaX = c.dx;
        wheel.deltaY = c.dy;
        EXPECT_EQ (LoudnessGuiStandard::wheelStep (wheel), c.step) << c.dx << ", " << c.dy;
    }
}

// Works out the panel from plain numbers, without a window. Its full size is 620 x 390, with a gap
// of 4 px to the button and a margin of 8 px to the GUI's edges. Near the right edge, for example,
// x is 1024 - 8 - 620 = 396; above a low button, y is 500 - 4 - 390 = 106.
TEST (EditorNavigation, TheBrowserPanelStaysInsideTheGui)
{
    const struct
    {
        int width, height;
        juce::Rectangle<int> button, expected;
    } cases[] = {
        { 300, 600, { 100, 10, 80, 22 }, { 8, 36, 284, 390 } },     // narrow window: full width less the margins
        { 1024, 576, { 20, 40, 160, 22 }, { 20, 66, 620, 390 } },   // below the button
        { 1024, 576, { 900, 40, 100, 22 }, { 396, 66, 620, 390 } }, // near the right edge: flush right
        { 1024, 576, { 20, 500, 160, 22 }, { 20, 106, 620, 390 } }, // near the bottom: above the button
        { 1024, 300, { 20, 10, 160, 22 }, { 20, 8, 620, 284 } },    // too low for either: raised to the margin
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessGuiStandard::presetBrowserArea (c.width, c.height, c.button), c.expected) << c.width << "x" << c.height;
}

TEST (EditorNavigation, DoubleClicksOnTheVisualiserMaximiseIt)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    EditorFixture f;
    auto& gui = f.gui();
    EXPECT_FALSE (gui.isVisualizerMaximised());
    // The editor passes the call on to the standard GUI, which holds the state. The test then
    // switches it off again so that the clicks start from the normal view.
    f.editor->setVisualizerMaximised (true);
    EXPECT_TRUE (gui.isVisualizerMaximised());
    gui.setVisualizerMaximised (false);

    auto* visualiser = gui.getVisualizer();
    ASSERT_NE (visualiser, nullptr);
    // Builds a left or right double-click, a click count of 2, whose event component is the one
    // given. The GUI's handler is called directly, so this component is what tells it where the
    // click happened.
    const auto doubleClick = [] (juce::Component& c, juce::ModifierKeys mods) {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 10.0f, 10.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                                 &c, juce::Time(), {}, juce::Time(), 2, false);
    };

    // Only a left double-click whose component is the visualiser toggles.
    gui.mouseDoubleClick (doubleClick (gui, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (gui.isVisualizerMaximised());
    gui.mouseDoubleClick (doubleClick (*visualiser, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (gui.isVisualizerMaximised());
    gui.mouseDoubleClick (doubleClick (*visualiser, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (gui.isVisualizerMaximised());
    // Maximised, the visualiser fills the GUI in front of everything.
    EXPECT_EQ (visualiser->getBounds(), gui.getLocalBounds());
    auto* button = gui.getToolbarButton (LoudnessGuiStandard::presetBrowserButton);
    ASSERT_NE (button, nullptr);
    // In JUCE a child with a higher index is drawn in front of its siblings, so the visualiser has
    // to come after the button.
    EXPECT_GT (gui.getIndexOfChildComponent (visualiser), gui.getIndexOfChildComponent (button));
    gui.mouseDoubleClick (doubleClick (*visualiser, juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE (gui.isVisualizerMaximised());
}

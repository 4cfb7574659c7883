// In capture runs the editor's changed controls steer the capture views of the enabled formats.
#include "EditorTestSupport.h"

#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

// Follows one parameter change from the engine to the capture views: first with marking inactive,
// then with it active, and last through the movement of one view.
TEST (EditorFrameCaptureViews, ChangedControlsMarkTheViewsOfTheEnabledFormats)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    // The formats are chosen before the editor is built; the views checked later must match
    // exactly these two.
    processor.getCaptureOutput().formats[CAPTURE_TYPE_720P] = true;
    processor.getCaptureOutput().formats[CAPTURE_TYPE_SQUARE] = true;
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    auto& loop = editor->getRenderLoop();
    auto& views = loop.getCaptureViews();
    auto& standard = editor->getMainGui()->getStandard();
    auto& controls = *standard.getGuiComponents();
    controls.captureMarks.setEnabled (true);

    // A slider laid out on the page shown.
    int index = -1;
    juce::Slider* found = nullptr;
    // Takes the first slider that sits directly on the standard GUI, has a usable range and has a
    // non-empty control region. The index serves as the slider's position and as the parameter id,
    // so both must refer to the same control.
    for (int i = 0; i < LoudnessParams::numFloats && found == nullptr; ++i)
        if (auto* s = controls.sliders[static_cast<size_t> (i)].get();
            s != nullptr && s->isVisible() && s->getParentComponent() == &standard && s->getX() > 0 && s->getY() > 0
            && s->getWidth() > 0 && s->getMaximum() > s->getMinimum() && ! controls.getControlRegion (0, i).isEmpty())
        {
            index = i;
            found = s;
        }
    ASSERT_NE (found, nullptr);
    auto& slider = *found;

    // Two legal values of the parameter, from the slider's ends.
    auto& engine = processor.getLoudness();
    // The names only tell two different values apart. If the parameter already stood at the
    // slider's maximum, the minimum is used instead, and high is then the smaller one.
    const auto low = engine.getFloat (index);
    slider.setValue (slider.getMaximum(), juce::sendNotificationSync);
    auto high = engine.getFloat (index);
    if (high == low)
    {
        slider.setValue (slider.getMinimum(), juce::sendNotificationSync);
        high = engine.getFloat (index);
    }
    ASSERT_NE (high, low);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // Switches to whichever of the two values is not set, so each call is a real change. The
    // dispatch loop then has to run before the effect on the GUI can be checked.
    const auto change = [&engine, index, low, high] {
        engine.setFloat (index, true, nullptr, engine.getFloat (index) == high ? low : high);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    // Sums over all views, so a mark in a view of a disabled format would also show up.
    const auto regionCount = [&views] {
        size_t n = 0;
        for (const auto& view : views)
            n += view.regions.size();
        return n;
    };

    // Outside capture runs, and in one before "autoPanZoom", nothing is marked.
    PluginCaptureView::setAutoPanZoom (views, loop.getCaptureFormats(), true);
    change();
    EXPECT_EQ (regionCount(), 0u);
    // Automatic panning was switched on before the capture mode, and that setting does not carry
    // over into the run. It has to be switched on again once the run has begun.
    loop.setCaptureModeForTesting (true);
    change();
    EXPECT_EQ (regionCount(), 0u);

    // On: the enabled formats' views get the control's area in editor pixels, named by the parameter's id.
    PluginCaptureView::setAutoPanZoom (views, loop.getCaptureFormats(), true);
    change();
    // The control's region is relative to the standard GUI, whereas the views store editor
    // coordinates, hence the conversion.
    const auto expected = editor->getLocalArea (&standard, controls.getControlRegion (0, index));
    for (int v = 0; v < PluginCaptureView::numViews; ++v)
    {
        SCOPED_TRACE (v);
        const bool on = v == CAPTURE_TYPE_720P || v == CAPTURE_TYPE_SQUARE;
        // An assertion, because regions[0] is read next. The count of 1 also shows that the two
        // earlier changes left nothing behind.
        ASSERT_EQ (views[static_cast<size_t> (v)].regions.size(), on ? 1u : 0u);
        if (on)
        {
            EXPECT_EQ (views[static_cast<size_t> (v)].regions[0].name, juce::String (LoudnessParams::getParamFloatId (index)));
            EXPECT_EQ (views[static_cast<size_t> (v)].regions[0].area, expected);
        }
    }

    // The 720p view then pans toward the control.
    auto& view = views[CAPTURE_TYPE_720P];
    const auto bounds = editor->getLocalBounds().toFloat();
    // The first step already moves the view by a 60th of a second, so start is the state after one
    // step. The 30 steps that follow add half a second.
    const auto start = view.advance (1.0 / 60.0, bounds, 1280.0f / 720.0f);
    auto area = start;
    for (int i = 0; i < 30; ++i)
        area = view.advance (1.0 / 60.0, bounds, 1280.0f / 720.0f);
    // The centre may drift away by at most half a pixel, but the width has to shrink, so a view
    // that pans without zooming fails.
    EXPECT_LE (area.getCentre().getDistanceFrom (expected.getCentre()), start.getCentre().getDistanceFrom (expected.getCentre()) + 0.5f);
    EXPECT_LT (area.getWidth(), start.getWidth());

    loop.setCaptureModeForTesting (false);
    // The editor refers to the processor and has to go first. The short dispatch run lets messages
    // still queued be handled while the processor exists.
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

namespace
{
// Writes "name:text" into a log shared by several listeners, so one vector shows both who was
// called and in what order. The log is held by reference and must outlive the listener.
struct RecordingListener : LoudnessTextListener
{
    RecordingListener (std::vector<juce::String>& logToUse, const char* nameToUse) : log (logToUse), name (nameToUse) {}
    void textBubbleChanged (const juce::String& text) override { log.push_back (name + ":" + text); }
    std::vector<juce::String>& log;
    juce::String name;
};

/** Pixels of an area that differ between two images by more than a small tolerance. */
int countChanged (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += editortest::similar (a.getPixelAt (x, y), b.getPixelAt (x, y), 8) ? 0 : 1;
    return changed;
}
} // namespace

TEST (EditorFrameTextBubbles, TheEditorShowsTheTextAndHandsItToItsListenersInOrder)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    auto& bubble = editor->getTextBubble();
    EXPECT_FALSE (bubble.isVisible());

    // Listeners in registration order, each once; a removed one hears nothing more.
    std::vector<juce::String> log;
    RecordingListener first (log, "first"), second (log, "second");
    editor->addTextListener (&first);
    editor->addTextListener (&second);
    // Adding a listener twice has to count once: the single removal below must be enough to
    // silence it. The null pointer has to be ignored.
    editor->addTextListener (&first);
    editor->addTextListener (nullptr);
    editor->broadcastTextBubble ("a");
    editor->removeTextListener (&first);
    editor->broadcastTextBubble ("b");
    editor->removeTextListener (&second);
    EXPECT_EQ (log, (std::vector<juce::String> { "first:a", "second:a", "second:b" }));

    // The editor's own bubble shows the text over the editor, near the bottom and centred.
    const auto before = editortest::snapshot (*editor);
    editor->broadcastTextBubble ("Loudness follows the target, then the limiter");
    EXPECT_EQ (bubble.getText(), "Loudness follows the target, then the limiter");
    ASSERT_TRUE (bubble.isVisible());
    const auto area = bubble.getBounds();
    EXPECT_TRUE (editor->getLocalBounds().contains (area));
    EXPECT_NEAR (area.getCentreX(), editor->getWidth() / 2, 1);
    EXPECT_GT (area.getCentreY(), editor->getHeight() / 2);
    EXPECT_GT (area.getWidth(), 200);

    const auto shown = editortest::snapshot (*editor);
    editortest::savePng (shown, "zyv-text-bubble.png");
    // More than a third of the bubble's own pixels must differ, which a thin outline or a few
    // letters alone would not reach.
    EXPECT_GT (countChanged (before, shown, area), area.getWidth() * area.getHeight() / 3);

    // It never takes the mouse from the controls below.
    EXPECT_NE (editor->getComponentAt (area.getCentre()), &bubble);

    // An empty text hides it again; a text from another thread arrives on the message thread.
    editor->broadcastTextBubble ({});
    EXPECT_FALSE (bubble.isVisible());
    // The message thread waits in join here, so the broadcast must return without waiting for that
    // thread, or the test would hang. The bubble stays hidden until the dispatch loop runs.
    std::thread ([&editor] { editor->broadcastTextBubble ("from the script"); }).join();
    EXPECT_FALSE (bubble.isVisible());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_TRUE (bubble.isVisible());
    EXPECT_EQ (bubble.getText(), "from the script");

    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// In capture runs the editor's changed controls steer the capture views of the enabled formats.
#include "EditorTestSupport.h"

#include "zyv_common/params/PluginGuiParameterComponents.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <memory>

TEST (EditorFrameCaptureViews, ChangedControlsMarkTheViewsOfTheEnabledFormats)
{
    if (! editortest::haveDisplay())
        GTEST_SKIP() << "needs a display";

    LoudnessAudioProcessor processor ("ZYVTest");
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
    for (int i = 0; i < PluginParams::numFloats && index < 0; ++i)
        if (auto* s = controls.sliders[static_cast<size_t> (i)].get();
            s != nullptr && s->isVisible() && s->getParentComponent() == &standard && s->getX() > 0 && s->getY() > 0
            && s->getWidth() > 0 && s->getMaximum() > s->getMinimum() && ! controls.getControlRegion (0, i).isEmpty())
            index = i;
    ASSERT_GE (index, 0);
    auto& slider = *controls.sliders[static_cast<size_t> (index)];

    const auto change = [&slider] {
        slider.setValue (slider.getValue() >= slider.getMaximum() ? slider.getMinimum() : slider.getMaximum(), juce::sendNotificationSync);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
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
    loop.setCaptureModeForTesting (true);
    change();
    EXPECT_EQ (regionCount(), 0u);

    // On: the enabled formats' views get the control's area in editor pixels, named by the parameter's id.
    PluginCaptureView::setAutoPanZoom (views, loop.getCaptureFormats(), true);
    change();
    const auto expected = editor->getLocalArea (&standard, controls.getControlRegion (0, index));
    for (int v = 0; v < PluginCaptureView::numViews; ++v)
    {
        SCOPED_TRACE (v);
        const bool on = v == CAPTURE_TYPE_720P || v == CAPTURE_TYPE_SQUARE;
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
    const auto start = view.advance (1.0 / 60.0, bounds, 1280.0f / 720.0f);
    auto area = start;
    for (int i = 0; i < 30; ++i)
        area = view.advance (1.0 / 60.0, bounds, 1280.0f / 720.0f);
    EXPECT_LE (area.getCentre().getDistanceFrom (expected.getCentre()), start.getCentre().getDistanceFrom (expected.getCentre()) + 0.5f);
    EXPECT_LT (area.getWidth(), start.getWidth());

    loop.setCaptureModeForTesting (false);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

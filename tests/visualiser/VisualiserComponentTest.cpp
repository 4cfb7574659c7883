// The visualiser's texts, hover test, label layer and capture frames, drawn by a
// real render loop in its own window and OpenGL context.
#include "RenderLoopTestHost.h"

#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

using namespace visualiser_test;

namespace
{
/** A loop that never attaches: enough for the message-thread and text logic. */
struct Detached
{
    // Members are destroyed in reverse order, so the loop built from host and context goes before
    // both of them. The loop is given no engine here.
    Loudness engine;
    juce::Component host;
    juce::OpenGLContext context;
    LoudnessRenderLoop loop { host, context };
};

/** A window with a host, the visualiser over all of it and a button over its corner. */
struct Scene
{
    using SetUp = std::function<void (LoudnessVisualizationComponent&)>;

    /** The set-up runs before the context attaches: render-thread hooks are installed before any frame. */
    explicit Scene (Loudness& engine, const juce::String& forcedVersion = {}, const SetUp& setUp = {})
        : host (engine, forcedVersion), registry (&engine, nullptr, nullptr, nullptr)
    {
        // Built in the body rather than in the initialiser list, because it needs the finished
        // host.loop and registry.
        visualiser = std::make_unique<LoudnessVisualizationComponent> (host.loop, &registry);
        // These frames test the texts, the label layer and the capture: no views.
        visualiser->rasterPainter = [] (LoudnessVisualizationComponent&, LoudnessRenderLoop&) {};
        // Comes after the empty painter above, so a set-up can put its own painter in its place.
        if (setUp)
            setUp (*visualiser);
        host.addAndMakeVisible (*visualiser);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::red);
        // Added after the visualiser, which puts the button in front of it where the two overlap.
        host.addAndMakeVisible (button);
        // The window's constructor sizes the host to 320 x 200, so the visualiser can take its
        // bounds from the host only after this line.
        window = std::make_unique<Window> (host, 320, 200);
        visualiser->setBounds (host.getLocalBounds());
        button.setBounds (10, 10, 60, 24);
        // Attaching comes last: from here on the render thread may call into the visualiser and
        // its hooks.
        host.attach();
    }

    // Detaching ends the rendering first, so no frame can run the visualiser's hooks while it is
    // being deleted. The visualiser then goes while the loop and registry it was built on still
    // exist, and the window lets go of the host without deleting it.
    ~Scene()
    {
        host.detach();
        visualiser.reset();
        window.reset();
    }

    // The host and registry stand before the visualiser and window, so they are built earlier and
    // destroyed later than both.
    Host host;
    LoudnessInterfaceManager registry;
    std::unique_ptr<LoudnessVisualizationComponent> visualiser;
    juce::TextButton button { "Go" };
    std::unique_ptr<Window> window;
};

// Counts the pixels of an area that differ from bg by more than 6 in red, green or blue; alpha is
// not compared. The area uses the frame's bottom-up rows, so its getY() is the lowest row. Pixels
// outside the frame read as transparent black and count as different unless bg itself is nearly
// black.
int countDifferent (const Frame& f, juce::Rectangle<int> area, juce::Colour bg)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near (f.at (x, y), bg, 6) ? 0 : 1;
    return n;
}

// Gives the engine its theme colours, without which the background the frames are compared with
// would not be the loaded one, and sets three parameters to fixed values.
void plain (Loudness& engine)
{
    loadThemeColours (engine);
    engine.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false, false);
    engine.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, false, nullptr, 0.0f);
}
} // namespace

// Plays three frames by hand, without a context: drawRasterFX, then the queued callbacks that add
// hover lines, then drawThresholds, after which list 3 holds the hover text.
TEST (VisualiserTexts, HoverLinesAreDedupedAndAReadoutWithAPointWins)
{
    Detached d;
    LoudnessVisualizationComponent v (d.loop, nullptr);

    v.drawRasterFX (0, 0);
    v.queueFrameCallback ([&] { v.addOverlayLine ("level -20.00 LUFS  "); });
    v.queueFrameCallback ([&] { v.addOverlayLine ("level -20.00 LUFS"); });
    v.queueFrameCallback ([&] { v.addOverlayLine ("peak -1.00 dBFS"); });
    v.queueFrameCallback ([&] { v.addOverlayLine ("   "); });
    v.drawThresholds();
    // Four lines went in and two come out: the first two are equal once trailing spaces are gone,
    // and the blank one is dropped. The result is a single string with a line break, not two
    // entries.
    EXPECT_EQ (v.getDisplayLists()[3], juce::StringArray ("level -20.00 LUFS\npeak -1.00 dBFS"));

    v.setStatusText ("Analysing");
    // The point (50, 60) is finite, so this readout replaces the hover line queued below instead
    // of joining it.
    v.setHoverReadout ("threshold -23.00 LUFS", { 1, 2, 3, 4 }, { 50, 60 });
    v.drawRasterFX (0, 0);
    v.queueFrameCallback ([&] { v.addOverlayLine ("level -20.00 LUFS"); });
    v.drawThresholds();
    const auto lists = v.getDisplayLists();
    EXPECT_EQ (lists[3], juce::StringArray ("threshold -23.00 LUFS"));
    // The status text has its own list and is not displaced by the readout.
    EXPECT_EQ (lists[2], juce::StringArray ("Analysing"));

    // A readout without a finite point clears it; the next frame has no hover line.
    v.setHoverReadout ("x", {}, { std::numeric_limits<float>::infinity(), 0.0f });
    v.drawRasterFX (0, 0);
    v.drawThresholds();
    // No callback was queued for this frame either, so an empty list also shows that lines of
    // earlier frames are not carried over.
    EXPECT_TRUE (v.getDisplayLists()[3].isEmpty());
}

TEST (VisualiserTexts, ReadoutLinesFormatValuesWithTwoDecimals)
{
    // -23.456 is rounded to -23.46, not cut off at -23.45.
    EXPECT_EQ (LoudnessVisualizationComponent::formatPlotValue ("Source ", -23.456f, " LUFS"), "Source -23.46 LUFS");
    // The range is -20 - (-30) = 10, and the average is (-30 + -20) / 2 = -25, which goes on a
    // line of its own.
    EXPECT_EQ (LoudnessVisualizationComponent::formatThresholdReadout ("Threshold ", " LUFS", -30, -20, false, false, true),
               juce::StringArray ("Threshold -30.00 LUFS to -20.00 LUFS (range: 10.00 LUFS)", "target average: -25.00 LUFS"));
    // With these flags just the upper value, -10, is shown: no lower end, no range and no average
    // line.
    EXPECT_EQ (LoudnessVisualizationComponent::formatThresholdReadout ("Gate ", " dB", -60, -10, true, true, false),
               juce::StringArray ("Gate -10.00 dB"));
}

TEST (VisualiserTexts, InterfaceChangesKeepExactlyOneListenerEntry)
{
    Detached d;
    Loudness other;
    const auto before = d.engine.getNumListeners();
    const auto otherBefore = other.getNumListeners();
    LoudnessInterfaceManager registry (&d.engine, nullptr, nullptr, nullptr);

    {
        LoudnessVisualizationComponent v (d.loop, &registry);
        EXPECT_EQ (d.engine.getNumListeners(), before + 1);
        registry.setInterfaces (&other, nullptr, nullptr, nullptr);
        // Setting the same engine twice must not register the visualiser twice, so the count below
        // is one above its start, not two.
        registry.setInterfaces (&other, nullptr, nullptr, nullptr);
        // The engine that was replaced is back at its starting count, so the visualiser has left
        // it.
        EXPECT_EQ (d.engine.getNumListeners(), before);
        EXPECT_EQ (other.getNumListeners(), otherBefore + 1);
        EXPECT_EQ (d.loop.getNumRenderers(), 1);
    }

    // The inner block has destroyed the visualiser while the loop and registry are still alive, so
    // both can be asked whether it signed off.
    EXPECT_EQ (d.loop.getNumRenderers(), 0);
    EXPECT_EQ (registry.getNumObservers(), 0);
}

TEST (VisualiserTexts, LabelStepNeedsAVisibleAxis)
{
    Detached d;
    LoudnessVisualizationComponent v (d.loop, nullptr);
    // Without label records there is no axis to measure, and the answer is minus infinity instead
    // of a step.
    EXPECT_EQ (v.computeAxisLabelStep ({ -4, 0 }), -std::numeric_limits<float>::infinity());

    // From -4 to 0 in steps of 0.5 makes 8 steps. A length of eight label heights plus 1 gives
    // each step just over one label height, and the extra 1 keeps the result off the exact limit.
    v.labelRecords = { { false, false, 1000.0f }, { true, false, 8.0f * v.getLabelHeight() + 1.0f } };
    EXPECT_EQ (v.computeAxisLabelStep ({ -4, 0 }), 0.5f);
}

//==============================================================================
TEST (VisualiserFrames, HoverTestsHitTheirKindsInTheRasterPass)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    plain (engine);
    // Written on the render thread and read by the test, hence atomic. They are declared before
    // the scene because its hooks refer to them until its destructor detaches.
    std::array<std::atomic<int>, 6> hits {};
    std::atomic<int> builderRuns { 0 };
    std::atomic<bool> captureCheck { false };

    Scene scene (engine, {}, [&] (LoudnessVisualizationComponent& visualiser)
    {
        visualiser.readoutLineBuilder = [&visualiser, &builderRuns] (const LoudnessVisualizationComponent::HoverHit& hit)
        {
            ++builderRuns;
            visualiser.addOverlayLine ("hit " + juce::String (hit.mouse.x));
        };

        visualiser.rasterPainter = [&] (LoudnessVisualizationComponent& v, LoudnessRenderLoop&)
        {
            const juce::Rectangle<float> panel (0, 0, 320, 200);

            if (captureCheck)
            {
                // The same element and kind that hit in the normal frames below, so a miss here
                // comes from the capture mode and not from the geometry.
                hits[0] = v.hoverHitTest ({ 90, 140, 20, 20 }, 0, true, panel) ? 1 : 0;
                return;
            }

            // The mouse is at (100, 150), inside the element's rows 140 to 160.
            hits[0] = v.hoverHitTest ({ 90, 140, 20, 20 }, 0, false, panel) ? 1 : 0; // row through the element
            hits[1] = v.hoverHitTest ({ 90, 140, 20, 20 }, 1, true, panel) ? 1 : 0;  // column, notifies
            // The band spans x 0 to 50 and the mouse is at x = 100, so the hit shows that just the
            // rows 145 to 155 count. The vertical band below is the counterpart: its rows end at
            // 10, but x = 100 lies within 95 to 105.
            hits[2] = v.hoverHitTest ({ 0, 145, 50, 10 }, 2, false, panel) ? 1 : 0;  // horizontal line band
            hits[3] = v.hoverHitTest ({ 95, 0, 10, 10 }, 3, false, panel) ? 1 : 0;   // vertical line band
            // Rows 10 to 30 do not reach the mouse's row 150, so even a test by row misses.
            hits[4] = v.hoverHitTest ({ 200, 10, 20, 20 }, 0, false, panel) ? 1 : 0; // elsewhere
            hits[5] = v.hoverHitTest ({ 90, 140, 20, 20 }, 7, false, panel) ? 1 : 0; // unknown kind
        };
    });

    // Mouse at component (100, 50): target (100, 150) bottom-up.
    scene.visualiser->mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 100, 50 }, {}, 1.0f,
                                                   0.0f, 0.0f, 0.0f, 0.0f, scene.visualiser.get(), scene.visualiser.get(),
                                                   juce::Time(), { 100, 50 }, juce::Time(), 1, false));

    // A frame already under way when the mouse moved may count as the first; the second is sure to
    // have started afterwards.
    ASSERT_TRUE (scene.host.renderFrames (2));
    EXPECT_EQ (hits[0].load(), 1);
    EXPECT_EQ (hits[1].load(), 1);
    EXPECT_EQ (hits[2].load(), 1);
    EXPECT_EQ (hits[3].load(), 1);
    EXPECT_EQ (hits[4].load(), 0);
    EXPECT_EQ (hits[5].load(), 0);
    // A lower bound, because more frames than the two asked for may have been drawn.
    EXPECT_GE (builderRuns.load(), 1);
    EXPECT_EQ (scene.visualiser->getDisplayLists()[3], juce::StringArray ("hit 100"));

    // Capture runs show no crosshair and hit nothing.
    scene.host.loop.setCaptureModeForTesting (true);
    // hits[0] still holds 1 from the frames before, so the 0 expected below also proves that the
    // capture frame ran the painter.
    captureCheck = true;
    scene.host.loop.renderCaptureFrame();
    EXPECT_EQ (hits[0].load(), 0);
}

TEST (VisualiserFrames, TheLabelLayerShowsStatusTextsOverTheFrame)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    plain (engine);
    Scene scene (engine);
    ASSERT_TRUE (scene.host.renderFrames (2));
    const auto bg = engine.getLookAndFeelManager()->getBackgroundColour();
    // Status boxes stand centred under the top of the plot (bottom-up rows 100..200).
    const juce::Rectangle<int> statusArea (60, 100, 200, 100);
    // The baseline: with no status text the area is pure background, so what is counted later
    // comes from the text. The red button overlaps this area's left edge but does not show,
    // because the host reads the frame back before the framework lays the components over it.
    EXPECT_EQ (countDifferent (scene.host.frame(), statusArea, bg), 0);

    scene.visualiser->setStatusText ("Analysing files");
    // Two frames again, as the first may have been started before the text was set.
    ASSERT_TRUE (scene.host.renderFrames (2));
    const auto f = scene.host.frame();
    EXPECT_GT (countDifferent (f, statusArea, bg), 50);
    // Nothing else of the frame changed: not the lower part, not the sides.
    EXPECT_EQ (countDifferent (f, { 100, 10, 100, 80 }, bg), 0);
    EXPECT_EQ (countDifferent (f, { 0, 100, 40, 100 }, bg), 0);
    EXPECT_EQ (countDifferent (f, { 280, 100, 40, 100 }, bg), 0);
}

TEST (VisualiserFrames, WithoutOpenGLThreeTwoOnlyTheBackgroundAndTheErrorTextShow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    plain (engine);
    // The host hands this string to the loop before attaching, so the loop judges it instead of
    // the version of the real context, which is requested as 3.2.
    Scene scene (engine, "2.1 Mesa 22.3.6");
    ASSERT_TRUE (scene.host.renderFrames (2));
    EXPECT_FALSE (scene.host.loop.isGlUsable());

    const auto bg = engine.getLookAndFeelManager()->getBackgroundColour();
    const auto f = scene.host.frame();
    EXPECT_EQ (countDifferent (f, { 0, 0, f.width, f.height }, bg), 0);

    // The text comes with the components, which the framework lays over the frame.
    const auto snapshot = scene.visualiser->createComponentSnapshot (scene.visualiser->getLocalBounds());
    int textPixels = 0;
    // The snapshot counts rows from the top, unlike the frame, so these are the top 40 rows. A
    // pixel counts as text when its red is more than 40 above the background's.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < snapshot.getWidth(); ++x)
            textPixels += snapshot.getPixelAt (x, y).getRed() > bg.getRed() + 40 ? 1 : 0;
    EXPECT_GT (textPixels, 30);
    EXPECT_TRUE (near (snapshot.getPixelAt (160, 150), bg, 1));
}

TEST (VisualiserFrames, CaptureStreamsHoldTheWindowTheButtonsAndTheFrame)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    plain (engine);
    PluginCaptureOutput output;
    // The flags line up with the image indices asked for below: 0, 1 and 4 are on, and index 2 is
    // off and must give an invalid image.
    output.formats = { true, true, false, false, true };
    output.totalFrames = 1000;
    Scene scene (engine);
    scene.host.loop.setCaptureModeForTesting (true);
    scene.host.loop.setCaptureOutput (&output);
    ASSERT_TRUE (scene.host.renderFrames (2)); // targets and capture images built

    scene.host.loop.renderCaptureFrame();
    EXPECT_FALSE (scene.host.loop.isCaptureFramePending());

    const auto border = scene.window->getContentComponentBorder();
    const auto window = scene.host.loop.getCaptureImage (0);
    ASSERT_TRUE (window.isValid());
    EXPECT_EQ (window.getWidth(), 320 + border.getLeftAndRight());
    EXPECT_EQ (window.getHeight(), 200 + border.getTopAndBottom());

    // The button (red) and the frame's background inside the content area; the title bar above.
    const auto bg = engine.getLookAndFeelManager()->getBackgroundColour();
    // (20, 22) in the content lies inside the button, which spans 10 to 70 by 10 to 34, and left
    // of its centred caption.
    const auto buttonPixel = window.getPixelAt (border.getLeft() + 20, border.getTop() + 22);
    EXPECT_GT (buttonPixel.getRed(), buttonPixel.getGreen() + 60) << buttonPixel.toDisplayString (true);
    // Half-way up the top border is title bar, so a background colour here would mean the window's
    // frame was missing from the image.
    EXPECT_FALSE (near (window.getPixelAt (window.getWidth() / 2, border.getTop() / 2), bg, 2));

    // The frame covers the whole content area: away from the button every pixel is the frame's.
    const auto f = scene.host.frame();
    ASSERT_EQ (f.width, 320);
    int mismatches = 0, compared = 0;
    for (int y = 0; y < 200; y += 5)
        for (int x = 0; x < 320; x += 5)
        {
            // Leaves out the button with 4 pixels around it. Of the 64 x 40 = 2560 grid points
            // this skips 13 x 6 = 78, so 2482 are compared.
            if (juce::Rectangle<int> (6, 6, 68, 32).contains (x, y))
                continue;
            ++compared;
            // The image counts rows from the top and the frame from the bottom, so row y of the
            // content is row 199 - y of the frame.
            mismatches += near (window.getPixelAt (border.getLeft() + x, border.getTop() + y), f.at (x, 199 - y).withAlpha (1.0f), 3) ? 0 : 1;
        }
    EXPECT_EQ (mismatches, 0) << "of " << compared;

    const auto hd = scene.host.loop.getCaptureImage (1);
    ASSERT_TRUE (hd.isValid());
    EXPECT_EQ (hd.getWidth(), 1280);
    EXPECT_EQ (hd.getHeight(), 720);
    EXPECT_FALSE (scene.host.loop.getCaptureImage (2).isValid());
    // An invalid image has height 0, so this also checks that the image exists.
    EXPECT_EQ (scene.host.loop.getCaptureImage (4).getHeight(), 1920);
}

TEST (VisualiserFrames, ClosingTheWindowDuringACaptureFrameDoesNotHang)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    PluginCaptureOutput output;
    output.formats = { true, false, false, false, false };
    Scene scene (engine);
    scene.host.loop.setCaptureModeForTesting (true);
    scene.host.loop.setCaptureOutput (&output);
    ASSERT_TRUE (scene.host.renderFrames (1));

    // The detach runs inside the capture wait's message loop, as a closing window's would: the wait
    // ends with it, well before its own 10 s deadline, however loaded the machine.
    juce::MessageManager::callAsync ([&] { scene.host.detach(); });
    const auto start = std::chrono::steady_clock::now();
    scene.host.loop.renderCaptureFrame();
    // Nine seconds is below the wait's own limit, which tells a wait ended by the detach from one
    // that ran out.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (9));
    EXPECT_FALSE (scene.host.loop.isCaptureFramePending());
}

TEST (VisualiserFrames, TwentyOpenCloseCyclesAreClean)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    Loudness engine;
    plain (engine);
    // Taken after plain(), so that the count compared at the end covers the scenes alone.
    const auto listeners = engine.getNumListeners();
    for (int i = 0; i < 20; ++i)
    {
        Scene scene (engine);
        scene.visualiser->setStatusText ("cycle " + juce::String (i));
        // A drawn frame in each cycle makes sure that the context and its render thread were
        // really running before they are torn down.
        ASSERT_TRUE (scene.host.renderFrames (1)) << i;
    }
    EXPECT_EQ (engine.getNumListeners(), listeners);
}

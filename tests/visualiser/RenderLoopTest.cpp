// The render loop draws real frames through its fifteen programs in an OpenGL
// 3.2 context (Mesa's software rasteriser under Xvfb), read back per frame.
#include "RenderLoopTestHost.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace visualiser_test;

namespace
{
/** A renderer whose passes run what the test installs before the context attaches, once switched on. */
struct ScriptedRenderer : LoudnessRenderer
{
    // Filled in by a test before open(), because the passes may call them as soon as frames are
    // drawn and nothing guards the assignment itself. Later changes go through the atomic switch
    // below.
    std::function<void()> raster, thresholds;
    std::function<void (juce::Graphics&)> labels;
    // Atomic so a test can flip it while the context is attached. That gives a reference frame and
    // a frame with the element from the same window, size and HUD. It gates the raster and
    // threshold hooks, not the labels.
    std::atomic<bool> on { true };
    std::atomic<int> released { 0 };

    void drawRasterFX (int, int) override
    {
        // An empty std::function throws std::bad_function_call when called, so the hook is tested
        // first; a test that installs no hook gets an empty pass.
        if (raster && on)
            raster();
    }
    void drawThresholds() override
    {
        if (thresholds && on)
            thresholds();
    }
    void paintLabelLayer (juce::Graphics& g) override
    {
        if (labels)
            labels (g);
    }
    // Counted rather than flagged, so a test can tell one release from several.
    void releaseLabelImage() override { ++released; }
    void setStatusText (const juce::String&) override {}
};

/** Plain feedback, no panel pass: what is left is the no-delta image and the passes under test. */
void plainVisuals (Loudness& engine)
{
    loadThemeColours (engine);
    engine.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false, false);
    engine.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false, false);
    engine.setBool (PLUGIN_PARAM_BOOL_MILK_MODE, false, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, false, nullptr, 0.0f);
}

// The settings come from a static getter, not from the fixture's engine, so a depth set here
// outlasts the test that set it. That is why the fixture puts 8 back both before and after each
// test.
void setRenderBits (int bits)
{
    PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
    settings->renderBPP = bits;
}

// Each test gets its own engine and renderer, then calls open() itself once its hooks are
// installed. Host and window stay null until then, which TearDown has to allow for.
struct RenderLoopFixture : testing::Test
{
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but GoogleTest still runs TearDown, then with
        // no host or window.
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display";
        setRenderBits (8);
        plainVisuals (engine);
    }

    // The order matters: the window is built over the host, and the renderer is registered before
    // attaching so that the first frame already runs its passes. A forced version string replaces
    // what the context would report; left empty, the real one counts.
    void open (int width, int height, const juce::String& forcedVersion = {})
    {
        host = std::make_unique<Host> (engine, forcedVersion);
        window = std::make_unique<Window> (*host, width, height);
        host->loop.addRenderer (&renderer);
        host->attach();
    }

    // Takes down in the reverse order of open(). Detaching comes first, so no frame can still be
    // using the renderer when it is removed. Some tests have already detached by then, so
    // Host::detach() has to tolerate a second call.
    void TearDown() override
    {
        if (host != nullptr)
        {
            host->detach();
            host->loop.removeRenderer (&renderer);
        }
        // The window was built on a reference to the host, so it goes first.
        window.reset();
        host.reset();
        setRenderBits (8);
    }

    juce::Colour background() const { return engine.getLookAndFeelManager()->getBackgroundColour(); }

    Loudness engine;
    ScriptedRenderer renderer;
    std::unique_ptr<Host> host;
    std::unique_ptr<Window> window;
};
} // namespace

TEST_F (RenderLoopFixture, AllProgramsLinkAndTheHudShowsThePanelOverTheBackground)
{
    open (320, 200);
    // In a window 200 high, a top of 30 and a height of 120 become 200 - 30 - 120 = 50 and 200 -
    // 30 = 170 in the frame's bottom-left coordinates.
    host->loop.setHudRect (40, 30, 200, 120); // y counted from the top
    // The middle of the HUD rectangle, (140, 90), counted from the top like the rectangle itself.
    host->loop.setCenter (40 + 200 / 2.0f, 30 + 120 / 2.0f);
    ASSERT_TRUE (host->renderFrames (2));

    EXPECT_TRUE (host->loop.isGlUsable());
    EXPECT_GE (host->loop.getGlVersionTimesTen(), 32);
    const auto& shaders = host->loop.getShaders();
    for (size_t i = 0; i < shaders.slots.size(); ++i)
        EXPECT_FALSE (shaders.slots[i].isEmpty()) << "program " << i << ": " << shaders.slots[i].error;

    const auto f = host->frame();
    ASSERT_EQ (f.width, 320);
    const auto bg = background();
    const auto fg = engine.getLookAndFeelManager()->getColour (3);

    // Outside the HUD: the background. Bottom-left origin: the HUD spans y 50..170.
    for (auto [x, y] : { std::pair { 5, 5 }, { 300, 190 }, { 20, 100 }, { 260, 100 }, { 100, 40 }, { 100, 180 } })
        EXPECT_TRUE (near (f.at (x, y), bg, 1)) << x << "," << y << " " << f.at (x, y).toDisplayString (false);

    // Inside: the panel colour mixed 90 % toward the background, so between bg and 0.9 bg + 0.1 fg.
    for (auto [x, y] : { std::pair { 60, 70 }, { 140, 110 }, { 220, 160 } })
    {
        // Checked channel by channel with min and max, because a theme's panel colour may be
        // lighter or darker than its background. With a background channel of 20 and a panel
        // channel of 220, the mix is 40 and 18 to 42 passes; the 2 on either side absorbs
        // rounding.
        const auto c = f.at (x, y);
        const auto towardFg = bg.interpolatedWith (fg, 0.1f);
        const auto inRange = [] (int v, int a, int b) { return v >= std::min (a, b) - 2 && v <= std::max (a, b) + 2; };
        EXPECT_TRUE (inRange (c.getRed(), bg.getRed(), towardFg.getRed()) && inRange (c.getGreen(), bg.getGreen(), towardFg.getGreen())
                     && inRange (c.getBlue(), bg.getBlue(), towardFg.getBlue()))
            << x << "," << y << " " << c.toDisplayString (false);
    }
}

TEST_F (RenderLoopFixture, ARasterElementDrawsItsBucketRowAtTheExpectedHeight)
{
    // 300 buckets of value 0.25 over a 200 px high data rectangle from y 40: the trace at y = 90.
    std::vector<float> buckets (300 * 4, 0.0f);
    // A bucket is four floats and the trace's height is read from the second; the others stay
    // zero. The expected row is 40 + 0.25 * 200 = 90.
    for (size_t i = 0; i < 300; ++i)
        buckets[i * 4 + 1] = 0.25f;

    // Filled with 0.5 rather than 0.25, so that if this row were drawn it would land at 40 + 0.5 *
    // 200 = 140, clear of the real trace.
    std::vector<float> tooMany (321 * 4, 0.5f);
    // Starts at -1, so a hook that did not run cannot be mistaken for one that counted no rows.
    std::atomic<int> rowsUsed { -1 };

    renderer.raster = [&]
    {
        LoudnessRasterDrawSpec spec;
        // Given as x, y, width, height from the bottom left. 300 buckets over 300 px make one
        // column each, from x 10 to 310, which holds the three columns sampled below. The
        // rectangle reaches y 240, above the 200 px window, but both rows that are checked lie
        // within it.
        spec.rectOverscan = spec.rectInner = { 10, 40, 300, 200 };
        spec.colour = 0xffff2020;
        spec.bucketCount = 300;
        spec.bucketData = buckets.data();
        spec.hasData = true;
        spec.noFill = true;
        host->loop.drawRasterQuad (spec);

        // Refused: more buckets than a row holds, and data claimed but missing; neither takes a row.
        auto wide = spec;
        wide.bucketCount = 321;
        wide.bucketData = tooMany.data();
        host->loop.drawRasterQuad (wide);
        auto missing = spec;
        missing.bucketData = nullptr;
        host->loop.drawRasterQuad (missing);
        // Read after all three calls, so it covers the refusals too. The hook runs once per frame
        // and the test expects 1 after several frames, so the count must start afresh with each
        // frame.
        rowsUsed = host->loop.getRasterRowCount();
    };

    // The frame without the element: the plain panel the trace is drawn over.
    renderer.on = false;
    open (320, 200);
    host->loop.setHudRect (0, 0, 320, 200);
    host->loop.setCenter (0 + 320 / 2.0f, 0 + 200 / 2.0f);
    ASSERT_TRUE (host->renderFrames (2));
    const auto reference = host->frame();
    renderer.on = true;

    ASSERT_TRUE (host->renderFrames (2));
    EXPECT_EQ (rowsUsed.load(), 1);

    const auto f = host->frame();
    for (int x : { 40, 160, 280 })
    {
        // Finds the row that gained the most red over the reference. The comparison is strict, so
        // the lowest row wins a tie; if red fell in every row, best stays -1 and the height check
        // fails.
        int best = -1, bestRed = -1;
        for (int y = 0; y < f.height; ++y)
        {
            // Subtracting the reference takes out the panel's own red, which would otherwise
            // compete with the trace.
            const auto red = f.at (x, y).getRed() - reference.at (x, y).getRed();
            if (red > bestRed)
            {
                bestRed = red;
                best = y;
            }
        }
        EXPECT_NEAR (best, 90, 1) << "column " << x;
        // Some row has the largest gain even where nothing was drawn, so the height alone proves
        // little; the gain must also be clearly visible.
        EXPECT_GT (bestRed, 60) << "column " << x;
        // The 0.5 row that was refused would have drawn at y = 140.
        EXPECT_TRUE (near (f.at (x, 140), reference.at (x, 140), 2)) << "column " << x;
    }
}

TEST_F (RenderLoopFixture, AThresholdQuadLandsOnItsRectangle)
{
    // The embedded meter image covers the top-left quarter of its texture; the quad sits under it.
    renderer.thresholds = [&] { host->loop.getBatch().addQuad (10, 160, 60, 30, 0xffffffff, 0, 0, 0); };
    // Off before the context attaches, so the reference frame cannot contain the quad.
    renderer.on = false;
    open (320, 200);
    host->loop.setHudRect (0, 0, 320, 200);
    host->loop.setCenter (0 + 320 / 2.0f, 0 + 200 / 2.0f);
    ASSERT_TRUE (host->renderFrames (2));
    const auto reference = host->frame();

    renderer.on = true;
    ASSERT_TRUE (host->renderFrames (2));

    const auto f = host->frame();
    // The quad spans x 10 to 70 and y 160 to 190: its middle, then points just inside two opposite
    // corners.
    for (auto [x, y] : { std::pair { 40, 175 }, { 11, 161 }, { 68, 188 } })
        EXPECT_FALSE (near (f.at (x, y), reference.at (x, y), 4)) << x << "," << y << " " << f.at (x, y).toDisplayString (false);

    // Three pixels beyond each of the four edges, where the frame must still match the reference.
    // Together with the points inside, this pins both position and size.
    for (auto [x, y] : { std::pair { 7, 175 }, { 73, 175 }, { 40, 157 }, { 40, 193 } })
        EXPECT_TRUE (near (f.at (x, y), reference.at (x, y), 1)) << x << "," << y;
}

TEST_F (RenderLoopFixture, AVersionBelowThreeTwoIsRefused)
{
    open (200, 120, "3.1 Mesa 22.3.6");
    ASSERT_TRUE (host->renderFrames (2));

    // Tells a context that was looked at and refused from one that was not examined yet.
    EXPECT_TRUE (host->loop.wasContextChecked());
    EXPECT_FALSE (host->loop.isGlUsable());
    EXPECT_EQ (host->loop.getGlVersionTimesTen(), 31);
    EXPECT_EQ (host->loop.getShaders().getNumLinked(), 0);
    EXPECT_EQ (host->loop.getTargetBuildCount(), 0);

    const auto f = host->frame();
    for (auto [x, y] : { std::pair { 0, 0 }, { 100, 60 }, { 199, 119 } })
        EXPECT_TRUE (near (f.at (x, y), background(), 1));

    // A capture run does not wait for frames that will never be composed: it returns well before
    // the wait's own 10 s deadline, however loaded the machine.
    host->loop.setCaptureModeForTesting (true);
    const auto start = std::chrono::steady_clock::now();
    host->loop.renderCaptureFrame();
    // A wait that ran into its deadline would take at least 10 s, so anything under 9 s shows that
    // the call gave up early.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (9));
    EXPECT_FALSE (host->loop.isCaptureFramePending());
}

TEST_F (RenderLoopFixture, ABitsPerPixelChangeRebuildsTheTargetsOnce)
{
    open (240, 160);
    host->loop.setHudRect (0, 0, 240, 160);
    host->loop.setCenter (0 + 240 / 2.0f, 0 + 160 / 2.0f);
    ASSERT_TRUE (host->renderFrames (2));
    // Opening the window builds targets too, so the later counts are taken relative to this one.
    const auto built = host->loop.getTargetBuildCount();
    EXPECT_EQ (host->loop.getTargetBits(), 8);

    setRenderBits (16);
    // Three frames but one rebuild expected: the change of depth triggers it, not each frame drawn
    // at the new depth.
    ASSERT_TRUE (host->renderFrames (3));
    EXPECT_EQ (host->loop.getTargetBuildCount(), built + 1);
    EXPECT_EQ (host->loop.getTargetBits(), 16);

    // Float targets compose offscreen; the frame still shows the background outside the HUD.
    EXPECT_TRUE (near (host->frame().at (0, 0), background(), 1));

    setRenderBits (32);
    ASSERT_TRUE (host->renderFrames (2));
    EXPECT_EQ (host->loop.getTargetBuildCount(), built + 2);
    EXPECT_EQ (host->loop.getTargetBits(), 32);
}

TEST_F (RenderLoopFixture, ResizesFollowTheSizeWithTargetsClampedToTheTextureLimit)
{
    open (320, 200);
    host->loop.limitTextureSize (300);

    // The first size is the one already open, so there the limit must take effect without a
    // resize. The others exceed it in height only, by a single pixel in width (301 becomes 300),
    // in both directions (640 x 360 becomes 300 x 300) and in neither.
    for (auto [w, h] : { std::pair { 320, 200 }, { 200, 310 }, { 301, 120 }, { 640, 360 }, { 120, 90 } })
    {
        window->setContentComponentSize (w, h);
        ASSERT_TRUE (host->renderFrames (2));
        EXPECT_EQ (host->loop.getTargetWidth(), std::min (w, 300)) << w;
        EXPECT_EQ (host->loop.getTargetHeight(), std::min (h, 300)) << h;
        // The label image and the frame keep the window's real width; the limit applies to the
        // targets alone.
        EXPECT_EQ (host->loop.getLabelImage().getWidth(), w);
        EXPECT_EQ (host->frame().width, w);
    }
}

TEST_F (RenderLoopFixture, ClosingTheContextReleasesEverythingAndResetsTheNames)
{
    open (200, 120);
    ASSERT_TRUE (host->renderFrames (1));
    // Shows that names existed before closing, so the zeros checked afterwards mean they were
    // reset.
    EXPECT_NE (host->loop.getTargetNames (0).first, 0u);

    host->detach();
    EXPECT_EQ (renderer.released.load(), 1);
    for (int i = 0; i < LoudnessRenderLoop::numTargets; ++i)
    {
        EXPECT_EQ (host->loop.getTargetNames (i).first, 0u);
        EXPECT_EQ (host->loop.getTargetNames (i).second, 0u);
    }
    EXPECT_EQ (host->loop.getShaders().getNumLinked(), 0);
    EXPECT_FALSE (host->loop.getLabelImage().isValid());
    EXPECT_EQ (host->loop.getBatch().vertexArray, 0u);

    // A new context builds everything again.
    host->context.setRenderer (host.get());
    host->attach();
    ASSERT_TRUE (host->renderFrames (1));
    EXPECT_EQ (host->loop.getShaders().getNumLinked(), 15);
}

TEST_F (RenderLoopFixture, BlitFramebufferCopiesTargetsAndLeavesTheScreenBindings)
{
    open (160, 100);
    ASSERT_TRUE (host->renderFrames (2));

    // Filled in on the render thread and checked by the test after detaching. The bindings start
    // at -1, which no framebuffer has, so a query that did not run cannot pass.
    struct Seen
    {
        GLint drawAfterTargets = -1, readAfterTargets = -1, drawAfterScreen = -1, readAfterScreen = -1;
        juce::Colour copied, onBoundDraw;
        GLuint screen = 0, compose = 0;
    };
    auto seen = std::make_shared<Seen>();
    std::atomic<bool> done { false };
    auto& loop = host->loop;
    auto& context = host->context;

    // Runs within a frame, where the context is current and GL calls are possible. The flag limits
    // it to one pass, so later frames do not overwrite the results.
    host->onRenderThread = [seen, &done, &loop, &context] {
        using namespace juce::gl;
        if (done.load())
            return;

        // Changes the read binding as a side effect, so the bindings left by a blit have to be
        // queried before this is called.
        const auto readPixel = [] (GLuint framebuffer) {
            std::uint8_t p[4] {};
            glBindFramebuffer (GL_READ_FRAMEBUFFER, framebuffer);
            glPixelStorei (GL_PACK_ALIGNMENT, 1);
            glReadPixels (2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
            return juce::Colour (p[0], p[1], p[2], p[3]);
        };

        const auto source = loop.getTargetNames (0).first, other = loop.getTargetNames (1).first;
        seen->compose = loop.getTargetNames (LoudnessRenderLoop::composeTarget).first;
        seen->screen = context.getFrameBufferID();
        // Target 0 is painted red, a colour that shows in the other targets only if the copy
        // arrived.
        glBindFramebuffer (GL_FRAMEBUFFER, source);
        glViewport (0, 0, loop.getTargetWidth(), loop.getTargetHeight());
        glClearColor (1.0f, 0.0f, 0.0f, 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);

        // Between targets: the screen is both bindings afterwards.
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, seen->compose);
        // The compose target was bound for drawing just before, so finding the screen there
        // afterwards shows that the call set it, not that it was left alone.
        loop.blitFramebuffer (0, loop.getTargetWidth(), loop.getTargetHeight(), 1);
        glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &seen->drawAfterTargets);
        glGetIntegerv (GL_READ_FRAMEBUFFER_BINDING, &seen->readAfterTargets);
        seen->copied = readPixel (other);

        // To the screen: whatever draw framebuffer is bound takes the copy and stays bound.
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, seen->compose);
        loop.blitFramebuffer (0, loop.getTargetWidth(), loop.getTargetHeight(), LoudnessRenderLoop::screen);
        glGetIntegerv (GL_DRAW_FRAMEBUFFER_BINDING, &seen->drawAfterScreen);
        glGetIntegerv (GL_READ_FRAMEBUFFER_BINDING, &seen->readAfterScreen);
        seen->onBoundDraw = readPixel (seen->compose);

        // By now the compose target is bound for both drawing and reading; the screen goes back to
        // both before the hook returns.
        glBindFramebuffer (GL_FRAMEBUFFER, context.getFrameBufferID());
        // Set last: once the test reads true from this atomic, the plain fields written before it
        // are visible to its thread as well.
        done = true;
    };

    ASSERT_TRUE (host->renderFrames (1));
    host->detach(); // no frame runs the hook after this
    host->onRenderThread = nullptr;
    ASSERT_TRUE (done.load());

    EXPECT_EQ (seen->drawAfterTargets, static_cast<GLint> (seen->screen));
    EXPECT_EQ (seen->readAfterTargets, static_cast<GLint> (seen->screen));
    EXPECT_EQ (seen->copied, juce::Colours::red);
    EXPECT_EQ (seen->drawAfterScreen, static_cast<GLint> (seen->compose));
    EXPECT_EQ (seen->readAfterScreen, static_cast<GLint> (seen->screen));
    EXPECT_EQ (seen->onBoundDraw, juce::Colours::red);
}

TEST (RenderLoopHud, SetHudRectStoresOnlyChangesAndNaNAlwaysCounts)
{
    // Neither shown nor attached, so this test needs no display and does without the fixture.
    juce::Component host;
    juce::OpenGLContext context;
    LoudnessRenderLoop loop (host, context);
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // The order of the rows matters, since each call is compared with the rectangle the earlier
    // ones left stored. The fourth row counts only because the height goes from 200 to 201, and
    // the row after the NaNs because 10 differs from the stored NaN.
    const struct
    {
        float x, y, w, h;
        bool stored;
    } calls[] = {
        { 0, 0, 0, 0, false },  // the start values
        { 10, 20, 300, 200, true },
        { 10, 20, 300, 200, false },
        { 10, 20, 300, 201, true },
        { nan, 20, 300, 201, true },
        { nan, 20, 300, 201, true }, // NaN never equals the stored NaN
        { 10, 20, 300, 201, true },
        { -0.0f, 20, 300, 201, true },
        { 0.0f, 20, 300, 201, false }, // -0 and 0 are equal
    };

    for (const auto& c : calls)
        EXPECT_EQ (loop.setHudRect (c.x, c.y, c.w, c.h), c.stored) << c.x << " " << c.y << " " << c.w << " " << c.h;
}

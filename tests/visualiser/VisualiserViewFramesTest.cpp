// The visualiser's views drawn from real measurement stores into real frames
// (Mesa's software rasteriser under Xvfb), and threshold drags through
// synthetic mouse events on the real component.
#include "RenderLoopTestHost.h"
#include "../support/ThreadPauseHold.h"

#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace visualiser_test;

namespace
{
constexpr int width = 400, height = 300;

/** A processor's engine with a visualiser over a whole window: source panel only, no axes, no strips. */
struct ViewScene
{
    ViewScene() : host (engine()), registry (&engine(), &processor, nullptr, nullptr)
    {
        auto& e = engine();
        loadThemeColours (e);
        e.prepare (512, 2, 2, 48000.0);
        e.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, false, false);
        e.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, false, false);
        e.setBool (PLUGIN_PARAM_BOOL_MILK_MODE, false, false);
        e.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, false, nullptr, 0.0f);
        for (const auto index : { PLUGIN_PARAM_BOOL_SHOW_AXIS, PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS,
                                  PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES, PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, PLUGIN_PARAM_BOOL_SHOW_TRANSFER,
                                  PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ, PLUGIN_PARAM_BOOL_RANGE_AUTO, PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK,
                                  PLUGIN_PARAM_BOOL_SHOW_COMPANION, PLUGIN_PARAM_BOOL_RANGE_PER_PANEL })
            e.setBool (index, false, false);
        e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0, false);
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false);
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3, false);
        e.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, 0, false);
        e.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 2, false);
        e.setInt (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE, 0, false);
        e.setInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, 0, false);
        e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, false, nullptr, -60.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, 0.0f);

        visualiser = std::make_unique<LoudnessVisualizationComponent> (host.loop, &registry);
        host.addAndMakeVisible (*visualiser);
        window = std::make_unique<Window> (host, width, height);
        visualiser->setBounds (host.getLocalBounds());
        host.attach();
    }

    ~ViewScene()
    {
        host.detach();
        visualiser.reset();
        window.reset();
    }

    Loudness& engine() { return processor.getLoudness(); }

    /** Pushes count values into both channels' rings of a series for the current loudness type. */
    void push (int series, float value, int count)
    {
        const PluginLocked<LoudnessHistory>::Access history (engine().getHistory());
        auto& rings = history->rings[static_cast<size_t> (series)][0];
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                rings.push (c, value);
    }

    int getWindow() { return engine().getHistory().getUnlocked().getWindow(); }

    Frame settle()
    {
        EXPECT_TRUE (host.renderFrames (3));
        return host.frame();
    }

    LoudnessAudioProcessor processor { "ZYVTest" };
    Host host;
    LoudnessInterfaceManager registry;
    std::unique_ptr<LoudnessVisualizationComponent> visualiser;
    std::unique_ptr<Window> window;
};

/** Keeps a frame as a PNG in the temporary folder, for a look when a pixel check fails. */
void keep (const Frame& f, const juce::String& name)
{
    juce::Image image (juce::Image::ARGB, f.width, f.height, true);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            image.setPixelAt (x, f.height - 1 - y, f.at (x, y).withAlpha (1.0f));

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-visualiser-views");
    folder.createDirectory();
    juce::FileOutputStream out (folder.getChildFile (name + ".png"));
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

int difference (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

/**
    Where a filled curve's trace lies along a line of pixels: the strongest change
    near the far end of what changed between two frames (the fill reaches from the
    base up to the trace). -1 when nothing changed.
*/
float traceAlong (const std::function<juce::Colour (const Frame&, int)>& pixel, const Frame& before, const Frame& after, int length)
{
    int top = -1;
    for (int i = 0; i < length; ++i)
        if (difference (pixel (before, i), pixel (after, i)) > 24)
            top = i;

    if (top < 0)
        return -1.0f;

    int best = top, strongest = -1;
    for (int i = std::max (0, top - 12); i <= top; ++i)
    {
        const auto d = difference (pixel (before, i), pixel (after, i));
        if (d > strongest)
            strongest = d, best = i;
    }
    return static_cast<float> (best);
}

float changedRow (const Frame& before, const Frame& after, int x)
{
    return traceAlong ([x] (const Frame& f, int y) { return f.at (x, y); }, before, after, height);
}

/** Row of a level on the whole-height plot with the range -60..0 and its 10 % margin. */
float rowOf (float level)
{
    return (level + 66.0f) / 72.0f * static_cast<float> (height);
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods, int clicks = 1)
{
    return { juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
             juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), clicks, false };
}
} // namespace

TEST (VisualiserViewFrames, HistoryCurveSitsAtItsLevelAndOnlyTheNewestColumnsMove)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    const auto empty = scene.settle();
    const auto n = scene.getWindow();
    ASSERT_GT (n, 8);

    scene.push (0, -23.0f, n);
    const auto steady = scene.settle();

    // Stereo with a per-channel type: two rows side by side, each at the row of -23.
    for (const int x : { 60, 100, 260, 300 })
        EXPECT_NEAR (changedRow (empty, steady, x), rowOf (-23.0f), 2.0f) << x;

    scene.push (0, -33.0f, n / 4);
    const auto stepped = scene.settle();
    keep (stepped, "history-step");
    EXPECT_NEAR (changedRow (empty, stepped, 60), rowOf (-23.0f), 2.0f);
    EXPECT_NEAR (changedRow (empty, stepped, 185), rowOf (-33.0f), 2.0f);
    EXPECT_NEAR (changedRow (empty, stepped, 385), rowOf (-33.0f), 2.0f);

    // A frame with nothing new folds nothing in and draws the same curve.
    const auto again = scene.settle();
    EXPECT_NEAR (changedRow (empty, again, 185), rowOf (-33.0f), 2.0f);
}

TEST (VisualiserViewFrames, RotationSwapsTheAxes)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    scene.engine().setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, 1, false);
    const auto empty = scene.settle();
    scene.push (0, -23.0f, scene.getWindow());
    const auto steady = scene.settle();

    // Rows are stacked along y now; the level runs along x.
    const auto expectedX = (-23.0f + 66.0f) / 72.0f * static_cast<float> (width);
    for (const int y : { 75, 225 })
        EXPECT_NEAR (traceAlong ([y] (const Frame& f, int x) { return f.at (x, y); }, empty, steady, width), expectedX, 2.0f) << y;
}

TEST (VisualiserViewFrames, HistogramBarFillsTheBinOfItsLevel)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    scene.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);
    const auto empty = scene.settle();
    {
        const PluginLocked<LoudnessHistory>::Access history (scene.engine().getHistory());
        for (int i = 0; i < 100; ++i)
            for (int c = 0; c < 2; ++c)
                history->levelSet.add (c, 0, 0, -23.0f);
    }
    const auto filled = scene.settle();
    keep (empty, "histogram-empty");
    keep (filled, "histogram-filled");
    const auto y = static_cast<int> (rowOf (-23.0f));

    // Two rows back to back: the left row's bar grows from the centre line to the left, as long
    // as 1 / 1.1 of the row at the screen bin of -23 (the rows between bins blend into their neighbours).
    int longest = 0, longestY = -1;
    for (int row = y - 6; row <= y + 6; ++row)
    {
        int changed = 0;
        for (int x = 0; x < width / 2; ++x)
            changed += difference (empty.at (x, row), filled.at (x, row)) > 24 ? 1 : 0;
        if (changed > longest)
            longest = changed, longestY = row;
    }
    EXPECT_NEAR (longest, (width / 2) / 1.1f, 5.0f);
    const auto bucket = scene.engine().getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE);
    const auto binSize = static_cast<float> (height) / std::ceil (static_cast<float> (height) / bucket);
    const auto bin = std::floor (rowOf (-23.0f) / binSize);
    EXPECT_GE (static_cast<float> (longestY), bin * binSize - 1.0f);
    EXPECT_LE (static_cast<float> (longestY), (bin + 1.0f) * binSize + 1.0f);
    EXPECT_GT (difference (empty.at (width / 2 - 3, longestY), filled.at (width / 2 - 3, longestY)), 24);
    EXPECT_LE (difference (empty.at (width / 2 - 3, y + 40), filled.at (width / 2 - 3, y + 40)), 24);
    // The right row's bar mirrors it.
    EXPECT_GT (difference (empty.at (width / 2 + 3, longestY), filled.at (width / 2 + 3, longestY)), 24);
}

TEST (VisualiserViewFrames, DegenerateDataDrawsWithoutFaults)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    auto& e = scene.engine();
    e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, false, nullptr, -20.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, false, nullptr, -20.0f);
    scene.push (0, std::numeric_limits<float>::quiet_NaN(), 20);
    scene.push (0, -std::numeric_limits<float>::infinity(), 20);
    scene.push (0, std::numeric_limits<float>::infinity(), 20);

    for (const int raster : { 1, 2, 3, 4, 5, 6, 0 })
    {
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, raster, false);
        ASSERT_TRUE (scene.host.renderFrames (2)) << raster;
    }

    // A zero-width visualiser.
    scene.visualiser->setBounds (0, 0, 0, height);
    EXPECT_TRUE (scene.host.renderFrames (2));
}

TEST (VisualiserViewFrames, SourceBandSitsAtItsRowsAndDragsWithTheMouse)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    auto& e = scene.engine();
    auto& v = *scene.visualiser;
    const auto empty = scene.settle();
    e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true, false);
    e.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 0.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, -50.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, -30.0f);
    const auto banded = scene.settle();
    keep (banded, "source-band");

    // The band covers its rows across the panel and nothing else. The threshold pass lets the
    // meter texture's brightness through, which is dark here: look at the written alpha too.
    const auto differs = [] (juce::Colour a, juce::Colour b)
    { return difference (a, b) + std::abs (a.getAlpha() - b.getAlpha()) > 6; };
    for (const int x : { 20, 200, 380 })
    {
        for (const auto level : { -48.0f, -40.0f, -32.0f })
            EXPECT_TRUE (differs (empty.at (x, static_cast<int> (rowOf (level))), banded.at (x, static_cast<int> (rowOf (level))))) << x << " " << level;
        for (const auto level : { -56.0f, -24.0f, -10.0f })
            EXPECT_FALSE (differs (empty.at (x, static_cast<int> (rowOf (level))), banded.at (x, static_cast<int> (rowOf (level))))) << x << " " << level;
    }

    const auto handles = v.getThresholds().getPublishedHandles();
    ASSERT_EQ (handles.size(), 1u);
    EXPECT_EQ (handles[0].kind, 3);
    EXPECT_EQ (handles[0].paramA, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);

    // A 50 px upward drag grabbed in the middle of the band moves both ends by the mapped amount.
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto middle = juce::Point<float> (200.0f, static_cast<float> (height) - rowOf (-40.0f));
    const auto perPixel = 72.0f / static_cast<float> (height);
    v.mouseDown (mouseAt (v, middle, left));
    ASSERT_TRUE (v.getThresholds().isDragging());
    v.mouseDrag (mouseAt (v, middle.translated (0, -50), left));
    const auto moved = std::round (50.0f * perPixel * 10.0f) / 10.0f;
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -50.0f + moved, 0.051f);
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), -30.0f + moved, 0.051f);
    const auto tenths = e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS) * 10.0f;
    EXPECT_NEAR (tenths, std::round (tenths), 1e-3f);

    // Alt: a quarter of the way.
    v.mouseDrag (mouseAt (v, middle.translated (0, -50), left.withFlags (juce::ModifierKeys::altModifier)));
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -50.0f + moved * 0.25f, 0.051f);
    v.mouseUp (mouseAt (v, middle.translated (0, -50), {}));
    EXPECT_FALSE (v.getThresholds().isDragging());

    // The edge: a press 5 px inside the low edge moves only the low end.
    scene.settle();
    const auto lowEdge = static_cast<float> (height) - rowOf (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS)) - 5.0f;
    const auto highBefore = e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
    v.mouseDown (mouseAt (v, { 200.0f, lowEdge }, left));
    v.mouseDrag (mouseAt (v, { 200.0f, lowEdge + 20.0f }, left));
    v.mouseUp (mouseAt (v, { 200.0f, lowEdge + 20.0f }, {}));
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), highBefore);
    EXPECT_LT (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -50.0f + moved * 0.25f - 1.0f);

    // A double click restores the defaults; with the right button it does nothing.
    scene.settle();
    const auto inside = juce::Point<float> (200.0f, static_cast<float> (height)
                                                         - rowOf ((e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS) + highBefore) * 0.5f));
    const auto minBefore = e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
    v.mouseDoubleClick (mouseAt (v, inside, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 2));
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), minBefore);
    v.mouseDoubleClick (mouseAt (v, inside, left, 2));
    auto* pa = scene.processor.getFloatParameter (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
    auto* pb = scene.processor.getFloatParameter (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
    ASSERT_NE (pa, nullptr);
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), pa->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (pa)->getDefaultValue()), 1e-3f);
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), pb->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (pb)->getDefaultValue()), 1e-3f);
}

TEST (VisualiserViewFrames, StatusLinesSayTheVibePhase)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    auto& e = scene.engine();
    const auto secondList = [&scene] { return scene.visualiser->getDisplayLists()[1]; };

    scene.settle();
    EXPECT_FALSE (secondList().joinIntoString ("|").contains ("vibe check"));

    // The swing first heads up: the release phase.
    e.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, true, false);
    juce::AudioBuffer<float> block (2, 512);
    const auto process = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, 0.1f * std::sin (0.03f * static_cast<float> (i)));
        e.processInPlace (2, 2, block, -1, false);
    };
    process();
    ASSERT_GT (e.getVibePhase(), 0.0f);
    scene.settle();
    EXPECT_TRUE (secondList().contains ("vibe check: release phase")) << secondList().joinIntoString ("|");

    // Once the gain reached the top it heads down: the attack phase.
    for (int n = 0; n < 2000 && e.getVibePhase() > 0.0f; ++n)
        process();
    ASSERT_LT (e.getVibePhase(), 0.0f);
    scene.settle();
    EXPECT_TRUE (secondList().contains ("vibe check: attack phase")) << secondList().joinIntoString ("|");
    EXPECT_FALSE (secondList().contains ("vibe check: release phase"));
}

TEST (VisualiserViewFrames, TheAutomaticRangeTakesInTheCompanionCurve)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    auto& e = scene.engine();
    e.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, true, false);
    e.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true, false);

    // The source at -23 LUFS; the main input (the companion while the sidechain detects) at -50.
    {
        const PluginLocked<LoudnessHistory>::Access history (e.getHistory());
        for (int i = 0; i < 200; ++i)
            for (int c = 0; c < 2; ++c)
                history->levelSet.add (c, 0, MEASUREMENT_TYPE_SOURCE, -23.0f + 0.01f * static_cast<float> (i % 10));
    }
    // The shown range follows its target with time constants of 30 ms (widening) and 300 ms
    // (narrowing): wait until it stops moving, however fast the frames come.
    const auto converge = [&scene] {
        auto last = scene.visualiser->getPanelRange (false, 0);

        for (int i = 0; i < 100; ++i)
        {
            scene.settle();
            juce::Thread::sleep (80);
            const auto now = scene.visualiser->getPanelRange (false, 0);

            if (i >= 10 && std::abs (now.low - last.low) < 0.01f && std::abs (now.high - last.high) < 0.01f)
                break;

            last = now;
        }
    };
    converge();
    const auto without = scene.visualiser->getPanelRange (false, 0);
    EXPECT_GT (without.low, -35.0f) << without.low << " .. " << without.high;
    EXPECT_LT (without.high, -10.0f);

    e.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, true, false);
    {
        const PluginLocked<LoudnessHistory>::Access history (e.getHistory());
        history->updateCompanion (true);
        ASSERT_NE (history->companion, nullptr);
        for (int i = 0; i < 200; ++i)
            for (int c = 0; c < 2; ++c)
                history->companion->histograms.add (c, 0, MEASUREMENT_TYPE_SOURCE, -50.0f + 0.01f * static_cast<float> (i % 10));
    }
    converge();
    const auto with = scene.visualiser->getPanelRange (false, 0);
    EXPECT_LT (with.low, -50.0f) << with.low << " .. " << with.high;
    EXPECT_NEAR (with.high, without.high, 1.5f);

    // A histogram raster type has no companion curve, so its range leaves it out.
    e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);
    converge();
    EXPECT_GT (scene.visualiser->getPanelRange (false, 0).low, -40.0f);
}

// A frame lays out its views under the history lock, which the audio thread takes every block.
// Held still in its GL work (as a preempted render thread or a slow software rasteriser holds
// it), it keeps no real-time block from returning; let go, the frame ends.
TEST (VisualiserViewFrames, AFrameHeldStillInItsDrawingKeepsNoRealTimeBlockFromReturning)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    using RasterDrawHold = ThreadPauseHold<&LoudnessRenderLoop::setRasterDrawPauseForTesting>;
    constexpr int hostBlock = 512, heldBlocks = 40;

    const juce::ScopedJuceInitialiser_GUI gui;
    ViewScene scene;
    auto& e = scene.engine();
    e.setBlockMode (Loudness::BlockMode::realtime);
    e.getStructuralWork().runPending();
    ASSERT_FALSE (e.isReconfiguring());

    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::Random random (90);
    std::int64_t position = 0;
    const auto play = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hostBlock; ++i)
                buffer.setSample (c, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
        e.processInPlace (2, 2, buffer, position, false);
        position += hostBlock;
    };

    for (int b = 0; b < 50; ++b)
        play();

    scene.push (0, -23.0f, scene.getWindow());
    ASSERT_TRUE (scene.host.renderFrames (1));

    std::atomic<bool> held { false }, judged { false };
    std::atomic<int> returned { 0 };
    {
        RasterDrawHold hold;

        // Judged off the message thread: the held frame's thread may hold the message thread's lock.
        std::thread judge ([&] {
            held = hold.waitUntilHeld();

            if (held)
            {
                std::thread audio ([&] {
                    for (int b = 0; b < heldBlocks; ++b, returned.fetch_add (1))
                        play();
                });

                // Counted, not timed: a block waiting on the held frame never returns until it is let go.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
                while (returned.load() < heldBlocks && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                EXPECT_EQ (returned.load(), heldBlocks) << "real-time blocks waited on the held frame";
                hold.letGo();
                audio.join();
            }

            hold.letGo();
            judged = true;
        });

        while (! judged.load())
        {
            scene.host.loop.updateGeometry();
            scene.host.loop.triggerRepaint();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }

        judge.join();
    }

    EXPECT_TRUE (held.load()) << "no frame drew its views";
    EXPECT_TRUE (scene.host.renderFrames (2)) << "the frame let go never ended";
}

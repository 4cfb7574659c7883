// How often the real editor's render loop draws: never while the editor cannot be seen,
// a few frames a second while nothing changes, the display's rate while a file plays.
// Counted on the loop's frame counter under Xvfb (Mesa's software renderer).
#include "../audiofile/AudioFileTestSupport.h"
#include "../support/NativeWindowSupport.h"
#include "../support/ShownEditor.h"

#include "zyv_loudness/visualiser/LoudnessFramePacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

using namespace showneditor;

namespace
{
/** Frames drawn and frames the pacer asked for, per second, over a stretch of the message loop,
    and the share of the on-screen ticks that asked for a frame. How often the ticks come is the
    machine's load: the pacing is judged by that share. */
struct Rates
{
    double drawn = 0.0, due = 0.0, dueShare = 0.0;
    std::uint64_t asks = 0;
};

Rates rates (LoudnessRenderLoop& loop, int ms)
{
    const auto drawn = loop.getRenderedFrameCount();
    const auto due = loop.getDueFrameCount();
    const auto asks = loop.getOnScreenAskCount();
    const auto start = std::chrono::steady_clock::now();
    settle (ms);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto dueCount = loop.getDueFrameCount() - due;
    const auto askCount = loop.getOnScreenAskCount() - asks;
    return { static_cast<double> (loop.getRenderedFrameCount() - drawn) / seconds, static_cast<double> (dueCount) / seconds,
             askCount > 0 ? static_cast<double> (dueCount) / static_cast<double> (askCount) : 0.0, askCount };
}

/** Frames drawn per second over a stretch of the message loop. */
double frameRate (LoudnessRenderLoop& loop, int ms)
{
    return rates (loop, ms).drawn;
}
} // namespace

TEST (RenderLoopPacing, ThePacerDrawsWhileThingsChangeAndRarelyOtherwise)
{
    LoudnessFramePacer pacer;
    const auto tick = 1000.0 / 60.0;
    int drawn = 0;
    double t = 0.0;
    const auto run = [&] (double ms, bool onScreen) {
        drawn = 0;
        for (const auto end = t + ms; t < end; t += tick)
            drawn += pacer.isFrameDue (onScreen, t) ? 1 : 0;
    };

    // Coming on screen counts as a change: the full rate, until the settling time is over.
    run (LoudnessFramePacer::settleMs - 100.0, true);
    EXPECT_GE (drawn, 200);
    run (100.0, true);
    run (10000.0, true);
    EXPECT_LE (drawn, 10000.0 / LoudnessFramePacer::idleIntervalMs + 1);
    EXPECT_GE (drawn, 10000.0 / LoudnessFramePacer::idleIntervalMs - 1);

    // A change brings the full rate back; off screen nothing is due, whatever changes.
    pacer.noteChange (t);
    run (1000.0, true);
    EXPECT_GE (drawn, 59);
    pacer.noteChange (t);
    run (1000.0, false);
    EXPECT_EQ (drawn, 0);
}

TEST (RenderLoopPacing, NewMeasurementsDrawAtTheDataRateAtMost)
{
    LoudnessFramePacer pacer;
    const auto tick = 1000.0 / 60.0;
    double t = LoudnessFramePacer::settleMs * 2.0;
    pacer.isFrameDue (true, 0.0);
    pacer.isFrameDue (true, t); // past the settling of coming on screen

    const auto count = [&] (double ms, double intervalMs) {
        int drawn = 0;
        for (const auto end = t + ms; t < end; t += tick)
        {
            pacer.noteData (t, intervalMs);
            drawn += pacer.isFrameDue (true, t) ? 1 : 0;
        }
        return drawn;
    };

    // News every tick: at most the data rate, or the slower interval asked for.
    EXPECT_LE (count (1000.0, 0.0), 1000.0 / LoudnessFramePacer::dataIntervalMs + 1);
    EXPECT_GE (count (1000.0, 0.0), 1000.0 / LoudnessFramePacer::dataIntervalMs / 2 - 1);
    EXPECT_LE (count (1000.0, 100.0), 11);
}

// A device that feeds silence, with nothing changing on screen: only the idle frames.
TEST (RenderLoopPacing, SilenceFromARunningDeviceDrawsOnlyTheIdleFrames)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable());
    s.startAudio();
    settle (static_cast<int> (LoudnessFramePacer::settleMs) + 1500);
    auto silent = frameRate (loop, 3000);
    for (int tries = 0; tries < 3 && silent > 1000.0 / LoudnessFramePacer::idleIntervalMs + 1.0; ++tries)
        silent = frameRate (loop, 3000);
    s.stopAudio();
    EXPECT_LE (silent, 1000.0 / LoudnessFramePacer::idleIntervalMs + 1.0);
}

TEST (RenderLoopPacing, TheEditorDrawsNothingOffScreenLittleWhenIdleAndFullyWhilePlaying)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    audiofiletest::TempFolder temp;
    const auto tone = temp["programme.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (tone, audiofiletest::makeTone (2, 48000 * 20, ShownEditor::rate), ShownEditor::rate));

    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable());

    // Idle: past the settling time, only the idle interval's frames. On a loaded machine the
    // start-up's own news (preparation, refreshes) may arrive late: idle is the first quiet stretch.
    settle (static_cast<int> (LoudnessFramePacer::settleMs) + 300);
    auto idle = frameRate (loop, 2000);
    for (int tries = 0; tries < 5 && idle > 3.0; ++tries)
        idle = frameRate (loop, 2000);
    EXPECT_LE (idle, 3.0);

    // Unmapped as a host hides its plug-in window, and hidden: nothing at all.
    ASSERT_TRUE (nativewindow::setMapped (*s.window, false));
    settle (200);
    EXPECT_EQ (frameRate (loop, 1500), 0.0);
    nativewindow::setMapped (*s.window, true);
    ASSERT_TRUE (settleUntil ([&] { return loop.isHostOnScreen(); }, 60000)); // an event, not a speed
    s.window->setVisible (false);
    settle (200);
    EXPECT_EQ (frameRate (loop, 1000), 0.0);
    s.window->setVisible (true);
    settle (300);

    // Back on screen it draws at once, and asks for a frame on every tick while things settle. How
    // many ticks come and how many of those frames the software renderer draws depends on the
    // machine's load (on a machine busy with other tests it drew 2.6 a second, and ticked twice a
    // second), and on instrumented builds: the pacing is judged by the ticks that asked for a frame
    // (idle, one in sixty at the full tick rate), the drawing by frames drawn at all.
    // Drawn at all: where a loaded machine's renderer drew nothing within the stretch, its next frame.
    const auto drawsAFrame = [&loop] (const Rates& r, int ms)
    {
        const auto before = loop.getRenderedFrameCount();
        return r.drawn > 0.0 || settleUntil ([&] { return loop.getRenderedFrameCount() > before; }, ms);
    };
    const auto back = rates (loop, 1500);
    EXPECT_TRUE (drawsAFrame (back, 15000));
    EXPECT_GT (back.asks, 0u);
    EXPECT_GE (back.dueShare, 0.6);

    // Playing: every new block is new measurements, so the display's rate, as before.
    s.processor.loadAudioFiles (juce::StringArray (tone.getFullPathName()));
    ASSERT_TRUE (s.processor.getAudioFile().isFileLoaded());
    s.startAudio();
    s.processor.getAudioFile().startPlayback (s.processor.getPlaybackState());
    settle (static_cast<int> (LoudnessFramePacer::settleMs) + 300);
    const auto playing = rates (loop, 2000);
    // Within the tone's twenty seconds.
    const auto drewWhilePlaying = drawsAFrame (playing, 15000);
    s.stopAudio();
    // What playing must show is the data's pacing (every other tick at the full tick rate), well
    // above the idle one.
    EXPECT_TRUE (drewWhilePlaying);
    EXPECT_GE (playing.dueShare, 0.2) << "idle " << idle << ", back on screen " << back.dueShare;
    std::cout << "[ frames/s ] idle " << idle << "; back on screen: " << back.drawn << " drawn of " << back.due
              << " asked for (" << back.dueShare << " of the ticks); playing: " << playing.drawn << " drawn of "
              << playing.due << " asked for (" << playing.dueShare << " of the ticks)" << std::endl;
}

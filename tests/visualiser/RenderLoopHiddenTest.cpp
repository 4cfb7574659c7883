// The real editor hidden, as a host hides its plug-in window (unmapped) and as a window is
// hidden in the framework: nothing of the editor ticks, so the process wakes no more than a
// bare framework window does, and shown again it draws and follows changes at once.
// Under Xvfb (Mesa's software renderer).
#include "../support/NativeWindowSupport.h"
#include "../support/ShownEditor.h"
#include "../support/ThreadWakes.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace showneditor;
using namespace threadwakes;

namespace
{
/** Wakes per second over a stretch of the message loop run as an application runs it, sleeping
    until the next event (the test loop polls every millisecond and would count its own). */
double wakesPerSecond (int ms, const std::set<long>& excluded = {})
{
    const auto done = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (ms, [done] { *done = true; });
    const auto before = voluntarySwitches (excluded);
    const auto start = std::chrono::steady_clock::now();
    while (! done->load())
        juce::dispatchNextMessageOnSystemQueue (false);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return (voluntarySwitches (excluded) - before) / seconds;
}

/** The floor: the framework's window with an empty component, unmapped. Its peer keeps a timer at the
    display's refresh rate whether mapped or not; the editor can only add to that. */
double bareWindowWakesPerSecond()
{
    juce::Component content;
    content.setSize (1024, 576);
    juce::DocumentWindow window ("Bare", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (20, 20);
    window.setVisible (true);
    settle (300);
    nativewindow::setMapped (window, false);
    settle (300);
    const auto wakes = wakesPerSecond (2000);
    window.clearContentComponent();
    return wakes;
}
} // namespace

TEST (RenderLoopHidden, NothingOfTheEditorTicksWhileHiddenAndShownAgainItDrawsAndFollows)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    const auto floor = bareWindowWakesPerSecond();
    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable());
    auto* visualiser = s.gui().getVisualizer();
    auto* colours = s.processor.getLoudness().getLookAndFeelManager();
    ASSERT_NE (visualiser, nullptr);
    ASSERT_NE (colours, nullptr);

    const auto ticking = [&] {
        return std::array<bool, 5> { visualiser->isTicking(), s.gui().isTransportTicking(), s.gui().hasTooltipWindow(),
                                     colours->isColourPollRunning(), s.processor.isWriteTimerRunning() };
    };
    const std::array<bool, 5> shownTicking { true, true, true, true, false };
    const std::array<bool, 5> none {};
    ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen() && ticking() == shownTicking; }, 5000));

    const auto hideByUnmapping = [&] (bool hide) { nativewindow::setMapped (*s.window, ! hide); };
    const auto hideInTheFramework = [&] (bool hide) { s.window->setVisible (! hide); };
    const std::function<void (bool)> ways[] { hideByUnmapping, hideInTheFramework };
    const char* names[] { "unmapped", "hidden" };

    for (int way = 0; way < 2; ++way)
    {
        SCOPED_TRACE (names[way]);
        ways[way] (true);
        ASSERT_TRUE (settleUntil ([&] { return ! s.editor->isOnScreen(); }, 3000));
        settle (100);
        EXPECT_EQ (ticking(), none);

        // Quiet, and with a device feeding silence (its own thread's wakes left out): nothing of the
        // editor ticks, nothing is drawn, and the process wakes about as often as the bare window.
        const auto frames = loop.getRenderedFrameCount();
        const auto quietWakes = wakesPerSecond (2000);
        const auto before = threadIds();
        s.startAudio();
        settle (300);
        EXPECT_EQ (ticking(), none);
        std::set<long> audioThread;
        for (const auto id : threadIds())
            if (before.count (id) == 0)
                audioThread.insert (id);
        const auto audioWakes = wakesPerSecond (2000, audioThread);
        s.stopAudio();
        EXPECT_EQ (loop.getRenderedFrameCount(), frames);

        // Counts of wakes, not times: near the bare window's floor (its refresh timer). Each of the editor's
        // timers is checked above; this bound only catches a large new source, so it leaves room for a busy
        // machine (one run at a load of 37 on 8 cores measured 559 against a floor of 411) and still fails
        // an editor that ticks while hidden (about 450 above the floor).
        std::cout << "[ wakes/s ] " << names[way] << " " << quietWakes << ", with silence " << audioWakes << ", bare window "
                  << floor << std::endl;
        EXPECT_LE (quietWakes, floor * 1.5 + 100.0);
        EXPECT_LE (audioWakes, floor * 1.5 + 100.0);

        // Shown again: everything ticks, a frame is drawn at once, and a change draws again.
        ways[way] (false);
        ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen(); }, 3000));
        EXPECT_EQ (ticking(), shownTicking);
        EXPECT_TRUE (settleUntil ([&] { return loop.getRenderedFrameCount() > frames; }, 3000));
        settle (static_cast<int> (LoudnessFramePacer::settleMs) + 300);
        const auto settled = loop.getRenderedFrameCount();
        s.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, true);
        EXPECT_TRUE (settleUntil ([&] { return loop.getRenderedFrameCount() > settled + 1; }, 3000));
        s.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, true);
    }
}

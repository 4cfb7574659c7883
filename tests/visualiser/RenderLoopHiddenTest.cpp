// The real editor hidden, as a host hides its plug-in window (unmapped) and as a window is
// hidden in the framework: nothing of the editor ticks, the windows' own refresh timers slow
// down, so the process wakes at most 50 times a second, and shown again it draws and follows
// changes at once.
// Under Xvfb (Mesa's software renderer). A loaded machine's software renderer may take seconds
// for a frame: the waits for what the product does (shown, hidden, a frame drawn) are bounded
// far above what it needs, and judge that it happens, not how fast.
#include "../support/NativeWindowSupport.h"
#include "../support/ShownEditor.h"
#include "../support/MessageLoopWakes.h"
#include "../support/ThreadWakes.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginScreenVisibility.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace showneditor;
using namespace messageloopwakes;
using namespace threadwakes;

namespace
{
constexpr int eventBoundMs = 60000;
} // namespace

// The framework's window alone, under the watcher: its refresh timer (the display's rate, 100 Hz under
// Xvfb) is most of a hidden window's wakes. Slowed while unmapped, it is back at the display's rate once
// the window can be seen again.
TEST (RenderLoopHidden, AHiddenWindowsRefreshIsSlowedAndComesBackWhenShown)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    juce::Component content;
    content.setSize (400, 300);
    juce::DocumentWindow window ("Bare", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (&content, true);
    window.setVisible (true);
    std::vector<bool> changes;
    PluginScreenVisibilityWatcher watcher (content, [&] (bool shown) { changes.push_back (shown); });
    ASSERT_TRUE (watcher.watchesNativeWindows());
    ASSERT_TRUE (settleUntil ([&] { return watcher.isOnScreen(); }, eventBoundMs));
    EXPECT_FALSE (watcher.isWindowRefreshSlowed());

    nativewindow::setMapped (window, false);
    ASSERT_TRUE (settleUntil ([&] { return watcher.isWindowRefreshSlowed(); }, eventBoundMs));
    settle (1000);
    const auto hidden = wakesPerSecond (2000);

    nativewindow::setMapped (window, true);
    ASSERT_TRUE (settleUntil ([&] { return watcher.isOnScreen() && ! watcher.isWindowRefreshSlowed(); }, eventBoundMs));
    settle (300);
    const auto shownAgain = wakesPerSecond (1000);

    std::cout << "[ wakes/s ] bare window unmapped " << hidden << ", shown again " << shownAgain << std::endl;
    if (! instrumented)
    {
        EXPECT_LE (hidden, 50.0);
        EXPECT_GT (shownAgain, hidden * 3.0);
    }
    EXPECT_EQ (changes, (std::vector<bool> { true, false, true }));
    window.clearContentComponent();
}

TEST (RenderLoopHidden, NothingOfTheEditorTicksWhileHiddenAndShownAgainItDrawsAndFollows)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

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
    ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen() && ticking() == shownTicking; }, eventBoundMs));

    const auto hideByUnmapping = [&] (bool hide) { nativewindow::setMapped (*s.window, ! hide); };
    const auto hideInTheFramework = [&] (bool hide) { s.window->setVisible (! hide); };
    const std::function<void (bool)> ways[] { hideByUnmapping, hideInTheFramework };
    const char* names[] { "unmapped", "hidden" };

    for (int way = 0; way < 2; ++way)
    {
        SCOPED_TRACE (names[way]);
        ways[way] (true);
        ASSERT_TRUE (settleUntil ([&] { return ! s.editor->isOnScreen(); }, eventBoundMs));
        settle (1000);
        EXPECT_EQ (ticking(), none);
        // A window the host unmaps is still shown to the framework, which may draw its own last few frames
        // (of the controls, not the editor's) for a moment: the count starts once its renderer is quiet.
        EXPECT_TRUE (settleUntil ([] { return ! rendererWoke (500); }, eventBoundMs));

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

        // Counts of wakes, not times. What is left is the framework's own: its timer thread's tenth-of-a-second
        // beat, the parameter tree's flush, the windows' focus poll and the window's refresh slowed to 1 Hz
        // (26-34 a second measured). A window the host unmaps is still shown to the framework, so its GL
        // attachment keeps its 400 ms poll on top (34-50 measured). A timer ticking at the display's rate
        // would add hundreds.
        std::cout << "[ wakes/s ] " << names[way] << " " << quietWakes << ", with silence " << audioWakes << std::endl;
        const auto bound = way == 0 ? 75.0 : 50.0;
        if (! instrumented)
        {
            EXPECT_LE (quietWakes, bound);
            EXPECT_LE (audioWakes, bound);
        }

        // Shown again: everything ticks, a frame is drawn at once, and a change draws again.
        ways[way] (false);
        ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen(); }, eventBoundMs));
        EXPECT_TRUE (settleUntil ([&] { return ticking() == shownTicking; }, eventBoundMs));
        EXPECT_TRUE (settleUntil ([&] { return loop.getRenderedFrameCount() > frames; }, eventBoundMs));
        settle (static_cast<int> (LoudnessFramePacer::settleMs) + 300);
        const auto settled = loop.getRenderedFrameCount();
        s.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true, true);
        EXPECT_TRUE (settleUntil ([&] { return loop.getRenderedFrameCount() > settled + 1; }, eventBoundMs));
        s.processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, true);
    }
}

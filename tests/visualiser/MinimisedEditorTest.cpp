// The window minimised through a window manager (iconic and marked hidden, as a task bar or the
// window's own button does it): the framework is not asked, the window manager unmaps the window
// and its frame. It counts as hidden as an unmapped window does: nothing of the editor ticks, the
// window's refresh stays slowed, and brought back it draws at once.
// Under Xvfb with openbox, which the test starts where no window manager runs; without
// openbox the test reports itself skipped.
#include "../support/MessageLoopWakes.h"
#include "../support/NativeWindowSupport.h"
#include "../support/ShownEditor.h"
#include "../support/ThreadWakes.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginScreenVisibility.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <vector>

using namespace showneditor;
using namespace messageloopwakes;
using namespace threadwakes;

namespace
{
/** The program's file in the folders of PATH; none where it is absent. */
juce::File findProgram (const juce::String& name)
{
    const auto* path = std::getenv ("PATH");
    for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", ""))
        if (const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (folder).getChildFile (name); file.existsAsFile())
            return file;
    return {};
}

/** openbox on the test's display, started where no window manager runs yet, once for every test
    (a window manager that ended leaves its name on the root window); stopped at the end. */
struct WindowManager
{
    WindowManager()
    {
        if (nativewindow::hasWindowManager())
        {
            running = true;
            return;
        }

        const auto openbox = findProgram ("openbox");
        if (openbox != juce::File() && process.start (juce::StringArray { openbox.getFullPathName(), "--sm-disable" }, 0))
            running = settleUntil ([] { return nativewindow::hasWindowManager(); }, 10000);
    }

    ~WindowManager()
    {
        if (process.isRunning())
            process.kill();
    }

    juce::ChildProcess process;
    bool running = false;
};

bool windowManagerRuns()
{
    static WindowManager manager;
    return manager.running;
}
} // namespace

TEST (MinimisedEditor, ABareWindowsRefreshStaysSlowedWhileMinimised)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    if (! windowManagerRuns())
        GTEST_SKIP() << "needs openbox";

    juce::Component content;
    content.setSize (400, 300);
    juce::DocumentWindow window ("Bare", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (&content, true);
    window.setVisible (true);
    std::vector<bool> changes;
    PluginScreenVisibilityWatcher watcher (content, [&] (bool shown) { changes.push_back (shown); });
    ASSERT_TRUE (watcher.watchesNativeWindows());
    ASSERT_TRUE (settleUntil ([&] { return watcher.isOnScreen() && nativewindow::isShownByWindowManager (window); }, 60000));
    settle (500);

    ASSERT_TRUE (nativewindow::setMinimised (window, true));
    ASSERT_TRUE (settleUntil ([&] { return nativewindow::isMinimisedByWindowManager (window) && watcher.isWindowRefreshSlowed(); }, 60000));
    // The window manager tells the window its geometry again once it is minimised (openbox does,
    // a moment later): the framework reads its bounds, and with them the display's rate, again.
    ASSERT_TRUE (nativewindow::sendWindowManagerConfigureNotice (window));
    settle (1000);
    const auto minimised = wakesPerSecond (2000);
    EXPECT_TRUE (watcher.isWindowRefreshSlowed());

    ASSERT_TRUE (nativewindow::setMinimised (window, false));
    ASSERT_TRUE (settleUntil ([&] { return watcher.isOnScreen() && ! watcher.isWindowRefreshSlowed(); }, 60000));
    settle (300);
    const auto shownAgain = wakesPerSecond (1000);

    std::cout << "[ wakes/s ] bare window minimised " << minimised << ", shown again " << shownAgain << std::endl;
    if (! instrumented)
    {
        EXPECT_LE (minimised, 50.0);
        EXPECT_GT (shownAgain, minimised * 3.0);
    }
    EXPECT_EQ (changes, (std::vector<bool> { true, false, true }));
    window.clearContentComponent();
}

TEST (MinimisedEditor, NothingOfTheEditorTicksWhileMinimisedAndBroughtBackItDraws)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";
    if (! windowManagerRuns())
        GTEST_SKIP() << "needs openbox";

    ShownEditor s;
    auto& loop = s.editor->getRenderLoop();
    ASSERT_TRUE (loop.isGlUsable());
    auto* visualiser = s.gui().getVisualizer();
    auto* colours = s.processor.getLoudness().getLookAndFeelManager();
    ASSERT_NE (visualiser, nullptr);
    ASSERT_NE (colours, nullptr);

    const auto ticking = [&] {
        return std::array<bool, 4> { visualiser->isTicking(), s.gui().isTransportTicking(), s.gui().hasTooltipWindow(),
                                     colours->isColourPollRunning() };
    };
    const std::array<bool, 4> shownTicking { true, true, true, true };
    const std::array<bool, 4> none {};
    ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen() && ticking() == shownTicking
                                           && nativewindow::isShownByWindowManager (*s.window); }, 5000));

    ASSERT_TRUE (nativewindow::setMinimised (*s.window, true));
    ASSERT_TRUE (settleUntil ([&] { return nativewindow::isMinimisedByWindowManager (*s.window) && ! s.editor->isOnScreen(); }, 60000));
    ASSERT_TRUE (nativewindow::sendWindowManagerConfigureNotice (*s.window));
    settle (1000);
    EXPECT_EQ (ticking(), none);
    EXPECT_TRUE (settleUntil ([] { return ! rendererWoke (500); }, 60000));

    // Quiet, then with a device feeding silence (its own thread's wakes left out), as an unmapped window.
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
    EXPECT_TRUE (nativewindow::isMinimisedByWindowManager (*s.window));

    std::cout << "[ wakes/s ] minimised " << quietWakes << ", with silence " << audioWakes << std::endl;
    if (! instrumented)
    {
        EXPECT_LE (quietWakes, 75.0);
        EXPECT_LE (audioWakes, 75.0);
    }

    // Brought back: everything ticks and a frame is drawn at once.
    ASSERT_TRUE (nativewindow::setMinimised (*s.window, false));
    ASSERT_TRUE (settleUntil ([&] { return s.editor->isOnScreen(); }, 60000));
    EXPECT_EQ (ticking(), shownTicking);
    EXPECT_TRUE (settleUntil ([&] { return loop.getRenderedFrameCount() > frames; }, 60000));
}

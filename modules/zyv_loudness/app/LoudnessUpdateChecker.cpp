/*
 * Runs one update check away from the message thread and hands the outcome to the page that asked
 * for it. runUpdateCheck builds the checker, sets onFinished and gives the page ownership; the
 * checker's thread then runs fetchUpdateInfo, and threadComplete reports back once that thread has
 * ended. The state tells a read feed (finished) from a failed one (back to initial).
 */
#include "zyv_loudness/app/LoudnessUpdateChecker.h"

#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/pages/LoudnessUpdatePage.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

LoudnessUpdateChecker::LoudnessUpdateChecker (LoudnessInterfaceManager* registry)
    : LoudnessInterfaceObserver ("LoudnessUpdateChecker"),
      juce::ThreadWithProgressWindow ("Checking for updates ...", true, true, 10000, {}, nullptr),
      manager (registry)
{
    addListener (this);

    if (manager != nullptr)
        manager->attachObserver (this);

    setState (UpdateCheckState::initial);
    setStatusMessage ("initializing ...");
}

LoudnessUpdateChecker::~LoudnessUpdateChecker()
{
    // Cancelling first aborts a request in flight, since stopThread (-1) waits without limit for
    // the thread to end. The listener is removed only after that.
    control.cancel();
    stopThread (-1);
    removeListener (this);

    if (manager != nullptr)
        manager->detachObserver (this);
}

void LoudnessUpdateChecker::fetchUpdateInfo()
{
    setState (UpdateCheckState::fetching);

    if (set.engine != nullptr)
        set.engine->notifyRefresh();

    // Emptied before the request, so a failed check leaves no entries from an earlier run.
    entries.clear();
    setStatusMessage ("fetching update info ...");

    auto feed = fetchUpdateFeed (origin, &control, deadlineMs);

    if (feed.error.isNotEmpty())
    {
        setState (UpdateCheckState::initial);
    }
    else
    {
        entries = std::move (feed.entries);
        setState (UpdateCheckState::finished);
    }

    if (set.engine != nullptr)
        set.engine->notifyRefresh();
}

void LoudnessUpdateChecker::threadComplete (bool)
{
    if (onFinished)
        onFinished (*this);
}

PluginUpdateFeed::Entry getUpdateFailureRow()
{
    return { "update check failed", "-", "https://zyv.example" };
}

void runUpdateCheck (LoudnessUpdatePage& page)
{
    // One check at a time: a second click while one runs does nothing.
    if (page.isCheckRunning())
        return;

    auto checker = std::make_unique<LoudnessUpdateChecker> (page.getInterfaceManager());
    checker->setStatusMessage ("fetching update info ...");

    if (auto* lookAndFeelManager = checker->getInterfaces().lookAndFeelManager)
        if (auto* window = checker->getAlertWindow())
            window->setLookAndFeel (lookAndFeelManager->getLookAndFeel (1));

    juce::Component::SafePointer<LoudnessUpdatePage> safePage (&page);
    checker->onFinished = [safePage] (LoudnessUpdateChecker& finished)
    {
        // Null when the page was destroyed while the check ran; the result is then dropped.
        if (auto* target = safePage.getComponent())
        {
            target->showCheckResult (finished);
            // Not inside its own callback: the checker goes once the window's timer has returned.
            juce::MessageManager::callAsync ([safePage] {
                // Tested again, because the page can also go between posting this message and its
                // delivery.
                if (auto* p = safePage.getComponent())
                    p->releaseChecker();
            });
        }
    };

    page.startCheck (std::move (checker));
}

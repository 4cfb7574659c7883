#pragma once

#include "zyv_common/app/PluginUpdateFeed.h"
#include "zyv_common/processor/StateMachine.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LoudnessInterfaceManager;
class LoudnessUpdatePage;

/** The state of one update check. */
enum class UpdateCheckState : int
{
    initial = 0,  ///< also after a failure
    fetching = 1,
    finished = 2  ///< entries were read
};

/**
    One update check: fetches the feed on its own thread behind a progress window and
    keeps the entries. Cancel aborts the request itself, so the thread ends at once
    rather than being killed after the window's time-out.
*/
class LoudnessUpdateChecker : public LoudnessInterfaceObserver,
                              public juce::ThreadWithProgressWindow,
                              public StateMachine<UpdateCheckState>,
                              private juce::Thread::Listener
{
public:
    /** Registers with the manager (may be null) as "LoudnessUpdateChecker". */
    explicit LoudnessUpdateChecker (LoudnessInterfaceManager* manager);
    /** Stops the thread and leaves the manager. */
    ~LoudnessUpdateChecker() override;

    /** The thread's body: fetches the feed and keeps its entries; state 2 on success, else 0. */
    void fetchUpdateInfo();
    void run() override { fetchUpdateInfo(); }

    /** Called on the message thread when a launched check ended. */
    std::function<void (LoudnessUpdateChecker&)> onFinished;
    void threadComplete (bool userPressedCancel) override;

    /** The entries of the last successful fetch. */
    const std::vector<PluginUpdateFeed::Entry>& getEntries() const noexcept { return entries; }

    /** Where the feed is fetched from (a setting; tests point it at their own server). */
    juce::String origin = getUpdateFeedOrigin();
    /** The whole request's time limit. */
    int deadlineMs = 3500;

private:
    void exitSignalSent() override { control.cancel(); }

    LoudnessInterfaceManager* manager;
    PluginUpdateFetchControl control;
    std::vector<PluginUpdateFeed::Entry> entries;
};

/** The row shown when a check did not read the feed. */
PluginUpdateFeed::Entry getUpdateFailureRow();

/** The click handler of "Check for updates ..": runs a check and fills the page's rows when it ends. */
void runUpdateCheck (LoudnessUpdatePage& page);

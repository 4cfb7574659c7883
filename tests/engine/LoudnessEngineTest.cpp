/*
 * Drives a Loudness engine through its public calls and checks what its listeners hear, in which
 * order, and what state is left behind. Most tests register a RecordingListener, which appends a
 * line per notification to a log that is then compared as a whole, so a missing, extra or
 * misplaced notification fails. The engine holds plain pointers to its listeners and notifies them
 * even from its destructor, so a listener must be removed before it dies or outlive the engine.
 * Engines also read and write a global settings file, so the tests need a home folder of their
 * own.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace
{
// Writes every notification it receives as one line, tagged with its name.
struct RecordingListener : LoudnessListener
{
    // The log is held by reference and must outlive the listener. Several listeners may share one
    // log, which shows their relative order; the tag tells them apart.
    explicit RecordingListener (std::vector<std::string>& logToUse, std::string tagToUse = {})
        : log (logToUse), tag (std::move (tagToUse)) {}

    void resetBegan (bool p, bool b, bool s) override { add ("resetBegan " + flags (p, b, s)); }
    void resetEnded (bool p, bool b, bool s) override { add ("resetEnded " + flags (p, b, s)); }
    void latencyChanged (std::int32_t samples) override { add ("latency " + std::to_string (samples)); }
    void refresh() override { add ("refresh"); }
    void configurationChanged (std::int32_t in, std::int32_t out, bool force, double rate) override
    {
        // The word "force" appears only for a forced change, and the rate is cut to whole hertz:
        // "configuration 2 2 force 48000".
        add ("configuration " + std::to_string (in) + " " + std::to_string (out) + " " + (force ? "force " : "")
             + std::to_string (static_cast<int> (rate)));
    }
    void optimizationStateChanged (std::int32_t from, std::int32_t to) override { add ("phase " + std::to_string (from) + ">" + std::to_string (to)); }
    void playbackStateChanged (std::int32_t from, std::int32_t to) override { add ("playback " + std::to_string (from) + ">" + std::to_string (to)); }

    // One digit per flag in parameter order, so true, false, true becomes "101".
    static std::string flags (bool p, bool b, bool s) { return std::string (p ? "1" : "0") + (b ? "1" : "0") + (s ? "1" : "0"); }
    void add (const std::string& line) { log.push_back (tag.empty() ? line : tag + ":" + line); }

    std::vector<std::string>& log;
    std::string tag;
};

using Log = std::vector<std::string>;
} // namespace

// A listener may be registered more than once. Each entry counts and is called, so adding a, b, a
// gives three entries and three calls.
TEST (LoudnessEngine, ListenersAreNotifiedInRegistrationOrderOncePerEntry)
{
    Loudness engine;
    Log log;
    RecordingListener a (log, "a"), b (log, "b");

    engine.addListener (&a);
    engine.addListener (&b);
    engine.addListener (&a);
    EXPECT_EQ (engine.getNumListeners(), 3);

    engine.notifyRefresh();
    EXPECT_EQ (log, (Log { "a:refresh", "b:refresh", "a:refresh" }));

    // One removal takes out every entry of a listener.
    log.clear();
    engine.removeListener (&a);
    engine.notifyRefresh();
    EXPECT_EQ (log, (Log { "b:refresh" }));

    // All entries of a are already gone, so this also checks that removing an absent listener does
    // no harm.
    engine.removeListener (&a);
    engine.removeListener (&b);
    EXPECT_EQ (engine.getNumListeners(), 0);
}

// The engine keeps its listener lock while it calls the listeners. A listener that tries to take
// it again from the same thread gets a system error with EDEADLK instead of hanging.
TEST (LoudnessEngine, RegisteringFromInsideANotificationIsADeadlockError)
{
    struct SelfRegistering : LoudnessListener
    {
        Loudness* engine = nullptr;
        int errorCode = 0;

        void refresh() override
        {
            // The error is caught inside the callback so that it doesn't leave notifyRefresh; the
            // test reads the stored code afterwards.
            try
            {
                engine->removeListener (this);
            }
            catch (const std::system_error& e)
            {
                errorCode = e.code().value();
            }
        }
    } listener;

    Loudness engine;
    listener.engine = &engine;
    engine.addListener (&listener);

    engine.notifyRefresh();
    EXPECT_EQ (listener.errorCode, EDEADLK);
    // The failed removal changed nothing: the listener is still registered.
    EXPECT_EQ (engine.getNumListeners(), 1);

    // Outside a notification the same call works.
    engine.removeListener (&listener);
    EXPECT_EQ (engine.getNumListeners(), 0);
}

TEST (LoudnessEngine, WorkLeftByANotificationRunsOnceAfterTheListenerLockIsReleased)
{
    // Left by a listener: it runs after every listener has heard the notification, once, in the
    // order it was left, and may register a listener (which needs the lock free).
    struct Deferring : LoudnessListener
    {
        Loudness* engine = nullptr;
        Log* log = nullptr;
        std::string tag;
        LoudnessListener* late = nullptr;

        void refresh() override
        {
            log->push_back (tag + ":refresh");
            // The work captures this and runs only after the callback has returned, so the
            // listener has to live until the notification is over.
            engine->runOutsideListenerLock ([this]
            {
                log->push_back (tag + ":after");
                if (late != nullptr)
                    engine->addListener (late);
            });
        }
    };

    Loudness engine;
    Log log;
    RecordingListener late (log, "late");
    Deferring a, b;
    a.engine = b.engine = &engine;
    a.log = b.log = &log;
    a.tag = "a";
    b.tag = "b";
    a.late = &late;
    engine.addListener (&a);
    engine.addListener (&b);

    engine.notifyRefresh();
    EXPECT_EQ (log, (Log { "a:refresh", "b:refresh", "a:after", "b:after" }));
    // The entries are a, b and late. The last was added by a's deferred work, after the refresh
    // had gone out, so it logged nothing.
    EXPECT_EQ (engine.getNumListeners(), 3);

    // Outside a notification the work runs at once; nothing is left over for the next notification.
    log.clear();
    // Without this, a's work in the next refresh would register late a second time.
    a.late = nullptr;
    engine.runOutsideListenerLock ([&log] { log.push_back ("now"); });
    EXPECT_EQ (log, (Log { "now" }));
    engine.removeListener (&late);

    // Nested notifications of the same engine leave their work to the outermost one.
    struct Nesting : LoudnessListener
    {
        Loudness* engine = nullptr;
        Log* log = nullptr;

        void refreshAppearance() override
        {
            engine->runOutsideListenerLock ([this] { log->push_back ("outer work"); });
            // This inner notification runs while the outer one is still going on. Its end must not
            // run the queued work, or "a:after" would come before "outer end".
            engine->notifyRefresh();
            log->push_back ("outer end");
        }
    } nesting;
    nesting.engine = &engine;
    nesting.log = &log;
    engine.removeListener (&b);
    engine.addListener (&nesting);

    log.clear();
    engine.notifyAppearance();
    // The outer work was left first, then the inner refresh reached a, which left its own. Both
    // wait for the outer notification to end and run in that order.
    EXPECT_EQ (log, (Log { "a:refresh", "outer end", "outer work", "a:after" }));

    // A notification that ends in an exception drops its work.
    struct Throwing : LoudnessListener
    {
        Loudness* engine = nullptr;
        Log* log = nullptr;

        void refresh() override
        {
            // The work is queued before the throw, so there is something to drop.
            engine->runOutsideListenerLock ([this] { log->push_back ("dropped"); });
            throw std::runtime_error ("listener failed");
        }
    } throwing;
    throwing.engine = &engine;
    throwing.log = &log;
    engine.removeListener (&a);
    engine.removeListener (&nesting);
    engine.addListener (&throwing);

    log.clear();
    EXPECT_THROW (engine.notifyRefresh(), std::runtime_error);
    engine.removeListener (&throwing);
    // No listener is registered any more, so a "dropped" line here could only come from work that
    // survived the exception.
    engine.notifyRefresh();
    // This runs at once only if the engine no longer counts itself as inside a notification after
    // the throw.
    engine.runOutsideListenerLock ([&log] { log.push_back ("later"); });
    EXPECT_EQ (log, (Log { "later" }));
}

TEST (LoudnessEngine, PlaybackStateNotifiesOnlyChanges)
{
    Loudness engine;
    EXPECT_EQ (engine.getPlaybackState(), PluginPlaybackState::None);

    Log log;
    RecordingListener listener (log);
    engine.addListener (&listener);

    engine.setPlaybackState (1);
    engine.setPlaybackState (1);
    engine.setPlaybackState (2);
    EXPECT_EQ (log, (Log { "playback 0>1", "playback 1>2" }));

    // Through the base's interface, and compared with a reference engine that already holds the state.
    log.clear();
    static_cast<PluginPlaybackState&> (engine).setPlaybackState (3);
    Loudness reference;
    reference.setPlaybackState (1);
    // The engine goes from 3 to 1, but the change is judged against the reference, which already
    // holds 1. The state is stored and no listener is told.
    engine.setPlaybackState (1, &reference);
    EXPECT_EQ (log, (Log { "playback 2>3" }));
    EXPECT_EQ (engine.getPlaybackState(), 1);

    // State 3 counts as both playing and offline, state 2 as playing only.
    const struct { int state; bool playing, offline; } cases[] = {
        { 0, false, false }, { 1, false, false }, { 2, true, false }, { 3, true, true },
    };
    for (const auto& c : cases)
    {
        engine.setPlaybackState (c.state);
        EXPECT_EQ (engine.isPlaying(), c.playing) << c.state;
        EXPECT_EQ (engine.isPlayingOffline(), c.offline) << c.state;
    }

    engine.removeListener (&listener);
}

TEST (LoudnessEngine, SuspensionNestsAndNeverGoesBelowZero)
{
    Loudness engine;

    engine.suspendProcessing();
    engine.suspendProcessing();
    EXPECT_EQ (engine.getSuspensionCount(), 2);

    engine.resumeProcessing();
    engine.resumeProcessing();
    // One resume more than there were suspensions. The count stays at 0; had it gone to -1, the
    // next suspension would give 0 instead of 1.
    engine.resumeProcessing();
    EXPECT_EQ (engine.getSuspensionCount(), 0);

    engine.suspendProcessing();
    EXPECT_EQ (engine.getSuspensionCount(), 1);
    engine.resumeProcessing();
}

TEST (LoudnessEngine, ResetTellsBeginThenEndWithItsFlags)
{
    Loudness engine;
    Log log;
    RecordingListener listener (log);
    engine.addListener (&listener);

    // Nothing changes in a second reset to defaults; the listeners still hear both ends.
    engine.reset (true, true, true);
    engine.reset (false, true, false);
    EXPECT_EQ (log, (Log { "resetBegan 111", "resetEnded 111", "resetBegan 010", "resetEnded 010" }));
    EXPECT_EQ (engine.getSuspensionCount(), 0);

    // Resetting the table through its own interface is the engine's reset.
    log.clear();
    // The call goes through a base reference, so the log also proves that reset is dispatched to
    // the engine.
    static_cast<LoudnessParams&> (engine).reset (true, false, true);
    EXPECT_EQ (log, (Log { "resetBegan 101", "resetEnded 101" }));

    engine.removeListener (&listener);
}

TEST (LoudnessEngine, ResetClearsManualRangesUnlessRangeAutoIsKept)
{
    // The predicate names what a reset keeps: true leaves that parameter alone. Here it keeps only
    // the automatic range switch.
    const auto keepRangeAuto = [] (int kind, int index) { return kind == LoudnessParams::resetKindBool && index == PLUGIN_PARAM_BOOL_RANGE_AUTO; };
    const auto keepNothing = [] (int, int) { return false; };

    // The manual ranges go only when the parameters are reset and the automatic range switch is
    // among them. An empty predicate keeps nothing, like keepNothing, and a reset without
    // parameters leaves the ranges as they are.
    const struct
    {
        bool parameters;
        LoudnessParams::ResetExclusion keep;
        bool manualRangesAfter;
    } cases[] = {
        { true, {}, false },
        { true, keepNothing, false },
        { true, keepRangeAuto, true },
        { false, {}, true },
    };

    for (const auto& c : cases)
    {
        // A new engine for each case, so that no reset sees what an earlier one left.
        Loudness engine;
        engine.manualRanges = true;
        engine.reset (c.parameters, true, true, c.keep);
        EXPECT_EQ (engine.manualRanges, c.manualRangesAfter);
    }
}

TEST (LoudnessEngine, ResetUndoesItsSuspensionWhenAListenerThrows)
{
    struct Throwing : LoudnessListener
    {
        // Thrown after the reset has suspended processing but before it could reach its normal
        // end.
        void resetBegan (bool, bool, bool) override { throw std::runtime_error ("listener failed"); }
    } listener;

    Loudness engine;
    engine.addListener (&listener);
    EXPECT_THROW (engine.reset (true, true, true), std::runtime_error);
    // A count left at 1 would keep the engine suspended, as no later call would match it.
    EXPECT_EQ (engine.getSuspensionCount(), 0);

    // The listener lock was released: registration works again.
    engine.removeListener (&listener);
}

// The log shows phases as numbers: 0 is idle, 3 finished and 4 running. Finishing from idle goes
// straight to 3, and finishing again tells nobody.
TEST (LoudnessEngine, FinishingAndWaitingFollowThePhase)
{
    Loudness engine;
    Log log;
    RecordingListener listener (log);
    engine.addListener (&listener);

    engine.finishOptimizing();
    engine.finishOptimizing();
    EXPECT_EQ (log, (Log { "phase 0>3" }));

    log.clear();
    // In phase 3 a wait returns at once, with no notification.
    EXPECT_EQ (engine.waitForOptimization(), LOUDNESS_OPTIMIZATION_FINISHED);
    EXPECT_TRUE (log.empty());

    // Phase 4 with no task: nothing to wait for, the phase settles at 3.
    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_RUNNING);
    log.clear();
    EXPECT_NO_THROW (engine.waitForOptimization());
    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_FINISHED);
    EXPECT_EQ (log, (Log { "phase 4>3" }));

    engine.removeListener (&listener);
}

TEST (LoudnessEngine, DestroyingWhilePhaseIsRunningWithoutATaskIsClean)
{
    Log log;
    RecordingListener listener (log);
    {
        Loudness engine;
        // Set before the listener is added, so the change to phase 4 isn't logged and only the
        // destructor's notification remains.
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_RUNNING);
        engine.addListener (&listener);
        // The destructor sends its one phase notification to listeners still registered.
    }
    // Compared after the inner scope has ended, because the line is written while the engine is
    // destroyed. The log and listener are declared outside and are still alive then.
    EXPECT_EQ (log, (Log { "phase 4>3" }));
}

TEST (LoudnessEngine, OptimisationRunsToItsEndAndResetReturnsToIdle)
{
    Loudness engine;
    Log log;
    RecordingListener listener (log);
    engine.addListener (&listener);

    engine.startOptimizing (true, true, [] (double) { return true; });
    // The last change is already in the log when the call returns, so the run has ended by then.
    // Each start passes through phase 3 before it goes to 4, even from idle.
    EXPECT_EQ (log, (Log { "phase 0>3", "phase 3>4", "phase 4>5" }));

    // Starting again after a finished run: finished, then running again.
    log.clear();
    engine.startOptimizing (true, true, [] (double) { return true; });
    EXPECT_EQ (log, (Log { "phase 5>3", "phase 3>4", "phase 4>5" }));

    log.clear();
    engine.resetAnalysis();
    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_IDLE);
    // A reset settles the finished run at 3 first and only then goes back to idle.
    EXPECT_EQ (log, (Log { "phase 5>3", "phase 3>0" }));

    engine.removeListener (&listener);
}

// A restart returns without waiting for its run, so finishing, a second restart and the destructor
// may each meet a run still going on. They have to settle it without hanging.
TEST (LoudnessEngine, RestartWithoutWaitingIsSettledByFinishAndByDestruction)
{
    {
        Loudness engine;
        engine.restartOptimizing();
        engine.finishOptimizing();
        EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_FINISHED);
    }
    {
        Loudness engine;
        engine.restartOptimizing();
        engine.restartOptimizing();
    }
}

TEST (LoudnessEngine, ReconfigurationRebuildsOnlyWhenSomethingChanged)
{
    Loudness engine;
    Log log;
    RecordingListener listener (log);
    engine.addListener (&listener);
    // With delay compensation off, the latency told to the listeners is 0.
    engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, false, true);

    engine.prepare (512, 2, 2, 48000.0);
    engine.reconfigure (2, 2, false, 48000.0);
    engine.reconfigure (2, 2, true, 48000.0);
    // A rebuild shows as a latency line before the configuration line. The second call repeats the
    // same setup and gives only the configuration; the forced one rebuilds although nothing
    // differs.
    EXPECT_EQ (log, (Log { "latency 0", "configuration 2 2 48000",
                           "configuration 2 2 48000",
                           "latency 0", "configuration 2 2 force 48000" }));
    EXPECT_EQ (engine.getNumInputs(), 2);
    EXPECT_EQ (engine.getNumOutputs(), 2);
    EXPECT_EQ (engine.getMaxHostBlockSize(), 512);
    EXPECT_EQ (engine.getSampleRate(), 48000.0f);

    engine.removeListener (&listener);
}

// The handle takes the mutex when it is made and gives it back when destroyed, and it can be
// unlocked and locked in between. It tracks whether it owns the lock, so a second unlock throws
// EPERM and leaves the mutex alone.
TEST (LoudnessEngine, LockHandleReleasesOnlyWhatItOwns)
{
    PluginLocked<int> holder (7);
    {
        PluginLocked<int>::Access access (holder);
        EXPECT_EQ (*access, 7);
        access.unlock();
        EXPECT_FALSE (access.ownsLock());

        try
        {
            access.unlock();
            FAIL() << "a second unlock must fail";
        }
        catch (const std::system_error& e)
        {
            EXPECT_EQ (e.code().value(), EPERM);
        }

        // Another holder may take the mutex while the handle has let it go.
        ASSERT_TRUE (holder.getMutex().try_lock());
        // Must come before access.lock(), which would otherwise wait for a mutex this same thread
        // holds.
        holder.getMutex().unlock();
        access.lock();
        EXPECT_FALSE (holder.getMutex().try_lock());
    }
    EXPECT_TRUE (holder.getMutex().try_lock());
    // Taken only to prove that the handle let go, so it is given back before the holder is
    // destroyed.
    holder.getMutex().unlock();
}

TEST (LoudnessEngine, GlobalSettingsAreReadAtConstructionAndSavedAtDestruction)
{
    const auto file = LoudnessGlobals::getGlobalSettingsFile();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (file.isAChildOf (home.getChildFile (".config"))) << file.getFullPathName();
    EXPECT_EQ (file.getFileName(), "ZYV Kavrel.global.settings");
    // The password database names the real home folder whatever the environment says. This stops
    // the test before it deletes or writes any settings there.
    ASSERT_NE (home.getFullPathName(), juce::String (getpwuid (getuid())->pw_dir)) << "tests must not use the real home folder";

    // With the file gone, finding it after the next engine has died proves that the engine wrote
    // it.
    file.deleteFile();
    { Loudness engine; }
    ASSERT_TRUE (file.existsAsFile());

    // A value stored in the file is read by the next engine, and kept when it saves.
    {
        juce::PropertiesFile settings (file, {});
        settings.setValue ("scaleFactor", "120%");
        settings.setValue ("unknownKey", "kept");
        ASSERT_TRUE (settings.save());
    }
    {
        // The scope makes the engine save before the file is read again below.
        Loudness engine;
        EXPECT_EQ (PluginUiScale::getScaleText(), "120%");
    }
    juce::PropertiesFile reread (file, {});
    EXPECT_EQ (reread.getValue ("scaleFactor"), "120%");
    // A save has to carry over keys the engine doesn't know, not write only its own.
    EXPECT_EQ (reread.getValue ("unknownKey"), "kept");
}

// Nothing has been prepared or attached yet, so there are no channels and no processor, but the
// look-and-feel manager already exists.
TEST (LoudnessEngine, FreshEngineState)
{
    Loudness engine;
    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_IDLE);
    EXPECT_EQ (engine.getNumInputs(), 0);
    EXPECT_EQ (engine.getNumOutputs(), 0);
    EXPECT_EQ (engine.getLookAndFeelManager() != nullptr, true);
    EXPECT_TRUE (engine.jumpOnReset());
    EXPECT_FALSE (engine.jumpOnDiscontinuity());
    EXPECT_EQ (engine.getProcessor(), nullptr);
}

/*
 * Checks how a parameter table calls its listeners while the listener list itself changes, either
 * from inside a callback or from another thread. The tests register local listeners, change values
 * with setFloat and compare how many calls each listener got. The bodies run under a time limit,
 * because a locking mistake here would show as a hang rather than a wrong number. The table is
 * given the listeners by address, so a test removes them before they go out of scope.
 */
#include "ParamsTestSupport.h"

#include <atomic>
#include <functional>

using namespace std::chrono_literals;

namespace
{
/** Runs an action from inside its float callback, then records the change. */
class ActingListener : public RecordingListener
{
public:
    std::function<void (int index)> action;

    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override
    {
        // Calling an empty std::function throws, so a listener without an action just records.
        if (action)
            action (index);

        // Recording comes after the action, so a change the action makes is recorded before the
        // one that caused it, and a listener that removes itself still records the current call.
        RecordingListener::floatParamChanged (index, notify, oldValue, newValue);
    }
};

/** Counts calls and flags any call made after it was removed. */
class CountingListener : public PluginParamsListener
{
public:
    void floatParamChanged (int, bool, float, float) override
    {
        calls.fetch_add (1);

        // The test sets removed once removeListener has returned, so a call that sees it set came
        // too late.
        if (removed.load())
            callsAfterRemoval.fetch_add (1);
    }

    std::atomic<int> calls { 0 };
    std::atomic<bool> removed { false };
    std::atomic<int> callsAfterRemoval { 0 };
};

size_t countFloatEvents (RecordingListener& l)
{
    // take() hands over the recorded events and empties the record, so a count covers what came
    // since the last one.
    return l.take().size();
}
} // namespace

TEST (PluginParamsListeners, ListenerRemovingItselfOrAnotherDuringAPassSkipsNobodyElse)
{
    runOrAbortAfter (10s, []
    {
        LoudnessParams params;
        ActingListener first;
        RecordingListener second, third;
        params.addListener (&first);
        params.addListener (&second);
        params.addListener (&third);

        // first removes second before its turn: second is skipped, third still runs.
        first.action = [&] (int) { params.removeListener (&second); };
        params.setFloat (0, false, nullptr, 1.0f);
        EXPECT_EQ (countFloatEvents (first), 1u);
        EXPECT_EQ (countFloatEvents (second), 0u);
        EXPECT_EQ (countFloatEvents (third), 1u);

        // first removes itself: the rest of the pass and later passes go on without it.
        first.action = [&] (int) { params.removeListener (&first); };
        params.setFloat (0, false, nullptr, 2.0f);
        params.setFloat (0, false, nullptr, 3.0f);
        // The 2.0 pass reaches first and third, the 3.0 pass third alone, which gives 1 and 2.
        EXPECT_EQ (countFloatEvents (first), 1u);
        EXPECT_EQ (countFloatEvents (third), 2u);

        params.removeListener (&third);
    });
}

TEST (PluginParamsListeners, ListenerAddedDuringAPassHearsTheNextChange)
{
    runOrAbortAfter (10s, []
    {
        LoudnessParams params;
        ActingListener adder;
        RecordingListener added;
        params.addListener (&adder);

        // The action clears itself so that the second change does not add the listener again; one
        // added twice would be called twice.
        adder.action = [&] (int) { params.addListener (&added); adder.action = nullptr; };
        params.setFloat (0, false, nullptr, 1.0f);
        params.setFloat (0, false, nullptr, 2.0f);

        EXPECT_EQ (countFloatEvents (adder), 2u);
        EXPECT_EQ (countFloatEvents (added), 1u);

        params.removeListener (&added);
        params.removeListener (&adder);
    });
}

TEST (PluginParamsListeners, ListenerMaySetAnotherParameterInsideItsCallback)
{
    runOrAbortAfter (10s, []
    {
        LoudnessParams params;
        ActingListener follower;
        RecordingListener observer;
        params.addListener (&follower);
        params.addListener (&observer);

        // Float 4 drives float 5, as the look-ahead budget drives its dependent ranges.
        follower.action = [&] (int index)
        {
            // Setting float 5 calls this listener again from within its own callback, and the
            // index test ends the recursion there. getFloat (4) already returns the new value,
            // since it is stored before the listeners run.
            if (index == 4)
                params.setFloat (5, true, nullptr, params.getFloat (4) * 2.0f);
        };

        // Another thread keeps changing the list, so a writer is often waiting.
        std::atomic<bool> stop { false };
        std::thread churn ([&]
        {
            RecordingListener transient;
            while (! stop.load())
            {
                params.addListener (&transient);
                params.removeListener (&transient);
            }
        });

        // Starting at 1 makes each write a change from the stored value. Float 4 changes 2000
        // times and drives float 5 as often, so the observer gets 4000 events, and the last float
        // 5 is 2000 * 2 = 4000.
        for (int i = 1; i <= 2000; ++i)
            params.setFloat (4, false, nullptr, static_cast<float> (i));

        stop.store (true);
        churn.join();

        EXPECT_EQ (params.getFloat (5), 4000.0f);
        EXPECT_EQ (countFloatEvents (observer), 4000u);

        params.removeListener (&follower);
        params.removeListener (&observer);
    });
}

TEST (PluginParamsListeners, RemoveFromAnotherThreadWaitsForTheRunningCallback)
{
    runOrAbortAfter (10s, []
    {
        LoudnessParams params;
        std::atomic<bool> inCallback { false }, release { false }, removeReturned { false };

        ActingListener blocking;
        blocking.action = [&] (int)
        {
            inCallback.store (true);
            while (! release.load())
                std::this_thread::yield();
        };
        params.addListener (&blocking);

        std::thread writer ([&] { params.setFloat (0, false, nullptr, 1.0f); });

        while (! inCallback.load())
            std::this_thread::yield();

        std::thread remover ([&] { params.removeListener (&blocking); removeReturned.store (true); });

        std::this_thread::sleep_for (50ms);
        EXPECT_FALSE (removeReturned.load()) << "remove returned while the listener was still running";

        // Releasing has to come before the joins: the writer spins until then, and the remover
        // waits for the writer's callback.
        release.store (true);
        writer.join();
        remover.join();
        EXPECT_TRUE (removeReturned.load());

        params.setFloat (0, false, nullptr, 2.0f);
        EXPECT_EQ (countFloatEvents (blocking), 1u);
    });
}

TEST (PluginParamsListeners, ConcurrentWritersAndListChangesLoseNoCallAndCallNoRemovedListener)
{
    runOrAbortAfter (60s, []
    {
        LoudnessParams params;
        CountingListener permanent;
        params.addListener (&permanent);

        constexpr int numWriters = 3;
        constexpr int changesPerWriter = 20000;
        std::atomic<bool> writersDone { false };
        std::atomic<int> removedListenersCalled { 0 };

        // Each writer owns one index and alternates its value, so every write is a change.
        std::vector<std::thread> writers;
        for (int w = 0; w < numWriters; ++w)
            writers.emplace_back ([&params, w]
            {
                // The values run 1, 2, 1, 2 and so on. The first differs from the initial 0, so a
                // writer makes 20000 changes and the permanent listener counts 3 * 20000 = 60000
                // calls.
                for (int i = 0; i < changesPerWriter; ++i)
                    params.setFloat (w, false, nullptr, static_cast<float> (i & 1) + 1.0f);
            });

        std::thread churn ([&]
        {
            while (! writersDone.load())
            {
                CountingListener transient;
                params.addListener (&transient);
                std::this_thread::yield();
                params.removeListener (&transient);
                // Set after removeListener has returned, because a call still running during the
                // removal is allowed and a later one is not.
                transient.removed.store (true);
                std::this_thread::yield();
                removedListenersCalled.fetch_add (transient.callsAfterRemoval.load());
            }
        });

        // The churn thread keeps going until the writers are finished, so the list changes
        // throughout the writing.
        for (auto& t : writers)
            t.join();

        writersDone.store (true);
        churn.join();

        EXPECT_EQ (permanent.calls.load(), numWriters * changesPerWriter);
        EXPECT_EQ (removedListenersCalled.load(), 0);
        params.removeListener (&permanent);
    });
}

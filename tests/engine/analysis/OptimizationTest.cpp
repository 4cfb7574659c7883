/*
 * Runs the engine's optimisation over hand-written timelines and checks the ranks it writes into
 * the normal series, the phases it reports, and what a cancel, a reset, a lack of memory or a
 * concurrent write leaves behind. The fixture owns one engine and a listener that logs its phase
 * changes. Tests fill the timeline, start the task with or without waiting for it, then read the
 * outcome through copies and locked access. Where the task must be caught in flight, a gate in the
 * progress callback holds it. A pass can end before its first progress call, so those tests make
 * several attempts on a long timeline.
 */
#include "AnalysisTestSupport.h"

#include "../../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace analysis_test;

namespace
{
// Records each phase change as an "old>new" string. The mutex lets one thread change the phase
// while the test thread waits on the log or reads it.
struct PhaseLog : LoudnessListener
{
    void optimizationStateChanged (std::int32_t oldPhase, std::int32_t newPhase) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        log.push_back (std::to_string (oldPhase) + ">" + std::to_string (newPhase));
        changed.notify_all();
    }

    // Hands over the entries and leaves the log empty, so a call with its result ignored marks a
    // starting point: the next call returns just the transitions logged since.
    std::vector<std::string> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (log, {});
    }

    // Searches the whole log and removes nothing, so a transition logged before the call also
    // counts and is still there for a later take(). The result is false if the entry has not
    // turned up within 20 seconds.
    bool waitFor (const std::string& entry)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (20),
                                 [&] { return std::find (log.begin(), log.end(), entry) != log.end(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
};

// A progress callback that holds the optimisation task in its progress loop until released.
struct Gate
{
    // Runs inside the progress callback. The released flag is never cleared, so once the gate is
    // open, further progress calls pass straight through. The time limit keeps a failed test from
    // holding the task for ever, and returning true lets the optimisation carry on instead of
    // cancelling it.
    bool enter()
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for (lock, std::chrono::seconds (20), [this] { return released; });
        return true;
    }

    // Tells a held task from one that has already ended: the wait also accepts the optimised
    // phase, but the result is true only if the callback was entered.
    bool waitEntered (Loudness& engine)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::seconds (20),
                          [&] { return entered || engine.getPhase() == LOUDNESS_OPTIMIZATION_OPTIMIZED; });
        return entered;
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
};

struct Optimization : ::testing::Test
{
    // Limits the analysis to the momentary kind, so a plain start ranks that kind alone. The
    // listener is added last, which keeps the setup's own calls out of the log.
    Optimization()
    {
        prepareEngine (engine, 1, 48000.0);
        engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
        engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);
        setSourceRange (-70.0f, 0.0f);
        engine.addListener (&phases);
    }

    // Members are destroyed in reverse order, so phases goes before engine. Removing the listener
    // here keeps the engine from holding a pointer to a destroyed object.
    ~Optimization() override { engine.removeListener (&phases); }

    void setSourceRange (float lo, float hi)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, lo);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, hi);
    }

    // Makes a fresh timeline copy on every call, which suits a few lookups. Loops over the long
    // timeline should take one copy and read from that.
    float cell (int block, int series, int kind = LOUDNESS_TYPE_MOMENTARY)
    {
        return copyTimeline (engine).getSlotChecked (block, kind, 0)[static_cast<std::size_t> (series)];
    }

    // Spreads the levels from -60 to -10.01 in steps of 0.01. Since 7919 and 5000 share no factor,
    // any 5000 consecutive blocks hit every step once, and 60000 blocks hold each level exactly 12
    // times. Block 7 gives 55433 % 5000 = 433, so -55.67.
    static float longTimelineLevel (int block) { return -60.0f + static_cast<float> ((block * 7919) % 5000) / 100.0f; }

    // Enough blocks that a pass is still ranking when the task first polls; counted in the histograms.
    void writeLongTimeline()
    {
        // Where both locks are needed, the analysis lock is taken before the history lock. Keep
        // that order in new code, as two threads taking them in opposite orders can deadlock.
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());

        for (int b = 0; b < 60000; ++b)
        {
            const float values[4] { longTimelineLevel (b), minusInfinity, minusInfinity, minusInfinity };
            LoudnessTimelineUpdates::updateTimelineCell (history->levelSet, analysis->analysisTimeline, b, LOUDNESS_TYPE_MOMENTARY, 0,
                                                         values, MEASUREMENT_TYPE_SOURCE, true);
        }
    }

    /** Starts an optimisation of a fresh long timeline that holds at its first progress call;
        false when it finished before that call. */
    bool startHeldOnTheLongTimeline (Gate& gate)
    {
        engine.resetAnalysis();
        writeLongTimeline();
        // With false as the first argument the call returns while the task is still running. The
        // callback refers to the caller's gate, so the gate must outlive the task.
        engine.startOptimizing (false, true, [&gate] (double) { return gate.enter(); });
        return gate.waitEntered (engine);
    }

    Loudness engine;
    PhaseLog phases;
};
} // namespace

TEST_F (Optimization, RanksBlocksWithinTheSourceRange)
{
    struct Case
    {
        float lo, hi;
        std::initializer_list<float> sources;
        std::vector<float> ranks;
    };

    // A rank is the number of in-range levels strictly below the block's own, divided by the
    // in-range count minus one. In the fourth case -25 and -20 are in range, so the divisor is 1:
    // -30 and -25 have none below and get 0, -20 gets 1, and -10, above the range, gets 2. The
    // fifth case has a single in-range level, which would make the divisor 0, and there every
    // block is expected to get 0.
    const Case cases[] {
        { -70.0f, 0.0f, { -30.0f, -20.0f, -25.0f, minusInfinity }, { 0.0f, 1.0f, 0.5f, minusInfinity } },
        { -70.0f, 0.0f, { -20.0f, -20.0f, -30.0f }, { 0.5f, 0.5f, 0.0f } },
        { -80.0f, 10.0f, { 5.0f, -75.0f, -40.0f }, { 1.0f, 0.0f, 0.5f } },
        { -26.0f, -19.0f, { -30.0f, -20.0f, -25.0f, -10.0f }, { 0.0f, 1.0f, 0.0f, 2.0f } },
        { -26.0f, -24.0f, { -30.0f, -25.0f, -10.0f }, { 0.0f, 0.0f, 0.0f } },
        // Both zeros are one level; an undefined level is never ranked.
        { -80.0f, 10.0f, { 0.0f, -0.0f, -10.0f, std::numeric_limits<float>::quiet_NaN() }, { 0.5f, 0.5f, 0.0f, minusInfinity } },
        { -5.0f, 5.0f, { 0.0f, -0.0f, 3.0f, -10.0f }, { 0.0f, 0.0f, 1.0f, 0.0f } },
    };

    // The parallel and the serial pass must give identical ranks. Resetting before each case
    // clears the blocks of the one before, which would otherwise be ranked along with the new
    // ones.
    for (const auto parallel : { true, false })
        for (const auto& c : cases)
        {
            engine.resetAnalysis();
            setSourceRange (c.lo, c.hi);
            writeSource (engine, LOUDNESS_TYPE_MOMENTARY, 0, c.sources);

            ASSERT_TRUE (engine.startOptimizing (true, parallel, [] (double) { return true; }));
            EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);

            for (std::size_t b = 0; b < c.ranks.size(); ++b)
            {
                EXPECT_EQ (cell (static_cast<int> (b), MEASUREMENT_TYPE_NORMAL), c.ranks[b]) << "block " << b << " range " << c.lo;
                EXPECT_EQ (cell (static_cast<int> (b), MEASUREMENT_TYPE_OUTPUT), minusInfinity);
            }
        }
}

TEST_F (Optimization, WritesBackIntoHistogramsAndOnlyTheCurrentKind)
{
    writeSource (engine, LOUDNESS_TYPE_MOMENTARY, 0, { -30.0f, -20.0f, -25.0f, minusInfinity });
    writeSource (engine, LOUDNESS_TYPE_SHORT_TERM, 0, { -30.0f, -20.0f });
    phases.take();

    ASSERT_TRUE (engine.startOptimizing (true, true, {}));

    // The numbers are 0 idle, 3 finished, 4 running and 5 optimised, so a start from idle passes
    // through finished before it runs.
    EXPECT_EQ (phases.take(), (std::vector<std::string> { "0>3", "3>4", "4>5" }));
    EXPECT_EQ (cell (0, MEASUREMENT_TYPE_NORMAL, LOUDNESS_TYPE_SHORT_TERM), minusInfinity);
    EXPECT_EQ (cell (0, MEASUREMENT_TYPE_SOURCE, LOUDNESS_TYPE_MOMENTARY), -30.0f);

    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    // Three of the four blocks have a level. The undefined one gets no rank and is not counted.
    EXPECT_EQ (history->levelSet.getTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL), 3);
    EXPECT_EQ (history->levelSet.getTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 3); // moved, not doubled
    EXPECT_EQ (history->levelSet.getTotal (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_NORMAL), 0);
}

// Out of memory on the task's own thread (armed at its first progress call, so the write-back
// cannot make the normal series' columns, which a loaded file's analysis leaves out) ends the
// task as a cancel does and reaches the waiting caller as std::bad_alloc, not std::terminate;
// the next attempt, with memory, optimises.
TEST_F (Optimization, OutOfMemoryInTheTaskReachesTheCaller)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        engine.resetAnalysis();
        writeLongTimeline();

        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            // The plane can go because a reset timeline has no ranks yet. The assertion below
            // makes sure it is gone, since a plane still in place would leave the write-back
            // nothing to allocate. The enclosing scope drops the lock before the optimisation
            // starts.
            analysis->analysisTimeline.releasePlaneIfEmpty (MEASUREMENT_TYPE_NORMAL);
            ASSERT_FALSE (analysis->analysisTimeline.hasPlane (MEASUREMENT_TYPE_NORMAL));
        }

        // Set on the task's thread and read on this one, hence atomic.
        std::atomic<bool> armed { false };
        bool threw = false;

        try
        {
            engine.startOptimizing (true, true, [&armed] (double)
            {
                // The exchange arms the failure at the first progress call only. It applies to the
                // calling thread, so the test's own thread can still allocate.
                if (! armed.exchange (true))
                    ScopedAllocationFailure::failThisThreadFromNowOn();

                return true;
            });
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }

        if (! armed.load())
            continue; // finished before its first progress call

        EXPECT_TRUE (threw);
        EXPECT_NE (engine.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);

        // Runs on the same timeline without a reset, which shows that the failed attempt left the
        // engine able to start again and the source levels in place.
        ASSERT_TRUE (engine.startOptimizing (true, true, {}));
        EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);
        EXPECT_EQ (cell (0, MEASUREMENT_TYPE_SOURCE), longTimelineLevel (0));
        return;
    }

    GTEST_SKIP() << "every attempt finished before its first progress call";
}

TEST_F (Optimization, EmptyTimelineStillEndsOptimized)
{
    EXPECT_TRUE (engine.startOptimizing (true, true, {}));
    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);
    // Finishing with nothing to rank must not create blocks.
    EXPECT_EQ (copyTimeline (engine).getBlockCount(), 0);
}

TEST_F (Optimization, CancelKeepsTheLiveTimelineAndResetShowsRunningFinishedIdle)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        engine.resetAnalysis();
        writeLongTimeline();
        // Written by the callback and read only after the waiting call has returned.
        int calls = 0;

        const auto completed = engine.startOptimizing (true, true, [&calls] (double) { ++calls; return false; });

        if (calls == 0)
            continue; // the pass finished before the first poll: nothing was cancelled

        EXPECT_FALSE (completed);
        // A cancel leaves the phase at running and writes no ranks. The reset below then has to
        // step back through finished to idle.
        EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_RUNNING);
        EXPECT_EQ (cell (0, MEASUREMENT_TYPE_NORMAL), minusInfinity);

        phases.take();
        engine.resetAnalysis();
        EXPECT_EQ (phases.take(), (std::vector<std::string> { "4>3", "3>0" }));
        return;
    }

    FAIL() << "the progress callback was never called";
}

TEST_F (Optimization, ResetDuringAnOptimizationDropsItsResult)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        Gate gate;

        if (! startHeldOnTheLongTimeline (gate))
            continue;

        // Drops the start's transitions and those of earlier attempts, so that the wait below can
        // only find the "4>3" of this reset.
        phases.take();
        // The reset needs its own thread, because this one must open the gate while the reset is
        // under way. Waiting for "4>3" first guarantees that the reset began before the task could
        // go on.
        auto reset = std::async (std::launch::async, [this] { engine.resetAnalysis(); });
        ASSERT_TRUE (phases.waitFor ("4>3"));
        gate.release();
        reset.wait();

        // No "4>5" may appear: the released task must not report a result after the reset.
        EXPECT_EQ (phases.take(), (std::vector<std::string> { "4>3", "3>0" }));
        EXPECT_EQ (copyTimeline (engine).getBlockCount(), 0);
        return;
    }

    FAIL() << "the optimisation was never caught running";
}

TEST_F (Optimization, LongTimelinesRankLikeASearchInTheSortedRange)
{
    // Many ties and blocks on both sides of the range, over many progress runs of a pass.
    for (const auto& [lo, hi] : { std::pair { -70.0f, 0.0f }, std::pair { -45.0f, -20.0f } })
    {
        engine.resetAnalysis();
        setSourceRange (lo, hi);
        writeLongTimeline();
        const auto before = copyTimeline (engine);

        ASSERT_TRUE (engine.startOptimizing (true, true, {}));

        std::vector<float> ranked;

        for (int b = 0; b < before.getBlockCount(); ++b)
            if (const auto s = before.getSlotChecked (b, LOUDNESS_TYPE_MOMENTARY, 0)[0]; lo <= s && s <= hi)
                ranked.push_back (s);

        std::sort (ranked.begin(), ranked.end());
        const auto after = copyTimeline (engine);

        for (int b = 0; b < before.getBlockCount(); ++b)
        {
            const auto s = before.getSlotChecked (b, LOUDNESS_TYPE_MOMENTARY, 0)[0];
            // Counts the in-range levels strictly below s, so tied blocks share a rank. In the
            // full range the 12 lowest blocks get 0 and the next 12 get 12 / 59999. In the narrow
            // range a block above -20 gets 30012 / 30011, slightly more than 1.
            const auto below = static_cast<float> (std::lower_bound (ranked.begin(), ranked.end(), s) - ranked.begin());
            ASSERT_EQ (after.getSlotChecked (b, LOUDNESS_TYPE_MOMENTARY, 0)[MEASUREMENT_TYPE_NORMAL],
                       below / static_cast<float> (ranked.size() - 1)) << "block " << b << " range " << lo;
        }
    }
}

TEST_F (Optimization, WriteBackRestoresTheLevelsItRankedAndKeepsTheHistogramsInStep)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        Gate gate;

        if (! startHeldOnTheLongTimeline (gate))
            continue;

        {
            // The block path moves a level while the passes rank the snapshot.
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
            // -5 lies above every level of the long timeline, so its histogram bin can hold
            // nothing but this block. The zero count checked at the end therefore proves that the
            // moved level was taken out again.
            const float moved[4] { -5.0f, minusInfinity, minusInfinity, minusInfinity };
            LoudnessTimelineUpdates::updateTimelineCell (history->levelSet, analysis->analysisTimeline, 7, LOUDNESS_TYPE_MOMENTARY, 0,
                                                         moved, MEASUREMENT_TYPE_SOURCE, true);
        }

        gate.release();
        ASSERT_TRUE (phases.waitFor ("4>5"));

        // The snapshot's level is written back and counted in place of the moved one.
        EXPECT_EQ (cell (7, MEASUREMENT_TYPE_SOURCE), longTimelineLevel (7));

        const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
        const auto& set = history->levelSet;
        EXPECT_EQ (set.getTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 60000);
        EXPECT_EQ (set.getTotal (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_NORMAL), 60000);
        EXPECT_EQ (set.getBinCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, set.valueToBin (false, -5.0f)), 0);
        return;
    }

    FAIL() << "the optimisation was never caught running";
}

TEST (OptimizationTargets, TargetsAlreadyThereEndAsIfTheyHadNeverBeen)
{
    // Every kind is ranked; targets start late in one pass and early in a later one. Steering by
    // the distribution tables, the optimisation derives every target afresh, so both timelines and
    // their target counts must end as those of the same sources without targets.
    struct Targets
    {
        int kind, first;
        std::vector<float> values;
    };

    // Short-term targets land on blocks 3 and 5 with a gap at 4, and RMS targets on blocks 1 and
    // 2. RMS block 2 has a target but no source level.
    const Targets targets[] = { { LOUDNESS_TYPE_SHORT_TERM, 3, { -18.0f, minusInfinity, -17.5f } },
                                { LOUDNESS_TYPE_RMS, 1, { -16.0f, -15.0f } } };

    // Both engines go through the same steps except for the targets, so any difference at the end
    // comes from them.
    const auto optimise = [&targets] (Loudness& engine, bool withTargets)
    {
        prepareEngine (engine, 1, 48000.0);
        engine.setDistributionSteering (true);
        engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, -70.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, 0.0f);
        writeSource (engine, LOUDNESS_TYPE_MOMENTARY, 0, { -30.0f, -20.0f, -25.0f, -22.0f, -28.0f, -21.0f });
        writeSource (engine, LOUDNESS_TYPE_RMS, 0, { -31.0f, -19.0f, minusInfinity, -24.0f });

        if (withTargets)
        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());

            for (const auto& t : targets)
                for (std::size_t i = 0; i < t.values.size(); ++i)
                {
                    // The target is the third value of a cell, and the update is told to apply the
                    // target series.
                    const float values[4] { minusInfinity, minusInfinity, t.values[i], minusInfinity };
                    LoudnessTimelineUpdates::updateTimelineCell (history->levelSet, analysis->analysisTimeline,
                                                                 t.first + static_cast<int> (i), t.kind, 0, values,
                                                                 MEASUREMENT_TYPE_TARGET, true);
                }
        }

        EXPECT_TRUE (engine.startOptimizing (true, true, {}));
    };

    Loudness with, without;
    optimise (with, true);
    optimise (without, false);

    EXPECT_TRUE (copyTimeline (with) == copyTimeline (without));

    const PluginLocked<LoudnessHistory>::Access a (with.getHistory());
    const PluginLocked<LoudnessHistory>::Access b (without.getHistory());

    // Totals are compared as well as timelines, because a stale target could remain counted in a
    // histogram after its cell had been corrected.
    for (const auto kind : loudnessAnalysisOrder)
        EXPECT_EQ (a->levelSet.getTotal (0, kind, MEASUREMENT_TYPE_TARGET), b->levelSet.getTotal (0, kind, MEASUREMENT_TYPE_TARGET))
            << "kind " << kind;
}

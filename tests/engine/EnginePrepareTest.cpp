/*
 * Checks what a prepare, a reconfigure or a single parameter change does to the engine's latency,
 * its meter banks and its loudness history. A shared fixture pins the block size and the budgets
 * so that expected numbers can be worked out by hand, and its listener logs the engine's news in
 * order of arrival. Levels enter the history directly under its lock, or through processed audio,
 * and are read back from rings and histogram totals. Several tests store parameters silently first
 * and then trigger one rebuild, so that the result belongs to that step. The closing tests run
 * rebuilds against a processing thread and against each other.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Log = std::vector<std::string>;

// Turns callbacks into strings, so that one comparison covers which news came, how often and in
// what order.
struct LatencyListener : LoudnessListener
{
    void latencyChanged (std::int32_t samples) override { log.push_back ("latency " + std::to_string (samples)); }
    // The channel counts and the rate are dropped; the tests need to tell a forced rebuild from a
    // plain one.
    void configurationChanged (std::int32_t, std::int32_t, bool force, double) override { log.push_back (force ? "configuration force" : "configuration"); }

    // A plain vector without a lock, so it suits callbacks from one thread at a time. The test
    // with two rebuilding threads uses atomics in its own listeners instead.
    Log log;
};

// An engine with engine blocks of 512 samples and budgets in samples.
struct PreparedEngine : ::testing::Test
{
    PreparedEngine()
    {
        // The silent flag is the last argument of setInt and setBool but the second one of
        // setFloat. With true the value is stored without being routed, so nothing is rebuilt
        // until a test calls prepare or reconfigure.
        engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 512.0f);
        engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, 0.0f);
        engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 0.0f);
        // Unit 1 makes the length count in seconds here, while unit 0 above makes sizes count in
        // samples.
        engine.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, true, nullptr, 10.0f);
        engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true, true);
        engine.addListener (&listener);
    }

    // The listener member is destroyed before the engine, being declared after it, so it has to be
    // taken off here first. One test has already removed it by then, so removeListener must accept
    // a listener that is not registered.
    ~PreparedEngine() override { engine.removeListener (&listener); }

    // Pushes count source levels of type 0 on channel 0 through the display path.
    void deliverLevels (int count, float level)
    {
        // One access is held for the whole loop, so the count levels go in as an uninterrupted
        // run, without passing through process or its queue.
        const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());

        for (int i = 0; i < count; ++i)
            access->measurements.applyLevel (0, 0, MEASUREMENT_TYPE_SOURCE, level);
    }

    std::int64_t sourceTotal()
    {
        // The histogram's count, not the ring's size: the two can differ, as the hold case below
        // shows.
        const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
        return access->levelSet.getTotal (0, 0, MEASUREMENT_TYPE_SOURCE);
    }

    Loudness engine;
    LatencyListener listener;
};
} // namespace

// The budget is rounded up to whole blocks of 512 and one more block is added. A budget of 513
// takes 2 blocks, so the latency is 3 * 512 = 1536. A budget of 0 is the special case: the latency
// is still one block, but the delay is 0.
TEST_F (PreparedEngine, LatencyIsTheBudgetInWholeBlocksPlusOne)
{
    struct Case { float budget; int latency; int delay; };
    const Case cases[] = { { 0.0f, 512, 0 }, { 1.0f, 1024, 1024 }, { 512.0f, 1024, 1024 }, { 513.0f, 1536, 1536 }, { 100.0f, 1024, 1024 } };

    engine.prepare (256, 2, 2, 48000.0);

    for (const auto& c : cases)
    {
        // Stored silently, so that the log holds what reconfigureCurrent alone causes.
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, c.budget);
        listener.log.clear();
        engine.reconfigureCurrent (false);

        EXPECT_EQ (engine.getLatencySamples(), c.latency) << c.budget;
        EXPECT_EQ (engine.getDelaySamples(), c.delay) << c.budget;

        // The first case repeats the budget that prepare already applied, so no latency news is
        // required of it. The later cases each change the budget. Going from 1 to 512 leaves the
        // latency at 1024, yet the latency news is still expected.
        if (c.budget != 0.0f)
        {
            EXPECT_EQ (listener.log, (Log { "latency " + std::to_string (c.latency), "configuration" })) << c.budget;
        }
    }
}

TEST_F (PreparedEngine, DelayCompensationOffReportsZero)
{
    engine.prepare (256, 2, 2, 48000.0);
    listener.log.clear();

    // Routed: a forced rebuild that reports 0 while the output stays delayed.
    engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, false, false);
    EXPECT_EQ (listener.log, (Log { "latency 0", "configuration force" }));
    // The engine's own latency stays at one block; compensation changes what is reported to
    // listeners, not this value.
    EXPECT_EQ (engine.getLatencySamples(), 512);
}

TEST_F (PreparedEngine, AnUnchangedReconfigureRebuildsNothingEvenWithBudgets)
{
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 100.0f);
    engine.prepare (256, 2, 2, 48000.0);
    // The attack budget counts like the lookahead budget: 100 samples round up to one block, plus
    // one gives 1024.
    EXPECT_EQ (engine.getLatencySamples(), 1024);

    // The address serves as the mark of a rebuild: it stays the same while the meters are kept and
    // changes when they are made anew.
    const auto* bank = engine.getOutputBank();
    listener.log.clear();
    engine.reconfigure (2, 2, false, 48000.0);
    EXPECT_EQ (listener.log, (Log { "configuration" }));
    EXPECT_EQ (engine.getOutputBank(), bank); // the meters survived

    engine.reconfigure (2, 2, true, 48000.0);
    // The log was not cleared in between, so its first entry is still the one from the unforced
    // call.
    EXPECT_EQ (listener.log, (Log { "configuration", "latency 1024", "configuration force" }));
    EXPECT_NE (engine.getOutputBank(), bank);
}

TEST_F (PreparedEngine, PrepareSetsCountsBanksAndRate)
{
    // A rate of 0 is stored as 1, which keeps later divisions by the rate defined. The differing
    // counts, 1 in and 3 out, would expose a swap of the two.
    engine.prepare (0, 1, 3, 0.0);
    EXPECT_EQ (engine.getSampleRate(), 1.0f);
    EXPECT_EQ (engine.getNumInputs(), 1);
    EXPECT_EQ (engine.getNumOutputs(), 3);
    EXPECT_EQ (engine.getOutputChannelCountForType (0), 3);

    // A second rate of 0 is no change: 1 is stored both times.
    listener.log.clear();
    // If the raw 0 were compared with the stored 1, this call would count as a rate change and log
    // latency news as well.
    engine.reconfigure (1, 3, false, 0.0);
    EXPECT_EQ (listener.log, (Log { "configuration" }));

    engine.prepare (128, 2, 2, 44100.0);
    ASSERT_NE (engine.getOutputBank(), nullptr);
    ASSERT_NE (engine.getSidechainBank(), nullptr);
    EXPECT_EQ (engine.getOutputBank()->getNumChannels(), 2);
    EXPECT_EQ (engine.getSidechainLoudnessRange().first, engine.getSidechainBank());
    EXPECT_EQ (engine.getSampleRate(), 44100.0f);
    // No block has been processed since prepare, so the count starts at zero.
    EXPECT_EQ (engine.getGainBlockCount(), 0);
}

TEST_F (PreparedEngine, HistoryLengthInBlocksAndDisplayStep)
{
    engine.prepare (512, 2, 2, 48000.0);

    {
        // The braces end this access before the routed change below, which needs the history
        // itself.
        const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
        // 10 s * 48000 / 512 = 937.5, rounded down to 937 blocks.
        EXPECT_EQ (access->getHistoryBlocks(), 937);
        EXPECT_EQ (access->getDisplayStep(), 2);
        EXPECT_EQ (access->getRing (1, 0, MEASUREMENT_TYPE_SOURCE, false)->values.size(), 937u);
    }

    // Shorter than one block: one block, display step 1.
    engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, nullptr, 0.001f);
    const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
    // 0.001 s is 48 samples, less than a tenth of a block; rounding down would give 0, so the
    // length is held at 1.
    EXPECT_EQ (access->getHistoryBlocks(), 1);
    EXPECT_EQ (access->getDisplayStep(), 1);
}

TEST_F (PreparedEngine, ShorteningTheHistoryDropsValuesUnlessHeld)
{
    // Both passes use the same engine, so the second one has to start from an emptied history.
    for (const bool hold : { false, true })
    {
        engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, hold, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, true, nullptr, 10.0f);
        engine.prepare (512, 1, 1, 48000.0);
        // Forced, because an unforced call with the same setup would rebuild nothing and the
        // counts of the first pass would add to the 900 expected below.
        engine.reconfigure (1, 1, true, 48000.0);
        // 900 is below the 937 blocks of the 10 s window, so no value has fallen out before the
        // length changes.
        deliverLevels (900, -20.0f);
        ASSERT_EQ (sourceTotal(), 900);

        // 1 s: 93 blocks; the ring keeps fewer than that plus the padding.
        engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, nullptr, 1.0f);
        // With hold off, values that leave the ring also leave the histogram. With hold on, the
        // ring shortens but the 900 counts stay.
        EXPECT_EQ (sourceTotal(), hold ? 900 : 92) << "hold " << hold;
    }
}

TEST_F (PreparedEngine, ClearedRingsNeverUncountNewValues)
{
    engine.prepare (512, 1, 1, 48000.0);
    deliverLevels (900, -20.0f);

    // A clearing resize with a new capacity: the old values must not come back out of the
    // ring later and take counts of new values in the same bin with them.
    engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, true, nullptr, 5.0f);
    // Adding 1 modulo 10 guarantees a value other than the current one, so the change is routed.
    // That one route also applies the length of 5 s stored silently above.
    engine.setInt (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE, (engine.getInt (PLUGIN_PARAM_INT_FFT_WINDOW_SIZE) + 1) % 10, false);
    EXPECT_EQ (sourceTotal(), 0);

    deliverLevels (300, -20.0f);
    // The level equals the one from before the clearing, so both would share a bin. If old values
    // were still in the ring, pushing them out would lower this total below 300.
    EXPECT_EQ (sourceTotal(), 300);

    deliverLevels (300, -20.0f);
    // 5 s * 48000 / 512 = 468.75, so 468 blocks fit; of the 600 values pushed, the oldest 132 have
    // left the count.
    EXPECT_EQ (sourceTotal(), 468); // the window of 468 blocks
}

TEST_F (PreparedEngine, RestartKeepsChannelKindsAndClearsTheLimiterMeter)
{
    const auto surround = juce::AudioChannelSet::create5point1();
    engine.prepare (512, 6, 6, 48000.0);
    // Set after prepare, since the channel kinds are written into the banks that prepare builds.
    engine.setHostChannelSet (surround);

    const auto lfe = static_cast<int> (juce::AudioChannelSet::LFE);
    ASSERT_NE (engine.getOutputBank(), nullptr);
    const auto lfeChannel = surround.getChannelIndexForType (juce::AudioChannelSet::LFE);
    EXPECT_EQ (engine.getOutputBank()->getChannelType (lfeChannel), lfe);

    // A nonzero reduction is planted so that the zero expected after the restart proves a reset.
    engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -3.0f);
    engine.restartMeasurements();

    EXPECT_EQ (engine.getOutputBank()->getChannelType (lfeChannel), lfe);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
    // The qualified name picks the field of this one base class of the engine; -1 means that no
    // channel is held.
    EXPECT_EQ (engine.LoudnessLimiterMeterFeature::channel, -1);
    EXPECT_EQ (engine.getDisplayReductionDb(), 0.0f);
}

TEST_F (PreparedEngine, CompanionFollowsSidechainAndType)
{
    engine.prepare (512, 2, 2, 48000.0);
    // Gives the companion's type, or -1 when there is none. The access lasts for one call, so the
    // routed changes between calls can take the history.
    auto companionType = [this]
    {
        const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
        return access->companion != nullptr ? access->companion->type : -1;
    };

    engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, false, false);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, true, false);
    // Asking for the companion is not enough: without the sidechain none is made.
    EXPECT_EQ (companionType(), -1);

    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, true);
    engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true, false);
    // The type was stored silently; switching the sidechain on creates the companion with it.
    EXPECT_EQ (companionType(), 1);

    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 2, false);
    EXPECT_EQ (companionType(), 2);
}

// While the sidechain drives the detection, the companion curve shows the main input: its ring
// and histogram take the main input's level, not the sidechain's.
TEST_F (PreparedEngine, CompanionHoldsTheMainInputWhileTheSidechainDetects)
{
    constexpr int numBlocks = 120;
    // 20 * log10 (0.5 / 0.005) = 40 dB.
    constexpr float mainGain = 0.5f, sidechainGain = 0.005f; // 40 dB apart

    // Runs the same signal through either engine, so that the sidechain setting is what differs
    // between them.
    const auto run = [] (Loudness& e, bool sidechain)
    {
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, true);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, true, false);
        e.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, sidechain, false);
        e.prepare (512, 2, 2, 48000.0);

        juce::AudioBuffer<float> input (2, 512), detector (2, 512), output (2, 512);
        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    // The sample index runs on across blocks, so the sine has no jump at block
                    // edges that would disturb the level.
                    const auto x = std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (b * 512 + i) / 48000.0);
                    input.setSample (ch, i, mainGain * static_cast<float> (x));
                    detector.setSample (ch, i, sidechainGain * static_cast<float> (x));
                }

            e.process (2, 2, input, sidechain ? detector : input, output, static_cast<std::int64_t> (b) * 512, false);
        }

        const PluginLocked<LoudnessHistory>::Access access (e.getHistory());
        // Processing leaves its levels in a queue; they must be drained before rings and
        // histograms are read.
        access->measurements.drainLevelQueue (true, 0.0);
    };

    run (engine, true);
    // This engine lies outside the fixture, so block size and budgets are repeated here; unequal
    // blocks would make the two levels incomparable.
    Loudness mainOnly;
    mainOnly.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    mainOnly.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 512.0f);
    mainOnly.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
    mainOnly.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, 0.0f);
    mainOnly.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
    mainOnly.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 0.0f);
    run (mainOnly, false);

    // The main input's momentary level, measured by an engine that detects on it.
    float mainLevel = 0.0f;
    {
        const PluginLocked<LoudnessHistory>::Access reference (mainOnly.getHistory());
        EXPECT_EQ (reference->companion, nullptr);
        const auto* ring = reference->getRing (0, 0, MEASUREMENT_TYPE_SOURCE, false);
        ASSERT_NE (ring, nullptr);
        ASSERT_FALSE (ring->values.empty());
        mainLevel = ring->values.back();
        ASSERT_TRUE (std::isfinite (mainLevel));
    }

    const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
    ASSERT_NE (access->companion, nullptr);
    ASSERT_EQ (access->companion->type, 0);

    for (int c = 0; c < 2; ++c)
    {
        const auto* ring = access->companion->rings[MEASUREMENT_TYPE_SOURCE].getRing (c);
        ASSERT_NE (ring, nullptr);
        // One value per processed block: a second feed from the sidechain would push more.
        EXPECT_EQ (ring->pushed, numBlocks) << c;
        EXPECT_NEAR (ring->values.back(), mainLevel, 0.1f) << c;

        // The range starts out inverted, so if the call wrote nothing, high would stay at minus
        // infinity and fail the check.
        auto low = std::numeric_limits<float>::infinity(), high = -low;
        access->companion->histograms.getPercentileRange (c, 0, MEASUREMENT_TYPE_SOURCE, low, high, 0.5f, 0.95f);
        EXPECT_NEAR (high, mainLevel, 0.1f) << c;
        EXPECT_GT (access->companion->histograms.getTotal (c, 0, MEASUREMENT_TYPE_SOURCE), numBlocks / 2) << c;

        // The detection ran on the sidechain, 40 dB below.
        const auto sidechainLevel = engine.getSidechainBank()->getMeasurement (c, static_cast<LoudnessWindowType> (0));
        EXPECT_NEAR (sidechainLevel, mainLevel - 40.0f, 0.5f) << c;
    }

    // Only the covered type reaches the companion.
    const auto before = access->companion->rings[MEASUREMENT_TYPE_SOURCE].getRing (0)->pushed;
    // Type 1 is offered while the companion covers type 0, so the push count must not move.
    access->measurements.applyCompanion (0, 1, -20.0f);
    EXPECT_EQ (access->companion->rings[MEASUREMENT_TYPE_SOURCE].getRing (0)->pushed, before);
}

TEST_F (PreparedEngine, KaiserBetaRebuildsTheHistoryWhileBlocksRun)
{
    engine.prepare (512, 1, 1, 48000.0);
    deliverLevels (900, -20.0f);
    ASSERT_GT (sourceTotal(), 0);

    // The route takes the engine mutex and then the history mutex, as the block routine does.
    std::atomic<bool> stop { false };
    std::thread audio ([this, &stop]
    {
        juce::AudioBuffer<float> buffer (1, 512);
        buffer.clear();

        // Silence is enough here: the point is that process and the rebuilds compete for the same
        // locks. If they took them in opposite orders, the test would hang.
        while (! stop.load())
            engine.processInPlace (1, 1, buffer, -1, false);
    });

    // Beta runs through 2, 3, 4, 5, 6 and starts over, so neighbouring values differ and each step
    // is a real change.
    for (int i = 0; i < 20; ++i)
        engine.setFloat (PLUGIN_PARAM_FLOAT_KAISER_BETA, false, nullptr, 2.0f + static_cast<float> (i % 5));

    stop.store (true);
    audio.join();

    // A clearing rebuild: the values and their counts go together.
    deliverLevels (900, -20.0f);
    // The audio thread has been joined, so the counts are exact from here on; 9 differs from the
    // loop's last value, 6.
    engine.setFloat (PLUGIN_PARAM_FLOAT_KAISER_BETA, false, nullptr, 9.0f);
    EXPECT_EQ (sourceTotal(), 0);
    deliverLevels (300, -20.0f);
    EXPECT_EQ (sourceTotal(), 300);
}

// Rebuilds on two threads tell their listeners after the block lock is released, so their news
// can cross: however they interleave, the last latency a listener hears is the one in force.
TEST_F (PreparedEngine, ConcurrentRebuildsLeaveListenersWithTheLatencyInForce)
{
    // A budget in milliseconds: the two threads' rates give two latencies.
    engine.removeListener (&listener);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, true);
    // 20 ms are 882 samples at 44100 Hz, 2 blocks plus one, or 1536. At 96000 Hz they are 1920
    // samples, 4 blocks plus one, or 2560.
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, true, nullptr, 20.0f);
    engine.prepare (256, 2, 2, 48000.0);

    // The first listener holds the round's first news until the other rebuild has moved the
    // latency, and a little longer: the widest gap between a rebuild and what its listeners hear.
    struct Slow : LoudnessListener
    {
        explicit Slow (Loudness& e) : engine (e) {}

        void latencyChanged (std::int32_t samples) override
        {
            // The exchange lets exactly one call per round through to the wait, even when both
            // threads call at once.
            if (! hold.exchange (false))
                return;

            // The deadline ends the wait if the latency does not move, so a failure shows up as a
            // stale result and not as a hang.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (engine.getReportedLatency() == samples && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        Loudness& engine;
        std::atomic<bool> hold { false };
    } slow { engine };

    struct Last : LoudnessListener
    {
        void latencyChanged (std::int32_t samples) override { heard.store (samples); }
        std::atomic<std::int32_t> heard { -1 };
    } last;

    engine.addListener (&slow);
    engine.addListener (&last);
    int stale = 0;

    for (int round = 0; round < 8; ++round)
    {
        // The rates swap between the threads each round, so each thread gets to bring either
        // latency.
        const double rates[] = { 44100.0, 96000.0 };
        std::atomic<int> ready { 0 };
        slow.hold = true;
        const auto startTogether = [&]
        {
            // A barrier for two: each thread adds itself, then spins until both have arrived,
            // which makes the rebuilds overlap.
            for (++ready; ready.load() < 2;)
                std::this_thread::yield();
        };

        std::thread worker ([&] { startTogether(); engine.reconfigure (2, 2, true, rates[round % 2]); });
        std::thread host ([&] { startTogether(); engine.prepare (256 + round, 2, 2, rates[1 - round % 2]); });
        worker.join();
        host.join();

        ASSERT_GT (engine.getReportedLatency(), 0);
        // Compared after both joins, when no more news can be on its way. Rounds are summed up so
        // that one check reports how many went wrong.
        stale += last.heard.load() != engine.getReportedLatency() ? 1 : 0;
    }

    EXPECT_EQ (stale, 0);
    engine.removeListener (&slow);
    engine.removeListener (&last);
}

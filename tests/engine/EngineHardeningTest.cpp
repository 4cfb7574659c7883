/*
 * Runs a whole engine through bad samples, extreme budgets, odd host blocks and changes made on
 * the audio thread, and judges it by its output, its meters, its latency and the allocations
 * counted. The usual path is to configure, prepare, feed sine blocks that follow on from one
 * another, then check. Tests about threads run the blocks on a std::thread of their own, let the
 * engine's worker catch up by polling isPending, and read plain counters only after the join.
 * Tests that touch the shared visual settings save the old value first and put it back at the end.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// What a host or a stored state can send the engine: bad samples, unbounded budgets,
// odd block sizes, and structural changes delivered on the audio thread.

namespace
{
// Sample counts expected below follow from this rate: ten seconds is 480000 samples.
constexpr double rate = 48000.0;

// Selects unit 0 beside each value, so that a leftover unit cannot change what the number means;
// under it a block size of 256.0f reads back as 256 samples. The tests call this before prepare,
// so that the rows are built for these values.
void configure (Loudness& engine, float blockSize)
{
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, blockSize);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, 1024.0f);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, 0.0f);
}

// The phase comes from the absolute position, so consecutive blocks join without a step as long as
// the caller advances start by the block length. Each channel is shifted by one radian, which
// makes swapped or duplicated channels visible. The value is computed in double for either sample
// type.
template <typename Sample>
void fillSine (juce::AudioBuffer<Sample>& buffer, std::int64_t start)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, static_cast<Sample> (0.3 * std::sin (0.031 * static_cast<double> (start + i) + ch)));
}

// Returns a count instead of stopping at the first hit, so that a caller can add up the blocks of
// a run and compare the total with zero.
template <typename Sample>
int countNonFinite (const juce::AudioBuffer<Sample>& buffer)
{
    int n = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            n += std::isfinite (buffer.getSample (ch, i)) ? 0 : 1;
    return n;
}

// With no bank the result is NaN, so a caller's isfinite check fails for a missing bank just as it
// does for a spoilt measurement.
float momentary (Loudness& engine)
{
    // The bank measures the engine's current type.
    auto* bank = engine.getSidechainBankLocked();
    return bank != nullptr ? bank->getMeasurement (0, static_cast<LoudnessWindowType> (engine.getMeasurementType()))
                           : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

//==============================================================================
// One bad sample in the input: every path (audio, delay line, detector, monitor, meters)
// takes it as silence, in every detector-EQ monitor mode, in float and double.
TEST (EngineHardening, NonFiniteInputIsSilenceInEveryPath)
{
    // The kinds fail in different ways: a NaN makes every ordered comparison false and so can slip
    // past a clamp, while an infinity turns into a NaN once it is multiplied by zero or subtracted
    // from itself.
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    for (const auto bad : badValues)
    {
        // Each combination of value, mode and precision builds a new engine, so state spoilt in
        // one cannot reach the next.
        for (const int monitorMode : { 0, 1, 3, 4 })
        {
            for (const bool useDouble : { false, true })
            {
                SCOPED_TRACE (testing::Message() << "bad " << bad << " monitor " << monitorMode << " double " << useDouble);

                Loudness engine;
                configure (engine, 256.0f);
                engine.setInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE, monitorMode, true);
                // With a band switched on before prepare, the detector EQ has a filter to run the
                // bad sample through.
                engine.setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, true, true);
                engine.prepare (512, 2, 2, rate);

                juce::AudioBuffer<float> fb (2, 512);
                juce::AudioBuffer<double> db (2, 512);
                int nonFinite = 0;
                std::int64_t position = 0;

                // The bad sample lands at 20 * 512 + 100 = 10340. The 380 blocks after its own
                // would be about 4 seconds without it, less one: long enough for damage kept in a
                // delay line or a filter to come out, and far past the 400 ms of a momentary
                // window.
                for (int block = 0; block < 400; ++block, position += 512)
                {
                    if (useDouble)
                    {
                        fillSine (db, position);
                        // Written after the fill, which would otherwise overwrite it, and into
                        // channel 0 only.
                        if (block == 20)
                            db.setSample (0, 100, static_cast<double> (bad));
                        engine.processInPlaceDouble (2, 2, db, position, false);
                        nonFinite += countNonFinite (db);
                    }
                    else
                    {
                        fillSine (fb, position);
                        if (block == 20)
                            fb.setSample (0, 100, bad);
                        engine.processInPlace (2, 2, fb, position, false);
                        nonFinite += countNonFinite (fb);
                    }
                }

                EXPECT_EQ (nonFinite, 0);
                // The meters keep state of their own, so clean output alone would not show that
                // they stayed finite.
                EXPECT_TRUE (std::isfinite (momentary (engine))) << momentary (engine);
            }
        }
    }
}

// Bypass still passes finite input through unchanged, only delayed.
TEST (EngineHardening, BypassPassesFiniteInputUnchanged)
{
    Loudness engine;
    configure (engine, 256.0f);
    engine.prepare (512, 1, 1, rate);
    // Read after prepare, because the latency belongs to the configuration prepared there.
    const auto latency = engine.getLatencySamples();

    std::vector<float> in, out;
    juce::AudioBuffer<float> buffer (1, 512);
    std::int64_t position = 0;

    for (int block = 0; block < 40; ++block, position += 512)
    {
        fillSine (buffer, position);
        // The input is copied before the call, since processing in place overwrites it.
        in.insert (in.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        engine.processInPlace (1, 1, buffer, position, true);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    // The first latency samples of the output have no input to be compared with. From there on
    // out[i] must equal in[i - latency] bit for bit, so even a gain that only rounds differently
    // would fail.
    for (std::size_t i = static_cast<std::size_t> (latency); i < out.size(); ++i)
        ASSERT_EQ (out[i], in[i - static_cast<std::size_t> (latency)]) << i;
}

//==============================================================================
// Budgets and block sizes a host or a state can send: latency stays bounded, no throw.
TEST (EngineHardening, BudgetsAreBoundedAndLatencyNeverOverflows)
{
    struct Case { const char* name; int units; float samples, ms, num, den, attack; };
    // Each case aims at one conversion. 32/0.01 is 3200 beats, and 32/0 has no finite quotient. As
    // a float 2147483000 becomes 2147483008, just 639 below the largest int, so adding the 1024
    // samples of look-ahead in int would overflow. Converting an infinity or a NaN to int is
    // undefined in C++, so these have to be caught while still floating point.
    const Case cases[] = {
        { "look-ahead 32/0.01 beats", 2, 0.0f, 0.0f, 32.0f, 0.01f, 0.0f },
        { "look-ahead 32/0 beats", 2, 0.0f, 0.0f, 32.0f, 0.0f, 0.0f },
        { "attack budget near int max", 0, 0.0f, 0.0f, 1.0f, 4.0f, 2147483000.0f },
        { "attack budget 1e9", 0, 0.0f, 0.0f, 1.0f, 4.0f, 1.0e9f },
        { "attack budget infinite", 0, 0.0f, 0.0f, 1.0f, 4.0f, std::numeric_limits<float>::infinity() },
        { "attack budget NaN", 0, 0.0f, 0.0f, 1.0f, 4.0f, std::numeric_limits<float>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Loudness engine;
        configure (engine, 512.0f);
        // Overrides the unit set by configure: 2 makes the beat fraction count, while the attack
        // cases stay on 0 and keep the look-ahead of 1024.
        engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, c.units, true);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, true, nullptr, c.num);
        engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN, true, nullptr, c.den);
        // The attack budget registers no range: the table keeps what a state sends.
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, c.attack);

        EXPECT_NO_THROW (engine.prepare (512, 2, 2, rate));

        // At 48 kHz, 3000 ms is 144000 samples, so the largest of the three limits named below is
        // the ten seconds.
        const auto maxBudget = engine.getMaxBudgetSamples();
        EXPECT_EQ (maxBudget, 480000); // ten seconds at 48 kHz beat 65536 samples and 3000 ms
        EXPECT_LE (engine.getLookaheadBudget(), maxBudget);
        EXPECT_LE (engine.getAttackBudgetSamples(), maxBudget);
        EXPECT_GT (engine.getLatencySamples(), 0);
        // Both budgets may reach the limit at once, and two host blocks are allowed on top: 2 *
        // 480000 + 2 * 512 = 961024, well inside an int.
        EXPECT_LE (engine.getLatencySamples(), 2 * maxBudget + 2 * 512);
        EXPECT_FALSE (engine.hasPreparationFailed());

        juce::AudioBuffer<float> buffer (2, 512);
        fillSine (buffer, 0);
        // Processing a block shows that the bounded sizes can be run, not only reported.
        EXPECT_NO_THROW (engine.processInPlace (2, 2, buffer, 0, false));
    }
}

// The blocks sent hold 64 samples, more than any size announced here, so the engine must also cope
// with a host that exceeds its own maximum. A negative size must not survive as a negative
// maximum.
TEST (EngineHardening, OddHostBlockSizesNeverThrow)
{
    for (const int maxBlock : { -4096, -1, 0, 1, 7 })
    {
        SCOPED_TRACE (maxBlock);
        Loudness engine;
        configure (engine, 256.0f);
        EXPECT_NO_THROW (engine.prepare (maxBlock, 2, 2, rate));
        EXPECT_GE (engine.getMaxHostBlockSize(), 0);

        juce::AudioBuffer<float> buffer (2, 64);
        for (int block = 0; block < 50; ++block)
        {
            fillSine (buffer, block * 64);
            EXPECT_NO_THROW (engine.processInPlace (2, 2, buffer, block * 64, false));
        }

        EXPECT_EQ (countNonFinite (buffer), 0);
    }
}

// The sanitizers' allocators abort on a request no memory can hold instead of failing it.
#if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
// Rows no memory can hold: the rebuild reports failure and audio passes through.
TEST (EngineHardening, AllocationFailureAtPreparationPassesAudioThrough)
{
    Loudness engine;
    configure (engine, 256.0f);

    {
        // Address space for a little more than the process holds now, whatever the machine.
        rlimit old {};
        // The old limit is read before anything is changed, and a failure here ends the test with
        // the process untouched.
        ASSERT_EQ (getrlimit (RLIMIT_AS, &old), 0);
        long pages = 0;
        // The first field of statm is the total program size in pages, hence the multiplication by
        // the page size below.
        std::ifstream ("/proc/self/statm") >> pages;
        rlimit tight = old;
        // The allowance is 2^27 bytes, or 128 MiB. One float row of the 2^25 samples requested
        // below would take 4 * 2^25 bytes, which is all of it. Only the soft limit is lowered; the
        // hard one stays, so the process may raise it again.
        tight.rlim_cur = static_cast<rlim_t> (pages) * static_cast<rlim_t> (sysconf (_SC_PAGESIZE)) + (rlim_t (1) << 27);
        ASSERT_EQ (setrlimit (RLIMIT_AS, &tight), 0);

        EXPECT_NO_THROW (engine.prepare (1 << 25, 2, 2, rate));
        // Restored before the checks and the buffers below, which need memory themselves.
        setrlimit (RLIMIT_AS, &old);
    }

    EXPECT_TRUE (engine.hasPreparationFailed());
    // Audio that passes through is not delayed, so the latency reported must be zero; the
    // comparison below relies on it by using the same index on both sides.
    EXPECT_EQ (engine.getLatencySamples(), 0);

    juce::AudioBuffer<float> input (2, 256), output (2, 256);
    fillSine (input, 0);
    // A separate output makes the pass-through copy: in place, an engine that did nothing at all
    // would look the same.
    engine.process (2, 2, input, input, output, 0, false);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (output.getSample (1, i), input.getSample (1, i));

    // A sane configuration afterwards works again.
    engine.prepare (256, 2, 2, rate);
    // The failure must not stick: a later prepare that succeeds clears it.
    EXPECT_FALSE (engine.hasPreparationFailed());
    EXPECT_GT (engine.getLatencySamples(), 0);
}
#endif

//==============================================================================
// A later prepare with a larger host block rebuilds the rows for it: no growth on the audio thread.
TEST (EngineHardening, LargerHostBlockResizesTheRows)
{
    Loudness engine;
    configure (engine, 256.0f);
    // The two calls differ only in the host block, 128 and then 4096, so the second must not be
    // taken for a repeat of the first.
    engine.prepare (128, 2, 2, rate);
    engine.prepare (4096, 2, 2, rate);

    juce::AudioBuffer<float> buffer (2, 4096);
    std::int64_t position = 0;

    std::size_t allocations = 0;
    for (int block = 0; block < 40; ++block, position += 4096)
    {
        fillSine (buffer, position);
        // Starts after the sine is written, so that only the engine's own work is counted.
        const ScopedAllocationCounter counter;
        engine.processInPlace (2, 2, buffer, position, false);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0u);
}

// Halves round away from zero: 32 / 64 = 0.5 gives 1, and -96 / 64 = -1.5 gives -2, while 31 / 64
// and -1 / 64 give 0. A block size of zero gives index 0 instead of a division. The last position
// does not fit in 32 bits, though its index does: 3000000000 / 512 = 5859375.
TEST (EngineHardening, BlockIndexRoundsToTheNearestBlock)
{
    struct Case { std::int64_t position; int blockSize; int expected; };
    const Case cases[] = { { -1, 64, 0 }, { 0, 64, 0 }, { 31, 64, 0 }, { 32, 64, 1 }, { 95, 64, 1 }, { 96, 64, 2 },
                           { -96, 64, -2 }, { 1000, 0, 0 }, { 3000000000LL, 512, 5859375 } };

    for (const auto& c : cases)
        EXPECT_EQ (Loudness::getBlockIndex (c.position, c.blockSize), c.expected) << c.position << " / " << c.blockSize;
}

//==============================================================================
namespace
{
// Which threads ran a rebuild.
struct RebuildThreads : LoudnessListener
{
    // The latency itself is ignored; what counts is the thread that makes the call. The lock is
    // needed because that thread may report while another reads the list.
    void latencyChanged (std::int32_t) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        threads.push_back (std::this_thread::get_id());
    }

    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<std::thread::id> get()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threads;
    }

    std::mutex mutex;
    std::vector<std::thread::id> threads;
};

// The clock belongs to the calling thread, so both readings of a difference must be taken on the
// same one; time spent asleep or on the worker does not count. For example, 2 s and 500000 ns give
// 2000500.
double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1.0e6 + static_cast<double> (t.tv_nsec) / 1.0e3;
}
} // namespace

// An optimised file's timeline written by a realtime audio thread: the target and output columns
// of the type it measures are missing, so the audio thread leaves them to the worker, allocates
// nothing, and writes the type's levels once they are made.
TEST (EngineHardening, AnOptimisedTimelineGetsTheColumnsOfAMeasuredTypeFromTheWorker)
{
    // The message manager is only looked up, not created: the test program must already have one.
    ASSERT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    Loudness engine;
    configure (engine, 256.0f);
    engine.prepare (512, 2, 2, rate);
    const auto type = engine.getMeasurementType();

    {
        // The inner scope ends this access before any block runs, so the test does not hold the
        // analysis state while the engine needs it.
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        ASSERT_TRUE (analysis->analysisTimeline.initialize (2, 4000));
    }

    // Takes an access of its own on each call, so it is called only where the caller holds none:
    // on the audio thread between blocks, and after the join before the long access is taken.
    const auto columnsMade = [&engine, type]
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        return analysis->analysisTimeline.hasColumns (MEASUREMENT_TYPE_TARGET, type)
               && analysis->analysisTimeline.hasColumns (MEASUREMENT_TYPE_OUTPUT, type);
    };

    engine.setPlaybackState (PluginPlaybackState::Playing);

    std::size_t allocations = 0;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        std::int64_t position = 0;

        // Counted from the first block on.
        const auto blocks = [&] (int count)
        {
            // The position is shared by all calls of this lambda, so the three runs form one
            // unbroken signal.
            for (int i = 0; i < count; ++i, position += 512)
            {
                fillSine (buffer, position);
                const ScopedAllocationCounter counter;
                engine.processInPlace (2, 2, buffer, position, false);
                allocations += counter.getCount();
            }
        };

        blocks (20);
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_OPTIMIZED);
        // Checked at once after the switch: changing the state must not make the columns by
        // itself. The next 20 blocks then run with them missing.
        EXPECT_FALSE (columnsMade());
        blocks (20);

        // The wait is bounded at 2000 sleeps of 1 ms, so a stuck worker leads to failed checks
        // below and not to a test that hangs.
        for (int wait = 0; wait < 2000 && engine.getStructuralWork().isPending(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        blocks (20);
    });
    // The allocation count is a plain variable written by the audio thread; the join makes it
    // valid to read here.
    audio.join();

    // Confirms that the blocks were measured as an optimised file's; without that, zero
    // allocations would prove nothing about this path.
    EXPECT_EQ (engine.getMeasurementSourceMode (10), MEASUREMENT_SOURCE_FILE_OPTIMISED);
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (columnsMade());

    // Held to the end of the test. It is declared after the engine and therefore let go before the
    // engine is destroyed.
    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
    int finite = 0;

    // Blocks without a level read as non-finite. The columns appear only part of the way through
    // the run, so the check asks for at least one finite level, not for all.
    for (int b = 0; b < analysis->analysisTimeline.getBlockCount(); ++b)
        finite += std::isfinite (analysis->analysisTimeline.getSlotChecked (b, type, 0)[MEASUREMENT_TYPE_OUTPUT]) ? 1 : 0;

    EXPECT_GT (finite, 0);
}

// The first block after a preparation for each channel layout up to 7.1.4, and a loudness-type
// switch there, neither allocate nor release on the audio thread: live, and while an optimised
// file's timeline takes the levels.
TEST (EngineHardening, TheFirstBlockOfEveryLayoutAndATypeSwitchAllocateNothing)
{
    ASSERT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    using Set = juce::AudioChannelSet;
    // The layouts grow from 1 to 12 channels and share one engine per pass, so each preparation
    // has to replace rows built for fewer channels; the second pass starts again with a new
    // engine.
    const Set layouts[] = { Set::mono(), Set::stereo(), Set::createLCR(), Set::quadraphonic(), Set::create5point0(),
                            Set::create5point1(), Set::create7point0(), Set::create7point1(), Set::create7point1point2(),
                            Set::create7point1point4() };

    // Gives up after 2000 sleeps without reporting it, so a worker that never finishes shows only
    // in the checks that follow.
    const auto settle = [] (Loudness& engine)
    {
        for (int wait = 0; wait < 2000 && engine.getStructuralWork().isPending(); ++wait)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    for (const auto optimised : { false, true })
    {
        Loudness engine;
        configure (engine, 256.0f);

        for (const auto& layout : layouts)
        {
            const auto channels = layout.size();
            const auto name = layout.getDescription() + (optimised ? ", optimised file" : ", live");
            // The previous layout ended on short-term. Without going back to momentary, the switch
            // measured below would change nothing from the second layout on.
            engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);
            engine.setHostChannelSet (layout);
            engine.prepare (512, channels, channels, rate);
            // Lets work left over from the preparation end first, so that the first block is
            // measured on a settled engine.
            settle (engine);

            if (optimised)
            {
                {
                    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
                    ASSERT_TRUE (analysis->analysisTimeline.initialize (channels, 4000));
                    // The mask has one bit per type, so type 3 would give 8. Only the current
                    // type's columns are asked for here, not those of the type switched to later.
                    LoudnessTimelineUpdates::makeFileColumns (analysis->analysisTimeline, 1u << engine.getMeasurementType());
                }

                engine.setPlaybackState (PluginPlaybackState::Playing);
                engine.setOptimizationState (LOUDNESS_OPTIMIZATION_OPTIMIZED);
                settle (engine);
            }

            // Index 0 holds allocations and index 1 releases. The audio thread writes them, and
            // they are read after the join.
            std::size_t first[2] {}, switched[2] {};
            std::thread audio ([&]
            {
                juce::AudioBuffer<float> buffer (channels, 512);
                std::int64_t position = 0;

                // The change runs inside the counted span, together with the block that first
                // meets it. The std::function is built by the caller before the counter starts, so
                // its own storage is not counted.
                const auto counted = [&] (std::size_t (&counts)[2], const std::function<void()>& before)
                {
                    fillSine (buffer, position);
                    const ScopedAllocationCounter counter;
                    before();
                    engine.processInPlace (channels, channels, buffer, position, false);
                    counts[0] = counter.getAllocations();
                    counts[1] = counter.getReleases();
                    position += 512;
                };

                counted (first, [] {});

                // These blocks are not counted; they separate the cost of the first block from
                // that of the switch.
                for (int i = 0; i < 8; ++i, position += 512)
                {
                    fillSine (buffer, position);
                    engine.processInPlace (channels, channels, buffer, position, false);
                }

                counted (switched, [&engine] { engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM, false); });
            });
            audio.join();
            // The switch may leave work for the worker, which should end before the next layout is
            // prepared.
            settle (engine);

            EXPECT_EQ (first[0], 0u) << name;
            EXPECT_EQ (first[1], 0u) << name;
            EXPECT_EQ (switched[0], 0u) << name << ", type switch";
            EXPECT_EQ (switched[1], 0u) << name << ", type switch";

            engine.setPlaybackState (PluginPlaybackState::Stopped);
            engine.finishOptimizing();
        }
    }
}

// Structural changes delivered on the audio thread (as JUCE's VST3 wrapper delivers host
// changes inside process) only flag: the worker rebuilds, the audio thread allocates
// nothing and runs no rebuild, and the blocks copy through until the rebuild is done.
TEST (EngineHardening, StructuralChangesOnTheAudioThreadOnlyFlag)
{
    ASSERT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    Loudness engine;
    configure (engine, 256.0f);
    engine.prepare (512, 2, 2, rate);
    RebuildThreads rebuilds;
    // Added after the first prepare, so that a rebuild made by that call on the test's own thread
    // is not recorded.
    engine.addListener (&rebuilds);

    struct Change { const char* name; std::function<void (bool)> apply; };
    // Each entry has two different values, and the rounds alternate between them, so applying one
    // again is a real change. The last round passes false, which leaves the block size at 256 for
    // the final check.
    const Change changes[] = {
        { "enableGainCorrection", [&] (bool on) { engine.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, on, false); } },
        { "historyLengthSecs", [&] (bool on) { engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, nullptr, on ? 7.0f : 11.0f); } },
        { "sidechain", [&] (bool on) { engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, on, false); } },
        { "blockSize", [&] (bool on) { engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, on ? 512.0f : 256.0f); } },
        { "loudnessTypeV2", [&] (bool on) { engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, on ? 1 : 0, false); } },
    };

    std::size_t changeAllocations = 0, blockAllocations = 0, ordinaryAllocations = 0;
    double changeCpu = 0.0, ordinaryCpu = 0.0;
    std::thread::id audioThreadId;

    std::thread audio ([&]
    {
        audioThreadId = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (2, 512);
        std::int64_t position = 0;

        auto block = [&]
        {
            fillSine (buffer, position);
            engine.processInPlace (2, 2, buffer, position, false);
            position += 512;
        };

        // Brings the engine past its first blocks before anything is measured.
        for (int i = 0; i < 20; ++i)
            block();

        // Four rounds of five changes make 20 measurements of each kind, which is the divisor of
        // the averages below.
        for (int round = 0; round < 4; ++round)
        {
            for (const auto& change : changes)
            {
                {
                    // An ordinary block is measured right before each change, as the baseline for
                    // the cost of the change.
                    const auto start = threadCpuMicroseconds();
                    const ScopedAllocationCounter counter;
                    block();
                    ordinaryAllocations += counter.getCount();
                    ordinaryCpu += threadCpuMicroseconds() - start;
                }

                {
                    const auto start = threadCpuMicroseconds();
                    const ScopedAllocationCounter counter;
                    change.apply (round % 2 == 0);
                    changeAllocations += counter.getCount();
                    block();
                    // The counter runs on from the change, so this sum includes the change's
                    // allocations as well as the block's; both sums must be zero.
                    blockAllocations += counter.getCount();
                    changeCpu += threadCpuMicroseconds() - start;
                }

                // Let the worker catch up before the next change.
                for (int wait = 0; wait < 2000 && engine.getStructuralWork().isPending(); ++wait)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                // Runs the rebuilt engine for a few uncounted blocks, so that the next baseline is
                // an ordinary block again.
                for (int i = 0; i < 4; ++i)
                    block();
            }
        }
    });

    audio.join();

    for (int wait = 0; wait < 2000 && engine.getStructuralWork().isPending(); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Removed only after the wait, so that late rebuilds are still recorded, and before the end of
    // the test, where the listener is destroyed ahead of the engine that points to it.
    engine.removeListener (&rebuilds);

    EXPECT_EQ (ordinaryAllocations, 0u);
    EXPECT_EQ (changeAllocations, 0u);
    EXPECT_EQ (blockAllocations, 0u);
    // Without a run of the worker and at least one recorded thread, the loop below would pass with
    // nothing to compare.
    EXPECT_GT (engine.getStructuralWork().getRunCount(), 0u);

    const auto threads = rebuilds.get();
    EXPECT_FALSE (threads.empty());
    for (const auto& id : threads)
        EXPECT_NE (id, audioThreadId);

    // The thread-CPU clock counts only the audio thread's own work.
    RecordProperty ("ordinaryBlockCpuMicroseconds", std::to_string (ordinaryCpu / 20.0));
    // The times are reported but not checked, because they depend on the machine.
    RecordProperty ("structuralChangeAndBlockCpuMicroseconds", std::to_string (changeCpu / 20.0));
    std::cout << "audio thread CPU per ordinary block " << ordinaryCpu / 20.0 << " us, per structural change and block "
              << changeCpu / 20.0 << " us\n";

    // The last change has reached the engine.
    EXPECT_EQ (engine.getBlockSizeSamples(), 256);
}

// The detector-EQ smoothing glides over many blocks; every step reaches the meter banks,
// not only the one that followed the parameter change.
TEST (EngineHardening, DetectorEQGlideReachesTheMeterBanks)
{
    Loudness engine;
    configure (engine, 256.0f);
    // Switched on before prepare, so that the frequency is the only thing that changes once blocks
    // run.
    engine.setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, true, false);
    engine.prepare (512, 1, 1, rate);

    juce::AudioBuffer<float> buffer (1, 512);
    std::int64_t position = 0;
    auto block = [&]
    {
        fillSine (buffer, position);
        engine.processInPlace (1, 1, buffer, position, false);
        position += 512;
    };

    for (int i = 0; i < 20; ++i)
        block();

    engine.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ, false, nullptr, 1000.0f);

    std::vector<float> seen;
    for (int i = 0; i < 400; ++i)
    {
        block();
        const auto frequency = engine.getSidechainBankLocked()->getDetectorEQ().getSettings().lowPassFreq;
        // Stores a value only when it differs from the last one, so the size of the list counts
        // the steps and not the blocks.
        if (seen.empty() || seen.back() != frequency)
            seen.push_back (frequency);
    }

    // A jump would leave one value, or two if it came a block late; more than three means that the
    // bank followed the glide. The last value may still be on its way, hence the tolerance of 50
    // around 1000.
    EXPECT_GT (seen.size(), 3u);
    EXPECT_NEAR (seen.back(), 1000.0f, 50.0f);
}

//==============================================================================
TEST (EngineReset, KeepRangeParametersOnResetTable)
{
    // The kind says which table the index belongs to: 0 for int, 1 for float and 2 for bool
    // parameters. The same number means another parameter in another table, so neither is enough
    // alone.
    struct Case { int kind, index; bool visuals, expected; };
    // The history length is listed under both settings because its answer depends on them: kept
    // while presets do not load visuals, reset when they do.
    const Case cases[] = {
        { 0, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, false, true }, { 0, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, true, false },
        { 0, PLUGIN_PARAM_INT_DELTA_FIELD_TYPE, false, true },        { 0, PLUGIN_PARAM_INT_DYNAMICS_TYPE, true, true },
        { 0, PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, true, true },  { 0, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, false, false },
        { 1, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, true },        { 1, PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, true, true },
        { 1, PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, true, true },  { 1, PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE, true, true },
        { 1, PLUGIN_PARAM_FLOAT_TARGET_TOLERANCE, true, true },       { 1, PLUGIN_PARAM_FLOAT_SECONDARY_TOLERANCE, true, true },
        { 1, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, true },   { 1, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, true, false },
        { 1, PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, false },           { 1, PLUGIN_PARAM_FLOAT_KNEE, true, false },
        { 2, PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false },            { 2, 0, true, false },
    };

    // Returns the value it replaces, so that the caller can restore it. The access ends with the
    // call, before keepRangeParametersOnReset runs.
    auto setVisuals = [] (bool on)
    {
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        const auto old = access->loadPresetVisuals;
        access->loadPresetVisuals = on;
        return old;
    };

    const auto saved = setVisuals (true);

    for (const auto& c : cases)
    {
        setVisuals (c.visuals);
        EXPECT_EQ (Loudness::keepRangeParametersOnReset (c.kind, c.index), c.expected)
            << c.kind << ", " << c.index << ", visuals " << c.visuals;
    }

    // The setting is shared beyond this test. The checks above use EXPECT, which carries on after
    // a failure, so this line is still reached.
    setVisuals (saved);
}

// Phase 0 has no analysis to forget: the analysis reset leaves the timeline alone, and a
// reset of the parameters ends the display's parameter hint.
TEST (EngineReset, AnalysisResetInPhaseZeroKeepsTheTimeline)
{
    Loudness engine;
    configure (engine, 256.0f);
    engine.prepare (512, 1, 1, rate);

    juce::AudioBuffer<float> buffer (1, 512);
    for (int block = 0; block < 50; ++block)
    {
        fillSine (buffer, block * 512);
        engine.processInPlace (1, 1, buffer, block * 512, false);
    }

    auto* timeline = engine.waitForTimeline();
    ASSERT_NE (timeline, nullptr);
    // Naming the engine itself must lead to the same timeline as naming none.
    EXPECT_EQ (timeline, engine.waitForTimeline (&engine));
    // The count is copied now, since the pointer leads to the live timeline and would show its
    // state after the reset.
    const auto blocks = timeline->getBlockCount();

    // A precondition: in another phase the reset below would be a different case.
    ASSERT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_IDLE);
    engine.resetAnalysis();
    EXPECT_EQ (engine.waitForTimeline()->getBlockCount(), blocks);

    // Comes before the parameter change, so that the change can set the hint.
    engine.endDisplayHintSuppression();
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 3.0f);
    // Must hold first, or the -1 expected after the reset could have been there all along.
    ASSERT_EQ (engine.getDisplayHintValue(), PLUGIN_PARAM_FLOAT_KNEE);
    engine.reset (true, false, true);
    EXPECT_EQ (engine.getDisplayHintValue(), -1);
}

// A file's measured ranges reach the distribution ranges only where neither "loadPresetRanges" nor
// the loaded preset keeps the preset's own.
TEST (EngineRanges, MeasuredRangesWaitForTheLoadPresetRangesSetting)
{
    // Reads the old value and stores the new one within a single access, so no other holder can
    // come in between.
    auto setLoadRanges = [] (bool on)
    {
        const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
        return std::exchange (access->loadPresetRanges, on);
    };

    const auto saved = setLoadRanges (false);

    for (const auto loadRanges : { true, false })
    {
        SCOPED_TRACE (loadRanges);
        Loudness engine;
        engine.prepare (512, 2, 2, 48000.0);
        engine.reconfigure (2, 2, true, 48000.0);
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
        // The measured range of -40 to -20 differs from the distribution range of -30 to -29 at
        // both ends, so each end shows on its own which of the two was used.
        setRangeLowerForType (engine.measuredRanges, 13, -1, -40.0f);
        setRangeUpperForType (engine.measuredRanges, 13, -1, -20.0f);
        setRangeLowerForType (engine.distributionBounds, 13, -1, -30.0f);
        setRangeUpperForType (engine.distributionBounds, 13, -1, -29.0f);

        // Set only now, right before the call that depends on it, so that the preparation above
        // runs under the previous setting.
        setLoadRanges (loadRanges);
        engine.applyMeasuredRanges (13, -1);
        const auto bounds = engine.distributionBounds.at (0).pairs[1];
        // With the setting on, the preset's -30 and -29 stay; with it off, the measured -40 and
        // -20 replace them.
        EXPECT_EQ (bounds.first, loadRanges ? -30.0f : -40.0f);
        EXPECT_EQ (bounds.second, loadRanges ? -29.0f : -20.0f);
    }

    setLoadRanges (saved);
}

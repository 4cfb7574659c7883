#include "AnalysisTestSupport.h"

#include "zyv_loudness/dynamics/LoudnessDetectorEQSmoother.h"
#include "zyv_loudness/engine/LoudnessFastAnalysis.h"

#include "../../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <thread>

using namespace analysis_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct FastAnalysis : ::testing::Test
{
    FastAnalysis() { prepareEngine (engine, 2, rate, blockSize); }

    /**
        The timeline that the block path writes while a loaded file is analysed: one bank
        measuring every kind, fed block after block, its values copied into the cell at the
        block's index with the same store call.
    */
    LoudnessTimeline blockPathTimeline (const juce::AudioBuffer<float>& buffer)
    {
        const auto channels = engine.getNumInputs();
        LoudnessTimeline timeline;
        timeline.prepare (channels);
        LoudnessHistograms levels;
        levels.prepare (channels, &engine, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);

        LoudnessMeterBank bank;
        bank.prepare (channels, LOUDNESS_TYPE_ALL, blockSize, engine.getEnableGainCorrection(), engine.getHostChannelSet(),
                      rate, engine.getChannelTypes());
        bank.setWeighting (engine.getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));
        bank.setRmsWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
        bank.setMomentaryWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
        bank.setShortTermWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));

        LoudnessDetectorEQSmoother smoother;
        LoudnessDetectorEQ::resetSettings (smoother);
        bank.getDetectorEQ().setSettings (updateFilterSmoothing (smoother, engine, engine.getAttack(), engine.getRelease(), 0));

        if (engine.getAdaptiveStartup())
            bank.setRowFlags (1);

        for (int p = 0; p + blockSize <= buffer.getNumSamples(); p += blockSize)
        {
            for (int c = 0; c < channels; ++c)
                bank.process (c, buffer.getReadPointer (c, p), blockSize);

            for (const auto kind : loudnessAnalysisOrder)
                for (int c = 0; c < timeline.getChannelCount (kind); ++c)
                {
                    const float values[4] { bank.getMeasurement (c, kind), 0.0f, 0.0f, 0.0f };
                    LoudnessTimelineUpdates::updateTimelineCell (levels, timeline, p / blockSize, kind, c, values,
                                                                 MEASUREMENT_TYPE_SOURCE, true);
                }
        }

        return timeline;
    }

    Loudness engine;
};

const char* kindName (int kind)
{
    static const char* const names[] { "momentary", "short-term", "RMS", "true peak", "sample peak",
                                       "momentary linked", "short-term linked", "RMS linked", "true peak linked",
                                       "sample peak linked", "integrated", "integrated linked" };
    return names[kind];
}
} // namespace

TEST (FastAnalysisItems, ChunksNonIntegratedKindsAndKeepsIntegratedWhole)
{
    struct Case
    {
        int kind;
        std::int64_t samples;
        std::vector<std::pair<int, int>> expected;
    };

    const auto chunk = LoudnessFastAnalysis::getChunkSamples (48000.0, 512);
    const auto end61 = static_cast<int> (LoudnessFastAnalysis::roundUpToBlocks (61 * 48000, 512));
    ASSERT_EQ (chunk, 1440256); // 30 s rounded up to whole blocks

    const Case cases[] {
        { LOUDNESS_TYPE_MOMENTARY, 61 * 48000, { { 0, chunk }, { chunk, 2 * chunk }, { 2 * chunk, end61 } } },
        { LOUDNESS_TYPE_INTEGRATED, 61 * 48000, { { 0, end61 } } },
        { LOUDNESS_TYPE_SAMPLE_PEAK_LINKED, 100, { { 0, 512 } } },
        { LOUDNESS_TYPE_RMS, 0, {} },
        { LOUDNESS_TYPE_INTEGRATED_LINKED, 0, {} },
    };

    for (const auto& c : cases)
    {
        const auto items = LoudnessFastAnalysis::makeWorkItems ({ c.kind }, c.samples, 512, 48000.0);
        ASSERT_EQ (items.size(), c.expected.size()) << "kind " << c.kind;

        for (std::size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (items[i].kind, c.kind);
            EXPECT_EQ (items[i].first, c.expected[i].first);
            EXPECT_EQ (items[i].end, c.expected[i].second);
        }
    }
}

TEST (FastAnalysisItems, TogetherTheWholeFileKindsComeFirstAndEachChunkIsOneItem)
{
    const auto chunk = LoudnessFastAnalysis::getChunkSamples (48000.0, 512);
    const auto end = static_cast<int> (LoudnessFastAnalysis::roundUpToBlocks (61 * 48000, 512));
    const std::vector<int> kinds (loudnessAnalysisOrder.begin(), loudnessAnalysisOrder.end());
    const auto items = LoudnessFastAnalysis::makeWorkItems (kinds, 61 * 48000, 512, 48000.0, true);

    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[0].kind, LOUDNESS_TYPE_INTEGRATED);
    EXPECT_EQ (items[1].kind, LOUDNESS_TYPE_INTEGRATED_LINKED);

    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (items[static_cast<std::size_t> (i)].first, 0);
        EXPECT_EQ (items[static_cast<std::size_t> (i)].end, end);
        EXPECT_EQ (LoudnessFastAnalysis::getItemKinds (items[static_cast<std::size_t> (i)]),
                   std::vector<int> { items[static_cast<std::size_t> (i)].kind });
    }

    std::vector<int> chunked;

    for (const auto kind : kinds)
        if (! LoudnessParams::isIntegratedLoudnessType (kind))
            chunked.push_back (kind);

    const std::pair<int, int> spans[] { { 0, chunk }, { chunk, 2 * chunk }, { 2 * chunk, end } };

    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (items[i + 2].first, spans[i].first);
        EXPECT_EQ (items[i + 2].end, spans[i].second);
        EXPECT_EQ (LoudnessFastAnalysis::getItemKinds (items[i + 2]), chunked);
    }

    // Nothing to measure still gives no item; integrated kinds alone give only whole-file items.
    EXPECT_TRUE (LoudnessFastAnalysis::makeWorkItems (kinds, 0, 512, 48000.0, true).empty());
    EXPECT_EQ (LoudnessFastAnalysis::makeWorkItems ({ LOUDNESS_TYPE_INTEGRATED }, 61 * 48000, 512, 48000.0, true).size(), 1u);
}

TEST_F (FastAnalysis, AllKindsEqualTheBlockPathOnProgrammeMaterial)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    const auto buffer = makeProgramme (2, rate, 60.1);

    ASSERT_TRUE (engine.fastAnalyze (buffer));
    const auto fast = copyTimeline (engine);
    const auto reference = blockPathTimeline (buffer);

    ASSERT_EQ (fast.getBlockCount(), (buffer.getNumSamples() + blockSize - 1) / blockSize);
    ASSERT_EQ (reference.getBlockCount(), buffer.getNumSamples() / blockSize);

    // The block path never measures the partial last block: compare the whole blocks.
    auto trimmed = fast;
    trimmed.keepBlocks (0, reference.getBlockCount());

    for (const auto kind : loudnessAnalysisOrder)
        EXPECT_TRUE (trimmed.equal (reference, kind, 0.01f, true)) << kindName (kind);

    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_ANALYZING); // the caller ends the phase
}

/** The analysis timeline that the engine's own block routine writes while a loaded file plays in host blocks. */
LoudnessTimeline blockRoutineTimeline (const juce::AudioBuffer<float>& buffer, int hostBlock, float lookaheadSamples)
{
    const auto channels = buffer.getNumChannels();
    Loudness engine;
    prepareEngine (engine, channels, rate, blockSize);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, lookaheadSamples);
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    engine.prepare (hostBlock, channels, channels, rate);
    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_ANALYZING);
    engine.setPlaybackState (PluginPlaybackState::PlayingOffline);

    juce::AudioBuffer<float> in (channels, hostBlock), out (channels, hostBlock);

    for (int p = 0; p < buffer.getNumSamples(); p += hostBlock)
    {
        const auto n = std::min (hostBlock, buffer.getNumSamples() - p);
        in.setSize (channels, n, false, false, true);
        out.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            in.copyFrom (c, 0, buffer, c, p, n);

        engine.process (channels, channels, in, in, out, p, false);
    }

    return copyTimeline (engine);
}

// The stand-in above checks the measuring; this checks the engine's own routine, including
// where it files each block while the look-ahead delays the hand-off.
TEST_F (FastAnalysis, AllKindsEqualTheEngineBlockRoutine)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    const auto buffer = makeProgramme (2, rate, 60.0);

    ASSERT_TRUE (engine.fastAnalyze (buffer));
    const auto fast = copyTimeline (engine);
    ASSERT_EQ (fast.getBlockCount(), buffer.getNumSamples() / blockSize);

    // Only the short-term kinds differ, by float rounding at the 30 s chunk seam (under 8e-6 dB).
    constexpr float tolerance = 1.0e-5f;

    const struct { int hostBlock; float lookahead; } runs[] { { 1000, 0.0f }, { 4096, 5000.0f } };

    for (const auto& run : runs)
    {
        SCOPED_TRACE ("host block " + std::to_string (run.hostBlock) + ", look-ahead " + std::to_string (run.lookahead));
        const auto routine = blockRoutineTimeline (buffer, run.hostBlock, run.lookahead);

        // The blocks still inside the look-ahead when the buffer ends are never handed off.
        const auto pending = static_cast<int> (std::ceil (run.lookahead / blockSize)) + 1;
        ASSERT_LE (routine.getBlockCount(), fast.getBlockCount());
        ASSERT_GE (routine.getBlockCount(), fast.getBlockCount() - pending);

        auto trimmed = fast;
        trimmed.keepBlocks (0, routine.getBlockCount());

        for (const auto kind : loudnessAnalysisOrder)
        {
            EXPECT_TRUE (trimmed.equal (routine, kind, tolerance, true)) << kindName (kind);

            int audible = 0;

            for (int b = 0; b < routine.getBlockCount(); ++b)
                audible += routine.getSlotChecked (b, kind, 0)[MEASUREMENT_TYPE_SOURCE] >= -70.0f ? 1 : 0;

            EXPECT_GT (audible, routine.getBlockCount() / 2) << kindName (kind);
        }
    }
}

// One pass over every kind of a chunk shares the weighting filters; what it stores must be what a
// pass per kind stores, bit for bit. (The source histograms are not compared: the history rings
// evict by the order in which the workers write, which varies from run to run either way.)
TEST (FastAnalysisTogether, EveryKindInOnePassStoresWhatOnePassPerKindStores)
{
    const struct Case
    {
        const char* name;
        int channels;
        int weighting;
        bool adaptiveStartup;
        bool learnSource;
    } cases[] {
        { "stereo", 2, 0, false, false },
        { "stereo, A weighting, adaptive start", 2, 3, true, false },
        { "stereo, learning the source range", 2, 0, false, true },
        { "mono, adaptive start", 1, 0, true, false },
        { "three channels, ECMA-418", 3, 1, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto buffer = makeProgramme (c.channels, rate, 65.3, 11);

        const auto analyse = [&] (Loudness& engine, bool oneKindPerPass)
        {
            prepareEngine (engine, c.channels, rate, blockSize);
            engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
            engine.setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, c.weighting, false);
            engine.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, c.adaptiveStartup, false);
            engine.setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, c.learnSource, false);
            return engine.fastAnalyze (buffer, [] (double) { return true; }, oneKindPerPass);
        };

        Loudness together, apart;
        ASSERT_TRUE (analyse (together, false));
        ASSERT_TRUE (analyse (apart, true));

        const auto a = copyTimeline (together), b = copyTimeline (apart);
        ASSERT_EQ (a.getBlockCount(), b.getBlockCount());
        ASSERT_GT (a.getBlockCount(), 0);
        EXPECT_TRUE (a == b);

        const PluginLocked<LoudnessHistory>::Access ha (together.getHistory());
        const PluginLocked<LoudnessHistory>::Access hb (apart.getHistory());

        for (const auto kind : loudnessAnalysisOrder)
            for (int ch = 0; ch < a.getChannelCount (kind); ++ch)
            {
                int finite = 0;

                for (int block = 0; block < a.getBlockCount(); ++block)
                    finite += std::isfinite (a.getSlotChecked (block, kind, ch)[MEASUREMENT_TYPE_SOURCE]) ? 1 : 0;

                EXPECT_GT (finite, a.getBlockCount() / 2) << kindName (kind);
                EXPECT_EQ (ha->rings[MEASUREMENT_TYPE_SOURCE][static_cast<std::size_t> (kind)].getCount (ch),
                           hb->rings[MEASUREMENT_TYPE_SOURCE][static_cast<std::size_t> (kind)].getCount (ch)) << kindName (kind);
            }
    }
}

// Workers measure a buffer while a feed is still filling it. Samples not yet fed are NaN, so a
// worker that read ahead of the feed would store something else than the plain call.
TEST (FastAnalysisFed, MeasuringWhileTheBufferFillsStoresWhatTheWholeBufferGives)
{
    const auto source = makeProgramme (2, rate, 65.3, 5);

    const auto analyse = [&] (Loudness& engine, const juce::AudioBuffer<float>& buffer, const Loudness::SampleFeed& feed)
    {
        prepareEngine (engine, 2, rate, blockSize);
        engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
        engine.setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, true, false);
        return engine.fastAnalyze (buffer, [] (double) { return true; }, false, feed);
    };

    Loudness plain, fed;
    ASSERT_TRUE (analyse (plain, source, {}));

    juce::AudioBuffer<float> filling (2, source.getNumSamples());

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (filling.getWritePointer (c), std::numeric_limits<float>::quiet_NaN(), filling.getNumSamples());

    // Runs that are no whole number of blocks, slow enough that the workers catch up and wait.
    std::int64_t ready = 0;
    int calls = 0;
    ASSERT_TRUE (analyse (fed, filling, [&]() -> std::int64_t
    {
        const auto end = std::min<std::int64_t> (ready + 70001, filling.getNumSamples());

        for (int c = 0; c < 2; ++c)
            filling.copyFrom (c, static_cast<int> (ready), source, c, static_cast<int> (ready), static_cast<int> (end - ready));

        ++calls;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        return ready = end;
    }));

    EXPECT_EQ (calls, (source.getNumSamples() + 70000) / 70001);

    const auto a = copyTimeline (plain), b = copyTimeline (fed);
    ASSERT_GT (a.getBlockCount(), 0);
    EXPECT_TRUE (a == b);

    const PluginLocked<LoudnessHistory>::Access ha (plain.getHistory());
    const PluginLocked<LoudnessHistory>::Access hb (fed.getHistory());

    // The histogram totals also count what the rolling rings drop, which follows the order the
    // workers store their chunks in: only the ring counts are the same from run to run.
    for (const auto kind : loudnessAnalysisOrder)
        for (int ch = 0; ch < a.getChannelCount (kind); ++ch)
            EXPECT_EQ (ha->rings[MEASUREMENT_TYPE_SOURCE][static_cast<std::size_t> (kind)].getCount (ch),
                       hb->rings[MEASUREMENT_TYPE_SOURCE][static_cast<std::size_t> (kind)].getCount (ch)) << kindName (kind);
}

// A feed that fails, stops short or meets a reset ends the analysis as failed, never leaving workers waiting.
TEST_F (FastAnalysis, AFeedThatFailsStallsOrMeetsAResetEndsTheAnalysis)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    const auto buffer = makeProgramme (2, rate, 40.0);
    const auto half = buffer.getNumSamples() / 2;

    const struct { const char* name; std::function<std::int64_t (std::int64_t)> next; } cases[] {
        { "fails", [&] (std::int64_t ready) { return ready < half ? ready + 4800 : std::int64_t { -1 }; } },
        { "stalls", [&] (std::int64_t ready) { return std::min<std::int64_t> (ready + 4800, half); } },
        { "reset", [&] (std::int64_t ready)
          {
              if (ready >= half)
                  engine.resetAnalysis();

              return ready + 4800;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::int64_t ready = 0;
        auto analysis = std::async (std::launch::async, [&]
        {
            return engine.fastAnalyze (buffer, [] (double) { return true; }, false, [&] { return ready = c.next (ready); });
        });

        ASSERT_EQ (analysis.wait_for (std::chrono::seconds (60)), std::future_status::ready);
        EXPECT_FALSE (analysis.get());
        EXPECT_LE (ready, half + 4800);
    }
}

TEST_F (FastAnalysis, OnlyTheCurrentKindIsWrittenWithoutAnalyzeAll)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM, false);
    const auto buffer = makeProgramme (2, rate, 8.0);

    ASSERT_TRUE (engine.fastAnalyze (buffer));
    const auto fast = copyTimeline (engine);
    auto reference = blockPathTimeline (buffer);
    auto trimmed = fast;
    trimmed.keepBlocks (0, reference.getBlockCount());

    EXPECT_TRUE (trimmed.equal (reference, LOUDNESS_TYPE_SHORT_TERM, 0.01f, true));

    for (const auto kind : loudnessAnalysisOrder)
    {
        if (kind == LOUDNESS_TYPE_SHORT_TERM)
            continue;

        for (int b = 0; b < fast.getBlockCount(); ++b)
            for (int c = 0; c < fast.getChannelCount (kind); ++c)
                ASSERT_EQ (fast.getSlotChecked (b, kind, c)[MEASUREMENT_TYPE_SOURCE], minusInfinity) << kindName (kind);
    }

    // Every stored value is counted in the source histogram, and again through the history ring.
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    std::int64_t finite = 0;

    for (int b = 0; b < fast.getBlockCount(); ++b)
        finite += std::isfinite (fast.getSlotChecked (b, LOUDNESS_TYPE_SHORT_TERM, 0)[0]) ? 1 : 0;

    const auto window = history->getWindow();
    const auto ringCount = history->rings[MEASUREMENT_TYPE_SOURCE][LOUDNESS_TYPE_SHORT_TERM].getCount (0);
    EXPECT_EQ (ringCount, std::min (fast.getBlockCount(), window));
    EXPECT_GT (history->levelSet.getTotal (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE), finite);
}

// A worker that runs out of memory (here copying the source columns that someone still reads)
// ends the analysis, and the caller hears it as std::bad_alloc once every worker has stopped,
// not std::terminate. The engine analyses again once there is memory.
TEST_F (FastAnalysis, AWorkerOutOfMemoryReachesTheCaller)
{
    const auto buffer = makeProgramme (2, rate, 20.0);
    LoudnessTimeline::SharedColumns held;
    std::optional<ScopedAllocationFailure> failing;
    std::int64_t ready = 0;

    // Armed from the feed: the workers run by then, and their threads' stacks are mapped.
    const auto feed = [&]() -> std::int64_t
    {
        if (! failing)
        {
            {
                const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
                held = analysis->analysisTimeline.sharePlane (MEASUREMENT_TYPE_SOURCE);
            }

            failing.emplace (ScopedAllocationFailure::Threads::everyThread, 64 * 1024);
        }

        return ready = std::min<std::int64_t> (ready + 48000, buffer.getNumSamples());
    };

    EXPECT_THROW (engine.fastAnalyze (buffer, [] (double) { return true; }, false, feed), std::bad_alloc);
    ASSERT_TRUE (failing.has_value());
    EXPECT_GT (failing->getFailures(), 0u);
    failing.reset();
    held.clear();

    EXPECT_TRUE (engine.fastAnalyze (buffer));
}

TEST_F (FastAnalysis, EmptyBufferAndCancelledProgress)
{
    int calls = 0;
    EXPECT_TRUE (engine.fastAnalyze (juce::AudioBuffer<float> (2, 0), [&calls] (double) { ++calls; return true; }));
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (copyTimeline (engine).getBlockCount(), 0);

    const auto buffer = makeProgramme (2, rate, 20.0);
    EXPECT_FALSE (engine.fastAnalyze (buffer, [] (double) { return false; }));
}

// A reset while workers measure must leave the cleared store empty, and the call must end
// although the callback never cancels.
TEST_F (FastAnalysis, ResetDuringAnalysisLeavesTheClearedStoreEmpty)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    const auto buffer = makeProgramme (2, rate, 120.0);
    bool resetDone = false;

    const auto finished = engine.fastAnalyze (buffer, [&] (double fraction)
    {
        if (! resetDone && fraction > 0.0)
        {
            engine.resetAnalysis();
            resetDone = true;
        }

        return true;
    });

    ASSERT_TRUE (resetDone);
    EXPECT_FALSE (finished);
    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_IDLE);
    EXPECT_EQ (copyTimeline (engine).getBlockCount(), 0);

    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());

    for (const auto kind : loudnessAnalysisOrder)
        EXPECT_EQ (history->levelSet.getTotal (0, kind, MEASUREMENT_TYPE_SOURCE), 0) << kindName (kind);
}

TEST_F (FastAnalysis, ResetEndsAnAnalysisWithoutCallback)
{
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    const auto buffer = makeProgramme (2, rate, 120.0);
    auto analysis = std::async (std::launch::async, [&] { return engine.fastAnalyze (buffer, {}); });

    while (copyTimeline (engine).getBlockCount() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    engine.resetAnalysis();

    ASSERT_EQ (analysis.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_FALSE (analysis.get());
    EXPECT_EQ (copyTimeline (engine).getBlockCount(), 0);
}

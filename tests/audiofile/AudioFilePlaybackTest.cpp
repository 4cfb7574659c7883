#include "AudioFileTestSupport.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace audiofiletest;

namespace
{
void processBlocks (Fixture& fixture, juce::AudioBuffer<float>& buffer, int count)
{
    for (int i = 0; i < count; ++i)
    {
        buffer.clear();
        fixture.processHostBlock (buffer);
    }
}
} // namespace

TEST (AudioFilePlayback, PositionsFadesAndTheEnd)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 24000, 48000.0), 48000.0));

    Fixture fixture (48000.0, 512);
    auto& file = fixture.file();
    auto& player = fixture.player();
    auto& engine = fixture.engine();
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 256.0f);

    fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());
    EXPECT_EQ (player.getTotalLengthSamples(), 24000 + engine.getLatencySamples());

    player.setNextReadPosition (-5);
    EXPECT_EQ (player.getReadPosition(), 0);
    player.setNextReadPosition (juce::int64 (1) << 40);
    EXPECT_EQ (player.getReadPosition(), 2147483647);
    player.setNextReadPosition (0);

    // Snapping: 1000 becomes 768 with blocks of 256.
    file.setPlaybackPosition (player, 1000, true);
    EXPECT_EQ (player.getRequestedPosition(), 768);
    file.setPlaybackPosition (player, 1000, false);
    EXPECT_EQ (player.getRequestedPosition(), 1000);

    // A host's offline bounce is not the player: the file stays silent.
    fixture.processor->setNonRealtime (true);
    juce::AudioBuffer<float> buffer (2, 512);
    processBlocks (fixture, buffer, 4);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
    EXPECT_FALSE (file.isPlaying (player));
    fixture.processor->setNonRealtime (false);

    file.startPlayback (fixture.player());
    EXPECT_TRUE (file.isPlaying (player));
    EXPECT_EQ (player.get(), AudioFadeState::FadeIn);

    // The fade-in of 7200 samples completes, and the read position runs ahead by the pre-roll.
    processBlocks (fixture, buffer, 15);
    EXPECT_EQ (player.get(), AudioFadeState::Idle);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.1f);
    EXPECT_EQ (player.getReadPosition(), 15 * 512 + engine.getLatencySamples());

    // A seek fades out, then the new place fades in.
    file.setPlaybackPosition (player, 2560, true);
    EXPECT_TRUE (file.isFadeOut (player));
    processBlocks (fixture, buffer, 16);
    EXPECT_EQ (player.get(), AudioFadeState::FadeIn);
    processBlocks (fixture, buffer, 16);
    EXPECT_EQ (player.get(), AudioFadeState::Idle);

    // Off the end without looping: playback stops and the next start begins at 0.
    engine.setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, false, false);
    processBlocks (fixture, buffer, 60);
    EXPECT_FALSE (file.isPlaying (player));
    EXPECT_EQ (file.getPlaybackPosition (player), 0);
}

TEST (AudioFilePlayback, FirstSampleAfterASeekIsTheOneAskedFor)
{
    TempFolder temp;
    juce::AudioBuffer<float> impulse (1, 48000);
    impulse.clear();
    impulse.setSample (0, 10100, 0.5f);
    ASSERT_TRUE (writeWav (temp["impulse.wav"], impulse, 48000.0));

    Fixture fixture (48000.0, 512);
    auto& file = fixture.file();
    auto& engine = fixture.engine();
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 10.0f);
    fixture.processor->loadAudioFiles (juce::StringArray (temp["impulse.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());

    file.fadeEnabled = false;
    file.startPlaybackAt (fixture.player(), 10000); // snapped to whole engine blocks
    const auto block = engine.getBlockSizeSamples();

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    fixture.processHostBlock (buffer);

    // Mono file on the stereo bus: both channels, the impulse at its own place.
    const auto expected = 10100 - block * (10000 / block);
    ASSERT_LT (expected, 512);
    for (int c = 0; c < 2; ++c)
    {
        int loudest = 0;
        for (int i = 0; i < 512; ++i)
            if (std::abs (buffer.getSample (c, i)) > std::abs (buffer.getSample (c, loudest)))
                loudest = i;
        EXPECT_EQ (loudest, expected);
    }
    EXPECT_EQ (buffer.getSample (0, expected), buffer.getSample (1, expected));
}

TEST (AudioFilePlayback, ResampledLoopWrapsWithSoundAndSteadyBlocksDoNotAllocate)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 22050, 44100.0), 44100.0));

    Fixture fixture (96000.0, 512);
    auto& file = fixture.file();
    auto& player = fixture.player();
    fixture.engine().setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, true, false);
    fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());
    ASSERT_NE (player.getResampler(), nullptr);

    file.startPlayback (player);
    juce::AudioBuffer<float> buffer (2, 512);
    processBlocks (fixture, buffer, 40); // past the fade-in

    {
        ScopedAllocationCounter counter;
        processBlocks (fixture, buffer, 20);
        EXPECT_EQ (counter.getCount(), 0u);
    }

    // Half a second at 44.1 kHz is about 188 blocks at 96 kHz: run through two wraps.
    int wraps = 0;
    float loudestAfterWrap = 0.0f;
    auto last = player.getReadPosition();
    for (int i = 0; i < 500; ++i)
    {
        buffer.clear();
        fixture.processHostBlock (buffer);
        if (player.getReadPosition() < last)
            ++wraps;
        else if (wraps > 0)
            loudestAfterWrap = std::max (loudestAfterWrap, buffer.getMagnitude (0, 512));
        last = player.getReadPosition();
    }

    EXPECT_GE (wraps, 2);
    EXPECT_GT (loudestAfterWrap, 0.1f);
}

TEST (AudioFilePlayback, OtherThreadsSeekCloseAndReloadWhileTheHostPlays)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 9600, 48000.0), 48000.0));
    ASSERT_TRUE (writeWav (temp["b.wav"], makeTone (1, 4800, 44100.0), 44100.0));
    ASSERT_TRUE (writeWav (temp["c.wav"], makeTone (6, 4800, 48000.0), 48000.0));

    Fixture fixture (48000.0, 256);
    fixture.engine().setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, true, false);
    fixture.processor->loadAudioFiles (juce::StringArray (temp["a.wav"].getFullPathName()));
    fixture.file().fadeEnabled = false;
    fixture.file().startPlayback (fixture.player());

    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        while (running.load())
        {
            buffer.clear();
            fixture.processHostBlock (buffer);
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE (std::isfinite (buffer.getMagnitude (c, 0, 256)));
        }
    });

    for (int round = 0; round < 6; ++round)
    {
        fixture.file().seek (fixture.player(), 256 * round, true);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        fixture.processor->closeAudioFile();
        // Mono, six channels and stereo: each load gives the buses the file's layout for a while.
        fixture.processor->loadAudioFiles (juce::StringArray (temp[round % 3 == 0 ? "b.wav" : (round % 3 == 1 ? "c.wav" : "a.wav")].getFullPathName()));
        fixture.file().startPlayback (fixture.player());
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    running = false;
    host.join();
    EXPECT_TRUE (fixture.file().isFileLoaded());
}

// A file that plays writes the analysis timeline from the audio thread: while it is analysed its
// source series, once it is optimised the target and output levels of the type it measures. Their
// columns are made before, on the thread that loads or optimises, and the audio thread neither
// makes nor moves one. An optimised file holds output columns for the measured type alone.
TEST (AudioFilePlayback, TimelineWritesOfAPlayingFileNeitherMakeNorMovePlanes)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000 * 4, 48000.0), 48000.0));

    for (const bool optimised : { false, true })
    {
        SCOPED_TRACE (optimised ? "optimised" : "analysing");
        Fixture fixture (48000.0, 512);
        auto& file = fixture.file();
        auto& engine = fixture.engine();
        fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
        ASSERT_TRUE (file.isFileLoaded());

        if (optimised)
        {
            ASSERT_TRUE (file.optimize (fixture.player()));
        }
        else
        {
            engine.setOptimizationState (LOUDNESS_OPTIMIZATION_ANALYZING); // as while a load still analyses
        }

        const auto type = engine.getMeasurementType();
        const auto written = optimised ? std::vector<int> { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT }
                                       : std::vector<int> { MEASUREMENT_TYPE_SOURCE };
        // The columns of the measured type's cells in the series written.
        const auto planes = [&engine, &written, type]
        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            const auto& timeline = analysis->analysisTimeline;
            std::vector<const float*> found;

            for (const auto series : written)
                for (int c = 0; c < timeline.getChannelCount (type); ++c)
                    found.push_back (timeline.getColumn (series, timeline.getCellIndex (0, type, c)));

            return found;
        };
        const auto outputColumns = [&engine]
        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            const auto& timeline = analysis->analysisTimeline;
            int made = 0;

            for (int slot = 0; slot < timeline.getStride(); ++slot)
                made += timeline.getColumn (MEASUREMENT_TYPE_OUTPUT, slot) != nullptr ? 1 : 0;

            return made;
        };
        const auto finiteOutputs = [&engine]
        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            const auto& timeline = analysis->analysisTimeline;
            int finite = 0;

            for (int b = 0; b < timeline.getBlockCount(); ++b)
                for (int slot = 0; slot < timeline.getStride(); ++slot)
                    finite += std::isfinite (timeline.getLevel (b, slot, MEASUREMENT_TYPE_OUTPUT)) ? 1 : 0;

            return finite;
        };

        const auto made = planes();
        EXPECT_EQ (std::count (made.begin(), made.end(), nullptr), 0);
        EXPECT_EQ (finiteOutputs(), 0);

        file.startPlayback (fixture.player());
        juce::AudioBuffer<float> buffer (2, 512);
        processBlocks (fixture, buffer, 40); // past the fade-in (and any rebuild of the engine)
        const auto before = planes();
        EXPECT_EQ (std::count (before.begin(), before.end(), nullptr), 0);

        {
            ScopedAllocationCounter counter;
            processBlocks (fixture, buffer, 40);
            EXPECT_EQ (counter.getCount(), 0u);
        }

        EXPECT_EQ (engine.getMeasurementSourceMode (10),
                   optimised ? MEASUREMENT_SOURCE_FILE_OPTIMISED : MEASUREMENT_SOURCE_FILE_ANALYSIS);
        EXPECT_EQ (planes(), before);
        EXPECT_EQ (finiteOutputs() > 0, optimised);

        // Not every type's: the measured type's cells and the peaks measured with it at most.
        if (optimised)
        {
            EXPECT_LE (outputColumns(), 2 * engine.getAnalysisState().getUnlocked().analysisTimeline.getChannelCount (type) + 2);
        }
    }
}

// A type switched to while the player plays an optimised file: the player renders as an export
// does, so the type's timeline columns are made at the next block and its output levels written.
TEST (AudioFilePlayback, ATypeSwitchedToWhileAnOptimisedFilePlaysGetsItsColumns)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000 * 8, 48000.0), 48000.0));

    Fixture fixture (48000.0, 512);
    auto& file = fixture.file();
    auto& engine = fixture.engine();
    fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());
    ASSERT_TRUE (file.optimize (fixture.player()));

    const auto first = engine.getMeasurementType();
    const auto other = first == LOUDNESS_TYPE_RMS_LINKED ? LOUDNESS_TYPE_RMS : LOUDNESS_TYPE_RMS_LINKED;
    const auto columns = [&engine] (int type)
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        return analysis->analysisTimeline.hasColumns (MEASUREMENT_TYPE_TARGET, type)
               && analysis->analysisTimeline.hasColumns (MEASUREMENT_TYPE_OUTPUT, type);
    };
    const auto finiteOutputs = [&engine] (int type)
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        const auto& timeline = analysis->analysisTimeline;
        int finite = 0;

        for (int b = 0; b < timeline.getBlockCount(); ++b)
            finite += std::isfinite (timeline.getSlotChecked (b, type, 0)[MEASUREMENT_TYPE_OUTPUT]) ? 1 : 0;

        return finite;
    };

    EXPECT_TRUE (columns (first));
    EXPECT_FALSE (columns (other));
    file.startPlayback (fixture.player());

    juce::AudioBuffer<float> buffer (2, 512);
    processBlocks (fixture, buffer, 40);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, other, false);
    processBlocks (fixture, buffer, 40);

    EXPECT_EQ (engine.getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);
    EXPECT_TRUE (columns (other));
    EXPECT_GT (finiteOutputs (other), 0);
}

namespace
{
/** A host's audio thread: blocks at about real-time pace until stopped, counting what each block allocates. */
struct AudioThread
{
    explicit AudioThread (Fixture& f) : fixture (f), thread ([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    /** Waits (pumping nothing) until count more blocks ran; false after ten seconds. */
    bool waitBlocks (int count)
    {
        const auto target = blocks.load() + count;
        for (int i = 0; i < 10000 && blocks.load() < target; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return blocks.load() >= target;
    }

    void run()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        while (running.load())
        {
            buffer.clear();
            {
                ScopedAllocationCounter counter;
                fixture.processHostBlock (buffer);
                allocations += counter.getCount();
                if (counter.getCount() != 0 && firstAllocatingBlock.load() < 0)
                    firstAllocatingBlock = blocks.load();
            }
            loudest = std::max (loudest.load(), buffer.getMagnitude (0, 512));
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    Fixture& fixture;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 };
    std::atomic<int> firstAllocatingBlock { -1 };
    std::atomic<float> loudest { 0.0f };
    std::thread thread;
};
} // namespace

// Play, pause, a seek back and the loop's wraps each start the file's meters, gains and delay line
// afresh; the fresh start is made on the structural worker, and the device's thread only switches
// to it, silent for the blocks it waits: it allocates nothing.
TEST (AudioFilePlayback, PlayPauseSeekAndLoopWrapAllocateNothingOnTheAudioThread)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 24000, 48000.0), 48000.0));

    for (const bool optimised : { false, true })
    {
        SCOPED_TRACE (optimised ? "optimised" : "loaded");
        Fixture fixture (48000.0, 512);
        auto& file = fixture.file();
        auto& player = fixture.player();
        fixture.engine().setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, true, false);
        fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
        ASSERT_TRUE (file.isFileLoaded());
        if (optimised)
        {
            ASSERT_TRUE (file.optimize (player));
        }

        AudioThread audio (fixture);
        ASSERT_TRUE (audio.waitBlocks (20));

        // The blocks the worker's fresh start takes are silent; on a busy machine that may be
        // many, so the checks of what is heard wait for it instead of counting on its speed.
        const auto freshStartMade = [&]
        {
            if (! audio.waitBlocks (2))
                return false;
            for (int i = 0; i < 10000 && fixture.engine().isFreshStartPending(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return ! fixture.engine().isFreshStartPending();
        };

        // The optimisation steers this steady tone to the floor of the target range (-70 dB).
        const auto heard = optimised ? 1.0e-4f : 0.1f;
        file.startPlayback (player);
        ASSERT_TRUE (freshStartMade());
        ASSERT_TRUE (audio.waitBlocks (40));
        EXPECT_GT (audio.loudest.load(), heard);

        file.stopPlayback (player, false); // a pause, faded
        ASSERT_TRUE (audio.waitBlocks (20));
        EXPECT_FALSE (file.isPlaying (player));

        file.startPlaybackAt (player, 12000);
        ASSERT_TRUE (audio.waitBlocks (20));
        file.seek (player, 0, true); // back
        ASSERT_TRUE (audio.waitBlocks (20));

        // Half a second of file: wraps come every 47 played blocks. A wrap's fresh start holds the
        // file still until the worker has made it, however long a busy machine takes: those blocks
        // do not count.
        auto last = player.getReadPosition();
        int wraps = 0;
        for (int played = 0; played < 200 && wraps < 2; ++played)
        {
            ASSERT_TRUE (audio.waitBlocks (1));
            if (fixture.engine().isFreshStartPending())
            {
                ASSERT_TRUE (freshStartMade());
                --played;
                continue;
            }
            const auto now = player.getReadPosition();
            wraps += now < last ? 1 : 0;
            last = now;
        }
        EXPECT_EQ (wraps, 2);

        ASSERT_TRUE (freshStartMade());
        audio.loudest = 0.0f;
        ASSERT_TRUE (audio.waitBlocks (20));
        EXPECT_GT (audio.loudest.load(), heard); // playing again after the wraps

        audio.stop();
        EXPECT_EQ (audio.allocations.load(), 0u);
    }
}

// An optimisation held in the middle of its passes: a file that starts playing meanwhile never
// makes the device's thread wait for it, and plays once the optimisation lets go.
TEST (AudioFilePlayback, PlayingWhileAnOptimisationIsHeldNeverWaitsForIt)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000 * 2, 48000.0), 48000.0));

    Fixture fixture (48000.0, 512);
    auto& file = fixture.file();
    auto& engine = fixture.engine();
    fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());

    // An optimisation in the middle of its passes: running, holding no lock, not done until released.
    std::promise<void> hold;
    auto held = hold.get_future().share();
    bool released = false;
    const auto release = [&] { if (! std::exchange (released, true)) hold.set_value(); };
    const juce::ScopeGuard releaseAtEnd { [&] { release(); } };
    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_RUNNING);
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
        analysis->optimizationTask = std::async (std::launch::async, [held] { held.wait(); });
    }

    bool finished = false;
    {
        AudioThread audio (fixture);
        ASSERT_TRUE (audio.waitBlocks (20));
        file.startPlayback (fixture.player());
        file.seek (fixture.player(), 4800, true);

        // Blocks go on while the optimisation is held, with the file playing: a block that
        // waited for it would stop them.
        finished = audio.waitBlocks (80);
        // The worker's fresh start does not wait for the optimisation either, however busy the machine.
        for (int i = 0; i < 10000 && engine.isFreshStartPending(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ASSERT_TRUE (audio.waitBlocks (20));
        EXPECT_GT (audio.loudest.load(), 0.1f);
        release();
        ASSERT_TRUE (audio.waitBlocks (20));
        audio.stop();
        EXPECT_EQ (audio.allocations.load(), 0u);
    }

    EXPECT_TRUE (finished);
    engine.finishOptimization();
    engine.finishOptimization();
}

// Two instances share the one structural worker. Instance A optimises (held in the middle of its
// passes, as long as the test likes) and has a rebuild asked for from a thread other than the
// message thread, which must wait for that optimisation. Instance B starts playing a loaded file
// meanwhile: B's fresh start does not queue behind A's rebuild, and B sounds while A still optimises.
TEST (AudioFilePlayback, OneInstancesOptimisationNeverHoldsUpAnothersPlayback)
{
    ASSERT_NE (juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000 * 2, 48000.0), 48000.0));

    Loudness a;
    a.prepare (512, 2, 2, 48000.0);
    std::promise<void> hold;
    auto held = hold.get_future().share();
    bool released = false;
    const auto release = [&] { if (! std::exchange (released, true)) hold.set_value(); };
    const juce::ScopeGuard releaseAtEnd { [&] { release(); } };
    a.setOptimizationState (LOUDNESS_OPTIMIZATION_RUNNING);
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (a.getAnalysisState());
        analysis->optimizationTask = std::async (std::launch::async, [held] { held.wait(); });
    }

    const auto runsBefore = a.getStructuralWork().getRunCount();
    std::thread ([&a] { a.setInt (PLUGIN_PARAM_INT_PHASE_MODE, 1 - a.getInt (PLUGIN_PARAM_INT_PHASE_MODE), false); }).join();

    Fixture b (48000.0, 512);
    b.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (b.file().isFileLoaded());

    {
        AudioThread audio (b);
        ASSERT_TRUE (audio.waitBlocks (20));
        audio.loudest = 0.0f;
        const auto startBlock = audio.blocks.load();
        b.file().startPlayback (b.player());

        // Waits for as long as any check here does; A's optimisation is held all the while.
        for (int i = 0; i < 10000 && audio.loudest.load() < 0.1f; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const auto silentBlocks = audio.blocks.load() - startBlock;
        RecordProperty ("blocksBeforeSound", silentBlocks);
        EXPECT_GT (audio.loudest.load(), 0.1f) << "B stayed silent while A optimised";
        EXPECT_FALSE (b.engine().isFreshStartPending());
        audio.stop();
    }

    // A's rebuild runs once its optimisation lets go.
    release();
    a.finishOptimization();
    // The rebuild leaves the faulting-in of its storage to later runs of the worker: all end.
    for (int i = 0; i < 10000 && (a.getStructuralWork().getRunCount() == runsBefore || a.getStructuralWork().isPending()); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_GT (a.getStructuralWork().getRunCount(), runsBefore);
    EXPECT_FALSE (a.getStructuralWork().isPending());
}

// A new instance with a file loaded and not playing: the host's audio thread allocates nothing,
// counted from its first block on, whether the host prepared before the file loaded or again,
// for longer blocks, after it (the rows take the host's blocks, not only the engine's).
TEST (AudioFilePlayback, ALoadedFileCostsTheAudioThreadNoAllocationFromTheFirstBlock)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000, 48000.0), 48000.0));

    for (const bool preparedAfterLoading : { false, true })
    {
        SCOPED_TRACE (preparedAfterLoading ? "prepared again after loading" : "prepared before loading");

        Fixture fixture (48000.0, preparedAfterLoading ? 64 : 512);
        fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
        ASSERT_TRUE (fixture.file().isFileLoaded());

        if (preparedAfterLoading)
        {
            fixture.processor->setRateAndBufferSizeDetails (48000.0, 512);
            fixture.processor->prepareToPlay (48000.0, 512);
        }

        AudioThread audio (fixture);
        ASSERT_TRUE (audio.waitBlocks (40));
        audio.stop();
        EXPECT_EQ (audio.allocations.load(), 0u);
        EXPECT_EQ (audio.firstAllocatingBlock.load(), -1);
    }
}

#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// Parameter changes on one thread while another processes blocks and a third reads the
// display side. Meant to run under ThreadSanitizer (-DZYV_TSAN=ON) as well: no data race,
// no deadlock, and the engine ends consistent.
TEST (EngineStress, ParameterChangesWhileProcessing)
{
    Loudness engine;
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 256.0f);
    engine.prepare (128, 2, 2, 48000.0);

    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        std::int64_t position = 0;

        while (! done.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.01f * static_cast<float> (position + i)));

            engine.process (2, 2, buffer, buffer, buffer, position, false);
            position += 128;
        }
    });

    std::thread display ([&]
    {
        while (! done.load())
        {
            {
                const PluginLocked<LoudnessHistory>::Access access (engine.getHistory());
                access->measurements.applyLevel (0, 0, MEASUREMENT_TYPE_SOURCE, -20.0f);
            }

            juce::ignoreUnused (engine.getLatencySamples(), engine.getOutputBankLocked(), engine.getDisplayGainDb());
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 60; ++i)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, i % 2 == 0 ? 512.0f : 256.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, false, nullptr, static_cast<float> (i % 3) * 300.0f);
        engine.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, false, nullptr, 1.0f + static_cast<float> (i % 4));
        engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, i % 12, false);
        engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, i % 5 == 0, false);
        engine.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, i % 2 == 0, false);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, i % 3 == 0, false);
        engine.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, false, nullptr, -40.0f + static_cast<float> (i % 7));

        if (i % 10 == 0)
            engine.restartMeasurements();

        if (i % 15 == 0)
            engine.reanalyze();
    }

    done.store (true);
    audio.join();
    display.join();

    EXPECT_EQ (engine.getNumInputs(), 2);
    EXPECT_EQ (engine.getBlockSizeSamples(), 256);
    EXPECT_EQ (engine.getLatencySamples() % 256, 0);
}

// Offline blocks while another thread rebuilds the engine over and over (as a program change or a
// state load from the host's thread does): a render may wait, so no block passes its input through
// unprocessed. Processing here turns the level down; a dry block is the input as it came, one
// latency late.
TEST (EngineStress, OfflineBlocksNeverPlayDryWhileAnotherThreadRebuilds)
{
    Loudness engine;
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 64.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, true, nullptr, -12.0f);
    engine.prepare (64, 2, 2, 48000.0);
    engine.setBlockMode (Loudness::BlockMode::offline);
    engine.setPlaybackState (PluginPlaybackState::PlayingOffline);
    const auto latency = engine.getLatencySamples();
    ASSERT_GT (latency, 0);

    constexpr int rebuilds = 1000;
    std::atomic<int> rebuilt { 0 };
    std::thread host ([&]
    {
        for (int i = 0; i < rebuilds; ++i, rebuilt.fetch_add (1))
            engine.reconfigureCurrent (true, true);
    });

    std::vector<float> fed;
    juce::AudioBuffer<float> buffer (2, 64);
    int blocks = 0, dry = 0;

    while (rebuilt.load() < rebuilds)
    {
        const auto position = static_cast<std::int64_t> (fed.size());
        for (int i = 0; i < 64; ++i)
            fed.push_back (0.25f * std::sin (0.013f * static_cast<float> (position + i)) + 0.01f);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, fed.data() + position, 64);

        engine.process (2, 2, buffer, buffer, buffer, position, false);

        bool unprocessed = false;
        for (int i = 0; i < 64; ++i)
        {
            const auto source = position + i - latency;
            unprocessed |= source >= 0 && buffer.getSample (0, i) == fed[static_cast<std::size_t> (source)];
        }
        dry += unprocessed ? 1 : 0;
        ++blocks;
    }

    host.join();
    RecordProperty ("blocks", blocks);
    EXPECT_EQ (dry, 0) << "of " << blocks << " blocks";
    EXPECT_GT (blocks, 0);
}

// A rebuild posted to the worker while a rebuild on another thread ends: the end of the one says
// nothing of the other, so an offline block still runs the posted one before it processes. The
// worker is left out here, so that only the blocks run what is posted.
TEST (EngineStress, OfflineBlocksRunEveryPostedRebuildWhileOthersEnd)
{
    Loudness engine;
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, 64.0f);
    engine.prepare (64, 2, 2, 48000.0);
    engine.setBlockMode (Loudness::BlockMode::offline);
    engine.setPlaybackState (PluginPlaybackState::PlayingOffline);
    auto& work = engine.getStructuralWork();
    work.detach();

    std::atomic<bool> done { false };
    std::thread other ([&]
    {
        while (! done.load())
            engine.reconfigureCurrent (true);
    });

    juce::AudioBuffer<float> buffer (2, 64);
    int passedByPending = 0;
    constexpr int blocks = 1000;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        work.post (LoudnessStructuralWork::rebuildForced);
        engine.process (2, 2, buffer, buffer, buffer, 64 * i, false);
        passedByPending += work.isPending() ? 1 : 0;
    }

    done.store (true);
    other.join();
    EXPECT_EQ (passedByPending, 0) << "of " << blocks << " blocks";
    EXPECT_FALSE (engine.isReconfiguring());
}

#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

#pragma once

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <cmath>
#include <limits>

namespace analysis_test
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** Engine blocks of blockSize samples, no budgets, prepared for channels at rate. */
inline void prepareEngine (Loudness& engine, int channels, double rate, int blockSize = 512)
{
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (blockSize));
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, 0.0f);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, false, nullptr, 0.0f);
    engine.prepare (blockSize, channels, channels, rate);
}

/**
    Programme-like material: noise shaped toward pink at levels that change every few
    seconds, a gliding tone, a silent gap and a quieter, delayed second channel.
*/
inline juce::AudioBuffer<float> makeProgramme (int channels, double rate, double seconds, int seed = 7)
{
    const auto n = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> buffer (channels, n);
    juce::Random random (seed);
    float pink = 0.0f;
    float gain = 0.1f;
    double phase = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto t = static_cast<double> (i) / rate;

        if (i % static_cast<int> (rate * 2.5) == 0)
            gain = std::pow (10.0f, (-45.0f + 40.0f * random.nextFloat()) / 20.0f);

        pink = 0.97f * pink + 0.03f * (random.nextFloat() * 2.0f - 1.0f) * 6.0f;
        phase += juce::MathConstants<double>::twoPi * (200.0 + 40.0 * t) / rate;
        const auto silent = std::fmod (t, 20.0) > 17.0;
        const auto x = silent ? 0.0f : gain * (pink + 0.3f * static_cast<float> (std::sin (phase)));

        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, c == 0 ? x : 0.5f * buffer.getSample (0, std::max (i - 100, 0)));
    }

    return buffer;
}

/** The analysis timeline of an engine, copied under its lock. */
inline LoudnessTimeline copyTimeline (Loudness& engine)
{
    const PluginLocked<LoudnessAnalysisState>::Access access (engine.getAnalysisState());
    return access->analysisTimeline;
}

/** Writes source values of one (kind, channel) into the engine's analysis timeline, block by block, with the histogram moves. */
inline void writeSource (Loudness& engine, int kind, int channel, std::initializer_list<float> values)
{
    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    int block = 0;

    for (const auto v : values)
    {
        const float cell[4] { v, minusInfinity, minusInfinity, minusInfinity };
        LoudnessTimelineUpdates::updateTimelineCell (history->levelSet, analysis->analysisTimeline, block++, kind, channel,
                                                     cell, MEASUREMENT_TYPE_SOURCE, true);
    }
}
} // namespace analysis_test

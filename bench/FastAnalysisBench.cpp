// Fast analysis of ten minutes of stereo 48 kHz programme, every kind, as a multiple of real
// time ("xRealTime"). The argument is the number of cores the analysis may run on (0: all);
// the workers inherit the calling thread's CPU set, so one core gives the single-thread speed.

#include "zyv_loudness/engine/Loudness.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 600;
constexpr int blockSize = 512;

const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> buffer = []
    {
        juce::AudioBuffer<float> b (2, static_cast<int> (seconds * rate));
        std::mt19937 rng (11);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto t = static_cast<double> (i) / rate;
            const auto gain = static_cast<float> (std::pow (10.0, (12.0 * std::sin (0.13 * t) - 12.0) / 20.0));
            const auto tone = static_cast<float> (0.3 * std::sin (2.0 * 3.141592653589793 * 220.0 * t));
            b.setSample (0, i, gain * (noise (rng) + tone));
            b.setSample (1, i, gain * (noise (rng) - tone));
        }

        return b;
    }();

    return buffer;
}

/** Restricts the calling thread (and threads it starts) to the first cores, restoring the old set on exit. */
struct CoreLimit
{
    explicit CoreLimit (int cores)
    {
        sched_getaffinity (0, sizeof (saved), &saved);

        if (cores <= 0)
            return;

        cpu_set_t limited;
        CPU_ZERO (&limited);

        int taken = 0;

        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET (cpu, &saved))
            {
                CPU_SET (cpu, &limited);
                ++taken;
            }

        sched_setaffinity (0, sizeof (limited), &limited);
    }

    ~CoreLimit() { sched_setaffinity (0, sizeof (saved), &saved); }

    cpu_set_t saved;
};

void fastAnalysisTenMinutes (benchmark::State& state)
{
    const auto& buffer = programme();
    const juce::ScopedJuceInitialiser_GUI juce;

    Loudness engine;
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (blockSize));
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    engine.prepare (blockSize, 2, 2, rate);

    const CoreLimit limit (static_cast<int> (state.range (0)));

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.fastAnalyze (buffer));

    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (seconds) * static_cast<double> (state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (fastAnalysisTenMinutes)->Arg (1)->Arg (2)->Arg (4)->Arg (0)->Iterations (1)->UseRealTime()->Unit (benchmark::kSecond);

// Cost of one stereo 48 kHz engine with the default settings at 512-sample host blocks,
// per second of audio ("msPerSecond") and as a multiple of real time ("xRealTime"). The
// 1- and 32-sample host blocks show the fixed cost of a call.

#include "zyv_loudness/engine/Loudness.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> makeProgramme()
{
    // Ten seconds of noise and a tone whose level swings by 12 dB, so the gains keep moving.
    juce::AudioBuffer<float> audio (2, static_cast<int> (10 * rate));
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 0.1f);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = static_cast<double> (i) / rate;
        const auto gain = static_cast<float> (std::pow (10.0, (6.0 * std::sin (0.7 * t) - 12.0) / 20.0));
        const auto tone = 0.3f * static_cast<float> (std::sin (2.0 * 3.141592653589793 * 440.0 * t));

        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, gain * (noise (rng) + tone));
    }

    return audio;
}

void blockRoutineStereo (benchmark::State& state)
{
    const bool doublePrecision = state.range (0) != 0;
    const auto hostBlock = static_cast<int> (state.range (1));
    const auto programme = makeProgramme();
    juce::AudioBuffer<double> programmeDouble;
    programmeDouble.makeCopyOf (programme);

    Loudness engine;
    engine.prepare (hostBlock, 2, 2, rate);

    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::AudioBuffer<double> bufferDouble (2, hostBlock);
    int position = 0;

    for (auto _ : state)
    {
        // One second of audio per iteration.
        for (int done = 0; done < static_cast<int> (rate); done += hostBlock)
        {
            if (position + hostBlock > programme.getNumSamples())
                position = 0;

            if (doublePrecision)
            {
                for (int c = 0; c < 2; ++c)
                    bufferDouble.copyFrom (c, 0, programmeDouble, c, position, hostBlock);

                engine.processInPlaceDouble (2, 2, bufferDouble, -1, false);
            }
            else
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, programme, c, position, hostBlock);

                engine.processInPlace (2, 2, buffer, -1, false);
            }

            position += hostBlock;
        }

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (bufferDouble.getReadPointer (0));
    }

    state.counters["msPerSecond"] = benchmark::Counter (static_cast<double> (state.iterations()) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (blockRoutineStereo)
    ->ArgNames ({ "double", "block" })
    ->Args ({ 0, 512 })
    ->Args ({ 1, 512 })
    ->Args ({ 0, 32 })
    ->Args ({ 0, 1 })
    ->Unit (benchmark::kMillisecond);

namespace
{
// A forced rebuild, as a preparation or a structural parameter change starts it: blocks
// arriving meanwhile are copied through, so its length is the length of that gap.
void forcedRebuildStereo (benchmark::State& state)
{
    Loudness engine;
    engine.prepare (512, 2, 2, rate);

    for (auto _ : state)
        engine.reconfigure (2, 2, true, rate);
}
} // namespace

BENCHMARK (forcedRebuildStereo)->Unit (benchmark::kMillisecond);

namespace
{
// The gap alone: what a rebuild leaves to the worker after the hand-over (the fault-in of its fresh
// pages) never runs here. Beside the figure above, which pays for it where the next rebuild frees
// the pages the worker faulted in meanwhile, as a rebuild of a playing engine frees the pages its
// blocks wrote.
void forcedRebuildGapStereo (benchmark::State& state)
{
    Loudness engine;
    engine.getStructuralWork().detach();
    engine.prepare (512, 2, 2, rate);

    for (auto _ : state)
        engine.reconfigure (2, 2, true, rate);
}
} // namespace

BENCHMARK (forcedRebuildGapStereo)->Unit (benchmark::kMillisecond);

// Cost of a stereo meter bank with all twelve loudness types enabled, per second of
// 48 kHz audio ("msPerSecond") and as a multiple of real time ("xRealTime").

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 10;

std::vector<float> make (unsigned int seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, 0.1);
    std::vector<float> out (static_cast<size_t> (seconds * rate));

    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // The gain swings between -12 dB and 0 dB with a period of about 9 s, so the ten seconds
        // hold one full cycle.
        const double gain = std::pow (10.0, (6.0 * std::sin (0.7 * t) - 6.0) / 20.0);
        out[i] = static_cast<float> (gain * (noise (rng) + 0.3 * std::sin (2.0 * 3.141592653589793 * 440.0 * t)));
    }

    return out;
}

const std::vector<float>& programme (int channel)
{
    // Two seeds give the channels different noise; tone and gain are the same in both. The index
    // is not checked, so channel must be 0 or 1.
    static const std::vector<float> audio[2] = { make (1), make (2) };
    return audio[channel];
}

void meterBankStereo (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const bool range = state.range (1) != 0;

    LoudnessMeterBank bank;
    bank.setRangeEnabled (range);
    bank.prepare (2, LOUDNESS_TYPE_ALL, block, true, juce::AudioChannelSet::stereo(), rate, nullptr);

    const auto& left = programme (0);
    const auto& right = programme (1);
    const int length = static_cast<int> (left.size());
    int position = 0;

    for (auto _ : state)
    {
        // One second of audio per iteration.
        for (int done = 0; done < static_cast<int> (rate); done += block)
        {
            // Starts the programme again when the next block would run past its end. The bank is
            // not reset, so its measurement continues across the jump and across iterations.
            if (position + block > length)
                position = 0;

            // Both channels get the same stretch of time before the position moves on.
            bank.process (0, left.data() + position, block);
            bank.process (1, right.data() + position, block);
            position += block;
        }

        benchmark::DoNotOptimize (bank.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED));
    }

    // Each iteration is one second of audio, so inverting the rate of iterations / 1000 gives
    // milliseconds per second of audio: 200 iterations in 1 s are 0.2 per second, inverted 5 ms,
    // and xRealTime is 200.
    state.counters["msPerSecond"] = benchmark::Counter (static_cast<double> (state.iterations()) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRealTime"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

// The first two runs differ just in block size, the first and third just in the range measurement,
// so each cost can be read off by comparison.
BENCHMARK (meterBankStereo)->ArgNames ({ "block", "range" })->Args ({ 480, 0 })->Args ({ 64, 0 })->Args ({ 480, 1 })->Unit (benchmark::kMillisecond);

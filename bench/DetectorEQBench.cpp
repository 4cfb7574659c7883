#include "zyv_loudness/filters/LoudnessDetectorEQ.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
LoudnessDetectorEQ::Settings busySettings()
{
    LoudnessDetectorEQ::Settings s;
    s.highPassEnabled = true;
    s.highPassFreq = 80.0f;
    s.highPassSlope = 3; // 24 dB/oct
    s.midBandEnabled = true;
    s.midBandFreq = 2000.0f;
    s.midBandGain = 3.0f;
    s.lowPassEnabled = true;
    s.lowPassFreq = 12000.0f;
    s.lowPassSlope = 5; // 48 dB/oct
    s.trim = -1.5f;
    s.mix = 0.7f;
    return s;
}

/** Every band on, a stereo block through the monitored path as the engine runs it once per block. */
void detectorEQStereoBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    LoudnessDetectorEQ eq;
    eq.prepare (2, blockSize, 48000.0);
    eq.setSettings (busySettings());

    std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));

    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = static_cast<float> ((i * 7919) % 1000) / 1000.0f - 0.5f;
        right[i] = -left[i];
    }

    // The rows exist from prepare on: a block allocates nothing.
    const auto settings = busySettings();

    for (auto _ : state)
    {
        eq.setSettings (settings);
        benchmark::DoNotOptimize (eq.processChannelMonitored (0, left.data(), blockSize, 1));
        benchmark::DoNotOptimize (eq.processChannelMonitored (1, right.data(), blockSize, 1));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (detectorEQStereoBlock)->Arg (64)->Arg (512)->Arg (4096);

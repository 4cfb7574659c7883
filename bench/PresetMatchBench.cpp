// The preset and theme matching the editor runs on each refresh: every stored entry's
// parameters compared with the engine's, each key looked up in the parameter catalogue.
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
void presetMatching (benchmark::State& state)
{
    LoudnessAudioProcessor processor { "ZYVBench" };
    auto& engine = processor.getLoudness();
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (engine);
    auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (engine);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (presets.findMatchingPreset());
        benchmark::DoNotOptimize (themes.findMatchingPreset());
    }
}
} // namespace

BENCHMARK (presetMatching)->Unit (benchmark::kMicrosecond);

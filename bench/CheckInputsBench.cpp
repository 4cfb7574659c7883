// "--check-inputs" with 1x, 10x and 100x as many paths (1,000 to 100,000): collecting the paths
// alone, and the whole command-line run over files that do not exist (each fails at once, so the
// time is the road's own: reading the list, removing repeats, the three reports). Linear work
// shows as a time per path that stays flat.

#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"

#include <benchmark/benchmark.h>

namespace
{
/** A JSON array of count distinct paths (and every tenth one repeated), written once per size. */
juce::File inputList (int count)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-check-inputs-bench");
    folder.createDirectory();
    const auto file = folder.getChildFile ("inputs-" + juce::String (count) + ".json");

    if (! file.existsAsFile())
    {
        juce::MemoryOutputStream json;
        json << "[";

        for (int i = 0; i < count; ++i)
            json << (i > 0 ? "," : "") << "\"" << folder.getFullPathName() << "/missing-" << juce::String (i) << ".wav\""
                 << (i % 10 == 0 ? ",\"" + folder.getFullPathName() + "/missing-0.wav\"" : juce::String());

        json << "]";
        file.replaceWithText (json.toString());
    }

    return file;
}

void setPerPath (benchmark::State& state)
{
    state.counters["paths"] = static_cast<double> (state.range (0));
    state.counters["perPath"] = benchmark::Counter (static_cast<double> (state.range (0)) * static_cast<double> (state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CheckInputsCollect (benchmark::State& state)
{
    const auto list = inputList (static_cast<int> (state.range (0)));
    const juce::ArgumentList args ("app", juce::StringArray { "--check-inputs=" + list.getFullPathName() });

    for (auto _ : state)
    {
        juce::StringArray paths;
        collectOptionValues (paths, args, "--check-file", "--check-inputs");

        if (paths.size() != state.range (0))
        {
            state.SkipWithError ("wrong number of paths");
            return;
        }

        benchmark::DoNotOptimize (paths.size());
    }

    setPerPath (state);
}
BENCHMARK (BM_CheckInputsCollect)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_CheckInputsRun (benchmark::State& state)
{
    const auto list = inputList (static_cast<int> (state.range (0)));
    const juce::ArgumentList args ("app", juce::StringArray { "--check-inputs=" + list.getFullPathName(), "--check-json=/dev/null",
                                                              "--check-csv=/dev/null", "--check-html=/dev/null" });

    for (auto _ : state)
    {
        // Every file is missing: the run ends with 2 after writing the three reports.
        if (LoudnessFileCheckCli::run (args) != 2)
        {
            state.SkipWithError ("unexpected exit code");
            return;
        }
    }

    setPerPath (state);
}
BENCHMARK (BM_CheckInputsRun)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace

// The standalone's start with 1,000, 10,000 and 100,000 "--check-file" arguments (80 bytes each):
// the framework's joined command line, the argument list and the entry's checks of every argument
// (blanks at the ends, an empty one, an option given twice). Linear work shows as a time per
// argument that stays flat; the framework's former join took over a minute for 10,000.

#include "zyv_common/core/PluginCommandLine.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
void BM_CommandLineStart (benchmark::State& state)
{
    std::vector<std::string> texts;
    for (int i = 0; i < state.range (0); ++i)
        texts.push_back ("--check-file=some/folder/missing-input-file-of-the-batch-number-" + std::to_string (i) + ".wav");

    std::vector<const char*> argv { "zyv" };
    for (const auto& text : texts)
        argv.push_back (text.c_str());

    juce::juce_argv = argv.data();
    juce::juce_argc = static_cast<int> (argv.size());

    for (auto _ : state)
    {
        const auto joined = juce::JUCEApplicationBase::getCommandLineParameters();
        const auto arguments = getProcessArgumentList();
        const auto checks = findEmptyProcessArgument() + findPaddedProcessArgument();
        const auto both = findConflictingOption (arguments, [] (const juce::String& name) { return name != "--check-file"; });

        if (arguments.size() != state.range (0) || checks != 0 || both.isNotEmpty())
        {
            state.SkipWithError ("the arguments were not read as given");
            break;
        }

        benchmark::DoNotOptimize (joined.length());
    }

    juce::juce_argv = nullptr;
    juce::juce_argc = 0;

    state.counters["arguments"] = static_cast<double> (state.range (0));
    state.counters["perArgument"] = benchmark::Counter (static_cast<double> (state.range (0)) * static_cast<double> (state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_CommandLineStart)->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

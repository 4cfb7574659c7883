/*
 * Times queries and updates on a LoudnessHistograms object filled with normally distributed levels
 * around -23. Each benchmark builds a FilledSet before its loop, so preparing and filling are not
 * timed. The query benchmarks run with 1,000 and 1,000,000 entries, which shows how their cost
 * grows with the number of stored levels; the add and remove benchmark keeps to the larger fill.
 * The fixed random seed gives every run the same levels.
 */
#include "zyv_loudness/measurement/store/LoudnessHistograms.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// A level set holding `entries` levels in one histogram.
struct FilledSet
{
    explicit FilledSet (std::int64_t entries)
    {
        set.prepare (1, &owner, LoudnessHistograms::allEnabled(), -70.0f, 20.0f, 0.01f);
        std::mt19937 random (7u);
        std::normal_distribution<float> loud (-23.0f, 9.0f);

        for (std::int64_t i = 0; i < entries; ++i)
            set.add (0, 0, 1, loud (random));
    }

    // Declared before the set, which is handed its address in prepare(): members are destroyed in
    // reverse order, so the owner outlives the set.
    LoudnessParams owner;
    LoudnessHistograms set;
};
} // namespace

static void percentileQueries (benchmark::State& state)
{
    FilledSet filled (state.range (0));
    float fraction = 0.0f;

    for (auto _ : state)
    {
        // Moving the fraction on each pass spreads the queries over the whole distribution instead
        // of repeating one; a sweep takes 78 passes.
        fraction = fraction >= 1.0f ? 0.0f : fraction + 0.013f;
        benchmark::DoNotOptimize (filled.set.getPercentile (0, 0, fraction));
    }
}
BENCHMARK (percentileQueries)->Arg (1000)->Arg (1000000)->Unit (benchmark::kMicrosecond);

static void percentileRangeAndStatistics (benchmark::State& state)
{
    FilledSet filled (state.range (0));

    for (auto _ : state)
    {
        // Both are reset on each pass, so no result carries over into the next call.
        auto low = 1.0e9f, high = -1.0e9f;
        filled.set.getPercentileRange (0, 0, 1, low, high, 0.1f, 0.95f);
        benchmark::DoNotOptimize (low);
        benchmark::DoNotOptimize (high);
        benchmark::DoNotOptimize (filled.set.getGatedMean (0, 0, 1));
        benchmark::DoNotOptimize (filled.set.getSpread (0, 0, 1));
    }
}
BENCHMARK (percentileRangeAndStatistics)->Arg (1000)->Arg (1000000)->Unit (benchmark::kMicrosecond);

static void rollingAddRemove (benchmark::State& state)
{
    FilledSet filled (1000000);
    float level = -40.0f;

    for (auto _ : state)
    {
        // Climbs from -40 in steps of 0.37 and starts again once above 0, so successive updates
        // touch different levels.
        level = level > 0.0f ? -40.0f : level + 0.37f;
        filled.set.add (0, 0, 1, level);
        filled.set.remove (0, 0, 1, level - 3.0f);
    }
}
BENCHMARK (rollingAddRemove)->Unit (benchmark::kMicrosecond);

// Parameter-table reads and writes as the audio thread makes them: plain
// loads and stores, and for a changed value one lock-free notification pass.

#include "zyv_loudness/params/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Overrides the float callback alone and marks its arguments as used, so what is timed is the
// notification pass and not work done by a listener.
class NullListener : public PluginParamsListener
{
public:
    void floatParamChanged (int index, bool, float, float newValue) override
    {
        benchmark::DoNotOptimize (index);
        benchmark::DoNotOptimize (newValue);
    }
};

void ParamsGetFloat (benchmark::State& state)
{
    LoudnessParams params;
    params.resetToDefaults (true, true, false);
    int index = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (params.getFloat (index));
        // Steps through every float parameter in turn and wraps after the last, so the index stays
        // valid and the result is an average over the table.
        index = index == PLUGIN_PARAM_FLOAT_COUNT - 1 ? 0 : index + 1;
    }
}

void ParamsSetFloatUnchanged (benchmark::State& state)
{
    LoudnessParams params;
    NullListener listener;
    params.addListener (&listener);
    // Stores the value before timing starts, so that every write in the loop repeats what was
    // already written.
    params.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, -3.0f);

    for (auto _ : state)
        params.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, -3.0f);

    params.removeListener (&listener);
}

/** Changed value, so every write runs a notification pass over range(0) listeners. */
void ParamsSetFloatChanged (benchmark::State& state)
{
    LoudnessParams params;
    // The range covers both values the loop writes, 0 and -1.5.
    params.setFloatRange (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, -35.0f, 35.0f, 0.01f);
    // Sized once and never grown: the addresses of the elements are registered below, and a
    // reallocation would leave them dangling.
    std::vector<NullListener> listeners (static_cast<size_t> (state.range (0)));

    for (auto& l : listeners)
        params.addListener (&l);

    float value = 0.0f;

    for (auto _ : state)
    {
        // Alternates between -1.5 and 0, so each write differs from the one before it.
        value = value == 0.0f ? -1.5f : 0.0f;
        params.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, value);
    }

    // The vector is declared after params and is destroyed first, so the listeners are
    // unregistered while they still exist.
    for (auto& l : listeners)
        params.removeListener (&l);
}

void ParamsSetIntAndBoolChanged (benchmark::State& state)
{
    LoudnessParams params;
    NullListener listener;
    params.addListener (&listener);
    int i = 0;

    for (auto _ : state)
    {
        ++i;
        // The index runs 1 to 7, then 0, and the bypass flag flips on each pass, so both writes
        // bring a new value every time.
        params.setInt (PLUGIN_PARAM_INT_CHANNEL_INDEX, i & 7, false);
        params.setBool (PLUGIN_PARAM_BOOL_BYPASS, (i & 1) != 0, false);
    }

    params.removeListener (&listener);
}

void ParamsBlockSizeSamples (benchmark::State& state)
{
    LoudnessParams params;
    params.resetToDefaults (true, true, false);
    params.setSampleRate (48000.0f);
    // The unit is the benchmark's argument, 0 to 2, so each way of expressing the block size is
    // timed on its own.
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, static_cast<int> (state.range (0)), false);

    for (auto _ : state)
        benchmark::DoNotOptimize (params.getBlockSizeSamples());
}
} // namespace

BENCHMARK (ParamsGetFloat);
BENCHMARK (ParamsSetFloatUnchanged);
// Zero listeners gives the cost of the write itself; the runs with one and four show what each
// listener adds.
BENCHMARK (ParamsSetFloatChanged)->Arg (0)->Arg (1)->Arg (4);
BENCHMARK (ParamsSetIntAndBoolChanged);
BENCHMARK (ParamsBlockSizeSamples)->DenseRange (0, 2);

/*
 * Times a stereo block through the EQ with its utility filters and all bells switched on, either
 * with fixed settings or with one bell's gain changing before each block. The parameters are
 * filled first, the EQ is then built on them and prepared, and the timed loop filters both
 * channels in place.
 */
#include "zyv_loudness/filters/LoudnessEQ.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
/** Utility filters at 24 dB/oct and eight bells: ten sections per channel. */
void writeBusyParameters (LoudnessParams& params)
{
    params.setFloat (PLUGIN_PARAM_FLOAT_EQ_WEIGHT, false, nullptr, 100.0f);
    params.setBool (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED, true, false);
    params.setBool (PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED, true, false);
    params.setInt (PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE, 2, false);
    params.setInt (PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE, 2, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ, false, nullptr, 40.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ, false, nullptr, 16000.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_Q, false, nullptr, 0.707f);
    params.setFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q, false, nullptr, 0.707f);

    // Band parameters are reached by adding b to the first band's identifier, so the identifiers
    // of each kind must be consecutive. Centres lie 100 Hz apart: b = 0 gives 100 Hz, b = 3 gives
    // 400 Hz.
    for (int b = 0; b < LoudnessEQ::numBands; ++b)
    {
        params.setBool (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + b, true, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ + b, false, nullptr, 100.0f * static_cast<float> (b + 1));
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN + b, false, nullptr, 3.0f);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q + b, false, nullptr, 1.0f);
    }
}

/** A stereo block; with a non-zero second argument a band moves every block, so every block redesigns and crossfades. */
void eqStereoBlock (benchmark::State& state)
{
    const auto blockSize = static_cast<int> (state.range (0));
    const auto moving = state.range (1) != 0;

    LoudnessParams params;
    params.setSampleRate (48000.0f);
    writeBusyParameters (params);

    LoudnessEQ eq (&params);
    eq.prepare (2, std::nullopt, nullptr, false, 48000.0f);

    std::vector<float> left (static_cast<size_t> (blockSize)), right (static_cast<size_t> (blockSize));

    for (size_t i = 0; i < left.size(); ++i)
    {
        // A repeatable noise-like signal from -0.5 to 0.499: i = 0, 1, 2 give -0.5, 0.419, 0.338,
        // and the pattern repeats after 1000 samples.
        left[i] = static_cast<float> ((i * 7919) % 1000) / 1000.0f - 0.5f;
        right[i] = -left[i];
    }

    float gain = 3.0f;

    for (auto _ : state)
    {
        if (moving)
        {
            // Climbs in 0.1 dB steps and returns to 3 dB once past 6, so the value differs from
            // the previous block's each time.
            gain = gain > 6.0f ? 3.0f : gain + 0.1f;
            params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN, false, nullptr, gain);
        }

        eq.processChannel (0, left.data(), left.data(), blockSize, 1.0);
        eq.processChannel (1, right.data(), right.data(), blockSize, 1.0);
        benchmark::ClobberMemory();
    }

    // Counts samples of both channels, 1024 for a 512-sample block, so rates compare across block
    // sizes.
    state.SetItemsProcessed (state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (eqStereoBlock)->Args ({ 64, 0 })->Args ({ 512, 0 })->Args ({ 512, 1 })->Args ({ 4096, 0 });

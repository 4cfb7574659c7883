// Block convolution of the FIR contour against a direct FIR of the same length,
// 512-sample blocks at 48 kHz. Compare the per-sample times of the two families to
// find the kernel length from which the transform pays off.

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/filters/LoudnessContourFIR.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int blockLength = 512;

std::vector<float> randomValues (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// A stored record for every type: gain 0 dB, then the half kernel; the whole kernel has length - 1 taps.
struct BenchKernel
{
    explicit BenchKernel (int length)
    {
        data.push_back (0.0f);
        const auto half = randomValues (static_cast<size_t> (length / 2), 1);
        data.insert (data.end(), half.begin(), half.end());
        record.data = data.data();
        record.sizeInBytes = static_cast<int32_t> (data.size() * sizeof (float));
    }

    std::vector<float> data;
    StoredKernel record;
};

void contourConvolution (benchmark::State& state)
{
    const auto length = static_cast<int> (state.range (0));
    auto kernel = std::make_shared<BenchKernel> (length);

    LoudnessParams params;
    params.setSampleRate (48000.0f);
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, LoudnessContourFIR::linearPhaseMode, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT, false, nullptr, 100.0f);

    LoudnessContourFIR fir (&params);
    fir.setKernelSource ([kernel] (int, int, double) { return &kernel->record; });
    fir.prepare (1, std::nullopt, nullptr, false, 48000.0f);

    const auto input = randomValues (blockLength, 2);
    std::vector<float> output (blockLength);

    for (auto _ : state)
    {
        fir.processChannel (0, input.data(), output.data(), blockLength, 1.0);
        benchmark::DoNotOptimize (output.data());
    }

    state.SetItemsProcessed (state.iterations() * blockLength);
    state.counters["kernel"] = fir.getKernelLength();
}

// The time-domain FIR of the same length: a history of length - 1 samples before each block.
void directConvolution (benchmark::State& state)
{
    const auto length = static_cast<size_t> (state.range (0)) - 1;
    const auto h = randomValues (length, 1);
    std::vector<double> taps (h.rbegin(), h.rend());
    std::vector<double> line (length - 1 + blockLength, 0.0);
    const auto input = randomValues (blockLength, 2);
    std::vector<float> output (blockLength);

    for (auto _ : state)
    {
        std::copy (line.end() - static_cast<long> (length - 1), line.end(), line.begin());
        std::copy (input.begin(), input.end(), line.begin() + static_cast<long> (length - 1));

        for (size_t n = 0; n < blockLength; ++n)
        {
            const double* x = line.data() + n;
            double sum = 0.0;
            for (size_t k = 0; k < length; ++k)
                sum += taps[k] * x[k];
            output[n] = static_cast<float> (sum);
        }

        benchmark::DoNotOptimize (output.data());
    }

    state.SetItemsProcessed (state.iterations() * blockLength);
}
} // namespace

BENCHMARK (contourConvolution)->RangeMultiplier (2)->Range (64, 16384);
BENCHMARK (directConvolution)->RangeMultiplier (2)->Range (64, 16384);

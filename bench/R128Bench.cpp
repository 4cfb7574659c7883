// Throughput of integrated loudness + loudness range + true peak on stereo 48 kHz float,
// as a multiple of real time ("xRealTime"), beside the reference C library on the same work.

#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#if ZYV_HAVE_EBUR128
 #include <stddef.h>
// Both headers name the dual-mono channel code: keep the library's names apart.
namespace oracle
{
    // C linkage ignores the enclosing namespace, so these declarations still refer to the
    // library's own symbols. stddef.h is included beforehand so that its include guard keeps its
    // types from being declared inside oracle.
    extern "C"
    {
        #include <ebur128.h>
    }
}
#endif

namespace
{
    constexpr unsigned long rate = 48000;
    constexpr unsigned int channels = 2;
    constexpr double seconds = 20.0;
    constexpr size_t blockFrames = 1024;

    const std::vector<float>& programme()
    {
        // Built on the first call and shared by all the benchmarks here, which fetch it before
        // their loops so that generating it is not timed.
        static const std::vector<float> audio = []
        {
            std::mt19937 rng (1);
            std::normal_distribution<double> noise (0.0, 0.1);
            const auto frames = (size_t) (seconds * rate);
            std::vector<float> out (frames * channels);

            for (size_t i = 0; i < frames; ++i)
            {
                const double t = (double) i / rate;
                // Swings between -10 dB and 0 dB about every 6.3 s, so the 20 s contain some three
                // cycles of level change.
                const double gain = std::pow (10.0, (5.0 * std::sin (t) - 5.0) / 20.0);
                // Each channel draws its own noise; the tone is the same in both. Samples are
                // stored interleaved, as both libraries are fed.
                for (unsigned int c = 0; c < channels; ++c)
                    out[i * channels + c] = (float) (gain * (noise (rng) + 0.3 * std::sin (2.0 * 3.141592653589793 * 440.0 * t)));
            }

            return out;
        }();

        return audio;
    }

    void setRealTime (benchmark::State& state)
    {
        // Without UseRealTime the rate is taken over CPU time: 50 passes over 20 s of audio in 1 s
        // of CPU time give 1000.
        state.counters["xRealTime"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    }

    // Times the whole life of a state: creation, feeding, queries and release. extraMode is added
    // to the mode flags, so the two benchmarks below differ in nothing but the histogram flag.
    void measureOurs (benchmark::State& state, int extraMode)
    {
        const auto& audio = programme();
        const size_t frames = audio.size() / channels;

        for (auto _ : state)
        {
            // A state accumulates all it is fed, so each pass starts a new one and measures the
            // same 20 s.
            LoudnessR128State* st = r128Init (channels, rate, R128_MODE_INTEGRATED | R128_MODE_RANGE | R128_MODE_TRUE_PEAK | extraMode, 0, 0);

            // pos counts frames while the data are single samples, hence the factor of channels.
            // 960,000 frames make 937 full blocks and a last one of 512, which std::min cuts to
            // size.
            for (size_t pos = 0; pos < frames; pos += blockFrames)
                r128AddFramesUnscaled (st, audio.data() + pos * channels, std::min (blockFrames, frames - pos));

            double integrated = 0.0, range = 0.0, truePeak = 0.0;
            r128LoudnessGlobal (st, &integrated);
            r128LoudnessRange (st, &range);
            // True peak is queried per channel and the highest is kept, as the loudness values
            // already cover the whole programme.
            for (unsigned int c = 0; c < channels; ++c)
            {
                double peak = 0.0;
                r128TruePeak (st, c, &peak);
                truePeak = std::max (truePeak, peak);
            }

            // Using the sum keeps the compiler from discarding any of the three results.
            benchmark::DoNotOptimize (integrated + range + truePeak);
            r128Free (st);
        }

        setRealTime (state);
    }
}

static void R128_IntegratedRangeTruePeak (benchmark::State& state) { measureOurs (state, 0); }
BENCHMARK (R128_IntegratedRangeTruePeak)->Unit (benchmark::kMillisecond);

static void R128_IntegratedRangeTruePeakHistogram (benchmark::State& state) { measureOurs (state, R128_MODE_HISTOGRAM); }
BENCHMARK (R128_IntegratedRangeTruePeakHistogram)->Unit (benchmark::kMillisecond);

#if ZYV_HAVE_EBUR128
// Follows the same steps as measureOurs, with the same audio, block size and set of measurements,
// so the two speeds can be compared directly. A change to the work in one must be made in the
// other too.
static void Ebur128_IntegratedRangeTruePeak (benchmark::State& state)
{
    using namespace oracle;
    const auto& audio = programme();
    const size_t frames = audio.size() / channels;

    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);

        for (size_t pos = 0; pos < frames; pos += blockFrames)
            ebur128_add_frames_float (st, audio.data() + pos * channels, std::min (blockFrames, frames - pos));

        double integrated = 0.0, range = 0.0, truePeak = 0.0;
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);
        for (unsigned int c = 0; c < channels; ++c)
        {
            double peak = 0.0;
            ebur128_true_peak (st, c, &peak);
            truePeak = std::max (truePeak, peak);
        }

        benchmark::DoNotOptimize (integrated + range + truePeak);
        // The library takes the address of the pointer, frees the state and clears the pointer;
        // leaving this out would leak one state per pass.
        ebur128_destroy (&st);
    }

    setRealTime (state);
}
BENCHMARK (Ebur128_IntegratedRangeTruePeak)->Unit (benchmark::kMillisecond);
#endif

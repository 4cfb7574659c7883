// The finished-file check on a 10-minute stereo 48 kHz 24-bit WAV file, as a multiple of real
// time ("xRealTime"), beside the reference C library measuring the same file the same way:
// integrated loudness, loudness range, sample and true peak, read in 4096-frame blocks.

#include "zyv_loudness/LoudnessTest/LoudnessTest_FileCheck.h"
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <random>

#if ZYV_HAVE_EBUR128
 #include <ebur128.h>
#endif

namespace
{
constexpr int rate = 48000;
constexpr int channels = 2;
constexpr double seconds = 600.0;
// Used by the reference-library run; LoudnessFileCheck::measure is given just the file.
constexpr int blockFrames = 4096;

/** Programme-like noise and tone with a moving level, written once per run. */
const juce::File& programmeFile()
{
    // A function-local static is built once, on the first call, so both benchmarks measure the
    // same file. Each benchmark fetches it before its loop, which keeps the generation and writing
    // out of the timed part.
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-filecheck-bench.wav");
        const auto frames = static_cast<int> (seconds * rate);
        juce::AudioBuffer<float> audio (channels, frames);
        std::mt19937 rng (3);
        std::normal_distribution<float> noise (0.0f, 0.1f);

        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double> (i) / rate;
            // The level moves between -12 dB and 0 dB: a sine of 1 gives 10^0 = 1.0, a sine of -1
            // gives 10^(-12/20), about 0.25. At 0.3 rad/s one swing takes about 21 s, so the file
            // holds many loud and quiet passages for the loudness range to work on.
            const auto gain = static_cast<float> (std::pow (10.0, (6.0 * std::sin (t * 0.3) - 6.0) / 20.0));
            const auto toneValue = static_cast<float> (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t));

            // The noise is drawn anew for each channel while the tone is shared, so the channels
            // are related but not identical.
            for (int c = 0; c < channels; ++c)
                audio.setSample (c, i, gain * (noise (rng) + toneValue));
        }

        // The file name is fixed, so a file from an earlier run may still be there; it is removed
        // before the new one is written.
        f.deleteFile();

        // A failed write leaves an empty File in the static for the rest of the run, since the
        // lambda does not run again.
        if (! writeFileCheckFixture (f, audio, rate, false))
            f = juce::File();

        return f;
    }();

    return file;
}

void setRealTime (benchmark::State& state)
{
    // kIsRate divides the value by the elapsed time, which is wall time here because the
    // benchmarks ask for UseRealTime. Three passes over 600 s in 6 s of wall time give 1800 / 6 =
    // 300.
    state.counters["xRealTime"] = benchmark::Counter (seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FileCheckMeasure (benchmark::State& state)
{
    const auto& file = programmeFile();

    for (auto _ : state)
    {
        const auto result = LoudnessFileCheck::measure (file);

        if (result.state != LoudnessFileCheck::ScanState::Complete)
        {
            // Returning here also skips setRealTime, so a failed run reports an error and no
            // speed.
            state.SkipWithError ("measurement failed");
            return;
        }

        benchmark::DoNotOptimize (result.values);
    }

    setRealTime (state);
}
BENCHMARK (BM_FileCheckMeasure)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();

#if ZYV_HAVE_EBUR128
void BM_FileCheckReferenceLibrary (benchmark::State& state)
{
    const auto& file = programmeFile();

    for (auto _ : state)
    {
        // Opening the file is part of the timed work, because measure() above also starts from
        // nothing but the file.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
        {
            state.SkipWithError ("no reader");
            return;
        }

        const auto numChannels = static_cast<int> (reader->numChannels);
        // The library's state accumulates every frame it is given, so each pass needs a new one;
        // reusing it would mix the passes.
        auto* st = ebur128_init (static_cast<unsigned int> (numChannels), static_cast<unsigned long> (reader->sampleRate),
                                 EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
        juce::AudioBuffer<float> block (numChannels, blockFrames);
        std::vector<float> interleaved (static_cast<std::size_t> (blockFrames * numChannels));

        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += blockFrames)
        {
            // The last block is shorter: 28,800,000 frames make 7,031 full blocks and one of
            // 1,024. Passing n on to the library keeps stale samples of the previous block out of
            // the result.
            const int n = static_cast<int> (std::min<juce::int64> (blockFrames, reader->lengthInSamples - pos));
            reader->read (block.getArrayOfWritePointers(), numChannels, pos, n);

            // The reader fills one array per channel, the library takes interleaved frames: in
            // stereo, frame 5 of channel 1 goes to index 5 * 2 + 1 = 11.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < numChannels; ++c)
                    interleaved[static_cast<std::size_t> (i * numChannels + c)] = block.getSample (c, i);

            ebur128_add_frames_float (st, interleaved.data(), static_cast<std::size_t> (n));
        }

        double integrated = 0.0, range = 0.0, peak = 0.0, truePeak = 0.0;
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);

        // The library reports peaks per channel as linear magnitudes, so 0 is a valid start for
        // finding the highest.
        for (unsigned int c = 0; c < static_cast<unsigned int> (numChannels); ++c)
        {
            double p = 0.0;
            ebur128_sample_peak (st, c, &p);
            peak = std::max (peak, p);
            ebur128_true_peak (st, c, &p);
            truePeak = std::max (truePeak, p);
        }

        ebur128_destroy (&st);
        // Summing the four results makes each of them count as used, so the compiler cannot drop a
        // query.
        benchmark::DoNotOptimize (integrated + range + peak + truePeak);
    }

    setRealTime (state);
}
BENCHMARK (BM_FileCheckReferenceLibrary)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
#endif
} // namespace

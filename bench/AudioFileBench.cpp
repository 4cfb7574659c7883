// Load + analysis, optimisation and export of a 10-minute stereo 48 kHz file through
// the processor, beside ffmpeg's two-pass loudnorm on the same file.
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int minutes = 10;

/** A folder of this process's own, removed at exit: two bench runs at once wrote over each other's files. */
const juce::File& benchFolder()
{
    struct Folder
    {
        juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("zyv-audiofile-bench-" + juce::Uuid().toString());
        Folder() { file.createDirectory(); }
        ~Folder() { file.deleteRecursively(); }
    };

    // Built on the first call and destroyed at normal exit, so each caller gets the same folder
    // and its files last for the whole run.
    static const Folder folder;
    return folder.file;
}

/** Ten minutes of a tone whose level wanders over 30 dB, written once per process. */
const juce::File& sourceFile()
{
    static const juce::File file = []
    {
        auto f = benchFolder().getChildFile ("ten-minutes.wav");
        // 48000 * 60 * 10 gives 28,800,000 samples per channel, which fits an int. The stereo
        // float buffer takes about 230 MB and is filled in this process, so it counts towards the
        // RUSAGE_SELF peaks.
        const auto length = static_cast<int> (rate * 60 * minutes);
        juce::AudioBuffer<float> buffer (2, length);
        // The fixed seed gives the same noise, and so the same file content, on each run.
        juce::Random random (1);

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / rate;
            // The level swings between -40 and -10 dB about every 30 seconds (2 pi / 0.21). At the
            // top the factor is 0.316 and tone plus noise stays within 1.15, so samples stay below
            // 0.37 and do not clip at 24 bits.
            const auto level = std::pow (10.0, (-25.0 + 15.0 * std::sin (t * 0.21)) / 20.0);
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.3 * (random.nextDouble() - 0.5);
            buffer.setSample (0, i, static_cast<float> (level * tone));
            buffer.setSample (1, i, static_cast<float> (level * tone * 0.8));
        }

        // A FileOutputStream opened on an existing file appends to it, so old content has to go
        // first.
        f.deleteFile();
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (f);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        // The writer now owns the stream and deletes it; without the release it would be deleted
        // twice.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
        // The writer is destroyed as the lambda returns, which completes the WAV header before a
        // caller can open the file.
        return f;
    }();
    return file;
}

// Linux gives ru_maxrss in kilobytes, so 512000 becomes 500. It is a high-water mark that never
// falls, so a benchmark also reports what earlier work in the same process reached.
double peakMegabytes (int who)
{
    rusage usage {};
    getrusage (who, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

struct Loaded
{
    Loaded()
    {
        processor->setRateAndBufferSizeDetails (rate, 512);
        processor->prepareToPlay (rate, 512);
    }

    // Declared before the processor, so JUCE is initialised before the processor is built and shut
    // down only after it is gone.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    std::unique_ptr<LoudnessAudioProcessor> processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
};

void AudioFileLoadAndAnalyse (benchmark::State& state)
{
    const auto& file = sourceFile();

    for (auto _ : state)
    {
        // Each iteration loads into a fresh processor, whose construction and preparation stay out
        // of the measured time.
        state.PauseTiming();
        Loaded loaded;
        state.ResumeTiming();
        loaded.processor->loadAudioFiles (juce::StringArray (file.getFullPathName()));
        benchmark::DoNotOptimize (loaded.processor->getAudioFile().isFileLoaded());
        state.PauseTiming();
        // Destroyed while the clock is stopped, so tearing down the processor is not charged to
        // loading.
        loaded.processor.reset();
        state.ResumeTiming();
    }

    state.counters["peakMB"] = peakMegabytes (RUSAGE_SELF);
}

void AudioFileOptimize (benchmark::State& state)
{
    Loaded loaded;
    // Loading happens before the loop, so only the optimisation is timed.
    loaded.processor->loadAudioFiles (juce::StringArray (sourceFile().getFullPathName()));

    for (auto _ : state)
        benchmark::DoNotOptimize (loaded.processor->getAudioFile().optimize (loaded.processor->getPlaybackState()));

    state.counters["peakMB"] = peakMegabytes (RUSAGE_SELF);
}

void AudioFileExport (benchmark::State& state)
{
    Loaded loaded;
    // Export starts from a file already optimised, and that preparation is not timed.
    loaded.processor->loadAndOptimize (sourceFile().getFullPathName());
    const auto target = benchFolder().getChildFile ("exported.wav");

    for (auto _ : state)
        benchmark::DoNotOptimize (loaded.processor->exportAudioFile (target.getFullPathName()));

    state.counters["peakMB"] = peakMegabytes (RUSAGE_SELF);
}

/** Runs ffmpeg and answers its standard error, or nothing when it failed. */
std::optional<juce::String> runFfmpeg (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    // With -nostdin ffmpeg never waits for console input, and -y lets it overwrite the output of
    // an earlier iteration without asking.
    juce::StringArray command { "ffmpeg", "-nostdin", "-hide_banner", "-y" };
    command.addArray (arguments);

    if (! process.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return std::nullopt;

    // Drained before the exit code is asked for, so ffmpeg cannot block on a full pipe.
    const auto output = process.readAllProcessOutput();
    return process.getExitCode() == 0 ? std::optional<juce::String> (output) : std::nullopt;
}

void FfmpegLoudnormTwoPass (benchmark::State& state)
{
    const auto input = sourceFile().getFullPathName();
    const auto output = benchFolder().getChildFile ("loudnorm.wav").getFullPathName();

    for (auto _ : state)
    {
        // The first pass only measures: the null output discards the audio, and the figures arrive
        // as JSON in the log.
        const auto first = runFfmpeg ({ "-i", input, "-af", "loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json", "-f", "null", "-" });

        if (! first.has_value())
        {
            state.SkipWithError ("ffmpeg's first loudnorm pass failed");
            return;
        }

        // Cuts the log down to the text after the last loudnorm tag, then from its first opening
        // brace to its last closing one, so that log lines around the object do not reach the
        // parser.
        const auto json = juce::JSON::parse (first->fromLastOccurrenceOf ("[Parsed_loudnorm", false, false)
                                                  .fromFirstOccurrenceOf ("{", true, false)
                                                  .upToLastOccurrenceOf ("}", true, false));
        const auto filter = "loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=" + json["input_i"].toString()
                          + ":measured_TP=" + json["input_tp"].toString() + ":measured_LRA=" + json["input_lra"].toString()
                          + ":measured_thresh=" + json["input_thresh"].toString() + ":offset=" + json["target_offset"].toString()
                          + ":linear=true";

        if (! runFfmpeg ({ "-i", input, "-af", filter, "-ar", "48000", "-c:a", "pcm_f32le", output }).has_value())
        {
            state.SkipWithError ("ffmpeg's second loudnorm pass failed");
            return;
        }
    }

    // RUSAGE_CHILDREN covers the largest single child waited for, not the sum of both passes, and
    // leaves out this process.
    state.counters["childPeakMB"] = peakMegabytes (RUSAGE_CHILDREN);
}
} // namespace

BENCHMARK (AudioFileLoadAndAnalyse)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (AudioFileOptimize)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (AudioFileExport)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
// Wall-clock time is needed here because the work runs in child processes, which this process's
// own CPU time would miss.
BENCHMARK (FfmpegLoudnormTwoPass)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

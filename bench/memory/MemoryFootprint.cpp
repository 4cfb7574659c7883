// Peak resident memory of the processor in this process, each figure in a fresh child so that
// one figure's peak never hides in another's: one instance per sample rate and layout, the
// audio-file path per programme length, and a host run under random automation.
//
//   zyv_membench                 every figure, as tables
//   zyv_membench instances       instances only
//   zyv_membench files [1 10 60] the audio-file path for the given lengths in minutes
//   zyv_membench automation [s] [seed]  the automation run (default 60 s, seed 3)
//   zyv_membench child-file <wav> [export]  one file's figures, keeping the export where given
//
// zyv_membench_vst3 gives the instance and automation figures through the built VST3 bundle.
#include "MemoryProbe.h"

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace memoryprobe;

std::unique_ptr<juce::AudioProcessor> makeProcessor (double, int)
{
    return std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
}

/** Writes a stereo 48 kHz 24-bit file of the given length in one-second pieces: a tone whose level wanders over 30 dB. */
int writeProgramme (int minutes, const std::string& path)
{
    constexpr double rate = 48000.0;
    const juce::File file (path);
    file.deleteFile();

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));

    if (writer == nullptr)
        return 1;

    stream.release();
    juce::AudioBuffer<float> buffer (2, static_cast<int> (rate));
    juce::Random random (1);
    std::int64_t index = 0;

    for (int second = 0; second < 60 * minutes; ++second)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++index)
        {
            const auto t = static_cast<double> (index) / rate;
            const auto level = std::pow (10.0, (-25.0 + 15.0 * std::sin (t * 0.21)) / 20.0);
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.3 * (random.nextDouble() - 0.5);
            buffer.setSample (0, i, static_cast<float> (level * tone));
            buffer.setSample (1, i, static_cast<float> (level * tone * 0.8));
        }

        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    return 0;
}

/** Loads (and analyses), optimises and exports a file; prints the resident size at the start and
    each step's own peak (the high-water mark starts again before each step), so that a later step's
    peak never hides under an earlier one's. With keep, the export stays there (to compare builds), else it goes. */
int runFile (const std::string& path, const std::string& keep)
{
    const auto baseline = statusMegabytes ("VmRSS");
    resetPeak();

    auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    processor->loadAudioFiles (juce::StringArray (juce::String (path)));
    const auto loaded = statusMegabytes ("VmHWM");
    resetPeak();
    const bool optimised = processor->getAudioFile().optimize (processor->getPlaybackState());
    const auto afterOptimising = statusMegabytes ("VmHWM");
    resetPeak();
    const auto target = keep.empty() ? juce::File (path).getSiblingFile ("exported.wav") : juce::File (keep);
    const bool exported = processor->exportAudioFile (target.getFullPathName());
    const auto afterExporting = statusMegabytes ("VmHWM");

    if (keep.empty())
        target.deleteFile();

    std::printf ("%.1f %.1f %.1f %.1f %d %d\n", baseline, loaded, afterOptimising, afterExporting, optimised ? 1 : 0, exported ? 1 : 0);
    return 0;
}

void reportFiles (const std::string& self, const std::vector<int>& lengths)
{
    // A folder per run: two runs at once must not write and delete each other's programmes.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("zyv-membench-" + juce::String (static_cast<int> (::getpid())));
    folder.createDirectory();

    std::printf ("Audio file, stereo 48 kHz 24-bit (MB resident: at the start, each step's own peak, the whole peak;\n"
                 "\"MB per minute\": the whole peak's growth per minute of audio from the length before)\n");
    std::printf ("%-8s %10s %10s %10s %10s %10s %14s\n", "minutes", "start", "loaded", "optimised", "exported", "peak", "MB per minute");

    int previousMinutes = 0;
    double previousPeak = 0.0;

    for (const int minutes : lengths)
    {
        const auto path = folder.getChildFile ("programme-" + juce::String (minutes) + "min.wav").getFullPathName().toStdString();
        runChild (self, "child-write " + std::to_string (minutes) + " '" + path + "'");
        double start = 0, loaded = 0, optimised = 0, exported = 0;
        int ok1 = 0, ok2 = 0;
        const auto out = runChild (self, "child-file '" + path + "'");

        if (std::sscanf (out.c_str(), "%lf %lf %lf %lf %d %d", &start, &loaded, &optimised, &exported, &ok1, &ok2) == 6)
        {
            const auto peak = std::max ({ loaded, optimised, exported });
            std::printf ("%-8d %10.1f %10.1f %10.1f %10.1f %10.1f", minutes, start, loaded, optimised, exported, peak);

            if (previousMinutes > 0 && minutes > previousMinutes)
                std::printf (" %14.2f", (peak - previousPeak) / (minutes - previousMinutes));
            else
                std::printf (" %14s", "");

            std::printf ("%s\n", ok1 != 0 && ok2 != 0 ? "" : "  (a step failed)");
            previousMinutes = minutes;
            previousPeak = peak;
        }
        else
        {
            std::printf ("%-8d %10s\n", minutes, "failed");
        }

        std::fflush (stdout);
        juce::File (path).deleteFile();
    }

    folder.deleteRecursively();
}
} // namespace

int main (int argc, char** argv)
{
    const auto self = selfPath (argv[0]);
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode.rfind ("child-", 0) == 0)
    {
        const juce::ScopedJuceInitialiser_GUI juce;

        if (mode == "child-instance" && argc > 3)
            return runInstance (makeProcessor, std::atof (argv[2]), argv[3]);
        if (mode == "child-write" && argc > 3)
            return writeProgramme (std::atoi (argv[2]), argv[3]);
        if (mode == "child-file" && argc > 2)
            return runFile (argv[2], argc > 3 ? argv[3] : "");
        if (mode == "child-automation" && argc > 2)
            return runAutomation (makeProcessor, std::atoi (argv[2]), argc > 3 ? std::atoi (argv[3]) : 3);

        return 2;
    }

    std::vector<int> numbers;

    for (int i = 2; i < argc; ++i)
        numbers.push_back (std::atoi (argv[i]));

    if (mode.empty() || mode == "instances")
        reportInstances (self, "", "in process");
    if (mode.empty() || mode == "files")
        reportFiles (self, numbers.empty() || mode.empty() ? std::vector<int> { 1, 10, 60 } : numbers);
    if (mode.empty() || mode == "automation")
        reportAutomation (self, "", numbers.empty() || mode.empty() ? 60 : numbers.front(), numbers.size() > 1 ? numbers[1] : 3, "In process");

    return 0;
}

#pragma once

// What the memory drivers share: reading the resident size, running one figure in a child
// process, and the two host runs (one instance, and automation) over any processor.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace memoryprobe
{
/** Makes a processor for a first preparation at the given rate; null when it cannot. */
using Factory = std::function<std::unique_ptr<juce::AudioProcessor> (double rate, int block)>;

/** A field of /proc/self/status in megabytes (VmRSS, VmHWM). */
inline double statusMegabytes (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string key = std::string (field) + ":";

    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atof (line.c_str() + key.size()) / 1024.0;

    return 0.0;
}

/** Restarts the high-water mark at the current resident size. */
inline void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

inline void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& rng, float level)
{
    std::normal_distribution<float> noise (0.0f, level);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, noise (rng));
}

inline juce::AudioChannelSet layoutNamed (const std::string& name)
{
    return name == "7.1.4" ? juce::AudioChannelSet::create7point1point4() : juce::AudioChannelSet::stereo();
}

/** One instance at a rate and layout processing 5 s of noise in 512-sample blocks; prints the peak above
    what the process held before the instance was made, and the whole peak. */
inline int runInstance (const Factory& make, double rate, const std::string& layoutName)
{
    constexpr int block = 512;
    const auto baseline = statusMegabytes ("VmRSS");
    resetPeak();

    {
        auto processor = make (rate, block);

        if (processor == nullptr)
            return 1;

        const auto made = statusMegabytes ("VmRSS") - baseline;

        const auto set = layoutNamed (layoutName);
        auto layout = processor->getBusesLayout();

        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            return 1;

        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;

        for (int i = 1; i < layout.inputBuses.size(); ++i)
            layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

        if (! processor->setBusesLayout (layout))
            return 1;

        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        std::mt19937 rng (1);

        for (int done = 0; done < static_cast<int> (5 * rate); done += block)
        {
            fillNoise (buffer, rng, 0.1f);
            processor->processBlock (buffer, midi);
        }

        std::printf ("%.1f %.1f %.1f\n", statusMegabytes ("VmHWM") - baseline, statusMegabytes ("VmHWM"), made);
        processor->releaseResources();
    }

    return 0;
}

/** A host under automation: the audio thread processes without pause while the message thread moves four
    random parameters every 10 ms, saves the state every 500 ms and prepares again at the next of 44.1, 48
    and 96 kHz every 3 s. Prints "seconds peak now" at 5, 10, 20, 40, 60 and 120 s. */
inline int runAutomation (const Factory& make, int seconds)
{
    constexpr int block = 512;
    static constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
    auto processor = make (rates[0], block);

    if (processor == nullptr)
        return 1;

    std::mutex callbackLock;   // what a host holds around the audio callback and around preparing
    std::atomic<bool> running { true };

    processor->setRateAndBufferSizeDetails (rates[0], block);
    processor->prepareToPlay (rates[0], block);

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        std::mt19937 rng (2);

        while (running.load())
        {
            fillNoise (buffer, rng, 0.1f);
            const std::lock_guard<std::mutex> lock (callbackLock);
            processor->processBlock (buffer, midi);
        }
    });

    struct Host : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } host;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    double lastSave = 0.0, lastPrepare = 0.0;
    int rateIndex = 0;
    const std::vector<int> reportAt { 5, 10, 20, 40, 60, 120 };
    std::size_t nextReport = 0;
    juce::Random random (3);
    auto& parameters = processor->getParameters();

    host.tick = [&]
    {
        const auto now = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        for (int i = 0; i < 4 && ! parameters.isEmpty(); ++i)
            parameters.getUnchecked (random.nextInt (parameters.size()))->setValueNotifyingHost (random.nextFloat());

        if (now - lastSave >= 0.5)
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            lastSave = now;
        }

        if (now - lastPrepare >= 3.0)
        {
            rateIndex = (rateIndex + 1) % 3;
            const std::lock_guard<std::mutex> lock (callbackLock);
            processor->releaseResources();
            processor->setRateAndBufferSizeDetails (rates[rateIndex], block);
            processor->prepareToPlay (rates[rateIndex], block);
            lastPrepare = now;
        }

        while (nextReport < reportAt.size() && now >= reportAt[nextReport])
        {
            std::printf ("%d %.1f %.1f\n", reportAt[nextReport], statusMegabytes ("VmHWM"), statusMegabytes ("VmRSS"));
            std::fflush (stdout);
            ++nextReport;
        }

        if (now >= seconds)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    host.startTimer (10);
    juce::MessageManager::getInstance()->runDispatchLoop();
    host.stopTimer();
    running.store (false);
    audio.join();
    processor->releaseResources();
    return 0;
}

//==============================================================================
/** This program's own path, for running figures in children. */
inline std::string selfPath (const char* argv0)
{
    char path[4096] = {};
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return length > 0 ? std::string (path, static_cast<std::size_t> (length)) : std::string (argv0);
}

/** Runs a program with (shell-quoted) arguments and answers its standard output. */
inline std::string runChild (const std::string& program, const std::string& arguments)
{
    std::string output;

    if (auto* pipe = ::popen (("'" + program + "' " + arguments + " 2>/dev/null").c_str(), "r"))
    {
        char buffer[512];

        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            output += buffer;

        ::pclose (pipe);
    }

    return output;
}

/** Prints the instance table, one child per figure; childArguments prefixes each child's arguments. */
inline void reportInstances (const std::string& program, const std::string& childArguments, const char* title)
{
    std::printf ("Instance, %s, 5 s of noise in 512-sample blocks (MB resident; \"made\": after loading and\n"
                 "constructing, before preparing; \"above host\" includes it)\n", title);
    std::printf ("%-10s %-8s %12s %12s %12s\n", "rate", "layout", "above host", "peak", "made");

    for (const char* layout : { "stereo", "7.1.4" })
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        {
            double above = 0.0, peak = 0.0, made = 0.0;
            const auto out = runChild (program, childArguments + " child-instance " + std::to_string (rate) + " " + layout);

            if (std::sscanf (out.c_str(), "%lf %lf %lf", &above, &peak, &made) == 3)
                std::printf ("%-10.0f %-8s %12.1f %12.1f %12.1f\n", rate, layout, above, peak, made);
            else
                std::printf ("%-10.0f %-8s %12s\n", rate, layout, "failed");

            std::fflush (stdout);
        }
}

/** Prints the automation run's figures from a child. */
inline void reportAutomation (const std::string& program, const std::string& childArguments, int seconds, const char* title)
{
    std::printf ("%s under random automation, states saved every 500 ms, prepared again every 3 s at 44.1/48/96 kHz\n", title);
    std::printf ("%-8s %10s %10s\n", "seconds", "peak MB", "now MB");
    std::istringstream lines (runChild (program, childArguments + " child-automation " + std::to_string (seconds)));
    int at = 0;
    double peak = 0, now = 0;
    std::string line;

    while (std::getline (lines, line))
        if (std::sscanf (line.c_str(), "%d %lf %lf", &at, &peak, &now) == 3)
            std::printf ("%-8d %10.1f %10.1f\n", at, peak, now);

    std::fflush (stdout);
}
} // namespace memoryprobe

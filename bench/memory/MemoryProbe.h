#pragma once

// What the memory drivers share: reading the resident size, running one figure in a child
// process, and the two host runs (one instance, and automation) over any processor.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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

/** A host under automation, in ticks of 10 ms. The message thread moves four parameters every tick, saves the
    state every 50 ticks and prepares again at the next of 44.1, 48 and 96 kHz every 300 ticks; after each tick
    the audio thread renders 100 ms of audio at the current rate (ten times real time) and the next tick waits
    for it, so a configuration meets the same audio however loaded the machine is. The moves are drawn from the
    seed for one 900-tick pass (each rate once) and the host loops that pass, every parameter starting where the
    pass leaves it: every pass meets the same configurations, and what a longer run adds is growth with time,
    not a larger configuration drawn later. Prints "seconds peak now" at 5, 10, 20, 40, 60 and 120 s of ticks. */
inline int runAutomation (const Factory& make, int seconds, int seed)
{
    constexpr int block = 512;
    constexpr int ticksPerSecond = 100, movesPerTick = 4, saveTicks = 50, prepareTicks = 300, passTicks = 900;
    constexpr double speed = 10.0;
    static constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
    auto processor = make (rates[0], block);

    if (processor == nullptr)
        return 1;

    struct Move
    {
        int parameter;
        float value;
    };

    auto& parameters = processor->getParameters();
    std::vector<Move> pass;
    juce::Random random (seed);

    for (int i = 0; i < passTicks * movesPerTick && ! parameters.isEmpty(); ++i)
    {
        const auto parameter = random.nextInt (parameters.size());
        pass.push_back ({ parameter, random.nextFloat() });
    }

    // Each parameter where the pass leaves it, so that the first pass starts as every later one.
    for (const auto& move : pass)
        parameters.getUnchecked (move.parameter)->setValueNotifyingHost (move.value);

    std::mutex callbackLock;   // what a host holds around the audio callback and around preparing
    std::atomic<bool> running { true };
    std::atomic<std::int64_t> granted { 0 };    // samples the audio thread may still render

    processor->setRateAndBufferSizeDetails (rates[0], block);
    processor->prepareToPlay (rates[0], block);
    double rate = rates[0];

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        std::mt19937 rng (2);

        while (running.load())
        {
            if (granted.load() < block)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (200));
                continue;
            }

            granted.fetch_sub (block);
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

    const std::vector<int> reportAt { 5, 10, 20, 40, 60, 120 };
    std::size_t nextReport = 0;
    int ticks = 0;

    host.tick = [&]
    {
        const auto place = static_cast<std::size_t> (ticks % passTicks) * movesPerTick;

        for (std::size_t i = place; i < place + movesPerTick && i < pass.size(); ++i)
            parameters.getUnchecked (pass[i].parameter)->setValueNotifyingHost (pass[i].value);

        if (ticks % saveTicks == 0)
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
        }

        ++ticks;

        if (ticks % prepareTicks == 0)
        {
            rate = rates[(ticks / prepareTicks) % 3];
            const std::lock_guard<std::mutex> lock (callbackLock);
            processor->releaseResources();
            processor->setRateAndBufferSizeDetails (rate, block);
            processor->prepareToPlay (rate, block);
        }

        // The tick's audio follows its moves, and the next moves wait for it.
        granted.fetch_add (static_cast<std::int64_t> (rate * speed / ticksPerSecond));

        for (int waited = 0; granted.load() >= block && running.load() && waited < 10000; ++waited)
            std::this_thread::sleep_for (std::chrono::microseconds (100));

        while (nextReport < reportAt.size() && ticks >= reportAt[nextReport] * ticksPerSecond)
        {
            std::printf ("%d %.1f %.1f\n", reportAt[nextReport], statusMegabytes ("VmHWM"), statusMegabytes ("VmRSS"));
            std::fflush (stdout);
            ++nextReport;
        }

        if (ticks >= seconds * ticksPerSecond)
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
inline void reportAutomation (const std::string& program, const std::string& childArguments, int seconds, int seed, const char* title)
{
    std::printf ("%s under random automation (seed %d, a 9 s pass looped), states saved every 500 ms, prepared again every 3 s\n"
                 "at 44.1/48/96 kHz; seconds of 10 ms host ticks\n", title, seed);
    std::printf ("%-8s %10s %10s\n", "seconds", "peak MB", "now MB");
    std::istringstream lines (runChild (program, childArguments + " child-automation " + std::to_string (seconds) + " " + std::to_string (seed)));
    int at = 0;
    double peak = 0, now = 0;
    std::string line;

    while (std::getline (lines, line))
        if (std::sscanf (line.c_str(), "%d %lf %lf", &at, &peak, &now) == 3)
            std::printf ("%-8d %10.1f %10.1f\n", at, peak, now);

    std::fflush (stdout);
}
} // namespace memoryprobe

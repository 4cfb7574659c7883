// The whole editor in a window, doing nothing: the CPU it takes (in cores, every
// thread of the process, Mesa's render threads included), the frames its render
// loop draws per second and how often the process's threads wake (voluntary context
// switches per second, the stand-in audio thread's own left out), shown and idle, and
// with its window unmapped as a host does when the user closes the plug-in window;
// each with no audio, and with a device's callbacks feeding silence every 10 ms, as a
// running audio device or a host with a stopped transport does. Needs a display;
// under Xvfb this is Mesa's software rasteriser (llvmpipe).
#include "../tests/support/NativeWindowSupport.h"
#include "../tests/support/ThreadWakes.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) * 1e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

void run (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The message loop as an application runs it, sleeping until the next event (the loop of
    run polls every millisecond and would count a thousand wake-ups a second of its own). */
void runAsApplication (int ms)
{
    const auto done = std::make_shared<std::atomic<bool>> (false);
    juce::Timer::callAfterDelay (ms, [done] { *done = true; });

    while (! done->load())
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** Voluntary context switches of every thread of the process but one (-1: none left out). */
double voluntarySwitches (long excludedThread)
{
    return threadwakes::voluntarySwitches (excludedThread >= 0 ? std::set<long> { excludedThread } : std::set<long>());
}

/** Per thread (name and id): voluntary context switches so far. */
std::map<std::string, double> switchesPerThread()
{
    std::map<std::string, double> result;
    for (const auto& [id, switches] : threadwakes::switchesPerThread())
        result[switches.name + " " + std::to_string (id)] = switches.voluntary;
    return result;
}

/** A device's callbacks: host blocks of silence every 10 ms on a thread of their own. */
struct SilentAudio
{
    static constexpr int block = 480;

    explicit SilentAudio (LoudnessAudioProcessor& p) : processor (p)
    {
        thread = std::thread ([this] {
            threadId = static_cast<long> (::syscall (SYS_gettid));
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                buffer.clear();
                {
                    const juce::ScopedLock lock (processor.getCallbackLock());
                    processor.processBlock (buffer, midi);
                }
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    ~SilentAudio()
    {
        running = false;
        thread.join();
    }

    LoudnessAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::atomic<long> threadId { -1 };
    std::thread thread;
};

void editorIdle (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const bool unmapped = state.range (0) != 0;
    const bool audio = state.range (1) != 0;
    {
        LoudnessAudioProcessor processor { "ZYVBench" };
        processor.setRateAndBufferSizeDetails (48000.0, SilentAudio::block);
        processor.prepareToPlay (48000.0, SilentAudio::block);
        auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto window = std::make_unique<juce::DocumentWindow> ("ZYV Kavrel", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (10, 10);
        window->setVisible (true);

        auto& loop = editor->getRenderLoop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! loop.wasContextChecked() && std::chrono::steady_clock::now() < deadline)
            run (10);

        if (unmapped)
            nativewindow::setMapped (*window, false);

        std::unique_ptr<SilentAudio> device;
        if (audio)
            device = std::make_unique<SilentAudio> (processor);

        // Past the start-up and whatever settles after the last change.
        run (5000);

        const auto excluded = device != nullptr ? device->threadId.load() : -1L;
        double cpu = 0.0, seconds = 0.0, frames = 0.0, wakes = 0.0;
        // ZYV_BENCH_THREAD_WAKES=1 lists the wakes per second of each thread, to find who wakes.
        const bool perThread = std::getenv ("ZYV_BENCH_THREAD_WAKES") != nullptr;
        const auto threads0 = perThread ? switchesPerThread() : std::map<std::string, double>();
        for (auto _ : state)
        {
            const auto frames0 = loop.getRenderedFrameCount();
            const auto cpu0 = processCpuSeconds();
            const auto wakes0 = voluntarySwitches (excluded);
            const auto t0 = std::chrono::steady_clock::now();
            runAsApplication (3000);
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (elapsed);
            cpu += processCpuSeconds() - cpu0;
            wakes += voluntarySwitches (excluded) - wakes0;
            seconds += elapsed;
            frames += static_cast<double> (loop.getRenderedFrameCount() - frames0);
        }

        if (perThread)
            for (const auto& [name, count] : switchesPerThread())
                if (const auto it = threads0.find (name); count - (it != threads0.end() ? it->second : 0.0) > 0.0)
                    std::cerr << "  " << name << ": " << (count - (it != threads0.end() ? it->second : 0.0)) / seconds << "/s\n";

        state.counters["cpuCores"] = cpu / seconds;
        state.counters["framesPerSecond"] = frames / seconds;
        state.counters["wakesPerSecond"] = wakes / seconds;
        device.reset();

        window->clearContentComponent();
        window.reset();
        editor.reset();
        run (10);
    }
}

/** The framework's own window with an empty component, unmapped, with no watcher: its peer keeps a
    timer at the display's refresh rate (100 Hz where the display names none, as Xvfb does) for as
    long as the window exists, mapped or not, and every tick wakes the timer thread and the message
    thread. The editor's screen watcher slows that timer on its own window while it is hidden. */
void editorIdleBareWindow (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    {
        juce::Component content;
        content.setSize (1024, 576);
        auto window = std::make_unique<juce::DocumentWindow> ("Bare", juce::Colours::black, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (&content, true);
        window->setTopLeftPosition (10, 10);
        window->setVisible (true);
        run (500);
        nativewindow::setMapped (*window, false);
        run (2000);

        double seconds = 0.0, wakes = 0.0;
        for (auto _ : state)
        {
            const auto wakes0 = voluntarySwitches (-1);
            const auto t0 = std::chrono::steady_clock::now();
            runAsApplication (3000);
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (elapsed);
            wakes += voluntarySwitches (-1) - wakes0;
            seconds += elapsed;
        }

        state.counters["wakesPerSecond"] = wakes / seconds;
        window->clearContentComponent();
        window.reset();
        run (10);
    }
}

/** The editor closed as a host closes it by releasing the view: the processor alone, with and without
    a device's callbacks feeding silence (their own thread left out). */
void editorIdleClosed (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    {
        LoudnessAudioProcessor processor { "ZYVBench" };
        processor.setRateAndBufferSizeDetails (48000.0, SilentAudio::block);
        processor.prepareToPlay (48000.0, SilentAudio::block);
        {
            // Opened and closed once, as a user does.
            LoudnessAudioProcessorEditor editor (processor, 1024, 576);
            run (200);
        }

        std::unique_ptr<SilentAudio> device;
        if (state.range (0) != 0)
            device = std::make_unique<SilentAudio> (processor);
        run (2000);

        const auto excluded = device != nullptr ? device->threadId.load() : -1L;
        double seconds = 0.0, wakes = 0.0;
        for (auto _ : state)
        {
            const auto wakes0 = voluntarySwitches (excluded);
            const auto t0 = std::chrono::steady_clock::now();
            runAsApplication (3000);
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (elapsed);
            wakes += voluntarySwitches (excluded) - wakes0;
            seconds += elapsed;
        }

        state.counters["wakesPerSecond"] = wakes / seconds;
        device.reset();
        run (10);
    }
}
} // namespace

BENCHMARK (editorIdleClosed)->ArgNames ({ "audio" })->Arg (0)->Arg (1)->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (editorIdleBareWindow)->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);
BENCHMARK (editorIdle)->ArgNames ({ "unmapped", "audio" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);

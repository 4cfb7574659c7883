// The whole editor in a window, doing nothing: the CPU it takes (in cores, every
// thread of the process, Mesa's render threads included) and the frames its render
// loop draws per second, shown and idle, and with its window unmapped as a host
// does when the user closes the plug-in window. Needs a display; under Xvfb this is
// Mesa's software rasteriser (llvmpipe).
#include "../tests/support/NativeWindowSupport.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>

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

void editorIdle (benchmark::State& state)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs a display");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const bool unmapped = state.range (0) != 0;
    {
        LoudnessAudioProcessor processor { "ZYVBench" };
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

        // Past the start-up and whatever settles after the last change.
        run (5000);

        double cpu = 0.0, seconds = 0.0, frames = 0.0;
        for (auto _ : state)
        {
            const auto frames0 = loop.getRenderedFrameCount();
            const auto cpu0 = processCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            run (3000);
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime (elapsed);
            cpu += processCpuSeconds() - cpu0;
            seconds += elapsed;
            frames += static_cast<double> (loop.getRenderedFrameCount() - frames0);
        }

        state.counters["cpuCores"] = cpu / seconds;
        state.counters["framesPerSecond"] = frames / seconds;

        window->clearContentComponent();
        window.reset();
        editor.reset();
        run (10);
    }
}
} // namespace

BENCHMARK (editorIdle)->ArgNames ({ "unmapped" })->Arg (0)->Arg (1)->Iterations (2)->UseManualTime()->Unit (benchmark::kSecond);

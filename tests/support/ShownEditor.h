// The product's editor in a window on the desktop, so that its OpenGL context attaches,
// and a stand-in audio thread that feeds the processor host blocks at real-time pace.
#pragma once

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace showneditor
{
using testsupport::settle;

/** Runs the message loop until the condition holds or the time is up; answers the condition. */
template <typename Condition>
bool settleUntil (Condition condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        settle (10);
    return condition();
}

struct ShownEditor
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 480;

    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    ShownEditor()
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        processor.getLoudness().setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, false);
        editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        window = std::make_unique<juce::DocumentWindow> ("ZYV Kavrel", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
        window->setUsingNativeTitleBar (false);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
        settleUntil ([this] { return editor->getRenderLoop().wasContextChecked(); }, 60000);
        settle (100);
    }

    ~ShownEditor()
    {
        stopAudio();
        window->clearContentComponent();
        window.reset();
        editor.reset();
        settle (10);
    }

    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }

    /** Host blocks of silence (the player fills them while it plays) every 10 ms on a thread of their own. */
    void startAudio()
    {
        running = true;
        audio = std::thread ([this] {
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

    void stopAudio()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    std::atomic<bool> running { false };
    std::thread audio;
};
} // namespace showneditor

#pragma once

#include "zyv_common/app/PluginCaptureType.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class LoudnessAudioProcessor;

/**
    The product's editor. It is one of its processor's open editors for as long as
    it lives. Refresh requests may come from any thread: each kind is posted to the
    message thread at most once until the editor has handled it.
*/
class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** Command ids posted to the editor. */
    enum Command
    {
        refreshCommand = 0,    ///< parameter values changed
        appearanceCommand = 1, ///< everything should be redrawn
        abSlotsCommand = 3     ///< the A/B slots were stored anew
    };

    /** Joins the processor's open editors. */
    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& loudnessProcessor, int width, int height);
    /** Leaves the processor's open editors. */
    ~LoudnessAudioProcessorEditor() override;

    /** Posts the parameter refresh, and with appearance the appearance refresh, unless already pending. */
    void triggerPendingUpdates (bool appearance);

    /** The refresh commands clear both pending flags, so requests made meanwhile give one refresh. */
    void handleCommandMessage (int commandId) override;

    /** The processor the editor belongs to. */
    LoudnessAudioProcessor& getLoudnessProcessor() const noexcept { return owner; }

    /** True while the editor's OpenGL context is attached; capture frames are drawn only then. */
    bool isOpenGLContextAttached() const noexcept;
    /** Draws one capture frame and returns when the render thread has drawn it; nothing without a context. */
    void renderCaptureFrame();
    /** The last drawn capture image of a format; invalid when there is none. */
    juce::Image getCaptureImage (CaptureType type) const;

private:
    LoudnessAudioProcessor& owner;
    std::atomic<bool> captureFramePending { false }; // cleared by the render thread once the frame is drawn
    std::atomic<std::uint8_t> parameterUpdatePending { 0 };
    std::atomic<std::uint8_t> appearanceUpdatePending { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& loudnessProcessor, int width, int height)
    : juce::AudioProcessorEditor (loudnessProcessor),
      owner (loudnessProcessor)
{
    setSize (width, height);
    owner.addOpenEditor (this);
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    owner.removeOpenEditor (this);
}

void LoudnessAudioProcessorEditor::triggerPendingUpdates (bool appearance)
{
    if (appearance && appearanceUpdatePending.exchange (1) == 0)
        postCommandMessage (appearanceCommand);

    if (parameterUpdatePending.exchange (1) == 0)
        postCommandMessage (refreshCommand);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int commandId)
{
    if (commandId == 2 || commandId == abSlotsCommand || commandId == 4)
        return;

    const bool appearance = appearanceUpdatePending.exchange (0) != 0;
    const bool parameters = parameterUpdatePending.exchange (0) != 0;

    // The main GUI that redraws on these comes with the editor's component tree.
    juce::ignoreUnused (appearance, parameters);
}

bool LoudnessAudioProcessorEditor::isOpenGLContextAttached() const noexcept
{
    // The OpenGL context comes with the editor's render loop; until then there is none.
    return false;
}

void LoudnessAudioProcessorEditor::renderCaptureFrame()
{
    if (! isOpenGLContextAttached())
        return;

    captureFramePending = true;
    // The context's repaint is asked for here once the editor owns one.

    // A capture run drives blocks from the message thread: keep its messages flowing while waiting.
    while (captureFramePending && isOpenGLContextAttached())
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        else
            juce::Thread::sleep (1);
    }
}

juce::Image LoudnessAudioProcessorEditor::getCaptureImage (CaptureType type) const
{
    juce::ignoreUnused (type);
    return {};
}

// Helpers that many test files share: the display check, a message-loop wait and state save/load.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace testsupport
{
/** True when an X display is there (the GUI entries run under xvfb-run). */
inline bool hasDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

/** Runs the message loop for ms milliseconds. */
inline void settle (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** The processor's state block, as a host saves it. */
inline juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Hands a state block to the processor, as a host restores it. */
inline void loadState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace testsupport

#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <juce_events/juce_events.h>

class LoudnessAudioProcessor;

/** Writes each block's gain change to the host parameter "gainChangeWrite", paced by a 60 Hz timer. */
class LoudnessGainChangeWriteFeature : public PluginOptionalFeature<LoudnessAudioProcessor, LoudnessGainChangeWriteFeature>,
                                       public juce::Timer
{
public:
    static constexpr int timerHz = 60;

    LoudnessGainChangeWriteFeature() = default;
    ~LoudnessGainChangeWriteFeature() override;

    void timerCallback() override;
};

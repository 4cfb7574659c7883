#pragma once

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <juce_events/juce_events.h>

/** Makes the process look like a standalone application while it lives. */
struct ScopedStandaloneApp
{
    ScopedStandaloneApp() : previous (juce::JUCEApplicationBase::createInstance)
    {
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    }

    ~ScopedStandaloneApp() { juce::JUCEApplicationBase::createInstance = previous; }

    juce::JUCEApplicationBase::CreateInstanceFunction previous;
};

/** The host parameter with this id, or nullptr. */
inline juce::RangedAudioParameter* findHostParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;

    return nullptr;
}

/** Sets a host parameter as a host would, in plain units. */
inline void hostSet (juce::RangedAudioParameter& p, float plainValue)
{
    p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
}

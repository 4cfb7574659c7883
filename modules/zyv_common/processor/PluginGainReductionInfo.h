#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

/**
    Answers a VST3 host's gain-reduction query (the PreSonus extension of the edit
    controller) from the processor's parameter of a meter category. The
    framework's VST3 client does not answer it; it asks the processor through
    VST3ClientExtensions::queryIEditController, which lands here.
*/
class PluginGainReductionInfo
{
public:
    /** Reads the first meter-category parameter of the processor. */
    explicit PluginGainReductionInfo (juce::AudioProcessor& processor);
    ~PluginGainReductionInfo();

    /** The interface for a matching id, with a reference added; -1 (no interface) otherwise. */
    std::int32_t query (const char* iid, void** obj);
    /** The reduction in dB the meter parameter shows: 0 or less; 0 without one or while the gain boosts. */
    double getGainReductionDb() const;

private:
    struct Interface;

    juce::AudioProcessor& processor;
    std::unique_ptr<Interface> instance;

    JUCE_DECLARE_NON_COPYABLE (PluginGainReductionInfo)
};

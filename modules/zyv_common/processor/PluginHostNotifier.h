#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    Tells a host that parameter ranges changed, so that their normalised values and
    texts mean something else now. The framework's VST3 client passes such news on only
    when a title changes, so for a VST3 host this keeps the component handler that the
    client hands to the processor and asks the host itself to re-read parameter infos
    and values. Other hosts hear of it through the framework's own change notice.
*/
class PluginHostNotifier
{
public:
    explicit PluginHostNotifier (juce::AudioProcessor& processor);
    ~PluginHostNotifier();

    /** Keeps the host's component handler from any interface that offers one; null forgets it. */
    void setComponentHandler (void* unknown);
    /** Whether a VST3 component handler is known. */
    bool hasComponentHandler() const noexcept;

    /** Message thread only: tells the host to re-read parameter infos, values and texts. */
    void parameterInfoChanged();

private:
    struct Handler;

    juce::AudioProcessor& processor;
    std::unique_ptr<Handler> handler;

    JUCE_DECLARE_NON_COPYABLE (PluginHostNotifier)
};

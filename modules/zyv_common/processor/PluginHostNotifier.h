#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/**
    Tells a host that parameter ranges changed, so that their normalised values and
    texts mean something else now. The framework's VST3 client passes such news on only
    when a title changes, so for a VST3 host this keeps the component handler that the
    client hands to the processor and asks the host itself to re-read parameter infos
    and values. Other hosts hear of it through the framework's own change notice.

    The host is asked only on its own thread, the one that handed over the handler.
    Without an editor the framework's message thread is a thread of the plug-in's own;
    a host that hears from there answers later, and may by then have deleted the
    instance the answer is for. News from other threads waits for the host's next call.
*/
class PluginHostNotifier
{
public:
    explicit PluginHostNotifier (juce::AudioProcessor& processor);
    ~PluginHostNotifier();

    /** Keeps the host's component handler from any interface that offers one; null forgets it.
        The calling thread is taken as the host's. */
    void setComponentHandler (void* unknown);
    /** Whether a VST3 component handler is known. */
    bool hasComponentHandler() const noexcept;

    /** Message thread only: tells the host to re-read parameter infos, values and texts, now
        when this is the host's thread, else at the host's next call (deliverPending). */
    void parameterInfoChanged();

    /** On the host's thread, passes on news held back; elsewhere does nothing. */
    void deliverPending();

private:
    struct Handler;

    bool isHostThread() const noexcept;
    void restartHost();

    juce::AudioProcessor& processor;
    std::unique_ptr<Handler> handler;
    std::atomic<juce::Thread::ThreadID> hostThread { nullptr };
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE (PluginHostNotifier)
};

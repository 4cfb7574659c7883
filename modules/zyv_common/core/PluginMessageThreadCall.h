#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/**
    A call that any thread can ask for and the message thread makes, like an AsyncUpdater,
    whose owner may be destroyed on any thread. An AsyncUpdater's message calls back into
    its owner, so a destruction on another thread races with a callback that has begun.
    Here the posted message owns the lock and the call: cancel() waits for a call in
    progress and no call starts after it, whichever thread destroys the owner.
*/
class PluginMessageThreadCall
{
public:
    /** The call runs on the message thread for each batch of triggers. */
    explicit PluginMessageThreadCall (std::function<void()> call);
    /** Cancels. */
    ~PluginMessageThreadCall();

    /** Asks for one call; allocation-free, several triggers before it runs make one call. */
    void trigger();
    /** Waits for a call in progress, then drops the call for good. */
    void cancel();

    /** True while a call is asked for and has not started. */
    bool isPending() const noexcept;

private:
    struct Message;
    juce::ReferenceCountedObjectPtr<Message> message;

    JUCE_DECLARE_NON_COPYABLE (PluginMessageThreadCall)
};

#include "zyv_common/core/PluginMessageThreadCall.h"

#include <atomic>
#include <mutex>
#include <utility>

// Posted again for each batch, as an AsyncUpdater's message is; the queue keeps it alive
// until it is delivered, so it may outlive its owner.
struct PluginMessageThreadCall::Message : juce::MessageManager::MessageBase
{
    explicit Message (std::function<void()> c) : call (std::move (c)) {}

    void messageCallback() override
    {
        const std::lock_guard<std::recursive_mutex> lock (mutex);
        pending.store (false);

        // A copy: the call may destroy its owner, which cancels, from inside itself.
        if (const auto c = call)
            c();
    }

    std::recursive_mutex mutex; // held through a call, so that cancel() on another thread waits for its end
    std::function<void()> call;
    std::atomic<bool> pending { false };
};

PluginMessageThreadCall::PluginMessageThreadCall (std::function<void()> call)
    : message (new Message (std::move (call)))
{
}

PluginMessageThreadCall::~PluginMessageThreadCall()
{
    cancel();
}

void PluginMessageThreadCall::trigger()
{
    if (message->pending.exchange (true))
        return;

    // Without a message loop nothing is delivered: let a later trigger try again.
    if (! message->post())
        message->pending.store (false);
}

void PluginMessageThreadCall::cancel()
{
    const std::lock_guard<std::recursive_mutex> lock (message->mutex);
    message->call = nullptr;
    message->pending.store (false);
}

bool PluginMessageThreadCall::isPending() const noexcept
{
    return message->pending.load();
}

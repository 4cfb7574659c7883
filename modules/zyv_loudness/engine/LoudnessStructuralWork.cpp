#include "zyv_loudness/engine/LoudnessStructuralWork.h"

#include "zyv_loudness/engine/Loudness.h"

#include <utility>

namespace
{
// The worker runs deferred work itself; what that work changes in turn runs there too.
thread_local bool onStructuralWorker = false;

constexpr int pollIntervalMs = 2;
} // namespace

LoudnessStructuralWork::WorkerThread::WorkerThread() : juce::TimeSliceThread ("Loudness structural work")
{
    startThread();
}

LoudnessStructuralWork::WorkerThread::~WorkerThread()
{
    stopThread (4000);
}

LoudnessStructuralWork::LoudnessStructuralWork (Loudness& owner) : engine (owner)
{
    worker->addTimeSliceClient (this);
}

LoudnessStructuralWork::~LoudnessStructuralWork()
{
    detach();
}

void LoudnessStructuralWork::detach()
{
    if (std::exchange (attached, false))
        worker->removeTimeSliceClient (this);
}

bool LoudnessStructuralWork::mustDefer() const noexcept
{
    if (onStructuralWorker || ! attached)
        return false;

    // Only threads other than the message thread defer, and only where a message thread
    // exists: a plain program or test that owns no message loop runs everything inline.
    // An offline render may wait, and must not depend on the worker's timing.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return false;

    return ! engine.isOfflineBlock();
}

void LoudnessStructuralWork::post (std::uint32_t bits) noexcept
{
    // A rebuild to come: the block routine copies input to output until it has run.
    if ((bits & (rebuild | rebuildForced)) != 0)
        engine.reconfiguring.store (true);

    pending.fetch_or (bits);
}

bool LoudnessStructuralWork::runPending()
{
    const std::lock_guard<std::mutex> lock (runMutex);
    const auto bits = pending.exchange (0);

    if (bits == 0)
        return false;

    const juce::ScopedValueSetter<bool> onWorker (onStructuralWorker, true);

    if ((bits & (rebuild | rebuildForced)) != 0)
    {
        engine.reconfigureCurrent ((bits & rebuildForced) != 0);

        // A rebuild runs its own copy-through scope; the flag set by post ends here unless
        // another rebuild was asked for meanwhile.
        if ((pending.load() & (rebuild | rebuildForced)) == 0)
            engine.reconfiguring.store (false);
    }

    if ((bits & freshStart) != 0)
        engine.runFreshStart();

    engine.runStructuralWork (bits & ~(rebuild | rebuildForced | freshStart));
    runCount.fetch_add (1);
    return true;
}

int LoudnessStructuralWork::useTimeSlice()
{
    runPending();
    return pollIntervalMs;
}

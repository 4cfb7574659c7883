#include "zyv_loudness/engine/LoudnessStructuralWork.h"

#include "zyv_loudness/engine/Loudness.h"

#include "zyv_common/core/PluginProbeSwitches.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace
{
// The worker runs deferred work itself; what that work changes in turn runs there too.
thread_local bool onStructuralWorker = false;
} // namespace

// A name the system keeps (15 bytes at most), so that a debugger or a test finds the thread.
LoudnessStructuralWork::WorkerThread::WorkerThread() : juce::Thread ("ZYV structure")
{
    sem_init (&wakeUp, 0, 0);
    startThread();
}

LoudnessStructuralWork::WorkerThread::~WorkerThread()
{
    signalThreadShouldExit();
    sem_post (&wakeUp);
    stopThread (4000);
    sem_destroy (&wakeUp);
}

void LoudnessStructuralWork::WorkerThread::add (LoudnessStructuralWork* client)
{
    const std::lock_guard<std::mutex> list (listLock);
    clients.push_back (client);
}

void LoudnessStructuralWork::WorkerThread::remove (LoudnessStructuralWork* client)
{
    std::unique_lock<std::mutex> list (listLock);

    // Only a client in the middle of its run is waited for; the others' runs go on meanwhile.
    if (clientBeingCalled == client)
    {
        list.unlock();
        const std::lock_guard<std::recursive_mutex> call (callbackLock);
        list.lock();
        clients.erase (std::remove (clients.begin(), clients.end(), client), clients.end());
        return;
    }

    clients.erase (std::remove (clients.begin(), clients.end(), client), clients.end());
}

void LoudnessStructuralWork::WorkerThread::wake() noexcept
{
    // One post per wake-up is enough: the worker lowers the flag before it looks for work.
    if (! wakePending.exchange (true))
        sem_post (&wakeUp);
}

bool LoudnessStructuralWork::WorkerThread::sleep (bool waiting)
{
    for (;;)
    {
        if (! waiting)
        {
            if (sem_wait (&wakeUp) == 0)
                return true;
        }
        else
        {
            // Work waits for an optimisation, which tells nobody when it ends: look again soon.
            timespec until {};
            clock_gettime (CLOCK_REALTIME, &until);
            until.tv_nsec += 20'000'000;
            until.tv_sec += until.tv_nsec / 1'000'000'000;
            until.tv_nsec %= 1'000'000'000;

            if (sem_timedwait (&wakeUp, &until) == 0 || errno == ETIMEDOUT)
                return true;
        }

        if (errno != EINTR)
            return false;
    }
}

void LoudnessStructuralWork::WorkerThread::run()
{
    auto pass = Pass::idle;

    while (! threadShouldExit())
    {
        if (! sleep (pass == Pass::waiting))
            break;

        wakePending.store (false);

        // A client removed during the pass shifts the list: go round again while any client
        // still has work that can run, so that no post is lost.
        while ((pass = runClients()) == Pass::more && ! threadShouldExit())
        {
        }
    }
}

LoudnessStructuralWork::WorkerThread::Pass LoudnessStructuralWork::WorkerThread::runClients()
{
    for (std::size_t i = 0;; ++i)
    {
        const std::lock_guard<std::recursive_mutex> call (callbackLock);
        {
            const std::lock_guard<std::mutex> list (listLock);

            if (i >= clients.size())
                break;

            clientBeingCalled = clients[i];
        }

        clientBeingCalled->runPendingOrLeave();
        const std::lock_guard<std::mutex> list (listLock);
        clientBeingCalled = nullptr;
    }

    const std::lock_guard<std::mutex> list (listLock);
    auto pass = Pass::idle;

    for (const auto* c : clients)
        if (c->isPending())
            pass = c->leftWaiting.load() ? (pass == Pass::idle ? Pass::waiting : pass) : Pass::more;

    return pass;
}

LoudnessStructuralWork::LoudnessStructuralWork (Loudness& owner) : engine (owner)
{
    worker->add (this);
}

LoudnessStructuralWork::~LoudnessStructuralWork()
{
    detach();
}

void LoudnessStructuralWork::detach()
{
    if (std::exchange (attached, false))
        worker->remove (this);
}

bool LoudnessStructuralWork::mayDefer() const noexcept
{
    return ! onStructuralWorker && attached && ! isProbeOff ("workers");
}

bool LoudnessStructuralWork::mustDefer() const noexcept
{
    if (! mayDefer())
        return false;

    // Only threads other than the message thread defer, and only where a message thread
    // exists: a plain program or test that owns no message loop runs everything inline.
    // An offline render may wait, and must not depend on the worker's timing.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        return false;

    return ! engine.isOfflineBlock();
}

void LoudnessStructuralWork::post (std::uint32_t bits, bool holdWake) noexcept
{
    // A rebuild to come: the block routine plays the stand-in or waits until it has run. Counted
    // after its bits are pending, so that a run that sees the count takes the bits too.
    pending.fetch_or (bits);

    if ((bits & (rebuild | rebuildForced)) != 0)
        rebuildsPosted.fetch_add (1);

    if (holdWake)
        wakeHeld.store (true);
    else
        worker->wake();
}

bool LoudnessStructuralWork::runPendingOrLeave()
{
    // The worker is every engine's: a rebuild that would wait there for this engine's running
    // optimisation would hold up every other engine's work for as long.
    const bool leave = (pending.load() & (rebuild | rebuildForced)) != 0 && engine.isOptimizationTaskRunning();
    leftWaiting.store (leave);

    if (! leave)
        runPending();

    return leave;
}

bool LoudnessStructuralWork::runPending()
{
    const std::lock_guard<std::mutex> lock (runMutex);

    // Every rebuild counted so far has its bits pending now, or taken by an earlier run that has
    // ended: when this run ends, however it ends, they are all done.
    struct Settle
    {
        ~Settle() { done.store (posted); }
        std::atomic<std::uint64_t>& done;
        const std::uint64_t posted;
    } const settle { rebuildsDone, rebuildsPosted.load() };

    const auto bits = pending.exchange (0);

    if (bits == 0)
        return false;

    const juce::ScopedValueSetter<bool> onWorker (onStructuralWorker, true);

    if ((bits & (rebuild | rebuildForced)) != 0)
        engine.reconfigureCurrent ((bits & rebuildForced) != 0);

    if ((bits & freshStart) != 0)
        engine.runFreshStart();

    if ((bits & hostPrepare) != 0)
        engine.runDeferredPrepare();

    engine.runStructuralWork (bits & ~(rebuild | rebuildForced | freshStart | hostPrepare));
    runCount.fetch_add (1);
    return true;
}

#pragma once

#include <juce_events/juce_events.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class Loudness;

/**
    Structural work (rebuilds, history resizing, measurement-type refreshes) asked for
    from a thread that must not run it: the audio thread only sets bits here and wakes
    a shared worker thread, which runs what is pending and then sleeps until the next
    post: an idle engine costs the process no wake-ups.
*/
class LoudnessStructuralWork
{
public:
    /** What a parameter change can leave to the worker. */
    enum Bits : std::uint32_t
    {
        rebuild          = 1u << 0, ///< reconfigure with the present channels
        rebuildForced    = 1u << 1, ///< the same, forced
        measurementType  = 1u << 2, ///< snapshots cleared, history rebuilt or its companion updated
        kaiserBeta       = 1u << 3, ///< history cleared and rebuilt under the engine mutex
        historyClear     = 1u << 4, ///< history cleared and rebuilt
        historyKeep      = 1u << 5, ///< history resized, contents kept
        companion        = 1u << 6, ///< the history's companion updated
        snapshotSource   = 1u << 7, ///< snapshot slots cleared with their enable flags
        snapshotTarget   = 1u << 8,
        snapshotOutput   = 1u << 9,
        referenceRanges  = 1u << 10, ///< reference distribution rebuilt for the source percentiles, its ranges applied
        meterStates      = 1u << 11, ///< the meter banks make the states newly enabled types need
        timelineColumns  = 1u << 12, ///< the loaded file's timeline makes the columns playback writes
        freshStart       = 1u << 13, ///< a playing file's fresh start of meters, gains and delay lines
        hostPrepare      = 1u << 14, ///< a host's activation that changed nothing, after the rebuild in flight
        residentPages    = 1u << 15, ///< the pages of the storage a rebuild made faulted in, after its hand-over
        referenceClear   = 1u << 16  ///< the reference distribution a host's call could not clear without waiting
    };

    explicit LoudnessStructuralWork (Loudness& owner);
    ~LoudnessStructuralWork();

    /** True when work asked for on this thread must wait for the worker. */
    bool mustDefer() const noexcept;
    /** True when the worker may take work asked for on this thread (it is not the worker's own). */
    bool mayDefer() const noexcept;

    /** Marks work as pending and wakes the worker; lock-free and allocation-free. With holdWake
        the worker is woken by the next releaseHeldWake instead (the audio thread's next block). */
    void post (std::uint32_t bits, bool holdWake = false) noexcept;
    /** Wakes the worker for work posted with its wake held; an atomic load when there is none. */
    void releaseHeldWake() noexcept
    {
        if (wakeHeld.load (std::memory_order_relaxed) && wakeHeld.exchange (false))
            worker->wake();
    }

    /** Runs whatever is pending on the calling thread, after any run in progress on another
        thread has finished; true when something ran. A caller that changed parameters reads
        their effects after it. */
    bool runPending();

    /** True while work is pending. */
    bool isPending() const noexcept { return pending.load() != 0; }

    /** True from a rebuild's post until a run that began after it has ended. */
    bool owesRebuild() const noexcept
    {
        return (pending.load() & (rebuild | rebuildForced)) != 0 || rebuildsPosted.load() != rebuildsDone.load();
    }

    /** The worker's run: work that would wait for this engine's running optimisation (a rebuild)
        is left pending, so that the other engines' work goes on; true when it was left. */
    bool runPendingOrLeave();

    /** Stops the worker from calling this engine; waits for a slice that runs. */
    void detach();

    /** How many times deferred work ran (for tests). */
    std::uint64_t getRunCount() const noexcept { return runCount.load(); }

private:
    /** One worker thread for every engine of the process; it sleeps until work is posted. */
    class WorkerThread : public juce::Thread
    {
    public:
        WorkerThread();
        ~WorkerThread() override;

        void add (LoudnessStructuralWork* client);
        /** Waits for a run of the client in progress on the worker. */
        void remove (LoudnessStructuralWork* client);
        /** Wakes the worker: a semaphore post, with no lock and no allocation (audio thread). */
        void wake() noexcept;

    private:
        void run() override;

        enum class Pass { idle, more, waiting };
        /** Runs every client's pending work once: whether a client still has work, and whether
            all there is waits for an optimisation (looked at again now and then). */
        Pass runClients();
        /** Waits for a post, or with work waiting, for a post or the next look; false to end. */
        bool sleep (bool waiting);

        sem_t wakeUp {};
        std::atomic<bool> wakePending { false };
        std::recursive_mutex callbackLock; // held while a client runs: removing that client waits for it
        std::mutex listLock;               // the list and the client being called; never held across a run
        std::vector<LoudnessStructuralWork*> clients;
        LoudnessStructuralWork* clientBeingCalled = nullptr;
    };

    Loudness& engine;
    std::atomic<std::uint32_t> pending { 0 };
    std::atomic<std::uint64_t> runCount { 0 };
    std::atomic<std::uint64_t> rebuildsPosted { 0 }, rebuildsDone { 0 };
    std::atomic<bool> leftWaiting { false }; // the worker's last run left the work for an optimisation
    std::atomic<bool> wakeHeld { false };    // work posted whose wake waits for the next block
    std::mutex runMutex; // one run at a time, so a run that returns has seen every earlier one end
    juce::SharedResourcePointer<WorkerThread> worker;
    bool attached = true;

    JUCE_DECLARE_NON_COPYABLE (LoudnessStructuralWork)
};

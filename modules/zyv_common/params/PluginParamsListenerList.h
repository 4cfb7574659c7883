#pragma once

#include "zyv_common/params/PluginParamsListener.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

/**
    Ordered list of parameter listeners that notification passes read from any
    thread, the audio thread included.

    A pass takes no lock and allocates nothing: it walks an immutable snapshot of
    the list while it is counted as a reader. Adding or removing publishes a new
    snapshot. Passes may nest (a listener sets another parameter) and may run on
    several threads at once.

    - remove() waits until passes that other threads started before it have
      finished, so a listener may be destroyed as soon as remove() returns.
    - From inside a pass of this list (a listener removing itself or another),
      remove() cannot wait for the pass it runs in: it returns at once, the
      passes running on this thread skip the removed listener from then on, and
      passes already running on other threads may still call it until they end.
    - add() never waits; the listener takes part in every pass that starts after
      add() has returned. Duplicates are allowed.
*/
class PluginParamsListenerList
{
public:
    PluginParamsListenerList();
    ~PluginParamsListenerList();

    /** Appends a listener to the end of the list. */
    void add (PluginParamsListener* listener);
    /** Removes every entry equal to the listener. */
    void remove (PluginParamsListener* listener);
    /** Number of entries, duplicates counted. */
    int size() const;

    /** Calls callback (PluginParamsListener&) on every listener in list order. */
    template <typename Callback>
    void call (Callback&& callback) const
    {
        const ReadScope scope (*this);
        const Snapshot& snapshot = *current.load();
        const auto removalsAtStart = removals.load();

        for (auto* listener : snapshot.items)
            if (removals.load() == removalsAtStart || contains (listener))
                callback (*listener);
    }

private:
    struct Snapshot
    {
        std::vector<PluginParamsListener*> items;
    };

    /** Counts the calling thread as a reader of the list for its lifetime. */
    class ReadScope
    {
    public:
        explicit ReadScope (const PluginParamsListenerList& owner) noexcept;
        ~ReadScope();

        ReadScope (const ReadScope&) = delete;
        ReadScope& operator= (const ReadScope&) = delete;

    private:
        friend class PluginParamsListenerList;
        const PluginParamsListenerList& list;
        const ReadScope* const outer;
        const unsigned parity;
    };

    template <typename Edit>
    void change (Edit&& edit, bool isRemoval);
    bool contains (const PluginParamsListener* listener) const noexcept;
    bool isReadingOnThisThread() const noexcept;
    void waitForReaders() const;

    std::atomic<Snapshot*> current;
    std::atomic<std::uint64_t> removals { 0 };

    // Two reader counters, chosen by the parity of the epoch when a pass
    // starts; a waiting writer flips the epoch and lets both counters drain.
    mutable std::atomic<unsigned> epoch { 0 };
    mutable std::atomic<int> readers[2];

    std::mutex writeLock;         // serialises changes; never held while waiting
    mutable std::mutex graceLock; // serialises waits for readers
    std::vector<std::unique_ptr<Snapshot>> retired; // replaced snapshots not yet freed (writeLock)

    PluginParamsListenerList (const PluginParamsListenerList&) = delete;
    PluginParamsListenerList& operator= (const PluginParamsListenerList&) = delete;
};

#include "zyv_common/params/PluginParamsListenerList.h"

#include <algorithm>
#include <thread>

namespace
{
// Innermost pass running on this thread; passes of a thread nest strictly.
thread_local const void* innermostScope = nullptr;
} // namespace

PluginParamsListenerList::ReadScope::ReadScope (const PluginParamsListenerList& owner) noexcept
    : list (owner),
      outer (static_cast<const ReadScope*> (innermostScope)),
      parity (owner.epoch.load() & 1u)
{
    list.readers[parity].fetch_add (1);
    innermostScope = this;
}

PluginParamsListenerList::ReadScope::~ReadScope()
{
    innermostScope = outer;
    list.readers[parity].fetch_sub (1);
}

PluginParamsListenerList::PluginParamsListenerList()
    : current (new Snapshot())
{
    readers[0].store (0);
    readers[1].store (0);
}

PluginParamsListenerList::~PluginParamsListenerList()
{
    delete current.load();
}

void PluginParamsListenerList::add (PluginParamsListener* listener)
{
    change ([listener] (std::vector<PluginParamsListener*>& items) { items.push_back (listener); }, false);
}

void PluginParamsListenerList::remove (PluginParamsListener* listener)
{
    change ([listener] (std::vector<PluginParamsListener*>& items)
            {
                items.erase (std::remove (items.begin(), items.end(), listener), items.end());
            },
            true);
}

int PluginParamsListenerList::size() const
{
    const ReadScope scope (*this);
    return static_cast<int> (current.load()->items.size());
}

template <typename Edit>
void PluginParamsListenerList::change (Edit&& edit, bool isRemoval)
{
    // A pass of this list on this thread could never end while we waited for it.
    const bool mayWait = ! isReadingOnThisThread();
    std::vector<std::unique_ptr<Snapshot>> reclaimable;

    {
        const std::lock_guard<std::mutex> lock (writeLock);

        auto next = std::make_unique<Snapshot> (*current.load());
        edit (next->items);
        retired.emplace_back (current.exchange (next.release()));

        if (isRemoval)
            removals.fetch_add (1);

        // With no reader counted now, no pass can still hold a replaced snapshot.
        const bool noReaders = readers[0].load() == 0 && readers[1].load() == 0;

        if (mayWait && (isRemoval || noReaders))
            reclaimable.swap (retired);
    }

    if (isRemoval && mayWait)
        waitForReaders();
}

bool PluginParamsListenerList::contains (const PluginParamsListener* listener) const noexcept
{
    const auto& items = current.load()->items;
    return std::find (items.begin(), items.end(), listener) != items.end();
}

bool PluginParamsListenerList::isReadingOnThisThread() const noexcept
{
    for (auto* scope = static_cast<const ReadScope*> (innermostScope); scope != nullptr; scope = scope->outer)
        if (&scope->list == this)
            return true;

    return false;
}

void PluginParamsListenerList::waitForReaders() const
{
    // Two flips: a pass may have read the epoch just before one flip and
    // counted itself just after it, so both counters must drain once.
    const std::lock_guard<std::mutex> lock (graceLock);

    for (int flip = 0; flip < 2; ++flip)
    {
        const auto previous = epoch.fetch_add (1);

        while (readers[previous & 1u].load() != 0)
            std::this_thread::yield();
    }
}

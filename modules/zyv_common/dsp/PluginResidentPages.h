#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

/** A span of storage whose pages are to be faulted in. */
struct PluginPageRange
{
    void* start = nullptr;
    std::size_t bytes = 0;
};

namespace pluginResidentDetail
{
    /** What a span made on this thread gets: nothing, a note for a later fault-in, or a fault-in now. */
    enum class Mode
    {
        none,
        later,
        now
    };

    inline thread_local Mode mode = Mode::none;
    inline thread_local std::vector<PluginPageRange>* collector = nullptr;

    inline std::size_t pageSize() noexcept
    {
        static const auto size = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));
        return size;
    }

    /** MADV_POPULATE_WRITE over the pages the span touches: the kernel faults them in without changing a value. */
    inline bool populate (void* start, std::size_t bytes) noexcept
    {
       #ifdef MADV_POPULATE_WRITE
        const auto page = pageSize();

        if (bytes == 0 || page == 0)
            return true;

        const auto first = reinterpret_cast<std::uintptr_t> (start) & ~static_cast<std::uintptr_t> (page - 1);
        const auto end = reinterpret_cast<std::uintptr_t> (start) + bytes;
        return ::madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE) == 0;
       #else
        (void) start;
        (void) bytes;
        return false;
       #endif
    }

    /** Whether the kernel can fault pages in for another thread's later writes (Linux 5.14 and later). */
    inline bool canPopulateLater() noexcept
    {
        static const bool can = []
        {
            alignas (4096) static unsigned char probe[4096];
            return populate (probe, sizeof (probe));
        }();

        return can;
    }
}

/** Marks a span of storage the audio thread will fill soon (a meter's rings, the rows): its first pass
    through fresh pages would otherwise take a page fault every few hundred samples, which costs most on
    a loaded machine or a virtual one. Only under a PluginResidentCollector that wants the pages: there
    the span is noted for a later fault-in elsewhere, or faulted in at once where the kernel cannot do
    that beside another thread's writes. Anywhere else (an offline render, a file's analysis, a state
    made for a short while) nothing happens: the pages come in as they are written, and those never
    written take no memory. */
template <typename T>
void pluginMakeResident (T* data, std::size_t count) noexcept
{
    const auto bytes = count * sizeof (T);

    if (data == nullptr || bytes == 0 || pluginResidentDetail::mode == pluginResidentDetail::Mode::none)
        return;

    if (auto* later = pluginResidentDetail::collector; later != nullptr && pluginResidentDetail::mode == pluginResidentDetail::Mode::later)
    {
        try
        {
            later->push_back ({ static_cast<void*> (data), bytes });
            return;
        }
        catch (const std::bad_alloc&)
        {
            // Left to the writer, which faults the pages in as it reaches them.
            return;
        }
    }

    if (pluginResidentDetail::populate (data, bytes))
        return;

    // Kernels before 5.14: a write of the value already there, one per page.
    const auto page = pluginResidentDetail::pageSize();
    auto* bytesAt = reinterpret_cast<unsigned char*> (data);
    volatile unsigned char* touched = bytesAt;
    const auto first = reinterpret_cast<std::uintptr_t> (bytesAt) & ~static_cast<std::uintptr_t> (page - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (bytesAt) + bytes;

    for (auto at = first; at < end; at += page)
    {
        const auto i = std::max (at, reinterpret_cast<std::uintptr_t> (bytesAt)) - reinterpret_cast<std::uintptr_t> (bytesAt);
        touched[i] = touched[i];
    }
}

template <typename T>
void pluginMakeResident (PluginZeroedBuffer<T>& buffer) noexcept
{
    pluginMakeResident (buffer.data(), buffer.size());
}

/** While it lives, the spans this thread marks are noted in `ranges` instead of faulted in: a rebuild
    hands its storage over first and leaves the page faults to its worker. Where the kernel cannot fault
    pages in beside another thread's writes, spans are faulted in at once. With `wanted` false (no
    real-time player waits for the storage) spans are neither noted nor faulted in. */
class PluginResidentCollector
{
public:
    PluginResidentCollector (std::vector<PluginPageRange>& ranges, bool wanted) noexcept
        : previousMode (pluginResidentDetail::mode), previous (pluginResidentDetail::collector)
    {
        using Mode = pluginResidentDetail::Mode;
        pluginResidentDetail::mode = ! wanted ? Mode::none : pluginResidentDetail::canPopulateLater() ? Mode::later : Mode::now;
        pluginResidentDetail::collector = &ranges;
    }

    ~PluginResidentCollector()
    {
        pluginResidentDetail::mode = previousMode;
        pluginResidentDetail::collector = previous;
    }

    PluginResidentCollector (const PluginResidentCollector&) = delete;
    PluginResidentCollector& operator= (const PluginResidentCollector&) = delete;

private:
    pluginResidentDetail::Mode previousMode;
    std::vector<PluginPageRange>* previous;
};

/** Faults in up to `maxBytes` from the front of the last noted span and drops what it did; false once
    none is left. Only MADV_POPULATE_WRITE, which changes no value: the audio thread may be writing there. */
inline bool pluginPopulateSome (std::vector<PluginPageRange>& ranges, std::size_t maxBytes) noexcept
{
    if (ranges.empty())
        return false;

    auto& range = ranges.back();
    const auto bytes = std::min (range.bytes, std::max<std::size_t> (maxBytes, 1));
    pluginResidentDetail::populate (range.start, bytes);
    range.start = static_cast<unsigned char*> (range.start) + bytes;
    range.bytes -= bytes;

    if (range.bytes == 0)
        ranges.pop_back();

    return true;
}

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

/** Faults a span's pages in now, keeping its values. For storage the audio thread will fill soon
    anyway (a meter's rings, the rows): its first pass through fresh pages would otherwise take a
    page fault every few hundred samples, which costs most on a loaded machine or a virtual one.
    Under a PluginResidentCollector the span is only noted, for a later fault-in elsewhere. */
template <typename T>
void pluginMakeResident (T* data, std::size_t count) noexcept
{
    const auto bytes = count * sizeof (T);

    if (data == nullptr || bytes == 0)
        return;

    if (auto* later = pluginResidentDetail::collector)
    {
        try
        {
            later->push_back ({ static_cast<void*> (data), bytes });
            return;
        }
        catch (const std::bad_alloc&)
        {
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

/** While it lives, the spans this thread makes resident are noted in `ranges` instead of faulted in:
    a rebuild hands its storage over first and leaves the page faults to its worker. Where the kernel
    cannot fault pages in beside another thread's writes, spans are faulted in at once as before. */
class PluginResidentCollector
{
public:
    explicit PluginResidentCollector (std::vector<PluginPageRange>& ranges) noexcept
        : previous (pluginResidentDetail::collector)
    {
        if (pluginResidentDetail::canPopulateLater())
            pluginResidentDetail::collector = &ranges;
    }

    ~PluginResidentCollector() { pluginResidentDetail::collector = previous; }

    PluginResidentCollector (const PluginResidentCollector&) = delete;
    PluginResidentCollector& operator= (const PluginResidentCollector&) = delete;

private:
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

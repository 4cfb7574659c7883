#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

/** Faults a buffer's pages in now, keeping its values. For storage the audio thread will fill
    soon anyway (a meter's rings): its first pass through fresh pages would otherwise take a
    page fault every few hundred samples, which costs most on a loaded machine or a virtual one. */
template <typename T>
void pluginMakeResident (PluginZeroedBuffer<T>& buffer) noexcept
{
    auto* bytes = reinterpret_cast<unsigned char*> (buffer.data());
    const auto size = buffer.size() * sizeof (T);
    const auto page = static_cast<std::size_t> (::sysconf (_SC_PAGESIZE));

    if (size == 0 || page == 0)
        return;

    const auto first = reinterpret_cast<std::uintptr_t> (bytes) & ~static_cast<std::uintptr_t> (page - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (bytes) + size;

   #ifdef MADV_POPULATE_WRITE
    if (::madvise (reinterpret_cast<void*> (first), end - first, MADV_POPULATE_WRITE) == 0)
        return;
   #endif

    // Kernels before 5.14: a write of the value already there, one per page.
    volatile unsigned char* touched = bytes;

    for (auto at = first; at < end; at += page)
    {
        const auto i = std::max (at, reinterpret_cast<std::uintptr_t> (bytes)) - reinterpret_cast<std::uintptr_t> (bytes);
        touched[i] = touched[i];
    }
}

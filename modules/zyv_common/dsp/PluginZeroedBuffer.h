#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

/**
    An allocator whose fresh storage reads as zeros without being written, leaving elements
    default-initialised: a long buffer costs nothing until it is written, where
    value-initialising would write (and fault in) every element at once. Blocks of 32 kB
    and more are mapped from the system directly, so they are untouched zero pages even where
    calloc would clear memory the heap recycled, and go back to the system when freed.
    Only for trivially constructible types, whose fresh storage is already their zero.
*/
template <typename T>
struct PluginZeroedAllocator
{
    static_assert (std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

    using value_type = T;

    /** Blocks at least this long come straight from the system. */
    static constexpr std::size_t mappedBytes = 32 * 1024;

    PluginZeroedAllocator() noexcept = default;
    template <typename U>
    PluginZeroedAllocator (const PluginZeroedAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (n > static_cast<std::size_t> (-1) / sizeof (T))
            throw std::bad_alloc();

        const auto bytes = std::max<std::size_t> (n, 1) * sizeof (T);

        if (bytes >= mappedBytes)
        {
            void* p = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

            if (p == MAP_FAILED)
                throw std::bad_alloc();

            return static_cast<T*> (p);
        }

        if (auto* p = static_cast<T*> (std::calloc (std::max<std::size_t> (n, 1), sizeof (T))))
            return p;

        throw std::bad_alloc();
    }

    void deallocate (T* p, std::size_t n) noexcept
    {
        const auto bytes = std::max<std::size_t> (n, 1) * sizeof (T);

        if (bytes >= mappedBytes)
            ::munmap (p, bytes);
        else
            std::free (p);
    }

    /** Leaves the element as it is: zero in fresh storage. */
    template <typename U>
    void construct (U* p) noexcept { ::new (static_cast<void*> (p)) U; }

    template <typename U, typename... Args>
    void construct (U* p, Args&&... args) { ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...); }

    template <typename U>
    bool operator== (const PluginZeroedAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!= (const PluginZeroedAllocator<U>&) const noexcept { return false; }
};

/** A vector whose fresh storage reads as zeros without being written. */
template <typename T>
using PluginZeroedBuffer = std::vector<T, PluginZeroedAllocator<T>>;

/** Makes a buffer n zeros long: cleared in place when its length is already n, else given fresh storage. */
template <typename T>
void pluginAssignZeros (PluginZeroedBuffer<T>& buffer, std::size_t n)
{
    if (buffer.size() == n)
    {
        std::fill (buffer.begin(), buffer.end(), T {});
        return;
    }

    // The old storage goes first, so that both never exist at once.
    PluginZeroedBuffer<T>().swap (buffer);
    buffer.resize (n);
}

/** Makes a buffer n long without clearing it when its length is already n; fresh storage reads as zeros. */
template <typename T>
void pluginAssignUncleared (PluginZeroedBuffer<T>& buffer, std::size_t n)
{
    if (buffer.size() == n)
        return;

    PluginZeroedBuffer<T>().swap (buffer);
    buffer.resize (n);
}

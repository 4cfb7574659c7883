#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

/**
    An allocator that takes its memory from calloc and leaves elements default-initialised.
    Large blocks then arrive as untouched zero pages: a long buffer costs nothing until it
    is written, where value-initialising would write (and fault in) every element at once.
    Only for trivially constructible types, whose fresh storage is already their zero.
*/
template <typename T>
struct PluginZeroedAllocator
{
    static_assert (std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

    using value_type = T;

    PluginZeroedAllocator() noexcept = default;
    template <typename U>
    PluginZeroedAllocator (const PluginZeroedAllocator<U>&) noexcept {}

    T* allocate (std::size_t n)
    {
        if (n > static_cast<std::size_t> (-1) / sizeof (T))
            throw std::bad_alloc();

        if (auto* p = static_cast<T*> (std::calloc (std::max<std::size_t> (n, 1), sizeof (T))))
            return p;

        throw std::bad_alloc();
    }

    void deallocate (T* p, std::size_t) noexcept { std::free (p); }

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

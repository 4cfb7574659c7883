#pragma once

#include <cstddef>

/**
    Counts the calling thread's allocations and releases while an instance lives: malloc, calloc,
    realloc, free, the aligned forms (posix_memalign, aligned_alloc, memalign, valloc, pvalloc),
    mmap, mremap, munmap, and every form of operator new and delete. The test program replaces
    these once, here; other threads and code outside a counting scope are not counted.

    Under AddressSanitizer or ThreadSanitizer the sanitizer's runtime owns the C allocator: the
    malloc family is then counted through the runtime's allocation hooks instead of replaced,
    and cannot be made to fail (see ScopedAllocationFailure::coversTheCAllocator).
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    /** Allocations and releases made by this thread since construction. */
    std::size_t getCount() const noexcept { return getAllocations() + getReleases(); }
    /** Allocations (a realloc or mremap counts as one, and as one release when it had a block). */
    std::size_t getAllocations() const noexcept;
    /** Releases (free and munmap of a block, operator delete of a pointer that is not null). */
    std::size_t getReleases() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    std::size_t allocationsAtStart, releasesAtStart;
    bool wasCounting;
};

/**
    Makes allocations of at least minimumBytes fail while an instance lives: on the calling thread
    only, or on every thread. A failed malloc-style call returns null with ENOMEM, mmap and mremap
    return MAP_FAILED, and operator new throws std::bad_alloc. Instances do not nest.
*/
class ScopedAllocationFailure
{
public:
    enum class Threads { thisThread, everyThread };

    explicit ScopedAllocationFailure (Threads threads, std::size_t minimumBytes = 0) noexcept;
    ~ScopedAllocationFailure();

    /** Allocations refused since construction (on any thread with everyThread). */
    std::size_t getFailures() const noexcept;

    /** Makes the calling thread's allocations of at least minimumBytes fail until it ends: for a
        thread the test does not own, reached through a callback. */
    static void failThisThreadFromNowOn (std::size_t minimumBytes = 0) noexcept;

    /** False in sanitizer builds, where only operator new and the mmap family can be failed. */
    static bool coversTheCAllocator() noexcept;

    ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;

private:
    Threads threads;
    std::size_t failuresAtStart;
};

#pragma once

#include <cstddef>

/**
    Counts the calling thread's heap allocations through operator new while an
    instance lives. The test program replaces the global operator new once, here;
    other threads and code outside a counting scope are not counted.
*/
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    /** Allocations made by this thread since construction. */
    std::size_t getCount() const noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

private:
    std::size_t start;
    bool wasCounting;
};

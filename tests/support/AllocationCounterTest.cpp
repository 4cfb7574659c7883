#include "AllocationCounter.h"

#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include <sys/mman.h>

// The counter the audio-thread tests rely on: every way a block is made or given back is seen,
// and only on the thread that counts.

namespace
{
// Through a volatile pointer, so that the compiler cannot drop a pair of calls it can see whole.
void* volatile keep = nullptr;

struct alignas (64) Aligned
{
    char bytes[64];
};

struct Path
{
    const char* name;
    std::function<void()> run;
    std::size_t allocations, releases;
};
} // namespace

TEST (AllocationCounter, EveryPathIsCountedOnTheCountingThread)
{
    const Path paths[] = {
        { "malloc/free", [] { keep = std::malloc (24); std::free (keep); }, 1, 1 },
        { "calloc/free", [] { keep = std::calloc (3, 8); std::free (keep); }, 1, 1 },
        { "realloc", [] { keep = std::malloc (8); keep = std::realloc (keep, 4096); std::free (keep); }, 2, 2 },
        { "aligned_alloc", [] { keep = std::aligned_alloc (64, 128); std::free (keep); }, 1, 1 },
        { "posix_memalign", [] { void* p = nullptr; ASSERT_EQ (posix_memalign (&p, 64, 100), 0); keep = p; std::free (keep); }, 1, 1 },
        { "strdup", [] { keep = strdup ("level"); std::free (keep); }, 1, 1 },
        { "mmap/munmap", [] { keep = ::mmap (nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                              ::munmap (keep, 1 << 16); }, 1, 1 },
        { "new/delete", [] { auto* p = new std::vector<float>(); keep = p; delete p; }, 1, 1 },
        { "new[]/delete[]", [] { auto* p = new float[7]; keep = p; delete[] p; }, 1, 1 },
        { "aligned new", [] { auto* p = new Aligned; keep = p; delete p; }, 1, 1 },
        { "nothrow new", [] { auto* p = new (std::nothrow) int (3); keep = p; delete p; }, 1, 1 },
        { "zeroed buffer, heap", [] { PluginZeroedBuffer<float> b (100); keep = b.data(); }, 1, 1 },
        { "zeroed buffer, mapped", [] { PluginZeroedBuffer<float> b (100000); keep = b.data(); }, 1, 1 },
        { "free (nullptr)", [] { std::free (nullptr); }, 0, 0 },
    };

    for (const auto& path : paths)
    {
#if defined(__SANITIZE_THREAD__)
        // The thread sanitizer's runtime serves these itself and runs no allocation hook for them, so
        // they cannot be counted in its builds (their releases still are); every other build counts them.
        // Aligned new is counted by the counter's own operator.
        if (std::strcmp (path.name, "aligned_alloc") == 0 || std::strcmp (path.name, "posix_memalign") == 0)
            continue;
#endif

        std::size_t allocations = 0, releases = 0, elsewhere = 0;

        {
            const ScopedAllocationCounter counter;
            path.run();
            allocations = counter.getAllocations();
            releases = counter.getReleases();
        }

        // Another thread's blocks are its own business (started and joined outside the count,
        // which both allocate).
        {
            std::atomic<int> step { 0 };
            std::thread other ([&path, &step]
            {
                while (step.load() == 0)
                    std::this_thread::yield();

                path.run();
                step.store (2);
            });

            {
                const ScopedAllocationCounter counter;
                step.store (1);

                while (step.load() != 2)
                    std::this_thread::yield();

                elsewhere = counter.getCount();
            }

            other.join();
        }

        EXPECT_EQ (allocations, path.allocations) << path.name;
        EXPECT_EQ (releases, path.releases) << path.name;
        EXPECT_EQ (elsewhere, 0u) << path.name;
    }
}

TEST (AllocationCounter, FailureOnDemandRefusesFromItsSizeOnItsThreads)
{
    {
        const ScopedAllocationFailure failing (ScopedAllocationFailure::Threads::thisThread, 4096);

        // Below the size, and on other threads, allocation goes on.
        auto* small = std::malloc (64);
        EXPECT_NE (small, nullptr);
        std::free (small);

        bool otherAllocated = false;
        std::thread other ([&otherAllocated] { std::vector<char> v (1 << 20); otherAllocated = v.size() == (1u << 20); });
        other.join();
        EXPECT_TRUE (otherAllocated);

        EXPECT_THROW (std::vector<char> (1 << 20), std::bad_alloc);
        EXPECT_THROW (PluginZeroedBuffer<float> (100000), std::bad_alloc);
        EXPECT_EQ (::mmap (nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
        EXPECT_EQ (new (std::nothrow) char[8192], nullptr);

        if (ScopedAllocationFailure::coversTheCAllocator())
        {
            EXPECT_EQ (std::malloc (8192), nullptr);
            EXPECT_EQ (std::calloc (1024, 8), nullptr);
        }

        EXPECT_GE (failing.getFailures(), 4u);
    }

    {
        const ScopedAllocationFailure failing (ScopedAllocationFailure::Threads::everyThread, 1 << 20);
        bool threw = false;
        std::thread other ([&threw] { try { std::vector<char> v (1 << 21); } catch (const std::bad_alloc&) { threw = true; } });
        other.join();
        EXPECT_TRUE (threw);
    }

    // Over: everything allocates again.
    std::vector<char> after (1 << 21);
    EXPECT_EQ (after.size(), 1u << 21);
}

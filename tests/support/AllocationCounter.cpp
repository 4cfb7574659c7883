#include "AllocationCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ZYV_SANITIZER_OWNS_MALLOC 1
#else
 #define ZYV_SANITIZER_OWNS_MALLOC 0
#endif

// Everything here runs inside the allocator: thread-locals of plain types only (no constructor,
// no lazy allocation of their own), read without calling anything that allocates.
#define ZYV_TLS thread_local __attribute__ ((tls_model ("initial-exec")))
// A sanitizer's own start-up maps memory through the program's mmap before its runtime can take
// calls: what runs on that path is left uninstrumented.
#define ZYV_UNINSTRUMENTED __attribute__ ((no_sanitize_thread, no_sanitize_address))

namespace
{
ZYV_TLS bool counting = false;
ZYV_TLS std::size_t allocations = 0;
ZYV_TLS std::size_t releases = 0;
ZYV_TLS bool failingHere = false;
ZYV_TLS std::size_t failingHereFrom = 0;

// Shared between threads through the compiler's atomic built-ins: std::atomic's members are
// functions of their own, which a sanitizer instruments even when called from here.
bool failingEverywhere = false;
std::size_t failingEverywhereFrom = 0;
std::size_t failures = 0;

ZYV_UNINSTRUMENTED inline void noteAllocation() noexcept
{
    if (counting)
        ++allocations;
}

ZYV_UNINSTRUMENTED inline void noteRelease() noexcept
{
    if (counting)
        ++releases;
}

/** True when an allocation of this size is to be refused now. */
ZYV_UNINSTRUMENTED inline bool refuses (std::size_t bytes) noexcept
{
    const auto refused = (failingHere && bytes >= failingHereFrom)
                         || (__atomic_load_n (&failingEverywhere, __ATOMIC_RELAXED)
                             && bytes >= __atomic_load_n (&failingEverywhereFrom, __ATOMIC_RELAXED));

    if (refused)
        __atomic_fetch_add (&failures, 1, __ATOMIC_RELAXED);

    return refused;
}

inline std::size_t productOrMax (std::size_t a, std::size_t b) noexcept
{
    std::size_t product = 0;
    return __builtin_mul_overflow (a, b, &product) ? static_cast<std::size_t> (-1) : product;
}

inline bool isPowerOfTwo (std::size_t n) noexcept { return n != 0 && (n & (n - 1)) == 0; }
} // namespace

//==============================================================================
// The C allocator. Outside the sanitizers the program's own definitions take the place of the C
// library's for every library loaded (glibc supports replacing malloc so), and pass on to its
// implementation through the __libc_ entry points, which neither allocate nor come back here.
#if ! ZYV_SANITIZER_OWNS_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);
void* __libc_memalign (std::size_t, std::size_t);
void* __libc_valloc (std::size_t);
void* __libc_pvalloc (std::size_t);

void* malloc (std::size_t size) noexcept
{
    if (refuses (size))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (refuses (productOrMax (count, size)))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    if (p != nullptr && size == 0)
    {
        noteRelease();
        return __libc_realloc (p, size);
    }

    if (refuses (size))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();

    if (p != nullptr)
        noteRelease();

    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    if (p != nullptr)
        noteRelease();

    __libc_free (p);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    if (refuses (size))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    if (! isPowerOfTwo (alignment))
    {
        errno = EINVAL;
        return nullptr;
    }

    return memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof (void*) != 0 || ! isPowerOfTwo (alignment / sizeof (void*)))
        return EINVAL;

    const auto saved = errno;
    auto* p = memalign (alignment, size);
    errno = saved;

    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void* valloc (std::size_t size) noexcept
{
    if (refuses (size))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();
    return __libc_valloc (size);
}

void* pvalloc (std::size_t size) noexcept
{
    if (refuses (size))
    {
        errno = ENOMEM;
        return nullptr;
    }

    noteAllocation();
    return __libc_pvalloc (size);
}
} // extern "C"

namespace
{
inline void* allocateOrNull (std::size_t size) noexcept { return std::malloc (size != 0 ? size : 1); }
} // namespace

#else
//==============================================================================
// Under a sanitizer its runtime serves the malloc family: replacing it here would take the
// allocations out of the runtime's sight. The runtime's hooks count them instead; they see
// every block the runtime hands out or takes back, operator new's included, but cannot refuse one.
extern "C"
{
int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                               void (*) (const volatile void*));
}

namespace
{
ZYV_UNINSTRUMENTED void countMalloc (const volatile void*, std::size_t) { noteAllocation(); }
ZYV_UNINSTRUMENTED void countFree (const volatile void*) { noteRelease(); }

__attribute__ ((constructor)) void installHooks()
{
    __sanitizer_install_malloc_and_free_hooks (countMalloc, countFree);
}

// The hooks count the block; only the refusal is operator new's own.
inline void* allocateOrNull (std::size_t size) noexcept
{
    return refuses (size) ? nullptr : std::malloc (size != 0 ? size : 1);
}
} // namespace
#endif

//==============================================================================
// Mappings, in every build: the next definition in the search order is the C library's, or a
// sanitizer runtime's that keeps its shadow memory right. dlsym may allocate, which comes back
// only into the malloc family above; a call made while this thread looks the functions up (or
// before the lookup could run) goes to the kernel directly.
namespace
{
using MmapFunction = void* (*) (void*, std::size_t, int, int, int, off_t);
using MunmapFunction = int (*) (void*, std::size_t);
using MremapFunction = void* (*) (void*, std::size_t, std::size_t, int, ...);

MmapFunction nextMmap = nullptr;
MunmapFunction nextMunmap = nullptr;
MremapFunction nextMremap = nullptr;
ZYV_TLS bool lookingUp = false;

template <typename Function>
ZYV_UNINSTRUMENTED Function lookUp (Function& slot, const char* name) noexcept
{
    if (auto f = __atomic_load_n (&slot, __ATOMIC_ACQUIRE))
        return f;

    if (lookingUp)
        return nullptr;

    lookingUp = true;
    auto* found = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    lookingUp = false;

    if (found != nullptr)
        __atomic_store_n (&slot, found, __ATOMIC_RELEASE);

    return found;
}

ZYV_UNINSTRUMENTED __attribute__ ((constructor)) void lookUpMappings()
{
    lookUp (nextMmap, "mmap");
    lookUp (nextMunmap, "munmap");
    lookUp (nextMremap, "mremap");
}

ZYV_UNINSTRUMENTED void* mapPages (void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    if (refuses (length))
    {
        errno = ENOMEM;
        return MAP_FAILED;
    }

    noteAllocation();

    if (auto f = lookUp (nextMmap, "mmap"))
        return f (address, length, protection, flags, fd, offset);

    return reinterpret_cast<void*> (syscall (SYS_mmap, address, length, protection, flags, fd, offset));
}
} // namespace

extern "C"
{
ZYV_UNINSTRUMENTED void* mmap (void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    return mapPages (address, length, protection, flags, fd, offset);
}

ZYV_UNINSTRUMENTED void* mmap64 (void* address, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    return mapPages (address, length, protection, flags, fd, offset);
}

ZYV_UNINSTRUMENTED int munmap (void* address, std::size_t length) noexcept
{
    noteRelease();

    if (auto f = lookUp (nextMunmap, "munmap"))
        return f (address, length);

    return static_cast<int> (syscall (SYS_munmap, address, length));
}

ZYV_UNINSTRUMENTED void* mremap (void* address, std::size_t oldLength, std::size_t newLength, int flags, ...) noexcept
{
    void* newAddress = nullptr;

    if ((flags & MREMAP_FIXED) != 0)
    {
        va_list args;
        va_start (args, flags);
        newAddress = va_arg (args, void*);
        va_end (args);
    }

    if (newLength > oldLength && refuses (newLength))
    {
        errno = ENOMEM;
        return MAP_FAILED;
    }

    noteAllocation();
    noteRelease();

    if (auto f = lookUp (nextMremap, "mremap"))
        return f (address, oldLength, newLength, flags, newAddress);

    return reinterpret_cast<void*> (syscall (SYS_mremap, address, oldLength, newLength, flags, newAddress));
}
} // extern "C"

//==============================================================================
// operator new and delete in every form, on the malloc family above: counted once, there.
namespace
{
void* allocateOrThrow (std::size_t size)
{
    if (auto* p = allocateOrNull (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedOrNull (std::size_t size, std::align_val_t alignment) noexcept
{
    const auto a = std::max (static_cast<std::size_t> (alignment), sizeof (void*));
    void* p = nullptr;

#if ZYV_SANITIZER_OWNS_MALLOC
    if (refuses (size))
        return nullptr;
#endif

    if (posix_memalign (&p, a, size != 0 ? size : 1) != 0)
        return nullptr;

#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime runs its allocation hook for the plain malloc family only.
    noteAllocation();
#endif
    return p;
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    if (auto* p = allocateAlignedOrNull (size, alignment))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, a); }

// A sanitizer runtime would otherwise serve the forms left out and then see these free its blocks.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
ScopedAllocationCounter::ScopedAllocationCounter() noexcept
    : allocationsAtStart (allocations), releasesAtStart (releases), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::getAllocations() const noexcept { return allocations - allocationsAtStart; }
std::size_t ScopedAllocationCounter::getReleases() const noexcept { return releases - releasesAtStart; }

ScopedAllocationFailure::ScopedAllocationFailure (Threads t, std::size_t minimumBytes) noexcept
    : threads (t), failuresAtStart (__atomic_load_n (&failures, __ATOMIC_SEQ_CST))
{
    if (threads == Threads::thisThread)
    {
        failingHereFrom = minimumBytes;
        failingHere = true;
    }
    else
    {
        __atomic_store_n (&failingEverywhereFrom, minimumBytes, __ATOMIC_SEQ_CST);
        __atomic_store_n (&failingEverywhere, true, __ATOMIC_SEQ_CST);
    }
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
    if (threads == Threads::thisThread)
        failingHere = false;
    else
        __atomic_store_n (&failingEverywhere, false, __ATOMIC_SEQ_CST);
}

std::size_t ScopedAllocationFailure::getFailures() const noexcept { return __atomic_load_n (&failures, __ATOMIC_SEQ_CST) - failuresAtStart; }

void ScopedAllocationFailure::failThisThreadFromNowOn (std::size_t minimumBytes) noexcept
{
    failingHereFrom = minimumBytes;
    failingHere = true;
}

bool ScopedAllocationFailure::coversTheCAllocator() noexcept { return ZYV_SANITIZER_OWNS_MALLOC == 0; }

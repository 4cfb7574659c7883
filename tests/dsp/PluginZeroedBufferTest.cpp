#include "zyv_common/dsp/PluginZeroedBuffer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace
{
/** How many pages of a buffer are resident. */
template <typename Buffer>
std::size_t residentPages (const Buffer& buffer)
{
    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t> (buffer.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t> (buffer.data() + buffer.size());
    std::vector<unsigned char> flags ((end - begin + page - 1) / page);

    if (::mincore (reinterpret_cast<void*> (begin), end - begin, flags.data()) != 0)
        return SIZE_MAX;

    return static_cast<std::size_t> (std::count_if (flags.begin(), flags.end(), [] (unsigned char f) { return (f & 1) != 0; }));
}
} // namespace

TEST (PluginZeroedBuffer, LongBuffersStayUntouchedUntilWrittenEvenWhereTheHeapRecycles)
{
    // A meter state's ring at 384 kHz: megabytes that must cost nothing until fed. calloc clears
    // (and so faults in) blocks the heap recycled; these never are.
    constexpr std::size_t n = 1 << 20;

    for (int round = 0; round < 3; ++round)
    {
        PluginZeroedBuffer<double> buffer;
        pluginAssignZeros (buffer, n);
        ASSERT_EQ (buffer.size(), n);
        EXPECT_EQ (residentPages (buffer), 0u) << round;

        buffer[n / 2] = 1.0;
        EXPECT_EQ (residentPages (buffer), 1u) << round;

        // Every page written, then freed: the next round's buffer must not inherit them.
        std::fill (buffer.begin(), buffer.end(), 2.0);
    }

    PluginZeroedBuffer<double> fresh;
    pluginAssignUncleared (fresh, n);
    EXPECT_EQ (std::accumulate (fresh.begin(), fresh.end(), 0.0), 0.0);

    // A buffer of the same length is cleared in place.
    fresh[7] = 3.0;
    pluginAssignZeros (fresh, n);
    EXPECT_EQ (fresh[7], 0.0);

    // Short buffers come from the heap, zeroed all the same.
    PluginZeroedBuffer<std::int32_t> small;
    pluginAssignZeros (small, 100);
    EXPECT_EQ (std::accumulate (small.begin(), small.end(), 0), 0);
}

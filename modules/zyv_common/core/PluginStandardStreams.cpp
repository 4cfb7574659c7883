/*
 * Fills the closed ones among descriptors 0 to 2 with /dev/null and records each as a bit in
 * closedAtStart, which wasClosedAtStart reads later.
 */
#include "zyv_common/core/PluginStandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace
{
std::atomic<unsigned> closedAtStart { 0 };
}

bool holdClosedStandardStreams()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor)
    {
        if (::fcntl (descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;

        // Read-only: what is written to a closed output fails (EBADF) instead of vanishing.
        const auto held = ::open ("/dev/null", O_RDONLY | O_NOCTTY);

        // open takes the lowest free number, which going upwards is this descriptor; any other
        // result means the slot was not filled.
        if (held != descriptor)
        {
            if (held >= 0)
                ::close (held);
            return false;
        }

        closedAtStart.fetch_or (1u << descriptor);
    }

    return true;
}

bool wasClosedAtStart (int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 && (closedAtStart.load() & (1u << descriptor)) != 0;
}

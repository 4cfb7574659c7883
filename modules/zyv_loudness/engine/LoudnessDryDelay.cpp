#include "zyv_loudness/engine/LoudnessDryDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
/** Copies the samples of indices [from, to) of every channel from one set of rings to another, in
    runs that wrap neither ring. */
void copyKept (const double* source, int sourceCapacity, double* destination, int destinationCapacity, int numChannels,
               std::int64_t from, std::int64_t to) noexcept
{
    if (from >= to || sourceCapacity <= 0 || destinationCapacity <= 0)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* ring = source + static_cast<std::size_t> (c) * static_cast<std::size_t> (sourceCapacity);
        auto* into = destination + static_cast<std::size_t> (c) * static_cast<std::size_t> (destinationCapacity);

        for (auto k = from; k < to;)
        {
            const auto at = k % sourceCapacity;
            const auto atNew = k % destinationCapacity;
            const auto run = std::min ({ to - k, sourceCapacity - at, destinationCapacity - atNew });
            std::copy (ring + at, ring + at + run, into + atNew);
            k += run;
        }
    }
}
} // namespace

void LoudnessDryDelay::resize (int numChannels, int newSpan, int slack)
{
    const std::lock_guard<std::mutex> one (resizing);
    resizeAlone (numChannels, newSpan, slack);
}

bool LoudnessDryDelay::fit (int numChannels, int wantedSpan, int slack, bool shrink)
{
    const std::lock_guard<std::mutex> one (resizing);
    const auto target = numChannels < 0 ? channels : numChannels;

    if ((numChannels < 0 && channels == 0)
        || (target == channels && span >= wantedSpan && ! (shrink && static_cast<std::int64_t> (span) > 4 * static_cast<std::int64_t> (wantedSpan))))
        return false;

    resizeAlone (target, wantedSpan, slack);
    return true;
}

void LoudnessDryDelay::resizeAlone (int numChannels, int newSpan, int slack)
{
    numChannels = std::max (numChannels, 0);
    newSpan = std::max (newSpan, 0);
    const auto newCapacity = static_cast<int> (std::min<std::int64_t> (static_cast<std::int64_t> (newSpan) + std::max (slack, 0),
                                                                       std::numeric_limits<int>::max()));

    std::vector<double> replacement (static_cast<std::size_t> (numChannels) * static_cast<std::size_t> (newCapacity), 0.0);

    // What is kept: the span before the pin, or before now. With another channel count the
    // detector's rings would land on the input's, so nothing is.
    const bool sameChannels = numChannels == channels;
    std::int64_t from = 0, to = 0;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! pinned)
            validFrom = std::max (validFrom, written - span);

        to = written;
        from = sameChannels ? std::max ({ validFrom, to - capacity, to - newCapacity }) : to;
    }

    // The bulk outside the lock, so that the audio thread's blocks go on meanwhile: they write past
    // `to`, over samples older than the span, unless this copy takes longer than the slack.
    copyKept (samples.data(), capacity, replacement.data(), newCapacity, numChannels, from, to);

    {
        const std::lock_guard<std::mutex> guard (lock);
        const std::int64_t now = written;

        // What came meanwhile follows; what was written over during the copy is not kept.
        const auto keepFrom = sameChannels ? std::max ({ from, now - capacity, now - newCapacity, validFrom }) : now;
        copyKept (samples.data(), capacity, replacement.data(), newCapacity, numChannels, std::max (keepFrom, to), now);

        samples.swap (replacement);
        channels = numChannels;
        capacity = newCapacity;
        span = newSpan;
        validFrom = keepFrom;
        pinned = false;
    }

    // The old storage goes outside the lock.
}

void LoudnessDryDelay::pin() noexcept
{
    if (std::exchange (pinned, true))
        return;

    validFrom = std::max (validFrom, written - span);
}

void LoudnessDryDelay::release() noexcept
{
    std::vector<double> old;
    const std::lock_guard<std::mutex> one (resizing);

    {
        const std::lock_guard<std::mutex> guard (lock);
        samples.swap (old);
        channels = 0;
        capacity = 0;
        span = 0;
        validFrom = written;
        pinned = false;
    }
}

void LoudnessDryDelay::clear() noexcept
{
    validFrom = written;
}

std::int64_t LoudnessDryDelay::getNumValid() const noexcept
{
    return std::min<std::int64_t> (written - validFrom, capacity);
}

template <typename Sample>
void LoudnessDryDelay::write (int channel, const Sample* source, int count) noexcept
{
    if (channel < 0 || channel >= channels || capacity <= 0 || count <= 0)
        return;

    auto* ring = samples.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (capacity);

    // Only the newest capacity samples of a long block can stay; they land in at most two runs
    // of the ring, so no sample pays for a division on the audio thread.
    const auto skip = std::max (0, count - capacity);
    auto at = static_cast<int> ((written + skip) % capacity);

    for (int i = skip; i < count;)
    {
        const auto run = std::min (count - i, capacity - at);
        auto* out = ring + at;

        if (source == nullptr)
        {
            std::fill (out, out + run, 0.0);
        }
        else
        {
            for (int k = 0; k < run; ++k)
            {
                const auto v = static_cast<double> (source[i + k]);
                out[k] = std::isfinite (v) ? v : 0.0;
            }
        }

        i += run;
        at = 0;
    }
}

void LoudnessDryDelay::advance (int count) noexcept
{
    written += std::max (count, 0);
}

void LoudnessDryDelay::skip (std::int64_t count) noexcept
{
    if (count <= 0)
        return;

    // Only the stretch's last ring's worth can still be read: those samples are written as zeros.
    const auto zeroed = static_cast<int> (std::min<std::int64_t> (count, capacity));
    written += count - zeroed;

    for (int c = 0; c < channels; ++c)
        write (c, static_cast<const double*> (nullptr), zeroed);

    written += zeroed;
}

template <typename Sample>
void LoudnessDryDelay::read (int channel, Sample* destination, int back, int count) const noexcept
{
    if (destination == nullptr || count <= 0)
        return;

    const auto oldest = std::max (validFrom, written - capacity);
    const auto* ring = channel >= 0 && channel < channels && capacity > 0
                           ? samples.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (capacity)
                           : nullptr;
    const auto first = written - back; // the index of destination[0]

    // Zeros before the oldest kept sample and from the newest on; the kept part in runs of the ring.
    const auto from = ring != nullptr ? static_cast<int> (std::clamp<std::int64_t> (oldest - first, 0, count)) : count;
    const auto to = ring != nullptr ? static_cast<int> (std::clamp<std::int64_t> (written - first, from, count)) : count;

    std::fill (destination, destination + from, Sample (0));

    for (int i = from; i < to;)
    {
        const auto at = static_cast<int> ((first + i) % capacity);
        const auto run = std::min (to - i, capacity - at);

        for (int k = 0; k < run; ++k)
            destination[i + k] = static_cast<Sample> (ring[at + k]);

        i += run;
    }

    std::fill (destination + to, destination + count, Sample (0));
}

template void LoudnessDryDelay::write<float> (int, const float*, int) noexcept;
template void LoudnessDryDelay::write<double> (int, const double*, int) noexcept;
template void LoudnessDryDelay::read<float> (int, float*, int, int) const noexcept;
template void LoudnessDryDelay::read<double> (int, double*, int, int) const noexcept;

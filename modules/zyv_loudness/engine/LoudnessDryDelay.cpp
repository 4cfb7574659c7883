#include "zyv_loudness/engine/LoudnessDryDelay.h"

#include <algorithm>
#include <cmath>

void LoudnessDryDelay::resize (int numChannels, int newCapacity)
{
    numChannels = std::max (numChannels, 0);
    newCapacity = std::max (newCapacity, 0);

    std::vector<double> replacement (static_cast<std::size_t> (numChannels) * static_cast<std::size_t> (newCapacity), 0.0);

    {
        const std::lock_guard<std::mutex> guard (lock);

        // The newest samples that fit move to the same indices of the new rings; with another
        // channel count the detector's rings would land on the input's, so nothing is kept.
        const auto keep = numChannels == channels ? std::min<std::int64_t> (getNumValid(), newCapacity) : std::int64_t (0);

        // In runs that wrap neither ring: the audio thread skips its blocks while this holds the lock.
        for (int c = 0; c < std::min (channels, numChannels); ++c)
        {
            const auto* from = samples.data() + static_cast<std::size_t> (c) * static_cast<std::size_t> (capacity);
            auto* to = replacement.data() + static_cast<std::size_t> (c) * static_cast<std::size_t> (newCapacity);

            for (auto k = written - keep; k < written;)
            {
                const auto at = k % capacity;
                const auto atNew = k % newCapacity;
                const auto run = std::min ({ written - k, capacity - at, newCapacity - atNew });
                std::copy (from + at, from + at + run, to + atNew);
                k += run;
            }
        }

        samples.swap (replacement);
        channels = numChannels;
        capacity = newCapacity;
        validFrom = written - keep;
    }

    // The old storage goes outside the lock.
}

void LoudnessDryDelay::release() noexcept
{
    std::vector<double> old;

    {
        const std::lock_guard<std::mutex> guard (lock);
        samples.swap (old);
        channels = 0;
        capacity = 0;
        validFrom = written;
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

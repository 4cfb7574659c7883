#include "zyv_loudness/engine/LoudnessDryDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace
{
// A resize reads the rings while the processing thread writes them: where the writes come round
// to what it reads, what it read is dropped on adoption, and the accesses are atomic, so that the
// value is one or the other.
double loadSample (const double* at) noexcept
{
    double value;
    __atomic_load (at, &value, __ATOMIC_RELAXED);
    return value;
}

void storeSample (double* at, double value) noexcept
{
    __atomic_store (at, &value, __ATOMIC_RELAXED);
}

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

            for (std::int64_t i = 0; i < run; ++i)
                into[atNew + i] = loadSample (ring + at + i);

            k += run;
        }
    }
}
} // namespace

LoudnessDryDelay::Storage LoudnessDryDelay::none;

LoudnessDryDelay::~LoudnessDryDelay()
{
    destroy (offered.exchange (nullptr));
    destroy (retired.exchange (nullptr));
    destroy (current.exchange (&none));
}

void LoudnessDryDelay::destroy (Storage* storage) noexcept
{
    if (storage != &none)
        delete storage;
}

void LoudnessDryDelay::raiseValidFrom (std::int64_t index) noexcept
{
    for (auto at = validFrom.load(); at < index && ! validFrom.compare_exchange_weak (at, index);)
    {
    }
}

void LoudnessDryDelay::collectRetired() noexcept
{
    // Taken and let go: the processing thread hands the replaced rings back when it is done with them.
    if (outstanding != nullptr && offered.load() == nullptr)
    {
        if (auto* old = retired.exchange (nullptr))
        {
            destroy (old);
            outstanding = nullptr;
        }
    }
}

void LoudnessDryDelay::settleOffer() noexcept
{
    if (outstanding == nullptr)
        return;

    if (auto* untaken = offered.exchange (nullptr))
    {
        // Withdrawn: what adopting it would have dropped is dropped all the same.
        raiseValidFrom (untaken->channels == rings()->channels ? offerFrom : written.load());
        destroy (untaken);
        outstanding = nullptr;
    }

    // Taken: adopt is bounded and never waits, so its hand-back comes at once.
    while (outstanding != nullptr)
    {
        std::this_thread::yield();
        collectRetired();
    }

    plannedChannels = rings()->channels;
    plannedSpan = rings()->span;
}

void LoudnessDryDelay::resize (int numChannels, int newSpan, int slack)
{
    const std::lock_guard<std::mutex> one (resizing);
    resizeAlone (numChannels, newSpan, slack);
}

bool LoudnessDryDelay::fit (int numChannels, int wantedSpan, int slack, bool shrink)
{
    const std::lock_guard<std::mutex> one (resizing);
    collectRetired();
    const auto target = numChannels < 0 ? plannedChannels : numChannels;

    if ((numChannels < 0 && plannedChannels == 0)
        || (target == plannedChannels && plannedSpan >= wantedSpan
            && ! (shrink && static_cast<std::int64_t> (plannedSpan) > 4 * static_cast<std::int64_t> (wantedSpan))))
        return false;

    resizeAlone (target, wantedSpan, slack);
    return true;
}

void LoudnessDryDelay::resizeAlone (int numChannels, int newSpan, int slack)
{
    // Built on the rings the processing thread has: no offer stands between them and this one.
    settleOffer();

    numChannels = std::max (numChannels, 0);
    newSpan = std::max (newSpan, 0);
    const auto newCapacity = static_cast<int> (std::min<std::int64_t> (static_cast<std::int64_t> (newSpan) + std::max (slack, 0),
                                                                       std::numeric_limits<int>::max()));

    auto next = std::make_unique<Storage>();
    next->samples.assign (static_cast<std::size_t> (numChannels) * static_cast<std::size_t> (newCapacity), 0.0);
    next->channels = numChannels;
    next->capacity = newCapacity;
    next->span = newSpan;

    // What is kept: the span before the pin, or before now. With another channel count the
    // detector's rings would land on the input's, so nothing is. The write point is read before the
    // pin: a pin after it keeps no less than this.
    const auto* old = rings();
    const bool sameChannels = numChannels == old->channels;
    const std::int64_t to = written.load();
    auto valid = validFrom.load();

    if (! pinned.load())
        valid = std::max (valid, to - old->span);

    const auto from = sameChannels ? std::max ({ valid, to - old->capacity, to - newCapacity }) : to;

    // The blocks go on meanwhile: they write past `to`, over samples older than the span, unless
    // this copy takes longer than the slack. What they write over is dropped when the rings are
    // adopted; what they add is copied again here while it keeps coming, so that adopt copies
    // only the last few blocks.
    copyKept (old->samples.data(), old->capacity, next->samples.data(), newCapacity, numChannels, from, to);
    auto copiedTo = to;

    for (int again = 0; sameChannels && again < 4; ++again)
    {
        const std::int64_t now = written.load();

        if (now == copiedTo)
            break;

        const auto held = std::min (old->capacity, newCapacity);
        copyKept (old->samples.data(), old->capacity, next->samples.data(), newCapacity, numChannels,
                  std::max (copiedTo, now - held), now);
        copiedTo = now;
    }

    if (auto* pause = handOverPause.load())
        pause();

    offerFrom = from;
    offerCopiedTo = copiedTo;
    plannedChannels = numChannels;
    plannedSpan = newSpan;
    outstanding = next.release();
    offered.store (outstanding);
}

bool LoudnessDryDelay::adopt() noexcept
{
    if (offered.load (std::memory_order_relaxed) == nullptr)
        return false;

    auto* next = offered.exchange (nullptr);

    if (next == nullptr)
        return false;

    auto* old = current.load (std::memory_order_relaxed);
    const std::int64_t now = written.load (std::memory_order_relaxed);

    // What came since the preparer's copy follows; what was written over meanwhile is not kept.
    const bool sameChannels = next->channels == old->channels;
    const auto keepFrom = sameChannels ? std::max ({ offerFrom, now - old->capacity, now - next->capacity, validFrom.load() }) : now;

    if (sameChannels)
        copyKept (old->samples.data(), old->capacity, next->samples.data(), next->capacity, next->channels,
                  std::max (keepFrom, offerCopiedTo), now);

    current.store (next);
    raiseValidFrom (keepFrom);
    pinned.store (false);

    // Freed on the preparing side.
    retired.store (old);
    return true;
}

void LoudnessDryDelay::pin() noexcept
{
    if (pinned.exchange (true))
        return;

    raiseValidFrom (written.load (std::memory_order_relaxed) - rings()->span);
}

void LoudnessDryDelay::release() noexcept
{
    const std::lock_guard<std::mutex> one (resizing);
    settleOffer();

    // Nothing to copy: the processing thread drops all it has when it takes these.
    offerFrom = offerCopiedTo = written.load();
    plannedChannels = 0;
    plannedSpan = 0;
    outstanding = &none;
    offered.store (outstanding);
}

void LoudnessDryDelay::clear() noexcept
{
    raiseValidFrom (written.load());
}

std::int64_t LoudnessDryDelay::getNumValid() const noexcept
{
    return std::min<std::int64_t> (written.load (std::memory_order_relaxed) - validFrom.load(), rings()->capacity);
}

template <typename Sample>
void LoudnessDryDelay::write (int channel, const Sample* source, int count) noexcept
{
    auto& storage = *current.load (std::memory_order_relaxed);
    const auto capacity = storage.capacity;

    if (channel < 0 || channel >= storage.channels || capacity <= 0 || count <= 0)
        return;

    auto* ring = storage.samples.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (capacity);

    // Only the newest capacity samples of a long block can stay; they land in at most two runs
    // of the ring, so no sample pays for a division on the audio thread.
    const auto skip = std::max (0, count - capacity);
    auto at = static_cast<int> ((written.load (std::memory_order_relaxed) + skip) % capacity);

    for (int i = skip; i < count;)
    {
        const auto run = std::min (count - i, capacity - at);
        auto* out = ring + at;

        for (int k = 0; k < run; ++k)
        {
            const auto v = source != nullptr ? static_cast<double> (source[i + k]) : 0.0;
            storeSample (out + k, std::isfinite (v) ? v : 0.0);
        }

        i += run;
        at = 0;
    }
}

void LoudnessDryDelay::advance (int count) noexcept
{
    written.fetch_add (std::max (count, 0));
}

template <typename Sample>
void LoudnessDryDelay::read (int channel, Sample* destination, int back, int count) const noexcept
{
    if (destination == nullptr || count <= 0)
        return;

    const auto& storage = *rings();
    const auto capacity = storage.capacity;
    const std::int64_t now = written.load (std::memory_order_relaxed);
    const auto oldest = std::max (validFrom.load(), now - capacity);
    const auto* ring = channel >= 0 && channel < storage.channels && capacity > 0
                           ? storage.samples.data() + static_cast<std::size_t> (channel) * static_cast<std::size_t> (capacity)
                           : nullptr;
    const auto first = now - back; // the index of destination[0]

    // Zeros before the oldest kept sample and from the newest on; the kept part in runs of the ring.
    const auto from = ring != nullptr ? static_cast<int> (std::clamp<std::int64_t> (oldest - first, 0, count)) : count;
    const auto to = ring != nullptr ? static_cast<int> (std::clamp<std::int64_t> (now - first, from, count)) : count;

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

/*
 * Keeps the recent loudness values of each channel in fixed-capacity rings and manages the memory
 * under them. A push moves the counters and extrema, while trimming pops from the old end and can
 * uncount the same values from a histogram set, so ring and histogram describe one window. Growing
 * a window adds leading minus infinities that are counted, not stored. A channel out of range is
 * ignored or answered with a neutral value.
 */
#include "zyv_loudness/measurement/store/LoudnessMeasurementRings.h"

#include "zyv_loudness/measurement/store/LoudnessHistograms.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

namespace
{
// Below this the ordinary heap serves: short windows are common and cheap.
constexpr std::size_t ownPagesFrom = 256 * 1024;
} // namespace

float* LoudnessRingAllocator::allocate (std::size_t n)
{
    // Without this check the multiplication below could wrap round and yield a block far smaller
    // than asked for.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof (float))
        throw std::bad_alloc();

    const auto bytes = n * sizeof (float);

    // The byte size alone picks the source: 65,535 floats come from the heap, 65,536 reach 262,144
    // bytes and get their own mapping.
    if (bytes < ownPagesFrom)
        return static_cast<float*> (::operator new (bytes));

    auto* pages = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

    // mmap reports failure with MAP_FAILED, which is not null, so a null check would miss it.
    if (pages == MAP_FAILED)
        throw std::bad_alloc();

    return static_cast<float*> (pages);
}

void LoudnessRingAllocator::deallocate (float* p, std::size_t n) noexcept
{
    if (p == nullptr)
        return;

    // n must be the count given to allocate, because the source is worked out again from it; both
    // functions have to use the same threshold.
    const auto bytes = n * sizeof (float);

    if (bytes < ownPagesFrom)
        ::operator delete (p);
    else
        ::munmap (p, bytes);
}

void LoudnessRingValues::set_capacity (std::size_t newCapacity, Storage* room)
{
    if (newCapacity == stored.capacity())
        return;

    // Padding is the oldest part, so it is kept first. With 3 padded and 4 stored values, a new
    // capacity of 5 keeps the 3 and the 2 oldest stored ones.
    const auto keptPadding = std::min (padding, newCapacity);
    Storage made;
    const auto prepared = room != nullptr && room->capacity() == newCapacity && room->empty();

    // Any allocation happens before the ring is touched, so a failure here leaves its values as
    // they were.
    if (! prepared)
        made.set_capacity (newCapacity);

    auto& kept = prepared ? *room : made;

    // The bound matters: pushing into a full circular buffer would overwrite the oldest values,
    // the ones to be kept.
    for (std::size_t i = 0; i < stored.size() && keptPadding + kept.size() < newCapacity; ++i)
        kept.push_back (stored[i]);

    // The old storage ends up in room, to be freed by its owner, or in made, freed on return.
    stored.swap (kept);
    padding = keptPadding;
}

//==============================================================================
LoudnessMeasurementRings::Ring* LoudnessMeasurementRings::find (int channel) noexcept
{
    return channel >= 0 && channel < getNumChannels() ? &rings[static_cast<std::size_t> (channel)] : nullptr;
}

const LoudnessMeasurementRings::Ring* LoudnessMeasurementRings::getRing (int channel) const noexcept
{
    return channel >= 0 && channel < getNumChannels() ? &rings[static_cast<std::size_t> (channel)] : nullptr;
}

int LoudnessMeasurementRings::getCount (int channel) const noexcept
{
    const auto* ring = getRing (channel);
    return ring != nullptr ? static_cast<int> (ring->values.size()) : 0;
}

void LoudnessMeasurementRings::resize (int numChannels, int capacity)
{
    // Checked before the cast, which would turn a negative number into a huge capacity.
    if (capacity < 0)
        throw std::length_error ("circular_buffer");

    const auto newCapacity = static_cast<std::size_t> (capacity);
    const auto channelCount = static_cast<std::size_t> (std::max (numChannels, 0));

    auto sameShape = rings.size() == channelCount;

    for (const auto& ring : rings)
        sameShape = sameShape && ring.values.capacity() == newCapacity;

    if (sameShape)
    {
        reset();
        return;
    }

    if (rings.size() != channelCount)
    {
        // Swapping with an empty vector frees the old rings first, so old and new storage are not
        // held together.
        std::vector<Ring>().swap (rings);
        rings.resize (channelCount);
    }

    for (auto& ring : rings)
    {
        // Shrinking keeps the oldest entries, as the history's padding expects.
        ring.values.set_capacity (newCapacity);
        ring.maximum = minusInfinity();
        ring.minimum = plusInfinity();
    }
}

void LoudnessMeasurementRings::push (int channel, float value) noexcept
{
    auto* ring = find (channel);

    if (ring == nullptr)
        return;

    if (ring->values.capacity() > 0)
        ring->values.push_back (value);

    // Counts every push to a valid channel, non-finite values and rings of capacity 0 included;
    // pushShows measures age with it.
    ++ring->pushed;

    if (std::isfinite (value))
    {
        ring->lastFinitePushed = ring->pushed;
        ring->maximum = std::max (ring->maximum, value);
        ring->minimum = std::min (ring->minimum, value);
    }
}

bool LoudnessMeasurementRings::pushShows (int channel, float value, int window) const noexcept
{
    if (std::isfinite (value))
        return true;

    const auto* ring = getRing (channel);
    // Asked before the push. With the newest finite value at push 10 and a window of 5, the answer
    // is true at 14 pushes (4 < 5) and false at 15.
    return ring != nullptr && ring->lastFinitePushed >= 0 && ring->pushed - ring->lastFinitePushed < window;
}

float LoudnessMeasurementRings::pop (int channel) noexcept
{
    auto* ring = find (channel);

    if (ring == nullptr || ring->values.empty())
        return minusInfinity();

    const auto value = ring->values.front();
    ring->values.pop_front();
    return value;
}

void LoudnessMeasurementRings::reset()
{
    for (auto& ring : rings)
    {
        ring.values.clear();
        ring.pushed = 0;
        ring.lastFinitePushed = -1;
        ring.maximum = minusInfinity();
        ring.minimum = plusInfinity();
    }
}

void LoudnessMeasurementRings::resetExtrema (int channel) noexcept
{
    if (auto* ring = find (channel))
    {
        ring->maximum = minusInfinity();
        ring->minimum = plusInfinity();
    }
}

void LoudnessMeasurementRings::resetAllExtrema() noexcept
{
    for (int c = 0; c < getNumChannels(); ++c)
        resetExtrema (c);
}

// Stops one short of the window to leave room for the next push: with a window of 4, a ring of 4
// drops to 3. The test for more than 0 ends the loop when the window is 0 or negative.
void LoudnessMeasurementRings::trim (int channel, LoudnessHistograms& set, int type, int series, int window) noexcept
{
    while (getCount (channel) > 0 && getCount (channel) >= window)
        set.remove (channel, type, series, pop (channel));
}

void LoudnessMeasurementRings::trim (int channel, int window) noexcept
{
    while (getCount (channel) > 0 && getCount (channel) >= window)
        pop (channel);
}

// Needs a capacity of at least window when not holding, since a value overwritten by a full ring
// is not uncounted. Under hold that is intended: the histogram keeps what the ring forgets.
void LoudnessMeasurementRings::pushRolling (LoudnessHistograms& set, int channel, int type, int series,
                                            float value, int window, bool hold) noexcept
{
    set.add (channel, type, series, value);

    if (! hold)
        trim (channel, set, type, series, window);

    push (channel, value);
}

void LoudnessMeasurementRings::padChannel (int channel, int count, bool fit)
{
    padChannel (channel, count, fit, nullptr);
}

std::vector<LoudnessRingValues::Storage> LoudnessMeasurementRings::makeRoom (int numChannels, int capacity)
{
    std::vector<LoudnessRingValues::Storage> room (static_cast<std::size_t> (std::max (numChannels, 0)));

    for (auto& storage : room)
        storage.set_capacity (static_cast<std::size_t> (std::max (capacity, 0)));

    return room;
}

// At most one of the two capacity changes runs, so room is used once: after a shrink the capacity
// equals count. A ring of 3 values padded to 5 gets 2 minus infinities in front.
void LoudnessMeasurementRings::padChannel (int channel, int count, bool fit, LoudnessRingValues::Storage* room)
{
    auto* ring = find (channel);

    if (ring == nullptr || count < 0)
        return;

    const auto wanted = static_cast<std::size_t> (count);

    // A trimmed ring never holds more than the window, so room beyond it would only keep the
    // largest window ever set alive: under automation that is gigabytes nobody reads.
    if (fit && ring->values.capacity() > wanted && ring->values.size() <= wanted)
        ring->values.set_capacity (wanted, room);

    if (ring->values.size() < wanted)
    {
        if (ring->values.capacity() < wanted)
            ring->values.set_capacity (wanted, room);

        ring->values.padFront (wanted - ring->values.size());
    }
}

/*
 * Keeps the live pairs in count slots from head onward, wrapping at the end of the vector; push
 * writes behind the newest and pop reads at head.
 */
#include "zyv_loudness/measurement/store/LoudnessPairRing.h"

#include <algorithm>

LoudnessPairRing::LoudnessPairRing (int capacity)
{
    setCapacity (capacity);
}

void LoudnessPairRing::setCapacity (int capacity)
{
    pairs.assign (static_cast<std::size_t> (std::max (capacity, 0)), Pair {});
    clear();
}

void LoudnessPairRing::push (float value, std::int64_t index) noexcept
{
    const auto capacity = getCapacity();

    if (capacity == 0)
        return;

    // With capacity 4, head 3 and count 2 the slot is (3 + 2) % 4 = 1. When full, the slot is head
    // itself.
    pairs[static_cast<std::size_t> ((head + count) % capacity)] = { value, index };

    if (count < capacity)
        ++count;
    else
        head = (head + 1) % capacity;
}

LoudnessPairRing::Pair LoudnessPairRing::pop() noexcept
{
    if (count == 0)
        return {};

    const auto oldest = pairs[static_cast<std::size_t> (head)];
    head = (head + 1) % getCapacity();
    --count;
    return oldest;
}

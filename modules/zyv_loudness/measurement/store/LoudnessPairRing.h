#pragma once

#include <cstdint>
#include <limits>
#include <vector>

/**
    A fixed-capacity ring of (value, index) pairs, oldest first. Pushing into a full
    ring overwrites the oldest pair; neither push nor pop allocates.
*/
class LoudnessPairRing
{
public:
    /** One entry: a value and the index it belongs to. */
    struct Pair
    {
        float value = -std::numeric_limits<float>::infinity();
        std::int64_t index = -1;
    };

    LoudnessPairRing() = default;
    /** An empty ring that holds up to capacity pairs (none for capacity <= 0). */
    explicit LoudnessPairRing (int capacity);

    /** Empties the ring and gives it a new capacity. */
    void setCapacity (int capacity);
    /** Appends a pair, overwriting the oldest when full; a ring of capacity 0 stores nothing. */
    void push (float value, std::int64_t index) noexcept;
    /** Removes and returns the oldest pair; a default Pair (minus infinity, -1) when empty. */
    Pair pop() noexcept;
    /** Forgets every pair. */
    void clear() noexcept { head = count = 0; }

    /** Pairs held. */
    int size() const noexcept { return count; }
    /** True when no pair is held. */
    bool isEmpty() const noexcept { return count == 0; }
    /** The most pairs the ring holds. */
    int getCapacity() const noexcept { return static_cast<int> (pairs.size()); }

private:
    std::vector<Pair> pairs;
    int head = 0, count = 0;
};

#pragma once

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

class LoudnessHistograms;

/**
    Storage of a ring's values. A long window's room comes from pages of its own and goes back to the system
    when it is freed: rooms of ever other sizes, as the history length moves, would otherwise split the
    allocator's heaps, whose free parts stay resident.
*/
struct LoudnessRingAllocator
{
    using value_type = float;

    LoudnessRingAllocator() = default;
    template <typename U>
    LoudnessRingAllocator (const U&) noexcept {}

    float* allocate (std::size_t n);
    void deallocate (float* p, std::size_t n) noexcept;

    bool operator== (const LoudnessRingAllocator&) const noexcept { return true; }
    bool operator!= (const LoudnessRingAllocator&) const noexcept { return false; }
};

/**
    One channel's values, oldest first, in a ring of fixed capacity. The minus infinity
    padded before the oldest value when a window grows is counted rather than stored, so a
    long window holds memory only for the values that have really arrived. Reads see the
    padding as values like any other.
*/
class LoudnessRingValues
{
public:
    LoudnessRingValues() = default;
    /** An empty ring that holds up to capacity values. */
    explicit LoudnessRingValues (std::size_t capacity) : stored (capacity) {}

    /** Values held, the padding included. */
    std::size_t size() const noexcept { return padding + stored.size(); }
    /** The most values the ring holds. */
    std::size_t capacity() const noexcept { return stored.capacity(); }
    /** Values that take memory: those held without the padding. */
    std::size_t getStoredCount() const noexcept { return stored.size(); }
    /** True when no value is held. */
    bool empty() const noexcept { return size() == 0; }
    /** Value i, oldest first (no range check). */
    float operator[] (std::size_t i) const noexcept { return i < padding ? padValue() : stored[i - padding]; }
    /** The oldest value (the ring must not be empty). */
    float front() const noexcept { return padding > 0 ? padValue() : stored.front(); }
    /** The newest value (the ring must not be empty). */
    float back() const noexcept { return stored.empty() ? padValue() : stored.back(); }

    /** Appends a value, overwriting the oldest when full; a ring of capacity 0 stores nothing. */
    void push_back (float value) noexcept
    {
        if (padding > 0 && size() == capacity())
            --padding;

        stored.push_back (value);
    }

    /** Removes the oldest value (the ring must not be empty). */
    void pop_front() noexcept
    {
        if (padding > 0)
            --padding;
        else
            stored.pop_front();
    }

    /** Puts count minus infinities before the oldest value; the room must be there. */
    void padFront (std::size_t count) noexcept { padding += count; }
    /** Forgets every value. */
    void clear() noexcept
    {
        padding = 0;
        stored.clear();
    }

    /** Storage of the held values. */
    using Storage = boost::circular_buffer<float, LoudnessRingAllocator>;

    /** Gives the ring a new capacity, keeping its oldest values up to it. With room of that
        capacity and empty, the values move into it without allocating, and room gets the old storage. */
    void set_capacity (std::size_t newCapacity, Storage* room = nullptr);

    /** The value the padding reads as. */
    static constexpr float padValue() noexcept { return -std::numeric_limits<float>::infinity(); }

private:
    std::size_t padding = 0;
    Storage stored;
};

/**
    Fixed-length rings of recent values, one per channel, with the displayed
    extrema. Pushing never allocates.
*/
class LoudnessMeasurementRings
{
public:
    /** One channel's values, oldest first, with its push counter and extrema. */
    struct Ring
    {
        LoudnessRingValues values;
        std::int64_t pushed = 0;
        std::int64_t lastFinitePushed = -1; ///< the push count at the newest finite value; -1 before one
        float maximum = minusInfinity();
        float minimum = plusInfinity();
    };

    LoudnessMeasurementRings() = default;

    /** Gives the set channels rings of a capacity (see the resize rule); throws std::length_error for a negative capacity. */
    void resize (int numChannels, int capacity);

    /** Appends a value, overwriting the oldest when full, and feeds the extrema. */
    void push (int channel, float value) noexcept;
    /** Whether pushing value changes what a plot of a channel's newest window values shows: the
        value is finite, or a finite value is still among them and moves along. */
    bool pushShows (int channel, float value, int window) const noexcept;
    /** Removes and returns a channel's oldest value; minus infinity when empty. */
    float pop (int channel) noexcept;
    /** Empties every ring, its counters and extrema. */
    void reset();
    /** Forgets a channel's displayed extrema; the values stay. */
    void resetExtrema (int channel) noexcept;
    /** Forgets every channel's displayed extrema; the values stay. */
    void resetAllExtrema() noexcept;

    /** Counts a value in a histogram set and pushes it, first dropping (and uncounting) values beyond the window unless hold. */
    void pushRolling (LoudnessHistograms& set, int channel, int type, int series, float value, int window, bool hold) noexcept;
    /** Drops (and uncounts) a channel's oldest values while it holds window values or more. */
    void trim (int channel, LoudnessHistograms& set, int type, int series, int window) noexcept;
    /** Drops a channel's oldest values while it holds window values or more, without a histogram. */
    void trim (int channel, int window) noexcept;
    /** Grows a channel's ring to count values with minus infinity before its oldest;
        with fit, a ring holding no more than count values also gives back the room beyond count. */
    void padChannel (int channel, int count, bool fit = false);
    /** The same, taking a new capacity's storage from room (see LoudnessRingValues::set_capacity). */
    void padChannel (int channel, int count, bool fit, LoudnessRingValues::Storage* room);
    /** Empty storage of a capacity for each of numChannels rings, for padChannel. */
    static std::vector<LoudnessRingValues::Storage> makeRoom (int numChannels, int capacity);

    /** Channels held. */
    int getNumChannels() const noexcept { return static_cast<int> (rings.size()); }
    /** A channel's ring, or null for a channel out of range. */
    const Ring* getRing (int channel) const noexcept;
    /** Ring capacity (that of channel 0; 0 without channels). */
    int getCapacity() const noexcept { return rings.empty() ? 0 : static_cast<int> (rings.front().values.capacity()); }
    /** Values a channel holds (0 out of range). */
    int getCount (int channel) const noexcept;

    /** Minus infinity. */
    static constexpr float minusInfinity() noexcept { return -plusInfinity(); }
    /** Plus infinity. */
    static constexpr float plusInfinity() noexcept { return std::numeric_limits<float>::infinity(); }

private:
    Ring* find (int channel) noexcept;

    std::vector<Ring> rings;
};

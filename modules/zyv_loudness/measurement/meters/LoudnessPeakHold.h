#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct LoudnessMeterRow;

/**
    A sliding maximum of block peaks over a hold length in samples. The ring keeps only
    entries that can still become the maximum, so values strictly decrease from the
    oldest to the newest entry and the oldest one inside a span is that span's maximum.

    The ring's storage is reserved when the hold length or the expected block length is
    set, so pushing blocks of at least that length never allocates.
*/
class LoudnessPeakHold
{
public:
    /** One block peak and the sample clock at the end of its block. */
    struct Entry
    {
        float value;
        std::int64_t time;
    };

    LoudnessPeakHold() = default;

    /** Pushes the peak of a block of n samples; returns the running maximum, or v when v is not finite. */
    float push (int n, float v);

    /** Pushes into the hold of one algorithm of a row. */
    static float pushAlgorithm (LoudnessMeterRow& row, int algorithm, int n, float v);

    /** Sets the hold length (at least 1), drops what falls out of it and recomputes the capacity. */
    void setHoldLength (int n);

    /** Resizes the ring to a number of entries, keeping its oldest entries up to that number. */
    void setCapacity (std::size_t entries);

    /** Reserves room for blocks of this length, so that pushing them never allocates. */
    void reserveForBlock (int blockLength);

    /** The largest value pushed within the last span samples, minus infinity when none. */
    float getMaximumWithin (std::int64_t span) const noexcept;

    /** The last value pushed. */
    float getLast() const noexcept { return last; }
    /** The largest finite value pushed since the last reset of the running maximum. */
    float getRunningMaximum() const noexcept { return runningMaximum; }
    /** Forgets the running maximum. */
    void resetRunningMaximum() noexcept;
    /** Samples pushed so far. */
    std::int64_t getClock() const noexcept { return clock; }
    /** The hold length in samples. */
    int getHoldLength() const noexcept { return hold; }
    /** The smallest block length pushed so far (0 before the first push). */
    int getMinimumBlock() const noexcept { return minimumBlock; }
    /** The ring's capacity in entries. */
    std::size_t getCapacity() const noexcept { return capacity; }
    /** Entries held now. */
    std::size_t getNumEntries() const noexcept { return size; }
    /** An entry by age, 0 being the oldest (index below getNumEntries()). */
    const Entry& getEntry (std::size_t index) const noexcept { return storage[(head + index) % storage.size()]; }

private:
    std::size_t wantedCapacity (int blockLength) const noexcept;
    void updateCapacity();
    void ensureStorage (std::size_t entries);
    void expire() noexcept;
    Entry& at (std::size_t index) noexcept { return storage[(head + index) % storage.size()]; }

    std::vector<Entry> storage;
    std::size_t head = 0, size = 0, capacity = 0;
    std::int64_t clock = 0;
    int hold = 1;
    int minimumBlock = 0;
    int expectedBlock = 0;
    float last = -std::numeric_limits<float>::infinity();
    float runningMaximum = -std::numeric_limits<float>::infinity();

    JUCE_LEAK_DETECTOR (LoudnessPeakHold)
};

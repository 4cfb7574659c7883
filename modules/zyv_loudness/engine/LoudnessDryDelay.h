#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

/**
    The engine's most recent input, as the host handed it in: a ring per channel, the main
    input's channels first, then the detector's. While a rebuild runs the output is this input
    delayed by the latency the host compensates, a rebuilt engine starts its delay line from it
    instead of silence, and an offline render that begins after a pre-roll hands the pre-roll
    to its fresh engine again. Stored in double precision, so both block paths read back
    exactly what they wrote.

    The audio thread writes and reads it under try-locks of getLock(); resize takes the lock,
    briefly, only to carry the kept samples over and swap storage. A block that finds the lock
    taken is skipped, never left out: the input after it keeps its place in time.
*/
class LoudnessDryDelay
{
public:
    /** Room for channels rings of at least capacity samples, keeping the newest samples that fit.
        Allocates: never on the audio thread. */
    void resize (int numChannels, int capacity);
    /** Frees the storage. */
    void release() noexcept;
    /** Forgets what was written: every earlier sample reads as zero. */
    void clear() noexcept;

    /** Writes count samples of a channel at the write point (zeros for a null source or a channel
        past the storage; a NaN or an infinity as zero). */
    template <typename Sample>
    void write (int channel, const Sample* source, int count) noexcept;
    /** Moves the write point on by count samples, after every channel's write. */
    void advance (int count) noexcept;
    /** Moves the write point on by count samples that were never written (they read as zero), so
        that what is written next keeps its place in time. */
    void skip (std::int64_t count) noexcept;
    /** Copies count samples of a channel, the first of them `back` samples before the write point;
        samples never written, forgotten or overwritten read as zero. */
    template <typename Sample>
    void read (int channel, Sample* destination, int back, int count) const noexcept;

    /** The number of channel rings. */
    int getNumChannels() const noexcept { return channels; }
    /** The number of samples a ring holds. */
    int getCapacity() const noexcept { return capacity; }
    /** The number of samples that can be read back, at most the capacity. */
    std::int64_t getNumValid() const noexcept;
    /** The lock that keeps resize away from the audio thread's access. */
    std::mutex& getLock() noexcept { return lock; }

private:
    std::vector<double> samples; // channel after channel
    int channels = 0;
    int capacity = 0;
    std::int64_t written = 0;
    std::int64_t validFrom = 0; // samples before this index read as zero
    std::mutex lock;
};

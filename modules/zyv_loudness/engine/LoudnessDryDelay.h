#pragma once

#include <atomic>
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

    The audio thread writes and reads it under try-locks of getLock(); resize takes the lock
    twice, briefly: to see what is to be kept, and to carry over what came meanwhile and swap
    storage (the bulk is copied between the two). A block that finds the lock taken is skipped,
    never left out: the input after it keeps its place in time.

    What is kept is a span of input back from the moment it is asked for: a rebuild keeps the
    span before itself, or, once a stand-in has pinned the rings, the span before the stand-in's
    first block and all that came after it (the slack beyond the span holds that), so that how
    long the rebuild waited for its thread shows nowhere in the output.
*/
class LoudnessDryDelay
{
public:
    /** Room for channels rings of span + slack samples. Keeps the span before the pin (or before
        now, unpinned) and all that came after it, as far as the new rings hold it; unpins.
        Allocates: never on the audio thread. */
    void resize (int numChannels, int span, int slack = 0);
    /** Resizes (as resize) when the rings have another channel count (numChannels < 0: the present
        one, and none while there is none), hold less than wantedSpan, or, with shrink, more than four
        times it; else nothing. True when it resized. Allocates: never on the audio thread. */
    bool fit (int numChannels, int wantedSpan, int slack, bool shrink);
    /** From here on, nothing older than the span before the write point is read or kept, and the
        next resize keeps all that comes meanwhile. The first pin counts until resize or unpin. */
    void pin() noexcept;
    /** Ends a pin: a later resize keeps the span before it. */
    void unpin() noexcept { pinned = false; }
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
    /** The span of input kept back from a pin or a resize. */
    int getSpan() const noexcept { return span; }
    /** The number of samples that can be read back, at most the capacity. */
    std::int64_t getNumValid() const noexcept;
    /** The lock that keeps resize away from the audio thread's access. */
    std::mutex& getLock() noexcept { return lock; }

private:
    void resizeAlone (int numChannels, int span, int slack); // with `resizing` held

    std::vector<double> samples; // channel after channel
    int channels = 0;
    int capacity = 0;
    int span = 0;
    std::atomic<std::int64_t> written { 0 }; // read by resize between its two holds of the lock
    std::int64_t validFrom = 0; // samples before this index read as zero
    bool pinned = false;
    std::mutex lock;
    std::mutex resizing; // one resize at a time: the storage does not change between its holds
};

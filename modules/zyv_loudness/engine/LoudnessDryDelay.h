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

    Two sides. The processing thread writes and reads the rings and never waits: no lock of this
    class is ever held against it. Another thread (the kept-input grower, a rebuild) resizes them
    by making new storage entirely on its own, copying what is kept into it while the blocks go
    on, and offering it; the processing thread takes the offer at the start of its next access
    (adopt), copying only the samples written since the preparer's copy, and hands the storage it
    replaced back to the preparing side, which frees it at its next call (or the destructor).

    What is kept is a span of input back from the moment it is asked for: a resize keeps the span
    before itself, or, once a stand-in has pinned the rings, the span before the stand-in's first
    block and all that came after it (the slack beyond the span holds that), so that how long the
    rebuild waited for its thread shows nowhere in the output.
*/
class LoudnessDryDelay
{
public:
    LoudnessDryDelay() = default;
    ~LoudnessDryDelay();
    LoudnessDryDelay (const LoudnessDryDelay&) = delete;
    LoudnessDryDelay& operator= (const LoudnessDryDelay&) = delete;

    //==============================================================================
    // The preparing side: any thread but the processing one, one call at a time among them.

    /** Offers rings for channels of span + slack samples, which keep the span before the pin (or
        before now, unpinned) and all that comes after it, as far as they hold it; adopting them
        unpins. Allocates: never on the processing thread. */
    void resize (int numChannels, int span, int slack = 0);
    /** Resizes (as resize) when the rings, as last offered, have another channel count
        (numChannels < 0: the present one, and none while there is none), hold less than
        wantedSpan, or, with shrink, more than four times it; else nothing. True when it resized. */
    bool fit (int numChannels, int wantedSpan, int slack, bool shrink);
    /** Offers no rings at all: nothing is kept. The storage goes once the processing thread has
        let go of it. */
    void release() noexcept;
    /** Forgets what was written: every earlier sample reads as zero. Any thread. */
    void clear() noexcept;

    //==============================================================================
    // The processing side: one thread, which never waits here.

    /** Takes rings offered since the last call, with all that was written meanwhile; bounded work,
        no allocation, nothing freed. The start of every access. True when it took some. */
    bool adopt() noexcept;
    /** From here on, nothing older than the span before the write point is read or kept, and the
        next resize keeps all that comes meanwhile. The first pin counts until adopt or unpin. */
    void pin() noexcept;
    /** Ends a pin: a later resize keeps the span before it. */
    void unpin() noexcept { pinned.store (false); }
    /** Writes count samples of a channel at the write point (zeros for a null source or a channel
        past the storage; a NaN or an infinity as zero). */
    template <typename Sample>
    void write (int channel, const Sample* source, int count) noexcept;
    /** Moves the write point on by count samples, after every channel's write. */
    void advance (int count) noexcept;
    /** Copies count samples of a channel, the first of them `back` samples before the write point;
        samples never written, forgotten or overwritten read as zero. */
    template <typename Sample>
    void read (int channel, Sample* destination, int back, int count) const noexcept;

    /** The number of channel rings. */
    int getNumChannels() const noexcept { return rings()->channels; }
    /** The number of samples a ring holds. */
    int getCapacity() const noexcept { return rings()->capacity; }
    /** The span of input kept back from a pin or a resize. */
    int getSpan() const noexcept { return rings()->span; }
    /** The number of samples written since the start. */
    std::int64_t getWritten() const noexcept { return written.load (std::memory_order_relaxed); }
    /** The number of samples that can be read back, at most the capacity. */
    std::int64_t getNumValid() const noexcept;

    /** Tests only: called on the preparing side after its copy, before it offers the rings. */
    static void setHandOverPauseForTesting (void (*pause)()) noexcept { handOverPause.store (pause); }

private:
    struct Storage
    {
        std::vector<double> samples; // channel after channel
        int channels = 0;
        int capacity = 0;
        int span = 0;
    };

    static Storage none; // the rings of no channel: never freed

    const Storage* rings() const noexcept { return current.load (std::memory_order_relaxed); }
    void resizeAlone (int numChannels, int span, int slack); // with `resizing` held
    void settleOffer() noexcept;                             // with `resizing` held
    void collectRetired() noexcept;                          // with `resizing` held
    void raiseValidFrom (std::int64_t index) noexcept;
    static void destroy (Storage* storage) noexcept;

    // Replaced by the processing thread alone, in adopt.
    std::atomic<Storage*> current { &none };
    // Ready rings, until the processing thread or the next resize takes them.
    std::atomic<Storage*> offered { nullptr };
    // The rings adopt replaced, for the preparing side to free.
    std::atomic<Storage*> retired { nullptr };
    // Written by the processing thread; read by a resize while it copies.
    std::atomic<std::int64_t> written { 0 };
    // Samples before this index read as zero; only ever raised, from either side.
    std::atomic<std::int64_t> validFrom { 0 };
    std::atomic<bool> pinned { false };

    // The preparing side's own, under `resizing`; the offer's are read by adopt after it takes it.
    std::mutex resizing;
    Storage* outstanding = nullptr;       // the last offer, until known taken and let go, or withdrawn
    std::int64_t offerFrom = 0;           // the oldest index the offer keeps
    std::int64_t offerCopiedTo = 0;       // the offer holds the kept samples before this index
    int plannedChannels = 0, plannedSpan = 0; // the layout of the rings as last offered

    static inline std::atomic<void (*)()> handOverPause { nullptr };
};

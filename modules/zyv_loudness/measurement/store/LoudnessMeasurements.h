#pragma once

#include <cstdint>
#include <vector>

class LoudnessHistory;
class LoudnessMeasurementRings;
class LoudnessParams;

/**
    The display queue: the block routine queues levels and gains stamped with
    a display time in samples, and the display thread delivers the entries
    that have come due into the history's rings and histograms.

    The queues have a fixed capacity, so queueing never allocates or blocks;
    a full queue has its backlog applied or dropped at once. Both sides run
    under the engine's history lock, so no atomics are needed here.
*/
class LoudnessMeasurements
{
public:
    /** Entries each queue holds. */
    static constexpr int capacity = 16384;

    /** A queued level of one series. */
    struct LevelEntry
    {
        double stamp;
        std::int32_t channel;
        std::int32_t type;
        float level;
        std::int32_t series;
        float guardLevel;
    };

    /** A queued pair of gains (target and output minus source). */
    struct GainEntry
    {
        double stamp;
        std::int32_t channel;
        std::int32_t type;
        float targetGain;
        float outputGain;
    };

    /** A fixed ring of entries with its stamp clock. */
    template <typename Entry>
    struct Queue
    {
        double lastStamp = 0.0;
        double spacing = 0.0;
        std::vector<Entry> entries;
        int readPosition = 0;
        int writePosition = 0;
        int count = 0;

        bool isEmpty() const noexcept { return count == 0; }
        bool isFull() const noexcept { return count == static_cast<int> (entries.size()); }
        const Entry& front() const noexcept { return entries[static_cast<std::size_t> (readPosition)]; }
        void pop() noexcept;
        void write (const Entry& entry) noexcept;
        void discard() noexcept { readPosition = writePosition = count = 0; }
    };

    /** The queues of the given history. */
    explicit LoudnessMeasurements (LoudnessHistory& owner);

    /** Sets the display clock's sources: capture run, the engine's sample counter and its parameter table. */
    void setClock (bool captureRun, const std::int64_t* sampleCounter, const LoudnessParams* params) noexcept;
    /** The current display time in samples. */
    double getDisplayTime() const noexcept;
    /** Milliseconds of the steady clock since the process-wide origin taken at the first query. */
    static double getSteadyMilliseconds() noexcept;
    /** The display time in samples for a clock reading in milliseconds. */
    static double toDisplaySamples (double sampleRate, double milliseconds) noexcept { return sampleRate / 1000.0 * milliseconds; }

    //==============================================================================
    /** Stamps and queues a level entry. */
    void addFromProcess (int channel, int type, int series, bool applyOnOverflow, float level, float guardLevel) noexcept;
    /** Stamps and queues a gain entry. */
    void addGainFromProcess (int channel, int type, bool applyOnOverflow, float targetGain, float outputGain) noexcept;
    /** Reads the display clock once for the entries of one block: until endBlockStamps they all use that reading. */
    void beginBlockStamps() noexcept;
    /** Back to reading the display clock per entry. */
    void endBlockStamps() noexcept { clockHeld = false; }
    /** Discards every queued entry and restarts both stamps at the current display time. */
    void flushFromProcess() noexcept;
    /** Advances both stamps by one block. */
    void advanceStamps() noexcept;
    /** Sets the stamp spacing (the block size in samples) of both queues and empties them. */
    void setSpacing (double samples) noexcept;
    /** The level queue's last stamp. */
    double getLastStamp() const noexcept { return levels.lastStamp; }
    /** The oldest queued level entry's stamp, or the last stamp when the queue is empty. */
    double getOldestStamp() const noexcept;
    /** Level entries queued. */
    int getNumLevelEntries() const noexcept { return levels.count; }
    /** Gain entries queued. */
    int getNumGainEntries() const noexcept { return gains.count; }

    //==============================================================================
    /** Applies every entry that has come due. */
    void deliver() noexcept;
    /** Applies (when asked) every queued level entry, then empties the queue and restarts its stamp. */
    void drainLevelQueue (bool apply, double stamp) noexcept;
    /** Applies (when asked) every queued gain entry, then empties the queue and restarts its stamp. */
    void drainGainQueue (bool apply, double stamp) noexcept;
    /** Applies one level entry; a source entry's side level also feeds the guard (when guarded) and the companion. */
    void applyLevelEntry (const LevelEntry& entry) noexcept;
    /** Applies one gain entry. */
    void applyGainEntry (const GainEntry& entry) noexcept;
    /** Puts a level into its ring and rolling histogram. */
    void applyLevel (int channel, int type, int series, float level) noexcept;
    /** Puts a gain pair into the gain rings and rolling gain histograms. */
    void applyGain (int channel, int type, float targetGain, float outputGain) noexcept;
    /** Puts a guard level into the guard ring and rolling guard histogram. */
    void applyGuard (int channel, int type, float guardLevel) noexcept;
    /** Puts a main-input level into the companion's ring and rolling histogram, when the companion covers the type. */
    void applyCompanion (int channel, int type, float mainInputLevel) noexcept;
    /** Counts a value into the type's shown revision when pushing it into the ring changes a plot. */
    void noteShown (const LoudnessMeasurementRings& ring, int channel, int type, float value) noexcept;

private:
    template <typename Entry>
    double stampEntry (Queue<Entry>& queue, double now) noexcept;
    bool isHistogramHold() const noexcept;
    double getStampClock() const noexcept { return clockHeld ? heldClock : getDisplayTime(); }

    LoudnessHistory& history;
    Queue<LevelEntry> levels;
    Queue<GainEntry> gains;
    bool captureRun = false;
    const std::int64_t* samples = nullptr;
    const LoudnessParams* table = nullptr;
    double heldClock = 0.0;
    bool clockHeld = false;

    LoudnessMeasurements (const LoudnessMeasurements&) = delete;
    LoudnessMeasurements& operator= (const LoudnessMeasurements&) = delete;
};

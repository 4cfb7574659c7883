#pragma once

#include "zyv_loudness/filters/LoudnessDetectorEQ.h"
#include "zyv_loudness/measurement/store/LoudnessRangeLearning.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

/** One work item of a fast analysis: a kind, or several measured in one pass, over the samples [first, end), both whole blocks. */
struct FastAnalyzeItem
{
    std::int32_t kind = 0;
    std::int32_t first = 0;
    std::int32_t end = 0;
    /** Every kind the pass measures, one bit each; 0 means kind alone. */
    std::uint32_t kinds = 0;
};

/** A worker's measured blocks on their way to the store, written in groups under the store's locks. */
struct FastAnalysisPending
{
    /** Room for capacity blocks of the kinds over channels. */
    FastAnalysisPending (const std::vector<int>& kinds, int channels, int capacity, bool learnSource, bool hold,
                         const LoudnessRangeLearning::Timing& timing);

    /** A block's entry for the kind at kindIndex: the learning level, then the kind's cells. */
    float* entry (int block, std::size_t kindIndex) noexcept
    {
        return values.data() + static_cast<std::size_t> (block) * stride + offsets[kindIndex];
    }

    const std::vector<int> kinds;
    std::vector<int> cellsPerBlock;
    std::vector<std::size_t> offsets;
    std::size_t stride = 0;
    std::vector<float> values;
    std::int64_t first = 0;     ///< sample position of the first block waiting
    int count = 0;              ///< blocks waiting
    const bool learnSource;
    const bool hold;
    const LoudnessRangeLearning::Timing timing;
};

/**
    The shared state of one fast analysis: the work queue that the calling thread fills
    before any worker exists, the progress counters, the settings read once, and the
    buffer. It lives for the duration of the call; workers only ever take items out.
*/
class LoudnessFastAnalysis
{
public:
    /** What the workers need that is read once before they start. */
    struct Settings
    {
        int blockSize = 1;
        int currentKind = 0;
        int preRollSamples = 0;
        int adaptiveType = 0;
        bool adaptiveEdges = false;
        float adaptiveThreshold = -70.0f;
        bool adaptiveStartup = false;
        /** Non-integrated kinds of a chunk share one pass (and its weighting filters). */
        bool kindsTogether = false;
        LoudnessDetectorEQ::Settings detector;
    };

    /** A call's state over a buffer that must outlive it. */
    LoudnessFastAnalysis (const juce::AudioBuffer<float>& buffer, const Settings& settings);

    /** The samples of a chunk of a non-integrated kind: 30 s, rounded up to whole blocks. */
    static int getChunkSamples (double sampleRate, int blockSize) noexcept;
    /** A sample count rounded up to whole blocks (0 stays 0). */
    static std::int64_t roundUpToBlocks (std::int64_t samples, int blockSize) noexcept;
    /** The work items of kinds over numSamples: integrated kinds whole, the others in chunks; together, the
        non-integrated kinds of a chunk share one item, after the whole-file items. */
    static std::vector<FastAnalyzeItem> makeWorkItems (const std::vector<int>& kinds, std::int64_t numSamples,
                                                       int blockSize, double sampleRate, bool together = false);
    /** The kinds an item measures, in the order given by its mask (or its one kind). */
    static std::vector<int> getItemKinds (const FastAnalyzeItem& item);

    /** Queues items and adds their lengths to the total; before any worker starts. */
    void queueItems (const std::vector<FastAnalyzeItem>& items);
    /** Waits for the next item; false when the queue is empty and no more work comes, or after a cancel. */
    bool takeItem (FastAnalyzeItem& item);
    /** No more work: wakes every waiting worker. */
    void finish();
    /** Cancels: no more work, and workers stop at their next block. */
    void cancel();

    /** Samples of the items queued. */
    std::int64_t getTotal() const noexcept { return total.load(); }
    /** Samples stored so far. */
    std::int64_t getCompleted() const noexcept { return completed.load(); }
    /** Counts one stored block. */
    void addCompleted (int samples) noexcept { completed.fetch_add (samples); }
    /** Whether the analysis was cancelled. */
    bool isCancelled() const noexcept { return cancelled.load(); }
    /** Cancels because a worker ran out of memory. */
    void failForMemory() { outOfMemory.store (true); cancel(); }
    /** Whether a worker ran out of memory. */
    bool ranOutOfMemory() const noexcept { return outOfMemory.load(); }
    /** Items waiting. */
    int getNumQueued();

    /** Samples of the buffer ready to be measured (all of them unless a feed fills it). */
    std::int64_t getAvailable() const noexcept { return available.load (std::memory_order_acquire); }
    /** Publishes the samples ready so far, after they are written. */
    void setAvailable (std::int64_t samples);
    /** Waits until the buffer is ready up to end; false after a cancel. */
    bool waitForSamples (std::int64_t end);

    const juce::AudioBuffer<float>& buffer;
    const Settings settings;

private:
    std::deque<FastAnalyzeItem> queue;
    std::mutex queueMutex;
    std::condition_variable wake;
    std::atomic<bool> noMoreWork { false };
    std::atomic<bool> cancelled { false };
    std::atomic<bool> outOfMemory { false };
    std::atomic<std::int64_t> total { 0 };
    std::atomic<std::int64_t> completed { 0 };
    std::atomic<std::int64_t> available;
    std::mutex availableMutex;
    std::condition_variable arrived;

    LoudnessFastAnalysis (const LoudnessFastAnalysis&) = delete;
    LoudnessFastAnalysis& operator= (const LoudnessFastAnalysis&) = delete;
};

#include "zyv_loudness/engine/LoudnessDryDelay.h"
#include "zyv_loudness/engine/LoudnessKeptInputGrower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <vector>

namespace
{
/** Writes count samples numbered from first (value = index + 1) to every channel. */
void writeRun (LoudnessDryDelay& delay, int first, int count)
{
    std::vector<float> values (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        values[static_cast<size_t> (i)] = static_cast<float> (first + i + 1);

    for (int c = 0; c < delay.getNumChannels(); ++c)
        delay.write (c, values.data(), count);

    delay.advance (count);
}

std::vector<float> readBack (const LoudnessDryDelay& delay, int channel, int back, int count)
{
    std::vector<float> values (static_cast<size_t> (count), -1.0f);
    delay.read (channel, values.data(), back, count);
    return values;
}
} // namespace

// The kept input reads back what was written, zeros where nothing was written or kept, across
// the ring's wrap, a clear and a resize.
TEST (LoudnessDryDelay, ReadsBackWhatItKeptAndZerosElsewhere)
{
    LoudnessDryDelay delay;
    delay.resize (2, 8);
    EXPECT_EQ (delay.getNumValid(), 0);
    EXPECT_EQ (readBack (delay, 0, 4, 4), (std::vector<float> { 0, 0, 0, 0 }));

    writeRun (delay, 0, 5); // 1..5
    EXPECT_EQ (delay.getNumValid(), 5);
    EXPECT_EQ (readBack (delay, 1, 7, 4), (std::vector<float> { 0, 0, 1, 2 }));

    writeRun (delay, 5, 6); // 6..11: the ring keeps 4..11
    EXPECT_EQ (delay.getNumValid(), 8);
    EXPECT_EQ (readBack (delay, 0, 9, 4), (std::vector<float> { 0, 4, 5, 6 }));
    EXPECT_EQ (readBack (delay, 0, 3, 3), (std::vector<float> { 9, 10, 11 }));
    EXPECT_EQ (readBack (delay, 2, 3, 3), (std::vector<float> { 0, 0, 0 })) << "a channel it does not have";

    // Growing keeps the newest samples; another channel count keeps none.
    delay.resize (2, 16);
    EXPECT_EQ (readBack (delay, 1, 8, 8), (std::vector<float> { 4, 5, 6, 7, 8, 9, 10, 11 }));
    writeRun (delay, 11, 12); // 12..23 into a ring of 16
    EXPECT_EQ (readBack (delay, 0, 16, 2), (std::vector<float> { 8, 9 }));
    delay.resize (2, 4);
    EXPECT_EQ (readBack (delay, 0, 5, 5), (std::vector<float> { 0, 20, 21, 22, 23 }));
    delay.resize (4, 4);
    EXPECT_EQ (readBack (delay, 0, 2, 2), (std::vector<float> { 0, 0 }));

    // A clear forgets; what follows it reads back.
    writeRun (delay, 100, 2);
    delay.clear();
    EXPECT_EQ (delay.getNumValid(), 0);
    EXPECT_EQ (readBack (delay, 3, 2, 2), (std::vector<float> { 0, 0 }));
    writeRun (delay, 200, 1);
    EXPECT_EQ (readBack (delay, 3, 2, 2), (std::vector<float> { 0, 201 }));

    delay.release();
    EXPECT_EQ (delay.getNumChannels(), 0);
    writeRun (delay, 0, 3); // nothing to write into: no crash
    EXPECT_EQ (readBack (delay, 0, 1, 1), (std::vector<float> { 0 }));
}

// A block the processing thread could not keep (a rebuild held the lock to swap the storage) is
// skipped: it reads as zeros and what follows keeps its place in time, across the wrap, and a skip
// longer than the ring leaves only zeros before what follows.
TEST (LoudnessDryDelay, ASkippedStretchReadsAsZerosAndTheInputAfterItKeepsItsPlace)
{
    LoudnessDryDelay delay;
    delay.resize (2, 8);
    writeRun (delay, 0, 5); // 1..5
    delay.skip (2);         // 6, 7 missed
    writeRun (delay, 7, 3); // 8..10, across the wrap
    EXPECT_EQ (readBack (delay, 1, 8, 8), (std::vector<float> { 3, 4, 5, 0, 0, 8, 9, 10 }));
    EXPECT_EQ (delay.getNumValid(), 8);

    delay.skip (0);
    delay.skip (-3);
    EXPECT_EQ (readBack (delay, 0, 3, 3), (std::vector<float> { 8, 9, 10 })) << "nothing to skip moves nothing";

    delay.skip (20);
    writeRun (delay, 30, 2); // 31, 32
    EXPECT_EQ (readBack (delay, 0, 8, 8), (std::vector<float> { 0, 0, 0, 0, 0, 0, 31, 32 }));

    delay.release();
    delay.skip (5); // no storage: the write point still moves
    delay.resize (2, 4);
    writeRun (delay, 40, 1);
    EXPECT_EQ (readBack (delay, 0, 2, 2), (std::vector<float> { 0, 41 }));
}

// What the host hands in may be a NaN, an infinity, a missing channel or a block longer than the
// ring: each enters as silence or as the block's newest samples, in both precisions.
TEST (LoudnessDryDelay, BadAndLongInputEntersAsSilenceOrItsNewestSamples)
{
    LoudnessDryDelay delay;
    delay.resize (1, 4);

    const double bad[] { 1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 4.0,
                         5.0, 6.0 };
    delay.write (0, bad, 6);
    delay.advance (6);

    std::vector<double> back (4, -1.0);
    delay.read (0, back.data(), 4, 4);
    EXPECT_EQ (back, (std::vector<double> { 0.0, 4.0, 5.0, 6.0 }));

    delay.write<float> (0, nullptr, 2);
    delay.advance (2);
    std::vector<float> zeros (2, -1.0f);
    delay.read (0, zeros.data(), 2, 2);
    EXPECT_EQ (zeros, (std::vector<float> { 0.0f, 0.0f }));
}

// The kept input is the span before the pin (a stand-in's first block) and all that came after it,
// however late the resize comes within the slack; unpinned, the span before the resize. Growing
// for a longer latency happens once; shrinking only where asked.
TEST (LoudnessDryDelay, APinnedRingKeepsTheSpanBeforeThePinAndAllAfterIt)
{
    LoudnessDryDelay delay;
    delay.resize (2, 4, 4); // span 4, room for 8
    writeRun (delay, 0, 8);  // 1..8
    EXPECT_EQ (readBack (delay, 0, 8, 8), (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    delay.pin();             // keeps 5..8 and what follows
    EXPECT_EQ (readBack (delay, 0, 8, 8), (std::vector<float> { 0, 0, 0, 0, 5, 6, 7, 8 }));
    writeRun (delay, 8, 3);  // 9..11
    delay.pin();             // a second pin moves nothing
    EXPECT_TRUE (delay.fit (-1, 16, 4, false));
    EXPECT_EQ (delay.getSpan(), 16);
    EXPECT_EQ (readBack (delay, 1, 10, 10), (std::vector<float> { 0, 0, 0, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_FALSE (delay.fit (-1, 8, 4, false)) << "big enough";
    EXPECT_FALSE (delay.fit (-1, 16, 4, true));

    // Unpinned, a resize keeps the span before it.
    writeRun (delay, 11, 9); // 12..20
    delay.unpin();
    EXPECT_TRUE (delay.fit (2, 2, 0, true)) << "more than four times as big";
    EXPECT_EQ (readBack (delay, 0, 4, 4), (std::vector<float> { 0, 0, 19, 20 }));

    LoudnessDryDelay none;
    EXPECT_FALSE (none.fit (-1, 8, 8, false)) << "no rings to grow";
    EXPECT_TRUE (none.fit (2, 8, 8, false));
    EXPECT_EQ (none.getCapacity(), 16);
}

// The host's call that asks for room returns while the growth runs on the grower's thread; asks
// made meanwhile are served once, for the newest latency; stopping waits for the growth under way.
TEST (LoudnessKeptInputGrower, AnAskReturnsAtOnceAndOnlyTheNewestIsServedAfterIt)
{
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<int> grown;

    LoudnessKeptInputGrower grower ([&] (int latency)
    {
        std::unique_lock<std::mutex> guard (lock);
        grown.push_back (latency);
        changed.notify_all();
        changed.wait (guard, [&] { return released; });
    });

    grower.request (100);

    {
        std::unique_lock<std::mutex> guard (lock);
        ASSERT_TRUE (changed.wait_for (guard, std::chrono::seconds (30), [&] { return ! grown.empty(); }));
    }

    // The first growth is still held: these asks return at once all the same.
    grower.request (200);
    grower.request (300);

    {
        const std::lock_guard<std::mutex> guard (lock);
        EXPECT_EQ (grown, (std::vector<int> { 100 }));
        released = true;
    }

    changed.notify_all();
    grower.waitUntilServed();

    {
        const std::lock_guard<std::mutex> guard (lock);
        EXPECT_EQ (grown, (std::vector<int> { 100, 300 }));
    }

    grower.request (400);
    grower.stop();
    grower.request (500);
    grower.waitUntilServed();
    const std::lock_guard<std::mutex> guard (lock);
    EXPECT_LE (grown.size(), 3u);
    EXPECT_TRUE (grown.size() == 2 || grown.back() == 400) << "an ask after stop is never served";
}

#include "zyv_loudness/engine/LoudnessDryDelay.h"
#include "zyv_loudness/engine/LoudnessKeptInputGrower.h"

#include "../support/DryDelayHandOverHold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <random>
#include <string>
#include <thread>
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
    delay.adopt();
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
    delay.adopt();
    EXPECT_EQ (readBack (delay, 1, 8, 8), (std::vector<float> { 4, 5, 6, 7, 8, 9, 10, 11 }));
    writeRun (delay, 11, 12); // 12..23 into a ring of 16
    EXPECT_EQ (readBack (delay, 0, 16, 2), (std::vector<float> { 8, 9 }));
    delay.resize (2, 4);
    delay.adopt();
    EXPECT_EQ (readBack (delay, 0, 5, 5), (std::vector<float> { 0, 20, 21, 22, 23 }));
    delay.resize (4, 4);
    delay.adopt();
    EXPECT_EQ (readBack (delay, 0, 2, 2), (std::vector<float> { 0, 0 }));

    // A clear forgets; what follows it reads back.
    writeRun (delay, 100, 2);
    delay.clear();
    EXPECT_EQ (delay.getNumValid(), 0);
    EXPECT_EQ (readBack (delay, 3, 2, 2), (std::vector<float> { 0, 0 }));
    writeRun (delay, 200, 1);
    EXPECT_EQ (readBack (delay, 3, 2, 2), (std::vector<float> { 0, 201 }));

    delay.release();
    EXPECT_EQ (delay.getNumChannels(), 4) << "kept until the processing side lets go";
    delay.adopt();
    EXPECT_EQ (delay.getNumChannels(), 0);
    writeRun (delay, 0, 3); // nothing to write into: no crash
    EXPECT_EQ (readBack (delay, 0, 1, 1), (std::vector<float> { 0 }));

    // Nothing from before a release comes back, whether the processing side took it or a resize
    // replaced it first.
    for (const bool taken : { true, false })
    {
        LoudnessDryDelay again;
        again.resize (2, 8);
        again.adopt();
        writeRun (again, 0, 4);
        again.release();
        if (taken)
            again.adopt();
        again.resize (2, 8);
        again.adopt();
        EXPECT_EQ (readBack (again, 0, 4, 4), (std::vector<float> { 0, 0, 0, 0 })) << (taken ? "taken" : "replaced");
    }
}

// What the host hands in may be a NaN, an infinity, a missing channel or a block longer than the
// ring: each enters as silence or as the block's newest samples, in both precisions.
TEST (LoudnessDryDelay, BadAndLongInputEntersAsSilenceOrItsNewestSamples)
{
    LoudnessDryDelay delay;
    delay.resize (1, 4);
    delay.adopt();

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
    delay.adopt();
    writeRun (delay, 0, 8);  // 1..8
    EXPECT_EQ (readBack (delay, 0, 8, 8), (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8 }));

    delay.pin();             // keeps 5..8 and what follows
    EXPECT_EQ (readBack (delay, 0, 8, 8), (std::vector<float> { 0, 0, 0, 0, 5, 6, 7, 8 }));
    writeRun (delay, 8, 3);  // 9..11
    delay.pin();             // a second pin moves nothing
    EXPECT_TRUE (delay.fit (-1, 16, 4, false));
    EXPECT_FALSE (delay.fit (-1, 16, 4, false)) << "judged by the rings offered, before they are taken";
    EXPECT_TRUE (delay.adopt());
    EXPECT_FALSE (delay.adopt());
    EXPECT_EQ (delay.getSpan(), 16);
    EXPECT_EQ (readBack (delay, 1, 10, 10), (std::vector<float> { 0, 0, 0, 5, 6, 7, 8, 9, 10, 11 }));
    EXPECT_FALSE (delay.fit (-1, 8, 4, false)) << "big enough";
    EXPECT_FALSE (delay.fit (-1, 16, 4, true));

    // Unpinned, a resize keeps the span before it.
    writeRun (delay, 11, 9); // 12..20
    delay.unpin();
    EXPECT_TRUE (delay.fit (2, 2, 0, true)) << "more than four times as big";
    delay.adopt();
    EXPECT_EQ (readBack (delay, 0, 4, 4), (std::vector<float> { 0, 0, 19, 20 }));

    LoudnessDryDelay none;
    EXPECT_FALSE (none.fit (-1, 8, 8, false)) << "no rings to grow";
    EXPECT_TRUE (none.fit (2, 8, 8, false));
    none.adopt();
    EXPECT_EQ (none.getCapacity(), 16);
}

namespace
{
/** The processing side's block: the ramp's next n samples in, the delayed ones back out; false on a
    sample that is not the ramp's (index + 1; zero before the start and before `oldest`). */
bool playRampBlock (LoudnessDryDelay& delay, std::int64_t& position, int n, int back, std::int64_t oldest = 0)
{
    std::vector<double> block (static_cast<std::size_t> (back + n));

    for (int i = 0; i < n; ++i)
        block[static_cast<std::size_t> (i)] = static_cast<double> (position + i + 1);

    for (int c = 0; c < delay.getNumChannels(); ++c)
        delay.write (c, block.data(), n);

    delay.advance (n);
    position += n;

    for (int c = 0; c < delay.getNumChannels(); ++c)
    {
        delay.read (c, block.data(), back + n, back + n);

        for (int i = 0; i < back + n; ++i)
        {
            const auto index = position - back - n + i;
            if (block[static_cast<std::size_t> (i)] != (index >= std::max<std::int64_t> (oldest, 0) ? static_cast<double> (index + 1) : 0.0))
                return false;
        }
    }

    return true;
}
} // namespace

// A resize held still after its copy holds up nothing on the processing side: every block is
// written and read back at once. Once it offers its rings, the processing side takes them with all
// it wrote meanwhile: the span before the pin and all after it read back whole, where the slack held
// it; where the blocks came round over what was copied, that part reads as silence, never as
// later input.
TEST (LoudnessDryDelay, AResizeHeldStillHoldsUpNoBlockAndLosesNoInput)
{
    constexpr int n = 64, back = 300, span = 1024, heldBlocks = 100;

    for (const int slack : { 8192, 1024 })
    {
        SCOPED_TRACE ("slack " + std::to_string (slack));
        LoudnessDryDelay delay;
        delay.resize (2, span, slack);
        delay.adopt();
        std::int64_t position = 0;

        for (int b = 0; b < 40; ++b)
            ASSERT_TRUE (playRampBlock (delay, position, n, back));

        const auto pinnedAt = position;
        delay.pin();
        DryDelayHandOverHold hold;
        std::thread preparer ([&delay] { delay.fit (-1, 8192, 1024, false); });
        ASSERT_TRUE (hold.waitUntilHeld());

        for (int b = 0; b < heldBlocks; ++b)
        {
            EXPECT_FALSE (delay.adopt());
            ASSERT_TRUE (playRampBlock (delay, position, n, back)) << "block " << b << " while held";
        }

        hold.letGo();
        preparer.join();
        const auto oldest = std::max (pinnedAt - span, position - (span + slack));
        EXPECT_TRUE (delay.adopt());
        EXPECT_EQ (delay.getSpan(), 8192);

        // From the span before the pin on, and the blocks after the take-over.
        ASSERT_TRUE (playRampBlock (delay, position, n, static_cast<int> (position - pinnedAt) + span, oldest));
        for (int b = 0; b < 20; ++b)
            ASSERT_TRUE (playRampBlock (delay, position, n, back));
    }
}

// Resizes on another thread, growing, shrinking and pinned at random, never leave a sample read
// back on the processing side that is not the one written there.
TEST (LoudnessDryDelay, ResizesOnAnotherThreadLeaveEveryReadExact)
{
    constexpr int n = 64, back = 300;
    LoudnessDryDelay delay;
    delay.resize (2, back + n, n);
    delay.adopt();

    std::atomic<bool> done { false };
    std::thread preparer ([&]
    {
        std::mt19937 random (5);
        std::uniform_int_distribution<int> span (back + n, 4 * (back + n)), slack (0, 3 * n), way (0, 2);

        while (! done.load())
        {
            if (way (random) == 0)
                delay.resize (2, span (random), slack (random));
            else
                delay.fit (-1, span (random), slack (random), way (random) == 1);
        }
    });

    std::mt19937 random (9);
    std::int64_t position = 0;
    int adopted = 0, blocks = 0;
    bool exact = true;

    // As many hand-overs as it takes, however the threads are scheduled.
    while (exact && (adopted < 50 || blocks < 5000))
    {
        adopted += delay.adopt() ? 1 : 0;

        if (random() % 97 == 0)
            delay.pin();
        else if (random() % 89 == 0)
            delay.unpin();

        exact = playRampBlock (delay, position, n, back);
        ++blocks;
    }

    done.store (true);
    preparer.join();
    EXPECT_TRUE (exact) << "block " << blocks << " after " << adopted << " hand-overs";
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

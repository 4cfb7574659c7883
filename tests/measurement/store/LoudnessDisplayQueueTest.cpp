/*
 * Drives the loudness history through its measurement queue and its rings. Values added from the
 * processing side wait with a time stamp until deliver finds them due, and then go into a ring for
 * drawing and, for some series, a histogram. The fixture replaces the clock with a sample counter,
 * so a test makes entries due by raising samples. Other tests call applyLevel or applyGain
 * directly, which skips the queue, or use the rings alone. The last resize tests derive the window
 * from parameters: history length divided by block size.
 */
#include "zyv_loudness/measurement/store/LoudnessHistory.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// A capture-run history: the display clock is the sample counter, so tests decide what is due.
struct DisplayQueue : ::testing::Test
{
    void SetUp() override
    {
        params.setSampleRate (48000.0f);
        history.setEngine (&params, &samples, true);
        history.resize (2, 4, 1024.0, true, true);
    }

    LoudnessMeasurements& queue() { return history.measurements; }

    // history works through pointers to params and samples, so it is declared last and destroyed
    // first.
    LoudnessParams params;
    std::int64_t samples = 0;
    LoudnessHistory history;
};
} // namespace

TEST_F (DisplayQueue, EntriesWaitUntilTheyAreDue)
{
    samples = 48000;
    queue().addFromProcess (0, 0, 0, true, -20.0f, -inf);
    // Moves the stamp on by one block of 1024 samples, so the first entry is stamped 48000 and the
    // second 49024.
    queue().advanceStamps();
    queue().addFromProcess (0, 0, 0, true, -21.0f, -inf);
    EXPECT_EQ (queue().getOldestStamp(), 48000.0);
    EXPECT_EQ (queue().getLastStamp(), 48000.0 + 1024.0);

    // The clock still reads 48000: the entry with that stamp is due, as equality counts, and the
    // later one stays queued.
    queue().deliver();
    EXPECT_EQ (history.getRingPushCount (0, 0, 0, false), 1);
    EXPECT_EQ (queue().getNumLevelEntries(), 1);

    samples += 1024;
    queue().deliver();
    EXPECT_EQ (history.getRingPushCount (0, 0, 0, false), 2);
    EXPECT_EQ (history.levelSet.getTotal (0, 0, 0), 2);
}

TEST_F (DisplayQueue, CaptureRunsStampBySampleCounter)
{
    std::vector<double> stamps[2];

    for (auto& run : stamps)
    {
        samples = 0;
        // Restarts the stamps, so the second run begins at 0 again instead of following on from
        // the first.
        queue().flushFromProcess();

        for (int block = 0; block < 5; ++block)
        {
            queue().addFromProcess (0, 1, 0, false, -30.0f, -inf);
            run.push_back (queue().getLastStamp());
            queue().advanceStamps();
            samples += 1024;
        }
    }

    EXPECT_EQ (stamps[0], stamps[1]);
    EXPECT_EQ (stamps[0].back(), 4 * 1024.0);
}

TEST_F (DisplayQueue, AFullQueueAppliesOrDropsItsBacklogAtOnce)
{
    for (auto apply : { true, false })
    {
        // The window has to hold a whole backlog, or the histogram total would fall short of
        // capacity.
        history.resize (1, 20000, 1024.0, true, true);
        samples = 0;

        // The one extra entry finds the queue full. The whole backlog is then applied or dropped
        // according to the apply flag, and the new entry waits alone.
        for (int i = 0; i < LoudnessMeasurements::capacity + 1; ++i)
            queue().addFromProcess (0, 0, 0, apply, -40.0f, -inf);

        EXPECT_EQ (queue().getNumLevelEntries(), 1);
        EXPECT_EQ (history.levelSet.getTotal (0, 0, 0), apply ? LoudnessMeasurements::capacity : 0);

        for (int i = 0; i < LoudnessMeasurements::capacity + 1; ++i)
            queue().addGainFromProcess (0, 0, apply, -1.0f, -2.0f);

        EXPECT_EQ (queue().getNumGainEntries(), 1);
        EXPECT_EQ (history.gainSet.getTotal (0, 0, 3), apply ? LoudnessMeasurements::capacity : 0);
    }
}

TEST_F (DisplayQueue, FlushThenDeliverAppliesNothing)
{
    queue().addFromProcess (0, 0, 0, true, -20.0f, -inf);
    queue().addGainFromProcess (0, 0, true, -1.0f, -1.0f);
    queue().flushFromProcess();
    // Far past the stamps used here, so an entry that had survived the flush would be delivered.
    samples = 1 << 30;
    queue().deliver();
    EXPECT_EQ (history.getRingPushCount (0, 0, 0, false), 0);
    EXPECT_EQ (history.getRingPushCount (0, 0, 2, true), 0);
}

TEST_F (DisplayQueue, RollingHistogramsKeepTheWindowUnlessHeld)
{
    for (auto hold : { false, true })
    {
        params.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, hold, false);
        history.resize (2, 4, 1024.0, true, true);

        // Ten values meet a window of four. Without hold, each value leaving the ring also leaves
        // its histogram, so the total stays at 4; with hold all 10 remain counted.
        for (int i = 0; i < 10; ++i)
        {
            queue().applyLevel (1, 2, 2, -20.0f - static_cast<float> (i));
            queue().applyLevel (1, 2, 1, -20.0f);
            queue().applyGain (1, 2, -3.0f, -4.0f);
        }

        EXPECT_EQ (history.levelSet.getTotal (1, 2, 2), hold ? 10 : 4);
        EXPECT_EQ (history.gainSet.getTotal (1, 2, 2), hold ? 10 : 4);
        EXPECT_EQ (history.gainSet.getTotal (1, 2, 3), hold ? 10 : 4);
        // The normal series is drawn only.
        EXPECT_EQ (history.levelSet.getTotal (1, 2, 1), 0);
        EXPECT_EQ (history.getRing (1, 2, 1, false)->values.size(), 4u);
        EXPECT_EQ (history.getRingMin (1, 2, 2, false), -29.0f);
    }
}

TEST_F (DisplayQueue, GuardedSourceLevelsFeedTheGuard)
{
    std::array<std::uint8_t, 12> flags {};
    flags[0] = 1;
    history.configureGuard (true, flags);

    // Only the first entry reaches the guard: the second names type 1, whose flag is 0, and the
    // third differs in its fifth field, 2 instead of 0.
    queue().applyLevelEntry ({ 0.0, 0, 0, -20.0f, 0, -25.0f });
    queue().applyLevelEntry ({ 0.0, 0, 1, -20.0f, 0, -25.0f });
    queue().applyLevelEntry ({ 0.0, 0, 0, -20.0f, 2, -25.0f });

    EXPECT_EQ (history.getGuardPushCount (0, 0), 1);
    EXPECT_EQ (history.getGuardPushCount (0, 1), 0);
    auto low = inf, high = -inf;
    history.getGuardPercentileRange (0, 0, low, high, 0.0f, 1.0f);
    // The guard stored the last field, -25, and not the level of -20.
    EXPECT_NEAR (low, -25.0f, 0.011f);
}

TEST_F (DisplayQueue, HistoryPeakButtonTogglesAndForgetsExtremaOnly)
{
    std::mutex historyLock;

    for (int i = 0; i < 3; ++i)
        queue().applyLevel (0, 0, 3, -10.0f * static_cast<float> (i + 1));

    ASSERT_EQ (history.getRingMax (0, 0, 3, false), -10.0f);

    for (auto expected : { true, false })
    {
        LoudnessHistory::toggleHistoryPeak (params, history, historyLock);
        EXPECT_EQ (params.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK), expected);
        // The extrema go back to -inf and +inf, so the next finite push sets both. The three
        // stored values stay.
        EXPECT_EQ (history.getRingMax (0, 0, 3, false), -inf);
        EXPECT_EQ (history.getRingMin (0, 0, 3, false), inf);
        EXPECT_EQ (history.getRing (0, 0, 3, false)->values.size(), 3u);
    }
}

TEST (MeasurementRings, RingOverwritesOldestAndKeepsItsExtrema)
{
    LoudnessMeasurementRings rings;
    rings.resize (1, 3);

    // With room for three, the fourth push overwrites 1.0. The extrema cover what was pushed since
    // the start, so the minimum is still 1.0, and minus infinity does not count towards it.
    for (auto v : { 1.0f, 5.0f, -inf, 2.0f })
        rings.push (0, v);

    const auto* ring = rings.getRing (0);
    EXPECT_EQ (ring->pushed, 4);
    EXPECT_EQ (ring->values.size(), 3u);
    EXPECT_EQ (ring->maximum, 5.0f);
    EXPECT_EQ (ring->minimum, 1.0f);
    // Pop takes the oldest value still held, which is 5.0 now that 1.0 is gone.
    EXPECT_EQ (rings.pop (0), 5.0f);

    rings.reset();
    EXPECT_EQ (ring->pushed, 0);
    EXPECT_EQ (rings.getCount (0), 0);
    EXPECT_EQ (ring->maximum, -inf);
    EXPECT_EQ (rings.pop (0), -inf);
    EXPECT_THROW (rings.resize (1, -1), std::length_error);
}

TEST (HistoryClear, ClearLevelHistogramsWithRings)
{
    LoudnessParams params;
    LoudnessHistory history;
    history.setEngine (&params, nullptr, false);
    history.resize (1, 8, 512.0, true, true);

    for (int type : { 0, 5 })
        history.measurements.applyLevel (0, type, 2, -12.0f);

    history.clearLevelHistograms (0, 0, 2, true);
    EXPECT_EQ (history.levelSet.getTotal (0, 0, 2), 0);
    EXPECT_EQ (history.getRingPushCount (0, 0, 2, false), 0);
    EXPECT_EQ (history.getRingPushCount (0, 5, 2, false), 1);

    // Neither -1 nor 13 names the channel or type that was filled, yet type 5 of channel 0 is
    // cleared: both act as wildcards.
    history.clearLevelHistograms (-1, 13, 2, true);
    EXPECT_EQ (history.getRingPushCount (0, 5, 2, false), 0);
    EXPECT_EQ (history.levelSet.getTotal (0, 5, 2), 0);
}

TEST (HistoryResize, AShorterWindowGivesBackTheRoomOfLongerOnes)
{
    // Automation moving the history length back and forth must not keep the longest window ever set alive.
    LoudnessParams params;
    params.setSampleRate (48000.0f);
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 64.0f);
    params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0, false);
    LoudnessHistory history;
    history.setEngine (&params, nullptr, false);

    const auto setLength = [&] (float samples)
    {
        // A length in samples divided by the block size of 64 gives the window: 6400 samples make
        // 100 values, 64000 make 1000.
        params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, false, nullptr, samples);
        history.resize (2, false, false);
    };

    // Sums the reserved room rather than the used size, since memory kept after shrinking shows
    // only there.
    const auto capacities = [&history]
    {
        std::size_t sum = 0;

        for (const auto& series : history.rings)
            for (const auto& rings : series)
                for (int c = 0; c < rings.getNumChannels(); ++c)
                    sum += rings.getRing (c)->values.capacity();

        for (const auto* rings : { &history.targetGainRings, &history.outputGainRings })
            for (int c = 0; c < rings->getNumChannels(); ++c)
                sum += rings->getRing (c)->values.capacity();

        return sum;
    };

    history.resize (2, true, true);
    setLength (6400.0f);
    const auto small = capacities();
    // Four series of 12 types plus two gain rings make 50 sets, each with 2 channels of 100
    // values: 10000 in all.
    EXPECT_EQ (small, (4u * 12u + 2u) * 2u * 100u);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        // Each cycle asks for a slightly longer window, from 1000 up to 1190 values, so room left
        // over from it would show as a larger sum.
        setLength (64000.0f + 640.0f * static_cast<float> (cycle));
        history.measurements.applyLevel (0, 0, 0, -20.0f - static_cast<float> (cycle));
        setLength (6400.0f);
        ASSERT_EQ (capacities(), small) << cycle;
    }

    // The newest values stay, in order, padded with minus infinity before them.
    const auto* ring = history.getRing (0, 0, 0, false);
    // All 20 values, from -20 down to -39, fit into the 100 places, so none has left the
    // histogram; the other 80 places are padding.
    ASSERT_EQ (ring->values.size(), 100u);
    EXPECT_EQ (ring->values.back(), -39.0f);
    EXPECT_EQ (ring->values[ring->values.size() - 2], -38.0f);
    EXPECT_EQ (ring->values.front(), -inf);
    EXPECT_EQ (history.levelSet.getTotal (0, 0, 0), 20);

    // With the histograms held nothing is trimmed, so the ring keeps what it holds.
    params.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true, false);
    setLength (64000.0f);
    setLength (6400.0f);
    EXPECT_EQ (history.getRing (0, 0, 0, false)->values.size(), 1000u);
}

TEST (HistoryResize, ALongWindowTakesMemoryOnlyForTheValuesThatArrive)
{
    // Twenty minutes of 64-sample blocks: padding every ring to the window value by value
    // would fill hundreds of megabytes with minus infinity before anything is measured.
    LoudnessParams params;
    params.setSampleRate (48000.0f);
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 64.0f);
    params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 2, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, false, nullptr, 20.0f);
    LoudnessHistory history;
    history.setEngine (&params, nullptr, false);
    history.resize (2, true, true);
    // 20 * 60 * 48000 / 64 = 900000 blocks.
    ASSERT_EQ (history.getWindow(), 900000);

    const auto stored = [&history]
    {
        const auto window = static_cast<std::size_t> (history.getWindow());
        std::size_t sum = 0;

        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < LoudnessHistory::numTypes; ++t)
                for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
                {
                    const auto* ring = history.getRing (c, t, s, false);
                    EXPECT_EQ (ring->values.size(), window);
                    // The size counts the padding, the stored count only values that were pushed.
                    sum += ring->values.getStoredCount();
                }

        return sum;
    };

    EXPECT_EQ (stored(), 0u);

    for (int i = 0; i < 3; ++i)
        history.measurements.applyLevel (1, 4, 0, -20.0f - static_cast<float> (i));

    EXPECT_EQ (stored(), 3u);
    const auto* ring = history.getRing (1, 4, 0, false);
    EXPECT_EQ (ring->values.back(), -22.0f);
    // Three values fill the end of the window, so the oldest sits at 900000 - 3 = 899997.
    EXPECT_EQ (ring->values[899997], -20.0f);
    EXPECT_EQ (ring->values.front(), -inf);
    EXPECT_EQ (history.levelSet.getTotal (1, 4, 0), 3);

    // A shorter window keeps the newest values and pads again without storing the padding.
    params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, false, nullptr, 10.0f);
    history.resize (2, false, false);
    ASSERT_EQ (history.getWindow(), 450000);
    EXPECT_EQ (stored(), 3u);
    EXPECT_EQ (history.getRing (1, 4, 0, false)->values.back(), -22.0f);
}

// What a plot of the newest window values shows changes with a finite value, and while finite
// values are still in the window; silence after silence changes nothing.
TEST (MeasurementRings, APushShowsOnlyWhatAPlotOfTheWindowChanges)
{
    constexpr int window = 4;
    constexpr auto silence = -std::numeric_limits<float>::infinity();
    LoudnessMeasurementRings rings;
    rings.resize (1, window);

    EXPECT_FALSE (rings.pushShows (0, silence, window));
    rings.push (0, silence);
    EXPECT_FALSE (rings.pushShows (0, silence, window));
    EXPECT_TRUE (rings.pushShows (0, -20.0f, window));
    rings.push (0, -20.0f);

    // The -20 moves one place back on each silent push, and a plot changes while it is still among
    // the newest four.
    for (int k = 1; k < window; ++k)
    {
        EXPECT_TRUE (rings.pushShows (0, silence, window)) << k;
        rings.push (0, silence);
    }

    // The fourth silent push moves the value out of the window of four; a plot is then all
    // silence.
    rings.push (0, silence);
    EXPECT_FALSE (rings.pushShows (0, silence, window)) << "the finite value has left the window";
    rings.reset();
    EXPECT_FALSE (rings.pushShows (0, silence, window));
}

/*
 * Checks the readings taken from a loudness state once audio is in: momentary, short-term,
 * integrated, range, relative threshold and pooled results over several states. Many tests run
 * with both block storages, list and histogram, or with and without running window sums, and
 * expect the readings to agree. The small helpers wrap a query and expect success, so tests that
 * look for an error call the query directly. Most audio goes in through feed; tests that query
 * between calls add frames themselves.
 */
#include "R128TestSignals.h"

#include <gtest/gtest.h>

#include <limits>

using namespace r128test;

namespace
{
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

    // SIZE_MAX asks for the full 400 ms window. EXPECT is used because a gtest ASSERT cannot stand
    // in a function that returns a value; after a failed query the caller carries on with v.
    double momentary (LoudnessR128State* st, size_t frames = SIZE_MAX)
    {
        double v = 0.0;
        EXPECT_EQ (r128LoudnessWindowStatus (st, &v, frames), R128_SUCCESS);
        return v;
    }

    double shortTerm (LoudnessR128State* st, size_t frames = SIZE_MAX)
    {
        double v = 0.0;
        EXPECT_EQ (r128LoudnessShortTermStatus (st, &v, frames), R128_SUCCESS);
        return v;
    }

    // Takes any window length the state can hold and serves as the yardstick for the running sums
    // in the tests below.
    double window (LoudnessR128State* st, size_t frames)
    {
        double v = 0.0;
        EXPECT_EQ (r128LoudnessWindow (st, frames, &v), R128_SUCCESS);
        return v;
    }
}

TEST (LoudnessR128Queries, SilenceReadsAsNoValue)
{
    for (int storage : { 0, (int) R128_MODE_HISTOGRAM })
    {
        for (unsigned int sums : { 0u, 512u })
        {
            StatePtr st (r128Init (2, 48000, 0x1F | storage, sums, 0));
            ASSERT_EQ (feed (st.get(), std::vector<float> (48000 * 2 * 5, 0.0f), 1024), R128_SUCCESS);

            EXPECT_EQ (momentary (st.get()), minusInfinity);
            EXPECT_EQ (shortTerm (st.get()), minusInfinity);
            EXPECT_EQ (integrated (st.get()), minusInfinity);
            EXPECT_EQ (range (st.get()), 0.0);

            double threshold = 0.0;
            EXPECT_EQ (r128RelativeThreshold (st.get(), &threshold), R128_SUCCESS);
            // With no block above the absolute gate there is no mean to work from, and the
            // threshold stays at that gate. The range reads 0 rather than minus infinity.
            EXPECT_EQ (threshold, -70.0);
            EXPECT_EQ (r128GetBlockRevision (st.get()), 0u);
        }
    }
}

TEST (LoudnessR128Queries, ChannelWeights)
{
    const auto monoTone = sineSegments (1, 48000, 1000.0, { { 1.0, -20.0 } });
    const auto stereoTone = sineSegments (2, 48000, 1000.0, { { 1.0, -20.0 } });

    auto measure = [] (unsigned int channels, int code, const std::vector<float>& audio)
    {
        StatePtr st (r128Init (channels, 48000, R128_MODE_MOMENTARY, 0, 0));
        // Only channel 0 gets the code; in the stereo case channel 1 keeps its default.
        EXPECT_EQ (r128SetChannel (st.get(), 0, code), R128_SUCCESS);
        EXPECT_EQ (feed (st.get(), audio, 480), R128_SUCCESS);
        return momentary (st.get());
    };

    const double mono = measure (1, R128_CHANNEL_LEFT, monoTone);
    const double stereo = measure (2, R128_CHANNEL_LEFT, stereoTone);

    // Two equal channels double the energy: 10 log10 (2) = 3.0103. Dual mono counts its single
    // channel twice and so has to match the stereo reading.
    EXPECT_NEAR (stereo - mono, 3.0103, 1.0e-3);
    EXPECT_NEAR (measure (1, EBUR128_DUAL_MONO, monoTone), stereo, 1.0e-9);
    // Surround channels weigh 1.41, about +1.49 dB. Code 11 gets the same weight, code 8 weighs 1,
    // and an unused channel adds no energy at all.
    EXPECT_NEAR (measure (1, R128_CHANNEL_LEFT_SURROUND, monoTone) - mono, 10.0 * std::log10 (1.41), 1.0e-9);
    EXPECT_NEAR (measure (1, 11, monoTone) - mono, 10.0 * std::log10 (1.41), 1.0e-9);
    EXPECT_NEAR (measure (1, 8, monoTone), mono, 1.0e-9);
    EXPECT_EQ (measure (1, R128_CHANNEL_UNUSED, monoTone), minusInfinity);
}

TEST (LoudnessR128Queries, IntegratedGatesOutTheQuietStretch)
{
    for (int storage : { 0, (int) R128_MODE_HISTOGRAM })
    {
        SCOPED_TRACE (storage);
        StatePtr st (r128Init (2, 48000, R128_MODE_INTEGRATED | storage, 0, 0));
        ASSERT_EQ (feed (st.get(), sineSegments (2, 48000, 1000.0, { { 10.0, -20.0 } }), 4800), R128_SUCCESS);
        const double steady = integrated (st.get());
        EXPECT_NEAR (steady, momentary (st.get()), 0.06);

        ASSERT_EQ (feed (st.get(), sineSegments (2, 48000, 1000.0, { { 60.0, -40.0 } }), 4800), R128_SUCCESS);
        // Ten seconds at full energy and sixty at a hundredth average 10.6 / 70 = 0.151, or -8.2
        // dB. The relative gate lies 10 below that, at steady - 18.2, so the stretch at steady -
        // 20 drops out. Without the gate the result would be about 8 LU lower.
        EXPECT_NEAR (integrated (st.get()), steady, 0.2);

        double threshold = 0.0;
        r128RelativeThreshold (st.get(), &threshold);
        EXPECT_LT (threshold, steady - 10.0);
    }
}

TEST (LoudnessR128Queries, LoudnessRangeOfAlternatingAndSteadyLevels)
{
    std::vector<Segment> alternating;
    // Each 10 s stretch leaves about 7 s of 3 s windows that hold a single level. Each level thus
    // fills over a third of the blocks, enough for the outer percentiles to land on the two
    // levels, 10 dB apart.
    for (int i = 0; i < 6; ++i)
        alternating.push_back ({ 10.0, i % 2 == 0 ? -20.0 : -30.0 });

    for (int storage : { 0, (int) R128_MODE_HISTOGRAM })
    {
        SCOPED_TRACE (storage);
        StatePtr st (r128Init (1, 48000, R128_MODE_RANGE | storage, 0, 0));
        ASSERT_EQ (feed (st.get(), sineSegments (1, 48000, 1000.0, alternating), 4800), R128_SUCCESS);
        EXPECT_NEAR (range (st.get()), 10.0, 0.2);

        StatePtr steady (r128Init (1, 48000, R128_MODE_RANGE | storage, 0, 0));
        ASSERT_EQ (feed (steady.get(), sineSegments (1, 48000, 1000.0, { { 10.0, -20.0 } }), 4800), R128_SUCCESS);
        // A 100 ms hop holds 100 whole cycles of 1 kHz, so the blocks have practically the same
        // energy.
        EXPECT_NEAR (range (steady.get()), 0.0, 1.0e-9);
    }
}

TEST (LoudnessR128Queries, ModeAndWindowErrors)
{
    StatePtr st (r128Init (1, 48000, R128_MODE_MOMENTARY, 512, 0));
    // A marker value: the refused queries must leave their output alone, which is checked before
    // the pooled queries that may write it.
    double v = 12.5;

    EXPECT_EQ (r128LoudnessWindowStatus (st.get(), &v, 24000), R128_ERROR_INVALID_MODE); // 500 ms of a 400 ms state
    EXPECT_EQ (st->internal->momentarySums->length, 19200u); // a refused window leaves the sums alone
    EXPECT_EQ (r128LoudnessWindow (st.get(), 24000, &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LoudnessPartialMomentary (st.get(), 24000, &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LoudnessGlobal (st.get(), &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128RelativeThreshold (st.get(), &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LoudnessRange (st.get(), &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (v, 12.5);

    StatePtr list (r128Init (1, 48000, R128_MODE_RANGE, 0, 0));
    StatePtr histogram (r128Init (1, 48000, R128_MODE_RANGE | R128_MODE_HISTOGRAM, 0, 0));
    LoudnessR128State* mixed[] = { histogram.get(), list.get() };
    // The range cannot be pooled across list and histogram states, while null entries are simply
    // skipped. A state in the wrong mode fails the call instead of being skipped.
    EXPECT_EQ (r128LoudnessRangeMultiple (mixed, 2, &v), R128_ERROR_INVALID_MODE);
    LoudnessR128State* withGap[] = { nullptr, list.get() };
    EXPECT_EQ (r128LoudnessRangeMultiple (withGap, 2, &v), R128_SUCCESS);
    LoudnessR128State* noIntegrated[] = { list.get(), st.get() };
    EXPECT_EQ (r128LoudnessGlobalMultiple (noIntegrated, 2, &v), R128_ERROR_INVALID_MODE);
}

TEST (LoudnessR128Queries, PooledStatesOfBothStorageKinds)
{
    const auto audio = programme (1, 48000, 30.0, 5);
    StatePtr list (r128Init (1, 48000, 0x1F, 0, 0));
    StatePtr histogram (r128Init (1, 48000, 0x1F | R128_MODE_HISTOGRAM, 0, 0));
    ASSERT_EQ (feed (list.get(), audio, 1000), R128_SUCCESS);
    ASSERT_EQ (feed (histogram.get(), audio, 1000), R128_SUCCESS);

    const double alone = integrated (list.get());
    EXPECT_NEAR (integrated (histogram.get()), alone, 0.1);

    double pooled = 0.0;
    // Unlike the range, integrated loudness can be pooled across both storages. The same audio
    // counted twice leaves the mean energy, and so the reading, where it was.
    LoudnessR128State* both[] = { histogram.get(), nullptr, list.get() };
    ASSERT_EQ (r128LoudnessGlobalMultiple (both, 3, &pooled), R128_SUCCESS);
    EXPECT_NEAR (pooled, alone, 0.1);

    // Two halves pooled read like the whole.
    StatePtr first (r128Init (1, 48000, 0x1F, 0, 0)), second (r128Init (1, 48000, 0x1F, 0, 0));
    // The cut costs the blocks that would span it: 297 gating blocks for the whole against 2 *
    // 147, and 271 short-term blocks against 2 * 121. The range loses more, hence its wider
    // tolerance.
    const std::vector<float> a (audio.begin(), audio.begin() + 48000 * 15), b (audio.begin() + 48000 * 15, audio.end());
    ASSERT_EQ (feed (first.get(), a, 1000), R128_SUCCESS);
    ASSERT_EQ (feed (second.get(), b, 1000), R128_SUCCESS);
    LoudnessR128State* halves[] = { first.get(), second.get() };
    ASSERT_EQ (r128LoudnessGlobalMultiple (halves, 2, &pooled), R128_SUCCESS);
    EXPECT_NEAR (pooled, alone, 0.05);
    double pooledRange = 0.0;
    ASSERT_EQ (r128LoudnessRangeMultiple (halves, 2, &pooledRange), R128_SUCCESS);
    EXPECT_NEAR (pooledRange, range (list.get()), 0.5);
}

TEST (LoudnessR128Queries, WindowSumsAgreeWithTheRing)
{
    const auto audio = programme (2, 48000, 8.0, 3);
    StatePtr plain (r128Init (2, 48000, 0x1F, 0, 0));
    StatePtr summed (r128Init (2, 48000, 0x1F, 512, 0));
    const size_t block = 512;

    // Eight seconds are 384000 frames, exactly 750 calls of 512. Another length or block size
    // would need a shorter last call, or the reads would run past the end of audio.
    for (size_t pos = 0; pos * 2 < audio.size(); pos += block)
    {
        ASSERT_EQ (r128AddFramesUnscaled (plain.get(), audio.data() + pos * 2, block), R128_SUCCESS);
        ASSERT_EQ (r128AddFramesUnscaled (summed.get(), audio.data() + pos * 2, block), R128_SUCCESS);

        // Compares only after 3 s, when the short-term window is full, and then at every seventh
        // call.
        if (pos % (7 * block) == 0 && pos > 48000 * 3)
        {
            EXPECT_NEAR (momentary (summed.get()), momentary (plain.get()), 1.0e-9);
            EXPECT_NEAR (shortTerm (summed.get()), shortTerm (plain.get()), 1.0e-9);
            EXPECT_NEAR (momentary (plain.get()), window (plain.get(), 19200), 1.0e-12);
        }
    }

    // Other window lengths: the sums take the new length and read what the ring reads.
    for (size_t frames : { (size_t) 4800, (size_t) 12345, (size_t) 96000 })
    {
        SCOPED_TRACE (frames);
        EXPECT_NEAR (shortTerm (summed.get(), frames), window (plain.get(), frames), 1.0e-9);
        // Asking for another length resizes the sums as a side effect, and they keep it. 12345 is
        // not a multiple of the 512-frame step, yet has to match the ring too.
        ASSERT_EQ (summed->internal->shortTermSums->length, frames);
    }

    EXPECT_NEAR (integrated (summed.get()), integrated (plain.get()), 1.0e-9);
    EXPECT_NEAR (range (summed.get()), range (plain.get()), 1.0e-9);
}

TEST (LoudnessR128Queries, RestartedWindowsFillAgain)
{
    // After a restart the partial readings cover exactly what came since; the gating
    // blocks keep their full 400 ms.
    const auto audio = programme (1, 48000, 6.0, 9);
    const size_t block = 480;
    StatePtr st (r128Init (1, 48000, 0x1F, block, 0));
    StatePtr reference (r128Init (1, 48000, 0x1F, block, 0));

    size_t sinceRestart = 0;

    for (size_t pos = 0; pos < audio.size(); pos += block)
    {
        ASSERT_EQ (r128AddFramesUnscaled (st.get(), audio.data() + pos, block), R128_SUCCESS);
        ASSERT_EQ (r128AddFramesUnscaled (reference.get(), audio.data() + pos, block), R128_SUCCESS);

        if (pos % (48000 / 2) == 0)
        {
            // The restart comes after this pass has added its frames, and the count goes straight
            // to 480. The first partial reading is therefore expected to cover the call just made.
            r128RestartWindowSums (st.get());
            sinceRestart = 0;
        }

        sinceRestart += block;

        // Stops short of 400 ms, the longest window a momentary reading can have; restarts are
        // 24000 frames apart, so the count goes beyond that.
        if (sinceRestart < 19200)
        {
            double partial = 0.0, partialShort = 0.0;
            ASSERT_EQ (r128LoudnessPartialMomentary (st.get(), sinceRestart, &partial), R128_SUCCESS);
            ASSERT_EQ (r128LoudnessPartialShortTerm (st.get(), sinceRestart, &partialShort), R128_SUCCESS);
            EXPECT_NEAR (partial, window (reference.get(), sinceRestart), 1.0e-9) << pos;
            // Both windows restarted together and hold the same frames, so they agree although one
            // is 400 ms long and the other 3 s.
            EXPECT_NEAR (partialShort, partial, 1.0e-9) << pos;
        }
    }

    // The reference was not restarted, so equal results show that a restart leaves the stored
    // blocks alone.
    EXPECT_NEAR (integrated (st.get()), integrated (reference.get()), 1.0e-9);
    EXPECT_NEAR (range (st.get()), range (reference.get()), 1.0e-9);
}

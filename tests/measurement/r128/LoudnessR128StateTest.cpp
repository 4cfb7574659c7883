/*
 * Checks how a loudness state is created, configured, resized and trimmed, reading its internal
 * fields as well as its public results. Each state is held by a StatePtr, which frees it when the
 * test or loop pass ends. The later tests feed sine tones and then compare stored blocks, peaks
 * and the block revision before and after a parameter or history change. Expected values come from
 * block arithmetic: a gating block spans 400 ms and a new one is completed each 100 ms.
 */
#include "R128TestSignals.h"

#include <gtest/gtest.h>

#include <climits>

using namespace r128test;

TEST (LoudnessR128State, CreationChecksAndSizes)
{
    // Both limits are tested from each side: channels 0 and 65 fail while 1 and 64 pass, rates 15
    // and 2822401 fail while 16 and 2822400 pass.
    const struct { unsigned int channels; unsigned long rate; bool ok; } checked[] = {
        { 0, 48000, false }, { 65, 48000, false }, { 2, 15, false }, { 2, 2822401, false }, { 64, 48000, true }, { 1, 2822400, true }, { 1, 16, true },
    };

    for (const auto& c : checked)
    {
        StatePtr st (r128InitChecked (c.channels, c.rate, R128_MODE_MOMENTARY, 0, 0));
        EXPECT_EQ ((bool) st, c.ok) << c.channels << " channels at " << c.rate << " Hz";
    }

    // All three modes lack bit 0x01, which the accepted numeric modes in the size table all carry,
    // so creation must return null.
    for (int mode : { 0x00, 0x40, 0x10 })
        EXPECT_EQ (r128Init (1, 48000, mode, 0, 0), nullptr) << mode;

    // The 100 ms block is rounded to whole frames, 1102.5 to 1103 at 11025 Hz, and the ring is a
    // whole number of blocks. So 400 ms at 11025 Hz takes 4 * 1103 = 4412 frames, not 4410; at 16
    // Hz it takes 4 * 2 = 8.
    const struct { unsigned long rate; int mode; size_t block, windowMs, ringFrames; } sizes[] = {
        { 48000, 0x1F, 4800, 3000, 144000 },
        { 48000, 0x01, 4800, 400, 19200 },
        { 44100, 0x03, 4410, 3000, 132300 },
        { 44100, 0x01, 4410, 400, 17640 },
        { 11025, 0x01, 1103, 400, 4412 },
        { 16, 0x01, 2, 400, 8 },
    };

    for (const auto& c : sizes)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, mode " << c.mode);
        StatePtr st (r128Init (2, c.rate, c.mode, 0, 7));
        ASSERT_TRUE (st);
        const auto& in = *st->internal;
        EXPECT_EQ (in.samplesIn100ms, c.block);
        EXPECT_EQ (in.windowMs, c.windowMs);
        EXPECT_EQ (in.audioDataFrames, c.ringFrames);
        // Four blocks of 100 ms must arrive before the first 400 ms gating block can be measured.
        EXPECT_EQ (in.neededFrames, 4 * c.block);
        EXPECT_EQ (in.historyMs, ULONG_MAX);
        EXPECT_EQ (st->gainCorrection, 7);
        EXPECT_EQ (st->weighting, 0);
        EXPECT_EQ (in.useHistogram, 0);
    }

    int major = 0, minor = 0, patch = 0;
    r128GetVersion (&major, &minor, &patch);
    EXPECT_EQ (major * 10000 + minor * 100 + patch, 10206);
    EXPECT_EQ (r128GetBlockRevision (nullptr), 0u);
}

TEST (LoudnessR128State, SharedHistogramTables)
{
    const auto& t = r128GetTables();
    // Boundary 0 lies at -70 on the loudness scale: 10 * log10 (1.17247e-7) - 0.691 = -70. With
    // boundary 1000 at 30, the 1000 bins share 100 units, 0.1 each, and the energies checked here
    // lie at their bin's centre, such as -69.95.
    EXPECT_DOUBLE_EQ (t.boundary[0], 1.1724653045822981e-7);
    EXPECT_NEAR (10.0 * std::log10 (t.boundary[1000]) - 0.691, 30.0, 1.0e-9);
    EXPECT_NEAR (10.0 * std::log10 (t.energy[0]) - 0.691, -69.95, 1.0e-9);
    EXPECT_NEAR (10.0 * std::log10 (t.energy[999]) - 0.691, 29.95, 1.0e-9);

    EXPECT_EQ (r128HistogramBin (0.0), 0u);
    EXPECT_EQ (r128HistogramBin (t.boundary[0]), 0u);
    // A bin owns its lower boundary: the exact value goes to bin 500, the next smaller double to
    // bin 499. Energies off either end are clamped to bin 0 or 999.
    EXPECT_EQ (r128HistogramBin (t.boundary[500]), 500u);
    EXPECT_EQ (r128HistogramBin (std::nextafter (t.boundary[500], 0.0)), 499u);
    EXPECT_EQ (r128HistogramBin (1.0e9), 999u);
}

TEST (LoudnessR128State, DefaultChannelMaps)
{
    const struct { unsigned int channels; std::vector<int> codes; } cases[] = {
        { 1, { 1 } }, { 2, { 1, 2 } }, { 3, { 1, 2, 3 } }, { 4, { 1, 2, 4, 5 } }, { 5, { 1, 2, 3, 4, 5 } },
        { 6, { 1, 2, 3, 0, 4, 5 } }, { 8, { 1, 2, 3, 0, 4, 5, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        StatePtr st (r128Init (c.channels, 48000, R128_MODE_MOMENTARY, 0, 0));

        for (unsigned int i = 0; i < c.channels; ++i)
        {
            int code = -1;
            ASSERT_EQ (r128GetChannel (st.get(), i, &code), R128_SUCCESS);
            EXPECT_EQ (code, c.codes[i]) << c.channels << " channels, index " << i;
        }

        int code = -1;
        EXPECT_EQ (r128GetChannel (st.get(), c.channels, &code), R128_ERROR_INVALID_CHANNEL_INDEX);
    }
}

TEST (LoudnessR128State, ChannelCodesAndDualMono)
{
    StatePtr mono (r128Init (1, 48000, R128_MODE_MOMENTARY, 0, 0));
    StatePtr stereo (r128Init (2, 48000, R128_MODE_MOMENTARY, 0, 0));

    testing::internal::CaptureStderr();
    EXPECT_EQ (r128SetChannel (mono.get(), 0, EBUR128_DUAL_MONO), R128_SUCCESS);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ (r128SetChannel (stereo.get(), 0, EBUR128_DUAL_MONO), R128_ERROR_INVALID_CHANNEL_INDEX);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "EBUR128_DUAL_MONO only works with mono files!\n");

    // The same error code comes back for a bad index, but without the dual mono message; only the
    // captured text tells the two causes apart.
    testing::internal::CaptureStderr();
    EXPECT_EQ (r128SetChannel (stereo.get(), 2, R128_CHANNEL_LEFT), R128_ERROR_INVALID_CHANNEL_INDEX);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    int code = -1;
    EXPECT_EQ (r128SetChannel (stereo.get(), 1, R128_CHANNEL_UNUSED), R128_SUCCESS);
    r128GetChannel (stereo.get(), 1, &code);
    EXPECT_EQ (code, R128_CHANNEL_UNUSED);
    r128GetChannel (stereo.get(), 0, &code);
    EXPECT_EQ (code, R128_CHANNEL_LEFT);

    // The argument 5 is stored as the flag value 1, whereas the weighting number is kept as given.
    EXPECT_EQ (r128SetUnweighted (mono.get(), 5), R128_SUCCESS);
    EXPECT_EQ (mono->unweighted, 1);
    EXPECT_EQ (r128SetWeighting (mono.get(), 3), R128_SUCCESS);
    EXPECT_EQ (mono->weighting, 3);
}

TEST (LoudnessR128State, ChangeOfParametersKeepsBlocks)
{
    StatePtr st (r128Init (2, 48000, 0x1F, 0, 0));

    EXPECT_EQ (r128ChangeParameters (st.get(), 2, 48000), R128_ERROR_NO_CHANGE);
    EXPECT_EQ (r128ChangeParameters (st.get(), 0, 48000), R128_ERROR_NOMEM);
    EXPECT_EQ (r128ChangeParameters (st.get(), 2, 15), R128_ERROR_NOMEM);

    ASSERT_EQ (feed (st.get(), sineSegments (2, 48000, 1000.0, { { 5.0, -20.0 } }), 4096), R128_SUCCESS);
    const double before = integrated (st.get());
    const double rangeBefore = range (st.get());
    const auto revision = r128GetBlockRevision (st.get());
    double peak = 0.0;
    r128SamplePeak (st.get(), 0, &peak);

    // A new rate: blocks and peaks survive, the ring and counters start again.
    ASSERT_EQ (r128ChangeParameters (st.get(), 2, 44100), R128_SUCCESS);
    EXPECT_EQ (st->internal->samplesIn100ms, 4410u);
    EXPECT_EQ (st->internal->audioDataFrames, 132300u);
    EXPECT_EQ (st->internal->neededFrames, 17640u);
    EXPECT_EQ (st->internal->shortTermFrameCounter, 0u);
    // Exact equality holds only if the stored blocks are carried over untouched; measuring them
    // again at the new rate could shift the results.
    EXPECT_EQ (integrated (st.get()), before);
    EXPECT_EQ (range (st.get()), rangeBefore);
    EXPECT_EQ (r128GetBlockRevision (st.get()), revision);
    double peakAfter = 0.0;
    r128SamplePeak (st.get(), 0, &peakAfter);
    EXPECT_EQ (peakAfter, peak);

    // A new channel count: default map, zero peaks; measuring goes on at the new rate.
    ASSERT_EQ (r128ChangeParameters (st.get(), 5, 44100), R128_SUCCESS);
    r128SamplePeak (st.get(), 4, &peakAfter);
    EXPECT_EQ (peakAfter, 0.0);
    int code = 0;
    r128GetChannel (st.get(), 4, &code);
    EXPECT_EQ (code, R128_CHANNEL_RIGHT_SURROUND);

    std::vector<float> five (44100 * 2 * 5, 0.0f);
    const auto tone = sineSegments (1, 44100, 1000.0, { { 2.0, -20.0 } });
    for (size_t i = 0; i < tone.size(); ++i)
        five[i * 5] = tone[i];
    ASSERT_EQ (feed (st.get(), five, 1000), R128_SUCCESS);
    double momentary = 0.0;
    ASSERT_EQ (r128LoudnessWindowStatus (st.get(), &momentary, SIZE_MAX), R128_SUCCESS);
    // The mean square of a sine at -20 dBFS is -23.01 dB. K-weighting adds about 0.70 dB at 1 kHz
    // and the loudness offset takes off 0.691, which gives about -23.0.
    EXPECT_NEAR (momentary, -23.0, 0.05); // one channel of a -20 dBFS sine
    EXPECT_GT (r128GetBlockRevision (st.get()), revision);
}

TEST (LoudnessR128State, HistoryLimit)
{
    StatePtr rangeState (r128Init (1, 48000, 0x1F, 0, 0));
    EXPECT_EQ (r128SetMaxHistory (rangeState.get(), 100), R128_SUCCESS);
    // A limit below the mode's window is raised to it: 3000 ms here, 400 ms for the integrated
    // mode below. Asking for 3000 afterwards therefore changes nothing.
    EXPECT_EQ (rangeState->internal->historyMs, 3000u);
    EXPECT_EQ (r128SetMaxHistory (rangeState.get(), 3000), R128_ERROR_NO_CHANGE);

    StatePtr st (r128Init (1, 48000, R128_MODE_INTEGRATED, 0, 0));
    EXPECT_EQ (r128SetMaxHistory (st.get(), 100), R128_SUCCESS);
    EXPECT_EQ (st->internal->historyMs, 400u);
    EXPECT_EQ (st->internal->blockListMax, 4u);

    // A 4 s limit keeps the newest 40 gating blocks and one short-term block; trimming counts as a revision.
    StatePtr limited (r128Init (1, 48000, 0x1F, 0, 0));
    ASSERT_EQ (feed (limited.get(), sineSegments (1, 48000, 1000.0, { { 5.0, -30.0 }, { 2.0, -10.0 } }), 4800), R128_SUCCESS);
    const auto revision = r128GetBlockRevision (limited.get());
    // Seven seconds hold 70 steps of 100 ms, and the first block needs four of them: 70 - 3 = 67
    // blocks.
    EXPECT_EQ (limited->internal->blockListSize, 67u);
    double thresholdBefore = 0.0, thresholdAfter = 0.0;
    r128RelativeThreshold (limited.get(), &thresholdBefore);

    EXPECT_EQ (r128SetMaxHistory (limited.get(), 4000), R128_SUCCESS);
    EXPECT_EQ (limited->internal->blockListSize, 40u);
    EXPECT_EQ (limited->internal->shortTermBlockListSize, 1u);
    // One call raises the revision by one, although 27 gating blocks leave.
    EXPECT_EQ (r128GetBlockRevision (limited.get()), revision + 1);
    // The loud blocks were 20 of 67 and are now 20 of 40, so the mean energy, and the threshold
    // with it, rises by about 2 dB.
    r128RelativeThreshold (limited.get(), &thresholdAfter);
    EXPECT_GT (thresholdAfter, thresholdBefore + 1.0); // the quiet blocks left the mean

    // At capacity the oldest block makes room for the newest.
    ASSERT_EQ (feed (limited.get(), sineSegments (1, 48000, 1000.0, { { 1.0, -10.0 } }), 4800), R128_SUCCESS);
    EXPECT_EQ (limited->internal->blockListSize, 40u);
}

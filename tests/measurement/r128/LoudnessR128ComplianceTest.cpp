// The minimum requirements of EBU Tech 3341 (momentary, short-term, integrated, true
// peak) and Tech 3342 (loudness range), on the synthetic signals those documents define.

#include "R128TestSignals.h"

#include <gtest/gtest.h>

using namespace r128test;

namespace
{
    constexpr unsigned long rate = 48000;

    struct StorageMode
    {
        const char* name;
        // Added to the mode of a state, so that the same signals run with both ways of storing the
        // block loudnesses.
        int extraBits;
    };

    const StorageMode storageModes[] = { { "list", 0 }, { "histogram", R128_MODE_HISTOGRAM } };

    // Creates a state at the common rate and hands it to an owning pointer. With sumBlockFrames at
    // 0 the window sums are off; other values give their block length in frames.
    StatePtr makeState (unsigned int channels, int mode, unsigned int sumBlockFrames = 0)
    {
        return StatePtr (r128Init (channels, rate, mode, sumBlockFrames, 0));
    }
}

TEST (LoudnessR128Compliance, IntegratedLoudnessOfTheStereoToneSequences)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
    };

    const Case cases[] = {
        { "1: -23 dBFS", { { 20.0, -23.0 } } },
        { "2: -33 dBFS", { { 20.0, -33.0 } } },
        { "3: -36/-23/-36", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } } },
        { "4: -72/-36/-23/-36/-72", { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } } },
        { "5: -26/-20/-26", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } } },
    };
    // Paired with the cases by index, so a new case needs its value at the same place. In case 3
    // the ungated mean is about -24.2, which puts the relative gate near -34.2; the -36 parts drop
    // out and -23 remains. In case 4 the -72 parts already fail the absolute gate at -70. Case 5
    // loses nothing: its mean energy alone comes to -23.
    const double expected[] = { -23.0, -33.0, -23.0, -23.0, -23.0 };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // A sine with a peak of -23 dBFS has an RMS of about -26 in each channel, and the sum of
        // two channels brings it back to -23. At 1 kHz the gain of the K-weighting makes up for
        // the -0.691 offset.
        const auto audio = sineSegments (2, rate, 1000.0, cases[i].segments);

        for (const auto& storage : storageModes)
        {
            SCOPED_TRACE (std::string (storage.name) + " " + cases[i].name);
            auto st = makeState (2, R128_MODE_INTEGRATED | R128_MODE_SHORT_TERM | storage.extraBits);
            ASSERT_TRUE (st);
            // 1021 frames do not divide the 100 ms step of 4800 frames, so gating blocks end in
            // the middle of a call.
            ASSERT_EQ (feed (st.get(), audio, 1021), R128_SUCCESS);
            EXPECT_NEAR (integrated (st.get()), expected[i], 0.1);
        }
    }
}

TEST (LoudnessR128Compliance, SteadyToneReadsTheSameInEveryWindow)
{
    for (double level : { -23.0, -33.0 })
    {
        // Runs with and without window sums, which must not change a reading.
        for (unsigned int sums : { 0u, 512u })
        {
            SCOPED_TRACE (testing::Message() << level << " dBFS, window sums " << sums);
            auto st = makeState (2, R128_MODE_INTEGRATED | R128_MODE_SHORT_TERM, sums);
            ASSERT_EQ (feed (st.get(), sineSegments (2, rate, 1000.0, { { 20.0, level } }), 512), R128_SUCCESS);

            // The level never changes, so the 400 ms window, the 3 s window and the gated
            // integration all have to give the same value.
            double momentary = 0.0, shortTerm = 0.0;
            ASSERT_EQ (r128LoudnessWindowStatus (st.get(), &momentary, SIZE_MAX), R128_SUCCESS);
            ASSERT_EQ (r128LoudnessShortTermStatus (st.get(), &shortTerm, SIZE_MAX), R128_SUCCESS);
            EXPECT_NEAR (momentary, level, 0.1);
            EXPECT_NEAR (shortTerm, level, 0.1);
            EXPECT_NEAR (integrated (st.get()), level, 0.1);
        }
    }
}

TEST (LoudnessR128Compliance, FiveChannelToneUsesTheSurroundWeights)
{
    // Case 6: L and R at -28, C at -24, Ls and Rs at -30 dBFS read -23 LUFS only with
    // the +1.5 dB surround weight (without it the reading is -23.27).
    const double levels[] = { -28.0, -28.0, -24.0, -30.0, -30.0 };
    const size_t frames = 20 * rate;
    std::vector<float> audio (frames * 5);

    // Builds interleaved frames, with channel c of frame i at i * 5 + c.
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < 5; ++c)
            audio[i * 5 + c] = (float) (dbToGain (levels[c]) * std::sin (2.0 * pi * 1000.0 * (double) i / rate));

    for (const auto& storage : storageModes)
    {
        SCOPED_TRACE (storage.name);
        auto st = makeState (5, R128_MODE_INTEGRATED | storage.extraBits);
        ASSERT_EQ (feed (st.get(), audio, 4800), R128_SUCCESS);
        EXPECT_NEAR (integrated (st.get()), -23.0, 0.1);
    }

    // The same tone as 5.1 with a loud LFE: the default map leaves the fourth channel out.
    std::vector<float> withLfe (frames * 6);
    for (size_t i = 0; i < frames; ++i)
    {
        // Source channel in the five-channel signal for each position of 5.1. The entry at index 3
        // is just a filler, since the LFE gets its own value below.
        const size_t from[] = { 0, 1, 2, 0, 3, 4 };
        for (size_t c = 0; c < 6; ++c)
            withLfe[i * 6 + c] = c == 3 ? 0.9f : audio[i * 5 + from[c]];
    }

    auto st = makeState (6, R128_MODE_INTEGRATED);
    ASSERT_EQ (feed (st.get(), withLfe, 4800), R128_SUCCESS);
    EXPECT_NEAR (integrated (st.get()), -23.0, 0.1);
}

TEST (LoudnessR128Compliance, ShortTermStaysAtMinus23OverTheAlternatingTone)
{
    // Case 9: 20 x (1.34 s at -20 dBFS, 1.66 s at -30 dBFS); S = -23 from 3 s on.
    std::vector<Segment> segments;
    // One pair lasts 3 s, the length of the window, so a full window holds one whole period
    // wherever it starts. Its mean energy is (1.34 x 0.01 + 1.66 x 0.001) / 3 = 0.00502, or -22.99
    // dB.
    for (int i = 0; i < 20; ++i)
        segments.insert (segments.end(), { { 1.34, -20.0 }, { 1.66, -30.0 } });

    const auto audio = sineSegments (2, rate, 1000.0, segments);

    for (unsigned int sums : { 0u, 1600u })
    {
        SCOPED_TRACE (testing::Message() << "window sums " << sums);
        auto st = makeState (2, R128_MODE_SHORT_TERM, sums);
        // Each call reads a whole block without a check for a shorter rest. That works because 60
        // s are 2880000 frames, exactly 1800 blocks; another block length or duration must divide
        // evenly too.
        const size_t block = 1600;
        double worst = 0.0;

        for (size_t pos = 0; pos * 2 < audio.size(); pos += block)
        {
            ASSERT_EQ (r128AddFramesUnscaled (st.get(), audio.data() + pos * 2, block), R128_SUCCESS);

            // The first 3 s are skipped, as the window is not full before 144000 frames, or 90
            // blocks.
            if (pos + block >= 3 * rate)
            {
                double s = 0.0;
                ASSERT_EQ (r128LoudnessShortTermStatus (st.get(), &s, SIZE_MAX), R128_SUCCESS);
                // Keeps the largest deviation, so that one check after the loop covers all the
                // readings.
                worst = std::max (worst, std::abs (s + 23.0));
            }
        }

        EXPECT_LT (worst, 0.1);
    }
}

TEST (LoudnessR128Compliance, MomentaryStaysAtMinus23OverTheToneBursts)
{
    // Case 12: 25 x (0.18 s at -20 dBFS, 0.22 s at -30 dBFS); M = -23 from 0.4 s on.
    std::vector<Segment> segments;
    // The same idea at 0.4 s: (0.18 x 0.01 + 0.22 x 0.001) / 0.4 = 0.00505, or -22.97 dB, in each
    // full momentary window.
    for (int i = 0; i < 25; ++i)
        segments.insert (segments.end(), { { 0.18, -20.0 }, { 0.22, -30.0 } });

    const auto audio = sineSegments (2, rate, 1000.0, segments);
    auto st = makeState (2, R128_MODE_MOMENTARY);
    // Readings come every 5 ms, so the window is tested at many positions within a burst. The 10 s
    // signal holds exactly 2000 such blocks, so no call reads past the end.
    const size_t block = 240;
    double worst = 0.0;

    for (size_t pos = 0; pos * 2 < audio.size(); pos += block)
    {
        ASSERT_EQ (r128AddFramesUnscaled (st.get(), audio.data() + pos * 2, block), R128_SUCCESS);

        // 48000 x 4 / 10 = 19200 frames, the first point at which the momentary window is full.
        if (pos + block >= rate * 4 / 10)
        {
            double m = 0.0;
            ASSERT_EQ (r128LoudnessWindowStatus (st.get(), &m, SIZE_MAX), R128_SUCCESS);
            worst = std::max (worst, std::abs (m + 23.0));
        }
    }

    EXPECT_LT (worst, 0.1);
}

TEST (LoudnessR128Compliance, TruePeakOfSinesWhoseSamplesMissTheCrest)
{
    struct Case
    {
        double frequency;
        double phase; // radians at sample 0
        double dbfs;  // amplitude of the continuous sine
    };

    // At fs/4 with a 45 degree offset the samples sit 3 dB under the crest; the others
    // put the crest between samples too.
    const Case cases[] = {
        { 12000.0, pi / 4.0, -6.0 },
        { 12000.0, pi / 4.0, 0.0 },
        { 8000.0, pi / 6.0, -6.0 },
        { 5000.0, pi / 3.0, -6.0 },
        { 9600.0, pi / 10.0, -6.0 },
        { 997.0, 0.3, -6.0 },
    };

    // The same sines at three rates, so the samples fall on other points of the wave: 12 kHz is a
    // quarter of the rate at 48000 Hz alone.
    for (unsigned long r : { 44100ul, 48000ul, 96000ul })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << r << " Hz, " << c.frequency << " Hz sine at " << c.dbfs << " dBFS");
            StatePtr st (r128Init (2, r, R128_MODE_TRUE_PEAK, 0, 0));
            const auto audio = sineSegments (2, (double) r, c.frequency, { { 1.0, c.dbfs } }, c.phase);
            ASSERT_EQ (feed (st.get(), audio, 1000), R128_SUCCESS);

            // The latest call's peak: the sine's abrupt start rings in any interpolator.
            double tp = 0.0;
            ASSERT_EQ (r128LastTruePeak (st.get(), 1, &tp), R128_SUCCESS);
            // The tolerance is lopsided, 0.2 dB above and 0.4 dB below. In the 45 degree case at
            // 48000 Hz a plain sample peak would read 3 dB low and miss the lower bound.
            EXPECT_LE (toDb (tp), c.dbfs + 0.2);
            EXPECT_GE (toDb (tp), c.dbfs - 0.4);
        }
    }
}

TEST (LoudnessR128Compliance, LoudnessRangeOfTheTech3342ToneSequences)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        // Distance between the 10th and the 95th percentile of the gated short-term levels. In
        // case 4 the mean is about -26.7, so the gate 20 below it, at -46.7, removes the -50
        // parts; -35 and -20 remain, 15 apart. In case 3 the gate lies near -43, so -40 still
        // counts.
        double expected;
    };

    const Case cases[] = {
        { "1: -20/-30", { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 },
        { "2: -20/-15", { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0 },
        { "3: -40/-20", { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0 },
        { "4: -50/-35/-20/-35/-50", { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0 },
    };

    for (const auto& c : cases)
    {
        const auto audio = sineSegments (2, rate, 1000.0, c.segments);

        for (const auto& storage : storageModes)
        {
            // Each signal runs four times, with both storages and with window sums off and on.
            for (unsigned int sums : { 0u, 1024u })
            {
                SCOPED_TRACE (testing::Message() << storage.name << ", window sums " << sums << ", case " << c.name);
                auto st = makeState (2, R128_MODE_RANGE | storage.extraBits, sums);
                ASSERT_EQ (feed (st.get(), audio, 1024), R128_SUCCESS);
                // Windows across a change of level give values in between and shift the
                // percentiles a little, hence the wider tolerance of 1.
                EXPECT_NEAR (range (st.get()), c.expected, 1.0);
            }
        }
    }
}

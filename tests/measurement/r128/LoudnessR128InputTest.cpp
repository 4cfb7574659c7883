/*
 * Checks what a loudness state does with incoming audio: the peaks it tracks, the gating and
 * short-term blocks it stores, and the weighting it applies. The tests feed synthetic signals and
 * compare the public queries, or the fields behind st->internal, with known values, another run or
 * a slow model. ReferenceInterpolator is that model for true peak. It carries its delay lines from
 * one call to the next, so it must get the same chunks in the same order as the state under test.
 */
#include "R128TestSignals.h"

#include <gtest/gtest.h>

#include <random>

using namespace r128test;

namespace
{
    // The interpolator tap by tap: a circular delay line per channel, one output phase after another.
    struct ReferenceInterpolator
    {
        // Rounded up so that the 49 taps fit: 13 slots at factor 4, 25 at factor 2. delay must
        // stay declared before lines, which is sized from it during initialisation.
        unsigned int factor, delay, channels, writeIndex = 0;
        std::vector<std::vector<std::pair<unsigned int, double>>> phases;
        std::vector<std::vector<float>> lines;

        ReferenceInterpolator (unsigned int f, unsigned int numChannels)
            : factor (f), delay ((49 + f - 1) / f), channels (numChannels), phases (f), lines (numChannels, std::vector<float> (delay))
        {
            // Tap j goes to phase j % f and reaches back j / f frames. At factor 4 the centre tap
            // 24 has coefficient 1 and lands in phase 0 at index 6. The other taps of phase 0 fall
            // on zeros of the sinc and are dropped, so that phase is the input 6 frames late.
            for (unsigned int j = 0; j < 49; ++j)
            {
                const double m = (double) j - 24.0;
                double c = std::abs (m) <= 1.0e-6 ? 1.0 : std::sin (m * pi / f) / (m * pi / f);
                c *= 0.5 * (1.0 - std::cos (2.0 * pi * j / 48.0));
                if (std::abs (c) > 1.0e-6)
                    phases[j % f].push_back ({ j / f, c });
            }
        }

        // The peak of the chunk, per channel.
        std::vector<double> process (const float* in, size_t frames)
        {
            // Only the peak starts afresh; the delay lines keep the end of the previous chunk,
            // which can still set the peak of this one.
            std::vector<double> peak (channels, 0.0);

            for (size_t i = 0; i < frames; ++i)
            {
                for (unsigned int c = 0; c < channels; ++c)
                {
                    lines[c][writeIndex] = in[i * channels + c];

                    for (const auto& phase : phases)
                    {
                        double acc = 0.0;
                        // Adding delay first keeps the unsigned subtraction from wrapping, since
                        // index is below delay. With writeIndex 0, delay 13 and index 12 this
                        // reads slot 1, the oldest sample.
                        for (const auto& [index, coefficient] : phase)
                            acc += lines[c][(writeIndex + delay - index) % delay] * coefficient;
                        // The sum is rounded to float before it is compared, because the test asks
                        // for exact equality and a double peak would differ in the last digits.
                        peak[c] = std::max (peak[c], (double) std::abs ((float) acc));
                    }
                }

                writeIndex = (writeIndex + 1) % delay;
            }

            return peak;
        }
    };

    // Energy of the n-th stored gating block, counted from the head of the list, or -1.0 when the
    // list is shorter than that.
    double storedBlockEnergy (const LoudnessR128State* st, size_t n)
    {
        auto* link = st->internal->blockList.head;
        for (size_t i = 0; i < n && link != nullptr; ++i)
            link = link->next;
        return link != nullptr ? link->energy : -1.0;
    }
}

TEST (LoudnessR128Input, TruePeakEqualsTheTapByTapInterpolator)
{
    const struct { unsigned long rate; unsigned int channels, factor; } cases[] = {
        { 44100, 2, 4 }, { 48000, 3, 4 }, { 48000, 1, 4 }, { 96000, 2, 2 }, { 176400, 5, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        StatePtr st (r128Init (c.channels, c.rate, R128_MODE_TRUE_PEAK, 0, 0));
        ASSERT_EQ (st->internal->interpolator->factor, c.factor);
        ReferenceInterpolator reference (c.factor, c.channels);

        std::mt19937 rng (c.rate + c.channels);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        // A length of 0 is allowed, so empty calls can turn up between the others.
        std::uniform_int_distribution<size_t> length (0, 9000);

        for (int call = 0; call < 30; ++call)
        {
            std::vector<float> audio (length (rng) * c.channels);
            // One call in three is 40 dB quieter, so a quiet chunk after a loud one shows whether
            // the interpolator's history crosses the call boundary.
            for (auto& v : audio)
                v = sample (rng) * (call % 3 == 0 ? 0.01f : 1.0f);

            const size_t frames = audio.size() / c.channels;
            ASSERT_EQ (r128AddFramesUnscaled (st.get(), audio.data(), frames), R128_SUCCESS);
            const auto expected = reference.process (audio.data(), frames);

            for (unsigned int ch = 0; ch < c.channels; ++ch)
            {
                double tp = 0.0, sp = 0.0;
                r128LastTruePeak (st.get(), ch, &tp);
                r128LastSamplePeak (st.get(), ch, &sp);
                // The phases give the input only after a delay, so a sample at the end of a chunk
                // may not have reached them yet. Taking the larger of both keeps the true peak
                // from reading below the sample peak.
                ASSERT_EQ (tp, std::max (expected[ch], sp)) << "call " << call << ", channel " << ch;
            }
        }
    }
}

TEST (LoudnessR128Input, PeaksOfAQuarterRateSine)
{
    // A full-scale sine at fs/4, 45 degrees off: samples at 0.7071, the crest between them.
    const struct { unsigned long rate; double truePeak; } cases[] = { { 48000, 0.996 }, { 96000, 1.0005 }, { 192000, 0.7071 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        StatePtr st (r128Init (1, c.rate, R128_MODE_TRUE_PEAK, 0, 0));
        // From 192 kHz up there is no interpolator, and the true peak is then the sample peak,
        // hence 0.7071 in the table.
        EXPECT_EQ (st->internal->interpolator == nullptr, c.rate >= 192000);
        const auto audio = sineSegments (1, (double) c.rate, (double) c.rate / 4.0, { { 0.5, 0.0 } }, pi / 4.0);
        ASSERT_EQ (feed (st.get(), audio, 2000), R128_SUCCESS);

        double sp = 0.0, tp = 0.0, lastMax = 0.0;
        r128SamplePeak (st.get(), 0, &sp);
        // The latest peak covers only the last call, long after the delay line has filled with the
        // sine, so the abrupt start of the signal has no part in it.
        r128LastTruePeak (st.get(), 0, &tp);
        r128LastTruePeakMax (st.get(), &lastMax);
        EXPECT_NEAR (sp, 0.7071, 1.0e-4);
        EXPECT_NEAR (tp, c.truePeak, 5.0e-4);
        EXPECT_EQ (lastMax, tp);
    }
}

TEST (LoudnessR128Input, PeakQueriesCheckModeAndChannel)
{
    StatePtr st (r128Init (1, 48000, 0x1F, 0, 0));
    double v = 0.0;
    EXPECT_EQ (r128TruePeak (st.get(), 0, &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LastTruePeak (st.get(), 0, &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LastTruePeakMax (st.get(), &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128SamplePeak (st.get(), 1, &v), R128_ERROR_INVALID_CHANNEL_INDEX);
    EXPECT_EQ (r128LastSamplePeak (st.get(), 1, &v), R128_ERROR_INVALID_CHANNEL_INDEX);

    StatePtr momentary (r128Init (1, 48000, R128_MODE_MOMENTARY, 0, 0));
    EXPECT_EQ (r128SamplePeak (momentary.get(), 0, &v), R128_ERROR_INVALID_MODE);
    EXPECT_EQ (r128LastSamplePeakMax (momentary.get(), &v), R128_ERROR_INVALID_MODE);
}

TEST (LoudnessR128Input, LatestAndRunningPeaks)
{
    StatePtr st (r128Init (2, 48000, R128_MODE_TRUE_PEAK, 0, 0));
    // Interleaved stereo: channel 0 gets 0.5 and -0.75, channel 1 gets -0.25 and 0.1, so the
    // running peaks are 0.75 and 0.25.
    const float loud[] = { 0.5f, -0.25f, -0.75f, 0.1f };
    const float quiet[] = { 0.1f, 0.2f, -0.1f, -0.05f };

    ASSERT_EQ (r128AddFramesUnscaled (st.get(), loud, 2), R128_SUCCESS);
    ASSERT_EQ (r128AddFramesUnscaled (st.get(), quiet, 2), R128_SUCCESS);

    double v = 0.0;
    r128SamplePeak (st.get(), 0, &v);
    EXPECT_EQ (v, 0.75);
    r128LastSamplePeak (st.get(), 0, &v);
    EXPECT_EQ (v, (double) 0.1f);
    r128LastSamplePeakMax (st.get(), &v);
    EXPECT_EQ (v, (double) 0.2f);

    // An empty call clears the latest peaks and leaves the running ones.
    ASSERT_EQ (r128AddFramesUnscaled (st.get(), nullptr, 0), R128_SUCCESS);
    r128LastSamplePeakMax (st.get(), &v);
    EXPECT_EQ (v, 0.0);
    r128LastTruePeakMax (st.get(), &v);
    EXPECT_EQ (v, 0.0);
    r128SamplePeak (st.get(), 1, &v);
    EXPECT_EQ (v, 0.25);
    r128TruePeak (st.get(), 0, &v);
    EXPECT_GE (v, 0.75);

    // The divisor scales what is tracked.
    const float big[] = { 3.0f, -1.0f };
    ASSERT_EQ (r128AddFrames (st.get(), big, 1, 4.0), R128_SUCCESS);
    r128LastSamplePeak (st.get(), 0, &v);
    EXPECT_EQ (v, 0.75);
}

TEST (LoudnessR128Input, ChunkingDoesNotChangeTheBlocks)
{
    // One call of 400 ms, 1-frame calls, or awkward sizes store the same gating blocks.
    const auto audio = programme (2, 48000, 1.2, 11);

    for (unsigned int sums : { 0u, 256u })
    {
        std::vector<double> first;

        // The first size passes the whole 1.2 s at once and serves as the reference. 4799 is one
        // frame short of the 100 ms hop and 333 does not divide it, so hops fall inside calls.
        for (size_t block : { (size_t) 57600, (size_t) 19200, (size_t) 1, (size_t) 4799, (size_t) 333 })
        {
            SCOPED_TRACE (testing::Message() << "calls of " << block << " frames, window sums " << sums);
            StatePtr st (r128Init (2, 48000, 0x1F, sums, 0));
            ASSERT_EQ (feed (st.get(), audio, block), R128_SUCCESS);
            // Blocks of 400 ms every 100 ms: (1200 - 400) / 100 + 1 = 9.
            ASSERT_EQ (st->internal->blockListSize, 9u);

            std::vector<double> energies;
            for (size_t i = 0; i < 9; ++i)
                energies.push_back (storedBlockEnergy (st.get(), i));

            if (first.empty())
                first = energies;
            else
                for (size_t i = 0; i < 9; ++i)
                    EXPECT_NEAR (energies[i], first[i], first[i] * 1.0e-12) << i;
        }
    }
}

TEST (LoudnessR128Input, ShortTermBlocksEvery100msAfterThreeSeconds)
{
    StatePtr st (r128Init (1, 48000, R128_MODE_RANGE, 0, 0));
    const auto audio = sineSegments (1, 48000, 1000.0, { { 3.3, -20.0 } });
    const auto& in = *st->internal;

    // Running totals are 143999, 144000, 148799, 148800 and 153600 frames. The first block is due
    // at exactly 3 s, 144000 frames, and each further one 4800 frames later, so the steps stop one
    // frame short and then add it.
    const struct { size_t frames, blocks; } steps[] = { { 143999, 0 }, { 1, 1 }, { 4799, 1 }, { 1, 2 }, { 4800, 3 } };
    size_t pos = 0;

    for (const auto& s : steps)
    {
        ASSERT_EQ (r128AddFramesUnscaled (st.get(), audio.data() + pos, s.frames), R128_SUCCESS);
        pos += s.frames;
        EXPECT_EQ (in.shortTermBlockListSize, s.blocks) << "after " << pos << " frames";
    }

    // The last step ended right on a block, which sets the counter back to 139200 rather than 0;
    // another 4800 frames then bring it to 144000 again.
    EXPECT_EQ (in.shortTermFrameCounter, 29 * 4800u);

    // Blocks under -70 LUFS are not stored.
    StatePtr quiet (r128Init (1, 48000, R128_MODE_RANGE, 0, 0));
    // By the -23.0 reading of a -20 dBFS tone, this one reads about -78. Four seconds would
    // otherwise give 11 blocks.
    ASSERT_EQ (feed (quiet.get(), sineSegments (1, 48000, 1000.0, { { 4.0, -75.0 } }), 4800), R128_SUCCESS);
    EXPECT_EQ (quiet->internal->shortTermBlockListSize, 0u);
}

TEST (LoudnessR128Input, WeightingSelection)
{
    // A 1 kHz sine at -20 dBFS: K-weighting reads -23.0, the 1 kHz-neutral weightings
    // -23.7 (they lack the K filter's +0.69 dB there), unweighted -23.7 at any frequency.
    const struct { int weighting; bool unweighted; double frequency, expected; } cases[] = {
        { 0, false, 1000.0, -23.0 }, { 3, false, 1000.0, -23.69 }, { 4, false, 1000.0, -23.69 },
        { 0, true, 1000.0, -23.69 }, { 0, true, 50.0, -23.69 }, { 2, true, 7000.0, -23.69 },
        { 2, false, 6300.0, -23.69 + 12.2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "weighting " << c.weighting << (c.unweighted ? " unweighted " : " ") << c.frequency);
        StatePtr st (r128Init (1, 48000, R128_MODE_MOMENTARY, 0, 0));
        // Both settings come before the first frame, so the window holds audio filtered in one way
        // only. The case with weighting 2 and the unweighted flag shows that the flag wins: 7 kHz
        // reads flat, while weighting 2 alone adds 12.2 dB at 6.3 kHz.
        r128SetWeighting (st.get(), c.weighting);
        r128SetUnweighted (st.get(), c.unweighted ? 1 : 0);
        ASSERT_EQ (feed (st.get(), sineSegments (1, 48000, c.frequency, { { 2.0, -20.0 } }), 1000), R128_SUCCESS);

        double m = 0.0;
        ASSERT_EQ (r128LoudnessWindowStatus (st.get(), &m, SIZE_MAX), R128_SUCCESS);
        EXPECT_NEAR (m, c.expected, 0.02);
    }

    // Full scale unweighted: 10 log10 (0.5) - 0.691.
    StatePtr st (r128Init (1, 44100, R128_MODE_MOMENTARY, 0, 0));
    r128SetUnweighted (st.get(), 1);
    ASSERT_EQ (feed (st.get(), sineSegments (1, 44100, 3000.0, { { 1.0, 0.0 } }), 4096), R128_SUCCESS);
    double m = 0.0;
    r128LoudnessWindowStatus (st.get(), &m, SIZE_MAX);
    EXPECT_NEAR (m, -3.70, 0.005);
}

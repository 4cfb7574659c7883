// Integrated loudness, loudness range and sample peak against the reference C library
// (a test-only oracle). True peak is not compared: its interpolator is not ours. The
// library takes a short-term block for the loudness range every second where we take
// one every 100 ms, so ranges are compared only on noise that holds each level
// for many seconds, where both samplings find the same percentiles.

#include "R128TestSignals.h"

#include <gtest/gtest.h>

#include <stddef.h>

// Both headers name the dual-mono channel code: keep the library's names apart.
namespace oracle
{
    // C linkage ignores the enclosing namespace, so the functions declared here still bind to the
    // library's plain symbols. The standard header the library needs is included above, outside
    // the namespace, so that its guard keeps those declarations from landing in oracle.
    extern "C"
    {
        #include <ebur128.h>
    }
}

using namespace r128test;
using namespace oracle;

namespace
{
    // Owns one library state and frees it at the end of the scope, also when an ASSERT leaves the
    // test early. Copying is deleted because two owners would destroy the same state.
    struct Oracle
    {
        ebur128_state* st = nullptr;

        Oracle (unsigned int channels, unsigned long rate, int mode) : st (ebur128_init (channels, rate, mode)) {}
        ~Oracle() { ebur128_destroy (&st); }
        Oracle (const Oracle&) = delete;
        Oracle& operator= (const Oracle&) = delete;
    };

    struct Signal
    {
        const char* name;
        unsigned int channels;
        unsigned long rate;
        std::vector<float> audio;
        // Allowed difference in LU; a value of zero or less leaves the range out of the
        // comparison, as for the programme signal.
        double rangeTolerance;
    };

    std::vector<float> whiteNoise (unsigned int channels, double rate, double seconds, double dbfs, std::uint32_t seed)
    {
        std::mt19937 rng (seed);
        // The standard deviation is the gain, so dbfs is an RMS level here and single samples go
        // well above it. Samples are drawn one by one across the channels, which makes the
        // channels independent.
        std::normal_distribution<double> noise (0.0, dbToGain (dbfs));
        std::vector<float> out ((size_t) (rate * seconds) * channels);
        for (auto& v : out)
            v = (float) noise (rng);
        return out;
    }
}

TEST (LoudnessR128Oracle, MatchesTheReferenceLibrary)
{
    const Signal signals[] = {
        { "stereo white noise 44.1 kHz", 2, 44100, whiteNoise (2, 44100, 20.0, -20.0, 1), 0.05 },
        { "stereo programme 48 kHz", 2, 48000, programme (2, 48000, 60.0, 2), -1.0 },
        { "stereo stepped noise 48 kHz", 2, 48000, steppedNoise (2, 48000, { { 12.0, -38.0 }, { 15.0, -30.0 }, { 12.0, -24.0 }, { 15.0, -18.0 }, { 12.0, -30.0 } }, 6), 0.2 },
        { "mono stepped noise 96 kHz", 1, 96000, steppedNoise (1, 96000, { { 12.0, -38.0 }, { 15.0, -30.0 }, { 12.0, -24.0 }, { 15.0, -18.0 }, { 12.0, -30.0 } }, 4), 0.2 },
        { "5.0 stepped noise", 5, 48000, steppedNoise (5, 48000, { { 12.0, -38.0 }, { 15.0, -30.0 }, { 12.0, -24.0 }, { 15.0, -18.0 }, { 12.0, -30.0 } }, 5), 0.2 },
    };

    for (const auto& s : signals)
    {
        for (bool histogram : { false, true })
        {
            SCOPED_TRACE (testing::Message() << s.name << (histogram ? ", histogram" : ", list"));
            StatePtr ours (r128Init (s.channels, s.rate, 0x1F | (histogram ? R128_MODE_HISTOGRAM : 0), 0, 0));
            Oracle theirs (s.channels, s.rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK
                                                    | (histogram ? EBUR128_MODE_HISTOGRAM : 0));
            ASSERT_NE (theirs.st, nullptr);

            // Same channel map on both sides (the defaults differ for five channels).
            for (unsigned int c = 0; c < s.channels; ++c)
            {
                int code = 0;
                r128GetChannel (ours.get(), c, &code);
                // The code goes over unchanged, which relies on both headers giving the channels
                // the same numbers. It is set before any audio so that no block is stored under
                // another map.
                ebur128_set_channel (theirs.st, c, code);
            }

            const size_t frames = s.audio.size() / s.channels;
            // 3000 frames is not a multiple of the 100 ms hop at these rates (4410, 4800 or 9600
            // frames), so hops also fall inside calls.
            for (size_t pos = 0; pos < frames; pos += 3000)
            {
                const size_t n = std::min<size_t> (3000, frames - pos);
                ASSERT_EQ (r128AddFramesUnscaled (ours.get(), s.audio.data() + pos * s.channels, n), R128_SUCCESS);
                ASSERT_EQ (ebur128_add_frames_float (theirs.st, s.audio.data() + pos * s.channels, n), EBUR128_SUCCESS);
            }

            double expected = 0.0;
            ebur128_loudness_global (theirs.st, &expected);
            // The same tight bound applies in histogram mode, so both sides have to sort block
            // energies into matching bins.
            EXPECT_NEAR (integrated (ours.get()), expected, 1.0e-6);

            ebur128_loudness_range (theirs.st, &expected);
            if (s.rangeTolerance > 0.0)
            {
                EXPECT_NEAR (range (ours.get()), expected, s.rangeTolerance);
            }

            double ourThreshold = 0.0;
            ebur128_relative_threshold (theirs.st, &expected);
            r128RelativeThreshold (ours.get(), &ourThreshold);
            EXPECT_NEAR (ourThreshold, expected, 1.0e-6);

            ebur128_loudness_momentary (theirs.st, &expected);
            double m = 0.0;
            r128LoudnessWindowStatus (ours.get(), &m, SIZE_MAX);
            EXPECT_NEAR (m, expected, 1.0e-6);

            ebur128_loudness_shortterm (theirs.st, &expected);
            r128LoudnessShortTermStatus (ours.get(), &m, SIZE_MAX);
            EXPECT_NEAR (m, expected, 1.0e-6);

            for (unsigned int c = 0; c < s.channels; ++c)
            {
                double peak = 0.0;
                ebur128_sample_peak (theirs.st, c, &expected);
                r128SamplePeak (ours.get(), c, &peak);
                // Exact, because a sample peak is the magnitude of an input float with no
                // filtering in between.
                EXPECT_EQ (peak, expected) << "channel " << c;
            }
        }
    }
}

/*
 * Measures the weighting filters by their magnitude response and by running signals through them.
 * Designs are compared with published curves, with the 48 kHz design of the same weighting or with
 * hand-computed coefficients, and then processed to check decay, agreement between the planar and
 * interleaved forms, and refusal of bad input. A holder has to be prepared before it processes;
 * setType then swaps the weighting while keeping channels and rate, and the filter memory runs on
 * from call to call until reset.
 */
#include "zyv_loudness/measurement/r128/LoudnessEcma418Tables.h"
#include "zyv_loudness/measurement/r128/LoudnessWeightingDesigns.h"
#include "zyv_loudness/measurement/r128/LoudnessWeightingFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace
{
    constexpr double allRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

    double db (double linear) { return 20.0 * std::log10 (linear); }

    // The ITU-R 468 weighting curve in dB, from the standard's closed form.
    double itu468Curve (double f)
    {
        // Even powers of f form the real part of the denominator and odd powers the imaginary
        // part, so sqrt (h1 * h1 + h2 * h2) is its magnitude.
        const double h1 = -4.737338981378384e-24 * std::pow (f, 6) + 2.043828333606125e-15 * std::pow (f, 4)
                        - 1.363894795463638e-07 * f * f + 1.0;
        const double h2 = 1.306612257412824e-19 * std::pow (f, 5) - 2.118150887518656e-11 * std::pow (f, 3)
                        + 5.559488023498642e-04 * f;
        // The 18.2 dB offset brings 1 kHz to about 0 dB: there the fraction is 0.1246 / 1.0176 =
        // 0.1225, or -18.24 dB.
        return 18.2 + db (1.246332637532143e-4 * f / std::sqrt (h1 * h1 + h2 * h2));
    }

    bool sectionIsStable (const LoudnessContourIIR::Section& s)
    {
        // Both poles of z^2 + a1 * z + a2 lie inside the unit circle exactly when these two
        // conditions hold. With a1 = -0.5 and a2 = 0 the poles are 0.5 and 0, and 0.5 < 1 passes.
        return std::abs (s.a2) < 1.0 && std::abs (s.a1) < 1.0 + s.a2;
    }

    // Runs a unit impulse through a prepared holder; true when the tail has died away and stayed finite.
    bool impulseDecays (LoudnessWeightingFilter& f, double rate)
    {
        std::vector<double> x ((size_t) (rate * 4.0), 0.0), y (x.size());
        x[0] = 1.0;
        f.process (0, x.data(), y.data(), (int) x.size(), 1.0);

        double tail = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            // std::max would drop a NaN here, because comparing with one is false, so non-finite
            // samples need their own test.
            if (! std::isfinite (y[i]))
                return false;
            if (i > y.size() - (size_t) (rate / 10.0))
                tail = std::max (tail, std::abs (y[i]));
        }

        return tail < 1.0e-6;
    }
}

TEST (LoudnessWeightingFilter, KWeightingGainAt1kHz)
{
    LoudnessKWeightingFilter normalised, plain;
    normalised.prepare (2, true, 48000.0);
    plain.prepare (2, false, 48000.0);

    EXPECT_NEAR (normalised.getMagnitude (1000.0), 1.0, 1.0e-12);
    EXPECT_NEAR (plain.getMagnitude (1000.0), 1.084, 0.001);

    // The BS.1770 coefficients at 48 kHz.
    const double b[] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    const double a[] = { -1.69065929318241, 0.73248077421585 };
    const double rb[] = { 1.0, -2.0, 1.0 };
    const double ra[] = { -1.99004745483398, 0.99007225036621 };
    // Multiplying the two second-order polynomials gives five coefficients. The leading 1 of each
    // denominator is left out of a and ra, so a[0] is the z^-1 term. As an example, expectedB[1] =
    // 1.53512 * -2 - 2.69170 = -5.76195.
    const double expectedB[] = { b[0], b[0] * rb[1] + b[1], b[0] * rb[2] + b[1] * rb[1] + b[2], b[1] * rb[2] + b[2] * rb[1], b[2] };
    const double expectedA[] = { 1.0, a[0] + ra[0], a[1] + a[0] * ra[0] + ra[1], a[0] * ra[1] + a[1] * ra[0], a[1] * ra[1] };

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (plain.getB()[i], expectedB[i], 1.0e-7) << i;
        EXPECT_NEAR (plain.getA()[i], expectedA[i], 1.0e-7) << i;
    }
}

TEST (LoudnessWeightingFilter, CascadeMagnitudeAndClamping)
{
    LoudnessContourIIR iir;
    // One section with a single pole, H = 1 / (1 - 0.5 z^-1). At 0 Hz z is 1 and the gain is 1 /
    // 0.5 = 2; at Nyquist z is -1 and it is 1 / 1.5 = 2/3. Frequencies outside that range are
    // clamped to its ends.
    iir.design (1, { { 1.0, 0.0, 0.0, -0.5, 0.0 } }, 48000.0);

    EXPECT_NEAR (iir.getMagnitude (0.0), 2.0, 1.0e-12);
    EXPECT_NEAR (iir.getMagnitude (24000.0), 2.0 / 3.0, 1.0e-12);
    EXPECT_EQ (iir.getMagnitude (-100.0), iir.getMagnitude (0.0));
    EXPECT_EQ (iir.getMagnitude (30000.0), iir.getMagnitude (24000.0));

    LoudnessContourIIR empty;
    EXPECT_EQ (empty.getMagnitude (1000.0), 1.0);
}

TEST (LoudnessWeightingFilter, ReferenceGainsOfEachWeighting)
{
    LoudnessWeightingFilter f;

    ASSERT_TRUE (f.prepare (1, LoudnessWeightingFilter::kWeighting, true, 44100.0));
    EXPECT_NEAR (f.getMagnitude (1000.0), 1.0, 1.0e-12);

    for (double rate : allRates)
    {
        SCOPED_TRACE (rate);
        ASSERT_TRUE (f.prepare (1, LoudnessWeightingFilter::aWeighting, false, rate));
        EXPECT_NEAR (db (f.getMagnitude (1000.0)), 0.0, 1.0e-9);
        ASSERT_TRUE (f.setType (LoudnessWeightingFilter::cWeighting));
        EXPECT_NEAR (db (f.getMagnitude (1000.0)), 0.0, 1.0e-9);
        ASSERT_TRUE (f.setType (LoudnessWeightingFilter::itu468));
        // The 468 curve is tied down at its peak of 12.2 dB at 6.3 kHz, not at 1 kHz like the A
        // and C curves.
        EXPECT_NEAR (db (f.getMagnitude (6300.0)), 12.2, 1.0e-6);
    }

    // Below a few kHz the matched-pole A- and C-weightings follow IEC 61672.
    const struct { double f, a, c; } iec[] = {
        { 31.5, -39.4, -3.0 }, { 63.0, -26.2, -0.8 }, { 125.0, -16.1, -0.2 }, { 250.0, -8.6, 0.0 },
        { 500.0, -3.2, 0.0 }, { 2000.0, 1.2, -0.2 },
    };

    for (const auto& p : iec)
    {
        SCOPED_TRACE (p.f);
        f.prepare (1, LoudnessWeightingFilter::aWeighting, false, 48000.0);
        EXPECT_NEAR (db (f.getMagnitude (p.f)), p.a, 0.15);
        f.setType (LoudnessWeightingFilter::cWeighting);
        EXPECT_NEAR (db (f.getMagnitude (p.f)), p.c, 0.15);
    }
}

TEST (LoudnessWeightingFilter, Itu468FollowsTheStandardCurveAtEveryRate)
{
    // Checked at the standard's table frequencies below 0.4 fs: the lower rates fall off
    // towards Nyquist. The prototypes reach 0.31 dB at 12.5 kHz at 44.1 kHz, hence 0.35.
    // The mended 32 and 176.4 kHz rows also match the 48 kHz response.
    const double frequencies[] = { 31.5, 63, 100, 200, 400, 800, 1000, 2000, 3150, 4000, 5000,
                                   6300, 7100, 8000, 9000, 10000, 12500, 14000, 16000 };
    LoudnessContourIIR reference, iir;
    designItu468 (reference, 1, 48000.0);

    for (double rate : allRates)
    {
        SCOPED_TRACE (rate);
        designItu468 (iir, 1, rate);
        ASSERT_EQ (iir.getSections().size(), 5u);

        for (const auto& s : iir.getSections())
            EXPECT_TRUE (sectionIsStable (s));

        for (double f : frequencies)
        {
            // Relies on the ascending list: at 22050 Hz the limit is 8820 Hz, so 8000 is the last
            // frequency checked.
            if (f > 0.4 * rate)
                break;

            EXPECT_NEAR (db (iir.getMagnitude (f)), itu468Curve (f), 0.35) << f << " Hz";

            if (rate == 32000.0 || rate == 176400.0)
            {
                EXPECT_NEAR (db (iir.getMagnitude (f)), db (reference.getMagnitude (f)), 0.3) << f << " Hz";
            }
        }
    }
}

TEST (LoudnessWeightingFilter, Ecma418TablesFollowTheEarCurve)
{
    const struct { double f, db; } curve[] = {
        { 20, -24.2 }, { 31.5, -20.3 }, { 63, -14.6 }, { 125, -9.6 }, { 250, -5.7 }, { 500, -1.3 },
        { 1000, 0.1 }, { 2000, 1.4 }, { 3150, 5.3 }, { 4000, 6.5 }, { 5000, 3.8 }, { 6300, -3.1 },
        { 8000, -8.9 }, { 10000, -10.0 }, { 12500, -10.4 }, { 16000, -15.0 }, { 20000, -22.9 },
    };

    LoudnessContourIIR reference, iir;
    designEcma418 (reference, 1, 48000.0);
    ASSERT_EQ (reference.getSections().size(), (size_t) loudnessEcma418NumSections);

    for (const auto& p : curve)
        EXPECT_NEAR (db (reference.getMagnitude (p.f)), p.db, 0.1) << p.f << " Hz";

    // The fixed sections of the 48 kHz table.
    const auto& s = reference.getSections();
    // Exact equality holds only while the table's numbers reach the sections without any
    // arithmetic that rounds.
    EXPECT_EQ (s[0].b0, 0.996366276808);
    EXPECT_EQ (s[1].a2, 0.976153584649);
    EXPECT_EQ (s[21].b1, 0.484412016276);

    for (double rate : allRates)
    {
        SCOPED_TRACE (rate);
        designEcma418 (iir, 2, rate);

        for (const auto& section : iir.getSections())
            EXPECT_TRUE (sectionIsStable (section));

        // Stays clear of Nyquist at low rates: the sweep ends at 9922.5 Hz for 22050 Hz, at 14400
        // Hz for 32 kHz, and at 16 kHz from 44.1 kHz up.
        const double top = std::min (16000.0, 0.45 * rate);
        for (double f = 20.0; f <= top; f *= std::pow (2.0, 1.0 / 12.0))
            EXPECT_NEAR (db (iir.getMagnitude (f)), db (reference.getMagnitude (f)), 0.5) << f << " Hz";
    }
}

TEST (LoudnessWeightingFilter, EveryWeightingIsFiniteAndStableAtEveryRate)
{
    for (double rate : allRates)
    {
        for (int w = 0; w < LoudnessWeightingFilter::numWeightings; ++w)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, weighting " << w);
            LoudnessWeightingFilter f;
            ASSERT_TRUE (f.prepare (1, w, false, rate));
            EXPECT_EQ (f.getType(), w);

            for (double freq = 10.0; freq < rate / 2; freq *= 1.5)
                EXPECT_TRUE (std::isfinite (f.getMagnitude (freq)));

            // A holder that was not prepared would leave the output at zero and pass, which is why
            // prepare is asserted first.
            EXPECT_TRUE (impulseDecays (f, rate));
        }
    }
}

TEST (LoudnessWeightingFilter, NearestStandardRate)
{
    // Rates go to the nearest table entry and a tie goes to the lower one: 27025 is halfway
    // between 22050 and 32000 and gives 0, while 27026 gives 1. Rates beyond either end take the
    // first or last entry.
    const struct { double rate; int index; } cases[] = {
        { 8000.0, 0 }, { 22050.0, 0 }, { 27025.0, 0 }, { 27026.0, 1 }, { 46050.0, 2 }, { 46051.0, 3 },
        { 176400.0, 6 }, { 184200.0, 6 }, { 2822400.0, 7 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (getNearestStandardRateIndex (c.rate), c.index) << c.rate;

    // 46,050 Hz designs with the 44.1 kHz table.
    LoudnessContourIIR a, b;
    designEcma418 (a, 1, 46050.0);
    designEcma418 (b, 1, 44100.0);
    EXPECT_EQ (a.getSections()[5].b0, b.getSections()[5].b0);
}

TEST (LoudnessWeightingFilter, InvalidPreparationLeavesAnEmptyHolder)
{
    const struct { int channels, weighting; double rate; } cases[] = { { 1, 5, 48000.0 }, { 0, 0, 48000.0 }, { 1, 1, 0.0 }, { 1, -1, 48000.0 } };

    for (const auto& c : cases)
    {
        LoudnessWeightingFilter f;
        // A good preparation comes first so that the failed one has something to clear; a holder
        // that kept its old design would fail the checks below.
        ASSERT_TRUE (f.prepare (1, 0, false, 48000.0));
        EXPECT_FALSE (f.prepare (c.channels, c.weighting, false, c.rate));
        EXPECT_EQ (f.getNumChannels(), 0);
        EXPECT_EQ (f.getSampleRate(), 0.0);
        EXPECT_FALSE (f.setType (1));

        const float in[4] = { 1.0f, 0.5f, -0.5f, 0.25f };
        // Neither processing form may write for an empty holder, so every 7 has to survive.
        float out[4] = { 7.0f, 7.0f, 7.0f, 7.0f };
        f.process (0, in, out, 4, 1.0);
        f.processInterleaved (in, out, 4, 1.0);
        for (float v : out)
            EXPECT_EQ (v, 7.0f);
    }
}

TEST (LoudnessWeightingFilter, ProcessingFormsAgreeAndResetRepeats)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const int frames = 1500, channels = 3;
    std::vector<float> interleaved ((size_t) (frames * channels));
    for (auto& v : interleaved)
        v = dist (rng);

    for (int w = 0; w < LoudnessWeightingFilter::numWeightings; ++w)
    {
        SCOPED_TRACE (w);
        LoudnessWeightingFilter a, b;
        a.prepare (channels, w, false, 44100.0);
        b.prepare (channels, w, false, 44100.0);

        std::vector<double> viaInterleaved (interleaved.size());
        a.processInterleaved (interleaved.data(), viaInterleaved.data(), frames, 2.0);

        for (int c = 0; c < channels; ++c)
        {
            std::vector<double> planarIn ((size_t) frames), planarOut ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                planarIn[(size_t) i] = interleaved[(size_t) (i * channels + c)];

            // Two halves through the double form: the memory carries across calls.
            b.process (c, planarIn.data(), planarOut.data(), 700, 2.0);
            b.process (c, planarIn.data() + 700, planarOut.data() + 700, frames - 700, 2.0);

            // Compared for exact equality: both forms have to arrive at the same doubles, not
            // merely close ones.
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ (planarOut[(size_t) i], viaInterleaved[(size_t) (i * channels + c)]) << "channel " << c << ", frame " << i;
        }

        std::vector<float> floatOut (interleaved.size());
        // Clears the memory left by the first run; without it the second pass would start from the
        // old tail and differ.
        a.reset();
        a.processInterleaved (interleaved.data(), floatOut.data(), frames, 2.0);
        // The float output has to equal the double result rounded once, at the very end.
        for (size_t i = 0; i < floatOut.size(); ++i)
            ASSERT_EQ (floatOut[i], (float) viaInterleaved[i]) << i;

        // A bad channel index, divisor 0 or no frames write nothing.
        float out[2] = { 7.0f, 7.0f };
        a.process (channels, interleaved.data(), out, 2, 1.0);
        a.process (0, interleaved.data(), out, 2, 0.0);
        a.process (0, interleaved.data(), out, 0, 1.0);
        EXPECT_EQ (out[0], 7.0f);
    }
}

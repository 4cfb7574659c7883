/*
 * Designs biquad sections and measures them: the complex response is evaluated at a chosen
 * frequency, and its level in decibels is compared with the value the shape's formula gives. Where
 * an input limit is under test, two designs with different inputs are compared coefficient by
 * coefficient instead. The last two tests run samples through the sections, against a recursion
 * written out in the test and against the response function, so design, response and processing
 * have to agree with each other.
 */
#include "zyv_common/dsp/BiquadDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The response function takes an angle in radians per sample, so f in hertz becomes 2 pi f / fs.
// At f = fs / 2 that is pi, the highest angle that makes sense here.
double magnitudeDb (const BiquadSection& s, double fs, double f)
{
    return 20.0 * std::log10 (std::abs (getComplexResponse (s, 2.0 * pi * f / fs)));
}

double magnitudeDb (const BiquadSectionFloat& s, double fs, double f)
{
    return 20.0 * std::log10 (std::abs (getComplexResponse (s, 2.0 * pi * f / fs)));
}

// EXPECT_DOUBLE_EQ allows only a few units in the last place, so two designs pass when they used
// the same effective parameters, not merely similar ones.
void expectSameCoefficients (const BiquadSection& a, const BiquadSection& b)
{
    EXPECT_DOUBLE_EQ (a.b0, b.b0);
    EXPECT_DOUBLE_EQ (a.b1, b.b1);
    EXPECT_DOUBLE_EQ (a.b2, b.b2);
    EXPECT_DOUBLE_EQ (a.a1, b.a1);
    EXPECT_DOUBLE_EQ (a.a2, b.a2);
}

struct ButterworthCase
{
    int order;
    bool firstOrder;
    // Expected Q values; the size of the list is also the expected section count.
    std::vector<float> q;
};

struct DesignCase
{
    const char* name;
    // Two functions per row, because a std::function has one fixed signature and cannot hold a
    // generic lambda for both section types.
    std::function<void (BiquadSection&, double)> designDouble;
    std::function<void (BiquadSectionFloat&, double)> designFloat;
    double frequency;  // where the expectation is checked
    double expectedDb; // from the shape's formula
};
} // namespace

TEST (BiquadDesign, ButterworthLayoutPerOrder)
{
    // Each Q is 1 / (2 cos angle) of a pole pair. Order 4 has pairs at 22.5 and 67.5 degrees,
    // giving 0.5412 and 1.30656; order 3 has one real pole, hence firstOrder, and a pair at 60
    // degrees, giving 1.0. Orders of zero and below give no sections.
    const ButterworthCase cases[] = {
        { -2, false, {} },
        { 0, false, {} },
        { 1, true, {} },
        { 2, false, { 0.70711f } },
        { 3, true, { 1.0f } },
        { 4, false, { 0.54120f, 1.30656f } },
        { 6, false, { 0.51764f, 0.70711f, 1.93185f } },
        { 8, false, { 0.50980f, 0.60134f, 0.89998f, 2.56292f } },
    };

    for (const auto& c : cases)
    {
        // The outputs start with values the function must replace: a count of -1 and the opposite
        // of the expected flag. An output left unwritten therefore fails.
        float q[4] = { 0.707f, 0.707f, 0.707f, 0.707f };
        int count = -1;
        bool firstOrder = ! c.firstOrder;
        computeButterworthQ (c.order, q, count, firstOrder);

        SCOPED_TRACE (c.order);
        EXPECT_EQ (firstOrder, c.firstOrder);
        ASSERT_EQ (count, static_cast<int> (c.q.size()));

        // Entries beyond the count must still hold the 0.707 they started with.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR (q[k], k < c.q.size() ? c.q[k] : 0.707f, 1.0e-4f) << "section " << k;
    }
}

// Order 12 would take six second-order sections, but the caller's array has room for four, so the
// count has to stop there.
TEST (BiquadDesign, ButterworthNeverWritesPastFourSections)
{
    float q[4] = { 0.707f, 0.707f, 0.707f, 0.707f };
    int count = 0;
    bool firstOrder = true;
    computeButterworthQ (12, q, count, firstOrder);
    EXPECT_EQ (count, 4);
    EXPECT_FALSE (firstOrder);
}

TEST (BiquadDesign, MagnitudesFollowTheirFormulasAtCommonRates)
{
    const float f = 1000.0f;
    // The expected levels follow from the shapes: a first-order corner is at -3.01 dB, a Q of 2.5
    // gives 7.96 dB at the corner, and a 9 dB shelf is at 4.5 dB there. Pass-band and plateau rows
    // are checked at 1 or 2 Hz, far enough below 1000 Hz for the curve to have settled.
    const DesignCase cases[] = {
        { "first-order low-pass at corner", [=] (auto& s, double fs) { designFirstOrderLowPass (s, fs, f); },
          [=] (auto& s, double fs) { designFirstOrderLowPass (s, fs, f); }, f, -10.0 * std::log10 (2.0) },
        { "first-order high-pass at corner", [=] (auto& s, double fs) { designFirstOrderHighPass (s, fs, f); },
          [=] (auto& s, double fs) { designFirstOrderHighPass (s, fs, f); }, f, -10.0 * std::log10 (2.0) },
        { "low-pass at corner is Q", [=] (auto& s, double fs) { designLowPass (s, fs, f, 2.5f); },
          [=] (auto& s, double fs) { designLowPass (s, fs, f, 2.5f); }, f, 20.0 * std::log10 (2.5) },
        { "low-pass passes DC", [=] (auto& s, double fs) { designLowPass (s, fs, f, 0.707f); },
          [=] (auto& s, double fs) { designLowPass (s, fs, f, 0.707f); }, 1.0, 0.0 },
        { "high-pass at corner is Q", [=] (auto& s, double fs) { designHighPass (s, fs, f, 0.5412f); },
          [=] (auto& s, double fs) { designHighPass (s, fs, f, 0.5412f); }, f, 20.0 * std::log10 (0.5412) },
        { "peak at centre is its gain", [=] (auto& s, double fs) { designPeak (s, fs, f, 1.4f, -7.5f); },
          [=] (auto& s, double fs) { designPeak (s, fs, f, 1.4f, -7.5f); }, f, -7.5 },
        { "band-pass at centre is unity", [=] (auto& s, double fs) { designBandPass (s, fs, f, 3.0f); },
          [=] (auto& s, double fs) { designBandPass (s, fs, f, 3.0f); }, f, 0.0 },
        { "low shelf at corner is half its gain", [=] (auto& s, double fs) { designLowShelf (s, fs, f, 1.0f, 9.0f); },
          [=] (auto& s, double fs) { designLowShelf (s, fs, f, 1.0f, 9.0f); }, f, 4.5 },
        { "low shelf below is its gain", [=] (auto& s, double fs) { designLowShelf (s, fs, f, 1.0f, 9.0f); },
          [=] (auto& s, double fs) { designLowShelf (s, fs, f, 1.0f, 9.0f); }, 2.0, 9.0 },
        { "high shelf at corner is half its gain", [=] (auto& s, double fs) { designHighShelf (s, fs, f, 0.5f, -12.0f); },
          [=] (auto& s, double fs) { designHighShelf (s, fs, f, 0.5f, -12.0f); }, f, -6.0 },
    };

    // The expected levels do not change with the rate, so the corner has to land on f itself at
    // each of them.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (fs));
            BiquadSection section;
            c.designDouble (section, fs);
            EXPECT_NEAR (magnitudeDb (section, fs, c.frequency), c.expectedDb, 0.01);

            BiquadSectionFloat single;
            c.designFloat (single, fs);
            EXPECT_NEAR (magnitudeDb (single, fs, c.frequency), c.expectedDb, 0.01);
        }

        BiquadSection notch;
        // A notch has no finite level at its centre, so it gets an upper bound here instead of a
        // table row. Far below the centre it must pass the signal unchanged.
        designNotch (notch, fs, f, 2.0f);
        EXPECT_LT (magnitudeDb (notch, fs, f), -100.0);
        EXPECT_NEAR (magnitudeDb (notch, fs, 20.0), 0.0, 0.01);

        BiquadSection highShelf;
        designHighShelf (highShelf, fs, f, 0.5f, -12.0f);
        // The plateau is read at half the sample rate, which moves with fs and so cannot be a
        // fixed frequency in the table.
        EXPECT_NEAR (magnitudeDb (highShelf, fs, fs / 2.0), -12.0, 0.01);
    }
}

// A designer may write coefficients only. The blend settings and the filter memory have to
// survive, so that a section can be redesigned while it is running.
TEST (BiquadDesign, DesignersTouchOnlyTheCoefficients)
{
    BiquadSection section;
    section.wet = true;
    section.wetMix = 0.3;
    designPeak (section, 48000.0, 500.0f, 1.0f, 3.0f);
    EXPECT_TRUE (section.wet);
    EXPECT_DOUBLE_EQ (section.wetMix, 0.3);

    BiquadSectionFloat single;
    single.z1 = 0.25f;
    single.z2 = -0.5f;
    designLowPass (single, 48000.0, 500.0f, 1.0f);
    EXPECT_EQ (single.z1, 0.25f);
    EXPECT_EQ (single.z2, -0.5f);
}

TEST (BiquadDesign, DegenerateQAndShelfSlopesAreLimited)
{
    // A Q of 0 or -3 must act like 0.0001. Q ends up in a denominator, so an unlimited zero would
    // give infinite or NaN coefficients.
    BiquadSection floorQ, zeroQ, negativeQ;
    designPeak (floorQ, 48000.0, 1000.0f, 0.0001f, 6.0f);
    designPeak (zeroQ, 48000.0, 1000.0f, 0.0f, 6.0f);
    designPeak (negativeQ, 48000.0, 1000.0f, -3.0f, 6.0f);
    expectSameCoefficients (zeroQ, floorQ);
    expectSameCoefficients (negativeQ, floorQ);
    EXPECT_TRUE (std::isfinite (zeroQ.b0) && std::isfinite (zeroQ.a1) && std::isfinite (zeroQ.a2));

    BiquadSection minimumSlope, zeroSlope;
    designLowShelf (minimumSlope, 48000.0, 200.0f, 0.01f, 6.0f);
    designLowShelf (zeroSlope, 48000.0, 200.0f, 0.0f, 6.0f);
    expectSameCoefficients (zeroSlope, minimumSlope);

    // At 0 dB the largest slope that keeps the design real is 800.
    BiquadSection maximumSlope, hugeSlope;
    designHighShelf (maximumSlope, 48000.0, 2000.0f, 800.0f, 0.0f);
    designHighShelf (hugeSlope, 48000.0, 2000.0f, 1.0e6f, 0.0f);
    expectSameCoefficients (hugeSlope, maximumSlope);

    // The slope that keeps the design real depends on the gain, so a slope of 50 is tried with
    // cut, flat and boost.
    for (const float gain : { -24.0f, 0.0f, 18.0f })
    {
        BiquadSection steep;
        designLowShelf (steep, 48000.0, 300.0f, 50.0f, gain);
        EXPECT_TRUE (std::isfinite (steep.b0) && std::isfinite (steep.b1) && std::isfinite (steep.a2)) << gain;
    }
}

TEST (BiquadDesign, FrequencyAndQLimits)
{
    // The upper limit is a fraction of half the sample rate: 22050 * 0.98 = 21609. It wins over
    // the 20 Hz floor, so at a rate of 20 even 5 Hz becomes 9.8. A rate of zero leaves the
    // frequency alone, and a fraction of 2.0 is cut to 0.999.
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (30000.0f, 44100.0, 0.98f), 21609.0f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (5.0f, 44100.0, 0.98f), 20.0f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (1000.0f, 44100.0, 0.98f), 1000.0f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (5.0f, 20.0, 0.98f), 9.8f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (15.0f, 20.0, 0.98f), 9.8f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (30000.0f, 0.0, 0.98f), 30000.0f);
    EXPECT_FLOAT_EQ (clampNormalizedFrequency (30000.0f, 48000.0, 2.0f), 24000.0f * 0.999f);

    struct QCase { bool adaptive; float q; float gainDb; float expected; };
    // Adaptive mode raises Q with the size of the gain, whatever its sign: 1.0 becomes 10 at both
    // 26 and -26 dB. At 0 dB it leaves 3.0 alone. The fixed rows show the range, with 50 cut to 20
    // and 0.05 raised to 0.2.
    const QCase cases[] = {
        { true, 0.2f, 60.0f, 20.0f },
        { true, 1.0f, 26.0f, 10.0f },
        { true, 1.0f, -26.0f, 10.0f },
        { true, 3.0f, 0.0f, 3.0f },
        { false, 1.0f, 26.0f, 1.0f },
        { false, 50.0f, 0.0f, 20.0f },
        { false, 0.05f, 0.0f, 0.2f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (limitBandQ (c.adaptive, c.q, c.gainDb), c.expected, 1.0e-4f) << c.q << " " << c.gainDb;
}

TEST (BiquadDesign, ProcessingIsTransposedDirectFormTwoWithWetBlend)
{
    BiquadSection section;
    designPeak (section, 48000.0, 3000.0f, 0.8f, 8.0f);
    BiquadState state;
    BiquadSectionFloat single;
    toFloatSection (single, section);
    std::vector<float> block (64, 0.0f);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    for (size_t n = 0; n < block.size(); ++n)
    {
        // One unit impulse, then -0.5 at every seventh sample, so new input arrives while the
        // filter is still ringing.
        const auto x = n == 0 ? 1.0 : (n % 7 == 0 ? -0.5 : 0.0);
        block[n] = static_cast<float> (x);
        // Direct form I as the reference: same transfer function, different structure.
        const auto reference = section.b0 * x + section.b1 * x1 + section.b2 * x2 - section.a1 * y1 - section.a2 * y2;
        // The older values must be moved first, or x2 and y2 would receive the current sample.
        x2 = x1; x1 = x; y2 = y1; y1 = reference;
        EXPECT_NEAR (section.process (x, state), reference, 1.0e-12) << n;
    }

    // Copied before any sample is processed, so that both sections start from the same memory.
    BiquadSectionFloat sampleWise = single;
    std::vector<float> expected;

    for (const auto x : block)
        expected.push_back (sampleWise.processSample (x));

    // processBlock works in place and must match the sample loop exactly, including the memory it
    // leaves behind.
    single.processBlock (block.data(), static_cast<int> (block.size()));
    EXPECT_EQ (block, expected);
    EXPECT_EQ (single.z1, sampleWise.z1);

    BiquadSection wet = section;
    wet.wet = true;
    wet.wetMix = 0.25;
    BiquadState dryState, wetState;
    const auto y = section.process (0.8, dryState);
    // The blend is input plus a share of the change: with a mix of 0.25 a quarter of the filter's
    // effect is heard.
    EXPECT_NEAR (wet.process (0.8, wetState), 0.8 + (y - 0.8) * 0.25, 1.0e-15);

    // After a reset the section passes its input through exactly and the blend is off.
    section.reset();
    BiquadState fresh;
    EXPECT_EQ (section.process (0.7, fresh), 0.7);
    EXPECT_FALSE (section.wet);
}

TEST (BiquadDesign, ResponseMatchesASteadySine)
{
    const double fs = 48000.0;
    BiquadSection a, b;
    designHighPass (a, fs, 150.0f, 1.3f);
    designHighShelf (b, fs, 4000.0f, 1.0f, 5.0f);

    for (const double f : { 100.0, 1000.0, 6000.0 })
    {
        BiquadState sa, sb;
        double sumSquares = 0.0;

        // The second half spans whole periods of every test frequency.
        for (int n = 0; n < 48000; ++n)
        {
            // The two sections run in series, each with its own state, so their responses multiply
            // in the prediction below.
            const auto y = b.process (a.process (std::sin (2.0 * pi * f * n / fs), sa), sb);

            // The first half second is left out of the sum, to let the start-up transient die
            // away.
            if (n >= 24000)
                sumSquares += y * y;
        }

        // The mean square of a sine is half its squared amplitude, hence the factor of two.
        const auto amplitude = std::sqrt (2.0 * sumSquares / 24000.0);
        const auto w = 2.0 * pi * f / fs;
        const auto predicted = std::abs (getComplexResponse (a, w) * getComplexResponse (b, w));
        EXPECT_NEAR (20.0 * std::log10 (amplitude), 20.0 * std::log10 (predicted), 0.01) << f;
    }
}

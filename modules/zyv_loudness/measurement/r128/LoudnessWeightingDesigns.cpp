/*
 * Computes the coefficients of four frequency weightings as second-order sections and loads them
 * into a LoudnessContourIIR. The A and C designs place their poles directly for the given rate and
 * are levelled at 1 kHz. The 468 design maps a row of analogue poles to the z-plane and sets its
 * gain at 6300 Hz, while the ECMA-418 design copies finished sections from a table. Both
 * table-based designs take the row of the nearest standard rate. Each design releases the filter
 * first, so a rejected channel count or rate leaves it released rather than on its former curve.
 */
#include "zyv_loudness/measurement/r128/LoudnessWeightingDesigns.h"

#include "zyv_loudness/measurement/r128/LoudnessEcma418Tables.h"

#include <array>
#include <cmath>
#include <complex>

// The position of a rate here is also the row index into the 468 and ECMA-418 tables, so all three
// must keep the same order.
const double loudnessStandardRates[8] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

// Returns 0..7 for whatever rate comes in, so the result can index the tables unchecked. The
// strict comparison lets the lower rate win a tie: 46050 Hz is 1950 Hz from both 44100 and 48000
// and gives 2.
int getNearestStandardRateIndex (double sampleRate) noexcept
{
    int best = 0;

    for (int i = 1; i < 8; ++i)
        if (std::abs (loudnessStandardRates[i] - sampleRate) < std::abs (loudnessStandardRates[best] - sampleRate))
            best = i;

    return best;
}

namespace
{
    using Complex = std::complex<double>;

    // Maps a real analogue pole at the given frequency in Hz to z = exp(-2 pi f / fs), which lies
    // between 0 and 1 for positive arguments. For example, 12194.217 Hz at 48 kHz gives about
    // 0.203.
    double matchedPole (double frequency, double sampleRate)
    {
        return std::exp (-2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    }

    // Scales the first section's numerator so that the cascade reads 0 dB at 1 kHz.
    void designNormalisedAt1k (LoudnessContourIIR& filter, int numChannels, double sampleRate,
                               std::vector<LoudnessContourIIR::Section> sections)
    {
        // A first design at unit gain is needed so that the magnitude at 1 kHz can be read back.
        filter.design (numChannels, sections, sampleRate);
        const double g = 1.0 / filter.getMagnitude (1000.0);
        // Writing g, -2g, g equals scaling only because both callers pass 1, -2, 1 as the first
        // numerator; a different first section would lose its zeros here.
        sections[0].b0 = g;
        sections[0].b1 = -2.0 * g;
        sections[0].b2 = g;
        filter.design (numChannels, sections, sampleRate);
    }

    // Analogue prototypes of the 468 weighting: r0, four conjugate pairs (re, im), r9, in rad/s.
    // Rows are fitted per rate, so the bilinear map below needs no pre-warping.
    // The 32 kHz r0 and the 176.4 kHz r9 are left-half-plane poles: with a positive sign they
    // would sit on the zero at s = 0 after the stability clamp and lose the low-frequency fall.
    constexpr double itu468Prototypes[8][10] = {
        { -1000000000.0, -809548984.0, 26623.0689, -72303.2305, 168573.681, -928308959.0, 50129.1467, -114663.481, 5.60071178, -34599.6048 },
        { -1000000000.0, -96895.4058, 202600.013, -999997641.0, 260.731929, -999822726.0, 761.408275, -49863.8541, 43683.9779, -36870.5296 },
        { -35967.7195, -125120407.0, 1029053.18, -43888.7425, -56416.9033, -38146.8869, 207267.065, -51281.2227, -41753.8757, -12667316.7 },
        { -999998463.0, -32307.4386, 68549.591, -30277.4176, 36270.2071, -57783.3353, 194354.407, -57783.3446, 194354.391, -27079.1887 },
        { -23860.203, -21346.0602, 62341.7841, -24514.3613, 34247.5272, -126570.984, 235084.769, -999997113.0, 931.68004, -999991806.0 },
        { -999949690.0, -24533.8133, 34335.3878, -999989194.0, 867.02857, -21076.3111, 62097.7623, -999947567.0, -7653.78207, -24010.4751 },
        { -24322.1931, -24150.3875, 34771.0748, -11464890.2, 4812.51632, -19676.4805, 61416.2983, -167584.443, 6.86810719, -373063.935 },
        { -84156.2892, -19847.8034, 61862.8813, -17534253.1, -264.328673, -24667.1825, 35643.4511, -67271533.3, 50242.8419, -25394.6972 },
    };

    // The real-coefficient quadratic (or linear) factor of a group of one or two roots.
    void groupCoefficients (const Complex* roots, size_t count, double& c1, double& c2)
    {
        c1 = 0.0;
        c2 = 0.0;

        if (count == 1)
        {
            c1 = -roots[0].real();
        }
        else if (count == 2)
        {
            // The factor is 1 + c1 z^-1 + c2 z^-2. Dropping the imaginary parts is exact only for
            // two real roots or a conjugate pair, so roots must be grouped that way.
            c1 = -(roots[0].real() + roots[1].real());
            c2 = (roots[0] * roots[1]).real();
        }
    }
}

void designAWeighting (LoudnessContourIIR& filter, int numChannels, double sampleRate)
{
    filter.release();

    // The negated comparison also turns away a NaN rate.
    if (numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const double p1 = matchedPole (20.598997, sampleRate);
    const double p2 = matchedPole (107.65265, sampleRate);
    const double p3 = matchedPole (737.86223, sampleRate);
    const double p4 = matchedPole (12194.217, sampleRate);

    // Four zeros at z = 1 sit in the first two sections. The outer poles p1 and p4 are double, p2
    // and p3 single.
    designNormalisedAt1k (filter, numChannels, sampleRate,
                          { { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 },
                            { 1.0, -2.0, 1.0, -(p2 + p3), p2 * p3 },
                            { 1.0, 0.0, 0.0, -2.0 * p4, p4 * p4 } });
}

void designCWeighting (LoudnessContourIIR& filter, int numChannels, double sampleRate)
{
    filter.release();

    if (numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const double p1 = matchedPole (20.6, sampleRate);
    const double p2 = matchedPole (12200.0, sampleRate);

    designNormalisedAt1k (filter, numChannels, sampleRate,
                          { { 1.0, -2.0, 1.0, -2.0 * p1, p1 * p1 },
                            { 1.0, 0.0, 0.0, -2.0 * p2, p2 * p2 } });
}

void designItu468 (LoudnessContourIIR& filter, int numChannels, double sampleRate)
{
    filter.release();

    if (numChannels < 1 || ! (sampleRate > 0.0))
        return;

    // The row holds poles in rad/s, and the mapping below uses the actual rate, not the standard
    // one.
    const double* row = itu468Prototypes[getNearestStandardRateIndex (sampleRate)];

    std::array<Complex, 10> sPoles;
    sPoles[0] = Complex (std::min (row[0], -1.0e-9), 0.0);

    for (size_t i = 0; i < 4; ++i)
    {
        // A negative real part is what puts the mapped pole inside the unit circle, hence the
        // clamp.
        const double re = std::min (row[1 + 2 * i], -1.0e-9);
        // The sign in the table does not matter, since both signs are stored next. Each pair stays
        // adjacent, at indices 1-2, 3-4, 5-6 and 7-8, which the grouping into sections relies on.
        const double im = std::max (std::abs (row[2 + 2 * i]), 1.0e-9);
        sPoles[1 + 2 * i] = Complex (re, im);
        sPoles[2 + 2 * i] = Complex (re, -im);
    }

    sPoles[9] = Complex (std::min (row[9], -1.0e-9), 0.0);

    // Bilinear transform, T = 2 fs.
    const double T = 2.0 * sampleRate;
    std::array<Complex, 10> poles;

    // At 48 kHz, T is 96000 and the last pole, -27079.1887, lands at about 0.560. Very large poles
    // such as -999998463 land near -1, where they almost cancel a zero.
    for (size_t i = 0; i < poles.size(); ++i)
        poles[i] = (T + sPoles[i]) / (T - sPoles[i]);

    // The zero at s = 0, then zeros at z = -1 until there are as many zeros as poles.
    std::array<Complex, 10> zeros;
    zeros[0] = Complex (1.0, 0.0);
    for (size_t i = 1; i < zeros.size(); ++i)
        zeros[i] = Complex (-1.0, 0.0);

    for (auto& z : zeros)
        if (std::abs (z) > 1.0)
            z = 1.0 / std::conj (z);

    // The point on the unit circle for 6300 Hz; the products of its distances to the zeros and
    // poles give the magnitude there before scaling.
    const Complex e = std::polar (1.0, 2.0 * juce::MathConstants<double>::pi * 6300.0 / sampleRate);
    Complex num (1.0, 0.0), den (1.0, 0.0);

    for (const auto& z : zeros)
        num *= e - z;

    for (const auto& p : poles)
        den *= e - p;

    // The gain makes the response at 6300 Hz 4.0738, about +12.2 dB. The tiny addend keeps the
    // division finite if the numerator vanishes.
    const double k = 4.073802778041127 / (std::abs (num) / std::abs (den) + 1.0e-30);

    // Pole groups: the two real poles, then the conjugate pairs; zeros in consecutive pairs.
    const Complex realPair[2] = { poles[0], poles[9] };
    std::vector<LoudnessContourIIR::Section> sections (5);

    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& s = sections[i];

        if (i == 0)
            groupCoefficients (realPair, 2, s.a1, s.a2);
        else
            groupCoefficients (&poles[1 + 2 * (i - 1)], 2, s.a1, s.a2);

        const size_t firstZero = 2 * i;
        // Section 0 gets the zeros 1 and -1, so its numerator is 1, 0, -1; the others get a double
        // zero at -1, so 1, 2, 1.
        groupCoefficients (&zeros[firstZero], std::min<size_t> (2, zeros.size() - firstZero), s.b1, s.b2);
        s.b0 = 1.0;
    }

    // The whole gain goes into one section, on all three numerator coefficients, so its zeros stay
    // in place.
    sections[0].b0 = k;
    sections[0].b1 *= k;
    sections[0].b2 *= k;

    filter.design (numChannels, sections, sampleRate);
}

void designEcma418 (LoudnessContourIIR& filter, int numChannels, double sampleRate)
{
    filter.release();

    if (numChannels < 1 || ! (sampleRate > 0.0))
        return;

    const auto& table = loudnessEcma418Sections[getNearestStandardRateIndex (sampleRate)];
    std::vector<LoudnessContourIIR::Section> sections;
    sections.reserve (loudnessEcma418NumSections);

    // Row values are taken in the order b0, b1, b2, a1, a2 and used unchanged, gain included; no
    // normalising follows.
    for (const auto& row : table)
        sections.push_back ({ row[0], row[1], row[2], row[3], row[4] });

    filter.design (numChannels, sections, sampleRate);
}

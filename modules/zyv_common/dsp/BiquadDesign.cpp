/*
 * Computes filter coefficients for second-order sections and evaluates their frequency response.
 * Each design works in double precision and stores coefficients divided by a0, so a section holds
 * five numbers and its leading denominator term is taken as 1. The float overloads run the double
 * design on a temporary section and round only the result. The clamping helpers and the
 * Butterworth Q table don't call the designs: a caller applies them first to get a frequency, Q or
 * cascade to design with. Nothing is kept between calls.
 */
#include "zyv_common/dsp/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct CookbookTerms
{
    double cosW0;
    double alpha;
};

// Needs a positive fs and f below fs / 2: above that the sine, and so alpha, turns negative, which
// puts the poles outside the unit circle. At f = fs / 4 and q = 0.5, w0 is pi / 2, cosW0 is 0 and
// alpha is 1.
CookbookTerms cookbookTerms (double fs, float f, float q) noexcept
{
    const auto w0 = 2.0 * pi * static_cast<double> (f) / fs;
    // A Q at or below 1e-4 (or not a number) would divide by zero or flip the design.
    const auto safeQ = static_cast<double> (q) > 0.0001 ? static_cast<double> (q) : 0.0001;
    return { std::cos (w0), std::sin (w0) / (2.0 * safeQ) };
}

// Scales both polynomials by the same factor, which leaves the response unchanged and makes the
// leading denominator term the 1 that getComplexResponse assumes.
void setNormalised (BiquadSection& s, double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
}

/** Shelf-slope alpha with S limited so that the square-root argument stays positive. */
double shelfAlpha (double sinW0, double a, float slope) noexcept
{
    // At least 2 for any positive a, and exactly 2 at 0 dB, where a is 1.
    const auto h = a + 1.0 / a;
    double s = 0.0;

    // The self-comparison is false only for NaN, which therefore gets the smallest slope too.
    if (slope < 0.01f || ! (slope == slope))
        s = static_cast<double> (0.01f);
    else
        s = std::min (static_cast<double> (slope), h / (h - 2.0 + 0.0025));

    // At the capped slope this comes to 0.0025, whatever the gain. For +12 dB, h is about 2.496
    // and the cap about 5.0; at 0 dB the cap is 800.
    const auto argument = h * (1.0 / s - 1.0) + 2.0;
    return argument > 0.0 ? sinW0 / 2.0 * std::sqrt (argument) : 0.0;
}

template <typename Designer>
void designFloat (BiquadSectionFloat& section, Designer&& designer) noexcept
{
    BiquadSection s;
    designer (s);
    toFloatSection (section, s);
}
} // namespace

// Bilinear transform with the cutoff prewarped by the tangent, so f must stay below fs / 2, where
// the tangent has its pole. At f = fs / 4, k is 1, giving b0 = b1 = 0.5 and a1 = 0. The zero b2
// and a2 let it run as an ordinary section.
void designFirstOrderLowPass (BiquadSection& section, double fs, float f) noexcept
{
    const auto k = std::tan (pi * static_cast<double> (f) / fs);
    const auto c = 1.0 / (k + 1.0);
    section.b0 = k * c;
    section.b1 = k * c;
    section.b2 = 0.0;
    section.a1 = (k - 1.0) * c;
    section.a2 = 0.0;
}

// Same pole as the low pass, but b0 and b1 cancel at DC, and the gain at fs / 2 is 1.
void designFirstOrderHighPass (BiquadSection& section, double fs, float f) noexcept
{
    const auto k = std::tan (pi * static_cast<double> (f) / fs);
    const auto c = 1.0 / (k + 1.0);
    section.b0 = c;
    section.b1 = -c;
    section.b2 = 0.0;
    section.a1 = (k - 1.0) * c;
    section.a2 = 0.0;
}

// Unity gain at DC and a double zero at fs / 2. With f = fs / 4 and q = 0.5 the stored values are
// b = 0.25, 0.5, 0.25 and a1 = a2 = 0.
void designLowPass (BiquadSection& section, double fs, float f, float q) noexcept
{
    const auto t = cookbookTerms (fs, f, q);
    setNormalised (section, (1.0 - t.cosW0) / 2.0, 1.0 - t.cosW0, (1.0 - t.cosW0) / 2.0,
                   1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha);
}

void designHighPass (BiquadSection& section, double fs, float f, float q) noexcept
{
    const auto t = cookbookTerms (fs, f, q);
    setNormalised (section, (1.0 + t.cosW0) / 2.0, -(1.0 + t.cosW0), (1.0 + t.cosW0) / 2.0,
                   1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha);
}

void designPeak (BiquadSection& section, double fs, float f, float q, float gainDb) noexcept
{
    const auto t = cookbookTerms (fs, f, q);
    // Dividing by 40 rather than 20 gives the square root of the linear gain: the numerator takes
    // alpha * a and the denominator alpha / a, so the centre gain is a squared. At 0 dB both match
    // and the section passes its input unchanged.
    const auto a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    setNormalised (section, 1.0 + t.alpha * a, -2.0 * t.cosW0, 1.0 - t.alpha * a,
                   1.0 + t.alpha / a, -2.0 * t.cosW0, 1.0 - t.alpha / a);
}

// The gain at the centre is 1 for any q; q changes only the width.
void designBandPass (BiquadSection& section, double fs, float f, float q) noexcept
{
    const auto t = cookbookTerms (fs, f, q);
    setNormalised (section, t.alpha, 0.0, -t.alpha, 1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha);
}

void designNotch (BiquadSection& section, double fs, float f, float q) noexcept
{
    const auto t = cookbookTerms (fs, f, q);
    setNormalised (section, 1.0, -2.0 * t.cosW0, 1.0, 1.0 + t.alpha, -2.0 * t.cosW0, 1.0 - t.alpha);
}

// The gain is a squared at DC and 1 at fs / 2; designHighShelf mirrors this by flipping the signs
// of the cosine terms.
void designLowShelf (BiquadSection& section, double fs, float f, float slope, float gainDb) noexcept
{
    const auto w0 = 2.0 * pi * static_cast<double> (f) / fs;
    const auto c = std::cos (w0);
    const auto a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    const auto alpha = shelfAlpha (std::sin (w0), a, slope);
    const auto k = 2.0 * std::sqrt (a) * alpha;

    setNormalised (section,
                   a * ((a + 1.0) - (a - 1.0) * c + k),
                   2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                   a * ((a + 1.0) - (a - 1.0) * c - k),
                   (a + 1.0) + (a - 1.0) * c + k,
                   -2.0 * ((a - 1.0) + (a + 1.0) * c),
                   (a + 1.0) + (a - 1.0) * c - k);
}

void designHighShelf (BiquadSection& section, double fs, float f, float slope, float gainDb) noexcept
{
    const auto w0 = 2.0 * pi * static_cast<double> (f) / fs;
    const auto c = std::cos (w0);
    const auto a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    const auto alpha = shelfAlpha (std::sin (w0), a, slope);
    const auto k = 2.0 * std::sqrt (a) * alpha;

    setNormalised (section,
                   a * ((a + 1.0) + (a - 1.0) * c + k),
                   -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                   a * ((a + 1.0) + (a - 1.0) * c - k),
                   (a + 1.0) - (a - 1.0) * c + k,
                   2.0 * ((a - 1.0) - (a + 1.0) * c),
                   (a + 1.0) - (a - 1.0) * c - k);
}

void designFirstOrderLowPass (BiquadSectionFloat& section, double fs, float f) noexcept
{
    // The lambda's BiquadSection parameter selects the double overload; a BiquadSectionFloat there
    // would make this call itself.
    designFloat (section, [&] (BiquadSection& s) { designFirstOrderLowPass (s, fs, f); });
}

void designFirstOrderHighPass (BiquadSectionFloat& section, double fs, float f) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designFirstOrderHighPass (s, fs, f); });
}

void designLowPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designLowPass (s, fs, f, q); });
}

void designHighPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designHighPass (s, fs, f, q); });
}

void designPeak (BiquadSectionFloat& section, double fs, float f, float q, float gainDb) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designPeak (s, fs, f, q, gainDb); });
}

void designBandPass (BiquadSectionFloat& section, double fs, float f, float q) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designBandPass (s, fs, f, q); });
}

void designLowShelf (BiquadSectionFloat& section, double fs, float f, float slope, float gainDb) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designLowShelf (s, fs, f, slope, gainDb); });
}

void designHighShelf (BiquadSectionFloat& section, double fs, float f, float slope, float gainDb) noexcept
{
    designFloat (section, [&] (BiquadSection& s) { designHighShelf (s, fs, f, slope, gainDb); });
}

void toFloatSection (BiquadSectionFloat& floatSection, const BiquadSection& section) noexcept
{
    floatSection.b0 = static_cast<float> (section.b0);
    floatSection.b1 = static_cast<float> (section.b1);
    floatSection.b2 = static_cast<float> (section.b2);
    floatSection.a1 = static_cast<float> (section.a1);
    floatSection.a2 = static_cast<float> (section.a2);
}

// Splits a Butterworth filter into count second-order sections, plus a first-order one when
// firstOrder is set. Only the first count entries of q are written.
void computeButterworthQ (int order, float (&q)[4], int& count, bool& firstOrder) noexcept
{
    count = 0;
    firstOrder = false;

    if (order <= 0)
        return;

    if (order == 1)
    {
        firstOrder = true;
        return;
    }

    if (order == 3)
    {
        firstOrder = true;
        count = 1;
        q[0] = 1.0f;
        return;
    }

    if (order % 2 == 0)
    {
        // q holds four sections: longer cascades are cut there rather than overrunning it.
        count = std::min (order / 2, 4);

        // Order 4 gives about 0.541 and 1.307; order 2 gives 0.707.
        for (int k = 0; k < count; ++k)
            q[k] = static_cast<float> (1.0 / (2.0 * std::cos ((2.0 * k + 1.0) * pi / (2.0 * order))));
    }
}

float clampNormalizedFrequency (float f, double fs, float ratio) noexcept
{
    if (fs <= 0.0)
        return f;

    const auto r = std::clamp (ratio, 0.0f, 0.999f);
    const auto limit = static_cast<float> (0.5 * fs) * r;
    // Where the upper limit is itself below 20, it becomes the lower bound too, so the result
    // never exceeds it.
    const auto low = std::min (20.0f, limit);
    return f < low ? low : std::min (limit, f);
}

float clampToRange (float x, float lo, float hi) noexcept
{
    // The argument order matters for NaN: both comparisons are false, so hi is returned.
    return x < lo ? lo : std::min (hi, x);
}

float limitBandQ (bool adaptiveQ, float q, float gainDb) noexcept
{
    const auto clamped = clampToRange (q, 0.2f, 20.0f);

    if (! adaptiveQ)
        return clamped;

    // The gain in dB at which the widened Q would reach 20. With q = 1 it is about 33.8, so a 13
    // dB boost or cut gives 10^0.5, a Q of about 3.16.
    const auto headroom = std::max (26.0f * std::log10 (20.0f / clamped), 0.0f);
    const auto excess = std::min (headroom, std::abs (gainDb));
    return clampToRange (clamped * std::pow (10.0f, excess / 26.0f), 0.2f, 20.0f);
}

// w is in radians per sample, so pi is half the sample rate.
std::complex<double> getComplexResponse (const BiquadSection& section, double w) noexcept
{
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);
    return (section.b0 + section.b1 * z1 + section.b2 * z2) / (1.0 + section.a1 * z1 + section.a2 * z2);
}

std::complex<double> getComplexResponse (const BiquadSectionFloat& section, double w) noexcept
{
    // Widening is exact, so the result shows the response with the coefficients' float rounding
    // included.
    BiquadSection s;
    s.b0 = section.b0;
    s.b1 = section.b1;
    s.b2 = section.b2;
    s.a1 = section.a1;
    s.a2 = section.a2;
    return getComplexResponse (s, w);
}

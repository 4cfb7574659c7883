#pragma once

#include "zyv_loudness/filters/LoudnessEQ.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>
#include <complex>
#include <vector>

/** An equaliser on its own parameter table at EQ weight 1; settings move at once unless times are set. */
struct EQRig
{
    explicit EQRig (int numChannels = 1, float rate = 48000.0f)
    {
        params.setSampleRate (rate);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_WEIGHT, false, nullptr, 100.0f);
        eq.prepare (numChannels, std::nullopt, nullptr, true, rate);
    }

    /** Writes one band's parameters. */
    void setBand (int band, int type, float freq, float gain, float q = 1.0f, bool enabled = true)
    {
        params.setBool (PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + band, enabled, false);
        params.setInt (PLUGIN_PARAM_INT_EQ_BAND_1_TYPE + band, type, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ + band, false, nullptr, freq);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN + band, false, nullptr, gain);
        params.setFloat (PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q + band, false, nullptr, q);
    }

    /** Writes a float parameter. */
    void set (int floatIndex, float value) { params.setFloat (floatIndex, false, nullptr, value); }

    /** One block of one channel through the equaliser. */
    std::vector<double> block (const std::vector<double>& input, int channel = 0)
    {
        std::vector<double> output (input.size());
        eq.processChannel (channel, input.data(), output.data(), static_cast<int> (input.size()), 1.0);
        return output;
    }

    LoudnessParams params;
    LoudnessEQ eq { &params };
};

/** Settings for design tests: every band off, no contour, unit weight. */
inline LoudnessEQ::Settings quietSettings()
{
    LoudnessEQ::Settings s;
    s.contourType = 0;
    s.adaptiveQ = false;

    for (auto& b : s.bands)
        b.enabled = false;

    return s;
}

/** |H| of a list at f, wet sections blended as the equaliser runs them. */
inline double listMagnitude (const LoudnessEQ::SectionList& list, double fs, double f)
{
    const auto w = 2.0 * M_PI * f / fs;
    std::complex<double> h { 1.0, 0.0 };

    for (int i = 0; i < list.count; ++i)
    {
        const auto& s = list.sections[static_cast<size_t> (i)];
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = std::polar (1.0, -2.0 * w);
        auto hs = (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
        h *= s.wet ? s.wetMix * hs + (1.0 - s.wetMix) : hs;
    }

    return std::abs (h);
}

/** A sine of amplitude a at f Hz, n samples at fs. */
inline std::vector<double> sine (int n, double f, double fs, double a = 0.5, int offset = 0)
{
    std::vector<double> x (static_cast<size_t> (n));

    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] = a * std::sin (2.0 * M_PI * f * (i + offset) / fs);

    return x;
}

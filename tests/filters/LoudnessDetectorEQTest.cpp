#include "zyv_loudness/filters/LoudnessDetectorEQ.h"

#include "zyv_common/dsp/BiquadDesign.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Settings = LoudnessDetectorEQ::Settings;

constexpr double pi = 3.14159265358979323846;

Settings allBands()
{
    Settings s;
    s.highPassEnabled = true;
    s.highPassFreq = 120.0f;
    s.highPassSlope = 3; // 24 dB/oct
    s.midBandEnabled = true;
    s.midBandFreq = 2500.0f;
    s.midBandGain = 4.0f;
    s.midBandQ = 1.2f;
    s.lowPassEnabled = true;
    s.lowPassFreq = 9000.0f;
    s.lowPassSlope = 5; // 48 dB/oct
    s.trim = -2.0f;
    return s;
}

LoudnessDetectorEQ makeEQ (const Settings& s, int channels = 1, int block = 512, double rate = 48000.0)
{
    LoudnessDetectorEQ eq;
    eq.prepare (channels, block, rate);
    eq.setSettings (s);
    return eq;
}

std::vector<float> noise (int n, unsigned seed)
{
    std::vector<float> v (static_cast<size_t> (n));

    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float> (seed >> 8) / 16777216.0f - 0.5f;
    }

    return v;
}

bool isIdentity (const BiquadSectionFloat& s)
{
    return s.b0 == 1.0f && s.b1 == 0.0f && s.b2 == 0.0f && s.a1 == 0.0f && s.a2 == 0.0f;
}

bool sameCoefficients (const BiquadSectionFloat& a, const BiquadSectionFloat& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

struct Holder
{
    Settings smoothed, target;
    long long lastBlock = 7;
    unsigned noiseState = 5;
    float noiseValue = 1.0f;
    float rates[7] = { 1, 2, 3, 4, 5, 6, 7 };
    bool initialised = true;
};
} // namespace

TEST (LoudnessDetectorEQ, SettingsAreClampedAndFrequenciesLimited)
{
    Settings s;
    s.mix = 1.5f;
    s.midBandQ = 0.05f;
    auto eq = makeEQ (s);
    EXPECT_EQ (eq.getSettings().mix, 1.0f);
    EXPECT_EQ (eq.getSettings().midBandQ, 0.2f);

    s.mix = -0.2f;
    s.midBandQ = 50.0f;
    eq.setSettings (s);
    EXPECT_EQ (eq.getSettings().mix, 0.0f);
    EXPECT_EQ (eq.getSettings().midBandQ, 20.0f);

    s = Settings {};
    s.lowPassFreq = 30000.0f;
    eq.setSettings (s);
    EXPECT_FLOAT_EQ (eq.getLowPassFreqEff(), 23520.0f);
    EXPECT_EQ (eq.getSettings().lowPassFreq, 30000.0f); // the settings keep what was asked

    s.highPassFreq = 5000.0f;
    s.lowPassFreq = 1000.0f;
    eq.setSettings (s);
    EXPECT_EQ (eq.getHighPassFreqEff(), 1000.0f);
    EXPECT_EQ (eq.getLowPassFreqEff(), 5000.0f);

    auto slow = makeEQ (Settings {}, 1, 64, 30.0);
    EXPECT_FLOAT_EQ (slow.getHighPassFreqEff(), 14.7f);
    EXPECT_FLOAT_EQ (slow.getLowPassFreqEff(), 14.7f);
    EXPECT_FLOAT_EQ (slow.getMidBandFreqEff(), 14.7f);

    LoudnessDetectorEQ unprepared;
    s.highPassFreq = 50000.0f;
    unprepared.setSettings (s);
    EXPECT_EQ (unprepared.getHighPassFreqEff(), 50000.0f);
}

TEST (LoudnessDetectorEQ, SlopesBecomeButterworthCascades)
{
    Settings s;
    s.highPassEnabled = true;
    s.highPassFreq = 200.0f;
    s.lowPassEnabled = true;
    s.lowPassFreq = 5000.0f;

    s.highPassSlope = 0; // 6 dB/oct
    s.lowPassSlope = 2;  // 18 dB/oct
    auto eq = makeEQ (s, 2);
    EXPECT_TRUE (eq.hasHighPassFirstOrder());
    EXPECT_EQ (eq.getHighPassSectionCount(), 0);
    EXPECT_TRUE (eq.hasLowPassFirstOrder());
    EXPECT_EQ (eq.getLowPassSectionCount(), 1);

    BiquadSectionFloat expected;
    designLowPass (expected, 48000.0, 5000.0f, 1.0f);
    EXPECT_TRUE (sameCoefficients (eq.getSection (1, 6), expected));
    designFirstOrderHighPass (expected, 48000.0, 200.0f);
    EXPECT_TRUE (sameCoefficients (eq.getSection (1, 0), expected));
    EXPECT_TRUE (isIdentity (eq.getSection (1, 1)));

    s.highPassSlope = 3; // 24 dB/oct: -3 dB at the corner, -48 dB two octaves below
    eq.setSettings (s);
    EXPECT_FALSE (eq.hasHighPassFirstOrder());
    EXPECT_EQ (eq.getHighPassSectionCount(), 2);
    EXPECT_TRUE (isIdentity (eq.getSection (0, 0)));
    EXPECT_NEAR (eq.getMagnitudeAt (200.0f), -3.01f, 0.02f);
    EXPECT_NEAR (eq.getMagnitudeAt (50.0f), -48.2f, 0.2f);
}

TEST (LoudnessDetectorEQ, MidBandIsDesignedOnlyWhenItActs)
{
    Settings s;
    s.midBandEnabled = true;
    s.midBandGain = 0.00005f;
    auto eq = makeEQ (s);
    EXPECT_TRUE (isIdentity (eq.getSection (0, 10)));

    s.midBandShape = static_cast<int> (DetectorEQMidBandShape::BandPass);
    s.midBandGain = 6.0f;
    eq.setSettings (s);
    EXPECT_FALSE (isIdentity (eq.getSection (0, 10)));
    EXPECT_NEAR (eq.getMagnitudeAt (1000.0f), 6.0f, 0.01f);

    struct ShapeCase { int shape; float expectedDbAtCentre; };
    const ShapeCase shapes[] = { { 0, 6.0f }, { 1, 3.0f }, { 2, 3.0f }, { 17, 6.0f } };

    for (const auto& c : shapes)
    {
        s.midBandShape = c.shape;
        s.midBandQ = 1.0f;
        eq.setSettings (s);
        EXPECT_NEAR (eq.getMagnitudeAt (1000.0f), c.expectedDbAtCentre, 0.01f) << c.shape;
    }
}

TEST (LoudnessDetectorEQ, RedesignsOnlyOnARealChange)
{
    Settings s;
    s.midBandEnabled = true;
    s.midBandShape = static_cast<int> (DetectorEQMidBandShape::BandPass);
    s.midBandQ = 1.0f;
    auto eq = makeEQ (s);
    const auto designed = eq.getSection (0, 10);

    // A Q moved by less than 1e-6 would change the coefficients if it were designed...
    auto nudged = s;
    nudged.midBandQ = std::nextafter (std::nextafter (1.0f, 2.0f), 2.0f);
    ASSERT_FALSE (sameCoefficients (makeEQ (nudged).getSection (0, 10), designed));

    // ...but it is not: the sections keep their coefficients.
    eq.setSettings (nudged);
    EXPECT_TRUE (sameCoefficients (eq.getSection (0, 10), designed));
    eq.setSettings (s);
    EXPECT_TRUE (sameCoefficients (eq.getSection (0, 10), designed));

    auto moved = s;
    moved.midBandFreq = 1000.01f;
    eq.setSettings (moved);
    EXPECT_FALSE (sameCoefficients (eq.getSection (0, 10), designed));

    // Preparing resets the sections; the same settings then design them again.
    eq.prepare (1, 256, 48000.0);
    EXPECT_TRUE (isIdentity (eq.getSection (0, 10)));
    eq.setSettings (moved);
    EXPECT_FALSE (isIdentity (eq.getSection (0, 10)));
}

TEST (LoudnessDetectorEQ, MagnitudeCarriesTrimAndMix)
{
    Settings s;
    EXPECT_NEAR (makeEQ (s).getMagnitudeAt (1000.0f), 0.0f, 1.0e-6f);

    s.trim = -6.0f;
    EXPECT_NEAR (makeEQ (s).getMagnitudeAt (1000.0f), -6.0f, 1.0e-4f);

    LoudnessDetectorEQ noChannels;
    noChannels.prepare (0, 0, 48000.0);
    noChannels.setSettings (s);
    EXPECT_EQ (noChannels.getMagnitudeAt (1000.0f), 0.0f);

    LoudnessDetectorEQ noRate;
    noRate.prepare (1, 0, 0.0);
    noRate.setSettings (s);
    EXPECT_EQ (noRate.getMagnitudeAt (1000.0f), 0.0f);

    // Half the dry signal survives where the low-pass has removed the wet one.
    s = Settings {};
    s.lowPassEnabled = true;
    s.lowPassFreq = 500.0f;
    s.lowPassSlope = 5;
    s.mix = 0.5f;
    EXPECT_NEAR (makeEQ (s).getMagnitudeAt (15000.0f), -6.02f, 0.01f);
}

TEST (LoudnessDetectorEQ, ProcessingTrimsAndFiltersOnlyWhatIsEnabled)
{
    const auto input = noise (256, 1);
    const int n = static_cast<int> (input.size());

    auto flat = makeEQ (Settings {});
    const auto [flatPre, flatPost] = flat.processChannel (0, input.data(), n);
    EXPECT_EQ (flatPre, input.data());
    EXPECT_EQ (flatPost, input.data());

    Settings s;
    s.trim = 6.0f;
    auto trimmed = makeEQ (s);
    const auto [pre, post] = trimmed.processChannel (0, input.data(), n);
    ASSERT_NE (pre, post);
    const auto g = std::pow (10.0f, 6.0f / 20.0f);

    for (int i = 0; i < n; ++i)
    {
        EXPECT_FLOAT_EQ (pre[i], input[static_cast<size_t> (i)] * g);
        EXPECT_EQ (post[i], pre[i]);
    }

    // A band-pass at 0 dB still filters; a bell that small does not.
    s = Settings {};
    s.midBandEnabled = true;
    s.midBandShape = static_cast<int> (DetectorEQMidBandShape::BandPass);
    auto bandPass = makeEQ (s);
    const auto bp = bandPass.processChannel (0, input.data(), n);
    EXPECT_NE (bp.second[10], bp.first[10]);

    s.midBandShape = static_cast<int> (DetectorEQMidBandShape::Bell);
    s.midBandGain = 0.00001f;
    auto bell = makeEQ (s);
    const auto b = bell.processChannel (0, input.data(), n);
    EXPECT_EQ (std::vector<float> (b.first, b.first + n), std::vector<float> (b.second, b.second + n));

    EXPECT_EQ (flat.processChannel (0, input.data(), 0).first, input.data());
    EXPECT_EQ (trimmed.processChannel (0, nullptr, n).first, nullptr);
}

TEST (LoudnessDetectorEQ, BlockEqualsPiecesAndChannelsAreIndependent)
{
    const auto left = noise (1000, 2);
    const auto right = noise (1000, 3);

    auto whole = makeEQ (allBands(), 2, 1000);
    const auto wholeLeft = whole.processChannel (0, left.data(), 1000).second;
    const std::vector<float> expectedLeft (wholeLeft, wholeLeft + 1000);
    const auto wholeRight = whole.processChannel (1, right.data(), 1000).second;
    const std::vector<float> expectedRight (wholeRight, wholeRight + 1000);

    // Pieces of another instance, prepared smaller: the longer piece grows its rows.
    auto pieces = makeEQ (allBands(), 2, 300);
    std::vector<float> gotLeft, gotRight;
    int start = 0;

    for (const int length : { 1, 299, 450, 250 })
    {
        const auto l = pieces.processChannel (0, left.data() + start, length).second;
        gotLeft.insert (gotLeft.end(), l, l + length);
        const auto r = pieces.processChannel (1, right.data() + start, length).second;
        gotRight.insert (gotRight.end(), r, r + length);
        start += length;
    }

    EXPECT_EQ (gotLeft, expectedLeft);
    EXPECT_EQ (gotRight, expectedRight);

    // Clearing the memories replays the first block exactly.
    whole.resetStates();
    const auto again = whole.processChannel (0, left.data(), 1000).second;
    EXPECT_EQ (std::vector<float> (again, again + 1000), expectedLeft);
}

TEST (LoudnessDetectorEQ, SteadySineFollowsTheDisplayedMagnitude)
{
    auto s = allBands();
    s.mix = 0.6f;
    const double fs = 48000.0;
    const int n = 48000;

    for (const double f : { 60.0, 1000.0, 2500.0, 12000.0 })
    {
        auto eq = makeEQ (s, 1, n);
        std::vector<float> input (static_cast<size_t> (n));

        for (int i = 0; i < n; ++i)
            input[static_cast<size_t> (i)] = static_cast<float> (std::sin (2.0 * pi * f * i / fs));

        const auto monitored = eq.processChannelMonitored (0, input.data(), n, 1).first;
        double sumSquares = 0.0;

        for (int i = n / 2; i < n; ++i)
            sumSquares += static_cast<double> (monitored[i]) * monitored[i];

        const auto measuredDb = 10.0 * std::log10 (2.0 * sumSquares / (n / 2));
        EXPECT_NEAR (measuredDb, eq.getMagnitudeAt (static_cast<float> (f)), 0.05) << f;
    }
}

TEST (LoudnessDetectorEQ, MonitorModesSelectTheRows)
{
    auto s = allBands();
    s.mix = 0.5f;
    const auto input = noise (128, 4);
    const int n = 128;

    auto reference = makeEQ (s);
    const auto rows = reference.processChannel (0, input.data(), n);
    const std::vector<float> pre (rows.first, rows.first + n), post (rows.second, rows.second + n);

    for (const int mode : { -3, 0, 1, 2, 3, 4, 5 })
    {
        auto eq = makeEQ (s);
        const auto [monitored, filtered] = eq.processChannelMonitored (0, input.data(), n, mode);
        SCOPED_TRACE (mode);
        ASSERT_EQ (std::vector<float> (filtered, filtered + n), post);

        for (int i = 0; i < n; ++i)
        {
            const auto k = static_cast<size_t> (i);
            const auto expected = mode == 2 || mode > 4 ? pre[k]
                                : mode == 3            ? post[k]
                                : mode == 4            ? post[k] - pre[k]
                                                       : post[k] * 0.5f + pre[k] * 0.5f;
            ASSERT_FLOAT_EQ (monitored[i], expected) << i;
        }

        if (mode == 3)
        {
            EXPECT_EQ (monitored, filtered);
        }
    }

    for (const float mix : { 0.0f, 1.0f })
    {
        s.mix = mix;
        auto eq = makeEQ (s);
        const auto [monitored, filtered] = eq.processChannelMonitored (0, input.data(), n, 1);
        EXPECT_EQ (std::vector<float> (monitored, monitored + n), mix == 0.0f ? pre : post);
        EXPECT_EQ (filtered == monitored, mix == 1.0f);
    }

    auto eq = makeEQ (s);
    EXPECT_EQ (eq.processChannelMonitored (0, input.data(), 0, 1).first, input.data());
    EXPECT_EQ (eq.processChannelMonitored (0, nullptr, n, 1).first, nullptr);
}

TEST (LoudnessDetectorEQ, PreparedRowsAreReusedBlockAfterBlock)
{
    auto eq = makeEQ (allBands(), 2, 512);
    const auto input = noise (512, 5);
    const auto first = eq.processChannelMonitored (0, input.data(), 512, 1);

    for (int block = 0; block < 4; ++block)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (eq.processChannelMonitored (channel, input.data(), 512 - 100 * block, 1), first);

    EXPECT_EQ (eq.processChannel (7, input.data(), 512).first, input.data()); // unprepared channel passes through
}

TEST (LoudnessDetectorEQ, ResetSettingsReturnsAHolderToItsStart)
{
    Holder holder;
    holder.smoothed.trim = 3.0f;
    holder.target.lowPassEnabled = true;
    LoudnessDetectorEQ::resetSettings (holder);

    EXPECT_EQ (holder.smoothed.trim, 0.0f);
    EXPECT_FALSE (holder.target.lowPassEnabled);
    EXPECT_EQ (holder.target.highPassFreq, 90.0f);
    EXPECT_EQ (holder.lastBlock, -1);
    EXPECT_EQ (holder.noiseState, 0u);
    EXPECT_EQ (holder.noiseValue, 0.0f);

    for (const auto rate : holder.rates)
        EXPECT_EQ (rate, 0.0f);

    EXPECT_FALSE (holder.initialised);
}

TEST (LoudnessDetectorEQ, ReadsItsTargetsFromTheParameterTable)
{
    LoudnessParams params;
    params.setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED, true, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ, false, nullptr, 150.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q, false, nullptr, 2.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX, false, nullptr, 40.0f);
    params.setInt (PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 4, false);
    params.setInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE, 2, false);

    const auto s = readDetectorEQTargets (params);
    EXPECT_TRUE (s.highPassEnabled);
    EXPECT_FALSE (s.lowPassEnabled);
    EXPECT_EQ (s.highPassFreq, 150.0f);
    EXPECT_EQ (s.midBandQ, 2.0f);
    EXPECT_FLOAT_EQ (s.mix, 0.4f);
    EXPECT_EQ (s.lowPassSlope, 4);
    EXPECT_EQ (s.midBandShape, 2);
}

/*
 * Drives the equaliser block by block and checks the audio it returns, the response curves it
 * draws and the channel records it keeps. A parameter write takes effect when channel 0 is next
 * processed: that smooths the settings, fills the standby half of each channel's record and marks
 * a crossfade as pending. The next block of a channel then fades from its active half to the
 * other. Stereo tests therefore have to mind the order of channels, and several read the record
 * between these steps.
 */
#include "EQTestFixture.h"

#include "zyv_common/dsp/BiquadDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
// Same rate as the default of EQRig, so test tones and filter frequencies share one time base.
constexpr double fs = 48000.0;

/** An equaliser with its own number of response points. */
class GridEQ : public LoudnessEQ
{
public:
    GridEQ (LoudnessParams* params, int points) : LoudnessEQ (params), numPoints (points) {}

    void update() override
    {
        // The count has to be in place before the base class runs, since it lays out the frequency
        // grid from it. The tests get here through prepare.
        binCount = numPoints;
        LoudnessEQ::update();
    }

private:
    int numPoints;
};

// Largest jump between neighbouring samples for i in [from, to). Sample from is compared with the
// one before it, so from is raised to 1 at the start of the data; to must not exceed the size. For
// { 0, 1, 3 } over 0 to 3 the steps are 1 and 2, and the result is 2. An empty range gives 0.
double largestStep (const std::vector<double>& y, size_t from, size_t to)
{
    double largest = 0.0;

    for (auto i = std::max<size_t> (from, 1); i < to; ++i)
        largest = std::max (largest, std::abs (y[i] - y[i - 1]));

    return largest;
}

// A constant input of 1 makes the output read directly as the gain at each sample.
std::vector<double> constant (int n, double value = 1.0)
{
    return std::vector<double> (static_cast<size_t> (n), value);
}
} // namespace

TEST (EQProcessing, ResponseGridRunsLinearlyFromZeroToNyquist)
{
    LoudnessParams params;
    GridEQ eq (&params, 16);
    eq.prepare (1, std::nullopt, nullptr, true, 48000.0f);

    const auto& f = eq.getGridFrequencies();
    ASSERT_EQ (f.size(), 16u);

    // 16 points span 0 to 24000 Hz with both ends included, so the spacing is 24000 / 15 = 1600
    // Hz.
    for (size_t k = 0; k < f.size(); ++k)
        EXPECT_FLOAT_EQ (f[k], 1600.0f * static_cast<float> (k));

    // One point cannot span a range, so the grid stays empty, yet the response must still be
    // readable at index 0 and hold 0.
    GridEQ single (&params, 1);
    single.prepare (1, std::nullopt, nullptr, true, 48000.0f);
    EXPECT_TRUE (single.getGridFrequencies().empty());
    EXPECT_EQ (single.getResponse (0, 0)[0], 0.0f);
}

TEST (EQProcessing, CurvesShowTheCascadeAndTheContourRange)
{
    EQRig rig;
    // 1600 Hz is grid point 1, so the peak of the bell is read without interpolation: 6 dB is a
    // factor of about 1.995.
    rig.setBand (0, LoudnessEQBandType::Bell, 1600.0f, 6.0f);
    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 12.0f); // not part of the curve

    GridEQ eq (&rig.params, 16);
    eq.prepare (2, std::nullopt, nullptr, true, 48000.0f);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (eq.getResponse (c, 0)[1], std::pow (10.0, 6.0 / 20.0), 1e-5);
        EXPECT_NEAR (eq.getResponse (c, 1)[1], std::pow (10.0, 6.0 / 20.0), 1e-5);
        // Point 10 is 16 kHz, far enough above the bell for the curve to be back near 1.
        EXPECT_LT (eq.getResponse (c, 0)[10], 1.01f);

        for (int k = 0; k < 16; ++k)
        {
            // Curves 2 and 3 are flat lines at the limits of the contour range, +15 dB (about
            // 5.623) and -15 dB (about 0.178).
            EXPECT_NEAR (eq.getResponse (c, 2)[k], std::pow (10.0, 15.0 / 20.0), 1e-5);
            EXPECT_NEAR (eq.getResponse (c, 3)[k], std::pow (10.0, -15.0 / 20.0), 1e-6);
        }
    }

    // An empty list draws 1; a section whose denominator vanishes at a point draws 0 there.
    std::vector<std::vector<float>> curve (2, std::vector<float> (16, -1.0f));
    LoudnessEQ::SectionList list;
    eq.computeCascadeMagnitudes (1, list, curve);
    EXPECT_EQ (curve[1][5], 1.0f);
    // The fill of -1 shows which curve was written: with 1 as the first argument, curve 0 keeps
    // its old content.
    EXPECT_EQ (curve[0][5], -1.0f);

    list.count = 1;
    list.sections[0].a1 = -1.0; // 1 - z^-1 is 0 at 0 Hz
    eq.computeCascadeMagnitudes (1, list, curve);
    EXPECT_EQ (curve[1][0], 0.0f);
    EXPECT_GT (curve[1][5], 0.0f);
}

TEST (EQProcessing, PendingCrossfadeRampsOverTheWholeBlock)
{
    EQRig rig;
    rig.block (constant (64));
    EXPECT_FALSE (rig.eq.getChannel (0).crossfadePending);

    // 20 log10 (2) is about 6.02 dB, so the gain goes from exactly 1 to 2 and the fade position
    // can be read from the output.
    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, static_cast<float> (20.0 * std::log10 (2.0)));
    const auto y = rig.block (constant (64));

    // The ramp reaches its end on the last sample: the first of 64 is 1 + 1/64, the last is 2. The
    // following block can then start at 2 without a jump.
    for (size_t i = 0; i < y.size(); ++i)
        EXPECT_NEAR (y[i] - 1.0, static_cast<double> (i + 1) / 64.0, 1e-6) << i;

    for (const auto v : rig.block (constant (64)))
        EXPECT_NEAR (v, 2.0, 1e-6);
}

TEST (EQProcessing, OutputGainMovesOnlyBeyondTheTolerance)
{
    EQRig rig;
    rig.setBand (0, LoudnessEQBandType::Bell, 1000.0f, 6.0f);
    rig.block (constant (64));
    // Takes the report caused by the band, so that later reports could only come from the gain.
    ASSERT_TRUE (rig.eq.takeResponseChanged (0));

    // 0.005 dB is under the 0.01 dB tolerance. Both halves must keep a gain of exactly 1, not
    // merely one close to it.
    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 0.005f);

    for (int b = 0; b < 3; ++b)
    {
        rig.block (constant (64));
        EXPECT_FALSE (rig.eq.getChannel (0).crossfadePending);
        EXPECT_DOUBLE_EQ (rig.eq.getChannel (0).halves[0].outputGain, 1.0);
        EXPECT_DOUBLE_EQ (rig.eq.getChannel (0).halves[1].outputGain, 1.0);
    }

    // 1 dB with a release of 320 samples in blocks of 32: crossfades of the gain alone,
    // each once the smoothed gain is 0.01 dB or more away from the one in use.
    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 1.0f);
    rig.eq.setSmoothingTimes (320, 320);
    double lastGain = 1.0;
    int crossfades = 0;

    // 80 blocks of 32 are 2560 samples, eight times the release, which leaves the gain time to
    // settle within the tolerance.
    for (int b = 0; b < 80; ++b)
    {
        const auto& r = rig.eq.getChannel (0);
        // r refers to the live record, so the index is copied before the block runs; a different
        // index afterwards means that a crossfade was carried out.
        const auto half = r.activeHalf;
        rig.block (constant (32));
        crossfades += r.activeHalf != half ? 1 : 0;

        const auto gain = r.halves[static_cast<size_t> (r.activeHalf)].outputGain;
        EXPECT_GE (gain, lastGain);
        // However far the smoothing has moved, the gain in use stays within the tolerance of the
        // smoothed value in dB.
        EXPECT_LT (std::abs (20.0 * std::log10 (gain) - r.currentSettings.outputGain), 0.01);
        lastGain = gain;
        // The output gain is not drawn in the curves, so a crossfade of the gain alone must not
        // ask for a redraw.
        EXPECT_FALSE (rig.eq.takeResponseChanged (0));
    }

    EXPECT_GT (crossfades, 10);
    EXPECT_NEAR (20.0 * std::log10 (lastGain), 1.0, 0.01);
}

TEST (EQProcessing, ResponseChangeIsReportedOncePerRedesign)
{
    EQRig rig (2);
    EXPECT_FALSE (rig.eq.takeResponseChanged (0)); // prepare drew the curves
    // Channels 2 and -1 do not exist in a rig of two; asking for them is allowed and reports no
    // change.
    EXPECT_FALSE (rig.eq.takeResponseChanged (2));
    EXPECT_FALSE (rig.eq.takeResponseChanged (-1));

    rig.setBand (3, LoudnessEQBandType::HighShelf, 4000.0f, 5.0f);
    // Only channel 0 is processed, yet both channels must report the redesign. Reading the report
    // clears it, hence the second call in the loop.
    rig.block (constant (32), 0);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (rig.eq.takeResponseChanged (c));
        EXPECT_FALSE (rig.eq.takeResponseChanged (c));
    }

    // A 5 dB shelf approaches a factor of 1.78 well above its corner. The index needs a default
    // response of at least 4096 points.
    EXPECT_GT (rig.eq.getResponse (0, 0)[4095], 1.5f);
    rig.block (constant (32), 0);
    EXPECT_FALSE (rig.eq.takeResponseChanged (0));
}

TEST (EQProcessing, StandbyKeepsTheMemoriesOnlyWhenTheLayoutStays)
{
    // One change to a running 3 dB bell at 1 kHz, with the number of sections the standby half
    // should then have and whether the filter memories are carried over. Memories belong to a
    // section's place in the list, so they are kept only while the list has the same layout.
    struct Case
    {
        const char* name;
        std::function<void (EQRig&)> change;
        int standbyCount;
        bool keepsStates;
    };

    const Case cases[] = {
        { "gain", [] (EQRig& r) { r.setBand (0, LoudnessEQBandType::Bell, 1000.0f, 9.0f); }, 1, true },
        { "frequency", [] (EQRig& r) { r.setBand (0, LoudnessEQBandType::Bell, 700.0f, 3.0f); }, 1, true },
        { "bell to tilt", [] (EQRig& r) { r.setBand (0, LoudnessEQBandType::Tilt, 1000.0f, 3.0f); }, 2, false },
        { "utility on", [] (EQRig& r) { r.params.setBool (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED, true, false); }, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EQRig rig;
        rig.setBand (0, LoudnessEQBandType::Bell, 1000.0f, 3.0f);
        rig.block (sine (256, 440.0, fs));
        // The offset of 256 continues the sine where the first block ended.
        rig.block (sine (256, 440.0, fs, 0.5, 256));

        c.change (rig);
        // Smoothing is run without a block, because processing would carry out the crossfade and
        // swap the halves before they could be compared.
        rig.eq.updateSmoothing (0);

        const auto& r = rig.eq.getChannel (0);
        const auto& active = r.halves[static_cast<size_t> (r.activeHalf)];
        const auto& standby = r.halves[static_cast<size_t> (1 - r.activeHalf)];
        ASSERT_TRUE (r.crossfadePending);
        EXPECT_EQ (active.adapted.count, 1);
        EXPECT_EQ (standby.adapted.count, c.standbyCount);
        // The active memory must not be 0, or kept and cleared states would look the same in the
        // checks below.
        ASSERT_NE (active.states[0].z1, 0.0);
        EXPECT_EQ (standby.states[0].z1, c.keepsStates ? active.states[0].z1 : 0.0);
        EXPECT_EQ (standby.states[0].z2, c.keepsStates ? active.states[0].z2 : 0.0);
    }
}

TEST (EQProcessing, OnlyChannelZeroSmoothsAndEveryChannelThenCrossfades)
{
    EQRig rig (2);
    rig.block (constant (32), 0);
    rig.block (constant (32), 1);

    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, -6.0f);
    // A block of channel 1 does not pick up the new gain, so its output is still exactly 1.
    for (const auto v : rig.block (constant (32), 1))
        EXPECT_EQ (v, 1.0);

    EXPECT_FALSE (rig.eq.getChannel (1).crossfadePending);
    const auto first = rig.block (constant (32), 0);
    EXPECT_TRUE (rig.eq.getChannel (1).crossfadePending);
    // Both channels got the same input and the same change, so channel 1 must repeat the ramp of
    // channel 0 to the last bit.
    EXPECT_EQ (rig.block (constant (32), 1), first);
    EXPECT_NEAR (rig.block (constant (32), 0).front(), std::pow (10.0, -6.0 / 20.0), 1e-6);
}

TEST (EQProcessing, InterleavedMatchesPerChannelProcessingInEveryForm)
{
    constexpr int frames = 96;
    EQRig perChannel (2), interleaved (2), singlePrecision (2);

    for (auto* rig : { &perChannel, &interleaved, &singlePrecision })
        rig->setBand (1, LoudnessEQBandType::Notch, 2000.0f, -9.0f, 3.0f);

    // The channels carry different tones, so swapped or mixed channels would show. The left one
    // sits on the centre frequency of the band.
    const auto left = sine (frames * 3, 2000.0, fs, 0.8);
    const auto right = sine (frames * 3, 300.0, fs, 0.3);

    for (int b = 0; b < 3; ++b)
    {
        // Switching from notch to bell at the second block puts a crossfade in the comparison,
        // with steady blocks on either side.
        if (b == 1)
            for (auto* rig : { &perChannel, &interleaved, &singlePrecision })
                rig->setBand (1, LoudnessEQBandType::Bell, 2000.0f, 4.0f, 3.0f);

        const auto offset = static_cast<size_t> (b * frames);
        std::vector<double> l (left.begin() + static_cast<long> (offset), left.begin() + static_cast<long> (offset + frames));
        std::vector<double> r (right.begin() + static_cast<long> (offset), right.begin() + static_cast<long> (offset + frames));

        // Scaled input and a divisor of 2 give the same result.
        std::vector<double> frameData (2 * frames), out (2 * frames);
        std::vector<float> frameDataFloat (2 * frames), outFloat (2 * frames);

        for (size_t i = 0; i < static_cast<size_t> (frames); ++i)
        {
            frameData[2 * i] = 2.0 * l[i];
            frameData[2 * i + 1] = 2.0 * r[i];
            frameDataFloat[2 * i] = static_cast<float> (l[i]);
            frameDataFloat[2 * i + 1] = static_cast<float> (r[i]);
        }

        // Channel 0 goes first because its block smooths the settings for both channels.
        const auto yl = perChannel.block (l, 0);
        const auto yr = perChannel.block (r, 1);
        interleaved.eq.processInterleaved (frameData.data(), out.data(), frames, 2.0);
        singlePrecision.eq.processInterleaved (frameDataFloat.data(), outFloat.data(), frames, 1.0);

        for (size_t i = 0; i < static_cast<size_t> (frames); ++i)
        {
            // The double form has to agree to rounding error; the float form is held only to what
            // single precision can carry.
            EXPECT_NEAR (out[2 * i], yl[i], 1e-12);
            EXPECT_NEAR (out[2 * i + 1], yr[i], 1e-12);
            EXPECT_NEAR (outFloat[2 * i], yl[i], 1e-6);
            EXPECT_NEAR (outFloat[2 * i + 1], yr[i], 1e-6);
        }
    }
}

TEST (EQProcessing, ChangingABandWhileAudioRunsLeavesNoStep)
{
    struct Case
    {
        const char* name;
        int type;
        float gain;
        float freq;
    };

    // From a 3 dB bell at 1 kHz; the sine runs at 1 kHz.
    const Case cases[] = {
        { "boost", LoudnessEQBandType::Bell, 15.0f, 1000.0f },
        { "cut", LoudnessEQBandType::Bell, -15.0f, 1000.0f },
        { "frequency", LoudnessEQBandType::Bell, 3.0f, 3000.0f },
        { "bell to tilt", LoudnessEQBandType::Tilt, -12.0f, 2000.0f },
        { "bell to notch", LoudnessEQBandType::Notch, -15.0f, 1000.0f },
    };

    // 480 samples at 48 kHz are 10 ms, or ten whole cycles of the 1 kHz sine.
    constexpr int blockLength = 480;
    constexpr int changeBlock = 20;
    constexpr int numBlocks = 40;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EQRig rig;
        rig.setBand (0, LoudnessEQBandType::Bell, 1000.0f, 3.0f, 2.0f);
        std::vector<double> y;

        for (int b = 0; b < numBlocks; ++b)
        {
            if (b == changeBlock)
                rig.setBand (0, c.type, c.freq, c.gain, 2.0f);

            // The offset keeps the input continuous across blocks, so any extra step in the output
            // comes from the equaliser.
            const auto out = rig.block (sine (blockLength, 1000.0, fs, 0.5, b * blockLength));
            y.insert (y.end(), out.begin(), out.end());
        }

        const auto at = static_cast<size_t> (changeBlock * blockLength);
        const auto n = static_cast<size_t> (blockLength);
        // With the change at sample 9600, the steady windows are 4800 to 9600 and 14400 to 19200,
        // and the window around the change is 9599 to 10560. Starting one sample early includes
        // the jump into the first changed block.
        const auto steadyBefore = largestStep (y, at - 10 * n, at);
        const auto steadyAfter = largestStep (y, at + 10 * n, at + 20 * n);
        const auto atChange = largestStep (y, at - 1, at + 2 * n);

        // A sine has steps of its own, larger at higher gain, so the limit is the steeper of the
        // two steady states with a margin of 0.01 %.
        EXPECT_LE (atChange, std::max (steadyBefore, steadyAfter) * 1.0001);
    }
}

TEST (EQProcessing, MeanGainAndDisplayRangeFollowTheSettings)
{
    EQRig rig (2);
    rig.set (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 3.0f);
    rig.set (PLUGIN_PARAM_FLOAT_EQ_WEIGHT, 50.0f);
    rig.block (constant (32), 0);
    rig.block (constant (32), 1);

    EXPECT_FLOAT_EQ (rig.eq.getMeanGain(), 3.0f);
    EXPECT_EQ (rig.eq.getDisplayRange(), (std::pair { -15.0f, 15.0f }));

    rig.set (PLUGIN_PARAM_FLOAT_EQ_WEIGHT, 0.5f);
    rig.block (constant (32), 0);
    rig.block (constant (32), 1);
    EXPECT_EQ (rig.eq.getDisplayRange (1), (std::pair { -0.3f, 0.3f }));

    // With no parameters and no prepare the mean must still be defined, as 0.
    LoudnessEQ empty (nullptr);
    EXPECT_EQ (empty.getMeanGain(), 0.0f);
}

TEST (EQProcessing, WithoutASampleRateTheEqualiserPassesAudioAndSettles)
{
    EQRig rig;
    rig.setBand (0, LoudnessEQBandType::Bell, 1000.0f, 6.0f);
    rig.eq.prepare (1, std::nullopt, nullptr, true, 0.0f);

    for (int b = 0; b < 3; ++b)
        for (const auto v : rig.block (constant (16, 0.25)))
            EXPECT_EQ (v, 0.25);

    EXPECT_FALSE (rig.eq.getChannel (0).crossfadePending);
}

TEST (EQProcessing, ReleaseEmptiesEverything)
{
    EQRig rig (2);
    rig.eq.release();
    EXPECT_EQ (rig.eq.getNumChannelRecords(), 0);
    EXPECT_TRUE (rig.eq.getGridFrequencies().empty());
    // Channel 0 no longer has a record after the release, and the query must cope with that.
    EXPECT_FALSE (rig.eq.takeResponseChanged (0));
}

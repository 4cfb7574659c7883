/*
 * Trims a channel's signal, runs it through a high-pass, a mid band and a low-pass, and offers the
 * result blended with the unfiltered signal. prepare sizes the channels and rows, setSettings
 * limits the values and redesigns the sections after a change, and the process calls then filter
 * block by block, so they are needed in that order. The three work rows are shared by all
 * channels: rows returned for one channel hold only until the next one is processed.
 * getMagnitudeAt evaluates the same chain from the first channel's coefficients.
 */
#include "zyv_loudness/filters/LoudnessDetectorEQ.h"

#include "zyv_common/dsp/BiquadDesign.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/filters/LoudnessDetectorEQMonitor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr float changeTolerance = 0.000001f;
constexpr float gainTolerance = 0.0001f;
// Slots in a channel's section array: 0 is the first-order high-pass and 1 to 4 its second-order
// sections, 5 and 6 to 9 do the same for the low-pass, and 10 is the mid band.
constexpr int highPassFirst = 0;
constexpr int lowPassFirst = 5;
constexpr int midBandSection = 10;
constexpr int maxCascadeSections = 4;

/** A NaN on either side counts as a change. */
bool floatsDiffer (float a, float b) noexcept
{
    return ! (std::abs (a - b) <= changeTolerance);
}

float decibelsToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

// extra counts the second-order sections after the first slot; with 2, slots first to first + 2
// run. The first slot runs even for orders without a first-order part, where design leaves it as
// identity. The cap of 4 keeps a cascade out of the next group's slots.
void runCascade (LoudnessDetectorEQ::ChannelSections& sections, int first, int extra, float* row, int count) noexcept
{
    const auto last = first + std::min (std::max (extra, 0), maxCascadeSections);

    for (int i = first; i <= last; ++i)
        sections[static_cast<size_t> (i)].processBlock (row, count);
}

void grow (std::vector<float>& row, int n)
{
    if (static_cast<int> (row.size()) < n)
        row.resize (static_cast<size_t> (n));
}
} // namespace

void LoudnessDetectorEQ::prepare (int channelsToUse, int blockSizeToUse, double sampleRateToUse)
{
    sampleRate = sampleRateToUse;
    channelCount = std::max (channelsToUse, 0);
    blockSize = std::max (blockSizeToUse, 0);

    // Clearing before resizing replaces every section, so nothing from an earlier preparation
    // survives.
    channels.clear();
    channels.resize (static_cast<size_t> (channelCount));

    for (auto* row : { &preRow, &postRow, &mixRow })
    {
        row->clear();

        if (blockSize > 0)
            row->resize (static_cast<size_t> (blockSize));
    }

    // The new sections have no design yet; the flag makes the next setSettings compute them even
    // when the settings are the same.
    dirty = true;
}

void LoudnessDetectorEQ::reserve (int n)
{
    // Sizing ahead for blocks larger than prepare was given spares processChannel the allocation.
    // The three rows grow together, which is why testing preRow is enough.
    if (n > 0 && static_cast<int> (preRow.size()) < n)
    {
        grow (preRow, n);
        grow (postRow, n);
        grow (mixRow, n);
    }
}

void LoudnessDetectorEQ::setSettings (const Settings& newSettings) noexcept
{
    settings = newSettings;
    settings.mix = juce::jlimit (0.0f, 1.0f, settings.mix);
    settings.midBandQ = clampToRange (settings.midBandQ, 0.2f, 20.0f);

    if (sampleRate > 0.0)
    {
        // At 48000 Hz the limits are 20 and 23520 Hz. lo drops to hi at very low rates so the
        // range cannot invert, and a NaN frequency fails both comparisons and comes out as hi.
        const auto hi = static_cast<float> (0.5 * sampleRate) * 0.98f;
        const auto lo = std::min (20.0f, hi);
        const auto limit = [lo, hi] (float f) { return f < lo ? lo : std::min (hi, f); };
        const auto hp = limit (settings.highPassFreq);
        const auto lp = limit (settings.lowPassFreq);

        // A high-pass set above the low-pass swaps roles rather than crossing it.
        highPassFreqEff = std::min (hp, lp);
        // A high-pass at 5000 Hz with a low-pass at 200 Hz ends up as a high-pass at 200 and a
        // low-pass at 5000.
        lowPassFreqEff = std::max (hp, lp);
        midBandFreqEff = limit (settings.midBandFreq);
    }
    else
    {
        highPassFreqEff = settings.highPassFreq;
        lowPassFreqEff = settings.lowPassFreq;
        midBandFreqEff = settings.midBandFreq;
    }

    // Both sides hold limited values. A new sample rate does not show up in this comparison;
    // prepare covers it by raising dirty itself.
    if (settingsDiffer (settings, previousSettings))
        dirty = true;

    previousSettings = settings;
    design();
}

bool LoudnessDetectorEQ::settingsDiffer (const Settings& a, const Settings& b) noexcept
{
    return a.lowPassEnabled != b.lowPassEnabled
        || a.midBandEnabled != b.midBandEnabled
        || a.highPassEnabled != b.highPassEnabled
        || a.lowPassSlope != b.lowPassSlope
        || a.highPassSlope != b.highPassSlope
        || a.midBandShape != b.midBandShape
        || floatsDiffer (a.lowPassFreq, b.lowPassFreq)
        || floatsDiffer (a.highPassFreq, b.highPassFreq)
        || floatsDiffer (a.midBandFreq, b.midBandFreq)
        || floatsDiffer (a.midBandGain, b.midBandGain)
        || floatsDiffer (a.midBandQ, b.midBandQ)
        || floatsDiffer (a.trim, b.trim)
        || floatsDiffer (a.mix, b.mix);
}

bool LoudnessDetectorEQ::isMidBandActive() const noexcept
{
    // A band-pass alters the signal even at 0 dB, so it counts as active at any gain, whereas a
    // bell or shelf at 0 dB is flat and can be left out.
    return settings.midBandEnabled
        && (settings.midBandShape == static_cast<int> (DetectorEQMidBandShape::BandPass)
            || std::abs (settings.midBandGain) > gainTolerance);
}

void LoudnessDetectorEQ::design() noexcept
{
    if (! dirty)
        return;

    // Cleared even if the next test returns early: prepare, which sets the channel count and rate,
    // raises it again.
    dirty = false;

    if (channelCount <= 0 || sampleRate <= 0.0)
        return;

    highPassOrder = LoudnessParams::getFilterOrderForSlope (settings.highPassSlope);
    lowPassOrder = LoudnessParams::getFilterOrderForSlope (settings.lowPassSlope);

    float highPassQ[4] = { 0.707f, 0.707f, 0.707f, 0.707f };
    float lowPassQ[4] = { 0.707f, 0.707f, 0.707f, 0.707f };
    computeButterworthQ (highPassOrder, highPassQ, highPassSectionCount, highPassFirstOrder);
    computeButterworthQ (lowPassOrder, lowPassQ, lowPassSectionCount, lowPassFirstOrder);

    const auto midQ = clampToRange (settings.midBandQ, 0.2f, 20.0f);
    const auto midActive = isMidBandActive();
    const auto fs = sampleRate;

    // Each channel has its own sections but gets the same coefficients, which lets getMagnitudeAt
    // read just the first channel.
    for (auto& sections : channels)
    {
        // Starting from identity removes the coefficients of bands now switched off and of slots
        // the new order does not use. runCascade relies on it for the first slot.
        for (auto& s : sections)
            s.setIdentity();

        if (settings.highPassEnabled)
        {
            if (highPassFirstOrder)
                designFirstOrderHighPass (sections[highPassFirst], fs, highPassFreqEff);

            for (int k = 0; k < highPassSectionCount; ++k)
                designHighPass (sections[static_cast<size_t> (highPassFirst + 1 + k)], fs, highPassFreqEff, highPassQ[k]);
        }

        if (settings.lowPassEnabled)
        {
            if (lowPassFirstOrder)
                designFirstOrderLowPass (sections[lowPassFirst], fs, lowPassFreqEff);

            for (int k = 0; k < lowPassSectionCount; ++k)
                designLowPass (sections[static_cast<size_t> (lowPassFirst + 1 + k)], fs, lowPassFreqEff, lowPassQ[k]);
        }

        if (midActive)
        {
            auto& mid = sections[midBandSection];

            switch (static_cast<DetectorEQMidBandShape> (settings.midBandShape))
            {
                case DetectorEQMidBandShape::LowShelf:
                    designLowShelf (mid, fs, midBandFreqEff, midQ, settings.midBandGain);
                    break;
                case DetectorEQMidBandShape::HighShelf:
                    designHighShelf (mid, fs, midBandFreqEff, midQ, settings.midBandGain);
                    break;
                case DetectorEQMidBandShape::BandPass:
                    // Unity at the centre: the band gain is applied after the section.
                    designBandPass (mid, fs, midBandFreqEff, midQ);
                    break;
                // An unknown shape value is designed as a bell too.
                case DetectorEQMidBandShape::Bell:
                default:
                    designPeak (mid, fs, midBandFreqEff, midQ, settings.midBandGain);
                    break;
            }
        }
    }
}

float LoudnessDetectorEQ::getMagnitudeAt (float frequencyHz) const noexcept
{
    if (sampleRate <= 0.0)
        return 0.0f;

    // The upper limit matches the one in setSettings; a NaN frequency is evaluated there as well.
    const auto upper = 0.5 * sampleRate * 0.98;
    const auto requested = static_cast<double> (frequencyHz);
    const auto f = requested < 1.0 ? 1.0 : std::min (upper, requested);

    if (channelCount <= 0 || channels.empty())
        return 0.0f;

    const auto w = 2.0 * juce::MathConstants<double>::pi * f / sampleRate;
    const auto& sections = channels.front();
    std::complex<double> h { 1.0, 0.0 };

    const auto multiply = [&] (int index)
    {
        const auto& s = sections[static_cast<size_t> (index)];
        const auto z1 = std::polar (1.0, -w);
        const auto z2 = std::polar (1.0, -2.0 * w);
        const auto denominator = 1.0 + static_cast<double> (s.a1) * z1 + static_cast<double> (s.a2) * z2;

        // A pole exactly on the unit circle at this frequency would mean dividing by zero, so the
        // response becomes 0 instead.
        if (std::abs (denominator) == 0.0)
            h = 0.0;
        else
            h *= getComplexResponse (s, w);
    };

    // Visits the same slots as runCascade; a change to one range needs the same change in the
    // other.
    if (settings.highPassEnabled)
        for (int i = highPassFirst; i <= highPassFirst + std::min (highPassSectionCount, maxCascadeSections); ++i)
            multiply (i);

    if (isMidBandActive())
    {
        multiply (midBandSection);

        if (settings.midBandShape == static_cast<int> (DetectorEQMidBandShape::BandPass))
            h *= std::pow (10.0, static_cast<double> (settings.midBandGain) / 20.0);
    }

    if (settings.lowPassEnabled)
        for (int i = lowPassFirst; i <= lowPassFirst + std::min (lowPassSectionCount, maxCascadeSections); ++i)
            multiply (i);

    // The mix adds complex responses, so phase counts: a filtered response of -1 at a mix of 0.5
    // cancels the dry part and gives minus infinity dB, not an average of two decibel values.
    const auto mix = static_cast<double> (settings.mix);
    std::complex<double> t;

    if (mix < 0.0)
        t = 1.0;
    else if (mix > 1.0)
        t = h;
    else
        t = (1.0 - mix) + mix * h;

    // Trim scales the dry and filtered signals alike, so it can be applied after the mix.
    t *= static_cast<double> (decibelsToGain (settings.trim));
    const auto magnitude = std::abs (t);

    return magnitude > 0.0 ? static_cast<float> (20.0 * std::log10 (magnitude))
                           : -std::numeric_limits<float>::infinity();
}

void LoudnessDetectorEQ::resetStates() noexcept
{
    for (auto& sections : channels)
        for (auto& s : sections)
            s.resetState();
}

const BiquadSectionFloat& LoudnessDetectorEQ::getSection (int channel, int index) const noexcept
{
    // Neither index is checked: channel must be below the prepared channel count and index one of
    // the slots 0 to 10.
    return channels[static_cast<size_t> (channel)][static_cast<size_t> (index)];
}

LoudnessDetectorEQ::Rows LoudnessDetectorEQ::processChannel (int channel, const float* input, int count)
{
    if (count <= 0)
        return { input, input };

    if (input == nullptr)
        return { nullptr, nullptr };

    // Callers pass prepared channels; anything else passes through rather than reading past the sections.
    if (channel < 0 || channel >= static_cast<int> (channels.size()))
        return { input, input };

    // This has to come before the pass-through test below, because the Delta monitor writes mixRow
    // even when both returned rows are the input itself.
    if (static_cast<int> (preRow.size()) < count)
    {
        grow (preRow, count);
        grow (postRow, count);
        grow (mixRow, count);
    }

    // The mix plays no part here, since the dry and filtered signals would be identical. Returning
    // the input pointer twice saves the copy and tells the caller that nothing was changed.
    if (! settings.lowPassEnabled && ! settings.midBandEnabled && ! settings.highPassEnabled
        && std::abs (settings.trim) <= changeTolerance)
        return { input, input };

    auto* trimmed = preRow.data();
    auto* filtered = postRow.data();
    const auto n = static_cast<size_t> (count);

    // Trim comes before the filters, so both returned rows carry it and the mix blends signals
    // with the same trim.
    juce::FloatVectorOperations::copyWithMultiply (trimmed, input, decibelsToGain (settings.trim), count);
    std::copy (trimmed, trimmed + n, filtered);

    auto& sections = channels[static_cast<size_t> (channel)];

    if (settings.highPassEnabled)
        runCascade (sections, highPassFirst, highPassSectionCount, filtered, count);

    if (isMidBandActive())
    {
        sections[midBandSection].processBlock (filtered, count);

        // The band-pass section has unity gain at its centre, so its gain is added here; the other
        // shapes carry theirs in the coefficients.
        if (settings.midBandShape == static_cast<int> (DetectorEQMidBandShape::BandPass))
            juce::FloatVectorOperations::multiply (filtered, decibelsToGain (settings.midBandGain), count);
    }

    if (settings.lowPassEnabled)
        runCascade (sections, lowPassFirst, lowPassSectionCount, filtered, count);

    return { trimmed, filtered };
}

// The first returned row is the one chosen by the monitor mode or the mix; the second is the
// filtered signal in every mode.
LoudnessDetectorEQ::Rows LoudnessDetectorEQ::processChannelMonitored (int channel, const float* input, int count, int monitorMode)
{
    if (count <= 0 || input == nullptr)
        return { input, input };

    const auto [trimmed, filtered] = processChannel (channel, input, count);

    switch (static_cast<DetectorEQMonitorMode> (monitorMode))
    {
        case DetectorEQMonitorMode::PostEQ:
            return { filtered, filtered };

        case DetectorEQMonitorMode::Delta: // wet - dry
            // In pass-through both rows are the input, so the difference is silence.
            juce::FloatVectorOperations::subtract (mixRow.data(), filtered, trimmed, count);
            return { mixRow.data(), filtered };

        case DetectorEQMonitorMode::PreEQ:
            return { trimmed, filtered };

        case DetectorEQMonitorMode::Off:
        case DetectorEQMonitorMode::DetectorPostMix:
        default:
            break;
    }

    // A mode above Delta that gets this far returns the same rows as PreEQ.
    if (monitorMode > static_cast<int> (DetectorEQMonitorMode::Delta))
        return { trimmed, filtered };

    // Monitor off, detector after the mix, and anything below 0.
    const auto w = settings.mix;

    if (w < 0.0f)
        return { trimmed, filtered };

    const auto wet = std::min (w, 1.0f);

    // A full or zero mix hands back an existing row and leaves mixRow unwritten.
    if (std::abs (wet - 1.0f) <= changeTolerance)
        return { filtered, filtered };

    if (std::abs (wet) <= changeTolerance)
        return { trimmed, filtered };

    // Equal pointers come from the pass-through; blending a row with itself would change nothing.
    if (trimmed == filtered)
        return { trimmed, filtered };

    auto* mixed = mixRow.data();

    // A mix of 0.25 takes a quarter of the filtered and three quarters of the trimmed signal, the
    // same linear blend getMagnitudeAt evaluates.
    for (int i = 0; i < count; ++i)
        mixed[i] = filtered[i] * wet + trimmed[i] * (1.0f - wet);

    return { mixed, filtered };
}

// Values are copied without limits, which setSettings applies later.
LoudnessDetectorEQ::Settings readDetectorEQTargets (const LoudnessParams& params) noexcept
{
    LoudnessDetectorEQ::Settings s;
    s.lowPassEnabled = params.getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED);
    s.midBandEnabled = params.getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED);
    s.highPassEnabled = params.getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED);
    s.lowPassFreq = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ);
    s.midBandFreq = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_FREQ);
    s.highPassFreq = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_HIGH_PASS_FREQ);
    s.lowPassSlope = params.getInt (PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE);
    s.highPassSlope = params.getInt (PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE);
    s.midBandShape = params.getInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE);
    s.midBandGain = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_GAIN);
    s.midBandQ = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q);
    s.trim = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM);
    // The parameter is a percentage while Settings holds a fraction: 35 becomes 0.35.
    s.mix = params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX) * 0.01f;
    return s;
}

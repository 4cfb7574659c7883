#pragma once

#include "zyv_common/dsp/BiquadSectionFloat.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

class LoudnessParams;

/** Shape of the detector equaliser's mid band; any other value designs as Bell. */
enum class DetectorEQMidBandShape : int
{
    Bell = 0,
    LowShelf = 1,
    HighShelf = 2,
    BandPass = 3
};

/**
    The equaliser in the level-detection path: trim, a high-pass cascade, a mid band and a
    low-pass cascade in single precision, with a dry/wet mix between the trimmed and the
    filtered signal.

    Sections are redesigned only when a setting moves by more than 1e-6 or after prepare();
    processing allocates nothing once the work rows hold the block.
*/
class LoudnessDetectorEQ
{
public:
    /** The user's settings, as the "detectorEQ…" parameters hold them (mix as a fraction). */
    struct Settings
    {
        bool lowPassEnabled = false;
        bool midBandEnabled = false;
        bool highPassEnabled = false;
        float lowPassFreq = 20000.0f;
        float midBandFreq = 1000.0f;
        float highPassFreq = 90.0f;
        int lowPassSlope = 1;
        int highPassSlope = 1;
        int midBandShape = 0;
        float midBandGain = 0.0f;
        float midBandQ = 0.707f;
        float trim = 0.0f;
        float mix = 1.0f;
    };

    /** Sections of one channel: 0 high-pass first order, 1-4 high-pass second order,
        5 low-pass first order, 6-9 low-pass second order, 10 mid band. */
    static constexpr int numSections = 11;
    using ChannelSections = std::array<BiquadSectionFloat, numSections>;

    /** A pair of rows: (trimmed or monitored, filtered). */
    using Rows = std::pair<const float*, const float*>;

    LoudnessDetectorEQ() = default;

    /** Sizes the channel sections (identity, zero state) and the work rows; the next settings redesign. */
    void prepare (int channels, int blockSize, double sampleRate);

    /** Grows the work rows to n samples when they hold fewer. */
    void reserve (int n);

    /** Takes new settings: clamps mix and Q, limits and orders the design frequencies,
        detects a change and redesigns when needed. */
    void setSettings (const Settings& newSettings) noexcept;

    /** Redesigns every channel's sections when a change is pending. */
    void design() noexcept;

    /** Magnitude in dB of channel 0's filter with trim and mix at a frequency, for display. */
    float getMagnitudeAt (float frequencyHz) const noexcept;

    /** Zeroes the memories of every section; coefficients and settings stay. */
    void resetStates() noexcept;

    /** Puts a detector-EQ smoothing holder into its initial state (default settings, no noise, not started). */
    template <typename Holder>
    static void resetSettings (Holder& holder) noexcept
    {
        holder.smoothed = Settings {};
        holder.target = Settings {};
        holder.lastBlock = -1;
        holder.noiseState = 0;
        holder.noiseValue = 0.0f;
        std::fill (std::begin (holder.rates), std::end (holder.rates), 0.0f);
        holder.initialised = false;
    }

    /** Filters one block of one channel: returns (input x trim, filtered), or the input twice
        when nothing is enabled and the trim is 0 dB. The rows stay valid until the next call. */
    Rows processChannel (int channel, const float* input, int count);

    /** processChannel followed by the monitor selection: returns (monitored, filtered). */
    Rows processChannelMonitored (int channel, const float* input, int count, int monitorMode);

    /** The settings in use, with mix and Q clamped. */
    const Settings& getSettings() const noexcept { return settings; }
    /** Number of prepared channels. */
    int getChannelCount() const noexcept { return channelCount; }
    /** The prepared sample rate. */
    double getSampleRate() const noexcept { return sampleRate; }
    /** The high-pass design frequency after limiting and ordering. */
    float getHighPassFreqEff() const noexcept { return highPassFreqEff; }
    /** The low-pass design frequency after limiting and ordering. */
    float getLowPassFreqEff() const noexcept { return lowPassFreqEff; }
    /** The mid-band design frequency after limiting. */
    float getMidBandFreqEff() const noexcept { return midBandFreqEff; }
    /** Second-order sections of the high-pass cascade. */
    int getHighPassSectionCount() const noexcept { return highPassSectionCount; }
    /** Second-order sections of the low-pass cascade. */
    int getLowPassSectionCount() const noexcept { return lowPassSectionCount; }
    /** True when the high-pass cascade starts with a first-order section. */
    bool hasHighPassFirstOrder() const noexcept { return highPassFirstOrder; }
    /** True when the low-pass cascade starts with a first-order section. */
    bool hasLowPassFirstOrder() const noexcept { return lowPassFirstOrder; }
    /** One section of one channel (channel and index must be in range). */
    const BiquadSectionFloat& getSection (int channel, int index) const noexcept;

private:
    bool isMidBandActive() const noexcept;
    static bool settingsDiffer (const Settings& a, const Settings& b) noexcept;

    int channelCount = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    Settings settings;
    Settings previousSettings;
    bool dirty = true;
    float highPassFreqEff = 90.0f;
    float lowPassFreqEff = 20000.0f;
    float midBandFreqEff = 1000.0f;
    int highPassOrder = 0;
    int lowPassOrder = 0;
    int highPassSectionCount = 0;
    int lowPassSectionCount = 0;
    bool highPassFirstOrder = false;
    bool lowPassFirstOrder = false;
    std::vector<ChannelSections> channels;
    std::vector<float> preRow, postRow, mixRow;

    JUCE_LEAK_DETECTOR (LoudnessDetectorEQ)
};

/** The detector-EQ settings as the parameter table holds them now ("detectorEQMix" from percent). */
LoudnessDetectorEQ::Settings readDetectorEQTargets (const LoudnessParams& params) noexcept;

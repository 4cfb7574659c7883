#pragma once

#include "zyv_common/dsp/BiquadSection.h"
#include "zyv_common/dsp/BiquadState.h"
#include "zyv_loudness/filters/LoudnessContour.h"
#include "zyv_loudness/filters/LoudnessContourSmoothing.h"
#include "zyv_loudness/filters/LoudnessEQBandType.h"

#include <array>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

/**
    The equaliser contour filter: eight parametric bands between a utility high-pass and
    low-pass per channel, in double-precision sections; bells can follow an equal-loudness
    contour.

    Each channel holds two band sets. Settings follow the parameters through a per-block
    smoothing step; a changed design goes into the standby set, and the next processing
    call of that channel crossfades over its whole block from the active set to the standby
    one and swaps them. Filter memories carry over when the section layout is unchanged.

    Channel 0's processing call smooths every channel, so it comes first in each block.
    update() and release() allocate; processing allocates nothing.
*/
class LoudnessEQ : public LoudnessContour
{
public:
    /** Sections a list holds at most. */
    static constexpr int maxSections = 24;
    /** Parametric bands per channel. */
    static constexpr int numBands = 8;

    /** One parametric band. */
    struct BandSettings
    {
        bool enabled = true;
        int type = LoudnessEQBandType::Bell;
        float freq = 1000.0f;
        float gain = 0.0f;
        float q = 0.707f;
    };

    /** What a channel's design follows; the initial values are the channel reset's. */
    struct Settings
    {
        int contourType = 3;
        bool utilLpEnabled = false;
        bool utilHpEnabled = false;
        bool adaptiveQ = true;
        int utilLpSlope = 0;
        int utilHpSlope = 0;
        float utilLpFreq = 20000.0f;
        float utilHpFreq = 20.0f;
        float utilLpQ = 0.707f;
        float utilHpQ = 0.707f;
        float outputGain = 0.0f;
        float referenceSpl = 83.0f;
        float eqWeight = 1.0f;
        float contourWeight = 0.0f;
        std::array<BandSettings, numBands> bands {};
    };

    /** Up to 24 sections in cascade order. */
    struct SectionList
    {
        std::array<BiquadSection, maxSections> sections {};
        int count = 0;

        /** Every section identity, count 0. */
        void reset() noexcept;
    };

    /** One design of a channel: the list that runs, the list drawn without contour, and the list's memories. */
    struct BandSet
    {
        SectionList adapted;
        SectionList plain;
        Settings settings;
        double outputGain = 1.0;
        std::array<BiquadState, maxSections> states {};

        /** Empty lists, reset-default settings, unity gain, zero memories. */
        void reset() noexcept;
        /** Takes both lists, the settings and the gain of another set, keeping its own memories. */
        void copyDesignFrom (const BandSet& other) noexcept;
        /** Takes the memories of another set. */
        void copyStatesFrom (const BandSet& other) noexcept;
        /** Zeroes the memories. */
        void clearStates() noexcept;
    };

    /** A channel's smoothing record: the smoothed settings and the rate of every smoothed value. */
    struct Smoother
    {
        /** Order of the header rates. */
        enum HeaderRate : int
        {
            utilLpFreqRate = 0,
            utilHpFreqRate,
            utilLpQRate,
            utilHpQRate,
            outputGainRate,
            referenceSplRate,
            eqWeightRate,
            contourWeightRate,
            numHeaderRates
        };

        Settings smoothed;
        std::array<float, numHeaderRates> headerRates {};
        /** Band frequencies, then gains, then Qs. */
        std::array<float, 3 * numBands> bandRates {};
        LoudnessSmoothingNoise noise;
        bool initialised = false;
    };

    /** The runtime record of one channel. */
    struct Channel
    {
        std::array<BandSet, 2> halves;
        int activeHalf = 0;
        Settings targetSettings;
        Settings currentSettings;
        Smoother smoothing;
        bool valid = false;
        bool crossfadePending = false;
        bool responseChanged = true;
    };

    /** An equaliser reading the engine's parameter table (null for none). */
    explicit LoudnessEQ (LoudnessParams* engineParams);
    ~LoudnessEQ() override;

    //==============================================================================
    float getMeanGain() const override;
    /** The display range of channel 0. */
    std::pair<float, float> getDisplayRange() const override;
    /** ±30 dB times the channel's EQ weight, or ±0.3 dB for a weight of 0.01 or less. */
    std::pair<float, float> getDisplayRange (int channel) const;
    bool takeResponseChanged (int channel) override;

    void processChannel (int channel, const float* input, float* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const float* input, double* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const double* input, float* output, int numSamples, double inputDivisor) override;
    void processChannel (int channel, const double* input, double* output, int numSamples, double inputDivisor) override;

    void processInterleaved (const float* input, float* output, int numFrames, double inputDivisor) override;
    void processInterleaved (const float* input, double* output, int numFrames, double inputDivisor) override;
    void processInterleaved (const double* input, float* output, int numFrames, double inputDivisor) override;
    void processInterleaved (const double* input, double* output, int numFrames, double inputDivisor) override;

    /** Rebuilds the channel records and the response grid, then applies the parameters (allocates). */
    void update() override;
    /** Redraws every channel's curves from its active design. */
    void recomputeResponses() override;
    /** Kind 1 the plain curve, 2 the contour boost range, 3 the contour cut range, else the full curve. */
    const float* getResponse (int channel, int kind) const override;
    /** Frees the channels, curves, grid and cache. */
    void release() override;

    //==============================================================================
    /** Attack and release in samples for the settings smoothing (0 moves at once). */
    void setSmoothingTimes (int attackSamples, int releaseSamples) noexcept;

    /** The settings as the parameters hold them; the contour type is always 0 (none). */
    Settings readSettings() const noexcept;

    /** Designs both section lists and the linear output gain of a band set. */
    void setupChannel (BandSet& bandSet, const Settings& settings) const noexcept;
    /** Appends the sections of one band, with contour adaptation when adaptContour is set. */
    void designBand (SectionList& list, const Settings& settings, int band, bool adaptContour) const noexcept;
    /** A notch band of g dB (cuts only); f and qc already clamped. */
    void designNotchBand (SectionList& list, const Settings& settings, float f, float qc, float g) const noexcept;
    /** A tilt band: shelves below and above f that turn the spectrum by g0 dB. */
    void designTiltBand (SectionList& list, const Settings& settings, float f, float qc, float g0) const noexcept;
    /** Appends a utility high-pass or low-pass cascade. */
    void designUtilityFilter (SectionList& list, bool highPass, int slopeChoice, float freq, float q) const noexcept;
    /** Appends a section when the list has room; drops it silently otherwise. */
    static void appendSection (SectionList& list, const BiquadSection& section) noexcept;

    /** A band gain limited to ±15 dB and weighted, contour-adapted when adapt is set. */
    static float getBandGain (const Settings& settings, float gainDb, float frequency, bool adapt) noexcept;
    /** A weighted band gain moved by the contour's change at its frequency, within the gain limit. */
    static float adaptBandGain (const Settings& settings, float gainDb, float frequency) noexcept;
    /** How much the contour's gain at the frequency changes when the band raises the level there by gainDb. */
    static float computeContourDelta (const Settings& settings, float gainDb, float frequency) noexcept;
    /** 30 dB, scaled up by EQ weights above 1. */
    static float getGainLimit (const Settings& settings) noexcept;

    /** Equality within the redesign tolerances; the output gain is not compared. */
    static bool settingsEqual (const Settings& a, const Settings& b) noexcept;
    /** settingsEqual, and output gains less than 0.01 dB apart. */
    static bool settingsNearlyEqual (const Settings& a, const Settings& b) noexcept;
    /** True when both designs share one section layout, so memories can carry over. */
    static bool sameStructure (const Settings& a, const Settings& b, const BandSet& setA, const BandSet& setB) noexcept;

    //==============================================================================
    /** A channel record to its reset state. */
    void resetChannel (Channel& channel) noexcept;
    /** Applies settings to a channel at once: both halves hold the same design. */
    void applyBandSettings (int channel, const Settings& settings) noexcept;
    /** Once per block (channel 0 only): smooths every channel and readies a crossfade where the design changed. */
    void updateSmoothing (int channel) noexcept;
    /** One sample through a band set's running list, times its output gain. */
    static double processSample (BandSet& bandSet, double x) noexcept;

    /** Builds the phasors and frequencies of the response points, from 0 Hz to the Nyquist frequency. */
    void prepareResponseGrid();
    /** Writes |H| of a list at every response point into a channel's vector of target. */
    void computeCascadeMagnitudes (int channel, const SectionList& list, std::vector<std::vector<float>>& target) const noexcept;
    /** Draws the full, plain and contour-range curves of a channel from a band set. */
    void computeChannelResponses (int channel, const BandSet& bandSet);
    /** Recomputes the contour-range curves unless the cache matches the settings. */
    void updateContourRange (const Settings& settings);
    /** Copies the contour-range curves into a channel's vectors. */
    void copyContourRange (int channel, const Settings& settings);
    /** True when the cached contour-range curves were made for these settings. */
    bool isContourRangeValid (const Settings& settings) const noexcept;
    /** Invalidates the contour-range cache key. */
    void resetContourRangeCache() noexcept;

    //==============================================================================
    /** A channel's record; no range check. */
    const Channel& getChannel (int channel) const noexcept { return channels[static_cast<size_t> (channel)]; }
    /** Number of channel records. */
    int getNumChannelRecords() const noexcept { return static_cast<int> (channels.size()); }
    /** The response-point frequencies in Hz. */
    const std::vector<float>& getGridFrequencies() const noexcept { return gridFrequencies; }

private:
    template <typename In, typename Out>
    void processBlock (int channel, const In* input, Out* output, int numSamples, double inputDivisor) noexcept;

    template <typename In, typename Out>
    void processFrames (const In* input, Out* output, int numFrames, double inputDivisor) noexcept;

    LoudnessSmoothingTimes getSmoothingTimes() const noexcept;
    std::int64_t getBlockToken() const noexcept;
    float getDitherStrength() const noexcept;

    std::vector<Channel> channels;
    std::vector<std::vector<float>> plainResponses;
    std::vector<std::vector<float>> contourBoostResponses;
    std::vector<std::vector<float>> contourCutResponses;

    std::vector<std::complex<double>> gridPhasor1;
    std::vector<std::complex<double>> gridPhasor2;
    std::vector<float> gridFrequencies;

    std::vector<float> cacheBoost;
    std::vector<float> cacheCut;
    int cacheContourType = 0;
    float cacheReferenceLevel = 0.0f;
    float cacheContourWeight = 0.0f;
    float cacheEqWeight = 0.0f;
    bool cacheValid = false;

    int attackSamples = 0;
    int releaseSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessEQ)
};

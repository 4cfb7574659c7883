#pragma once

#include "zyv_loudness/filters/LoudnessDetectorEQ.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterRow.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

/**
    The measuring instrument of one signal: per channel a row of momentary, short-term,
    RMS, true-peak, sample-peak and integrated readings, and one linked row over all
    channels, each measured only when its loudness type is enabled.

    Callers give the channels of a block in order 0..N-1 with the same count; the last
    channel's call also measures the linked row. One thread at a time uses a bank.

    A row's states (megabytes each at high rates) are made only once an enabled type or the
    range reads them, and kept until the next preparation: a state made late starts as an
    eagerly made one that nothing fed would. By default process() makes what a newly enabled
    type needs; a bank on the audio thread turns that off and has makeNeededStates() called
    where allocating is allowed, measuring minus infinity for the missing states meanwhile.
    process() then allocates nothing once blocks are no longer than any seen before.
*/
class LoudnessMeterBank
{
public:
    using ChannelTypes = juce::Array<juce::AudioChannelSet::ChannelType>;

    /** Enable-mask bits of every type 0..11. */
    static constexpr std::uint32_t allTypesMask = 4095;

    /** The meter settings the block routine applies whenever the parameters that shape the meters change. */
    struct Settings
    {
        int weighting = 0;                 ///< 0 K, 1 ECMA-418, 2 ITU-R 468, 3 A, 4 C
        float rmsWindowMs = 300.0f;
        float momentaryWindowMs = 400.0f;
        float shortTermWindowMs = 3000.0f;
        int adaptiveType = 0;
        bool adaptiveEdges = false;
        float adaptiveThreshold = -std::numeric_limits<float>::infinity();
        LoudnessDetectorEQ::Settings detector;
    };

    LoudnessMeterBank();
    ~LoudnessMeterBank();

    /** Applies a settings record to a bank: weighting, windows (times scale), adaptive fields and the detector equaliser. */
    static void configure (const Settings& settings, LoudnessMeterBank& bank, float scale);

    /** (Re)builds the bank: type (12 = all) becomes the enabled mask; channelTypes must outlive the bank's use. */
    void prepare (int channelCount, int type, int maxBlock, bool gainCorrection,
                  std::optional<juce::AudioChannelSet> channelSet, double sampleRate,
                  const ChannelTypes* channelTypes);

    /** Frees every state and row and resets the linked row; settings and windows stay. */
    void releaseStates();

    /** Whether process() makes the states newly enabled types need (the default); off for a bank on the audio thread. */
    void setMakesStatesOnDemand (bool shouldMake) noexcept { makesStatesOnDemand = shouldMake; }
    /** For a bank whose types and windows stay as they are set before its first block after each
        preparation (a fast-analysis worker's): the states are then made at that block, and their window
        sums hold only the windows those types read. A type or window changed later reads differently. */
    void setWindowsFixed (bool fixed) noexcept { windowsFixed = fixed; }
    /** True when every state the enabled types and the range read exists, or has been tried. */
    bool hasNeededStates() const noexcept;
    /** Makes the states the enabled types and the range read and the bank lacks; allocates. */
    void makeNeededStates();

    /** Selects the meter weighting (0..4) of every weighted state, applied at the next block. */
    void setWeighting (int newWeighting) noexcept;
    /** The RMS window; also updates the peak holds. */
    void setRmsWindowMs (float ms);
    /** The momentary window. */
    void setMomentaryWindowMs (float ms) noexcept;
    /** The short-term window; also updates the peak holds. */
    void setShortTermWindowMs (float ms);

    /** Adds one type to the enabled mask. */
    void enableLoudnessType (LoudnessWindowType type) noexcept;
    /** Replaces the mask by one type (12 = all) plus, for peakKind 1 or 2, the true- or sample-peak type of the same linkage. */
    void enableLoudnessTypeWithPeaks (LoudnessWindowType type, int peakKind) noexcept;
    /** Empties the enabled mask. */
    void clearLoudnessTypes() noexcept;
    /** True when the type's bit is set. */
    bool hasLoudnessType (LoudnessWindowType type) const noexcept;
    /** The enabled mask, one bit per type. */
    std::uint32_t getEnabledTypes() const noexcept { return enabledTypes; }

    /** Loudness range on or off (the states take the range mode at the next preparation). */
    void setRangeEnabled (bool enabled) noexcept;
    /** Which state feeds the integrated loudness and the range: 0 weighted, 1 flat. */
    void setRangeSource (int source) noexcept;
    /** The range source. */
    int getRangeSource() const noexcept { return rangeSource; }

    /** Restarts every window of every row: edge states become edgeState, fill counters 0. */
    void setRowFlags (std::uint8_t edgeState) noexcept;

    /** True when the channel's weighted state measures anything (throws std::out_of_range for a bad channel). */
    bool channelIsUsed (int channel) const;
    /** The meter channel code of a framework channel type in this bank's layout. */
    int getR128ChannelType (int frameworkType) const noexcept;
    /** Gives the peak holds the hold length max(1, RMS window, short-term window). */
    void updatePeakHold();

    /** A channel's framework type: from the type list when it covers the channel, else the channel set, else 0. */
    int getChannelType (int channel) const noexcept;
    /** True when the layout holds a (nonzero) channel type. */
    bool hasChannelType (int type) const noexcept;
    /** True when every entry is nonzero and in the layout. */
    bool hasChannelTypes (const int* types, int count) const noexcept;
    /** A state's code of a channel, 0 beyond its channels. */
    static int getChannelCode (const LoudnessR128State* state, int channel) noexcept;
    /** Stores one channel's code: dual mono when forced, else the mapped type when it is nonzero. */
    void setChannelCode (LoudnessR128State* state, int channel, int type, bool forceDualMono) const;

    //==============================================================================
    /** Measures one block of one channel (none: count zeros); the last channel also measures the linked row. */
    void process (int channel, const float* samples, int count);
    /** process() for a double-precision block. */
    void processDouble (int channel, const double* samples, int count);

    /** The latest reading of a type, or its average (peak types: the highest block peak). */
    float getMeasurement (int channel, LoudnessWindowType type, bool average = false) const;
    /** Peak-hold readouts: 0 last, 1 held over the short-term span, 2 over the RMS span, 3 running maximum. */
    float getWindowMeasurement (int channel, LoudnessWindowType type, int selector) const;
    /** The adaptive-edge level of the type's algorithm. */
    float getLinkedLevel (int channel, LoudnessWindowType type) const;
    /** The number of finite readings summed for the type. */
    float getCount (int channel, LoudnessWindowType type) const;

    /** Recomputes the loudness range when a block arrived since the last computation. */
    void computeLoudnessRange();
    /** The loudness range (LU) of the last computation, minus infinity when none. */
    float getLRA() const noexcept { return loudnessRange; }

    /** The detector equaliser in front of the measurement. */
    LoudnessDetectorEQ& getDetectorEQ() noexcept { return detectorEQ; }
    /** The detector equaliser in front of the measurement. */
    const LoudnessDetectorEQ& getDetectorEQ() const noexcept { return detectorEQ; }

    /** The detector rows of a block: the input twice for count <= 0, none without input. */
    static LoudnessDetectorEQ::Rows copyDetectorRows (LoudnessDetectorEQ& detector, int channel, const float* input, int count);

    /** The number of channel rows. */
    int getNumChannels() const noexcept { return static_cast<int> (rows.size()); }
    /** A channel's row (throws std::out_of_range for a bad channel). */
    const LoudnessMeterRow& getRow (int channel) const { return rows.at (static_cast<std::size_t> (channel)); }
    /** The linked row. */
    const LoudnessMeterRow& getLinkedRow() const noexcept { return linked; }
    /** The RMS window in samples. */
    int getRmsWindow() const noexcept { return rmsWindow; }
    /** The momentary window in samples. */
    int getMomentaryWindow() const noexcept { return momentaryWindow; }
    /** The short-term window in samples. */
    int getShortTermWindow() const noexcept { return shortTermWindow; }
    /** The meter weighting. */
    int getWeighting() const noexcept { return weighting; }

    /** Adaptive window restarts: 0 off, else the edge state a restart sets. */
    std::uint8_t adaptiveEdges = 0;
    /** 0 restart on silence, 1 restart on crossing adaptiveThreshold, else never. */
    int adaptiveMode = 0;
    /** The level (dB) that mode 1 compares with. */
    float adaptiveThreshold = -std::numeric_limits<float>::infinity();

private:
    /** Which enable bits a pass serves. */
    struct PassBits
    {
        std::uint32_t momentary, shortTerm, rms, truePeak, samplePeak, integrated, weightedGroup;
        bool linked;
    };

    static const PassBits channelPass, linkedPass;

    /** Bits of the kinds of state the enabled types and the range read. */
    enum StateKind : std::uint32_t
    {
        rowWeightedState = 1,
        rowFlatState = 2,
        linkedWeightedState = 4,
        linkedFlatState = 8
    };

    bool enabled (std::uint32_t bit) const noexcept { return (enabledTypes & bit) != 0; }
    std::uint32_t getNeededStates() const noexcept;
    std::uint32_t stateKey() const noexcept { return enabledTypes | (rangeEnabled ? 1u << 12 : 0u) | (rangeSource == 1 ? 1u << 13 : 0u); }
    LoudnessR128State* takeSpare (std::size_t place) noexcept;
    LoudnessR128SumRoom getSumRoom (const PassBits& bits, bool flat) const noexcept;
    void makeRowStates (LoudnessMeterRow& row, std::size_t place, bool weightedWanted, bool flatWanted);
    void makeLinkedStates (bool weightedWanted, bool flatWanted);
    static std::uint32_t maskOf (int type) noexcept;
    static int toWindow (double ms, double rate) noexcept;
    bool isSurround110() const noexcept;

    const float* applyDetector (int channel, const float* input, int count);
    void applyWeighting() noexcept;
    void measureRow (LoudnessMeterRow& row, const float* block, int count, const PassBits& bits);
    void feedStates (LoudnessMeterRow& row, const float* block, int count, const PassBits& bits);
    void measureWindow (LoudnessMeterRow& row, int algorithm, int count);
    void measureRms (LoudnessMeterRow& row, int count, int numChannels);
    void measureIntegrated (LoudnessMeterRow& row, int count, int numChannels);
    void measurePeak (LoudnessMeterRow& row, int algorithm, int count, bool linkedRow);
    void updateEdge (LoudnessMeterRow& row, int algorithm, float level) noexcept;

    bool usesFlatState (int algorithm) const noexcept;
    LoudnessR128State* getStateFor (LoudnessMeterRow& row, int algorithm) const noexcept;
    float readIntegrated (LoudnessMeterRow& row, LoudnessR128State* state, int numChannels);
    void resetIntegratedCaches() noexcept;
    static void resetPeakMaxima (LoudnessMeterRow& row) noexcept;
    static void setWindowSpan (LoudnessMeterRow& row, int algorithm, int n) noexcept;
    int getWindowSpan (const LoudnessMeterRow& row, int algorithm) const noexcept;
    const float* getFlushBuffer (int n);
    float* getRowBuffer (int n);

    const LoudnessMeterRow& rowFor (int channel, LoudnessWindowType type) const;

    static double toLevel (double x) noexcept;
    static double toFlatLevel (double x, int numChannels) noexcept;
    double getLevel (int algorithm, double x, int numChannels) const noexcept;
    static void accumulate (LoudnessMeterRow& row, int algorithm, float reading) noexcept;

    std::vector<LoudnessMeterRow> rows;
    LoudnessMeterRow linked;
    std::vector<float> flushBuffer;
    std::vector<float> interleaveBuffer;
    std::vector<float> conversionBuffer;
    int weighting = 0;
    bool weightingChanged = true;
    bool gainCorrection = true;
    double sampleRate = 0.0;
    std::uint32_t enabledTypes = allTypesMask;
    float loudnessRange = -std::numeric_limits<float>::infinity();
    float loudnessRangeCount = 0.0f;
    bool rangeDirty = true;
    bool rangeEnabled = false;
    int rmsWindow = 0, momentaryWindow = 0, shortTermWindow = 0;
    int rangeSource = 0;
    std::optional<juce::AudioChannelSet> channelSet;
    const ChannelTypes* channelTypes = nullptr;
    LoudnessDetectorEQ detectorEQ;

    // What the preparation fixed for the states made later.
    unsigned long stateRate = 0;
    unsigned int stateSumFrames = 0;
    int weightedMode = 0, flatMode = 0;
    std::vector<int> linkedCodes;                  // per channel: the linked state's code, or -1 for its default
    std::vector<LoudnessR128StatePtr> spareStates; // the previous preparation's states, by place, lent to new ones
    std::uint32_t madeStates = 0;                  // StateKind bits made (or tried) since the preparation
    mutable std::uint32_t completeKey = ~0u;       // the stateKey() last found complete: the block routine asks every call
    bool makesStatesOnDemand = true;
    bool windowsFixed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessMeterBank)
};

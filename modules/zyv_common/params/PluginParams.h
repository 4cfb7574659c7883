#pragma once

#include "zyv_common/params/PluginParamIndices.h"
#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_common/params/PluginParamsListenerList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

/** Empty base of every parameter table. */
class PluginParameterState
{
};

/**
    The indexed parameter table: 207 float, 74 integer and 87 boolean values.

    Values are read and written from any thread without locks (relaxed atomics,
    plain loads and stores on x86). A write that changes a value tells every
    PluginParamsListener synchronously on the writing thread; an unchanged write
    costs no call. Invalid indices (negative or past the end) read as 0 or false
    and are ignored by every writer.

    A range exists only once it is set (host-parameter registration does that);
    without one, the setters store any value.
*/
class PluginParams : public PluginParameterState
{
public:
    /** Table sizes: 207 float, 74 integer, 87 boolean. */
    static constexpr int numFloats = PLUGIN_PARAM_FLOAT_COUNT;
    static constexpr int numInts   = PLUGIN_PARAM_INT_COUNT;
    static constexpr int numBools  = PLUGIN_PARAM_BOOL_COUNT;

    /** Kind codes of the reset's exclusion predicate. */
    enum ResetKind : int { resetKindInt = 0, resetKindFloat = 1, resetKindBool = 2 };

    /** Answers true for a parameter (kind, index) that a reset must leave untouched. */
    using ResetExclusion = std::function<bool (int kind, int index)>;

    PluginParams();
    virtual ~PluginParams();

    //==============================================================================
    // Inline: the audio path reads dozens of these per block.
    /** The float value, 0 for an invalid index. */
    float getFloat (int index) const noexcept
    {
        return index >= 0 && index < numFloats ? floatValues[static_cast<size_t> (index)].load (std::memory_order_relaxed) : 0.0f;
    }
    /** The integer value, 0 for an invalid index. */
    int getInt (int index) const noexcept
    {
        return index >= 0 && index < numInts ? intValues[static_cast<size_t> (index)].load (std::memory_order_relaxed) : 0;
    }
    /** The boolean value, false for an invalid index. */
    bool getBool (int index) const noexcept
    {
        return index >= 0 && index < numBools && boolValues[static_cast<size_t> (index)].load (std::memory_order_relaxed);
    }

    /** Clamps, stores and notifies; old is taken from reference when given. */
    void setFloat (int index, bool notify, const PluginParams* reference, float value);
    /** Clamps, stores and notifies; old is taken from reference when given. */
    void setInt (int index, int value, bool notify, const PluginParams* reference = nullptr);
    /** Forces, stores and notifies; old is taken from reference when given. */
    void setBool (int index, bool value, bool notify, const PluginParams* reference = nullptr);

    //==============================================================================
    /** Apply group of a float (1 latency group, 0 others). */
    std::uint8_t getFloatGroup (int index) const noexcept;
    /** Apply group of an integer. */
    std::uint8_t getIntGroup (int index) const noexcept;
    /** Apply group of a boolean. */
    std::uint8_t getBoolGroup (int index) const noexcept;

    /** True for floats that change latency or block structure ("Apply" only). */
    bool isDeferredParamFloat (int index) const noexcept;
    /** True for integers that change latency or block structure. */
    bool isDeferredParamInt (int index) const noexcept;
    /** True for booleans that change latency or block structure. */
    bool isDeferredParamBool (int index) const noexcept;

    /** True for the floats the processor writes for the host ("gainReduction", "gainChangeWrite"). */
    static bool isTransientParamFloat (int index) noexcept;
    /** Always false: no integer is transient. */
    static bool isTransientParamInt (int index) noexcept;
    /** Always false: no boolean is transient. */
    static bool isTransientParamBool (int index) noexcept;

    //==============================================================================
    /** Sets the clamp range (bounds in any order; interval 0 unless positive). */
    void setFloatRange (int index, float a, float b, float interval) noexcept;
    /** Writes the range when one is set; false when none is set or the index is invalid. */
    bool getFloatRange (int index, float& minimum, float& maximum, float& interval) const noexcept;
    /** The value clamped as setFloat would; non-finite values and unset ranges pass unchanged. */
    float clampFloat (int index, float value) const noexcept;

    /** Sets the clamp range (bounds in any order). */
    void setIntRange (int index, int a, int b) noexcept;
    /** Writes the range when one is set. */
    bool getIntRange (int index, int& minimum, int& maximum) const noexcept;
    /** The value clamped as setInt would. */
    int clampInt (int index, int value) const noexcept;

    /** Sets the forcing range; max below min gives (0, 1). */
    void setBoolRange (int index, bool minimum, bool maximum) noexcept;
    /** Writes the range when one is set. */
    bool getBoolRange (int index, bool& minimum, bool& maximum) const noexcept;
    /** min when the range is set with min equal to max, else the value. */
    bool clampBool (int index, bool value) const noexcept;

    //==============================================================================
    /** Appends a listener (no duplicate check). */
    void addListener (PluginParamsListener* listener);
    /** Removes every entry of a listener; see PluginParamsListenerList for when it waits. */
    void removeListener (PluginParamsListener* listener);
    /** Calls allParamsChanged on every listener. */
    virtual void notifyAll();

    //==============================================================================
    /** resetToDefaults with no exclusion; the engine overrides it with its own reset sequence. */
    virtual void reset (bool all, bool blockSize, bool notify);
    /** Writes the catalogue defaults (all) and/or the block-size group (blockSize) through the setters. */
    void resetToDefaults (bool all, bool blockSize, bool notify, const ResetExclusion& exclusion = {});
    /** Re-clamps every value, latency group first, telling listeners of differences (from reference when given). */
    virtual void reapplyGroups (const PluginParams* reference, bool notify);

    //==============================================================================
    /** The block size in whole samples, at least 32 and at most getMaxBudgetSamples(). */
    virtual int getBlockSizeSamples() const noexcept;
    /** The attack hold time in whole samples, at least 0. */
    int getAttackHoldSamples() const noexcept;
    /** The release hold time in whole samples, at least 0. */
    int getReleaseHoldSamples() const noexcept;

    /** The attack time in whole samples (host tempo for beats), at least 0. */
    int getAttack() const noexcept;
    /** The release time in whole samples (host tempo for beats), at least 0. */
    int getRelease() const noexcept;
    /** The look-ahead budget in whole samples (latched tempo for beats), at least 0. */
    int getLookaheadBudget() const noexcept;
    /** The attack budget in whole samples (latched tempo for beats), at least 0. */
    int getAttackBudgetSamples() const noexcept;
    /** The largest budget or block size in samples: what the look-ahead budget's sample and
        millisecond ranges allow at the present rate, and at least ten seconds, whatever the unit. */
    int getMaxBudgetSamples() const noexcept;
    /** The history length in whole samples from "historyLengthUnitsV2", at least 0. */
    int getHistoryLengthSamples() const noexcept;
    /** "limiterLookaheadMs" in whole samples. */
    int getLimiterLookaheadSamples() const noexcept;
    /** The limiter look-ahead of a base kind in whole samples. */
    int getLimiterTypeLookaheadSamples (int kind) const noexcept;
    /** The limiter attack of a base kind in whole samples. */
    int getLimiterAttackSamples (int kind) const noexcept;
    /** "guardWindowMs" in whole samples, at least 0. */
    int getGuardWindowSamples() const noexcept;
    /** The window of "timingModeV3" in whole samples. */
    int getTimingWindowSamples() const noexcept;
    /** The signed look-ahead in samples, its magnitude limited by the look-ahead budget. */
    int getLookahead() const noexcept;
    /** The look-ahead in whole blocks for a table without a look-ahead budget. */
    int getLegacyLookaheadBlocks() const noexcept;
    /** The measurement window of a type (13: the current type) in ms; custom selects the window parameters. */
    float getWindowMs (int type, bool custom) const noexcept;

    /** Float index of the per-kind limiter look-ahead (kinds 1..5, else the momentary one). */
    static int getLimiterLookaheadParam (int kind) noexcept;
    /** Float index of the per-kind limiter attack. */
    static int getLimiterAttackParam (int kind) noexcept;
    /** Float index of the per-kind limiter threshold. */
    static int getLimiterThresholdParam (int kind) noexcept;
    /** Float index of the per-kind limiter ceiling. */
    static int getLimiterCeilingParam (int kind) noexcept;
    /** Boolean index of the per-kind enable. */
    static int getEnableParam (int kind) noexcept;
    /** Boolean index of the per-kind channel link. */
    static int getChannelLinkParam (int kind) noexcept;
    /** Boolean index of the per-kind threshold link. */
    static int getThresholdLinkParam (int kind) noexcept;

    /** "preferDark". */
    virtual bool getDarkMode() const noexcept;
    /** Sets "preferDark" without notification. */
    virtual void setDarkMode (bool on);

    /** Sample rate used by the conversions, at least 1. */
    virtual float getSampleRate() const noexcept;
    /** Stores the larger of rate and 1 (NaN gives 1). */
    virtual void setSampleRate (float rate) noexcept;
    /** The live tempo in BPM, minus infinity until known. */
    virtual float getHostTempo() const noexcept;
    /** Sets the live tempo only. */
    virtual void setHostTempo (float bpm) noexcept;
    /** The applied tempo used by beat conversions, minus infinity until known. */
    virtual float getTempo() const noexcept;
    /** Sets both the live and the applied tempo. */
    virtual void setTempo (float bpm) noexcept;
    /** "lookaheadMsV2" in milliseconds (may be negative). */
    virtual float getLookaheadMs() const noexcept;

    /** Adds a processed block's length to the sample counter. */
    void addProcessedSamples (std::uint64_t numSamples) noexcept;
    /** Samples processed so far. */
    std::uint64_t getProcessedSamples() const noexcept;

    //==============================================================================
    // Loudness types: 0 momentary, 1 short term, 2 RMS, 3 true peak, 4 sample peak,
    // 5..9 the same linked over all channels, 10 integrated, 11 integrated linked,
    // 12 all types, 13 the current type. Base kinds: 0..4 as above, 5 integrated.

    /** True for 0, 1, 5, 6, 10, 11. */
    static bool isLufsLoudnessType (int type) noexcept;
    /** True for 10 and 11. */
    static bool isIntegratedLoudnessType (int type) noexcept;
    /** True for 3, 4, 8, 9 (read in dBFS). */
    static bool isPeakLoudnessType (int type) noexcept { return type == 3 || type == 4 || type == 8 || type == 9; }
    /** True for 5..9 and 11. */
    static bool isChannelLinked (int type) noexcept { return (type >= 5 && type <= 9) || type == 11; }
    /** True for 0..4, 10 and 13. */
    static bool isUnlinkedLoudnessType (int type) noexcept;

    /** The labels switch of the visualiser's first (false) or second (true) axis; a rotated raster swaps the switches. */
    bool isAxisLabelShown (bool second) const noexcept;
    /** The grid-lines switch of the first (false) or second (true) axis. */
    bool isAxisLineShown (bool second) const noexcept;
    /** Labels or lines of the axis shown. */
    bool isAxisShown (bool second) const noexcept { return isAxisLabelShown (second) || isAxisLineShown (second); }
    /** The type of a base kind, linked or not. */
    static int makeLoudnessType (int baseKind, bool linked) noexcept
    {
        if (baseKind >= 1 && baseKind <= 4)
            return linked ? baseKind + 5 : baseKind;

        if (baseKind == 5)
            return linked ? 11 : 10;

        return linked ? 5 : 0;
    }
    /** The base kind of a type (0 for anything unknown). */
    static int getBaseLoudnessType (int type) noexcept
    {
        if (type >= 1 && type <= 4)  return type;
        if (type >= 5 && type <= 9)  return type - 5;
        if (type == 10 || type == 11) return 5;
        return 0;
    }
    /** The per-channel form of a type (0 for anything unknown). */
    static int getUnlinkedLoudnessType (int type) noexcept;

    /** LoudnessContourType of an "IIRContourTypeV2" value. */
    static int getWeightingContourType (int weighting) noexcept;
    /** LoudnessContourType of an "SPLContourType" value. */
    static int getSPLContourType (int splContour) noexcept;
    /** LoudnessContourType of a legacy "IIRContourType" value. */
    static int getLegacyContourType (int legacyContour) noexcept;
    /** False for the direct "ballisticsType" values 1 and 3. */
    static bool isDitheredBallistics (int ballisticsType) noexcept;
    /** Filter order of a detector EQ slope choice (6 dB/oct per order). */
    static int getFilterOrderForSlope (int slope) noexcept;
    /** Filter order of an equaliser utility slope choice (starting at 12 dB/oct). */
    static int getFilterOrderForSlopeFrom12 (int slope) noexcept;

private:
    struct FloatRange
    {
        std::atomic<float> minimum, maximum, interval;
        std::atomic<bool> isSet;
    };

    struct IntRange
    {
        std::atomic<int> minimum, maximum;
        std::atomic<bool> isSet;
    };

    struct BoolRange
    {
        std::atomic<bool> minimum, maximum, isSet;
    };

    void notifyFloat (int index, bool notify, float oldValue, float newValue);
    int getHoldSamples (int units, int samplesIndex, int msIndex, int percentIndex) const noexcept;
    static float getMsPerBeat (float bpm) noexcept;
    float getTimeInSamples (int units, int samplesIndex, int msIndex, int beatsNumIndex, int beatsDenIndex,
                            int percentIndex, float bpm) const noexcept;

    std::array<std::atomic<float>, numFloats> floatValues;
    std::array<std::atomic<int>, numInts> intValues;
    std::array<std::atomic<bool>, numBools> boolValues;

    std::atomic<float> sampleRate { 1.0f };
    std::atomic<float> hostTempo;
    std::atomic<float> tempo;
    std::atomic<std::uint64_t> processedSamples { 0 };

    std::array<std::uint8_t, numFloats> floatGroup {};
    std::array<std::uint8_t, numInts> intGroup {};
    std::array<std::uint8_t, numBools> boolGroup {};
    std::array<std::uint8_t, numFloats> floatDeferred {};
    std::array<std::uint8_t, numInts> intDeferred {};
    std::array<std::uint8_t, numBools> boolDeferred {};

    std::array<FloatRange, numFloats> floatRanges;
    std::array<IntRange, numInts> intRanges;
    std::array<BoolRange, numBools> boolRanges;

    PluginParamsListenerList listeners;

    PluginParams (const PluginParams&) = delete;
    PluginParams& operator= (const PluginParams&) = delete;
};

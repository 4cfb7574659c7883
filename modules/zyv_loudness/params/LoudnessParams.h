#pragma once

#include "zyv_common/params/PluginParams.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

/** Level tolerances of comparisons: engine precision and display precision, dB. */
constexpr float LOUDNESS_INC = 0.001f;
constexpr float LOUDNESS_INC_UI = 0.01f;

/** Values of "gainChangeWriteMode". */
enum GainChangeWriteMode : int
{
    GAIN_CHANGE_WRITE_MODE_DISABLED = 0,
    GAIN_CHANGE_WRITE_MODE_NATIVE = 1,
    GAIN_CHANGE_WRITE_MODE_COMPATIBILITY = 2
};

/** Values of "compensationMode". */
enum CompensationMode : int
{
    COMPENSATION_MODE_AVERAGE = 0,
    COMPENSATION_MODE_INTEGRATED = 1
};

/** Values of "limiterMode". */
enum LimiterMode : int
{
    LIMITER_MODE_NONE = 0,
    LIMITER_MODE_TRUE_PEAK = 1,
    LIMITER_MODE_PEAK = 2
};

/** Values of "outputType". */
enum OutputType : int
{
    OUTPUT_TYPE_NORMAL = 0,
    OUTPUT_TYPE_BYPASS = 1,
    OUTPUT_TYPE_DELTA = 2
};

/** Values of "ballisticsType": natural ballistics follow the target, inertial ones keep the slope's direction. */
enum BallisticsType : int
{
    BALLISTICS_NATURAL_DITHERED = 0,
    BALLISTICS_NATURAL_DIRECT = 1,
    BALLISTICS_INERTIAL_DITHERED = 2,
    BALLISTICS_INERTIAL_DIRECT = 3
};

/** Values of "rateMode": how "attackRate" and "releaseRate" bound the gain's slope. */
enum RateMode : int
{
    RATE_MODE_OFF = 0,
    RATE_MODE_PEAK = 1,
    RATE_MODE_FIXED = 2
};

/**
    The product's parameter set: the table with its texts, choice names, unit
    texts and typed accessors. Every text operation returns a fixed, statically
    stored UTF-8 string (never null) and falls back as documented for values it
    does not list. Typed setters never notify.
*/
class LoudnessParams : public PluginParams
{
public:
    /** Table sizes: 207 float, 74 integer, 87 boolean. */
    static constexpr int numFloats = PLUGIN_PARAM_FLOAT_COUNT;
    static constexpr int numInts   = PLUGIN_PARAM_INT_COUNT;
    static constexpr int numBools  = PLUGIN_PARAM_BOOL_COUNT;

    /** A table of the product's catalogue. */
    LoudnessParams();
    ~LoudnessParams() override;

    //==============================================================================
    // The table's reads with the sizes above, known when compiled: the audio path reads
    // dozens of these per block, and a fixed index then costs a single load.
    /** The float value, 0 for an invalid index. */
    float getFloat (int index) const noexcept
    {
        return index >= 0 && index < numFloats ? floatData()[index].load (std::memory_order_relaxed) : 0.0f;
    }
    /** The integer value, 0 for an invalid index. */
    int getInt (int index) const noexcept
    {
        return index >= 0 && index < numInts ? intData()[index].load (std::memory_order_relaxed) : 0;
    }
    /** The boolean value, false for an invalid index. */
    bool getBool (int index) const noexcept
    {
        return index >= 0 && index < numBools && boolData()[index].load (std::memory_order_relaxed);
    }

    /** "lookaheadMsV2" in milliseconds (may be negative). */
    float getLookaheadMs() const noexcept;
    /** True for the floats the processor writes for the host ("gainReduction", "gainChangeWrite"); needs no table. */
    static bool isTransientParamFloat (int index) noexcept;
    /** "limiterLookaheadMs". */
    float getLimiterLookaheadMs() const noexcept { return getFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS); }

    /** a equals b, or they differ by less than LOUDNESS_INC; NaN never equals. */
    static bool equal (float a, float b) noexcept;
    /** a equals b, or they differ by less than tolerance; NaN never equals. */
    static bool equal (float a, float b, float tolerance) noexcept;
    /** As above with a tolerance; with normalise, levels below -70 or not finite count as silent and equal each other only. */
    static bool equal (float a, float b, int loudnessType, float tolerance, bool normalise) noexcept;
    /** a equals b, or they differ by less than LOUDNESS_INC_UI. */
    static bool equalUI (float a, float b) noexcept;

    //==============================================================================
    /** Float id; "blockSize" for an invalid index. */
    static const char* getParamFloatId (int index) noexcept;
    /** Float display name; "Blocksize (samples)" for an invalid index. */
    static const char* getParamFloatName (int index) noexcept;
    /** Float short label; empty for an invalid index. */
    static const char* getParamFloatShortName (int index) noexcept;
    /** Float help text; empty for an invalid index. */
    static const char* getParamFloatDescription (int index) noexcept;

    /** Integer id; that of index 0 for an invalid index (as for the two below). */
    static const char* getParamIntId (int index) noexcept;
    /** Integer display name. */
    static const char* getParamIntName (int index) noexcept;
    /** Integer help text. */
    static const char* getParamIntDescription (int index) noexcept;

    /** Boolean id; that of index 0 for an invalid index (as for the three below). */
    static const char* getParamBoolId (int index) noexcept;
    /** Boolean display name. */
    static const char* getParamBoolName (int index) noexcept;
    /** Boolean short label. */
    static const char* getParamBoolShortName (int index) noexcept;
    /** Boolean help text. */
    static const char* getParamBoolDescription (int index) noexcept;

    /** Id by kind code 0 float, 1 integer, 2 boolean; empty for another kind. */
    static const char* getParamIdByKind (int kind, int index) noexcept;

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

    //==============================================================================
    // Choice names of the integer parameters; the parameter is named in each comment.

    /** "lookaheadModeV2". */
    static const char* getLookaheadModeName (int value) noexcept;
    /** "gateAttackMode", "gateReleaseMode" (without the editor's prefix). */
    static const char* getGateModeName (int value) noexcept;
    /** "rateMode" (without the editor's prefix). */
    static const char* getRateModeName (int value) noexcept;
    /** "rasterType". */
    static const char* getVisualizationModeName (int value) noexcept;
    /** "loudnessTypeV2"; "Auto" for anything else. */
    static const char* getLoudnessTypeName (int value) noexcept;
    /** "deltaFieldType". */
    static const char* getDeltaFieldTypeName (int value) noexcept;
    /** "outputType". */
    static const char* getOutputTypeName (int value) noexcept;
    /** "syncMode". */
    static const char* getSyncModeName (int value) noexcept;
    /** "syncThresholdMode". */
    static const char* getSyncThresholdModeName (int value) noexcept;
    /** "detectorEQLowPassSlope", "detectorEQHighPassSlope". */
    static const char* getDetectorEQSlopeName (int value) noexcept;
    /** "detectorEQMidBandShape". */
    static const char* getDetectorEQShapeName (int value) noexcept;
    /** "detectorEQMonitorMode". */
    static const char* getMonitorModeName (int value) noexcept;
    /** "eqUtilLpSlope", "eqUtilHpSlope". */
    static const char* getUtilitySlopeName (int value) noexcept;
    /** "eqBand1Type" .. "eqBand8Type". */
    static const char* getEQBandTypeName (int value) noexcept;
    /** "layoutSourceMode". */
    static const char* getSourceRangeModeName (int value) noexcept;
    /** "layoutTargetMode". */
    static const char* getTargetRangeModeName (int value) noexcept;
    /** "layoutOutputMode". */
    static const char* getOutputRangeModeName (int value) noexcept;
    /** "dynamicsType". */
    static const char* getCompressionModeName (int value) noexcept;
    /** "lowLevelTypeV3". */
    static const char* getLowLevelModeName (int value) noexcept;
    /** "distributionType". */
    static const char* getDistributionTypeName (int value) noexcept;
    /** "adaptiveType". */
    static const char* getAdaptiveTypeName (int value) noexcept;
    /** "ballisticsType". */
    static const char* getBallisticsDitherName (int value) noexcept;
    /** "limiterMode". */
    static const char* getLimiterModeName (int value) noexcept;
    /** "toleranceMode". */
    static const char* getToleranceModeName (int value) noexcept;
    /** "compensationMode". */
    static const char* getCompensationModeName (int value) noexcept;
    /** "optimizerCompensationMode" (without the editor's prefix). */
    static const char* getOptimizerCompensationName (int value) noexcept;
    /** "sidechainModeV2". */
    static const char* getSidechainModeName (int value) noexcept;
    /** "responseMode". */
    static const char* getResponseModeName (int value) noexcept;
    /** "timingModeV3". */
    static const char* getTimingModeName (int value) noexcept;
    /** "guardMode". */
    static const char* getGuardModeName (int value) noexcept;
    /** "distributionRangeType"; "Loudness/Range" for anything but 0. */
    static const char* getDistributionRangeTypeName (int value) noexcept;
    /** "fftWindowSize": 2^(7 + value) as text. */
    static const char* getFftWindowSizeName (int value) noexcept;
    /** "fftWindowType". */
    static const char* getFftWindowTypeName (int value) noexcept;
    /** "fftScaleTypeV2". */
    static const char* getFftScaleName (int value) noexcept;
    /** "channelMode". */
    static const char* getChannelModeName (int value) noexcept;
    /** "rasterOrientation". */
    static const char* getRasterOrientationName (int value) noexcept;
    /** "loudnessContourType"; "Unknown" for anything else. */
    static const char* getContourTypeName (int value) noexcept;
    /** "IIRContourTypeV2". */
    static const char* getWeightingName (int value) noexcept;
    /** Legacy "IIRContourType". */
    static const char* getLegacyContourName (int value) noexcept;
    /** "SPLContourType". */
    static const char* getSPLContourName (int value) noexcept;
    /** "phaseMode". */
    static const char* getPhaseModeName (int value) noexcept;
    /** "calibrationSignalTypeV2". */
    static const char* getCalibrationSignalName (int value) noexcept;
    /** "trueGainModeV2". */
    static const char* getTrueGainModeName (int value) noexcept;
    /** "gainChangeWriteMode". */
    static const char* getGainChangeWriteModeName (int value) noexcept;

    //==============================================================================
    /** Colour variant (0 source, 1 normal, 2 target, 3 output); also a snapshot child name. */
    static const char* getVariantName (int variant) noexcept;
    /** Base measurement kind (0 momentary .. 5 integrated). */
    static const char* getMeasurementName (int kind) noexcept;
    /** Low-level state shown in status texts. */
    static const char* getLowLevelStateName (int state) noexcept;
    /** Spectral visualisation mode. */
    static const char* getSpectralModeName (int mode) noexcept;
    /** Key visualisation mode. */
    static const char* getKeyModeName (int mode) noexcept;
    /** What the user does with a calibration signal ("calibrationSignalTypeV2"). */
    static const char* getCalibrationInstruction (int signal) noexcept;

    /** Meter type ("meterTypeV2") name, full or compact. */
    static const char* getMeterTypeStr (int meterType, bool full) noexcept;
    /** Unit of a meter type showing a loudness type. */
    static const char* getMeterTypeUnitsStr (int meterType, int loudnessType) noexcept;
    /** True for the peak-ratio meters 8, 9, 10. */
    static bool isPeakRatioMeter (int meterType) noexcept;
    /** The base kinds a peak-ratio meter subtracts, peak first: PSR true peak and short-term, PLR true peak
        and integrated, Crest sample peak and RMS; (-1, -1) for every other meter type. */
    static std::pair<int, int> getPeakRatioKinds (int meterType) noexcept;

    /** Absolute unit of a loudness type: " dBFS", " dBTP" or " LUFS". */
    static const char* getLoudnessTypeUnitsStr (int loudnessType) noexcept;
    /** Relative unit of a loudness type: " dB" or " LU". */
    static const char* getLoudnessTypeRelativeUnitsStr (int loudnessType) noexcept;
    /** The relative unit when relative is true, else the absolute one. */
    static const char* getLoudnessTypeUnitsStrRelative (int loudnessType, bool relative) noexcept;

    //==============================================================================
    /** True for the floats shown as thresholds by the editor. */
    static bool isThresholdParam (int floatIndex) noexcept;
    /** first + band for bands 0..7, else first. */
    static int getBandParamIndex (int band, int firstIndex) noexcept;

    /** Source, normal, target and output colours as opaque 0xFFRRGGBB from "sourceR" .. "outputB". */
    std::array<std::uint32_t, 4> getColours() const noexcept;
    /** Writes "sourceR" .. "outputB" from the red, green and blue bytes of four colours. */
    void setColorTriplets (const std::array<std::uint32_t, 4>& colours, bool notify);

    //==============================================================================
    // Source range and typed accessors of the engine. Type 13 stands for "loudnessTypeV2";
    // the peak types (3, 4, 8, 9) use the dBFS parameters, every other type the LUFS ones.

    /** "sourceMinDBFS" or "sourceMinLUFS" of a type. */
    float getSourceMin (int type) const noexcept;
    /** "sourceMaxDBFS" or "sourceMaxLUFS" of a type. */
    float getSourceMax (int type) const noexcept;
    /** Sets the source minimum of a type through the ordinary setter (clamped, routed). */
    void setSourceMin (int type, float value);
    /** Sets the source maximum of a type through the ordinary setter (clamped, routed). */
    void setSourceMax (int type, float value);

    /** "attackRate". */
    float getAttackRate() const noexcept;
    /** "rmsWindowMs". */
    float getRmsWindowMs() const noexcept;
    /** "momentaryWindowMs". */
    float getMomentaryWindowMs() const noexcept;
    /** "shortTermWindowMs". */
    float getShortTermWindowMs() const noexcept;
    /** "lookaheadModeV2". */
    int getLookaheadMode() const noexcept;
    /** "loudnessTypeV2", the current measurement type. */
    int getMeasurementType() const noexcept;
    /** The integrated loudness type: linked (11) while "channelLink" is on, else 10. */
    int getIntegratedMeasurementType() const noexcept;
    /** Whether a type (13: the current one) is read in dBFS. */
    bool isPeakMeasurement (int type) const noexcept;
    /** The FFT size of "fftWindowSize" (128 .. 65536; 2048 for an unknown value). */
    int getFftSize() const noexcept;
    /** "showCompanion" and "sidechain" both on. */
    bool isCompanionActive() const noexcept;
    /** A gain limited to "trueGainMin" .. "trueGainMax", with magnitudes below 0.01 dB read as 0. */
    float getTrueGainDb (float gainDb) const noexcept;
    /** Two look-ahead levels combined by "lookaheadModeV2": 3 the larger, 4 the smaller, else the first. */
    float combineLookahead (float a, float b) const noexcept;

    /** Starts the display hint of a parameter (kind 1 float, 2 integer, 3 boolean); value -1 ends it.
        Ignored for the first 3 s of the table's life, so start-up state loading raises no hint. */
    void setDisplayHint (int kind, int value) noexcept;
    /** Sets or clears the display hint at once, quiet period or not. */
    void showDisplayHint (int kind, int value) noexcept;
    /** Ends the start-up quiet period of setDisplayHint now. */
    void endDisplayHintSuppression() noexcept;
    /** Whether the start-up quiet period of setDisplayHint is still running. */
    bool isDisplayHintSuppressed() const noexcept;
    /** The hinted parameter's kind, 0 without a hint (not expired by this read). */
    int getDisplayHintKind() const noexcept { return displayHintKind.load(); }
    /** The hinted parameter's index, -1 without a hint (not expired by this read). */
    int getDisplayHintValue() const noexcept { return displayHintValue.load(); }
    /** The index of an active float (1), integer (2) or boolean (3) hint, else -1; an expired hint is cleared first. */
    int getFloatHint() const noexcept { return getActiveHint (1); }
    int getIntHint() const noexcept { return getActiveHint (2); }
    int getBoolHint() const noexcept { return getActiveHint (3); }
    /** The fade level 0..1 of the current hint: in over 100 ms, full until 2.6 s after its last setting, out by 3 s. */
    float getDisplayHintLevel() const noexcept;
    /** True once the display time has reached the hint's end (the hint is then cleared). */
    bool expireDisplayHint() const noexcept;

    /** The display clock in ms: processed audio in capture runs, else the steady clock since its first use in the process. */
    double getDisplayTimeMs() const noexcept;
    /** Whether the display clock follows the processed audio (capture runs). */
    void setCaptureClock (bool followsAudio) noexcept { captureClock.store (followsAudio); }
    /** Test hook: a fixed display time in ms; a negative value returns to the clock. */
    void setDisplayTimeOverride (double ms) noexcept { displayTimeOverride.store (ms); }

    /** The fade level of a hint at a display time, from its start and end (ms) and its duration. */
    static float computeHintLevel (std::int64_t now, std::int64_t start, std::int64_t end, std::int64_t duration) noexcept;

    //==============================================================================
    // Typed boolean accessors.

    /** "sidechain". */
    virtual bool getSidechain() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SIDECHAIN); }
    virtual void setSidechain (bool value) { setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, value, false); }
    /** "bypass". */
    virtual bool getBypass() const noexcept { return getBool (PLUGIN_PARAM_BOOL_BYPASS); }
    virtual void setBypass (bool value) { setBool (PLUGIN_PARAM_BOOL_BYPASS, value, false); }
    /** "delayCompensation". */
    virtual bool getDelayCompensation() const noexcept { return getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION); }
    virtual void setDelayCompensation (bool value) { setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, value, false); }
    /** "deltaField". */
    virtual bool getDeltaField() const noexcept { return getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD); }
    virtual void setDeltaField (bool value) { setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, value, false); }
    /** "histogramHold". */
    virtual bool getHistogramHold() const noexcept { return getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD); }
    virtual void setHistogramHold (bool value) { setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, value, false); }
    /** "rangeAuto". */
    virtual bool getRangeAuto() const noexcept { return getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO); }
    virtual void setRangeAuto (bool value) { setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, value, false); }
    /** "rangePerPanel". */
    virtual bool getRangePerPanel() const noexcept { return getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL); }
    virtual void setRangePerPanel (bool value) { setBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL, value, false); }
    /** "miniMode". */
    virtual bool getMiniMode() const noexcept { return getBool (PLUGIN_PARAM_BOOL_MINI_MODE); }
    virtual void setMiniMode (bool value) { setBool (PLUGIN_PARAM_BOOL_MINI_MODE, value, false); }
    /** "breath". */
    virtual bool getBreath() const noexcept { return getBool (PLUGIN_PARAM_BOOL_BREATH); }
    virtual void setBreath (bool value) { setBool (PLUGIN_PARAM_BOOL_BREATH, value, false); }
    /** "detectorEQLowPassEnabled". */
    virtual bool getDetectorEQLowPassEnabled() const noexcept { return getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED); }
    virtual void setDetectorEQLowPassEnabled (bool value) { setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, value, false); }
    /** "detectorEQMidBandEnabled". */
    virtual bool getDetectorEQMidBandEnabled() const noexcept { return getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED); }
    virtual void setDetectorEQMidBandEnabled (bool value) { setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_MID_BAND_ENABLED, value, false); }
    /** "detectorEQHighPassEnabled". */
    virtual bool getDetectorEQHighPassEnabled() const noexcept { return getBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED); }
    virtual void setDetectorEQHighPassEnabled (bool value) { setBool (PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED, value, false); }
    /** "showThresholds". */
    virtual bool getShowThresholds() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS); }
    virtual void setShowThresholds (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, value, false); }
    /** "showTransfer". */
    virtual bool getShowTransfer() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_TRANSFER); }
    virtual void setShowTransfer (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_TRANSFER, value, false); }
    /** "showDetectorEQ". */
    virtual bool getShowDetectorEQ() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ); }
    virtual void setShowDetectorEQ (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ, value, false); }
    /** "showContour". */
    virtual bool getShowContour() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_CONTOUR); }
    virtual void setShowContour (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_CONTOUR, value, false); }
    /** "showPeakMeter". */
    virtual bool getShowPeakMeter() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER); }
    virtual void setShowPeakMeter (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER, value, false); }
    /** "showHistoryPeak". */
    virtual bool getShowHistoryPeak() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK); }
    virtual void setShowHistoryPeak (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, value, false); }
    /** "showSpectrumPeak". */
    virtual bool getShowSpectrumPeak() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_SPECTRUM_PEAK); }
    virtual void setShowSpectrumPeak (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_SPECTRUM_PEAK, value, false); }
    /** "showCompanion". */
    virtual bool getShowCompanion() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION); }
    virtual void setShowCompanion (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, value, false); }
    /** "playbackLoop". */
    virtual bool getPlaybackLoop() const noexcept { return getBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP); }
    virtual void setPlaybackLoop (bool value) { setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, value, false); }
    /** "analyzeAll". */
    virtual bool getAnalyzeAll() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL); }
    virtual void setAnalyzeAll (bool value) { setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, value, false); }
    /** "playCalibrationSignal". */
    virtual bool getPlayCalibrationSignal() const noexcept { return getBool (PLUGIN_PARAM_BOOL_PLAY_CALIBRATION_SIGNAL); }
    virtual void setPlayCalibrationSignal (bool value) { setBool (PLUGIN_PARAM_BOOL_PLAY_CALIBRATION_SIGNAL, value, false); }
    /** "adaptiveSPL". */
    virtual bool getAdaptiveSPL() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_SPL); }
    virtual void setAdaptiveSPL (bool value) { setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_SPL, value, false); }
    /** "learnSource". */
    virtual bool getLearnSource() const noexcept { return getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE); }
    virtual void setLearnSource (bool value) { setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, value, false); }
    /** "learnTarget". */
    virtual bool getLearnTarget() const noexcept { return getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET); }
    virtual void setLearnTarget (bool value) { setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, value, false); }
    /** "showStats". */
    virtual bool getShowStats() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_STATS); }
    virtual void setShowStats (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, value, false); }
    /** "compensationMode", "compensationGainDeltaDb" and "compensationTargetLoudness". */
    int getCompensationMode() const noexcept { return getInt (PLUGIN_PARAM_INT_COMPENSATION_MODE); }
    float getCompensationGainDeltaDb() const noexcept { return getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB); }
    float getCompensationTargetLoudness() const noexcept { return getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS); }
    /** "compensationLearn". */
    virtual bool getCompensationLearn() const noexcept { return getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN); }
    virtual void setCompensationLearn (bool value) { setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, value, false); }
    /** "showAxis". */
    virtual bool getShowAxis() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS); }
    virtual void setShowAxis (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS, value, false); }
    /** "showAxisLines". */
    virtual bool getShowAxisLines() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES); }
    virtual void setShowAxisLines (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, value, false); }
    /** "showAltAxis". */
    virtual bool getShowAltAxis() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS); }
    virtual void setShowAltAxis (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS, value, false); }
    /** "showAltAxisLines". */
    virtual bool getShowAltAxisLines() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES); }
    virtual void setShowAltAxisLines (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES, value, false); }
    /** "showParamContext". */
    virtual bool getShowParamContext() const noexcept { return getBool (PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT); }
    virtual void setShowParamContext (bool value) { setBool (PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT, value, false); }
    /** "vibeCheck". */
    virtual bool getVibeCheck() const noexcept { return getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK); }
    virtual void setVibeCheck (bool value) { setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, value, false); }
    /** "snapshotEnableSrc", "...Trg", "...Out" by colour variant 0, 2, 3; other variants read false and write nothing. */
    virtual bool getSnapshotEnable (int variant) const noexcept;
    virtual void setSnapshotEnable (int variant, bool value);
    /** "snapshotFillSrc", "...Trg", "...Out" by colour variant 0, 2, 3. */
    virtual bool getSnapshotFill (int variant) const noexcept;
    virtual void setSnapshotFill (int variant, bool value);
    /** "snapshotShowSrc", "...Trg", "...Out" by colour variant 0, 2, 3. */
    virtual bool getSnapshotShow (int variant) const noexcept;
    virtual void setSnapshotShow (int variant, bool value);
    /** "milkMode". */
    virtual bool getMilkMode() const noexcept { return getBool (PLUGIN_PARAM_BOOL_MILK_MODE); }
    virtual void setMilkMode (bool value) { setBool (PLUGIN_PARAM_BOOL_MILK_MODE, value, false); }
    /** "barMode". */
    virtual bool getBarMode() const noexcept { return getBool (PLUGIN_PARAM_BOOL_BAR_MODE); }
    virtual void setBarMode (bool value) { setBool (PLUGIN_PARAM_BOOL_BAR_MODE, value, false); }
    /** "hostBPM". */
    virtual bool getHostBPM() const noexcept { return getBool (PLUGIN_PARAM_BOOL_HOST_BPM); }
    virtual void setHostBPM (bool value) { setBool (PLUGIN_PARAM_BOOL_HOST_BPM, value, false); }
    /** "adaptiveStartup". */
    virtual bool getAdaptiveStartup() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP); }
    virtual void setAdaptiveStartup (bool value) { setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, value, false); }
    /** "adaptiveEdges". */
    virtual bool getAdaptiveEdges() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES); }
    virtual void setAdaptiveEdges (bool value) { setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES, value, false); }
    /** "liveMonitoring". */
    virtual bool getLiveMonitoring() const noexcept { return getBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING); }
    virtual void setLiveMonitoring (bool value) { setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, value, false); }
    /** "resetOnPlay". */
    virtual bool getResetOnPlay() const noexcept { return getBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY); }
    virtual void setResetOnPlay (bool value) { setBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY, value, false); }
    /** "channelLinkMomentary" + kind for base kinds 1..5; any other kind addresses the momentary one. */
    virtual bool getChannelLinkByKind (int kind) const noexcept;
    virtual void setChannelLinkByKind (int kind, bool value);
    /** "thresholdLinkMomentary" + kind, as above. */
    virtual bool getThresholdLinkByKind (int kind) const noexcept;
    virtual void setThresholdLinkByKind (int kind, bool value);
    /** "thresholdLink". */
    virtual bool getThresholdLink() const noexcept { return getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK); }
    virtual void setThresholdLink (bool value) { setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, value, false); }
    /** "enableMomentary" + kind, as above. */
    virtual bool getEnableByKind (int kind) const noexcept;
    virtual void setEnableByKind (int kind, bool value);
    /** "enableGainCorrection". */
    virtual bool getEnableGainCorrection() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION); }
    virtual void setEnableGainCorrection (bool value) { setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, value, false); }
    /** "enableMakeupGain". */
    virtual bool getEnableMakeupGain() const noexcept { return getBool (PLUGIN_PARAM_BOOL_ENABLE_MAKEUP_GAIN); }
    virtual void setEnableMakeupGain (bool value) { setBool (PLUGIN_PARAM_BOOL_ENABLE_MAKEUP_GAIN, value, false); }
    /** "applyGain". */
    virtual bool getApplyGain() const noexcept { return getBool (PLUGIN_PARAM_BOOL_APPLY_GAIN); }
    virtual void setApplyGain (bool value) { setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, value, false); }

private:
    int getHoldSamples (int units, int samplesIndex, int msIndex, int percentIndex) const noexcept;
    static float getMsPerBeat (float bpm) noexcept;
    float getTimeInSamples (int units, int samplesIndex, int msIndex, int beatsNumIndex, int beatsDenIndex,
                            int percentIndex, float bpm) const noexcept;

    int getActiveHint (int kind) const noexcept;
    std::int64_t getDisplayTimeWholeMs() const noexcept;

    // Shared between the threads that change parameters and the readers, which may expire
    // the hint; 64-bit times, since 32-bit milliseconds would wrap after 24.8 days.
    mutable std::atomic<int> displayHintKind { 0 };
    mutable std::atomic<int> displayHintValue { -1 };
    std::atomic<std::int64_t> hintSuppressionNs;
    std::atomic<std::int64_t> hintStartMs { 0 };
    mutable std::atomic<std::int64_t> hintEndMs { 0 };
    static constexpr std::int64_t hintDurationMs = 3000;
    std::atomic<bool> captureClock { false };
    std::atomic<double> displayTimeOverride { -1.0 };
};

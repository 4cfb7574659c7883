#pragma once

#include "zyv_common/tests/PluginTest.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"
#include "zyv_loudness/measurement/meters/LoudnessWindowType.h"
#include "zyv_loudness/measurement/store/LoudnessDistribution.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessMeterBank;
class PluginTests;

/** The display name of an engine test type 0..41 (the category its tests are reported in); empty for any other. */
const char* getTestTypeName (std::uint32_t testType) noexcept;

/**
    The engine test fixture: a complete engine with the fixed test defaults (44100 Hz,
    1024-sample blocks, one-sample attack and release, momentary loudness, every range
    -70 to 0, limiter and meter switches off), the buffers and level tables of its last
    file run, and the checks the engine self tests share.

    A test builds one fixture on its worker's stack, drives it, checks and lets it go.
*/
class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    /** Type to (channel to level), ordered by key. */
    using MeanTable = std::map<int, std::map<int, float>>;

    /** The three probe parameters of the processor-state test: "panelParam1", "layoutSourceMode", "barMode". */
    struct ProbeValues
    {
        float floatValue = 0.0f;
        std::int32_t intValue = 0;
        bool boolValue = false;
    };

    /** One file run (readFile). */
    struct ReadFileArgs
    {
        /** Relative to the working directory, e.g. "test/pink-noise-5s-stereo.wav". */
        const char* fileName = nullptr;
        /** Whole-buffer fast analysis instead of block-by-block processing. */
        bool fastAnalyze = false;
        /** Copies of the file one after another. */
        std::int32_t loopCount = 1;
        /** Copy i is scaled by i x this many dB. */
        float loopGainStepDb = 0.0f;
        /** Look-ahead of the run in samples of the file's rate. */
        std::int32_t lookaheadSamples = 0;
        /** Give the engine the file's layout and prepare it for the file's channels and rate. */
        bool applyFileLayout = true;
        /** Gain of the whole input, dB. */
        float gainDb = 0.0f;
        /** Reset the analysis and run as an analysis (phase 2): output checks off, every type with "analyzeAll". */
        bool analyze = false;
        /** Flag the blocks past the looped material as the end of the input. */
        bool markTail = true;
        /** Also require every block's output level to equal its input level. */
        bool expectUnchanged = false;
        /** Sees (and may change) each input block before the engine does. */
        std::function<void (std::int32_t, juce::AudioBuffer<float>&)> onBlock;
    };

    /** A stereo meter reading of the loudness-meter test. */
    struct MeterReading
    {
        float rms0 = 0.0f;
        float rms1 = 0.0f;
        float integrated0 = 0.0f;
        float integrated1 = 0.0f;
    };

    /** Builds the engine and sets the test defaults; the type names the test's category. Parameter
        changes rebuild at once, on the calling thread, as in a program without a message loop. */
    explicit LoudnessTest (std::int32_t testType);
    ~LoudnessTest() override;

    /** Both jump policies follow delayedStartup on a fixture. */
    bool jumpOnReset() const override { return delayedStartup; }
    bool jumpOnDiscontinuity() const override { return delayedStartup; }

    //==============================================================================
    // File runs.

    /** Opens a file under the working directory, loops, pads and runs it through the engine (or its
        fast analysis), then checks the engine's block levels against two independent meter banks.
        False when the file cannot be opened; a failed check throws. */
    bool readFile (ReadFileArgs args);
    /** readFile with positional arguments (no block hook). */
    bool readFile (const char* fileName, bool fastAnalyze = false, std::int32_t loopCount = 1, float loopGainStepDb = 0.0f,
                   std::int32_t lookaheadSamples = 0, bool applyFileLayout = true, float inputGainDb = 0.0f, bool analyze = false,
                   bool markTail = true, bool expectUnchanged = false);
    /** readFile with the defaults and the block-by-block unchanged check. */
    bool readFileUnchanged (const char* fileName);

    /** Writes a buffer as 32-bit float WAV to name + ".wav" in the working directory at the fixture's rate; false when it could not be written. */
    static bool writeWavFixture (const LoudnessTest& fixture, const juce::String& name, const juce::AudioBuffer<float>& buffer);
    /** Writes a buffer as 32-bit float WAV to a path; false when it could not be written. */
    static bool writeExportFixture (const juce::File& path, const juce::AudioBuffer<float>& buffer, double sampleRate);

    /** The export-suspension test's runners: the task on its own thread, its result and-ed into allSucceeded. */
    static void runTaskAsync (const std::function<bool()>& task, bool& allSucceeded);
    /** Counts a run while state is 4, then throws "Interrupted test export" when asked to. */
    static void runObservedExportStep (int state, int& runCount, bool interrupt);
    /** Counts a run in duringExport (state 4) or otherwise. */
    static void countExportStep (int state, int& duringExport, int& otherwise);

    /** Fills the timeline mean tables from a timeline; its owner's analysis lock held. */
    void collectTimelineMeans (const LoudnessTimeline& timeline);
    /** collectTimelineMeans of an engine's analysis timeline (this engine's when none) under its analysis lock. */
    const MeanTable& collectTimelineMeans (Loudness* engine = nullptr);
    /** True when, for the current type, both level tables hold every channel and output minus input, minus offset, is within tolerance. */
    bool unchanged (float tolerance = 0.0f, float offset = 0.0f);

    //==============================================================================
    // Small shared operations.

    /** Writes the probe parameters of a processor's engine and reads back what it holds. */
    static ProbeValues setProbeParameters (LoudnessAudioProcessor& processor, ProbeValues values);
    /** The high value of a column of a range table: one row (0 past the end) or, with -1, the largest over all rows. */
    static float getColumnMaximum (const std::vector<LoudnessStatisticsRow>& table, int column, int row);
    /** The low value of a column: one row (-70 past the end) or, with -1, the smallest over all rows. */
    static float getColumnMinimum (const std::vector<LoudnessStatisticsRow>& table, int column, int row);
    /** True when every compared cell of a type matches in b (within LOUDNESS_INC); throws std::out_of_range when b is shorter. */
    static bool compareChannelVectors (const LoudnessTimeline& a, const LoudnessTimeline& b, int loudnessType, bool normalise);

    //==============================================================================
    // Checks.

    /** Passes when both are finite and within 0.001; otherwise fails with "<what> mismatch (actual: …, expected: …, tolerance: 0.001)". */
    static void expectWithinTolerance (const std::string& what, float actual, float expected);
    /** Sets the ranges -40..-20 onto -30..-10 with knee 0 and checks one point of the transfer curve within 0.01. */
    void expectCurveValue (float input, float expected);

    //==============================================================================
    // Timing sweeps: fixed grids of rates and settings with the samples each setting must give, checked in order.

    /** (sample rate, milliseconds, expected samples) for 44100 and 22050 Hz and 5, 10, 100 ms. */
    static void sweepMsCases (const std::function<void (float, float, int)>& check);
    /** (sample rate, tempo, beats numerator, beats denominator, expected samples): 54 cases, the denominator fastest. */
    static void sweepBeatsCases (const std::function<void (float, float, float, float, int)>& check);
    /** (sample rate, look-ahead ms, percent, expected samples): 32 cases; the ceiling is taken before the sign is dropped. */
    static void sweepLookaheadCases (const std::function<void (float, float, float, int)>& check);

    //==============================================================================
    // Metering, layout and timeline tests.

    /** The measurement library on its own: weighting filters and their reset, the energy conversion,
        plain against optimised window sums, integrated loudness and range, and four range references. */
    void runEburTest();
    /** Momentary windows of the pink-noise fixture with and without optimised sums, at three block sizes. */
    void runEburWindowSumCheck();
    /** Integrated loudness and range of three banks over ten minutes of noise, and the range references. */
    static void runEburRangeChecks();
    /** A fresh weighting filter: finite magnitudes, a finite impulse response, and the same response after a reset. */
    template <typename Filter, typename Process>
    static void expectResetReproducesOutput (Filter& weightingFilter, Process&& process);
    /** The framework's 7.1.4 order, 7.1 side against rear weighting, 7.1.4 heights and LFE. */
    void runLoudnessChannelLayoutTest();
    /** Refused and accepted timeline shapes, and 1024 grown blocks read back exactly. */
    void runLoudnessTimelineTest();
    /** A one-second 1 kHz tone at 0.1 in one channel of a layout, measured at 48 kHz. */
    float measureToneInChannel (const juce::AudioChannelSet& channelSet, std::int32_t loudnessType, std::int32_t channelIndex);
    /** RMS and integrated readings of a stereo buffer in 480-sample blocks, unweighted (contourless) or A-weighted. */
    static MeterReading checkMeterRow (const juce::AudioBuffer<float>& signal, std::int32_t loudnessType, bool contourless);
    /** The same in 960-sample blocks, unweighted. */
    static MeterReading checkMeterRowAll (const juce::AudioBuffer<float>& signal, std::int32_t loudnessType);
    /** Level conversions, adaptive-edge restarts on the drum loop's gaps, and the RMS and integrated readings of a tone. */
    void runLoudnessMeterTest();
    /** Requires the probe parameters of a processor's engine to hold the expected values. */
    static void checkProbeParameters (LoudnessAudioProcessor& processor, const ProbeValues& expected);
    /** The 7.1 fixture under one type: eight or one measured channels, an unmeasured LFE, target and output
        the source shifted by the distance of the ranges. */
    void runAtmosTest (int loudnessTypeActive);
    /** Processor state: main input under the sidechain modes, A/B slots through memory and a state file,
        the transient parameters, and "showCompanion" saved, restored and off when a state lacks it. */
    void runAudioProcessorStateTest();
    /** Distribution targeting of the pink-noise fixture: caches from the measured ranges, plain against parallel
        optimisation, the reference distribution, and targets at the distribution's level for every type. */
    void runDistributionLoudnessTest (int distributionType, float distributionLoudness);
    /** Whole-buffer fast analysis against block processing, with and without "analyzeAll". */
    void runFastAnalyzeTest();
    /** The peak holds of a meter bank, and the PSR meter's texts and the types the engine measures for it. */
    void runMeterPeakRatioTest();

    //==============================================================================
    // Dynamics and timing tests.

    /** The compensation parameters as host parameters, through state and reset; the output meter while
        learning; one learn step per mode; and the stored delta's gain on the rendered output. */
    void runCompressorCompensationTest();
    /** Linear RMS of the last 0.3 s of a 997 Hz tone at -24 dBFS rendered by a fresh fixture with a compensation delta. */
    static float measureCompensationOutputRms (bool bypassed, float compensationGainDeltaDb);
    /** The transfer curve of one loudness type: continuity and the four low-level modes. */
    void runCompressionCurveTest (std::int32_t loudnessTypeActive);
    /** Unity gain round trips and gain ramps that end exactly on their target. */
    static void runRampProcessorTest (std::int32_t blockSize);
    /** An impulse leaves the engine unchanged exactly at the reported latency, over budgets and block sizes. */
    void runLatencyTest();
    /** The engine's jump policies: their fixed answers, and that a jump (or none) is what the gain does. */
    void runDiscontinuityTest();
    /** Gain change in dB of a loud tone's last block under a slow attack: a jump after the reset, or at a position jump halfway. */
    float measureJumpGainDb (bool jumpAtStart, bool discontinuityAt, bool jumpAtDiscontinuity);
    /** Bypass output type: the output is the input delayed by the latency from the first sample; normal: the tone changes. */
    void runStartupBypassTest (bool bypassRun, bool delayed);
    /** Body of the dormant groups that check nothing: reports so instead of passing. */
    void runDormantTest();
    /** Fails unconditionally, as the leveler gate ballistics test does. */
    void runLevelerGateBallisticsTest();
    /** A prepared stereo FIR contour: response bins, finite and non-negative, not all zero, equal channels. */
    void runContourFrequencyResponseInitializationTest();
    /** Equal source and target ranges leave the pink-noise fixture's level exactly unchanged. */
    void runPassthroughTest (float blockSize, float threshold, float ratio, std::int32_t loudnessType);
    /** Where one loud detector block reduces a square wave, per look-ahead mode, trigger place and sign. */
    void runLookaheadTest (int lookaheadBlocks, int lookaheadMode, int trigger, bool negativeLookahead);
    /** Soft limiting holds the pink-noise fixture's sample peaks at -12 dBFS within 0.1 dB. */
    void runSoftLimitingTest (int ballisticsType, float attackMs);
    /** Inter-sample bursts at every block position come out of the true-peak limiter in (-1.5, -1] dBTP. */
    void runTruePeakLimitingTest (float blockSizeMs);
    /** A processor's limiter look-ahead stays within the look-ahead budget. */
    void runLimiterLookaheadBudgetTest();
    /** The ballistics of one loudness type over the four ballistics types: instant, or one timed direction spanning the run. */
    void runBallisticsTest (std::int32_t loudnessType, bool instant, bool throwOnFailure, bool keepRateMode, float ratio);
    /** Timed attack on the compressing curve, then the attack millisecond sweep. */
    void runAttackMsTest (LoudnessWindowType loudnessType);
    /** Timed release on the expanding curve, then the release millisecond sweep. */
    void runReleaseMsTest (LoudnessWindowType loudnessType);
    /** Zero rates pass with the rate mode off, must fail with fixed rates, and pass again with infinite ones. */
    void runRateTest (std::int32_t loudnessType);
    /** The ballistics body's check: a plain exception with throwOnFailure, else a report of message. */
    static void checkBallisticsTarget (bool condition, const char* message, bool throwOnFailure);
    /** Holds when |expected - measured| / |reference - expected| is below tolerance. */
    static void checkBallisticsTiming (float reference, float expected, float measured, float tolerance, bool throwOnFailure);
    /** Budgets in samples and the look-ahead held within them. */
    void runLookaheadBudgetTest();
    void runLookaheadBudgetMsTest();
    void runLookaheadBudgetBeatsTest();
    /** The pink-noise fixture at 1024, 2048 and 4096-sample blocks: unchanged, and the same cells where blocks end together. */
    void runBlocksizeTest();
    void runBlocksizeMsTest();
    void runBlocksizeBeatsTest();
    void runAttackBeatsTest();
    void runAttackLookaheadTest();
    void runReleaseBeatsTest();
    void runReleaseLookaheadTest();
    /** The millisecond sweep of attack (true) or release (false). */
    void runTimingMsSweep (bool attack);
    /** Requires a coarse timeline's blocks to equal the fine one's blocks that end on the same sample. */
    static void checkBlocksizeCase (const LoudnessTimeline& coarse, const LoudnessTimeline& fine, int loudnessType);

    //==============================================================================
    // Table accessibility teardown (needs a desktop window).

    /** The settings-page table of the test: two rows of one hyperlink column. */
    class AccessibilityTable;
    /** On the message thread: focuses a cell, rebuilds the table under it, focuses a cell of the new one; counts the focused cells. */
    static void buildAccessibilityTableWindow (int* focusedTables);
    /** Both focus attempts succeed and nothing crashes. */
    void runTableAccessibilityTeardownTest();

    //==============================================================================
    // Optimisation, playback and export of audio files through a whole processor.

    /** The arguments one queued optimisation run holds: per-fixture entries and which of them it takes. */
    struct MeasurementFixture
    {
        std::vector<const char*> files;
        std::size_t fixtureIndex = 0;
        std::vector<std::vector<LoudnessWindowType>> windowTypes;
        std::vector<juce::AudioChannelSet> channelSets;
        std::vector<bool> firstFlags;
        std::vector<bool> secondFlags;
        LoudnessDistributionType distributionType = LOUDNESS_DISTRIBUTION_UNIFORM;
    };

    /** An engine listener of the export suspension test: channel-set and playback-state changes call its functions. */
    class ExportObserver;

    /** Loads, optimises, plays, exports, reloads and seeks a fixture file through a processor of its own;
        skipTargetChecks leaves out the output-against-target checks, the second flag is not read. */
    void runOptimizationTest (const char* fileName, const std::vector<LoudnessWindowType>& windowTypes,
                              juce::AudioChannelSet channelSet, bool skipTargetChecks, bool secondFlag,
                              LoudnessDistributionType distributionType);
    /** A looping player at 96 kHz wraps to the start of the mono drum loop and sounds after the wrap. */
    void runOptimizationPlaybackLoopTest();
    /** An export while playing suspends the processor around every notification and restores what it found. */
    void runExportSuspensionTest (bool resample);
    /** Eighty loads of four fixtures into one processor, each ending loaded. */
    void runOptimizationStressTest();

    //==============================================================================
    // Finished-file check tests: they write their own fixtures and use no engine state.

    /** A built-in file-check profile by id; ends the test when there is none. */
    static LoudnessFileCheck::Profile getFileCheckProfile (const juce::String& id);
    /** Built-in, custom and export-target profiles. */
    static void runFileCheckProfileTest();
    /** Tone files in WAV and FLAC at three rates: values, statuses, reports, cancelling, silence. */
    static void runFileCheckMeasurementTest();
    /** Loudness-range and true-peak reference signals. */
    static void runFileCheckReferenceTest();
    /** Truncated, textual and missing files fail their scan. */
    static void runFileCheckFailureTest();
    /** Channel-layout weighting of 5.1 and 5.1.4 files. */
    static void runFileCheckLayoutTest();

    //==============================================================================
    // Registration: each start function queues its group under getTestTypeName of its type.

    /** The product's suite: the null test, then (unless "--null-unit-tests") the common suites
        and the engine test groups. Registered with PluginUnitTestRegistry. */
    static void queueAllTests (PluginTests* runner);
    static void startNullTests (PluginTests* runner);
    static void startLookaheadBudgetTests (PluginTests* runner);
    static void startLookaheadBudgetMsTests (PluginTests* runner);
    static void startLookaheadBudgetBeatsTests (PluginTests* runner);
    static void startCompressionCurveTests (PluginTests* runner);
    static void startAttackBeatsTests (PluginTests* runner);
    static void startAttackLookaheadTests (PluginTests* runner);
    static void startReleaseBeatsTests (PluginTests* runner);
    static void startReleaseLookaheadTests (PluginTests* runner);
    static void startEburTests (PluginTests* runner);
    static void startLoudnessMeterTests (PluginTests* runner);
    static void startLoudnessTimelineTests (PluginTests* runner);
    static void startBlocksizeTests (PluginTests* runner);
    static void startBlocksizeMsTests (PluginTests* runner);
    static void startBlocksizeBeatsTests (PluginTests* runner);
    static void startRampProcessorTests (PluginTests* runner);
    static void startLatencyTests (PluginTests* runner);
    static void startDiscontinuityTests (PluginTests* runner);
    static void startPassthroughTests (PluginTests* runner);
    static void startAttackInstantTests (PluginTests* runner);
    static void startAttackMsTests (PluginTests* runner);
    static void startReleaseInstantTests (PluginTests* runner);
    static void startReleaseMsTests (PluginTests* runner);
    static void startRateTests (PluginTests* runner);
    static void startLookaheadTests (PluginTests* runner);
    static void startSoftLimiting (PluginTests* runner);
    static void startTruePeakLimitingTests (PluginTests* runner);
    static void startAtmosTests (PluginTests* runner);
    static void startAudioProcessorStateTests (PluginTests* runner);
    static void startFastAnalyzeTests (PluginTests* runner);
    static void startDistributionLoudnessTests (PluginTests* runner);
    static void startMeterPeakRatioTests (PluginTests* runner);
    /** Groups the registered suite does not call. */
    static void startEqualizerContourTests (PluginTests* runner);
    static void startLevelerGateBallisticsTests (PluginTests* runner);
    static void startGuardModeTests (PluginTests* runner);
    static void startContourFrequencyResponseTests (PluginTests* runner);
    /** The thirteen tests of "Optimization": export suspension (two), table teardown, playback loop, nine optimisation runs;
        without the surround runs, the three "atmos71" runs are left out. */
    static void startOptimizationTests (PluginTests* runner, bool withSurroundRuns = true);
    /** "OptimizationStress". */
    static void startOptimizationStressTests (PluginTests* runner);
    /** Queues the finished-file check tests in "File check test". */
    static void startFileCheckTests (PluginTests* runner);

    //==============================================================================
    juce::AudioFormatManager formatManager;
    /** The reader of the last file run; null before one or after a file that could not be opened. */
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** The last run's input: the loop copies with their gains, the latency pad, zeros to whole blocks. */
    juce::AudioBuffer<float> inputBuffer;
    /** Spare buffer for test bodies. */
    juce::AudioBuffer<float> workBuffer;
    /** The last run's output, one block longer than the input. */
    juce::AudioBuffer<float> outputBuffer;
    /** Per type and channel, the running mean (peak types: the held maximum) of the last run's input. */
    MeanTable inputLevels;
    /** The same of the last run's output. */
    MeanTable outputLevels;
    /** Per type and channel, the mean of the finite input values of the engine's timeline. */
    MeanTable timelineInputMeans;
    /** The same over the third (target) value of each cell. */
    MeanTable timelineThirdMeans;
    /** The same over the output values. */
    MeanTable timelineOutputMeans;
    /** Set by the delayed start-up test: both jump policies answer it. */
    bool delayedStartup = false;
    const std::int32_t testType;

protected:
    /** Prepares the meter of a layout check; a test seam for the channel rules. */
    virtual void prepareLayoutMeter (LoudnessMeterBank& bank, int channels, int loudnessType,
                                     std::optional<juce::AudioChannelSet> channelSet,
                                     const juce::Array<juce::AudioChannelSet::ChannelType>* channelTypes) const;

private:
    /** Writes the active type's range set; the knee too when given. */
    void setRanges (float sourceMin, float sourceMax, float targetMin, float targetMax, std::optional<float> knee = std::nullopt);
    void checkCurveContinuity (float sourceMin, float sourceMax, float targetMin, float targetMax);
    void checkPass (int type, const ReadFileArgs& args, const juce::AudioBuffer<float>& scaled, int length, int pad, int blockSize);

    JUCE_DECLARE_NON_COPYABLE (LoudnessTest)
};

/** Files the engine tests read, relative to the working directory. */
extern const char* const pink_noise_5s;
extern const char* const drum_loop_stereo;
extern const char* const drum_loop_mono;
extern const char* const surround_7_1;
extern const char* const white_noise_ramp;

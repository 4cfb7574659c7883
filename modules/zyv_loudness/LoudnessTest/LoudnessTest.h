#pragma once

#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>

/** Level tolerances of the self tests' comparisons: engine precision and display precision. */
constexpr float LOUDNESS_INC = 0.001f;
constexpr float LOUDNESS_INC_UI = 0.01f;

class PluginTests;

/**
    The engine test fixture: an engine with tables of mean levels per (kind, channel) that
    the self tests compare between two runs. Missing entries read as 0.
*/
class LoudnessTest : public Loudness
{
public:
    /** Kind to (channel to mean level), ordered by key. */
    using MeanTable = std::map<int, std::map<int, float>>;

    LoudnessTest();
    ~LoudnessTest() override;

    /** Fills the source, target and output mean tables from a timeline; its owner's analysis lock held. */
    void collectTimelineMeans (const LoudnessTimeline& timeline);
    /** collectTimelineMeans of an engine's analysis timeline (this engine's when none) under its analysis lock; the source table. */
    const MeanTable& collectTimelineMeans (Loudness* engine = nullptr);
    /** True when, for the current kind, both measured tables hold every channel and the second minus the first, minus offset, is within tolerance. */
    bool unchanged (float tolerance = 0.0f, float offset = 0.0f);

    //==============================================================================
    /** a equals b, or they differ by less than LOUDNESS_INC; NaN never equals. */
    static bool equal (float a, float b) noexcept;
    /** As above with a tolerance; with normalise, levels below -70 or not finite count as silent and equal each other only. */
    static bool equal (float a, float b, int loudnessType, float tolerance, bool normalise) noexcept;
    /** a equals b, or they differ by less than LOUDNESS_INC_UI. */
    static bool equalUI (float a, float b) noexcept;

    //==============================================================================
    // Timing sweeps: fixed grids of rates and settings with the samples each setting must give, checked in order.

    /** (sample rate, milliseconds, expected samples) for 44100 and 22050 Hz and 5, 10, 100 ms. */
    static void sweepMsCases (const std::function<void (float, float, int)>& check);
    /** (sample rate, tempo, beats numerator, beats denominator, expected samples): 54 cases, the denominator fastest. */
    static void sweepBeatsCases (const std::function<void (float, float, float, float, int)>& check);
    /** (sample rate, look-ahead ms, percent, expected samples): 32 cases; the ceiling is taken before the sign is dropped. */
    static void sweepLookaheadCases (const std::function<void (float, float, float, int)>& check);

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

    /** Averaged meter measurements of the first run. */
    MeanTable firstMeasurements;
    /** Averaged meter measurements of the second run. */
    MeanTable secondMeasurements;
    /** Timeline means of the source series. */
    MeanTable sourceMeans;
    /** Timeline means of the target series. */
    MeanTable targetMeans;
    /** Timeline means of the output series. */
    MeanTable outputMeans;

    /** The product's suite: the null test, then (unless "--null-unit-tests") the common suites
        and the engine test groups. Registered with PluginUnitTestRegistry. */
    static void queueAllTests (PluginTests* runner);
    /** "Null test" :: "Null": constructs and destroys a fixture. */
    static void startNullTests (PluginTests* runner);
    /** Queues the finished-file check tests in "File check test". */
    static void startFileCheckTests (PluginTests* runner);
};

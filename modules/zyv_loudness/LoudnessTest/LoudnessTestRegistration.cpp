/*
 * Fills a PluginTests runner with the loudness suite: queueAllTests calls the start methods, which
 * turn sets of parameter values into named jobs. Most of them go through queueFixtureTest, where
 * one type number selects both the category text and the LoudnessTest the job builds for itself.
 * Jobs share no fixture and hold copies of their parameters, so the loops that made them can be
 * long finished when they run. Where the values are swept they are also written into the name,
 * which keeps the combinations apart in a report. The file checks, and the startup bypass jobs
 * that need two fixtures, call the runner directly.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/measurement/store/LoudnessLookaheadWindow.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

namespace
{
// The shape of every engine group: category from the type, and a job that builds its own
// fixture, runs the body and lets the fixture go, also when the body throws.
template <typename Body>
void queueFixtureTest (PluginTests* runner, std::int32_t type, std::string name, Body body)
{
    // The same number is used twice, here for the category and below for the fixture's
    // constructor, so changing the type of a group changes both together. The name is taken by
    // value and moved on, which lets callers pass a literal, a temporary or a named string.
    runner->queueTest (getTestTypeName (static_cast<std::uint32_t> (type)), std::move (name),
                       [type, body = std::move (body)]
                       {
                           // A local fixture means parameters set by one job cannot reach the next
                           // one. The body gets only a reference, valid until the job returns, and
                           // must not keep it.
                           LoudnessTest fixture (type);
                           // The closure is not mutable, so the stored body is const here: a body
                           // written as a mutable lambda would not compile.
                           body (fixture);
                       });
}

// "Name (parameter: value)", the value in decimal.
std::string withParameter (const char* name, const char* parameter, int value)
{
    // The leading std::string makes each + a string concatenation, since two plain character
    // pointers cannot be added. For example "Rate", "loudnessTypeActive" and 3 give "Rate
    // (loudnessTypeActive: 3)".
    return std::string (name) + " (" + parameter + ": " + std::to_string (value) + ")";
}

// The loudness types the ballistics and surround groups sweep, in queue order (integrated is not swept).
constexpr int ballisticsTypes[] { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
} // namespace

// The entry point for the whole suite. The runner must not be null, as it is used without a check.
// A new group takes effect only once its start method is called from here, and its place in the
// list sets its place in the queue.
void LoudnessTest::queueAllTests (PluginTests* runner)
{
    // Queued before the option is looked at, so the null test is present in both kinds of run and
    // is all this method queues when the option is given.
    startNullTests (runner);

    // Being static, the option is read on the first call and the answer is kept for later calls in
    // the same process.
    static const bool nullTestsOnly = hasCommandLineOption ("--null-unit-tests");
    if (nullTestsOnly)
        return;

    // The shared plugin tests take this plugin's parameter catalogue and stand after the early
    // return, so a null-only run leaves them out too.
    PluginTest::queueCommonTests (runner, LoudnessParamCatalogue::get());

    startLookaheadBudgetTests (runner);
    startLookaheadBudgetMsTests (runner);
    startLookaheadBudgetBeatsTests (runner);
    startPassthroughTests (runner);
    startCompressionCurveTests (runner);
    startAtmosTests (runner);
    startAttackInstantTests (runner);
    startAttackMsTests (runner);
    startAttackBeatsTests (runner);
    startAttackLookaheadTests (runner);
    startReleaseInstantTests (runner);
    startReleaseMsTests (runner);
    startReleaseBeatsTests (runner);
    startReleaseLookaheadTests (runner);
    startRateTests (runner);
    startLookaheadTests (runner);
    startSoftLimiting (runner);
    startTruePeakLimitingTests (runner);
    startEburTests (runner);
    startLoudnessMeterTests (runner);
    startLoudnessTimelineTests (runner);
    startMeterPeakRatioTests (runner);
    startFastAnalyzeTests (runner);
    startDistributionLoudnessTests (runner);
    startBlocksizeTests (runner);
    startBlocksizeMsTests (runner);
    startBlocksizeBeatsTests (runner);
    startRampProcessorTests (runner);
    startLatencyTests (runner);
    startDiscontinuityTests (runner);
    startAudioProcessorStateTests (runner);

    startFileCheckTests (runner);

    // The 7.1 optimisation runs and the load stress test take minutes each: a whole-suite run
    // leaves them out, a run filtered by name ("--test-substr") queues them when it names them.
    const auto filtered = ! runner->getTestSubstr().empty();
    // The flag only says that some filter text is set; names are not compared here. This group is
    // called either way and receives the flag, while the stress group takes no flag and is
    // therefore guarded at its call.
    startOptimizationTests (runner, filtered);

    if (filtered)
        startOptimizationStressTests (runner);
}

void LoudnessTest::startNullTests (PluginTests* runner)
{
    // With an empty body the job does nothing but build and destroy a fixture of type 0, so a
    // failure here lies in that set-up or teardown and not in a measurement.
    queueFixtureTest (runner, 0, "Null", [] (LoudnessTest&) {});
}

void LoudnessTest::startLookaheadBudgetTests (PluginTests* runner)
{
    // The base, ms and beats variants are separate groups with their own type numbers, 22, 23 and
    // 24, so each fixture is built for its own variant.
    queueFixtureTest (runner, 22, "LookaheadBudget-base", [] (LoudnessTest& t) { t.runLookaheadBudgetTest(); });
}

void LoudnessTest::startLookaheadBudgetMsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 23, "LookaheadBudget-ms", [] (LoudnessTest& t) { t.runLookaheadBudgetMsTest(); });
}

void LoudnessTest::startLookaheadBudgetBeatsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 24, "LookaheadBudget-beats", [] (LoudnessTest& t) { t.runLookaheadBudgetBeatsTest(); });
}

void LoudnessTest::startCompressionCurveTests (PluginTests* runner)
{
    // Takes no loudness type and is queued once, ahead of the sweep that shares its type number 6.
    queueFixtureTest (runner, 6, "Compressor gain compensation", [] (LoudnessTest& t) { t.runCompressorCompensationTest(); });

    // Sweeps loudnessAnalysisOrder and not ballisticsTypes, so editing the list in this file does
    // not change which curves are tested.
    for (const auto type : loudnessAnalysisOrder)
        queueFixtureTest (runner, 6, withParameter ("Compression-curve", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runCompressionCurveTest (type); });
}

void LoudnessTest::startPassthroughTests (PluginTests* runner)
{
    // Two block sizes, two thresholds and one ratio give four jobs per loudness type. A ratio of 1
    // leaves the level alone on either side of the threshold, which is why a very high and a very
    // low threshold can both serve a pass-through check.
    for (const auto blockSize : { 32.0f, 16384.0f })
        for (const auto threshold : { 20.0f, -70.0f })
            for (const auto ratio : { 1.0f })
                for (const auto loudnessType : loudnessAnalysisOrder)
                {
                    std::ostringstream name;
                    // Fixed notation with two decimals applies to the floats, so a name starts
                    // "Pass-through (blockSize: 32.00, threshold: 20.00, ratio: 1.00".
                    name << std::fixed << std::setprecision (2) << "Pass-through (blockSize: " << blockSize
                         << ", threshold: " << threshold << ", ratio: " << ratio << ", loudnessType: " << loudnessType << ")";
                    // The capture by value is required: the loop variables are gone by the time a
                    // queued job may use them.
                    queueFixtureTest (runner, 27, name.str(), [=] (LoudnessTest& t)
                                      { t.runPassthroughTest (blockSize, threshold, ratio, loudnessType); });
                }
}

void LoudnessTest::startAttackInstantTests (PluginTests* runner)
{
    // Ten jobs, one per entry of the list. The release-instant group calls the same body with the
    // same flags and differs only in the last argument, 2.0 here and 0.8 there, so a change to
    // runBallisticsTest affects both groups.
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 8, withParameter ("Attack-instant", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runBallisticsTest (type, true, false, false, 2.0f); });
}

void LoudnessTest::startAttackMsTests (PluginTests* runner)
{
    // The list holds plain integers so that they can go into the name; the cast to the window type
    // happens only inside the job.
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 9, withParameter ("Attack-ms", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runAttackMsTest (static_cast<LoudnessWindowType> (type)); });
}

void LoudnessTest::startReleaseInstantTests (PluginTests* runner)
{
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 12, withParameter ("Release-instant", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runBallisticsTest (type, true, false, false, 0.8f); });
}

void LoudnessTest::startReleaseMsTests (PluginTests* runner)
{
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 13, withParameter ("Release-ms", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runReleaseMsTest (static_cast<LoudnessWindowType> (type)); });
}

void LoudnessTest::startRateTests (PluginTests* runner)
{
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 18, withParameter ("Rate", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runRateTest (type); });
}

void LoudnessTest::startLookaheadTests (PluginTests* runner)
{
    // Gives 3 * 3 * 2 = 18 jobs for each lookahead mode. The mode loop counts from OFF up to and
    // including TREND, so it relies on the modes having consecutive values, and a mode numbered
    // after TREND would not be swept.
    for (const auto lookaheadBlocks : { 3, 5, 7 })
        for (int lookaheadMode = LOUDNESS_LOOKAHEAD_OFF; lookaheadMode <= LOUDNESS_LOOKAHEAD_TREND; ++lookaheadMode)
            for (const auto trigger : { -1, 0, 1 })
                for (const auto negativeLookahead : { false, true })
                {
                    // The parentheses around the conditional are needed because + binds tighter
                    // than ?:. Without them the whole text before it would become the condition.
                    const auto name = "Lookahead (lookaheadBlocks: " + std::to_string (lookaheadBlocks) + ", Lookahead-mode: "
                                    + LoudnessParams::getLookaheadModeName (lookaheadMode) + ", trigger: " + std::to_string (trigger)
                                    + ", negativeLookahead: " + (negativeLookahead ? "true" : "false") + ")";
                    queueFixtureTest (runner, 17, name, [=] (LoudnessTest& t)
                                      { t.runLookaheadTest (lookaheadBlocks, lookaheadMode, trigger, negativeLookahead); });
                }
}

void LoudnessTest::startSoftLimiting (PluginTests* runner)
{
    // Two ballistics types, 3 before 2, with five attack times make ten jobs. The zero attack is
    // the edge case of the sweep.
    for (const auto ballisticsType : { 3, 2 })
        for (const auto attackMs : { 0.0f, 1.0f, 10.0f, 100.0f, 1000.0f })
        {
            std::ostringstream name;
            // No precision is set, so the stream drops trailing zeros: 0.0f appears as "0" and
            // 1000.0f as "1000", unlike the pass-through names with their two decimals.
            name << "Soft Limiting (ballisticsType: " << LoudnessParams::getBallisticsDitherName (ballisticsType)
                 << ", attackMs: " << static_cast<double> (attackMs) << ")";
            queueFixtureTest (runner, 31, name.str(), [=] (LoudnessTest& t) { t.runSoftLimitingTest (ballisticsType, attackMs); });
        }
}

void LoudnessTest::startTruePeakLimitingTests (PluginTests* runner)
{
    for (const auto blockSizeMs : { 1.0f, 5.0f })
    {
        std::ostringstream name;
        name << "True peak ceiling across block boundaries (blockSizeMs: " << static_cast<double> (blockSizeMs) << ")";
        queueFixtureTest (runner, 41, name.str(), [blockSizeMs] (LoudnessTest& t) { t.runTruePeakLimitingTest (blockSizeMs); });
    }

    // Shares type 41 with the ceiling jobs but depends on no block size, so it stands outside the
    // loop and is queued once.
    queueFixtureTest (runner, 41, "Limiter lookahead follows the lookahead budget",
                      [] (LoudnessTest& t) { t.runLimiterLookaheadBudgetTest(); });
}

void LoudnessTest::startEqualizerContourTests (PluginTests* runner)
{
    for (const auto* name : { "Equalizer contour", "Equalizer output-gain ballistics", "Equalizer slow frequency automation",
                              "Equalizer rapid automation stress" })
        queueFixtureTest (runner, 5, name, [] (LoudnessTest& t) { t.runDormantTest(); });
}

void LoudnessTest::startLevelerGateBallisticsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 16, "Leveler-gate-ballistics", [] (LoudnessTest& t) { t.runLevelerGateBallisticsTest(); });
}

void LoudnessTest::startGuardModeTests (PluginTests* runner)
{
    for (const auto guardMode : { 1, 2, 3 })
        for (const auto timingMode : { 0, 1, 3, 4 })
        {
            std::ostringstream name;
            name << "GuardMode (mode: " << LoudnessParams::getGuardModeName (guardMode)
                 << ", timingMode: " << LoudnessParams::getTimingModeName (timingMode) << ")";
            queueFixtureTest (runner, 40, name.str(), [] (LoudnessTest& t) { t.runDormantTest(); });
        }

    for (const auto* name : { "GuardMode (Percentile tail clamp)", "GuardMode (Percentile transient clamp)",
                              "GuardMode (Percentile dual ordering)", "GuardMode (Percentile immediate release)",
                              "GuardMode (Percentile tail suppression)", "GuardMode (Percentile fast histogram lifecycle)",
                              "GuardMode (Percentile threshold changes preserve history)" })
        queueFixtureTest (runner, 40, name, [] (LoudnessTest& t) { t.runDormantTest(); });
}

void LoudnessTest::startContourFrequencyResponseTests (PluginTests* runner)
{
    queueFixtureTest (runner, 4, "Initial stereo response",
                      [] (LoudnessTest& t) { t.runContourFrequencyResponseInitializationTest(); });
}

void LoudnessTest::startAttackBeatsTests (PluginTests* runner)
{
    // Unlike the instant and ms attack groups, this one is queued once and its name carries no
    // loudness type.
    queueFixtureTest (runner, 10, "Attack-beats", [] (LoudnessTest& t) { t.runAttackBeatsTest(); });
}

void LoudnessTest::startAttackLookaheadTests (PluginTests* runner)
{
    queueFixtureTest (runner, 11, "Attack-lookahead", [] (LoudnessTest& t) { t.runAttackLookaheadTest(); });
}

void LoudnessTest::startReleaseBeatsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 14, "Release-beats", [] (LoudnessTest& t) { t.runReleaseBeatsTest(); });
}

void LoudnessTest::startReleaseLookaheadTests (PluginTests* runner)
{
    queueFixtureTest (runner, 15, "Release-lookahead", [] (LoudnessTest& t) { t.runReleaseLookaheadTest(); });
}

void LoudnessTest::startEburTests (PluginTests* runner)
{
    queueFixtureTest (runner, 1, "Ebur128Test", [] (LoudnessTest& t) { t.runEburTest(); });
}

void LoudnessTest::startLoudnessMeterTests (PluginTests* runner)
{
    // Two jobs of the same type, kept apart so that the layout test and the meter test each start
    // from a new fixture.
    queueFixtureTest (runner, 2, "LoudnessChannelLayoutTest", [] (LoudnessTest& t) { t.runLoudnessChannelLayoutTest(); });
    queueFixtureTest (runner, 2, "LoudnessMeterTest", [] (LoudnessTest& t) { t.runLoudnessMeterTest(); });
}

void LoudnessTest::startLoudnessTimelineTests (PluginTests* runner)
{
    queueFixtureTest (runner, 28, "LoudnessTimeline", [] (LoudnessTest& t) { t.runLoudnessTimelineTest(); });
}

void LoudnessTest::startAtmosTests (PluginTests* runner)
{
    for (const auto type : ballisticsTypes)
        queueFixtureTest (runner, 7, withParameter ("Atmos", "loudnessTypeActive", type), [type] (LoudnessTest& t) { t.runAtmosTest (type); });
}

void LoudnessTest::startMeterPeakRatioTests (PluginTests* runner)
{
    // Uses type 2 like startLoudnessMeterTests, so its job is listed in the same category although
    // it is queued by another group.
    queueFixtureTest (runner, 2, "MeterPeakRatio", [] (LoudnessTest& t) { t.runMeterPeakRatioTest(); });
}

void LoudnessTest::startFastAnalyzeTests (PluginTests* runner)
{
    queueFixtureTest (runner, 26, "fastAnalyzeTest", [] (LoudnessTest& t) { t.runFastAnalyzeTest(); });
}

void LoudnessTest::startDistributionLoudnessTests (PluginTests* runner)
{
    // Four distribution types at two loudness values make eight jobs. The values print without
    // decimals, so a name ends in "distributionLoudness : -20)".
    for (const auto distributionType : { 0, 1, 2, 3 })
        for (const auto distributionLoudness : { -20.0f, -28.0f })
        {
            std::ostringstream name;
            name << "Distribution-Loudness (distributionType: " << LoudnessParams::getDistributionTypeName (distributionType)
                 << ", distributionLoudness : " << static_cast<double> (distributionLoudness) << ")";
            queueFixtureTest (runner, 25, name.str(), [=] (LoudnessTest& t) { t.runDistributionLoudnessTest (distributionType, distributionLoudness); });
        }
}

void LoudnessTest::startAudioProcessorStateTests (PluginTests* runner)
{
    queueFixtureTest (runner, 39, "AudioProcessorState", [] (LoudnessTest& t) { t.runAudioProcessorStateTest(); });
}

void LoudnessTest::startBlocksizeTests (PluginTests* runner)
{
    queueFixtureTest (runner, 19, "Blocksize-base", [] (LoudnessTest& t) { t.runBlocksizeTest(); });
}

void LoudnessTest::startBlocksizeMsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 20, "Blocksize-ms", [] (LoudnessTest& t) { t.runBlocksizeMsTest(); });
}

void LoudnessTest::startBlocksizeBeatsTests (PluginTests* runner)
{
    queueFixtureTest (runner, 21, "Blocksize-beats", [] (LoudnessTest& t) { t.runBlocksizeBeatsTest(); });
}

void LoudnessTest::startRampProcessorTests (PluginTests* runner)
{
    // The body is called without the fixture, which is why that parameter has no name; going
    // through queueFixtureTest still supplies the category. Of the three sizes, 44 is the one that
    // is not a power of two.
    for (const auto blockSize : { 44, 32, 16384 })
        queueFixtureTest (runner, 3, withParameter ("RampProcessorTest", "blockSize", blockSize),
                          [blockSize] (LoudnessTest&) { runRampProcessorTest (blockSize); });
}

void LoudnessTest::startLatencyTests (PluginTests* runner)
{
    queueFixtureTest (runner, 29, "Latency", [] (LoudnessTest& t) { t.runLatencyTest(); });
}

void LoudnessTest::startDiscontinuityTests (PluginTests* runner)
{
    // The body makes five gain measurements on this one fixture. That works because
    // measureJumpGainDb sets its parameters and prepares the engine again on each call.
    queueFixtureTest (runner, 30, "Discontinuity", [] (LoudnessTest& t) { t.runDiscontinuityTest(); });

    // Calls the runner directly because one job needs two fixtures, while queueFixtureTest builds
    // just one. The delayed variant puts one second of silence before the tone.
    for (const auto delayed : { false, true })
        runner->queueTest (getTestTypeName (30), delayed ? std::string ("Startup bypass (delayed ") + "signal" + ")" : "Startup bypass",
                           [delayed]
                           {
                               // The processing run first: it shows that the bypass check can fail at all.
                               for (const auto bypassRun : { false, true })
                               {
                                   // Built inside the loop so that the output type, parameters and
                                   // engine state of the processing run cannot carry over into the
                                   // bypass run.
                                   LoudnessTest fixture (30);
                                   // The two passes have opposite limits: processing must differ
                                   // from the delayed input by more than 0.001, and bypass by at
                                   // most 0.000001. Keeping them in one job means the bypass
                                   // result is never reported without its counterpart.
                                   fixture.runStartupBypassTest (bypassRun, delayed);
                               }
                           });
}

// The category is given as text instead of being looked up from a type number, and the bodies are
// called without an object. A check that needs a LoudnessTest instance has to go through
// queueFixtureTest instead.
void LoudnessTest::startFileCheckTests (PluginTests* runner)
{
    // The bodies write and measure their own fixture files; no engine is built.
    runner->queueTest ("File check test", "FileCheckProfile", [] { runFileCheckProfileTest(); });
    runner->queueTest ("File check test", "FileCheckMeasurement", [] { runFileCheckMeasurementTest(); });
    runner->queueTest ("File check test", "FileCheckReference", [] { runFileCheckReferenceTest(); });
    runner->queueTest ("File check test", "FileCheckFailure", [] { runFileCheckFailureTest(); });
    runner->queueTest ("File check test", "FileCheckLayout", [] { runFileCheckLayoutTest(); });
}

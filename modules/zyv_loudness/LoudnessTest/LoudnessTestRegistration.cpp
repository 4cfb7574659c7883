#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/app/PluginCommandLine.h"
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTests.h"

#include <string>
#include <utility>

namespace
{
// The shape of every engine group: category from the type, and a job that builds its own
// fixture, runs the body and lets the fixture go, also when the body throws.
template <typename Body>
void queueFixtureTest (PluginTests* runner, std::int32_t type, std::string name, Body body)
{
    runner->queueTest (getTestTypeName (static_cast<std::uint32_t> (type)), std::move (name),
                       [type, body = std::move (body)]
                       {
                           LoudnessTest fixture (type);
                           body (fixture);
                       });
}

// "Name (parameter: value)", the value in decimal.
std::string withParameter (const char* name, const char* parameter, int value)
{
    return std::string (name) + " (" + parameter + ": " + std::to_string (value) + ")";
}
} // namespace

void LoudnessTest::queueAllTests (PluginTests* runner)
{
    startNullTests (runner);

    static const bool nullTestsOnly = hasCommandLineOption ("--null-unit-tests");
    if (nullTestsOnly)
        return;

    PluginTest::queueCommonTests (runner);

    startLookaheadBudgetTests (runner);
    startLookaheadBudgetMsTests (runner);
    startLookaheadBudgetBeatsTests (runner);
    startCompressionCurveTests (runner);
    startAttackBeatsTests (runner);
    startAttackLookaheadTests (runner);
    startReleaseBeatsTests (runner);
    startReleaseLookaheadTests (runner);
    startLoudnessMeterTests (runner);
    startLoudnessTimelineTests (runner);
    startBlocksizeTests (runner);
    startBlocksizeMsTests (runner);
    startBlocksizeBeatsTests (runner);
    startRampProcessorTests (runner);
    startLatencyTests (runner);
    startDiscontinuityTests (runner);

    startFileCheckTests (runner);
}

void LoudnessTest::startNullTests (PluginTests* runner)
{
    queueFixtureTest (runner, 0, "Null", [] (LoudnessTest&) {});
}

void LoudnessTest::startLookaheadBudgetTests (PluginTests* runner)
{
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
    for (const auto type : loudnessAnalysisOrder)
        queueFixtureTest (runner, 6, withParameter ("Compression-curve", "loudnessTypeActive", type),
                          [type] (LoudnessTest& t) { t.runCompressionCurveTest (type); });
}

void LoudnessTest::startAttackBeatsTests (PluginTests* runner)
{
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

void LoudnessTest::startLoudnessMeterTests (PluginTests* runner)
{
    queueFixtureTest (runner, 2, "LoudnessChannelLayoutTest", [] (LoudnessTest& t) { t.runLoudnessChannelLayoutTest(); });
}

void LoudnessTest::startLoudnessTimelineTests (PluginTests* runner)
{
    queueFixtureTest (runner, 28, "LoudnessTimeline", [] (LoudnessTest& t) { t.runLoudnessTimelineTest(); });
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
    queueFixtureTest (runner, 30, "Discontinuity", [] (LoudnessTest& t) { t.runDiscontinuityTest(); });
}

void LoudnessTest::startFileCheckTests (PluginTests* runner)
{
    // The bodies write and measure their own fixture files; no engine is built.
    runner->queueTest ("File check test", "FileCheckProfile", [] { runFileCheckProfileTest(); });
    runner->queueTest ("File check test", "FileCheckMeasurement", [] { runFileCheckMeasurementTest(); });
    runner->queueTest ("File check test", "FileCheckReference", [] { runFileCheckReferenceTest(); });
    runner->queueTest ("File check test", "FileCheckFailure", [] { runFileCheckFailureTest(); });
    runner->queueTest ("File check test", "FileCheckLayout", [] { runFileCheckLayoutTest(); });
}

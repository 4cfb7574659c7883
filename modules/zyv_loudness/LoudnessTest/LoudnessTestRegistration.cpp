#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/app/PluginCommandLine.h"
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTests.h"

void LoudnessTest::startNullTests (PluginTests* runner)
{
    runner->queueTest ("Null test", "Null", [] { LoudnessTest fixture; });
}

void LoudnessTest::queueAllTests (PluginTests* runner)
{
    startNullTests (runner);

    static const bool nullTestsOnly = hasCommandLineOption ("--null-unit-tests");
    if (nullTestsOnly)
        return;

    PluginTest::queueCommonTests (runner);
    startFileCheckTests (runner);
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

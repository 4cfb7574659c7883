#pragma once

#include <string>

class PluginTests;

/**
    The common module's own self tests, and the check they fail with.

    Test bodies take no arguments and fail by throwing; the runner records the message.
    Suites of other modules queue their tests the same way:

        runner->queueTest ("ZYV Common", "Common ramp crossfade", [] { PluginTest::runRampCrossfadeTest(); });
*/
struct PluginTest
{
    /** Returns when the condition holds; otherwise throws std::runtime_error with exactly the message. */
    static void expect (bool condition, const std::string& message);

    /** Queues every common suite in its order: SQLite, parameters, processor state, DSP utilities. */
    static void queueCommonTests (PluginTests* runner);

    /** "SQLite test" :: "SQLite", run at once on the queueing thread. */
    static void queueSQLiteTests (PluginTests* runner);
    /** The two parameter tests in "ZYV Common". */
    static void queueParameterTests (PluginTests* runner);
    /** "ZYV Common" :: "Common audio processor state". */
    static void queueAudioProcessorStateTests (PluginTests* runner);
    /** The three DSP utility tests in "ZYV Common". */
    static void queueDSPTests (PluginTests* runner);

    static void runSQLiteTest();
    static void runParameterResetExclusionTest();
    static void runParameterResetCoverageTest();
    static void runProcessorStateRoundTripTest();
    static void runRunningStatisticsTest();
    static void runWindowPoolTest();
    static void runRampCrossfadeTest();

    /** The exclusion of the reset exclusion test: float 50 ("sourceR") only. */
    static bool isResetExcludedForTest (int kind, int index);
};

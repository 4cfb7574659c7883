#pragma once

#include <string>

class PluginParamCatalogue;

class PluginTests;

/**
    The check of the engine self tests. Returns when the condition holds; otherwise makes
    "Test failure: <message>\n  File: <file>\n  Line: <line>\n  Func: <function>\n" the
    calling thread's failure text (which the runner reports) and throws std::runtime_error
    with the message alone.
*/
void expectCondition (bool condition, const std::string& message, const std::string& file, int line, const std::string& function);

/** A source path from its "modules/" or "tests/" folder on, so failure texts do not depend on where the tree was built. */
std::string getTestSourcePath (const char* file);

/** expectCondition with the condition's own source text; nothing is built while it holds. */
#define PLUGIN_EXPECT_CONDITION(condition) PLUGIN_EXPECT_CONDITION_TEXT (condition, #condition)

/** expectCondition with a given check text. */
#define PLUGIN_EXPECT_CONDITION_TEXT(condition, text) \
    do { if (! (condition)) expectCondition (false, (text), getTestSourcePath (__FILE__), __LINE__, __func__); } while (false)

/**
    The common module's own self tests, and the check they fail with.

    Test bodies take no arguments and fail by throwing; the runner records the message.
    Suites of other modules queue their tests the same way:

        runner->queueTest ("Common", "Common ramp crossfade", [] { PluginTest::runRampCrossfadeTest(); });
*/
struct PluginTest
{
    /** Returns when the condition holds; otherwise throws std::runtime_error with exactly the message. */
    static void expect (bool condition, const std::string& message);

    /** Queues every common suite in its order: SQLite, parameters, processor state, DSP utilities, update feed. */
    static void queueCommonTests (PluginTests* runner, const PluginParamCatalogue& catalogue);

    /** "SQLite test" :: "SQLite", run at once on the queueing thread. */
    static void queueSQLiteTests (PluginTests* runner);
    /** The two parameter tests in the common category (PluginProductInfo::commonTestCategory). */
    static void queueParameterTests (PluginTests* runner, const PluginParamCatalogue& catalogue);
    /** The common category :: "Common audio processor state". */
    static void queueAudioProcessorStateTests (PluginTests* runner, const PluginParamCatalogue& catalogue);
    /** The three DSP utility tests in the common category. */
    static void queueDSPTests (PluginTests* runner);
    /** The common category :: "Common update feed parsing". */
    static void queueUpdateTests (PluginTests* runner);

    static void runSQLiteTest();
    // The parameter and processor tests run on a table of the product's catalogue.
    static void runParameterResetExclusionTest (const PluginParamCatalogue& catalogue);
    static void runParameterResetCoverageTest (const PluginParamCatalogue& catalogue);
    static void runProcessorStateRoundTripTest (const PluginParamCatalogue& catalogue);
    static void runRunningStatisticsTest();
    static void runWindowPoolTest();
    static void runRampCrossfadeTest();
    static void runUpdateFeedParsingTest();
};

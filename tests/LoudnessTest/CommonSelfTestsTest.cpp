/*
 * Runs a table of shared self-test bodies, then checks a message-throwing helper, a moving sum and
 * a window pool against hand-computed numbers. A body reports failure by throwing, and the first
 * test turns that into a named, non-fatal failure so the remaining bodies still run. The
 * moving-sum and window-pool tests drive one object through a chain of calls, so most expectations
 * depend on the state left by the earlier steps.
 */
#include "zyv_common/dsp/PluginMovingSum.h"
#include "zyv_common/dsp/PluginRampCrossfade.h"
#include "zyv_common/dsp/PluginWindowPool.h"
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

TEST (CommonSelfTests, EveryCommonBodyPasses)
{
    // Captureless lambdas convert to plain function pointers, so bodies that need the parameter
    // catalogue fit in the same table as those without arguments.
    const std::pair<const char*, void (*)()> bodies[] {
        { "SQLite", &PluginTest::runSQLiteTest },
        { "reset exclusions", [] { PluginTest::runParameterResetExclusionTest (LoudnessParamCatalogue::get()); } },
        { "reset coverage", [] { PluginTest::runParameterResetCoverageTest (LoudnessParamCatalogue::get()); } },
        { "processor state", [] { PluginTest::runProcessorStateRoundTripTest (LoudnessParamCatalogue::get()); } },
        { "running statistics", &PluginTest::runRunningStatisticsTest },
        { "window pool", &PluginTest::runWindowPoolTest },
        { "ramp crossfade", &PluginTest::runRampCrossfadeTest },
    };

    for (const auto& [name, body] : bodies)
    {
        try
        {
            body();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
}

TEST (CommonSelfTests, ExpectThrowsExactlyTheMessage)
{
    EXPECT_NO_THROW (PluginTest::expect (true, "never"));
    try
    {
        PluginTest::expect (false, "the message");
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "the message");
    }
}

TEST (MovingSum, RestartKeepsTheNewestValuesAndCountsTheWholeWindow)
{
    PluginMovingSum sum;
    sum.setChannels (4, 1);
    for (const double v : { 1.0, 2.0, 4.0 })
        sum.push (0, v);

    // Three values in a window of four: the sum is 7 with one position missing, yet the mean
    // divides by the whole window, 7 / 4 = 1.75.
    sum.restart (4);
    EXPECT_EQ (sum.getSum (0), 7.0);
    EXPECT_EQ (sum.getMissing (0), 1);
    EXPECT_EQ (sum.getTotalMean (0), 7.0 / 4.0);

    sum.setChannels (4, 1);
    // Infinity is among the two oldest values, so shortening to two must rebuild the sum from 2
    // and 8. Subtracting it from a running total would leave NaN instead of 10.
    for (const double v : { 1.0, std::numeric_limits<double>::infinity(), 2.0, 8.0 })
        sum.push (0, v);
    sum.setLength (2);
    sum.restart (2);
    EXPECT_EQ (sum.getSum (0), 10.0) << "only the newest two stay";
    EXPECT_EQ (sum.getMissing (0), 0);

    sum.reset();
    EXPECT_EQ (sum.getSum (0), 0.0);
    EXPECT_EQ (sum.getMissing (0), 2);
    // The third push evicts 3, leaving 5 + 7 = 12 in the window of two. The total mean still
    // covers all three pushes since the reset: 15 / 3 = 5, not 12 / 2.
    sum.push (0, 3.0);
    sum.push (0, 5.0);
    sum.push (0, 7.0);
    EXPECT_EQ (sum.getSum (0), 12.0);
    EXPECT_EQ (sum.getTotalMean (0), 5.0);
}

TEST (WindowPool, SlotsAreAlignedHandedOutFromTheTopAndKeptOnAnUnchangedPrepare)
{
    // Intervals round up to a multiple of 32: 129 becomes 160, while 128 is already a multiple and
    // stays.
    const std::pair<int, int> aligned[] { { 128, 128 }, { 129, 160 }, { 1, 32 } };
    for (const auto& [interval, want] : aligned)
    {
        PluginWindowPool pool;
        pool.prepare (interval, 1, 1, 1);
        EXPECT_EQ (pool.getAlignedInterval(), want) << interval;
    }

    PluginWindowPool pool;
    pool.prepare (128, 3, 5, 1);
    std::vector<float*> taken;
    for (int i = 0; i < 5; ++i)
        taken.push_back (pool.acquireWindow (0));
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (taken[static_cast<size_t> (i)]) % 64, 0u);
        // The first window handed out lies highest: taken[0] is 4 * 128 = 512 floats above
        // taken[4], and neighbours are exactly one interval apart.
        EXPECT_EQ (taken[static_cast<size_t> (i)] - taken[4], (4 - i) * 128);
    }
    EXPECT_EQ (pool.acquireWindow (0), nullptr);
    EXPECT_EQ (pool.acquireWindow (0, false), nullptr);

    const std::vector<float> longBlock { 1, 2, 3, 4, 5 };
    pool.prepare (4, 3, 5, 1);
    // Five samples into a four-sample window drop the oldest, so the window acquired next starts
    // at 2.
    pool.pushBlock (0, longBlock.data(), 5);
    auto* window = pool.acquireWindow (0);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (std::vector<float> (window, window + 4), (std::vector<float> { 2, 3, 4, 5 }));

    pool.prepare (4, 3, 5, 1);
    EXPECT_EQ (pool.acquireWindow (0), window) << "same storage, every slot free again";
    EXPECT_EQ (window[0], 0.0f) << "staging cleared";
}

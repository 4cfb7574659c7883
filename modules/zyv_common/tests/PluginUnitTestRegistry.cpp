/*
 * Runs plain suite functions in the order they were registered. Each suite only queues its tests
 * on the shared runner, and both paths end by declaring the queue complete.
 */
#include "zyv_common/tests/PluginUnitTestRegistry.h"

#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/tests/PluginTests.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

void PluginUnitTestRegistry::registerSuite (Suite suite)
{
    if (suite == nullptr || std::find (suites.begin(), suites.end(), suite) != suites.end())
        return;

    suites.push_back (suite);
}

void PluginUnitTestRegistry::startAllTests (PluginTests& runner) const
{
    if (suites.empty())
    {
        runner.queueTest (PluginProductInfo::get().familyName, "No unit test suites registered", [] {}, true);
        runner.setTestsQueued();
        return;
    }

    int suiteNumber = 0;
    for (const auto suite : suites)
    {
        ++suiteNumber;
        try
        {
            suite (&runner);
        }
        catch (...)
        {
            // Reported as a failed test, so the report and the exit code show it.
            const auto error = std::current_exception();
            // The number is the 1-based position in suites, so a throw in the second one reads
            // "Test suite 2". The captured exception_ptr keeps the exception alive until the
            // queued test rethrows it.
            runner.queueTest (PluginProductInfo::get().familyName, "Test suite " + std::to_string (suiteNumber) + " failed to queue its tests",
                              [error] { std::rethrow_exception (error); }, true);
        }
    }

    runner.setTestsQueued();
}

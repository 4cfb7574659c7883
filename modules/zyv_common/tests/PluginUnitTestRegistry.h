#pragma once

#include <vector>

class PluginTests;

/**
    Starts a self-test run. Built on the stack by whoever starts the run:

        PluginUnitTestRegistry registry;
        registry.registerSuite (&ProductTests::queueAllTests);
        registry.startAllTests (runner);

    A suite is a plain function that queues its tests with PluginTests::queueTest.
*/
class PluginUnitTestRegistry
{
public:
    using Suite = void (*) (PluginTests*);

    /** Adds a suite at the end; null and already registered suites are ignored. */
    void registerSuite (Suite suite);

    /** Calls every registered suite with the runner, then declares the queue complete.
        With no suite one placeholder test runs. A suite that throws is reported as a failed
        test of its own, and the remaining suites still run, so the run always ends. */
    void startAllTests (PluginTests& runner) const;

    /** The registered suites in order. */
    const std::vector<Suite>& getSuites() const noexcept { return suites; }

private:
    std::vector<Suite> suites;
};

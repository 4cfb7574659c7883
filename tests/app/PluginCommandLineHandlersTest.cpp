/*
 * Checks the chain of command line handlers: run() calls them in the order they were added until
 * one returns true, and that one's exit code stands. A handler may come with a road, a named pair
 * of a test on the arguments and a reader, which findRoad() looks up without running a handler.
 */
#include "zyv_common/app/PluginCommandLineHandlers.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST (PluginCommandLineHandlers, FirstHandlerThatAnswersWinsWithItsExitCode)
{
    PluginCommandLineHandlers handlers;
    std::vector<int> called;
    handlers.add ([&called] (const juce::ArgumentList&, int& code) { called.push_back (1); code = 7; return false; });
    // An empty handler is not stored, so four calls of add() leave three handlers.
    handlers.add ({});
    handlers.add ([&called] (const juce::ArgumentList& args, int& code) { called.push_back (2); code = 2; return args.containsOption ("--check-file"); });
    handlers.add ([&called] (const juce::ArgumentList&, int&) { called.push_back (3); return true; });
    ASSERT_EQ (handlers.handlers.size(), 3u);

    int code = -1;
    EXPECT_TRUE (handlers.run (juce::ArgumentList ("app", "--check-file=a.wav"), code));
    // The first handler wrote 7 but returned false, so the 2 of the one that answered replaces it.
    EXPECT_EQ (code, 2);
    EXPECT_EQ (called, (std::vector<int> { 1, 2 }));

    PluginCommandLineHandlers none;
    code = -1;
    EXPECT_FALSE (none.run (juce::ArgumentList ("app", "--anything"), code));
}

TEST (PluginCommandLineHandlers, ThrowingHandlerEndsWithExitCodeOne)
{
    PluginCommandLineHandlers handlers;
    handlers.add ([] (const juce::ArgumentList&, int&) -> bool { throw std::runtime_error ("bad input"); });
    testing::internal::CaptureStderr();
    int code = 0;
    // The exception does not leave run(): it counts as an answer, with code 1 and its text on
    // stderr.
    EXPECT_TRUE (handlers.run (juce::ArgumentList ("app", ""), code));
    EXPECT_EQ (code, 1);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Command line failed: bad input\n");
}

TEST (PluginCommandLineHandlers, TheFirstRoadTheArgumentsTakeIsFound)
{
    PluginCommandLineHandlers handlers;
    const auto takes = [] (const char* option) { return [option] (const juce::ArgumentList& args) { return args.containsOption (option); }; };
    const auto reads = [] (const juce::String&) { return true; };
    const auto handler = [] (const juce::ArgumentList&, int&) { return false; };
    handlers.add (handler, { "the check", takes ("--check"), reads });
    handlers.add (handler, { "half a road", takes ("--check"), {} }); // reads nothing named: no road
    handlers.add (handler, { "the other", takes ("--other"), reads });
    // A road is dropped along with its empty handler, so "--none" finds nothing below.
    handlers.add ({}, { "no handler", takes ("--none"), reads });
    ASSERT_EQ (handlers.roads.size(), 2u);

    // Both options match; the order of adding decides, not the order of the arguments.
    const auto* road = handlers.findRoad (juce::ArgumentList ("app", "--other --check=1"));
    ASSERT_NE (road, nullptr);
    EXPECT_EQ (road->name, "the check");
    EXPECT_EQ (handlers.findRoad (juce::ArgumentList ("app", "--none")), nullptr);
}

// The file check reaches the standalone's command line and the built-in self-test suite.

#include "FileCheckTestSupport.h"

#include "zyv_loudness/app/LoudnessCommandLineHandlers.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

using namespace filechecktest;

TEST (FileCheckRegistration, TheStandaloneHandlesCheckFile)
{
    PluginCommandLineHandlers handlers;
    registerCommandLineHandlers (handlers);

    // Starts at a value the handler would not return here, so the 0 expected below must have been
    // written by the run.
    int code = 42;
    // False means that no registered handler took the argument.
    EXPECT_FALSE (handlers.run (juce::ArgumentList ("ZYV Kavrel", juce::StringArray { "--savePreset=x" }), code));

    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "tone.wav", tone (1, 48000, 48000.0), 48000, false));
    // The report goes to stdout, so capturing has to begin before the handler runs.
    testing::internal::CaptureStdout();
    EXPECT_TRUE (handlers.run (juce::ArgumentList ("ZYV Kavrel", juce::StringArray { "--check-file=" + (temp / "tone.wav").getFullPathName() }), code));
    const auto json = juce::JSON::parse (juce::String (testing::internal::GetCapturedStdout()));
    EXPECT_EQ (code, 0);
    EXPECT_TRUE (static_cast<bool> (json["files"][0]["complete"]));
}

TEST (FileCheckRegistration, TheSelfTestsRunInTheBuiltInSuite)
{
    PluginTests runner (juce::StringArray { "--test-thread-count=4" });
    testing::internal::CaptureStdout();
    LoudnessTest::startFileCheckTests (&runner);
    // Comes after the tests were queued and before the wait for their completion.
    runner.setTestsQueued();
    // Fatal, because the results are read only once the runner has finished.
    ASSERT_TRUE (runner.waitUntilComplete (120000));
    testing::internal::GetCapturedStdout();

    // Looks the group up by its exact name. A missing group fails here instead of passing as an
    // empty list.
    const auto results = runner.getResults().at ("File check test");
    EXPECT_EQ (results.size(), 5u);

    for (const auto& [name, result] : results)
        EXPECT_TRUE (result.passed) << name << ": " << result.failureText;

    EXPECT_EQ (runner.getExitCode(), 0);
}

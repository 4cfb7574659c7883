// The process run modes: the switch query and the cached queries read the command line the
// application entry recorded, and the engine's measurement source follows "--test". The
// caches live for the process, so each command line runs in a child process of its own.
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
int failures = 0;

void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "failed: %s\n", what);
        ++failures;
    }
}

#define CHECK(condition) check ((condition), #condition)

template <size_t N>
void record (const char* const (&argv)[N])
{
    juce::juce_argv = argv;
    juce::juce_argc = static_cast<int> (N);
}

int sourceMode (bool pastEnd, int phase, int playback, int blockIndex)
{
    Loudness engine;
    engine.setEndOfInput (pastEnd);
    engine.setPhase (phase);
    engine.setPlaybackState (playback);
    const auto mode = engine.getMeasurementSourceMode (blockIndex);
    engine.setPhase (0);
    return mode;
}

int runInsideAHost()
{
    juce::juce_argv = nullptr;
    juce::juce_argc = 0;
    CHECK (! hasCommandLineOption ("--test"));
    CHECK (! isTestMode());
    CHECK (! isUnitTestMode());
    CHECK (! isCaptureMode());
    CHECK (getCaptureName().isEmpty());
    CHECK (sourceMode (false, 0, 1, 0) == 0);
    CHECK (sourceMode (false, 3, 2, 7) == 0);
    return failures;
}

int runTestMode()
{
    static const char* const argv[] = { "ZYV Kavrel", "--test" };
    record (argv);
    CHECK (isTestMode());
    CHECK (! isUnitTestMode());
    CHECK (! isCaptureMode());
    CHECK (sourceMode (false, 0, 1, -1) == 0);
    CHECK (sourceMode (false, 0, 1, 0) == 3);
    CHECK (sourceMode (true, 0, 1, 0) == 0);  // past the end of the file
    CHECK (sourceMode (false, 2, 2, 0) == 1); // a file plays while it is analysed
    CHECK (sourceMode (false, 2, 1, 0) == 3); // ... but not when stopped
    CHECK (sourceMode (false, 3, 3, 0) == 3);
    CHECK (sourceMode (false, 4, 2, 0) == 3);
    CHECK (sourceMode (false, 5, 2, 0) == 2);
    CHECK (sourceMode (true, 5, 2, 0) == 0);
    return failures;
}

int runSwitchMatching()
{
    static const char* const argv[] = { "ZYV Kavrel", "  --unit-tests ", "", "--captureName=take one", "-v" };
    record (argv);
    CHECK (isUnitTestMode());
    CHECK (isCaptureMode());
    CHECK (getCaptureName() == "take one");
    CHECK (! isTestMode());
    CHECK (hasCommandLineOption ("--verbose|-v"));
    CHECK (! hasCommandLineOption ("--capture"));
    CHECK (! hasCommandLineOption ("--unit"));
    CHECK (getProcessArgumentList().size() == 3);

    // Cached for the process: a changed command line does not change the answers.
    static const char* const later[] = { "ZYV Kavrel" };
    record (later);
    CHECK (isUnitTestMode());
    CHECK (! hasCommandLineOption ("--unit-tests"));
    return failures;
}
} // namespace

class RunModeDeathTest : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (RunModeDeathTest, InsideAHostEveryQueryIsFalse)
{
    EXPECT_EXIT (std::_Exit (runInsideAHost()), testing::ExitedWithCode (0), "");
}

TEST_F (RunModeDeathTest, TestModeMeasuresBlocksAsTestSource)
{
    EXPECT_EXIT (std::_Exit (runTestMode()), testing::ExitedWithCode (0), "");
}

TEST_F (RunModeDeathTest, SwitchesMatchAsTheFrameworkMatchesThem)
{
    EXPECT_EXIT (std::_Exit (runSwitchMatching()), testing::ExitedWithCode (0), "");
}

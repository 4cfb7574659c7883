// The optimisation self tests: their queue, names and filters, and a missing fixture failing
// on its check rather than crashing. Their passing runs are the registered suite's.

#include "../support/SelfTestRunMode.h"

#include "zyv_common/tests/PluginTestContext.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
// The bound only ends a run that never completes. Under a sanitizer an export takes minutes
// (166 s seen under the thread sanitizer), so instrumented builds get a far longer one.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr juce::uint32 runLimitMs = 600000;
#else
// When the limit passes, the waiting loop simply ends, and the isComplete check after it reports
// the failure.
constexpr juce::uint32 runLimitMs = 120000;
#endif

// A runner that records what is queued, in order.
struct Recording : PluginTests
{
    // The filter is a single array element, so names with spaces and brackets need no quoting.
    explicit Recording (const juce::String& filter)
        : PluginTests (juce::StringArray { "--test-thread-count=2", "--test-substr=" + filter }) {}

    // Replaces the base registration, so the list holds exactly what was registered and in what
    // order. The id is the new size of the list, so the first test gets 1.
    std::int32_t registerTest (const std::string& category, const std::string& name) override
    {
        const std::lock_guard<std::mutex> lock (orderMutex);
        order.push_back (category + " :: " + name);
        return static_cast<std::int32_t> (order.size());
    }

    std::mutex orderMutex;
    std::vector<std::string> order;
};

// Runs with a working folder that holds no fixtures: every load finds nothing.
struct EmptyFolder
{
    EmptyFolder() { folder.createDirectory(); folder.setAsCurrentWorkingDirectory(); }
    // The working folder is put back first, so that the folder being deleted is no longer the
    // current one.
    ~EmptyFolder() { previous.setAsCurrentWorkingDirectory(); folder.deleteRecursively(); }

    // Member initialisers run before the constructor's body, so this still holds the folder that
    // was current before the change.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    // The random part of the name keeps processes that run at the same time out of each other's
    // folder.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-no-fixtures-" + juce::Uuid().toString(), "");
};

// Queues a group under the filter, runs it to the end and returns the registered names in order.
// The results map is replaced on each call, so a caller must read it before calling again. The
// queue function is a plain pointer, which both the default lambda, having no captures, and a
// static member such as queueAllTests can fill.
std::vector<std::string> queueAndRun (const juce::String& filter, std::map<std::string, std::map<std::string, PluginTests::TestResult>>& results,
                                      void (*queue) (PluginTests*) = [] (PluginTests* r) { LoudnessTest::startOptimizationTests (r); })
{
    Recording runner (filter);
    // GoogleTest allows one stdout capture at a time, so each one has to be ended before the next
    // call of this helper.
    testing::internal::CaptureStdout();
    queue (&runner);
    runner.setTestsQueued();

    // Loads run on the message thread, which is this one.
    juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounter() + runLimitMs;
    // Dispatches in slices of 5 ms, so that loads handed to the message thread get done while
    // completion and the time limit are still checked. Sleeping here instead would leave those
    // loads waiting.
    while (! runner.isComplete() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // Not a fatal check: the capture still has to be ended, and an ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_TRUE (runner.isComplete());
    testing::internal::GetCapturedStdout();
    results = runner.getResults();
    return runner.order;
}
} // namespace

// Runs the groups in a folder without fixtures, so each test ends early on a failed check and the
// queue itself can be examined: its order, its names and what each filter selects.
TEST (OptimizationSelfTests, QueueOrderNamesAndFilters)
{
    const EmptyFolder empty;
    std::map<std::string, std::map<std::string, PluginTests::TestResult>> results;

    // The playback loop comes first, then three sources with three distributions each, the
    // distribution changing fastest: 1 + 3 x 3 = 10 names.
    const std::vector<std::string> optimization {
        "Optimization :: Optimization playback loop",
        "Optimization :: Optimization (drum_loop_130bpm_mono, distributionType: Uniform distribution)",
        "Optimization :: Optimization (drum_loop_130bpm_mono, distributionType: Normal distribution)",
        "Optimization :: Optimization (drum_loop_130bpm_mono, distributionType: Source distribution)",
        "Optimization :: Optimization (white_noise_with_gain_ramp, distributionType: Uniform distribution)",
        "Optimization :: Optimization (white_noise_with_gain_ramp, distributionType: Normal distribution)",
        "Optimization :: Optimization (white_noise_with_gain_ramp, distributionType: Source distribution)",
        "Optimization :: Optimization (atmos71, distributionType: Uniform distribution)",
        "Optimization :: Optimization (atmos71, distributionType: Normal distribution)",
        "Optimization :: Optimization (atmos71, distributionType: Source distribution)",
    };
    // The filter is matched against the test's name, not its category: the export suspension tests
    // further down are also in the Optimization category, yet this list does not have them.
    EXPECT_EQ (queueAndRun ("Optimization", results), optimization);

    // Without fixtures every run fails on its reader or its first load, never by a crash.
    for (const auto& [category, tests] : results)
        for (const auto& [name, result] : tests)
        {
            EXPECT_FALSE (result.passed) << name;
            // Calling rfind with position 0 can only match at the very start, so this is a prefix
            // check and the rest of the failure text may vary.
            EXPECT_EQ (result.failureText.rfind ("Test failure: reader != nullptr\n", 0), 0u) << name << "\n" << result.failureText;
        }

    // The opening bracket leaves out the playback loop, 10 - 1 = 9, and shows that the filter is
    // taken as literal text.
    EXPECT_EQ (queueAndRun ("Optimization (", results).size(), 9u);
    EXPECT_TRUE (queueAndRun ("Reference distribution", results).empty());

    // The registered suite holds both groups, last: "Optimization" also selects the stress test.
    auto registered = optimization;
    registered.push_back ("OptimizationStress :: OptimizationStress");
    // (The suite's common tests that run whatever the filter are left out.)
    const auto optimizationTestsOfSuite = [&results] (const juce::String& filter)
    {
        // Overwrites the shared results map as well, so the checks on results further down see the
        // latest call only.
        auto suite = queueAndRun (filter, results, &LoudnessTest::queueAllTests);
        // The prefix is tested on the joined text, so it keeps both the Optimization and the
        // OptimizationStress category. The survivors stay in their order, which the comparison
        // with the registered list relies on.
        suite.erase (std::remove_if (suite.begin(), suite.end(), [] (const std::string& n) { return n.rfind ("Optimization", 0) != 0; }),
                     suite.end());
        return suite;
    };
    EXPECT_EQ (optimizationTestsOfSuite ("Optimization"), registered);
    // Has to come before the next filter runs, because that call replaces the results and does not
    // select the stress test.
    EXPECT_EQ (results.at ("OptimizationStress").at ("OptimizationStress").failureText.rfind ("Test failure: audioFile->isFileLoaded()\n", 0), 0u)
        << results.at ("OptimizationStress").at ("OptimizationStress").failureText;
    EXPECT_EQ (optimizationTestsOfSuite ("Optimization (").size(), 9u);
    EXPECT_TRUE (optimizationTestsOfSuite ("Reference distribution").empty());

    const std::vector<std::string> exportSuspension {
        "Optimization :: Customer crash export suspension (native mono)",
        "Optimization :: Customer crash export suspension (resampled stereo, compensation)",
    };
    EXPECT_EQ (queueAndRun ("Customer crash export", results), exportSuspension);

    for (const auto& [name, result] : results.at ("Optimization"))
    {
        EXPECT_EQ (result.failureText.rfind ("Test failure: reader != nullptr\n", 0), 0u) << name << "\n" << result.failureText;
        // The function line shows that the check failed inside the export suspension body and not
        // in some other test that opens a reader.
        EXPECT_NE (result.failureText.find ("  Func: runExportSuspensionTest\n"), std::string::npos);
    }
}

TEST (OptimizationSelfTests, MissingFixtureFailsEachBodyOnItsReaderCheck)
{
    const EmptyFolder empty;

    // Runs a body on this thread and returns the failure text it left in the thread's test
    // context. The text is cleared first, or an earlier body's failure would pass for this one's.
    // The exception is dropped because the text is what gets judged. A body that does not fail
    // gives an empty string, which the prefix checks below reject.
    const auto failureOf = [] (auto&& body) -> std::string
    {
        getThreadTestContext().failureText.clear();

        try
        {
            body();
        }
        catch (const std::runtime_error&)
        {
        }

        return getThreadTestContext().failureText;
    };

    LoudnessTest fixture (37);
    const std::vector<LoudnessWindowType> types { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS };
    const auto optimization = failureOf ([&] { fixture.runOptimizationTest (drum_loop_mono, types, juce::AudioChannelSet::mono(), true, true,
                                                                             LOUDNESS_DISTRIBUTION_UNIFORM); });
    EXPECT_EQ (optimization.rfind ("Test failure: reader != nullptr\n", 0), 0u) << optimization;
    EXPECT_NE (optimization.find ("  Func: runOptimizationTest\n"), std::string::npos) << optimization;

    const auto loop = failureOf ([&] { fixture.runOptimizationPlaybackLoopTest(); });
    EXPECT_EQ (loop.rfind ("Test failure: reader != nullptr\n", 0), 0u) << loop;
    EXPECT_NE (loop.find ("  Func: runOptimizationPlaybackLoopTest\n"), std::string::npos) << loop;

    // The export is never left behind: nothing was written.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (drum_loop_mono) + ".0.export.wav").exists());
}

// Copies one fixture into a private folder, has inotify watch that folder while a full
// optimisation runs, and expects no event at all.
TEST (OptimizationSelfTests, ARunWritesNothingBesideItsFixtures)
{
    // CI starts several runs of the same test in one folder at once: a run whose export lives
    // beside the fixtures reads, or loses, another run's export.
    if (! enterSelfTestRunMode())
        GTEST_SKIP() << "needs a process of its own in self-test run mode";

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-fixtures-" + juce::Uuid().toString());
    const auto fixtures = folder.getChildFile ("test");
    ASSERT_TRUE (fixtures.createDirectory());
    const juce::File source (juce::String (ZYV_TEST_FIXTURE_DIR) + "/drum-loop-130bpm-mono.wav");
    // The copy is made before the watches are added, so it does not show up as a write of the run.
    ASSERT_TRUE (source.copyFileTo (fixtures.getChildFile (source.getFileName())));

    // Non-blocking, so that the reading loop below ends once the queue is empty instead of waiting
    // for another event.
    const auto watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watch, 0);
    // Opening and reading are left out of the mask, since the run has to read its fixture.
    constexpr auto changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO;
    // A watch covers only the direct entries of its folder, so the parent and the fixture folder
    // each need their own.
    for (const auto& watched : { folder, fixtures })
        ASSERT_GE (inotify_add_watch (watch, watched.getFullPathName().toRawUTF8(), changes), 0);

    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    getThreadTestContext().failureText.clear();

    // The exception is swallowed so that the working folder is restored and the watch is drained
    // even when the run fails.
    try
    {
        LoudnessTest fixture (37);
        fixture.runOptimizationTest (drum_loop_mono, { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS }, juce::AudioChannelSet::mono(),
                                     true, true, LOUDNESS_DISTRIBUTION_UNIFORM);
    }
    catch (const std::runtime_error&)
    {
    }

    previous.setAsCurrentWorkingDirectory();
    // The run has to pass for the result to mean anything: one that stopped early would also have
    // written nothing.
    EXPECT_EQ (getThreadTestContext().failureText, "");

    std::set<std::string> touched;
    // The buffer is read through inotify_event pointers, so it needs that type's alignment.
    alignas (inotify_event) char events[4096];
    // One read can return several events, and the outer loop reads until nothing is left. Events
    // vary in length: a header, then len bytes of padded name. With a header of 16 bytes and a len
    // of 16, the next event starts 32 bytes on.
    for (ssize_t length; (length = read (watch, events, sizeof (events))) > 0;)
        for (ssize_t at = 0; at < length;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (events + at);
            // An event about the watched folder itself carries no name and has a len of 0, so a
            // fixed label stands in for it.
            touched.insert (event->len > 0 ? event->name : "(the folder)");
            at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
        }

    close (watch);
    // Deleting comes after the drain, otherwise the test's own clean-up would be counted as
    // changes.
    folder.deleteRecursively();
    // The message is only evaluated when the check fails, which means the set has an entry for
    // begin() to point at.
    EXPECT_TRUE (touched.empty()) << "written: " << *touched.begin();
}

// Runs the real tests against the generated fixtures and expects them to pass, with this thread
// serving as the message thread.
TEST (GuiOptimizationSelfTests, ExportSuspensionTableTeardownAndPlaybackLoopPass)
{
    // Loads, closes and the table's window run on the message thread: this one, with a display.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File (ZYV_TEST_FIXTURE_DIR).getParentDirectory().setAsCurrentWorkingDirectory();
    juce::MessageManager::getInstance();

    std::map<std::string, std::map<std::string, PluginTests::TestResult>> results;

    for (const auto* filter : { "Customer crash", "Optimization playback loop" })
    {
        // Each filter gets a runner of its own, so the results are gathered in one map after each
        // run.
        PluginTests runner (juce::StringArray { "--test-thread-count=4", juce::String ("--test-substr=") + filter });
        testing::internal::CaptureStdout();
        LoudnessTest::startOptimizationTests (&runner);
        runner.setTestsQueued();

        const auto end = juce::Time::getMillisecondCounter() + runLimitMs;
        while (! runner.isComplete() && juce::Time::getMillisecondCounter() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // The capture ends before the fatal checks, so that leaving the test early does not keep
        // stdout redirected.
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE (runner.isComplete()) << filter;

        const auto run = runner.getResults();
        ASSERT_EQ (run.count ("Optimization"), 1u) << filter;

        for (const auto& [name, result] : run.at ("Optimization"))
            results["Optimization"][name] = result;
    }

    previous.setAsCurrentWorkingDirectory();
    // Three tests match "Customer crash", two of them the export suspension ones, and one is the
    // playback loop. The count keeps a filter that selects too little from passing unnoticed.
    ASSERT_EQ (results["Optimization"].size(), 4u);

    for (const auto& [name, result] : results["Optimization"])
        EXPECT_TRUE (result.passed) << name << "\n" << result.failureText;
}

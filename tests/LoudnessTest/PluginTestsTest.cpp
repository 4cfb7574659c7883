/*
 * Exercises the test runner without its window: options, filtering, failure texts, the log, the
 * XML report, the exit code and shutdown, then the registry that feeds suites into a runner. Most
 * tests build a runner from option strings, queue lambdas, call setTestsQueued to close the queue,
 * wait, and read results or files. Bodies that need the message thread are awaited with the
 * pumping waitForRun, the others with the blocking waitUntilComplete. Two death tests use a child
 * process, one for threads that cannot start and one for a crash.
 */
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTests.h"
#include "zyv_common/tests/PluginUnitTestRegistry.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
// The random name keeps test processes that run side by side out of each other's folders. The
// caller deletes the folder when it is done.
juce::File makeTempFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-runner-" + juce::Uuid().toString(), "", false);
    folder.createDirectory();
    return folder;
}

juce::StringArray args (std::initializer_list<const char*> list)
{
    juce::StringArray a;
    for (auto* s : list)
        a.add (s);
    return a;
}

// Pumps the message thread until the runner completes.
bool waitForRun (const PluginTests& runner, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Checked before pumping, so a finished run returns at once. The check after the loop
        // still counts a run that completed during the last pump.
        if (runner.isComplete())
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return runner.isComplete();
}
} // namespace

TEST (PluginTests, ThreadCountOptionFallsBackToOneWorker)
{
    // The whole text has to be a positive number: "2x" gives 1 and not 2, and zero, negative,
    // empty or non-numeric values also fall back to one worker.
    const std::pair<const char*, int> cases[] { { "--test-thread-count=0", 1 },   { "--test-thread-count=-3", 1 },
                                                 { "--test-thread-count=abc", 1 }, { "--test-thread-count=", 1 },
                                                 { "--test-thread-count=2x", 1 },  { "--test-thread-count=3", 3 } };
    for (const auto& [option, expected] : cases)
    {
        PluginTests runner (args ({ option }));
        EXPECT_EQ (runner.getThreadCount(), expected) << option;
    }

    PluginTests defaults (juce::StringArray {});
    EXPECT_GE (defaults.getThreadCount(), 1);
    EXPECT_TRUE (defaults.getTestSubstr().empty());
    EXPECT_TRUE (defaults.getLogPath().empty());
    EXPECT_FALSE (defaults.getAutoClose());
}

TEST (PluginTests, RunWithAFailureWritesReportLogAndExitCode)
{
    const auto folder = makeTempFolder();
    // Neither "missing" nor "sub" exists yet, so the runner has to create the whole chain of
    // folders.
    const auto junit = folder.getChildFile ("missing/sub/report.xml");
    {
        PluginTests runner (args ({ "--test-thread-count=2", ("--test-junit-path=" + junit.getFullPathName()).toRawUTF8() }));
        // Checked before anything is queued: the constructor itself opens the log, so even a run
        // that dies early leaves one behind.
        EXPECT_TRUE (junit.getSiblingFile ("report.xml.log").existsAsFile()) << "the log is created with its folder";

        // "B cat" is queued first, yet the report sorts by category. "A cat" becomes suite 0 with
        // cases 0 and 1, and "pass one" gets case id 2.
        runner.queueTest ("B cat", "pass one", [] {});
        runner.queueTest ("A cat", "pass two", [] {});
        // The name carries characters that XML must escape, and the message adds a line break,
        // quotes and the control byte 0x01, which XML 1.0 does not allow.
        runner.queueTest ("A cat", "fails <&>", [] { PluginTest::expect (false, "line 1\nline \"2\"\x01"); });
        runner.setTestsQueued();
        // Blocks the message thread without pumping, which works because none of these bodies asks
        // for that thread.
        ASSERT_TRUE (runner.waitUntilComplete (20000));
        EXPECT_EQ (runner.getExitCode(), 1);
    }

    // Read only after the runner has been destroyed, so that nothing is still writing to the
    // files.
    const auto xml = junit.loadFileAsString();
    EXPECT_TRUE (xml.contains ("<testsuites id=\"ZYV Kavrel v6.0.3\" name=\"ZYV Kavrel v6.0.3\" tests=\"3\" failures=\"1\""));
    EXPECT_TRUE (xml.contains ("<testsuite id=\"0\" name=\"ZYV Kavrel v6.0.3 :: A cat\" tests=\"2\" failures=\"1\""));
    EXPECT_TRUE (xml.contains ("<testcase id=\"2\" classname=\"ZYV Kavrel v6.0.3 :: B cat\" name=\"pass one\""))
        << "case ids run on across suites";
    EXPECT_TRUE (xml.contains ("name=\"fails &lt;&amp;&gt;\""));
    EXPECT_TRUE (xml.contains ("<failure message=\"Test Failed\" type=\"ERROR\">line 1\nline &quot;2&quot;</failure>"))
        << "control characters are dropped";
    EXPECT_NE (juce::parseXML (xml), nullptr) << "well-formed";

    const auto log = junit.getSiblingFile ("report.xml.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("TEST START   [thread=0x"));
    EXPECT_TRUE (log.contains ("] A cat :: pass two ("));
    EXPECT_TRUE (log.contains ("TEST PASS    [thread=0x"));
    EXPECT_TRUE (log.contains ("TEST FAIL    [thread=0x"));
    // The failure's reason follows its line, indented, so that it outlives a run's report.
    EXPECT_TRUE (log.contains ("] A cat :: fails <&> (")) << log;
    // Unlike the XML, the log keeps the 0x01 byte. Each line of the message gets its own indent of
    // four spaces.
    EXPECT_TRUE (log.fromFirstOccurrenceOf ("] A cat :: fails <&> (", false, false).fromFirstOccurrenceOf ("\n", false, false)
                     .startsWith ("    line 1\n    line \"2\"\x01\n")) << log;
    EXPECT_TRUE (log.contains ("TEST JUNIT   " + junit.getFullPathName() + "\n"));
    EXPECT_TRUE (log.trimEnd().fromLastOccurrenceOf ("\n", false, false).startsWith ("TEST SUMMARY tests=3 failures=1 time="));
    folder.deleteRecursively();
}

TEST (PluginTests, FailureTextsStayWithTheirTest)
{
    PluginTests runner (args ({ "--test-thread-count=1" }));
    runner.queueTest ("c", "1 assertion", []
    {
        // A text already stored in the thread's context wins over the text of the exception that
        // follows, so the more specific assertion message is the one reported.
        getThreadTestContext().failureText = "assertion text";
        throw std::runtime_error ("thrown");
    });
    runner.queueTest ("c", "2 plain", [] { throw std::runtime_error ("abc"); });
    // An int has no what() to read, so the runner must catch it separately and supply a fixed
    // text.
    runner.queueTest ("c", "3 foreign", [] { throw 42; });
    runner.queueTest ("c", "4 pass", [] {});
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilComplete (20000));

    const auto results = runner.getResults().at ("c");
    EXPECT_EQ (results.at ("1 assertion").failureText, "assertion text");
    EXPECT_EQ (results.at ("2 plain").failureText, "abc");
    EXPECT_EQ (results.at ("3 foreign").failureText, "unknown exception");
    EXPECT_TRUE (results.at ("4 pass").passed);
    // The same worker ran the three failing tests before this one. An empty text shows that its
    // context is cleared between tests.
    EXPECT_TRUE (results.at ("4 pass").failureText.empty());
}

TEST (PluginTests, NameFilterIsCaseSensitiveAndSkipsCategories)
{
    PluginTests runner (args ({ "--test-substr=Ramp" }));
    // Here only the category contains "Ramp", so the test is dropped. "ramp lower" fails on case,
    // while "at once" matches nothing but gets past the filter through the fourth argument, which
    // leaves two results.
    runner.queueTest ("Ramp category", "other", [] {});
    runner.queueTest ("x", "RampProcessorTest (blockSize: 44)", [] {});
    runner.queueTest ("x", "ramp lower", [] {});
    runner.queueTest ("x", "at once", [] {}, true);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilComplete (20000));

    const auto results = runner.getResults();
    // A category whose tests were all filtered out leaves no empty entry behind.
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results.at ("x").size(), 2u);
    EXPECT_EQ (results.at ("x").count ("RampProcessorTest (blockSize: 44)"), 1u);
    EXPECT_EQ (results.at ("x").count ("at once"), 1u);
}

TEST (PluginTests, AnUnwritableReportFailsTheRun)
{
    // A file where the report's folder would be: neither the log nor the report can be made.
    const auto folder = makeTempFolder();
    // A regular file in the folder's place makes creation fail for any user, whereas a permission
    // bit would not stop root.
    ASSERT_TRUE (folder.getChildFile ("file").replaceWithText ("x"));
    const auto junit = folder.getChildFile ("file/report.xml").getFullPathName();

    // Capturing starts before the runner exists because its constructor already tries to create
    // the log. The exact comparison below also shows that the report's failure is the only message
    // printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        PluginTests runner (args ({ "--test-thread-count=1", ("--test-junit-path=" + junit).toRawUTF8() }));
        runner.queueTest ("A", "passes", [] {});
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitUntilComplete (20000));
        // The one test passed, so the 1 comes from the report that could not be written.
        EXPECT_EQ (runner.getExitCode(), 1);
    }
    const auto err = testing::internal::GetCapturedStderr();
    const auto out = testing::internal::GetCapturedStdout();

    EXPECT_EQ (err, "[PluginTests] Failed to write JUnit XML: " + junit.toStdString() + " (The folder \""
                        + folder.getChildFile ("file").getFullPathName().toStdString() + "\" cannot be made (File exists).)\n");
    EXPECT_NE (out.find ("<testsuites"), std::string::npos) << "the report goes to standard output instead";
    folder.deleteRecursively();
}

namespace
{
/** Builds a runner of 1000 threads with the address space too small for their stacks; exits 0
    when the run still ends with every test reported. */
[[noreturn]] void runWithFewThreads()
{
    rlimit limit {};
    // 768 << 20 is 805,306,368 bytes, or 768 MiB, while a thousand stacks at the common 8 MiB
    // would need about 8,000 MiB. The limit is set before the runner exists so that it applies to
    // the threads the runner starts.
    limit.rlim_cur = limit.rlim_max = rlim_t { 768 } << 20;
    ::setrlimit (RLIMIT_AS, &limit);

    PluginTests runner (args ({ "--test-thread-count=1000" }));
    for (int i = 0; i < 20; ++i)
        runner.queueTest ("A", "test " + std::to_string (i), [] {});
    runner.setTestsQueued();
    const bool complete = runner.waitUntilComplete (20000);
    // Leaves without running destructors or exit handlers, so the exit code reflects the run alone
    // and not a teardown under the tight limit. All 20 results have to be there, not just a run
    // that ended.
    std::_Exit (complete && runner.getExitCode() == 0 && runner.getResults()["A"].size() == 20 ? 0 : 1);
}
} // namespace

TEST (PluginTestsDeathTest, ThreadsThatCannotStartLeaveTheRunToThoseThatDid)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
#endif
    // The child is started afresh instead of being forked from a process that may already have
    // threads, and the lowered limit stays inside it.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (runWithFewThreads(), testing::ExitedWithCode (0), "Started [0-9]+ of 1000 test threads .*Lower --test-thread-count");
}

TEST (PluginTests, EmptyRunReportsNothingAtOnce)
{
    // No report path is given, so the XML goes to standard output, where the capture can compare
    // it in full.
    PluginTests runner (juce::StringArray {});
    testing::internal::CaptureStdout();
    // With nothing queued the run completes inside this call, so the output can be collected
    // without waiting.
    runner.setTestsQueued();
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE (runner.isComplete());
    EXPECT_EQ (out, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                    "<testsuites id=\"ZYV Kavrel v6.0.3\" name=\"ZYV Kavrel v6.0.3\" tests=\"0\" failures=\"0\" time=\"0.000\">\n"
                    "</testsuites>\n"
                    "TEST SUMMARY tests=0 failures=0 time=0.000s\n");
}

TEST (PluginTests, TextsAndSeconds)
{
    EXPECT_EQ (PluginTests::formatSeconds (1234), "1.234");
    // Milliseconds are padded to three digits: 5 becomes "0.005" and not "0.5".
    EXPECT_EQ (PluginTests::formatSeconds (5), "0.005");
    EXPECT_EQ (PluginTests::formatSeconds (0), "0.000");
    EXPECT_EQ (PluginTests::formatSeconds (1500), "1.500");
    EXPECT_EQ (escapeXml ("a<b & 'c' \"d\" >"), "a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;");
    // Tab, line feed and carriage return stay, 0x01 and 0x1f are dropped, and 0x7f is kept. The
    // UTF-8 pair c3 a4 must pass unchanged, so bytes from 0x80 up may not be mistaken for control
    // characters where char is signed.
    EXPECT_EQ (escapeXml (std::string ("t\tn\nr\r\x01\x1f\x7f" "\xc3\xa4")), std::string ("t\tn\nr\r\x7f" "\xc3\xa4"));
    EXPECT_EQ (PluginTests::getTestLabel ("ZYV Common", "Common ramp crossfade"), "ZYV Common :: Common ramp crossfade");
}

TEST (PluginTests, MessageThreadStepThatThrowsFailsItsTest)
{
    PluginTests runner (args ({ "--test-thread-count=1" }));
    runner.queueTest ("c", "step throws", []
    {
        // The exception is thrown on the message thread but has to surface in the waiting worker,
        // where it fails this test instead of escaping into the message loop.
        runOnMessageThread ([] { throw std::runtime_error ("boom on the message thread"); });
    });
    runner.queueTest ("c", "step runs", []
    {
        // The local can be captured by reference because runOnMessageThread returns only after the
        // step has run, and the check below relies on that too.
        bool ran = false;
        runOnMessageThread ([&ran] { ran = juce::MessageManager::getInstance()->isThisTheMessageThread(); });
        PluginTest::expect (ran, "not run on the message thread");
    });
    runner.setTestsQueued();
    // This wait has to pump. Blocking here would leave both bodies waiting for a thread that is
    // itself waiting for them.
    ASSERT_TRUE (waitForRun (runner));

    const auto results = runner.getResults().at ("c");
    EXPECT_EQ (results.at ("step throws").failureText, "boom on the message thread");
    EXPECT_TRUE (results.at ("step runs").passed) << results.at ("step runs").failureText;
}

TEST (PluginTests, DestroyingTheRunnerReleasesAWorkerWaitingForTheMessageThread)
{
    std::atomic<bool> waiting { false };
    const auto start = juce::Time::getMillisecondCounter();
    {
        PluginTests runner (args ({ "--test-thread-count=1" }));
        runner.queueTest ("c", "waits", [&waiting]
        {
            waiting = true;
            runOnMessageThread ([] {});
        });
        // The flag is set just before the worker asks for the message thread, so destruction may
        // begin shortly before or during that wait. Both cases have to end.
        while (! waiting)
            std::this_thread::yield();
        // The message thread is busy destroying the runner and never pumps.
    }
    // A hang, not a pace: the worker's wait has no deadline of its own, and the whole takes
    // a tenth of a second idle and 13 s at a load of 60 on eight cores.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 180000u);
}

TEST (PluginUnitTestRegistry, SuitesRunOnceAndAThrowingSuiteStillEndsTheRun)
{
    // Static storage lets the lambda count without a capture. The reset matters when the test is
    // repeated in one process.
    static int calls = 0;
    calls = 0;
    PluginUnitTestRegistry registry;
    const PluginUnitTestRegistry::Suite counting = [] (PluginTests* runner)
    {
        ++calls;
        runner->queueTest ("s", "t", [] {});
    };
    registry.registerSuite (counting);
    registry.registerSuite (counting);
    registry.registerSuite (nullptr);
    registry.registerSuite ([] (PluginTests*) { throw std::runtime_error ("suite broke"); });
    // Four registrations leave two suites: the duplicate and the null are ignored.
    ASSERT_EQ (registry.getSuites().size(), 2u);

    PluginTests runner (juce::StringArray {});
    testing::internal::CaptureStdout();
    // Nobody calls setTestsQueued here. The registry has to close the queue even though a suite
    // throws, or the wait below would run into its timeout.
    registry.startAllTests (runner);
    ASSERT_TRUE (runner.waitUntilComplete (20000));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ (calls, 1);
    const auto results = runner.getResults();
    // The exception becomes a failed result under "Kavrel", so a suite that breaks while queueing
    // turns the exit code to 1 instead of going unnoticed.
    EXPECT_EQ (results.at ("Kavrel").begin()->second.failureText, "suite broke");
    EXPECT_EQ (runner.getExitCode(), 1);
}

TEST (PluginUnitTestRegistry, NoSuiteRunsThePlaceholder)
{
    PluginUnitTestRegistry registry;
    // The filter matches no name, yet the placeholder still runs. The run is complete as soon as
    // startAllTests returns, with no wait in between.
    PluginTests runner (args ({ "--test-substr=nothing matches" }));
    testing::internal::CaptureStdout();
    registry.startAllTests (runner);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE (runner.isComplete());
    EXPECT_TRUE (runner.getResults().at ("Kavrel").at ("No unit test suites registered").passed);
    EXPECT_EQ (runner.getExitCode(), 0);
}

TEST (PluginTestsDeathTest, CrashKeepsFinishedResultsAndAddsTheCrashedTest)
{
    // The child re-runs this test in a new process: both name the folder by the parent's id.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The parent passes its own id and the child passes getppid(), so both arrive at the same
    // folder. The restarted child also runs the lines below with its own id, so its
    // deleteRecursively does not touch the folder shared with the parent.
    const auto folderOf = [] (int parent)
    { return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zyv-runner-crash-" + juce::String (parent)); };
    const auto folder = folderOf (getpid());
    folder.deleteRecursively();
    const auto junit = folder.getChildFile ("crash.xml");

    EXPECT_EXIT (
        {
            const auto junitArgument = "--test-junit-path=" + folderOf (getppid()).getChildFile ("crash.xml").getFullPathName();
            PluginTests runner (args ({ "--test-thread-count=1", junitArgument.toRawUTF8() }));
            runner.queueTest ("Before", "passes", [] {});
            runner.queueTest ("Before", "fails", [] { PluginTest::expect (false, "expected"); });
            runner.queueTest ("Crash", "null <deref>", [] {
                // The volatile access keeps the compiler from dropping the write, so the fault
                // really happens.
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            });
            std::this_thread::sleep_for (std::chrono::seconds (20));
            std::_Exit (0);
        },
        testing::KilledBySignal (SIGSEGV), "");

    const auto log = junit.getSiblingFile ("crash.xml.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("TEST CRASH   [thread=0x"));
    EXPECT_TRUE (log.contains ("] Crash :: null <deref>\n"));

    const auto xml = junit.loadFileAsString();
    auto parsed = juce::parseXML (xml);
    ASSERT_NE (parsed, nullptr) << xml;
    // Two finished tests plus the crashed one make 3, and the expected failure plus the crash make
    // 2. "Before" sorts first as suite 0 with cases 0 and 1, so the crash is suite 1, case 2.
    EXPECT_EQ (parsed->getStringAttribute ("tests"), "3");
    EXPECT_EQ (parsed->getStringAttribute ("failures"), "2");
    EXPECT_TRUE (xml.contains ("name=\"passes\""));
    EXPECT_TRUE (xml.contains ("<failure message=\"Test Failed\" type=\"ERROR\">expected</failure>"));
    EXPECT_TRUE (xml.contains ("<testsuite id=\"1\" name=\"ZYV Kavrel v6.0.3 :: Crash\" tests=\"1\" failures=\"1\" time=\"0.000\">"));
    EXPECT_TRUE (xml.contains ("<testcase id=\"2\" classname=\"ZYV Kavrel v6.0.3 :: Crash\" name=\"null &lt;deref&gt;\" time=\"0.000\">"));
    EXPECT_TRUE (xml.contains ("<failure message=\"Crash\" type=\"CRASH\">Crash while running Crash :: null &lt;deref&gt;</failure>"));
    folder.deleteRecursively();
}

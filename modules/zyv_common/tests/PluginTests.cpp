/*
 * Runs queued self tests on worker threads and turns their results into a JUnit report, log lines
 * and an exit code. A queued test gets an id and is counted as pending; a worker's runJob then
 * takes it through testStarted, its body, testFinished and completeTest. The report is written
 * under testsMutex by whichever comes last, the final pending test or setTestsQueued. After each
 * stored result a snapshot of the report so far is published, so that a crash can be reported
 * together with the tests already done. Jobs that need the message thread go through
 * runOnMessageThread, which gives up waiting once the runner is stopping.
 */
#include "zyv_common/tests/PluginTests.h"

#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <juce_events/juce_events.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
// The abandon flag of the runner whose job runs on this thread.
thread_local const std::atomic<bool>* jobAbandonFlag = nullptr;

constexpr const char* xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// The value goes in as it stands, so free text must pass through escapeXml first. The leading
// blank lets calls be chained after an element name.
std::string attribute (const char* name, const std::string& value)
{
    return std::string (" ") + name + "=\"" + value + "\"";
}

// The rendered suites together with their totals. The enclosing element is written before the
// suites but needs counts known only after walking them, so both are returned at once.
struct ReportBody
{
    std::string suites;
    std::int64_t tests = 0;
    std::int64_t failures = 0;
    std::int64_t totalMs = 0;
    // The two counts double as the next free suite and case ids, from which a crash snapshot goes
    // on numbering.
    std::int64_t suiteCount = 0;
    std::int64_t caseCount = 0;
};

// The maps are sorted, so the order of suites and cases does not depend on which worker finished
// first. Case ids run on across suites: with two tests in the first category and one in the
// second, the suites get 0 and 1 and the cases 0, 1 and 2.
ReportBody renderSuites (const std::map<std::string, std::map<std::string, PluginTests::TestResult>>& results)
{
    ReportBody body;
    const auto& title = PluginTests::getReportTitle();

    for (const auto& [category, tests] : results)
    {
        // A suite's opening tag carries its totals, so its tests are walked twice: here to add
        // them up, below to write them.
        std::int64_t failures = 0;
        std::int64_t totalMs = 0;
        for (const auto& [name, result] : tests)
        {
            failures += result.passed ? 0 : 1;
            totalMs += result.elapsedMs;
        }

        const auto suiteName = escapeXml (title + " :: " + category);
        body.suites += "  <testsuite" + attribute ("id", std::to_string (body.suiteCount)) + attribute ("name", suiteName)
                       + attribute ("tests", std::to_string (tests.size())) + attribute ("failures", std::to_string (failures))
                       + attribute ("time", PluginTests::formatSeconds (totalMs)) + ">\n";

        for (const auto& [name, result] : tests)
        {
            body.suites += "    <testcase" + attribute ("id", std::to_string (body.caseCount)) + attribute ("classname", suiteName)
                           + attribute ("name", escapeXml (name)) + attribute ("time", PluginTests::formatSeconds (result.elapsedMs)) + ">\n";
            if (! result.passed)
                body.suites += "      <failure message=\"Test Failed\" type=\"ERROR\">" + escapeXml (result.failureText) + "</failure>\n";
            body.suites += "    </testcase>\n";
            ++body.caseCount;
        }

        body.suites += "  </testsuite>\n";
        ++body.suiteCount;
        body.tests += static_cast<std::int64_t> (tests.size());
        body.failures += failures;
        body.totalMs += totalMs;
    }

    return body;
}

// Leaves the element open; callers append the suites and the closing tag. The totals come as
// separate numbers because a crash snapshot passes one test and one failure more than were
// counted.
std::string testsuitesLine (std::int64_t tests, std::int64_t failures, std::int64_t totalMs)
{
    const auto title = escapeXml (PluginTests::getReportTitle());
    return "<testsuites" + attribute ("id", title) + attribute ("name", title) + attribute ("tests", std::to_string (tests))
           + attribute ("failures", std::to_string (failures)) + attribute ("time", PluginTests::formatSeconds (totalMs)) + ">\n";
}

// A thread count from text: a whole decimal number with an optional sign; anything else is 0.
std::int32_t parseThreadCount (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto digits = trimmed;
    if (digits.startsWithChar ('-') || digits.startsWithChar ('+'))
        digits = digits.substring (1);

    // At most nine digits are accepted, since 999999999 still fits into 32 bits while a ten-digit
    // number may not.
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 9)
        return 0;

    // Converts the text with its sign: "-3" gives -3, which configure then raises to 1.
    return trimmed.getIntValue();
}
} // namespace

//==============================================================================
std::string escapeXml (const std::string& text)
{
    // Expects raw text: an escape already present in the input would have its ampersand escaped a
    // second time.
    std::string escaped;
    escaped.reserve (text.size());

    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are 0x80 or
    // above, so the default branch, comparing them as unsigned, copies them unchanged.
    for (const auto c : text)
    {
        switch (c)
        {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default:
                // XML 1.0 has no form for the other control characters: drop them.
                if (static_cast<unsigned char> (c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    break;
                escaped += c;
        }
    }

    return escaped;
}

void runOnMessageThread (const std::function<void()>& fn, const std::atomic<bool>* abandon)
{
    // Only looked up, not created. Without a manager nobody would serve a posted call, so fn runs
    // right here and its exceptions reach the caller directly.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || manager->isThisTheMessageThread())
    {
        fn();
        return;
    }

    // runJob sets the thread's flag, so a test body need not know its runner. Outside a job it
    // stays null, and the wait ends only with an answer or when the manager is gone.
    if (abandon == nullptr)
        abandon = jobAbandonFlag;

    // Shared by both threads, because the waiting side may give up while the posted call is still
    // in the queue. The call holds its own copy of fn and may still run it later, so whatever fn
    // refers to must outlive an abandoned wait.
    struct Call
    {
        std::function<void()> fn;
        std::exception_ptr error;
        juce::WaitableEvent done;
    };

    auto call = std::make_shared<Call>();
    call->fn = fn;

    const bool posted = juce::MessageManager::callAsync ([call]
    {
        try
        {
            call->fn();
        }
        catch (...)
        {
            // Nothing may be thrown into the message loop; the exception is kept for the waiting
            // thread to rethrow.
            call->error = std::current_exception();
        }
        // Signalled last, on success and failure alike: the waiting thread reads error only after
        // this.
        call->done.signal();
    });

    // A call that was not posted will never signal, so waiting for it would not end.
    if (! posted)
        throw std::runtime_error ("the message thread is not available");

    // Waits in slices of 20 ms, since setting the abandon flag does not wake the event; a closing
    // run is noticed at the next slice.
    while (! call->done.wait (20))
    {
        if ((abandon != nullptr && abandon->load()) || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            throw std::runtime_error ("the message thread did not answer: the test run is closing");
    }

    // Taken out of the call, so that the exception ends on this thread: the message thread may
    // drop its share of the call at any moment, and the exception's own count is invisible to
    // the thread sanitizer.
    if (auto error = std::exchange (call->error, nullptr))
        std::rethrow_exception (error);
}

//==============================================================================
/**
    The worker threads: an executor and the threads that run it. Threads are started one by
    one, so a process limit that refuses some leaves the run with those that started (a pool
    that starts them all at once cannot be taken down after a refusal).
*/
class PluginTests::Workers
{
public:
    /** Starts up to count threads; failure tells why the rest did not start. */
    Workers (std::int32_t count, std::string& failure)
    {
        // The first refusal ends the loop, so size() tells how many threads really run; it may be
        // 0.
        for (std::int32_t i = 0; i < count; ++i)
        {
            try
            {
                threads.emplace_back ([this] { context.run(); });
            }
            catch (const std::exception& e)
            {
                failure = e.what();
                break;
            }
        }
    }

    ~Workers()
    {
        // Stopping first keeps join from working through the whole queue.
        stop();
        join();
    }

    auto get_executor() { return context.get_executor(); }
    std::size_t size() const noexcept { return threads.size(); }

    /** Queued jobs that have not started are dropped. */
    void stop() { context.stop(); }

    /** Waits until every queued job has run (or, after stop, the running ones) and the threads ended. */
    void join()
    {
        // While the guard exists, run() does not return on an empty queue. Releasing it lets the
        // threads end once the queued jobs are done.
        guard.reset();

        // The check makes a second join harmless: joinPool may already have joined these threads
        // before the destructor does.
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }

private:
    boost::asio::io_context context;
    // Must be in place before the first thread starts, or run() would find no work and return at
    // once. It is declared after context, which it needs, and before threads.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard { context.get_executor() };
    std::vector<std::thread> threads;
};

//==============================================================================
PluginTests::PluginTests()
{
    configure (juce::JUCEApplicationBase::getCommandLineParameterArray());
}

PluginTests::PluginTests (const juce::StringArray& arguments)
{
    configure (arguments);
}

void PluginTests::configure (const juce::StringArray& arguments)
{
    // Half the physical cores, rounded down but at least one: 8 cores give 4 threads, 3 give 1.
    const auto cores = juce::SystemStats::getNumPhysicalCpus();
    threadCount = cores < 2 ? 1 : cores / 2;

    auto cleaned = arguments;
    cleaned.trim();
    cleaned.removeEmptyStrings();
    const juce::ArgumentList args ({}, cleaned);

    if (args.containsOption ("--test-substr"))
        testSubstr = args.getValueForOption ("--test-substr").toStdString();

    // Zero workers would never run a test, and the pool refuses a negative count.
    if (args.containsOption ("--test-thread-count"))
        threadCount = juce::jmax<std::int32_t> (1, parseThreadCount (args.getValueForOption ("--test-thread-count")));

    autoClose = args.containsOption ("--test-auto-close");

    if (args.containsOption ("--test-junit-path"))
        junitPath = args.getValueForOption ("--test-junit-path").toStdString();

    // "out.xml" gives "out.xml.log". Without a report path there is no log file either, and the
    // lines go to standard output.
    if (! junitPath.empty())
        logPath = junitPath + ".log";

    // Made before the pool, because the log mutex that writeTestLogLine locks lives in it.
    crashContext = std::make_unique<TestCrashContext>();
    setActiveCrashContext (crashContext.get());
    std::string failure;
    // threadCount keeps the requested number even when fewer threads start; code that needs the
    // real one asks threadPool->size().
    threadPool = std::make_unique<Workers> (threadCount, failure);

    if (threadPool->size() < static_cast<std::size_t> (threadCount))
    {
        // A process limit on threads (or memory for their stacks) refused the rest.
        std::fprintf (stderr, "[PluginTests] Started %zu of %d test threads (%s); the run goes on with %zu. "
                              "Lower --test-thread-count or raise the process's thread limit.\n",
                      threadPool->size(), threadCount, failure.c_str(), threadPool->size());
        std::fflush (stderr);
    }

    setCrashReportPath (crashContext->junitPath, junitPath);
    setCrashReportPath (crashContext->logPath, logPath);
    resetThreadTestContext();

    if (! logPath.empty())
    {
        // The report's folder is made here, so the log and the report land where asked.
        const auto logFile = resolveUserPathOrNone (juce::String (logPath));
        logFile.getParentDirectory().createDirectory();
        // Opening for writing empties the log of an earlier run; writeTestLogLine only appends.
        if (auto* file = std::fopen (logPath.c_str(), "w"))
            std::fclose (file);
    }

    {
        const std::lock_guard<std::mutex> lock (testsMutex);
        // Publishes a snapshot without results, so that a crash in the very first test already
        // finds one to build on.
        publishCrashSnapshotLocked();
    }

    // Comes last, when the paths and the first snapshot are in place.
    installCrashHandler (*crashContext);
}

PluginTests::~PluginTests()
{
    // Set before joining: a job waiting in runOnMessageThread would otherwise hold up the join for
    // good if this destructor runs on the message thread.
    stopping = true;
    threadPool->stop();
    threadPool->join();
    threadPool.reset();
    // Only after the workers have ended, and before the context itself is destroyed with the
    // members.
    clearActiveCrashContext (crashContext.get());
}

void PluginTests::joinPool()
{
    // Unlike the destructor this does not stop the context, so tests still queued do run. Waits
    // for the message thread give up, though, so a test that depends on one fails. A subclass must
    // call this while its own members still exist, since the workers call its overrides.
    stopping = true;
    threadPool->join();
}

//==============================================================================
std::int32_t PluginTests::registerTest (const std::string&, const std::string&)
{
    return -1;
}

void PluginTests::testStarted (const std::string& category, const std::string& name, std::int32_t)
{
    const auto threadLabel = getThreadLabel();
    const auto testLabel = getTestLabel (category, name);
    writeTestLogLine ("TEST START   " + threadLabel + " " + testLabel + "\n");

    // The crash texts are prepared before the body runs, because a crash handler cannot count on
    // allocating memory or building strings.
    const auto crashLine = "TEST CRASH   " + threadLabel + " " + testLabel + "\n";
    std::string suiteXml;
    std::string caseXml;

    if (! junitPath.empty())
    {
        const auto suiteName = escapeXml (getReportTitle() + " :: " + category);
        // The two XML parts are cut to fit around the snapshot: its prefix ends after the suite
        // id, suiteXml goes on from there up to the opening quote of the case id, and caseXml
        // begins with the closing quote. The ids are left to the snapshot because other tests may
        // finish while this one runs and shift the numbering.
        suiteXml = attribute ("name", suiteName) + " tests=\"1\" failures=\"1\" time=\"0.000\">\n    <testcase id=\"";
        caseXml = "\"" + attribute ("classname", suiteName) + attribute ("name", escapeXml (name)) + " time=\"0.000\">\n"
                  + "      <failure message=\"Crash\" type=\"CRASH\">" + escapeXml ("Crash while running " + testLabel) + "</failure>\n"
                  + "    </testcase>\n  </testsuite>\n</testsuites>\n";
    }

    armThreadCrashReport (crashLine, suiteXml, caseXml);
}

void PluginTests::testFinished (const std::string& category, const std::string& name, std::int32_t,
                                bool passed, std::int64_t elapsedMs, const std::string& failureText)
{
    // Held to the end, so the result, the snapshot and the log line follow the same order across
    // workers. writeTestLogLine takes logMutex inside it; taking the two the other way round
    // elsewhere could deadlock.
    const std::lock_guard<std::mutex> lock (testsMutex);
    // Results are keyed by category and name, so a second test with the same pair replaces the
    // first and is counted once.
    results[category][name] = TestResult { passed, elapsedMs, passed ? std::string() : failureText };
    publishCrashSnapshotLocked();
    auto line = std::string ("TEST ") + (passed ? "PASS    " : "FAIL    ") + getThreadLabel() + " "
                + getTestLabel (category, name) + " (" + formatSeconds (elapsedMs) + "s)\n";

    // The reason goes into the log beside its test, indented: the report may not outlive a failed run.
    if (! passed)
    {
        const auto reason = failureText.empty() ? std::string ("(no reason given)") : failureText;

        for (std::size_t start = 0; start < reason.size();)
        {
            // Without a further line feed find returns npos, which min cuts to the text's length.
            // For "a\nb" the lines end at 1 and 3, and start moves from 0 to 2 to 4, which ends
            // the loop; a trailing line feed adds no empty line.
            const auto end = std::min (reason.find ('\n', start), reason.size());
            line += "    " + reason.substr (start, end - start) + "\n";
            start = end + 1;
        }
    }

    writeTestLogLine (line);
}

std::string PluginTests::buildReport() const
{
    // Takes no lock, so the caller must make sure that no worker is storing a result meanwhile.
    const auto body = renderSuites (results);
    return xmlDeclaration + testsuitesLine (body.tests, body.failures, body.totalMs) + body.suites + "</testsuites>\n";
}

void PluginTests::writeReport()
{
    // Renders here instead of calling buildReport, because the totals are needed again for the
    // summary line and the exit code.
    const auto body = renderSuites (results);
    const auto report = xmlDeclaration + testsuitesLine (body.tests, body.failures, body.totalMs) + body.suites + "</testsuites>\n";

    // With no path asked for, there is no file to miss, so this counts as written.
    bool written = junitPath.empty();

    if (! junitPath.empty())
    {
        // Under the rule every written file follows: never over a link's document of another kind,
        // a write-protected file or a folder; a replaced report keeps its mode.
        const auto result = writeFileInPlace (resolveUserPathOrNone (juce::String (junitPath)),
                                              juce::MemoryBlock (report.data(), report.size()));
        written = result.wasOk();

        if (written)
        {
            writeTestLogLine ("TEST JUNIT   " + junitPath + "\n");
        }
        else
        {
            std::fprintf (stderr, "[PluginTests] Failed to write JUnit XML: %s (%s)\n", junitPath.c_str(), result.getErrorMessage().toRawUTF8());
            std::fflush (stderr);
            // The report goes to standard output instead, so the results are not lost with the
            // file.
            std::fwrite (report.data(), 1, report.size(), stdout);
            std::fflush (stdout);
        }
    }
    else
    {
        std::fwrite (report.data(), 1, report.size(), stdout);
        std::fflush (stdout);
    }

    writeTestLogLine ("TEST SUMMARY tests=" + std::to_string (body.tests) + " failures=" + std::to_string (body.failures)
                      + " time=" + formatSeconds (body.totalMs) + "s\n");

    // A report that was asked for and not written fails the run: a script would find no file.
    exitCode = body.failures > 0 || ! written ? 1 : 0;
    if (juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (exitCode.load());
}

//==============================================================================
void PluginTests::queueTestFunction (std::string category, std::string name, std::function<void()> body, bool runAtOnce)
{
    // The filter looks at the name only, not the category. An empty filter is found in every name
    // and so skips nothing.
    if (! runAtOnce && name.find (testSubstr) == std::string::npos)
        return;

    // Called before testsMutex is taken, so that an override can lock it for its own rows.
    const auto id = registerTest (category, name);

    std::unique_lock<std::mutex> lock (testsMutex);
    // Must come before the job is posted: a quick worker would otherwise complete the test before
    // it is counted, and the id added afterwards would stay pending for good.
    pendingTestIds.insert (id);

    if (! runAtOnce && threadPool->size() == 0)
    {
        // Nowhere to run it: it fails, so the run still ends with a report.
        lock.unlock();
        // testFinished locks testsMutex, hence the unlock above. Whatever it throws is dropped, so
        // that completeTest is still reached.
        try
        {
            testFinished (category, name, id, false, 0, "No test thread could be started; the test did not run.");
        }
        catch (...)
        {
        }
        completeTest (id);
        return;
    }

    if (! runAtOnce)
    {
        // Boost's own default template argument trips the warning at the call site.
       #pragma GCC diagnostic push
       #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
        boost::asio::post (threadPool->get_executor(),
                           [this, category = std::move (category), name = std::move (name), id, body = std::move (body)]
                           { runJob (category, name, id, body); });
       #pragma GCC diagnostic pop
        return;
    }

    // runJob locks testsMutex itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    runJob (category, name, id, body);
}

void PluginTests::runJob (const std::string& category, const std::string& name, std::int32_t id, const std::function<void()>& body)
{
    // A failure text left by an earlier test on this thread must not become this test's.
    getThreadTestContext().failureText.clear();
    // Saved and put back at the end, because a test run at once may start inside another job on
    // the same thread.
    const auto* previousAbandon = jobAbandonFlag;
    jobAbandonFlag = &stopping;

    bool passed = false;
    std::string failureText;
    // Taken before testStarted, so the time includes writing the start line and arming the crash
    // report.
    const auto start = juce::Time::getMillisecondCounter();

    try
    {
        testStarted (category, name, id);

        try
        {
            body();
            passed = true;
        }
        catch (const std::exception& e)
        {
            // A text recorded in the thread's context takes precedence over the exception's own
            // message. It is copied here, before the context is reset below.
            const auto& threadText = getThreadTestContext().failureText;
            failureText = threadText.empty() ? std::string (e.what()) : threadText;
        }
        catch (...)
        {
            const auto& threadText = getThreadTestContext().failureText;
            failureText = threadText.empty() ? std::string ("unknown exception") : threadText;
        }

        // Unsigned difference: right across the counter's wrap too.
        const auto elapsed = static_cast<std::int64_t> (static_cast<std::uint32_t> (juce::Time::getMillisecondCounter() - start));
        testFinished (category, name, id, passed, elapsed, failureText);
    }
    catch (...)
    {
        // A failing notification must not leave the test pending: the run would never end.
    }

    resetThreadTestContext();
    jobAbandonFlag = previousAbandon;
    // Comes last because completing the final test writes the report on this thread, and that
    // test's result must be stored by then.
    completeTest (id);
}

void PluginTests::completeTest (std::int32_t id)
{
    // One entry is erased through an iterator; erasing by value would remove all equal ids at
    // once. With three base tests pending as -1, the first to complete must leave two.
    std::unique_lock<std::mutex> lock (testsMutex);
    // Ids are counted, not only tested: the base returns -1 for every test.
    if (auto it = pendingTestIds.find (id); it != pendingTestIds.end())
        pendingTestIds.erase (it);

    // An empty set alone does not end the run: early tests may all finish while later ones are
    // still being queued.
    if (testsQueued && pendingTestIds.empty())
        finishRunLocked (lock);
}

void PluginTests::setTestsQueued()
{
    std::unique_lock<std::mutex> lock (testsMutex);
    testsQueued = true;

    // Covers tests that all finished before this call, and a run where none was queued or the
    // filter skipped them all; the latter gets a report with zero tests.
    if (pendingTestIds.empty())
        finishRunLocked (lock);
}

// Entered with the lock held, but returns with it released when autoClose is set, so callers must
// not touch guarded state afterwards.
void PluginTests::finishRunLocked (std::unique_lock<std::mutex>& lock)
{
    try
    {
        writeReport();
    }
    catch (...)
    {
        // The run still ends, with the exit code of a failed run.
        exitCode = 1;
        if (juce::JUCEApplicationBase::getInstance() != nullptr)
            juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (1);
    }

    // Set even when writing failed; otherwise waitUntilComplete would only end by its timeout.
    reportWritten = true;
    completeCondition.notify_all();

    if (! autoClose)
        return;

    // The message thread may itself be waiting for testsMutex, for instance in isComplete, and
    // could then never answer the call below.
    lock.unlock();
    try
    {
        runOnMessageThread ([]
                            {
                                if (juce::JUCEApplicationBase::getInstance() != nullptr)
                                    juce::JUCEApplicationBase::quit();
                            },
                            &stopping);
    }
    catch (...)
    {
        // The run is closing anyway.
    }
}

bool PluginTests::isComplete() const
{
    const std::lock_guard<std::mutex> lock (testsMutex);
    return reportWritten && testsQueued && pendingTestIds.empty();
}

bool PluginTests::waitUntilComplete (int timeoutMs) const
{
    std::unique_lock<std::mutex> lock (testsMutex);
    // The condition is spelled out because isComplete would lock testsMutex again. Being checked
    // before the first wait too, it also catches a run that had already ended.
    return completeCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                       [this] { return reportWritten && testsQueued && pendingTestIds.empty(); });
}

std::map<std::string, std::map<std::string, PluginTests::TestResult>> PluginTests::getResults() const
{
    const std::lock_guard<std::mutex> lock (testsMutex);
    return results;
}

//==============================================================================
void PluginTests::publishCrashSnapshotLocked()
{
    const auto body = renderSuites (results);
    auto snapshot = std::make_unique<CrashReportSnapshot>();
    // Counts the test that would crash as one more test and one more failure: after 3 tests with 1
    // failure it says 4 and 2. The new suite's tag stays open after its id, for testStarted's text
    // to continue.
    snapshot->prefix = xmlDeclaration + testsuitesLine (body.tests + 1, body.failures + 1, body.totalMs) + body.suites
                       + "  <testsuite id=\"" + std::to_string (body.suiteCount) + "\"";
    snapshot->caseId = std::to_string (body.caseCount);

    // Only the finished snapshot is published and its text is not changed afterwards, so a reader
    // in another thread needs no lock.
    crashContext->snapshot.store (snapshot.get());
    crashSnapshots.push_back (std::move (snapshot));

    // A crashing thread may still be reading a recent snapshot; older ones are gone for good.
    constexpr std::size_t keep = 16;
    // Drops the oldest entries first: with 17 held, one goes and the newest 16 stay, the published
    // one among them.
    if (crashSnapshots.size() > keep)
        crashSnapshots.erase (crashSnapshots.begin(), crashSnapshots.end() - static_cast<std::ptrdiff_t> (keep));
}

void PluginTests::writeTestLogLine (const std::string& line)
{
    // Keeps lines of different workers from mixing. It is separate from testsMutex because
    // testStarted writes its line without holding that one.
    const std::lock_guard<std::mutex> lock (crashContext->logMutex);

    if (! logPath.empty())
    {
        // Opened and closed for each line, so a line already written does not sit in this
        // process's buffer if a later test crashes.
        if (auto* file = std::fopen (logPath.c_str(), "a"))
        {
            const bool ok = std::fwrite (line.data(), 1, line.size(), file) == line.size();
            // Closing counts as part of the write, since buffered bytes may fail only there. It is
            // evaluated first, so the file is closed even after a short write; on failure the line
            // goes to standard output.
            if ((std::fclose (file) == 0) && ok)
                return;
        }
    }

    std::fwrite (line.data(), 1, line.size(), stdout);
    std::fflush (stdout);
}

//==============================================================================
std::string PluginTests::getThreadLabel()
{
    char text[32];
    // A thread id has no portable number, so its hash is printed: at most 16 hexadecimal digits
    // for 64 bits, well within the buffer.
    std::snprintf (text, sizeof (text), "%llx",
                   static_cast<unsigned long long> (std::hash<std::thread::id>() (std::this_thread::get_id())));
    return std::string ("[thread=0x") + text + "]";
}

std::string PluginTests::getTestLabel (const std::string& category, const std::string& name)
{
    return category + " :: " + name;
}

std::string PluginTests::formatSeconds (std::int64_t milliseconds)
{
    const bool negative = milliseconds < 0;
    // Adding 1 before negating and again after it avoids overflow for the smallest 64-bit value,
    // which has no positive counterpart. For -1500 this gives 1499, then 1500, and the text
    // "-1.500".
    const auto magnitude = static_cast<std::uint64_t> (negative ? -(milliseconds + 1) : milliseconds) + (negative ? 1u : 0u);
    char text[48];
    std::snprintf (text, sizeof (text), "%s%llu.%03llu", negative ? "-" : "",
                   static_cast<unsigned long long> (magnitude / 1000), static_cast<unsigned long long> (magnitude % 1000));
    return text;
}

const std::string& PluginTests::getReportTitle()
{
    // Built once on first use, which C++ makes thread-safe for a local static, so workers can
    // share the reference.
    static const std::string title = std::string (PluginProductInfo::get().name) + " v" + PluginProductInfo::get().version;
    return title;
}

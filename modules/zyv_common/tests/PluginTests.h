#pragma once

#include "zyv_common/tests/PluginTestContext.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>


/**
    The queue and runner of the built-in self tests; one object serves one run.

    Options come from the process command line:
      --test-substr=TEXT       runs only tests whose name holds TEXT (case-sensitive)
      --test-thread-count=N    worker threads (default: half the physical cores, at least 1;
                               0, negative or not a number: 1)
      --test-auto-close        quits the application once the report is written
      --test-junit-path=PATH   writes the JUnit XML there and the lines to PATH.log

    Usage: suites call queueTest for each test; whoever starts the suites calls
    setTestsQueued once they are all queued (PluginUnitTestRegistry does both). The last
    test to finish then writes the report and sets the exit code (1 when a test failed).

    A test fails by throwing: PluginTest::expect throws std::runtime_error with its message.
    Texts are UTF-8 byte strings compared byte-wise.
*/
class PluginTests
{
public:
    struct TestResult
    {
        bool passed = false;
        std::int64_t elapsedMs = 0;
        std::string failureText;
    };

    /** Options from the process command line. */
    PluginTests();
    /** Options from the given arguments (without the program name). */
    explicit PluginTests (const juce::StringArray& arguments);
    /** Stops the pool (queued tests that have not started are dropped) and waits for running ones. */
    virtual ~PluginTests();

    /** Called on the queueing thread before a test is posted; the id the completion rule counts.
        The base returns -1 for every test. */
    virtual std::int32_t registerTest (const std::string& category, const std::string& name);
    /** On the worker, before the body: writes the start line and arms the thread's crash report. */
    virtual void testStarted (const std::string& category, const std::string& name, std::int32_t id);
    /** On the worker, after the body: stores the result and writes the pass or fail line. */
    virtual void testFinished (const std::string& category, const std::string& name, std::int32_t id,
                               bool passed, std::int64_t elapsedMs, const std::string& failureText);
    /** Writes the report, the JUnit and summary lines and the exit code; testsMutex held. */
    virtual void writeReport();

    /** Queues one test: filtered by name and posted to the pool, or with runAtOnce run now on
        this thread without filtering. The body takes no arguments; it fails by throwing. */
    template <typename Body>
    void queueTest (std::string category, std::string name, Body body, bool runAtOnce = false)
    {
        queueTestFunction (std::move (category), std::move (name), std::function<void()> (std::move (body)), runAtOnce);
    }

    /** Declares the queue complete: the report follows when nothing is pending. */
    void setTestsQueued();

    /** "[thread=0x…]" of the calling thread. */
    static std::string getThreadLabel();
    /** category + " :: " + name. */
    static std::string getTestLabel (const std::string& category, const std::string& name);
    /** Seconds with exactly three decimals: 1234 ms give "1.234". */
    static std::string formatSeconds (std::int64_t milliseconds);
    /** The product's name and version (PluginProductInfo): "<name> v<version>". */
    static const std::string& getReportTitle();

    /** The report of the current results, as writeReport writes it. */
    std::string buildReport() const;

    const std::string& getTestSubstr() const noexcept { return testSubstr; }
    std::int32_t getThreadCount() const noexcept { return threadCount; }
    bool getAutoClose() const noexcept { return autoClose; }
    const std::string& getJunitPath() const noexcept { return junitPath; }
    const std::string& getLogPath() const noexcept { return logPath; }

    /** True once a report was written and nothing is pending. */
    bool isComplete() const;
    /** Blocks until isComplete or the timeout; false on timeout. */
    bool waitUntilComplete (int timeoutMs) const;
    /** 1 when the last report counted a failure, 0 otherwise (also before any report). */
    int getExitCode() const noexcept { return exitCode.load(); }
    /** A copy of the results. */
    std::map<std::string, std::map<std::string, TestResult>> getResults() const;

protected:
    /** Waits for every queued test to run; used by subclasses whose rows the workers touch. */
    void joinPool();

    mutable std::mutex testsMutex; ///< guards pendingTestIds, testsQueued, results (and a subclass's rows)

private:
    void configure (const juce::StringArray& arguments);
    void queueTestFunction (std::string category, std::string name, std::function<void()> body, bool runAtOnce);
    void runJob (const std::string& category, const std::string& name, std::int32_t id, const std::function<void()>& body);
    void completeTest (std::int32_t id);
    void finishRunLocked (std::unique_lock<std::mutex>& lock);
    void publishCrashSnapshotLocked();
    void writeTestLogLine (const std::string& line);

    std::unique_ptr<TestCrashContext> crashContext;
    class Workers;
    std::unique_ptr<Workers> threadPool;
    std::multiset<std::int32_t> pendingTestIds; // counted: the base gives every test the id -1
    bool testsQueued = false;
    std::map<std::string, std::map<std::string, TestResult>> results;
    std::string testSubstr;
    std::int32_t threadCount = 1;
    bool autoClose = false;
    std::string junitPath;
    std::string logPath;

    std::atomic<int> exitCode { 0 };
    std::atomic<bool> stopping { false }; // set before joining: waits for the message thread give up
    bool reportWritten = false;
    mutable std::condition_variable completeCondition;
    std::vector<std::unique_ptr<CrashReportSnapshot>> crashSnapshots; // recent ones stay alive for the handler

    JUCE_DECLARE_NON_COPYABLE (PluginTests)
};

/** "&", "<", ">", '"' and "'" escaped; control characters other than tab, line feed and
    carriage return dropped, so the XML stays well-formed. */
std::string escapeXml (const std::string& text);

/** Runs fn on the message thread and returns after it has run, rethrowing what it threw.
    Runs at once on the message thread itself or without a message manager. When `abandon`
    turns true while waiting (the run is closing), or the message thread is gone, it stops
    waiting and throws std::runtime_error. Inside a test job the job's runner supplies the
    abandon flag. */
void runOnMessageThread (const std::function<void()>& fn, const std::atomic<bool>* abandon = nullptr);

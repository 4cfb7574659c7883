#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

/**
    Crash reporting of the self-test runner. Every running test prepares its crash
    line and its part of the crash report in its thread's context; the signal handler
    only copies prepared bytes to files with open, write and close.

    The crash report keeps every result that finished before the crash: the runner
    publishes a rendered snapshot of them (CrashReportSnapshot) after each result, and
    the handler writes that snapshot, then the crashed test's suite and case.
*/

/** Results finished so far, rendered for the crash report; immutable once published. */
struct CrashReportSnapshot
{
    /** Declaration, the testsuites line counting one more (crashed) failure, every finished
        suite, and the crashed suite's opening up to its id: `  <testsuite id="K"`. */
    std::string prefix;
    /** The crashed test's testcase id. */
    std::string caseId;
};

/** One per runner; read by the signal handler. */
struct TestCrashContext
{
    static constexpr std::size_t pathCapacity = 4096;

    char junitPath[pathCapacity] {};          ///< empty: no JUnit file
    char logPath[pathCapacity] {};            ///< empty: no log file
    std::atomic<std::uint8_t> handlerInstalled { 0 };
    std::mutex logMutex;                      ///< serialises the runner's lines
    std::atomic<std::int32_t> crashReported { 0 };
    std::atomic<const CrashReportSnapshot*> snapshot { nullptr }; ///< owned by the runner
};

/** One per thread. */
struct ThreadTestContext
{
    static constexpr std::size_t lineCapacity = 1024;
    static constexpr std::size_t suiteCapacity = 2048;
    static constexpr std::size_t xmlCapacity = 8192;

    std::string failureText;                  ///< the thread's last assertion failure text
    bool crashArmed = false;
    char crashLine[lineCapacity] {};
    std::size_t crashLineLength = 0;
    /** The crashed suite after its id, up to the testcase id: ` name="S" ... <testcase id="`. */
    char crashSuiteXml[suiteCapacity] {};
    std::size_t crashSuiteXmlLength = 0;
    /** The crashed testcase after its id, to the end of the report. */
    char crashXml[xmlCapacity] {};
    std::size_t crashXmlLength = 0;
};

/** The calling thread's context (getThreadCrashContext elsewhere). */
ThreadTestContext& getThreadTestContext();

/** Disarms the calling thread's crash report; the failure text stays. */
void resetThreadTestContext();

/** Arms the calling thread's crash report with its line and report pieces, cut to their buffers
    (setThreadCrashContext elsewhere). */
void armThreadCrashReport (const std::string& line, const std::string& suiteXml, const std::string& caseXml);

/** Copies text into a buffer, zero-terminated and cut to fit; the copied length. */
std::size_t copyCrashText (char* buffer, std::size_t capacity, const char* text, std::size_t length) noexcept;

/** Copies a path into a context field; a path that does not fit leaves the field empty,
    so a cut path never names another file (setCrashReportPaths elsewhere). */
void setCrashReportPath (char (&field)[TestCrashContext::pathCapacity], const std::string& path) noexcept;

/** Makes the context the one the handler uses; the last runner constructed wins. */
void setActiveCrashContext (TestCrashContext* context) noexcept;
/** Clears the handler's context when it is this one (clearCrashReporter elsewhere). */
void clearActiveCrashContext (TestCrashContext* context) noexcept;
/** The context the handler uses, or null. */
TestCrashContext* getActiveCrashContext() noexcept;

/** Installs the handler for SIGABRT, SIGBUS, SIGFPE, SIGILL and SIGSEGV, once per context. */
void installCrashHandler (TestCrashContext& context);

/** The signal handler: the first crash of the process writes its report, then the signal
    is raised again with its default action. */
void onCrashSignal (int signalNumber);

/** Writes the calling thread's crash line and crash report; async-signal-safe. */
void writeCrashReport (const TestCrashContext& context) noexcept;

/** Creates or truncates a file (0644) and writes the bytes; nothing for no bytes, an empty path or an
    unopenable file; async-signal-safe. */
void writeCrashFile (const char* path, const char* bytes, std::size_t length) noexcept;

/** Appends bytes to the context's log file; async-signal-safe. */
void appendToTestLog (const TestCrashContext& context, const char* bytes, std::size_t length) noexcept;

/** Writes bytes to standard output, or standard error when that fails; async-signal-safe. */
void writeCrashOutput (const char* bytes, std::size_t length) noexcept;

/*
 * Keeps crash text ready for each thread and, when a fatal signal arrives, writes it out through
 * plain file descriptors. Arming fills the calling thread's buffers; the signal handler takes the
 * active context, claims the report and writes the line, then the JUnit pieces if the thread is
 * armed and a snapshot is published. Installing the handler is not enough: without an active
 * context it writes nothing and only raises the signal again.
 */
#include "zyv_common/tests/PluginTestContext.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace
{
std::atomic<TestCrashContext*> activeCrashContext { nullptr };

void writeAll (int fd, const char* bytes, std::size_t length) noexcept
{
    while (length > 0)
    {
        // write may take fewer bytes than asked: of 100 bytes with 60 taken, the pointer moves on
        // by 60 and the loop tries the other 40.
        const auto written = ::write (fd, bytes, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t> (written);
    }
}

// Same loop as writeAll, but tells the caller about a failure; some bytes may already be out when
// it returns false.
bool writeAllChecked (int fd, const char* bytes, std::size_t length) noexcept
{
    while (length > 0)
    {
        const auto written = ::write (fd, bytes, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t> (written);
    }
    return true;
}
} // namespace

ThreadTestContext& getThreadTestContext()
{
    // One context per thread, so arming needs no lock and a fault finds the text of the test
    // running on its own thread.
    thread_local ThreadTestContext context;
    return context;
}

void resetThreadTestContext()
{
    auto& context = getThreadTestContext();
    context.crashArmed = false;
    context.crashLine[0] = 0;
    context.crashLineLength = 0;
    context.crashSuiteXml[0] = 0;
    context.crashSuiteXmlLength = 0;
    context.crashXml[0] = 0;
    context.crashXmlLength = 0;
}

std::size_t copyCrashText (char* buffer, std::size_t capacity, const char* text, std::size_t length) noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0;

    if (text == nullptr)
    {
        buffer[0] = 0;
        return 0;
    }

    // One byte is kept for the terminator: 2000 bytes into a 1024 byte buffer keep 1023. Capacity
    // 0 has returned above, so the subtraction cannot wrap.
    const auto kept = length < capacity - 1 ? length : capacity - 1;
    std::memcpy (buffer, text, kept);
    buffer[kept] = 0;
    return kept;
}

void armThreadCrashReport (const std::string& line, const std::string& suiteXml, const std::string& caseXml)
{
    auto& context = getThreadTestContext();
    // Disarmed while the buffers change, so a crash now reads as unattributed.
    context.crashArmed = false;
    // Keeps the compiler from moving the copies ahead of the disarming. A signal fence is enough
    // because the handler reads the context of the thread it runs on.
    std::atomic_signal_fence (std::memory_order_seq_cst);
    context.crashLineLength = copyCrashText (context.crashLine, sizeof (context.crashLine), line.data(), line.size());
    context.crashSuiteXmlLength = copyCrashText (context.crashSuiteXml, sizeof (context.crashSuiteXml), suiteXml.data(), suiteXml.size());
    context.crashXmlLength = copyCrashText (context.crashXml, sizeof (context.crashXml), caseXml.data(), caseXml.size());
    // Text and lengths must be complete before the flag goes up, or a signal in between could
    // report a half-copied line.
    std::atomic_signal_fence (std::memory_order_seq_cst);
    context.crashArmed = true;
}

void setCrashReportPath (char (&field)[TestCrashContext::pathCapacity], const std::string& path) noexcept
{
    // The terminator needs room too: 4095 bytes fit, 4096 are refused.
    if (path.size() >= TestCrashContext::pathCapacity)
    {
        field[0] = 0;
        return;
    }
    copyCrashText (field, sizeof (field), path.data(), path.size());
}

void setActiveCrashContext (TestCrashContext* context) noexcept
{
    activeCrashContext.store (context);
}

void clearActiveCrashContext (TestCrashContext* context) noexcept
{
    auto expected = context;
    // Clears only if this context is still the active one, so a runner that ends late leaves its
    // successor's context in place.
    activeCrashContext.compare_exchange_strong (expected, nullptr);
}

TestCrashContext* getActiveCrashContext() noexcept
{
    return activeCrashContext.load();
}

void installCrashHandler (TestCrashContext& context)
{
    // exchange returns the old value, so only the first call for a context sees 0 and goes on.
    if (context.handlerInstalled.exchange (1) != 0)
        return;

    struct sigaction action {};
    action.sa_sigaction = [] (int signalNumber, siginfo_t*, void*) { onCrashSignal (signalNumber); };
    // SA_RESETHAND restores the default action on entry, so a repeat of the signal inside the
    // handler ends the process instead of recursing.
    action.sa_flags = static_cast<int> (static_cast<unsigned int> (SA_RESETHAND | SA_SIGINFO));
    sigemptyset (&action.sa_mask);

    for (const auto signalNumber : { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV })
        sigaction (signalNumber, &action, nullptr);
}

void onCrashSignal (int signalNumber)
{
    // When several threads crash, the first exchange wins and the others skip the report.
    if (auto* context = activeCrashContext.load())
        if (context->crashReported.exchange (1) == 0)
            writeCrashReport (*context);

    std::signal (signalNumber, SIG_DFL);
    // Ends the process by the original signal, so its parent sees the real cause.
    std::raise (signalNumber);
}

void writeCrashOutput (const char* bytes, std::size_t length) noexcept
{
    if (bytes == nullptr || length == 0)
        return;

    if (! writeAllChecked (STDOUT_FILENO, bytes, length))
        writeAll (STDERR_FILENO, bytes, length);
}

namespace
{
void writeToFile (const char* path, int mode, const char* bytes, std::size_t length) noexcept
{
    if (path == nullptr || path[0] == 0 || bytes == nullptr || length == 0)
        return;

    const auto fd = ::open (path, O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd < 0)
        return;

    writeAll (fd, bytes, length);
    ::close (fd);
}
} // namespace

void writeCrashFile (const char* path, const char* bytes, std::size_t length) noexcept
{
    writeToFile (path, O_TRUNC, bytes, length);
}

void appendToTestLog (const TestCrashContext& context, const char* bytes, std::size_t length) noexcept
{
    writeToFile (context.logPath, O_APPEND, bytes, length);
}

void writeCrashReport (const TestCrashContext& context) noexcept
{
    static constexpr char unattributed[] = "TEST CRASH   [unattributed]\n";
    const auto& thread = getThreadTestContext();
    const bool armed = thread.crashArmed && thread.crashLineLength > 0;

    const char* line = armed ? thread.crashLine : unattributed;
    // The array's size counts its terminator, so 29 becomes 28 bytes written.
    const auto lineLength = armed ? thread.crashLineLength : sizeof (unattributed) - 1;

    if (context.logPath[0] != 0)
        appendToTestLog (context, line, lineLength);
    else
        writeCrashOutput (line, lineLength);

    // Loaded once, so the prefix and the case id come from the same snapshot even if a newer one
    // is published meanwhile.
    const auto* snapshot = context.snapshot.load();
    if (! armed || thread.crashXmlLength == 0 || context.junitPath[0] == 0 || snapshot == nullptr)
        return;

    // The finished results, then the crashed test as a suite of its own: the first piece replaces the file.
    const std::pair<const char*, std::size_t> pieces[] = { { snapshot->prefix.data(), snapshot->prefix.size() },
                                                           { thread.crashSuiteXml, thread.crashSuiteXmlLength },
                                                           { snapshot->caseId.data(), snapshot->caseId.size() },
                                                           { thread.crashXml, thread.crashXmlLength } };
    bool created = false;
    for (const auto& [bytes, length] : pieces)
    {
        if (length == 0)
            continue;
        // Goes by the first piece that has bytes, not by position: with an empty prefix, the suite
        // piece truncates the file instead.
        if (created)
            writeToFile (context.junitPath, O_APPEND, bytes, length);
        else
            writeCrashFile (context.junitPath, bytes, length);
        created = true;
    }
}

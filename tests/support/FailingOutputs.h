// Outputs whose first write fails (a pipe whose reader has gone, /dev/full, a full file system), and
// a child process to write into them, so that a crash there is counted rather than ending the run.
#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

namespace failingoutputs
{
enum class Output { deadPipe, fullDevice, fullFileSystem };

inline const char* nameOf (Output output)
{
    switch (output)
    {
        case Output::deadPipe:       return "a pipe whose reader has gone";
        case Output::fullDevice:     return "/dev/full";
        case Output::fullFileSystem: return "a full file system";
    }
    return "";
}

/** The reason a write into the output fails with. */
inline const char* reasonOf (Output output)
{
    return output == Output::deadPipe ? "Broken pipe" : "No space left on device";
}

/** A small tmpfs (size as the mount option gives it) mounted over a fresh folder and filled up:
    the first write into a file there fails. Without filled, what must stand there first is made
    before fill(). Where nothing can be mounted (no CAP_SYS_ADMIN), whyNot says so. */
struct FullFileSystem
{
    explicit FullFileSystem (const char* size = "256k", bool filled = true)
    {
        folder.createDirectory();
        const auto options = juce::String ("size=") + size + ",mode=0777";
        if (::mount ("zyv-full", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV, options.toRawUTF8()) != 0)
        {
            whyNot = "no file system can be mounted here (" + juce::String (std::strerror (errno)) + ")";
            return;
        }
        mounted = true;

        if (filled)
            fill();
    }

    /** Takes up every byte left. */
    void fill()
    {
        static const char block[65536] {};
        const int fd = ::open (folder.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        while (fd >= 0 && ::write (fd, block, sizeof (block)) > 0) {}
        if (fd >= 0)
            ::close (fd);
    }

    ~FullFileSystem()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }

    FullFileSystem (const FullFileSystem&) = delete;
    FullFileSystem& operator= (const FullFileSystem&) = delete;

    juce::File folder = juce::File::createTempFile ("zyv-full");
    juce::String whyNot;
    bool mounted = false;
};

/** The writing end of a pipe whose reading end is already closed; -1 when none could be made. */
inline int deadPipe()
{
    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return -1;
    ::close (ends[0]);
    return ends[1];
}

/** How a child process ended, and what it wrote on its standard error. */
struct Outcome
{
    int status = 0;
    juce::String text;

    bool crashed() const { return WIFSIGNALED (status); }
    bool exited (int code) const { return WIFEXITED (status) && WEXITSTATUS (status) == code; }
    juce::String describe() const
    {
        return crashed() ? "killed by signal " + juce::String (WTERMSIG (status)) : "exit " + juce::String (WEXITSTATUS (status));
    }
};

/** Runs work in a child process whose standard output is out and whose standard error is kept.
    SIGPIPE is ignored there, so a write into a pipe without a reader fails with EPIPE. */
inline Outcome inChild (int out, const std::function<void()>& work)
{
    int text[2];
    if (::pipe2 (text, O_CLOEXEC) != 0)
        return { -1, "no pipe" };

    std::fflush (nullptr);
    const auto pid = ::fork();
    if (pid == 0)
    {
        std::signal (SIGPIPE, SIG_IGN);
        ::dup2 (out, STDOUT_FILENO);
        ::dup2 (text[1], STDERR_FILENO);
        work();
        std::fflush (nullptr);
        ::_exit (0);
    }

    ::close (text[1]);
    Outcome outcome;
    juce::MemoryBlock said;
    char buffer[4096];
    for (ssize_t got; (got = ::read (text[0], buffer, sizeof (buffer))) != 0;)
    {
        if (got > 0)
            said.append (buffer, static_cast<size_t> (got));
        else if (errno != EINTR)
            break;
    }
    ::close (text[0]);
    while (pid > 0 && ::waitpid (pid, &outcome.status, 0) < 0 && errno == EINTR) {}
    outcome.text = said.toString();
    return outcome;
}
} // namespace failingoutputs

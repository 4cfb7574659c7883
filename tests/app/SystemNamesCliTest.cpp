// Names the system gives as bytes that are not UTF-8 (the working folder, HOME, a link's target, a
// folder's listing), every argument plain ASCII: the built program (ZYV_STANDALONE) runs as a child
// in such places and never crashes, refuses with the name shown byte for byte where it cannot
// represent it, and writes nothing outside the folder it was given; the plug-in, loaded with such a
// HOME, the same.
#include "../support/SettingsFileFixtures.h"
#include "zyv_common/core/PluginSystemNames.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The process's own environment table, which runProgram copies for the child with HOME exchanged.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

/** Names as a system may hold them: runs of 0x80 (the first long enough to reach past a small
    block), a Latin-1 letter, a sequence cut short, an overlong form. */
const struct
{
    const char* label;
    // Kept as raw bytes in a std::string, since text classes could alter them. In the cut sequence
    // 0xe2 announces three bytes and only two are there; the overlong one spends two bytes on a
    // character that fits in one.
    std::string bytes;
} names[] = {
    { "twelve 0x80", "x" + std::string (12, '\x80') },
    { "six 0x80", "x" + std::string (6, '\x80') },
    { "Latin-1", "caf\xe9" },
    { "cut sequence", "cut\xe2\x82" },
    { "overlong", "ov\xc0\xaf" },
};

// How one child run ended and what it printed. The starting status -1 does not count as a normal
// exit, so a fork that failed is reported as a crash and not as code 0.
struct Run
{
    int status = -1;
    std::string out, err;

    // Anything but a normal exit counts, such as an end by a signal.
    bool crashed() const { return ! WIFEXITED (status); }
    // Gives -1 when there is no exit code, a value no real exit can have (they run from 0 to 255).
    int code() const { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }
};

// Reads until the end of the file. A read interrupted by a signal is repeated; any other error
// ends the loop with the text gathered so far.
std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read (fd, buffer, sizeof (buffer))) != 0;)
    {
        if (got > 0)
            text.append (buffer, static_cast<size_t> (got));
        else if (errno != EINTR)
            break;
    }
    return text;
}

/** Runs the program in folder with HOME set to home (bytes as they are), standard output and error kept. */
Run runProgram (const std::string& program, const std::string& folder, const std::string& home, const std::vector<std::string>& arguments)
{
    // The process id keeps test processes that run at the same time from sharing an output file.
    fs::path outFile = fs::temp_directory_path() / ("zyv-names-out-" + std::to_string (::getpid()));
    fs::path errFile = outFile;
    errFile += ".err";

    // The strings are all in place before any pointer to them is taken below. A vector that grew
    // later would move them and leave envp pointing at freed memory.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("HOME=", 0) != 0)
            environment.emplace_back (*e);
    // The inherited entry was dropped above, matched only at the start of the string, so this is
    // the only HOME the child sees.
    environment.push_back ("HOME=" + home);

    // execve takes pointers to non-const characters. They stay valid because the caller's strings
    // outlive the call.
    std::vector<char*> argv { const_cast<char*> (program.c_str()) };
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::fflush (nullptr);
    const auto pid = ::fork();
    // The child makes only plain system calls, everything it needs having been built before the
    // fork. With several threads in the parent, a lock held by another one, the allocator's for
    // instance, would stay locked here.
    if (pid == 0)
    {
        const int out = ::open (outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open (errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Codes 120 and 121 mark a failed set-up and a failed start. The tests expect 0 or 2, so
        // neither passes for an answer from the program.
        if (out < 0 || err < 0 || ::dup2 (out, STDOUT_FILENO) < 0 || ::dup2 (err, STDERR_FILENO) < 0 || ::chdir (folder.c_str()) != 0)
            ::_exit (120);
        ::execve (program.c_str(), argv.data(), envp.data());
        ::_exit (121);
    }

    Run run;
    // A signal can interrupt the wait, which is then repeated. Without a child there is nothing to
    // wait for and the status stays -1.
    while (pid > 0 && ::waitpid (pid, &run.status, 0) < 0 && errno == EINTR) {}

    for (const auto& [file, text] : { std::pair<fs::path*, std::string*> { &outFile, &run.out }, std::pair<fs::path*, std::string*> { &errFile, &run.err } })
    {
        // Read only after the child has ended, so its output is complete. A file that could not be
        // opened leaves the text empty.
        const int fd = ::open (file->c_str(), O_RDONLY);
        if (fd >= 0)
        {
            *text = readAll (fd);
            ::close (fd);
        }
        fs::remove (*file);
    }

    return run;
}

/** Every entry below a folder, with a regular file's content; a home's .cache (the desktop
    libraries', dconf's) is not the program's. */
std::map<std::string, std::string> snapshot (const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator (root); it != fs::recursive_directory_iterator(); ++it)
    {
        const auto& entry = *it;
        const auto& path = entry.path();
        if (path.filename() == ".cache")
        {
            // The iterator would otherwise enter the folder on its next step, even though the
            // entry itself is skipped.
            it.disable_recursion_pending();
            continue;
        }
        // The link is asked about first because is_directory follows links. Recording the link's
        // own text also works for one whose target does not exist.
        std::string content = entry.is_symlink() ? "link:" + fs::read_symlink (path).string() : entry.is_directory() ? "folder" : "";
        if (entry.is_regular_file() && ! entry.is_symlink())
        {
            std::ifstream in (path, std::ios::binary);
            content.assign (std::istreambuf_iterator<char> (in), {});
        }
        entries[fs::relative (path, root).string()] = content;
    }
    return entries;
}

/** What differs between two snapshots, for a message. */
std::string changes (const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    // An empty text means that nothing differs, which is what the tests compare with. Names go
    // through showNameBytes because they may not be UTF-8.
    std::string text;
    // A name declared in the first condition is still in scope in the else branch, so the entry
    // found is compared without a second search.
    for (const auto& [name, content] : after)
        if (auto it = before.find (name); it == before.end())
            text += " new: " + showNameBytes (name.c_str());
        else if (it->second != content)
            text += " changed: " + showNameBytes (name.c_str());
    // The first pass cannot see names that are missing afterwards, so they need a pass of their
    // own over the earlier snapshot.
    for (const auto& [name, content] : before)
        if (after.count (name) == 0)
            text += " gone: " + showNameBytes (name.c_str());
    return text;
}

/** Waits until no child of this process still runs. The framework asks the desktop's theme through
    a child process that it stops waiting for after 200 ms; on a loaded machine that child still
    makes its cache folder in the HOME it was given (and so the folder itself) afterwards. */
void waitForChildProcesses()
{
    // A child that never ends must not hang the test; after a minute the function returns although
    // it still runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    for (;;)
    {
        bool running = false;

        // Linux lists children under the thread that created them, so the list of every thread has
        // to be read.
        for (const auto& task : fs::directory_iterator ("/proc/self/task"))
        {
            std::ifstream children (task.path() / "children");

            for (long pid = 0; children >> pid;)
            {
                std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
                std::string line;
                std::getline (stat, line);
                // The state letter follows the last closing bracket, because a program's name may
                // contain brackets itself. In "41 (sh) Z 7" the bracket is at index 6 and the Z at
                // 8.
                const auto close = line.rfind (')');
                // A child in state Z has ended and can write nothing more, so it does not count.
                // One that vanished before its file was read gives an empty line and does not
                // count either.
                running = running || (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z');
            }
        }

        if (! running || std::chrono::steady_clock::now() > deadline)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// Gives each test a folder of its own under /tmp with a short sound file and an empty, plainly
// named home. The tests add the odd names themselves, and taking a snapshot of root shows whatever
// the program wrote there.
class SystemNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = juce::SystemStats::getEnvironmentVariable ("ZYV_STANDALONE", {}).toStdString();
        if (program.empty())
            GTEST_SKIP() << "ZYV_STANDALONE does not name the built application";

        // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the
        // X characters.
        char pattern[] = "/tmp/zyv-names-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        root = pattern;
        wav = (root / "t.wav").string();
        writeTone (wav);
        fs::create_directories (root / "home");
    }

    void TearDown() override
    {
        // Also runs after SetUp has skipped or failed, when root may still be empty.
        if (! root.empty())
            fs::remove_all (root);
    }

    // One second of stereo at 48 kHz and 16 bits, the same quiet sine in both channels. A step of
    // 0.13 radians per sample is about 0.13 * 48000 / 6.283 = 993 Hz.
    static void writeTone (const std::string& path)
    {
        juce::AudioBuffer<float> buffer (2, 48000);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.1f * std::sin (0.13f * static_cast<float> (i)));
        juce::WavAudioFormat format;
        // The writer owns the stream from here on; its destructor, at the end of the function,
        // completes the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (juce::File (path)), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    std::string home() const { return (root / "home").string(); }

    std::string program;
    fs::path root;
    std::string wav;
};
} // namespace

TEST_F (SystemNames, AWorkingFolderNotUtf8IsRefusedNamedAndNothingIsWritten)
{
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.label);
        const auto folder = root / name.bytes;
        fs::create_directory (folder);
        // Taken after the odd folder is made, so only what the program does can show as a change.
        const auto before = snapshot (root);

        // The report's path is relative, so the program needs its working folder to place it; HOME
        // is the plain one here.
        const auto run = runProgram (program, folder.string(), home(), { "--check-file=" + wav, "--check-json=r.json" });

        // Stops the test at once, since the exit code and messages of a crashed run say nothing.
        ASSERT_FALSE (run.crashed()) << run.err;
        EXPECT_EQ (run.code(), 2) << run.err;
        EXPECT_NE (run.err.find ("working folder is not UTF-8 text: " + showNameBytes (folder.c_str())), std::string::npos) << run.err;
        EXPECT_EQ (changes (before, snapshot (root)), "");
        fs::remove_all (folder);
    }
}

TEST_F (SystemNames, AHomeNotUtf8IsRefusedNamedAndNothingIsWritten)
{
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.label);
        const auto folder = root / name.bytes;
        fs::create_directory (folder);
        const auto before = snapshot (root);

        // Two different commands, both with absolute paths and a plain working folder, so HOME is
        // the only odd name. One snapshot serves both, because neither may change anything.
        for (const auto& arguments : { std::vector<std::string> { "--savePreset=" + (root / "p.json").string() },
                                       std::vector<std::string> { "--check-file=" + wav, "--check-json=" + (root / "r.json").string() } })
        {
            SCOPED_TRACE (arguments[0]);
            const auto run = runProgram (program, root.string(), folder.string(), arguments);

            ASSERT_FALSE (run.crashed()) << run.err;
            EXPECT_EQ (run.code(), 2) << run.err;
            EXPECT_NE (run.err.find ("home folder (HOME) is not UTF-8 text: " + showNameBytes (folder.c_str())), std::string::npos) << run.err;
            EXPECT_EQ (changes (before, snapshot (root)), "");
        }

        fs::remove_all (folder);
    }
}

TEST_F (SystemNames, AReportThroughALinkToANameNotUtf8IsRefusedAndTheTargetKept)
{
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.label);
        const auto folder = root / "links";
        fs::create_directory (folder);
        // The link holds this bare name, which is resolved against the link's own folder and so
        // leads to folder / target.
        const auto target = "rep-" + name.bytes + ".json";

        for (const bool targetExists : { true, false })
        {
            SCOPED_TRACE (targetExists ? "target exists" : "no target yet");
            if (targetExists)
                std::ofstream (folder / target) << "old";
            // The argument itself is harmless ASCII; the odd bytes only come up when the link is
            // followed.
            fs::create_symlink (target, folder / "rep.json");
            const auto before = snapshot (root);

            const auto run = runProgram (program, folder.string(), home(), { "--check-file=" + wav, "--check-json=rep.json" });

            ASSERT_FALSE (run.crashed()) << run.err;
            EXPECT_EQ (run.code(), 2) << run.err;
            // Without a target the wording is left open: only the exit code and the untouched
            // folder are checked.
            if (targetExists)
            {
                EXPECT_NE (run.err.find ("not UTF-8 text: " + showNameBytes ((folder / target).c_str())), std::string::npos) << run.err;
            }
            EXPECT_EQ (changes (before, snapshot (root)), "");
            // The link has to go before the second round, as create_symlink throws when the name
            // is taken.
            fs::remove_all (folder);
            fs::create_directory (folder);
        }

        fs::remove_all (folder);
    }
}

TEST_F (SystemNames, ASettingsFolderListingNamesNotUtf8IsReadPastThem)
{
    // A damaged settings file makes the start list its kept copies beside it; the odd names stay as they are.
    const auto config = root / "home" / ".config";
    fs::create_directories (config);
    const std::string settings = "ZYV Kavrel.global.settings";

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.label);
        // Ends inside a tag, so the file cannot be parsed as XML and is treated as damaged.
        std::ofstream (config / settings) << "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"broken\"";
        // This name and the next put the odd bytes once at the end, like a kept copy's, and once
        // in the middle, like a temporary file's.
        std::ofstream (config / (settings + ".damaged-" + name.bytes)) << "odd";
        std::ofstream (config / ("." + name.bytes + "_temp1a2b.settings")) << "odd";

        const auto run = runProgram (program, root.string(), home(), { "--savePreset=" + (root / "p.json").string() });

        ASSERT_FALSE (run.crashed()) << run.err;
        // Unlike an odd HOME or working folder, odd neighbours must not stop the command, so it
        // has to succeed.
        EXPECT_EQ (run.code(), 0) << run.err;
        const auto after = snapshot (config);
        // at() throws when the name is gone, which fails the test just as a changed content does.
        EXPECT_EQ (after.at (settings + ".damaged-" + name.bytes), "odd");
        EXPECT_EQ (after.at ("." + name.bytes + "_temp1a2b.settings"), "odd");
        // Clears whatever the run left in the folder, so the next name starts from its own three
        // files.
        fs::remove_all (config);
        fs::create_directories (config);
    }
}

// As a host loads the plug-in: the settings are read at load and saved when a preset is.
TEST (SystemNamesPlugin, AHomeNotUtf8AtLoadIsNamedAndNothingIsWritten)
{
    char pattern[] = "/tmp/zyv-names-plugin-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const fs::path root (pattern);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string previousHome (std::getenv ("HOME"));

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.label);
        const auto home = root / name.bytes;
        fs::create_directory (home);
        const auto before = snapshot (root);
        ASSERT_EQ (::setenv ("HOME", home.c_str(), 1), 0);
        const auto named = "home folder (HOME) is not UTF-8 text: " + showNameBytes (home.c_str());
        {
            // The processor lives in its own block, so anything it does on destruction still
            // happens under the odd HOME and before the snapshots are compared.
            LoudnessAudioProcessor processor ("ZYVTest");
            auto& engine = processor.getLoudness();
            EXPECT_NE (engine.getSettingsNotice().toStdString().find (named), std::string::npos) << engine.getSettingsNotice();

            // Adds a user preset first, so that the save has a real change to write and its
            // failure is not for want of one.
            engine.setJsonSlot (LoudnessGlobals::presetsSlot,
                                SettingsFileFixtures::withUserPreset (engine.getJsonSlot (LoudnessGlobals::presetsSlot), "Mine"));
            // The load and the save report separately: the notice came from the constructor, while
            // the save must return false and name the folder in its own error.
            EXPECT_FALSE (engine.saveGlobalSettings());
            EXPECT_NE (engine.getLastSaveError().toStdString().find (named), std::string::npos) << engine.getLastSaveError();
        }
        ASSERT_EQ (::setenv ("HOME", previousHome.c_str(), 1), 0);
        // Has to come before the snapshot: a child still running could add files after the
        // comparison, or while the folder is being removed.
        waitForChildProcesses();
        EXPECT_EQ (changes (before, snapshot (root)), "");
        fs::remove_all (home);
    }

    fs::remove_all (root);
}

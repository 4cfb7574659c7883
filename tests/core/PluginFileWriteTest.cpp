// The one rule every written file follows: what is refused keeps its bytes, mode and kind and the
// refusal says why; what is replaced keeps its mode and owner.
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    juce::File folder = juce::File::createTempFile ("zyv-write-rule");
};

const juce::MemoryBlock wavBytes ("RIFF\x04\0\0\0WAVEfmt ", 16);
const juce::MemoryBlock videoBytes ("\x1a\x45\xdf\xa3video", 9);
const juce::MemoryBlock pngBytes ("\x89PNG\r\n\x1a\nimage", 13);
const juce::MemoryBlock stateBytes ("VC2!state", 9);
const juce::MemoryBlock textBytes ("a user's notes\n", 15);
const juce::MemoryBlock jsonBytes ("[{\"name\": \"old\"}]", 17);
const juce::MemoryBlock binaryBytes ("PK\x03\x04\0\0zip", 9);

struct Snapshot
{
    bool exists = false;
    mode_t mode = 0; // type and permissions, as lstat gives them
    juce::MemoryBlock bytes;

    static Snapshot of (const juce::File& file)
    {
        Snapshot s;
        struct stat info {};
        s.exists = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        s.mode = info.st_mode;
        if (s.exists && S_ISREG (info.st_mode))
            file.loadFileAsData (s.bytes);
        return s;
    }

    bool operator== (const Snapshot& o) const { return exists == o.exists && mode == o.mode && bytes == o.bytes; }
};

bool make (const juce::File& file, const juce::MemoryBlock& bytes, mode_t mode = 0644)
{
    return file.replaceWithData (bytes.getData(), bytes.getSize()) && ::chmod (file.getFullPathName().toRawUTF8(), mode) == 0;
}
} // namespace

TEST (FileWriteRule, EachKindRefusesWhatItMayNotReplaceAndLeavesItAsItWas)
{
    struct Case
    {
        const char* what;
        const PluginDocumentKind& kind;
        std::function<bool (TempFolder&, const juce::File&)> setUp; // makes the target (and what it names)
        const char* refusal;                                        // "" when the write goes ahead
    };

    const auto file = [] (const juce::MemoryBlock& bytes, mode_t mode = 0644) {
        return [bytes, mode] (TempFolder&, const juce::File& target) { return make (target, bytes, mode); };
    };
    const auto linkTo = [] (const juce::MemoryBlock& bytes) {
        return [bytes] (TempFolder& t, const juce::File& target) { return make (t / "named", bytes) && (t / "named").createSymbolicLink (target, true); };
    };
    const auto fifo = [] (TempFolder&, const juce::File& target) { return ::mkfifo (target.getFullPathName().toRawUTF8(), 0600) == 0; };
    const auto folder = [] (TempFolder&, const juce::File& target) { return target.createDirectory().wasOk(); };
    const auto dangling = [] (TempFolder& t, const juce::File& target) { return (t / "gone").createSymbolicLink (target, true); };
    const auto nothing = [] (TempFolder&, const juce::File&) { return true; };
    const auto empty = [] (TempFolder&, const juce::File& target) { return target.create().wasOk(); };

    const Case cases[] = {
        { "video: nothing there", PluginDocumentKind::video, nothing, "" },
        { "video: an empty file", PluginDocumentKind::video, empty, "" },
        { "video: an older video", PluginDocumentKind::video, file (videoBytes), "" },
        { "video: a link to a user's document", PluginDocumentKind::video, linkTo (textBytes), "it is a link; name the file it points to" },
        { "video: a link to a video", PluginDocumentKind::video, linkTo (videoBytes), "it is a link; name the file it points to" },
        { "video: a FIFO", PluginDocumentKind::video, fifo, "it is a device or pipe" },
        { "video: a folder", PluginDocumentKind::video, folder, "it is a folder" },
        { "video: a user's document", PluginDocumentKind::video, file (textBytes), "it exists and is not a Matroska video" },
        { "video: a write-protected video", PluginDocumentKind::video, file (videoBytes, 0444), "it is write-protected" },
        { "screenshot: a document", PluginDocumentKind::png, file (textBytes), "it exists and is not a PNG image" },
        { "screenshot: an older one", PluginDocumentKind::png, file (pngBytes), "" },
        { "WAV: a video", PluginDocumentKind::wav, file (videoBytes), "it exists and is not a WAV file" },
        { "WAV: a write-protected WAV", PluginDocumentKind::wav, file (wavBytes, 0444), "it is write-protected" },
        { "report: a text file", PluginDocumentKind::report, file (textBytes), "" },
        { "report: a link to a text file", PluginDocumentKind::report, linkTo (textBytes), "" },
        { "report: a link to a binary document", PluginDocumentKind::report, linkTo (binaryBytes), "it exists and is not a text file" },
        { "report: a link to nowhere", PluginDocumentKind::report, dangling, "it is a link to nowhere" },
        { "report: a FIFO nobody reads", PluginDocumentKind::report, fifo, "it is a pipe nobody reads" },
        { "report: a folder", PluginDocumentKind::report, folder, "it is a folder" },
        { "report: write-protected", PluginDocumentKind::report, file (textBytes, 0444), "it is write-protected" },
        { "state: an older state", PluginDocumentKind::state, file (stateBytes), "" },
        { "state: a link to a document", PluginDocumentKind::state, linkTo (textBytes), "it exists and is not a saved state" },
        { "state: write-protected", PluginDocumentKind::state, file (stateBytes, 0400), "it is write-protected" },
        { "preset export: an older export", PluginDocumentKind::jsonText, file (jsonBytes), "" },
        { "preset export: notes", PluginDocumentKind::jsonText, file (textBytes), "it exists and is not a JSON text file" },
        { "preset export: a FIFO", PluginDocumentKind::jsonText, fifo, "it is a device or pipe" },
        { "snapshot export: an older export", PluginDocumentKind::xmlText, file (juce::MemoryBlock ("<Snapshots/>", 12)), "" },
        { "snapshot export: notes", PluginDocumentKind::xmlText, file (textBytes), "it exists and is not an XML text file" },
        { "settings: a write-protected file", PluginDocumentKind::userFile, file (textBytes, 0444), "it is write-protected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto target = temp / "target";
        ASSERT_TRUE (c.setUp (temp, target));
        const auto before = Snapshot::of (target), beforeNamed = Snapshot::of (temp / "named");

        const auto result = writeDocument (target, "new", 3, c.kind);

        if (*c.refusal == 0)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            const auto written = target.isSymbolicLink() ? temp / "named" : target;
            EXPECT_EQ (written.loadFileAsString(), "new");
            EXPECT_EQ (Snapshot::of (target).mode & S_IFMT, before.exists ? before.mode & S_IFMT : S_IFREG);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "The file \"" + target.getFullPathName() + "\" is not written: " + c.refusal + ".");
            EXPECT_TRUE (Snapshot::of (target) == before);
            EXPECT_TRUE (Snapshot::of (temp / "named") == beforeNamed);
            // Asked beforehand, the rule says the same; a pipe's reader is found out only by opening it.
            const juce::String asked (c.refusal);
            EXPECT_EQ (whyNotWritable (target, c.kind), asked == "it is a pipe nobody reads" ? juce::String() : asked);
        }

        // Nothing is left beside the target.
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                   temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"));
    }
}

TEST (FileWriteRule, AReplacedFileKeepsItsModeAndOwner)
{
    using Write = std::function<juce::String (const juce::File&)>;
    const std::pair<const char*, Write> writers[] {
        { "writeDocument", [] (const juce::File& f) { return writeDocument (f, "VC2!new", 7, PluginDocumentKind::state).getErrorMessage(); } },
        { "replaceUserFile", [] (const juce::File& f) { return replaceUserFile (f, "VC2!new", 7).getErrorMessage(); } },
        { "moveDocumentIntoPlace", [] (const juce::File& f) {
              const auto finished = f.getSiblingFile (".finished");
              finished.replaceWithText ("VC2!new");
              return moveDocumentIntoPlace (finished, f, PluginDocumentKind::state); } },
    };

    for (const auto& [name, write] : writers)
        for (const mode_t mode : { mode_t { 0600 }, mode_t { 0640 }, mode_t { 0664 }, mode_t { 0755 } })
        {
            SCOPED_TRACE (juce::String (name) + " over mode " + juce::String::toHexString (static_cast<int> (mode)));
            TempFolder temp;
            const auto target = temp / "private.state";
            ASSERT_TRUE (make (target, stateBytes, mode));

            // Run as root, the file is given to another user first: the replacement must give it back.
            const bool asRoot = ::geteuid() == 0;
            if (asRoot)
            {
                ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), 4321, 4322), 0);
            }

            EXPECT_EQ (write (target), "");
            struct stat info {};
            ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (info.st_mode & 07777, mode);
            EXPECT_EQ (target.loadFileAsString(), "VC2!new");
            if (asRoot)
            {
                EXPECT_EQ (info.st_uid, 4321u);
                EXPECT_EQ (info.st_gid, 4322u);
            }
        }
}

TEST (FileWriteRule, ALinkSwappedBetweenCheckAndWriteIsNeverWrittenThrough)
{
    // Another program swaps the name between a file the rule takes and one it refuses; whatever
    // the name holds when the rule looks, only what it judged is ever written.
    struct Case
    {
        const char* what;
        const PluginDocumentKind& kind;
        juce::MemoryBlock allowed;
        bool allowedIsLink; // the name alternates between two links, or between a file and a link
    };
    const Case cases[] {
        { "report through a link: a text file or a binary document", PluginDocumentKind::report, textBytes, true },
        { "preset export through a link: an older export or notes", PluginDocumentKind::jsonText, jsonBytes, true },
        { "WAV, which takes no link: a WAV file or a link to a binary document", PluginDocumentKind::wav, wavBytes, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto target = temp / "target", allowed = temp / "allowed", refused = temp / "refused";
        ASSERT_TRUE (make (allowed, c.allowed));
        ASSERT_TRUE (make (refused, binaryBytes));
        ASSERT_TRUE ((c.allowedIsLink ? allowed.createSymbolicLink (target, true) : make (target, c.allowed)));
        const auto refusedBefore = Snapshot::of (refused);

        // The swapper puts a ready entry over the name in one rename, so the name is never missing.
        std::atomic<bool> stop { false };
        std::atomic<int> swaps { 0 };
        std::thread swapper ([&] {
            const auto spare = (temp / "spare").getFullPathName();
            for (bool toRefused = true; ! stop; toRefused = ! toRefused)
            {
                ::unlink (spare.toRawUTF8());
                const bool ready = toRefused || c.allowedIsLink
                                       ? ::symlink ((toRefused ? refused : allowed).getFullPathName().toRawUTF8(), spare.toRawUTF8()) == 0
                                       : make (temp / "spare", c.allowed);
                if (ready && ::rename (spare.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                    ++swaps;
            }
        });

        int written = 0, refusals = 0, throughToRefused = 0;
        const juce::MemoryBlock next (c.allowed.getData(), c.allowed.getSize()); // a document of the kind
        while (swaps < 2000 && written + refusals < 200000)
        {
            const auto result = writeDocument (target, next.getData(), next.getSize(), c.kind);
            (result.wasOk() ? written : refusals) += 1;
            if (! (Snapshot::of (refused) == refusedBefore))
            {
                ++throughToRefused;
                ASSERT_TRUE (make (refused, binaryBytes));
            }
        }
        stop = true;
        swapper.join();

        std::printf ("[ figures  ] %s: %d swaps, %d writes, %d refusals, %d written through to the refused file\n", c.what,
                     swaps.load(), written, refusals, throughToRefused);
        EXPECT_GE (swaps.load(), 200);
        EXPECT_GT (written, 0);
        EXPECT_GT (refusals, 0);
        EXPECT_EQ (throughToRefused, 0);
        EXPECT_TRUE (Snapshot::of (refused) == refusedBefore);
        // No copy is left behind.
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                   temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"));
    }
}

TEST (FileWriteRule, AUsersFileOfAGroupTheUserIsNotInIsWrittenAndKeepsItsMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a file of another group is made, then written by a user in a child process";

    // User 4321 owns the folder and the file; the file's group 4322 is given to the user only in
    // the second case. The copy keeps the mode, and the group where the system lets the user give it.
    constexpr uid_t user = 4321;
    constexpr gid_t own = 4321, other = 4322;

    using Write = std::function<juce::String (const juce::File&)>;
    const std::pair<const char*, Write> writers[] {
        { "writeDocument", [] (const juce::File& f) { return writeDocument (f, "VC2!new", 7, PluginDocumentKind::state).getErrorMessage(); } },
        { "moveDocumentIntoPlace", [] (const juce::File& f) {
              const auto finished = f.getSiblingFile (".finished");
              return finished.replaceWithText ("VC2!new") ? moveDocumentIntoPlace (finished, f, PluginDocumentKind::state)
                                                          : juce::String ("no finished copy"); } },
    };

    for (const auto& [name, write] : writers)
        for (const bool inGroup : { false, true })
        {
            SCOPED_TRACE (juce::String (name) + (inGroup ? ": the user is in the file's group" : ": the user is not in the file's group"));
            TempFolder temp;
            const auto target = temp / "shared.state";
            ASSERT_TRUE (make (target, stateBytes, 0640));
            ASSERT_EQ (::chown (temp.folder.getFullPathName().toRawUTF8(), user, own), 0);
            ASSERT_EQ (::chmod (temp.folder.getFullPathName().toRawUTF8(), 0755), 0);
            ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), user, other), 0);

            const auto pid = ::fork();
            ASSERT_GE (pid, 0);
            if (pid == 0)
            {
                const gid_t groups[] { other };
                if (::setgroups (inGroup ? 1 : 0, groups) != 0 || ::setgid (own) != 0 || ::setuid (user) != 0)
                    ::_exit (3);
                const auto error = write (target);
                if (error.isNotEmpty())
                    std::fprintf (stderr, "%s\n", error.toRawUTF8());
                ::_exit (error.isEmpty() ? 0 : 1);
            }

            int status = 0;
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            ASSERT_TRUE (WIFEXITED (status));
            EXPECT_EQ (WEXITSTATUS (status), 0);

            struct stat info {};
            ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (target.loadFileAsString(), "VC2!new");
            EXPECT_EQ (info.st_mode & 07777, 0640u);
            EXPECT_EQ (info.st_uid, user);
            EXPECT_EQ (info.st_gid, inGroup ? other : own);
        }
}

// The one rule every written file follows: what is refused keeps its bytes, mode and kind and the
// refusal says why; what is replaced keeps its mode and owner.
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginNameCase.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

namespace
{
// Owns one folder on disk for the length of a scope. The folder member's initialiser picks an
// unused name before the constructor body creates it, and the destructor deletes the whole tree. A
// copy would delete the same folder a second time, so the helpers take this by reference.
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    // The name may hold slashes, as in temp / "sub/r.json", and nothing is created by asking for
    // it.
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }
    juce::File folder = juce::File::createTempFile ("zyv-write-rule");
};

// Each sample starts with the bytes its kind is recognised by. The lengths are given by hand
// because some samples hold zero bytes, where a C string would end: "RIFF", four size bytes,
// "WAVE" and "fmt " make 16. Change a literal and its length must change with it.
const juce::MemoryBlock wavBytes ("RIFF\x04\0\0\0WAVEfmt ", 16);
const juce::MemoryBlock videoBytes ("\x1a\x45\xdf\xa3video", 9);
const juce::MemoryBlock pngBytes ("\x89PNG\r\n\x1a\nimage", 13);
const juce::MemoryBlock stateBytes ("VC2!state", 9);
const juce::MemoryBlock textBytes ("a user's notes\n", 15);
const juce::MemoryBlock jsonBytes ("[{\"name\": \"old\"}]", 17);
// The zero bytes are what keep this from passing as text, so it serves as the document that the
// report, JSON and WAV kinds must refuse.
const juce::MemoryBlock binaryBytes ("PK\x03\x04\0\0zip", 9);

// What is at a name at one moment, to be compared before and after a write. A link is recorded as
// the link itself, without its target, so a test that cares about the file behind it takes a
// second snapshot of that file.
struct Snapshot
{
    bool exists = false;
    mode_t mode = 0; // type and permissions, as lstat gives them
    juce::MemoryBlock bytes;

    static Snapshot of (const juce::File& file)
    {
        Snapshot s;
        // Zeroed first, so that when lstat fails the mode is 0 and two snapshots of a missing name
        // compare equal.
        struct stat info {};
        s.exists = ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
        s.mode = info.st_mode;
        // Contents are read from regular files alone: opening a FIFO nobody writes to would block
        // the test, and a link would give the bytes of the file it names.
        if (s.exists && S_ISREG (info.st_mode))
            file.loadFileAsData (s.bytes);
        return s;
    }

    bool operator== (const Snapshot& o) const { return exists == o.exists && mode == o.mode && bytes == o.bytes; }
};

// Sets the mode with chmod after writing, so that the process's umask has no say in it. Callers
// that also change the owner do so afterwards, since writing the file anew could undo that.
bool make (const juce::File& file, const juce::MemoryBlock& bytes, mode_t mode = 0644)
{
    return file.replaceWithData (bytes.getData(), bytes.getSize()) && ::chmod (file.getFullPathName().toRawUTF8(), mode) == 0;
}

/** Names in the folder that a listing of visible names leaves out: copies left behind. */
int hiddenEntries (const juce::File& folder)
{
    // All entries minus the visible ones. With "target" and ".target_temp" in the folder that is 2
    // - 1 = 1, and a folder without leftovers gives 0.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*")
           - folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*");
}

/** From here on, every change of a file's mode made by the calling thread fails with the error,
    as on a file system that holds no modes (a FAT folder through FUSE answers ENOSYS). */
bool failModeChangesOnThisThread (int error)
{
    // The jumps count the instructions to skip. A match on fchmod skips 2 and a match on fchmodat
    // skips 1, and both land on the last line, which returns the error without running the call.
    // Everything else falls through to the allow line. An instruction added in between needs both
    // counts adjusted.
    sock_filter filter[] {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned> (offsetof (seccomp_data, nr))),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned> (error) & SECCOMP_RET_DATA)),
    };
    sock_fprog program { static_cast<unsigned short> (std::size (filter)), filter };
    // The kernel takes a filter from an unprivileged process only after no-new-privileges is set,
    // hence the order. Neither setting can be taken back, which is why the caller uses a thread
    // that ends soon after.
    return ::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

/** Runs the call on a thread of its own whose mode changes fail with the error; false when the
    system cannot filter them. */
template <typename Call>
bool withModeChangesFailing (int error, Call&& call)
{
    // Written by the worker and read after the join, so it needs no lock. It stays false when the
    // filter was not installed, and then the call has not run at all.
    bool filtered = false;
    std::thread worker ([&] {
        filtered = failModeChangesOnThisThread (error);
        if (filtered)
            call();
    });
    worker.join();
    return filtered;
}
} // namespace

// Walks a table of kind, existing target and expected reason. An empty reason means the write must
// go through. Otherwise the target and the file it may link to must be exactly as before, and the
// advance question must give the same reason as the write.
TEST (FileWriteRule, EachKindRefusesWhatItMayNotReplaceAndLeavesItAsItWas)
{
    struct Case
    {
        const char* what;
        const PluginDocumentKind& kind;
        std::function<bool (TempFolder&, const juce::File&)> setUp; // makes the target (and what it names)
        const char* refusal;                                        // "" when the write goes ahead
    };

    // These helpers return the set-up function for a table row. They capture the bytes by value
    // because the function runs long after the argument is gone: the "<Snapshots/>" block, for
    // one, is a temporary in its row.
    const auto file = [] (const juce::MemoryBlock& bytes, mode_t mode = 0644) {
        return [bytes, mode] (TempFolder&, const juce::File& target) { return make (target, bytes, mode); };
    };
    const auto linkTo = [] (const juce::MemoryBlock& bytes) {
        // createSymbolicLink is called on the file pointed to and takes the link to create, so
        // "target" becomes the link and "named" the real file.
        return [bytes] (TempFolder& t, const juce::File& target) { return make (t / "named", bytes) && (t / "named").createSymbolicLink (target, true); };
    };
    // No test opens the reading end, so a report, which may go to a pipe, has to be refused for
    // want of a reader rather than wait for one.
    const auto fifo = [] (TempFolder&, const juce::File& target) { return ::mkfifo (target.getFullPathName().toRawUTF8(), 0600) == 0; };
    const auto folder = [] (TempFolder&, const juce::File& target) { return target.createDirectory().wasOk(); };
    const auto dangling = [] (TempFolder& t, const juce::File& target) { return (t / "gone").createSymbolicLink (target, true); };
    const auto nothing = [] (TempFolder&, const juce::File&) { return true; };
    const auto empty = [] (TempFolder&, const juce::File& target) { return target.create().wasOk(); };

    // Rows come in groups that show where kinds differ: a video refuses a link even to another
    // video, while a report follows one and judges the file behind it. No row is skipped for root,
    // so "write-protected" has to hold for root too, whom the system itself would let write.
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
        // In rows without a link "named" does not exist. Its snapshot is then the empty one, and
        // the later comparison also shows that no such file was made.
        const auto before = Snapshot::of (target), beforeNamed = Snapshot::of (temp / "named");

        // "new" is not a valid video, image or state, yet it is written in the rows that allow it:
        // the rule judges what is already at the name, not the bytes that come in.
        const auto result = writeDocument (target, "new", 3, c.kind);

        if (*c.refusal == 0)
        {
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            // When the target is a link the new text must be in the file it names.
            const auto written = target.isSymbolicLink() ? temp / "named" : target;
            EXPECT_EQ (written.loadFileAsString(), "new");
            // Compares the type bits alone: a link must still be a link after the write, and a
            // name that held nothing must now hold a regular file.
            EXPECT_EQ (Snapshot::of (target).mode & S_IFMT, before.exists ? before.mode & S_IFMT : S_IFREG);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "The file \"" + target.getFullPathName() + "\" is not written: " + c.refusal + ".");
            EXPECT_TRUE (Snapshot::of (target) == before);
            EXPECT_TRUE (Snapshot::of (temp / "named") == beforeNamed);
            // Asked beforehand, the rule says the same; a pipe's reader is found out only by opening it.
            const juce::String asked (c.refusal);
            // whyNotWritable gives the bare reason, without the sentence and full stop that
            // writeDocument puts around it, and an empty string when it has no objection.
            EXPECT_EQ (whyNotWritable (target, c.kind), asked == "it is a pipe nobody reads" ? juce::String() : asked);
        }

        // Nothing is left beside the target.
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
                   temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"));
    }
}

// Runs three ways of replacing a file over the same modes. Each is wrapped to return an empty
// string on success, so one loop can check them all.
TEST (FileWriteRule, AReplacedFileKeepsItsModeAndOwner)
{
    using Write = std::function<juce::String (const juce::File&)>;
    const std::pair<const char*, Write> writers[] {
        { "writeDocument", [] (const juce::File& f) { return writeDocument (f, "VC2!new", 7, PluginDocumentKind::state).getErrorMessage(); } },
        { "replaceUserFile", [] (const juce::File& f) { return replaceUserFile (f, "VC2!new", 7).getErrorMessage(); } },
        { "moveDocumentIntoPlace", [] (const juce::File& f) {
              // The finished copy is a sibling of the target, so both lie in the same folder.
              const auto finished = f.getSiblingFile (".finished");
              finished.replaceWithText ("VC2!new");
              return moveDocumentIntoPlace (finished, f, PluginDocumentKind::state); } },
    };

    // The modes are chosen so that neither a private default nor the umask gives them all by
    // chance. A new file asked for as 0664 under umask 022 would come out as 0644, for example.
    for (const auto& [name, write] : writers)
        for (const mode_t mode : { mode_t { 0600 }, mode_t { 0640 }, mode_t { 0664 }, mode_t { 0755 } })
        {
            // The mode appears in hexadecimal in a failure's trace: 0640 is shown as 1a0 and 0755
            // as 1ed.
            SCOPED_TRACE (juce::String (name) + " over mode " + juce::String::toHexString (static_cast<int> (mode)));
            TempFolder temp;
            const auto target = temp / "private.state";
            ASSERT_TRUE (make (target, stateBytes, mode));

            // Run as root, the file is given to another user first: the replacement must give it back.
            const bool asRoot = ::geteuid() == 0;
            // Giving a file to another user takes root, so an ordinary run checks the mode alone.
            // The ids need no account on the system, as chown takes plain numbers.
            if (asRoot)
            {
                ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), 4321, 4322), 0);
            }

            EXPECT_EQ (write (target), "");
            struct stat info {};
            ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
            // Masks off the file type: 0100640 & 07777 is 0640.
            EXPECT_EQ (info.st_mode & 07777, mode);
            EXPECT_EQ (target.loadFileAsString(), "VC2!new");
            if (asRoot)
            {
                EXPECT_EQ (info.st_uid, 4321u);
                EXPECT_EQ (info.st_gid, 4322u);
            }
        }
}

// One thread keeps changing what the name leads to while this one writes to it over and over.
// After each write the refused file is compared with its first snapshot, so a single write that
// followed the wrong link is counted.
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
        // The name starts on the allowed side, as a link or a plain file according to the case.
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
                // Every other turn leads to the refused file, and that is a link in all cases. The
                // turns between restore the allowed entry, as a link or, for the WAV case, as a
                // fresh plain file.
                const bool ready = toRefused || c.allowedIsLink
                                       ? ::symlink ((toRefused ? refused : allowed).getFullPathName().toRawUTF8(), spare.toRawUTF8()) == 0
                                       : make (temp / "spare", c.allowed);
                // Only swaps that took effect are counted, because the count is the later proof
                // that the two threads really met.
                if (ready && ::rename (spare.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                    ++swaps;
            }
        });

        int written = 0, refusals = 0, throughToRefused = 0;
        // Writes the same bytes the allowed file began with. Other text, such as "new", would turn
        // the JSON file into something the rule refuses, and every later write would fail for the
        // wrong reason.
        const juce::MemoryBlock next (c.allowed.getData(), c.allowed.getSize()); // a document of the kind
        // Stops after 2000 swaps, or after 200000 attempts if the swapper gets too little
        // processor time. The check for at least 200 swaps then tells a run that tested little
        // from one that passed.
        while (swaps < 2000 && written + refusals < 200000)
        {
            const auto result = writeDocument (target, next.getData(), next.getSize(), c.kind);
            (result.wasOk() ? written : refusals) += 1;
            if (! (Snapshot::of (refused) == refusedBefore))
            {
                // The refused file is put back as it was, so that the next round is judged by
                // itself and one slip is not counted again and again.
                ++throughToRefused;
                ASSERT_TRUE (make (refused, binaryBytes));
            }
        }
        // The swapper uses this scope's variables by reference, so it has to end before they do
        // and before the files are compared for the last time.
        stop = true;
        swapper.join();

        std::printf ("[ figures  ] %s: %d swaps, %d writes, %d refusals, %d written through to the refused file\n", c.what,
                     swaps.load(), written, refusals, throughToRefused);
        EXPECT_GE (swaps.load(), 200);
        // Both outcomes must occur. With no write, or no refusal, the name would have looked the
        // same each time and the race would not have been tried.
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
            // The folder goes to the user because a replacement needs the right to create and
            // rename entries in it. The target is given away last, after make has written it as
            // root.
            ASSERT_EQ (::chown (temp.folder.getFullPathName().toRawUTF8(), user, own), 0);
            ASSERT_EQ (::chmod (temp.folder.getFullPathName().toRawUTF8(), 0755), 0);
            ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), user, other), 0);

            // The ids are changed in a child, since a process that has given up root cannot take
            // it back and the remaining cases still need it.
            const auto pid = ::fork();
            ASSERT_GE (pid, 0);
            if (pid == 0)
            {
                const gid_t groups[] { other };
                // The order matters: setgroups and setgid need root, so setuid comes last. A count
                // of 0 clears the groups inherited from root. Exit code 3 marks a set-up that
                // failed, as against 1 for a write that did.
                if (::setgroups (inGroup ? 1 : 0, groups) != 0 || ::setgid (own) != 0 || ::setuid (user) != 0)
                    ::_exit (3);
                const auto error = write (target);
                // The child reports through stderr and its exit code, and leaves by _exit: a
                // normal return would run the TempFolder destructor and delete the folder the
                // parent is about to examine.
                if (error.isNotEmpty())
                    std::fprintf (stderr, "%s\n", error.toRawUTF8());
                ::_exit (error.isEmpty() ? 0 : 1);
            }

            int status = 0;
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            // A child ended by a signal has no exit status to read, so this is asserted first.
            ASSERT_TRUE (WIFEXITED (status));
            EXPECT_EQ (WEXITSTATUS (status), 0);

            struct stat info {};
            ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
            EXPECT_EQ (target.loadFileAsString(), "VC2!new");
            EXPECT_EQ (info.st_mode & 07777, 0640u);
            EXPECT_EQ (info.st_uid, user);
            // A user may hand a file to a group they belong to but to no other, so the copy ends
            // in 4322 in one case and in the user's own 4321 in the other. Neither counts as a
            // failure of the write.
            EXPECT_EQ (info.st_gid, inGroup ? other : own);
        }
}

// Makes mode changes fail with a chosen error and checks which errors the replacement puts up
// with. It goes through the copying writer and through the move of a finished file, which must
// agree.
TEST (FileWriteRule, WhereTheFileSystemHoldsNoModesTheReplacementKeepsWhatItGives)
{
    // A FAT folder through FUSE answers ENOSYS, the kernel's vfat EPERM, others EOPNOTSUPP: the
    // replacement goes ahead with the mode the file system gives. Any other failure still refuses.
    const struct { int error; const char* refusal; } cases[] {
        { ENOSYS, "" },
        { EPERM, "" },
        { EOPNOTSUPP, "" },
        { EIO, "its mode and owner could not be kept (Input/output error)" },
    };

    using Write = std::function<juce::Result (const juce::File&)>;
    const std::pair<const char*, Write> writers[] {
        { "writeDocument", [] (const juce::File& f) { return writeDocument (f, "VC2!new", 7, PluginDocumentKind::state); } },
        { "moveDocumentIntoPlace", [] (const juce::File& f) {
              // Finished privately, as an export's or a capture's file is.
              const auto finished = f.getSiblingFile (".finished");
              if (! make (finished, juce::MemoryBlock ("VC2!new", 7), 0600))
                  return juce::Result::fail ("no finished copy");
              const auto why = moveDocumentIntoPlace (finished, f, PluginDocumentKind::state);
              // The name begins with a dot, so a finished file still there after a refusal would
              // be counted by hiddenEntries below.
              finished.deleteFile();
              // Puts the bare reason into the same sentence writeDocument uses, so that one
              // expected message fits both writers.
              return why.isEmpty() ? juce::Result::ok() : juce::Result::fail ("The file \"" + f.getFullPathName() + "\" is not written: " + why + "."); } },
    };

    for (const auto& [name, write] : writers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (name) + ", a mode change failing with " + juce::String (std::strerror (c.error)));
            TempFolder temp;
            const auto target = temp / "kept.state";
            ASSERT_TRUE (make (target, stateBytes, 0644));

            // Assigned on the worker thread and read after it has been joined. The initial ok is
            // no verdict: when the filter cannot be installed the call does not run, and the test
            // is skipped before anything looks at this.
            juce::Result result = juce::Result::ok();
            if (! withModeChangesFailing (c.error, [&] { result = write (target); }))
                GTEST_SKIP() << "this system cannot filter a thread's system calls";

            if (*c.refusal == 0)
            {
                EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
                EXPECT_EQ (target.loadFileAsString(), "VC2!new");
                // The copy started private and stays so: nothing is loosened.
                struct stat info {};
                ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
                // The old file had 0644, so 0600 here shows that the replacement did not take over
                // the old mode and did not widen its own.
                EXPECT_EQ (info.st_mode & 07777, 0600u);
            }
            else
            {
                EXPECT_EQ (result.getErrorMessage(), "The file \"" + target.getFullPathName() + "\" is not written: " + c.refusal + ".");
                EXPECT_TRUE (Snapshot::of (target).bytes == stateBytes);
            }

            EXPECT_EQ (hiddenEntries (temp.folder), 0);
        }
}

// Starts two writers as close together as it can, 300 times, and compares the file with the two
// whole texts it may hold. The results are then held against what each writer was told.
TEST (FileWriteRule, TwoWritersAtOnceLeaveOneWritersWholeDocument)
{
    // Two writers of one file, row by row, started together: the file is always the whole text of
    // one of them, and that one was told it was written; the other is told the file changed (while
    // it wrote, or already while it looked). Rounds alternate between a file that exists and one
    // that does not yet.
    constexpr int rounds = 300, rows = 64;
    int mixed = 0, notTold = 0, bothWritten = 0, oneRefused = 0;

    // Must produce the same characters as the fprintf in writeRows below. If either format changes
    // alone, every round counts as mixed.
    const auto textOf = [] (int writer) {
        juce::String text;
        for (int row = 0; row < rows; ++row)
            text << "writer " << writer << ", row " << row << "\n";
        return text;
    };
    const juce::String texts[] { textOf (0), textOf (1) };

    TempFolder temp;
    const auto target = temp / "measurements.csv";

    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
            ASSERT_TRUE (target.replaceWithText ("an older measurement\n"));
        else
            target.deleteFile();

        std::atomic<int> ready { 0 };
        juce::Result results[] { juce::Result::ok(), juce::Result::ok() };
        // Each thread counts itself in and spins until the other has arrived, so that both open
        // the document at nearly the same time. Each writes its own element of results, so no lock
        // is needed.
        const auto writeRows = [&] (int writer) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();

            PluginDocumentWriter document (target, PluginDocumentKind::report);
            // The stream is null when the writer was refused at the start. finish is called all
            // the same, as it is what gives the reason.
            if (auto* stream = document.getStream())
                for (int row = 0; row < rows; ++row)
                {
                    std::fprintf (stream, "writer %d, row %d\n", writer, row);
                    // Each row on its way at once, as a long capture's rows are.
                    std::fflush (stream);
                    // Gives way after rows 0, 8, 16 and so on, eight times in 64 rows, so that the
                    // two writers interleave even on a single processor.
                    if (row % 8 == 0)
                        std::this_thread::yield();
                }
            results[writer] = document.finish();
        };

        std::thread first (writeRows, 0), second (writeRows, 1);
        first.join();
        second.join();

        const auto text = target.loadFileAsString();
        // -1 stands for anything but one writer's whole text. That includes the older measurement
        // and a missing file, so a round in which both writers were refused also counts as mixed
        // and fails the test.
        const int whose = text == texts[0] ? 0 : text == texts[1] ? 1 : -1;
        mixed += whose < 0 ? 1 : 0;
        // Counts a file that holds the text of a writer who was told it failed, which would make
        // that message untrue.
        notTold += whose >= 0 && results[whose].failed() ? 1 : 0;
        (results[0].wasOk() && results[1].wasOk() ? bothWritten : oneRefused) += 1;

        // Losing the race is allowed, but for these two reasons alone. Any other error fails the
        // test even when the file is whole.
        for (const auto& result : results)
            EXPECT_TRUE (result.wasOk() || result.getErrorMessage().endsWith ("is not written: it changed while it was written.")
                         || result.getErrorMessage().endsWith ("is not written: it changed while it was examined."))
                << result.getErrorMessage();

        ASSERT_EQ (hiddenEntries (temp.folder), 0) << "round " << round;
    }

    std::printf ("[ figures  ] %d rounds: %d mixed, %d left by a writer told it failed; %d with both written one after the other, "
                 "%d with one writer told the other came first\n", rounds, mixed, notTold, bothWritten, oneRefused);
    EXPECT_EQ (mixed, 0);
    EXPECT_EQ (notTold, 0);
}

// Covers three ways of not finishing: the writer goes out of scope without finish, the device
// refuses the bytes, and the room runs out partway. In the first and last the old file must be
// whole and no hidden copy may remain.
TEST (FileWriteRule, AWriterThatFailsOrIsAbandonedLeavesTheFileAsItWas)
{
    TempFolder temp;
    const auto target = temp / "report.csv";
    ASSERT_TRUE (make (target, textBytes));

    // Abandoned halfway (an error, a crash of the run that owns it): nothing of it is seen.
    {
        PluginDocumentWriter document (target, PluginDocumentKind::report);
        ASSERT_NE (document.getStream(), nullptr);
        std::fprintf (document.getStream(), "half a report");
        std::fflush (document.getStream());
        // Checked while the half report is flushed and the writer still open: the bytes are
        // already written, but not under the target's name.
        EXPECT_TRUE (Snapshot::of (target).bytes == textBytes);
    }
    EXPECT_TRUE (Snapshot::of (target).bytes == textBytes);
    EXPECT_EQ (hiddenEntries (temp.folder), 0);

    // A device that takes nothing: the finish says so.
    PluginDocumentWriter full (juce::File ("/dev/full"), PluginDocumentKind::report);
    ASSERT_NE (full.getStream(), nullptr);
    // The four bytes fit in the stream's buffer, so this call succeeds. The device's error shows
    // when the buffer is written out, and finish has to notice it then.
    std::fprintf (full.getStream(), "rows");
    EXPECT_EQ (full.finish().getErrorMessage(), "The file \"/dev/full\" could not be written whole (No space left on device; is the disk full?).");

    // Room that runs out halfway (a file-size limit stands in for a full disk): the old file stays whole.
    const auto pid = ::fork();
    // The size limit holds for a whole process and would also stop the other tests' files, so it
    // is set in a child.
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // By default this signal ends the process when the limit is hit. Ignored, it lets the
        // write return "File too large", which the writer can report.
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { 4096, 4096 };
        if (::setrlimit (RLIMIT_FSIZE, &limit) != 0)
            ::_exit (3);
        // One row is 22 bytes, so 1000 rows make 22000, well past the limit of 4096: the write
        // begins and then fails partway.
        const juce::String text (juce::String::repeatedString ("a row of measurements\n", 1000));
        const auto result = writeDocument (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), PluginDocumentKind::report);
        const auto expected = "The file \"" + target.getFullPathName() + "\" could not be written (File too large; is the disk full?).";
        ::_exit (result.getErrorMessage() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    EXPECT_TRUE (Snapshot::of (target).bytes == textBytes);
    EXPECT_EQ (hiddenEntries (temp.folder), 0);
}

// Builds hard links, links, linked folders and names with nothing behind them yet, then asks
// whether pairs of names lead to one file. Comparing paths as text would get many of these wrong.
TEST (FileWriteRule, TwoNamesAreOneFileWhenTheyLeadToOne)
{
    TempFolder temp;
    ASSERT_TRUE (make (temp / "a.wav", wavBytes));
    ASSERT_TRUE (make (temp / "b.wav", wavBytes));
    // Relies on a temporary folder that tells upper from lower case; where names fold, this would
    // overwrite a.wav instead of making a second file.
    ASSERT_TRUE (make (temp / "A.WAV", wavBytes));
    ASSERT_EQ (::link ((temp / "a.wav").getFullPathName().toRawUTF8(), (temp / "hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE ((temp / "a.wav").createSymbolicLink (temp / "soft.wav", true));
    // The file behind this link is not made, so the answer has to come from where the link points
    // rather than from an existing file.
    ASSERT_TRUE ((temp / "later.json").createSymbolicLink (temp / "to-later.json", true));
    ASSERT_TRUE ((temp / "sub").createDirectory());
    ASSERT_TRUE ((temp / "sub").createSymbolicLink (temp / "linked-sub", true));
    // The working directory belongs to the whole process. It is kept here and put back before the
    // folder is deleted, or later tests would run in a directory that is gone.
    const juce::File previous = juce::File::getCurrentWorkingDirectory();
    temp.folder.setAsCurrentWorkingDirectory();
    // The system keeps this as a link to the working directory, which gives every file in the
    // folder a second path with quite different text.
    const auto cwd = juce::File ("/proc/self/cwd");

    const struct
    {
        const char* what;
        juce::File a, b;
        bool same;
    } cases[] {
        { "one name", temp / "a.wav", temp / "a.wav", true },
        { "a hard link", temp / "a.wav", temp / "hard.wav", true },
        { "a link", temp / "soft.wav", temp / "a.wav", true },
        { "the working folder by another name", cwd.getChildFile ("a.wav"), temp / "a.wav", true },
        { "a file not made yet by another name", cwd.getChildFile ("new.json"), temp / "new.json", true },
        { "a link to a file not made yet", temp / "to-later.json", temp / "later.json", true },
        { "a linked folder", temp / "linked-sub/r.json", temp / "sub/r.json", true },
        { "folders not made yet below a linked one", temp / "linked-sub/x/y/r.json", temp / "sub/x/y/r.json", true },
        { "two files", temp / "a.wav", temp / "b.wav", false },
        { "a file and a name not made yet", temp / "a.wav", temp / "c.wav", false },
        { "two names not made yet", temp / "c.wav", temp / "d.wav", false },
        { "one name in two folders not made yet", temp / "x/r.json", temp / "y/r.json", false },
        { "one name in two folders", temp / "sub/a.wav", temp / "a.wav", false },
        // A folder that does not fold case (FAT's are judged in the standalone's FAT folder test).
        { "two files whose names differ only by case", temp / "a.wav", temp / "A.WAV", false },
        { "two names not made yet that differ only by case", temp / "r.json", temp / "R.json", false },
        { "folders not made yet that differ only by case", temp / "x/r.json", temp / "X/r.json", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (namesSameFile (c.a, c.b), c.same) << c.what;
        // Asked both ways round, since the answer must not depend on which name comes first, also
        // when one of the two does not exist yet.
        EXPECT_EQ (namesSameFile (c.b, c.a), c.same) << c.what;
    }

    previous.setAsCurrentWorkingDirectory();
    // Asking about names not made yet must not create them, nor the folders above them.
    EXPECT_FALSE ((temp / "later.json").exists());
    EXPECT_FALSE ((temp / "sub/x").exists());
}

// Compares the folded forms of two names with each other and not with a fixed spelling, so the
// test does not settle whether folding goes to upper or lower case.
TEST (FileWriteRule, NamesFoldToOneCaseWhateverTheLocale)
{
    const struct
    {
        const char* a;
        const char* b;
        bool same;
    } cases[] {
        { "In.Wav", "IN.WAV", true },
        { "sub/R.json", "SUB/r.JSON", true },
        { "\xc3\x89t\xc3\xa9.wav", "\xc3\xa9T\xc3\x89.WAV", true },               // É, é
        { "\xce\xa3\xce\xbf\xcf\x82", "\xcf\x83\xce\x9f\xce\xa3", true },       // final sigma meets sigma
        { "\xd0\x96.wav", "\xd0\xb6.wav", true },                             // Ж, ж
        { "\xef\xbc\xa1", "\xef\xbd\x81", true },                           // full-width A, a
        { "a.wav", "b.wav", false },
        { "[x]", "{x}", false },                                          // marks 32 apart, as letters are
        { "Stra\xc3\x9f" "e", "STRASSE", false },                            // simple mappings only
    };

    for (const auto& c : cases)
    {
        const auto a = juce::String::fromUTF8 (c.a), b = juce::String::fromUTF8 (c.b);
        EXPECT_EQ (foldLetterCase (a) == foldLetterCase (b), c.same) << c.a << " / " << c.b;
    }
}

TEST (FileWriteRule, AHiddenCopysNameFitsWhereverTheTargetsDoes)
{
    // Names of up to 255 bytes, also of two-byte characters, with and without an extension.
    const auto repeated = [] (const char* piece, int times) {
        juce::String text;
        for (int i = 0; i < times; ++i)
            text += juce::String::fromUTF8 (piece);
        return text;
    };
    // Several names reach the limit of 255 bytes exactly: 251 + 4, 1 + 125 * 2 + 4, 255 alone and
    // 2 + 253. The accented one has just 130 characters, so a limit counted in characters would
    // let it grow too long.
    const juce::String names[] { "short.wav", repeated ("n", 238) + ".wav", repeated ("n", 251) + ".wav", "x" + repeated ("\xc3\xa9", 125) + ".wav",
                                 repeated ("n", 255), "n." + repeated ("e", 253), ".settings" };

    for (const auto& name : names)
    {
        const auto target = juce::File ("/folder").getChildFile (name);
        ASSERT_LE (name.getNumBytesAsUTF8(), 255u);
        // Asked repeatedly, so that a part of the name that differs from call to call is tried at
        // more than one value.
        for (int i = 0; i < 20; ++i)
        {
            const auto copy = hiddenCopyName (target);
            // A 255-byte target leaves no room for the leading dot and "_temp": with those 6 bytes
            // added it would be 261, so part of the target's own name has to give way.
            EXPECT_LE (copy.getNumBytesAsUTF8(), 255u) << name;
            EXPECT_TRUE (copy.startsWith (".") && copy.contains ("_temp")) << copy;
        }
    }

    // A short name keeps the form the stale copies are recognised by.
    EXPECT_TRUE (hiddenCopyName (juce::File ("/f/ZYV Kavrel.global.settings")).startsWith (".ZYV Kavrel.global_temp"));
    // Only what follows the last dot counts as the extension and stays at the end; ".global"
    // belongs to the stem, in front of "_temp".
    EXPECT_TRUE (hiddenCopyName (juce::File ("/f/ZYV Kavrel.global.settings")).endsWith (".settings"));
}

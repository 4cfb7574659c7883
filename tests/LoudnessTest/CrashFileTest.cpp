// Crash files are written from inside a signal handler: plain writes, every odd input skipped.
#include "zyv_common/tests/PluginTestContext.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Removes the folder on scope exit, which also covers the early return of a failed ASSERT. The
// UUID in the name keeps concurrent runs apart.
struct TempFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("zyv-crash-file-" + juce::Uuid().toString(), {}, false);
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};
} // namespace

TEST (CrashFile, WritesReplacesOrSkipsWithoutFailing)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("report.xml");
    const auto path = file.getFullPathName().toStdString();
    const auto missingFolder = temp.folder.getChildFile ("missing/report.xml").getFullPathName().toStdString();

    ASSERT_TRUE (file.replaceWithText ("an older and much longer report"));

    // The rows share one file and run in order. Those that must leave it untouched come first,
    // because they compare against the original text that the last two overwrite. A null expected
    // value selects the raw byte comparison.
    const struct
    {
        const char* path;
        const char* bytes;
        std::size_t length;
        const char* expected; ///< the file afterwards
    } cases[] = {
        { path.c_str(), "abc", 0, "an older and much longer report" },     // no bytes: untouched
        { path.c_str(), nullptr, 3, "an older and much longer report" },
        { "", "abc", 3, "an older and much longer report" },                // no path
        { nullptr, "abc", 3, "an older and much longer report" },
        { missingFolder.c_str(), "abc", 3, "an older and much longer report" }, // unopenable: skipped
        { temp.folder.getFullPathName().toRawUTF8(), "abc", 3, "an older and much longer report" },
        { path.c_str(), "<crash/>\nend", 12, "<crash/>\nend" },                // truncated and replaced
        { path.c_str(), "x\0y", 3, nullptr },                                // bytes, not text
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.path != nullptr ? c.path : "(null)") + " " + juce::String ((int) c.length));
        writeCrashFile (c.path, c.bytes, c.length);
        juce::MemoryBlock contents;
        ASSERT_TRUE (file.loadFileAsData (contents));
        // The last row has a zero byte in the middle, so a C-string comparison would stop after
        // "x"; comparing memory blocks checks all three bytes.
        if (c.expected != nullptr)
            EXPECT_EQ (contents.toString(), c.expected);
        else
            EXPECT_EQ (contents, juce::MemoryBlock ("x\0y", 3));
    }

    // A new file is readable by everyone and writable by its owner only (before the umask).
    const auto fresh = temp.folder.getChildFile ("fresh.xml");
    // The umask belongs to the whole process, so it is cleared only around this write and then
    // restored. With a common mask such as 022, a file requested as 0666 would also end up as 0644
    // and hide the difference.
    const auto oldMask = ::umask (0);
    writeCrashFile (fresh.getFullPathName().toRawUTF8(), "1", 1);
    ::umask (oldMask);
    struct stat info {};
    ASSERT_EQ (::stat (fresh.getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ (info.st_mode & 0777, 0644u);
}

TEST (CrashFile, TheCrashReportJoinsTheFinishedResultsAndTheCrashedTest)
{
    TempFolder temp;
    const auto junit = temp.folder.getChildFile ("junit.xml");
    const auto log = temp.folder.getChildFile ("test.log");
    // The filler is far longer than the report, so any of it left behind by a write without
    // truncation would break the comparison below.
    ASSERT_TRUE (junit.replaceWithText (std::string (20000, '#')));

    TestCrashContext context;
    setCrashReportPath (context.junitPath, junit.getFullPathName().toStdString());
    setCrashReportPath (context.logPath, log.getFullPathName().toStdString());
    // The snapshot ends inside an open testsuite tag and carries the test id separately. The
    // context keeps only a pointer to it, so it must outlive the writeCrashReport call.
    CrashReportSnapshot snapshot { "<testsuites>\n  <testsuite id=\"2\"", "7" };
    context.snapshot = &snapshot;

    // The first string becomes the log line. The other two wrap the id: snapshot text, suite name
    // up to the opening quote of id, then 7, then the closing part, which together form one
    // complete document.
    armThreadCrashReport ("TEST CRASH   [Filters] biquad\n", " name=\"Filters\"><testcase id=\"", "\" name=\"biquad\"/></testsuite></testsuites>\n");
    writeCrashReport (context);
    // Clears what was armed for this thread, so a later test on it does not start with these
    // strings.
    resetThreadTestContext();

    EXPECT_EQ (log.loadFileAsString(), "TEST CRASH   [Filters] biquad\n");
    EXPECT_EQ (junit.loadFileAsString(), "<testsuites>\n  <testsuite id=\"2\" name=\"Filters\"><testcase id=\"7\" name=\"biquad\"/>"
                                         "</testsuite></testsuites>\n");
}

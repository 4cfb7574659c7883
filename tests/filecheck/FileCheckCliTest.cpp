// The file-check command line, its reports and the text-file services it writes them with.

#include "FileCheckTestSupport.h"

#include "../measurement/r128/R128TestSignals.h"
#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/processor/PluginJson.h"
#include "../support/HostileAudioFiles.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace filechecktest;

namespace
{
juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

// A null value becomes NaN because a void var would convert to 0.0 and could pass for a real
// reading. NaN fails both EXPECT_NEAR and the range comparisons used below, so an absent
// measurement shows up as a failed test.
double measured (const juce::var& report, int file, int metric)
{
    const auto value = report["files"][file]["measurements"][metric]["value"];
    return value.isVoid() ? std::numeric_limits<double>::quiet_NaN() : static_cast<double> (value);
}

/** Restores the working folder when a test moved it. */
struct WorkingFolder
{
    // The member initialiser runs before the constructor body, so this holds the folder in use
    // before the switch. Moving the capture into the body after the switch would restore the wrong
    // folder.
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    explicit WorkingFolder (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }
};
} // namespace

// With neither a target nor a report option, the JSON goes to standard output and the profile
// falls back to measure-only. That profile judges nothing, so a complete scan gives "Not
// evaluated" and exit code 0.
TEST (FileCheckCli, ToneWithTheDefaultTargetPrintsJsonAndExitsZero)
{
    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "tone.wav", tone (2, 48000 * 3, 48000.0), 48000, false));

    const auto run = runCli ({ "--check-file=" + (temp / "tone.wav").getFullPathName() });
    EXPECT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");

    const auto report = juce::JSON::parse (juce::String (run.out));
    EXPECT_EQ (report["profile"].toString(), "measure-only");
    ASSERT_EQ (report["files"].size(), 1);
    EXPECT_TRUE (static_cast<bool> (report["files"][0]["complete"]));
    EXPECT_EQ (report["files"][0]["result"].toString(), "Not evaluated");
    EXPECT_EQ (report["files"][0]["channels"].toString(), "2");
    EXPECT_EQ (report["files"][0]["layout"].toString(), "Stereo");
}

TEST (FileCheckCli, ExitCodesAndMessages)
{
    TempFolder temp;
    const auto good = (temp / "good.wav").getFullPathName();
    ASSERT_TRUE (writeFileCheckFixture (temp / "good.wav", tone (1, 48000, 48000.0, 0.05), 48000, false));
    // Each of these lists is refused for its own reason: no entries, an object or a number instead
    // of an array, an entry of spaces only, an entry that is not a string, and an array without
    // its closing bracket. One bad entry refuses the whole list, even next to a usable one.
    ASSERT_TRUE ((temp / "empty.json").replaceWithText ("[]"));
    ASSERT_TRUE ((temp / "object.json").replaceWithText (R"({"a.wav": 1})"));
    ASSERT_TRUE ((temp / "number.json").replaceWithText ("3"));
    ASSERT_TRUE ((temp / "blank.json").replaceWithText (R"(["a.wav", "  "])"));
    ASSERT_TRUE ((temp / "mixed.json").replaceWithText (R"(["a.wav", 2])"));
    ASSERT_TRUE ((temp / "broken.json").replaceWithText (R"(["a.wav")"));
    ASSERT_TRUE ((temp / "list.json").replaceWithText ("[\"" + good + "\", \"" + good + "\"]"));
    // Nesting behind a string in single quotes, which the framework's parser reads too.
    for (const int levels : { 100000, 1000000 })
        ASSERT_TRUE ((temp / ("hidden" + juce::String (levels) + ".json"))
                         .replaceWithText ("['\"', " + juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels) + ", '\"']"));

    const auto inputsMessage = "--check-inputs requires a nonempty JSON array of file paths.\n";

    // One command line with everything it must produce. The code is 0 when nothing fails, 1 when a
    // measured file misses the target's limits, and 2 when the options are refused or a file could
    // not be checked.
    struct Case
    {
        juce::StringArray args;
        int code;
        std::string err;
        int files;   // files in the printed JSON, -1 when none is printed
    };

    // The later rows cover more than refusals. Target names are case-sensitive, and an option
    // without a value acts like an empty one. The same path given twice, or through a list and an
    // option, is checked once. A file that does not exist gives code 2 but leaves standard error
    // empty, because the problem is told in its own report entry, which is why two files are
    // counted there.
    const Case cases[] {
        { { "--check-inputs=" + (temp / "empty.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "object.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "number.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "blank.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "mixed.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "broken.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "nothing.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "hidden100000.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs=" + (temp / "hidden1000000.json").getFullPathName() }, 2, inputsMessage, -1 },
        { { "--check-inputs" }, 2, inputsMessage, -1 },
        { { "--check-file=" + good, "--check-target=Measure-Only" }, 2, "Unknown file-check target: Measure-Only\n", -1 },
        { { "--check-file=" + good, "--check-target" }, 2, "Unknown file-check target: \n", -1 },
        { { "--check-file=" }, 2, "No input files were supplied.\n", -1 },
        { { "--check-file" }, 2, "No input files were supplied.\n", -1 },
        { { "--check-file=" + good, "--check-file=" + good }, 0, "", 1 },
        { { "--check-inputs=" + (temp / "list.json").getFullPathName(), "--check-file=" + good }, 0, "", 1 },
        { { "--check-file=" + good, "--check-file=" + (temp / "missing.wav").getFullPathName() }, 2, "", 2 },
        { { "--check-file=" + good, "--check-target=acx-chapter" }, 1, "", 1 },
        { { "--check-file=" + good, "--check-target=ebu-r128" }, 1, "", 1 },
    };

    for (const auto& c : cases)
    {
        const auto run = runCli (c.args);
        const auto label = c.args.joinIntoString (" ");
        EXPECT_EQ (run.code, c.code) << label;
        EXPECT_EQ (run.err, c.err) << label;

        // A refused command line must leave standard output empty, so that a program reading it
        // gets either a whole JSON report or nothing.
        if (c.files < 0)
            EXPECT_EQ (run.out, "") << label;
        else
            EXPECT_EQ (juce::JSON::parse (juce::String (run.out))["files"].size(), c.files) << label;
    }

    // A missing file is still reported.
    const auto run = runCli ({ "--check-file=" + (temp / "missing.wav").getFullPathName() });
    const auto report = juce::JSON::parse (juce::String (run.out));
    EXPECT_EQ (run.code, 2);
    EXPECT_FALSE (static_cast<bool> (report["files"][0]["complete"]));
    EXPECT_EQ (report["files"][0]["result"].toString(), "The file does not exist. Check its path.");
}

TEST (FileCheckCli, ReportsNeverOverwriteInputsOrEachOther)
{
    TempFolder temp;
    const auto input = temp / "in.wav";
    ASSERT_TRUE (writeFileCheckFixture (input, tone (1, 48000, 48000.0), 48000, false));
    const auto before = input.loadFileAsString();
    // The receiver is the target and the argument is the link to create, so link.wav points at
    // in.wav. The same order holds for the other links made in these tests.
    ASSERT_TRUE (input.createSymbolicLink (temp / "link.wav", true));

    const auto path = input.getFullPathName();
    const auto report = (temp / "r.txt").getFullPathName();
    const auto overwrite = "A report cannot overwrite an input audio file.\n";
    const auto shared = "Two reports cannot be written to the same file.\n";
    const auto overList = "A report cannot overwrite the list of input files (--check-inputs).\n";
    const auto list = (temp / "list.json").getFullPathName();
    ASSERT_TRUE (juce::File (list).replaceWithText ("[\"" + path + "\"]"));
    ASSERT_TRUE (juce::File (list).createSymbolicLink (temp / "list-link.json", true));
    const auto listBefore = juce::File (list).loadFileAsString();

    // The system goes up from no folder that is not there: refused, as a write there would fail.
    const auto missingSub = [&temp] (const char* name)
    {
        const auto folder = temp.folder.getFullPathName().toStdString();
        // The message quotes the path as it was typed, with its "/sub/../", and then the first
        // folder on the way that does not exist.
        return "Could not write report: \"" + folder + "/sub/../" + name + "\" cannot be reached: \"" + folder + "/sub\" does not exist.\n";
    };

    // The paths with "/../" are joined as plain strings so that the dots reach the program
    // unchanged. In the last row link.wav leads to a file, so going up from it is impossible, and
    // the message names the link's target rather than the link. Rows with a list show that the
    // --check-inputs file is protected like the audio, also through a link.
    const std::pair<juce::StringArray, std::string> cases[] {
        { { "--check-file=" + path, "--check-html=" + path }, overwrite },
        { { "--check-file=" + path, "--check-csv=" + path }, overwrite },
        { { "--check-file=" + path, "--check-json=" + path }, overwrite },
        { { "--check-file=" + path, "--check-csv=" + temp.folder.getFullPathName() + "/sub/../in.wav" }, missingSub ("in.wav") },
        { { "--check-file=" + path, "--check-html=" + (temp / "link.wav").getFullPathName() }, overwrite },
        { { "--check-file=" + path, "--check-json=" + report, "--check-csv=" + report }, shared },
        { { "--check-file=" + path, "--check-csv=" + report, "--check-html=" + report }, shared },
        { { "--check-inputs=" + list, "--check-json=" + list }, overList },
        { { "--check-inputs=" + list, "--check-csv=" + (temp / "list-link.json").getFullPathName() }, overList },
        { { "--check-file=" + path, "--check-inputs=" + list, "--check-html=" + temp.folder.getFullPathName() + "/sub/../list.json" }, missingSub ("list.json") },
        { { "--check-file=" + path, "--check-csv=" + (temp / "link.wav").getFullPathName() + "/../in.wav" }, std::string ("Could not write report: \"") + (temp / "link.wav").getFullPathName().toStdString() + "/../in.wav\" cannot be reached: \"" + path.toStdString() + "\" is not a folder.\n" },
    };

    for (const auto& [args, message] : cases)
    {
        const auto run = runCli (args);
        EXPECT_EQ (run.code, 2) << args.joinIntoString (" ");
        EXPECT_EQ (run.err, message) << args.joinIntoString (" ");
        EXPECT_EQ (run.out, "");
        // Comparing contents after each refused run shows that the conflict is found before
        // anything is written: no report appears, and both the audio file and the list keep their
        // text.
        EXPECT_FALSE (juce::File (report).exists());
        EXPECT_EQ (input.loadFileAsString(), before);
        EXPECT_EQ (juce::File (list).loadFileAsString(), listBefore);
    }
}

TEST (FileCheckCli, TwoReportsNamingOneFileAreRefusedBeforeTheCheck)
{
    // Written one after the other, the later report would replace the earlier: through a link to a
    // file not made yet, a hard link, or a linked folder as well as by the same name.
    TempFolder temp;
    const auto input = "--check-file=" + (temp / "in.wav").getFullPathName();
    ASSERT_TRUE (writeFileCheckFixture (temp / "in.wav", tone (1, 48000, 48000.0), 48000, false));
    ASSERT_TRUE ((temp / "x.json").createSymbolicLink (temp / "link-to-x.json", true));
    // The links are made before their targets exist. Once the next line has run,
    // link-to-chain.json leads to chain.json, then to link-to-x.json, then to x.json, which is
    // still absent. Spotting the clash therefore takes following several links to a name that has
    // no file yet.
    ASSERT_TRUE ((temp / "chain.json").createSymbolicLink (temp / "link-to-chain.json", true));
    ASSERT_TRUE ((temp / "link-to-x.json").createSymbolicLink (temp / "chain.json", true));
    ASSERT_TRUE ((temp / "old.html").replaceWithText ("<p>an older report</p>"));
    // Hard links are two equal names for one file, so following links or tidying paths cannot show
    // that they match. The existing files themselves have to be compared.
    ASSERT_EQ (::link ((temp / "old.html").getFullPathName().toRawUTF8(), (temp / "hard.html").getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE ((temp / "reports").createDirectory());
    ASSERT_TRUE ((temp / "reports").createSymbolicLink (temp / "linked-reports", true));

    const auto path = [&temp] (const char* name) { return (temp / name).getFullPathName(); };
    const std::pair<const char*, juce::StringArray> cases[] {
        { "one name twice", { "--check-json=" + path ("x.json"), "--check-csv=" + path ("x.json") } },
        { "a link to a file not made yet", { "--check-json=" + path ("x.json"), "--check-html=" + path ("link-to-x.json") } },
        { "a chain of links to it", { "--check-csv=" + path ("link-to-chain.json"), "--check-json=" + path ("x.json") } },
        { "a hard link", { "--check-csv=" + path ("old.html"), "--check-html=" + path ("hard.html") } },
        { "a linked folder", { "--check-json=" + path ("reports/r.json"), "--check-html=" + path ("linked-reports/r.json") } },
        { "a relative name and a full one", { "--check-json=" + path ("reports/../x.json"), "--check-csv=" + path ("x.json") } },
    };

    for (const auto& [what, reports] : cases)
    {
        auto args = reports;
        args.insert (0, input);
        const auto run = runCli (args);
        EXPECT_EQ (run.code, 2) << what;
        EXPECT_EQ (run.err, "Two reports cannot be written to the same file.\n") << what;
        EXPECT_EQ (run.out, "") << what;
        // Neither target may exist after a refusal, since a first report written before the clash
        // was noticed would leave one behind. Because x.json stays absent, the links to it also
        // still dangle for the next row.
        EXPECT_FALSE ((temp / "x.json").exists()) << what;
        EXPECT_FALSE ((temp / "reports/r.json").exists()) << what;
        EXPECT_EQ ((temp / "old.html").loadFileAsString(), "<p>an older report</p>") << what;
    }

    // Two names of two files are two reports.
    const auto run = runCli ({ input, "--check-json=" + path ("reports/r.json"), "--check-html=" + path ("linked-reports/r.html") });
    EXPECT_EQ (run.code, 0) << run.err;
    EXPECT_TRUE ((temp / "reports/r.json").existsAsFile() && (temp / "reports/r.html").existsAsFile());
}

TEST (FileCheckCli, WritesAllThreeReportsAsCrLfUtf8)
{
    TempFolder temp;
    // The name is chosen to need protection in two formats: the leading "=" would start a formula
    // in a spreadsheet, and "&", "<" and ">" have a meaning in HTML.
    const auto input = temp / "=A&B <chapter>.wav";
    ASSERT_TRUE (writeFileCheckFixture (input, tone (2, 48000 * 2, 48000.0, 0.05), 48000, false));
    juce::AudioBuffer<float> silence (1, 48000);
    silence.clear();
    ASSERT_TRUE (writeFileCheckFixture (temp / "silence.wav", silence, 48000, false));

    // The folders new and new/folder do not exist yet, so writing the reports has to create them.
    // With --check-json given, the JSON goes to its file and standard output stays empty. The
    // silent file lies outside the target's RMS range, which gives exit code 1 although all
    // reports are written.
    const auto run = runCli ({ "--check-file=" + input.getFullPathName(), "--check-file=" + (temp / "silence.wav").getFullPathName(),
                               "--check-target=acx-chapter",
                               "--check-json=" + (temp / "new/folder/r.json").getFullPathName(),
                               "--check-csv=" + (temp / "new/ZYV File Check.csv").getFullPathName(),
                               "--check-html=" + (temp / "ZYV File Check.html").getFullPathName() });
    EXPECT_EQ (run.code, 1) << run.err;
    EXPECT_EQ (run.out, "");

    for (const auto* name : { "new/folder/r.json", "new/ZYV File Check.csv", "ZYV File Check.html" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE ((temp / name).loadFileAsData (bytes)) << name;
        const juce::String text (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize())));
        // The reports must not begin with a byte order mark. The next check removes each CR LF
        // pair and then looks for either character alone, so a bare LF or a doubled CR fails it.
        EXPECT_FALSE (text.startsWith (juce::String::fromUTF8 ("\xef\xbb\xbf"))) << name;
        EXPECT_EQ (text.replace ("\r\n", "").containsAnyOf ("\r\n"), false) << name;
    }

    const auto json = readJson (temp / "new/folder/r.json");
    // JSON has no way to write infinity, so the value is null and the display text carries "-inf".
    // The status is still judged: silence counts as outside the range, not as a measurement that
    // is unavailable.
    EXPECT_EQ (json["files"][1]["measurements"][Check::Rms]["value"].isVoid(), true);
    EXPECT_EQ (json["files"][1]["measurements"][Check::Rms]["display"].toString(), "-inf");
    EXPECT_EQ (json["files"][1]["measurements"][Check::Rms]["status"].toString(), "Outside range");

    const auto html = (temp / "ZYV File Check.html").loadFileAsString();
    EXPECT_TRUE (html.contains ("<h2>=A&amp;B &lt;chapter&gt;.wav</h2>"));
    EXPECT_TRUE (html.contains ("<td class=\"outside\">-inf dBFS</td>"));

    const auto csv = (temp / "new/ZYV File Check.csv").loadFileAsString();
    const auto lines = juce::StringArray::fromTokens (csv, "\n", "\"");
    ASSERT_EQ (lines.size(), 4);   // header, two files, the empty rest after the last CR LF
    // The file column may hold the bare name or the full path. The bare name starts with "=" and
    // needs the apostrophe guard, while a full path starts with a slash and does not.
    EXPECT_TRUE (lines[1].startsWith ("\"'=A&B <chapter>.wav\"") || lines[1].startsWith ("\"" + input.getFullPathName()));
    // A cell starting with a minus sign can be read as a formula, so the text "-inf" is quoted and
    // given an apostrophe. The following check makes sure the unguarded form is absent from the
    // row.
    EXPECT_TRUE (lines[2].contains (",\"'-inf\","));
    EXPECT_FALSE (lines[2].contains (",-inf,"));
}

TEST (FileCheckCli, UnwritableReportsFailWithTheirMessages)
{
    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "in.wav", tone (1, 48000, 48000.0), 48000, false));
    // This regular file stands where the JSON and CSV paths need a folder, so the folder cannot be
    // made. The HTML path fails differently, as it names an existing folder.
    ASSERT_TRUE ((temp / "file").replaceWithText ("x"));
    const auto blocked = (temp / "file/r").getFullPathName();

    const auto run = runCli ({ "--check-file=" + (temp / "in.wav").getFullPathName(), "--check-json=" + blocked + ".json",
                               "--check-csv=" + blocked + ".csv", "--check-html=" + temp.folder.getFullPathName() });
    EXPECT_EQ (run.code, 2);
    const auto folder = "\"" + (temp / "file").getFullPathName() + "\"";
    // One run tells all three failures, in the order JSON, CSV, HTML, so a failed report does not
    // keep the others from being tried. The JSON message has its own wording, and each line gives
    // the path followed by the reason.
    EXPECT_EQ (run.err, "Failed to write file-check JSON: " + blocked + ".json (The folder " + folder + " cannot be made (File exists).)\n"
                        "Could not write report: " + blocked + ".csv (The folder " + folder + " cannot be made (File exists).)\n"
                        "Could not write report: " + temp.folder.getFullPathName() + " (The file \"" + temp.folder.getFullPathName()
                            + "\" is not written: it is a folder.)\n");
}

TEST (FileCheckCli, HostileOptionsAndInputListsEndWithAMessage)
{
    TempFolder temp;
    const auto good = (temp / "good.wav").getFullPathName();
    ASSERT_TRUE (writeFileCheckFixture (temp / "good.wav", tone (1, 48000, 48000.0, 0.05), 48000, false));

    // 100,000 levels overflowed the stack of the framework's recursive parser.
    ASSERT_TRUE ((temp / "deep.json").replaceWithText (juce::String::repeatedString ("[", 100000) + "\"" + good + "\""
                                                       + juce::String::repeatedString ("]", 100000)));
    // This is valid JSON and not deep, but its only entry is an array instead of a path, so it
    // gets the same answer as the extreme nesting.
    ASSERT_TRUE ((temp / "nested.json").replaceWithText ("[[\"" + good + "\"]]"));
    // Opening a pipe for reading normally waits until something opens it for writing. No writer
    // exists here, so the list has to be refused without such an open, or the test would hang.
    ASSERT_TRUE (hostileaudio::makeFifo (temp / "pipe.json"));

    const auto inputsMessage = "--check-inputs requires a nonempty JSON array of file paths.\n";
    const auto list = "--check-inputs=" + (temp / "deep.json").getFullPathName();

    // A repeated option is refused only when its values differ, and the message shows the first
    // two that clash: of a, b and c, it names a and b. An option without a value counts as
    // different from one with a value, as the --check-html row shows.
    const struct { juce::StringArray args; std::string err; } cases[] {
        { { list }, inputsMessage },
        { { "--check-inputs=" + (temp / "nested.json").getFullPathName() }, inputsMessage },
        { { "--check-inputs=" + (temp / "pipe.json").getFullPathName() }, inputsMessage },
        { { "--check-file=" + good, "--check-json=a.json", "--check-json=b.json" },
          "Option given twice with different values: --check-json=a.json and --check-json=b.json\n" },
        { { "--check-file=" + good, "--check-target=ebu-r128", "--check-target=measure-only" },
          "Option given twice with different values: --check-target=ebu-r128 and --check-target=measure-only\n" },
        { { "--check-file=" + good, "--check-csv=a", "--check-csv=b", "--check-csv=c" },
          "Option given twice with different values: --check-csv=a and --check-csv=b\n" },
        { { "--check-file=" + good, "--check-html=a", "--check-html" }, "Option given twice with different values: --check-html=a and --check-html\n" },
        // The same value twice loses nothing: the list is read (and refused here for its depth).
        { { list, list }, inputsMessage },
    };

    for (const auto& c : cases)
    {
        const auto run = runCli (c.args);
        const auto label = c.args.joinIntoString (" ");
        EXPECT_EQ (run.code, 2) << label;
        EXPECT_EQ (run.err, c.err) << label;
        EXPECT_EQ (run.out, "") << label;
    }

    // The text opens an array, an object and another array, so its depth is 3. A limit of 3
    // accepts it and a limit of 2 does not, which makes the limit inclusive.
    EXPECT_TRUE (jsonNestsWithin ("[{\"a\": [1]}]", 3));
    EXPECT_FALSE (jsonNestsWithin ("[{\"a\": [1]}]", 2));
    // The escaped quote must not end the string either. If it did, the three brackets after it
    // would be counted and the limit of 1 exceeded.
    EXPECT_TRUE (jsonNestsWithin ("[\"[[[[\\\"[[[\"]", 1)); // brackets inside strings do not count
}

TEST (FileCheckCli, ReportsGoThroughLinksAndIntoDevices)
{
    TempFolder temp;
    const auto input = "--check-file=" + (temp / "in.wav").getFullPathName();
    ASSERT_TRUE (writeFileCheckFixture (temp / "in.wav", tone (1, 48000, 48000.0), 48000, false));

    // A link stays a link; the file it names gets the report.
    ASSERT_TRUE ((temp / "real.csv").replaceWithText ("old"));
    ASSERT_TRUE ((temp / "real.csv").createSymbolicLink (temp / "link.csv", true));
    auto run = runCli ({ input, "--check-csv=" + (temp / "link.csv").getFullPathName() });
    EXPECT_EQ (run.code, 0) << run.err;
    EXPECT_TRUE ((temp / "link.csv").isSymbolicLink());
    EXPECT_TRUE ((temp / "real.csv").loadFileAsString().contains ("in.wav"));

    // A device is written, never replaced by a regular file.
    run = runCli ({ input, "--check-html=/dev/null", "--check-json=/dev/null" });
    // Both reports name the same device and the run still succeeds, so the refusal of two reports
    // in one file does not extend to /dev/null.
    EXPECT_EQ (run.code, 0) << run.err;
    struct stat info {};
    ASSERT_EQ (::stat ("/dev/null", &info), 0);
    EXPECT_TRUE (S_ISCHR (info.st_mode));

    // "/dev/stdout" is where the report should go, not a file to replace.
    run = runCli ({ input, "--check-csv=/dev/stdout" });
    EXPECT_EQ (run.code, 0) << run.err;
    EXPECT_NE (run.out.find ("in.wav"), std::string::npos);

    // A pipe nobody reads is refused at once rather than waited for; a link to nowhere too.
    ASSERT_TRUE (hostileaudio::makeFifo (temp / "pipe.csv"));
    // The target gone.csv is deliberately not created. The check after the loop confirms that the
    // refused write did not create it through the link.
    ASSERT_TRUE ((temp / "gone.csv").createSymbolicLink (temp / "dangling.csv", true));
    for (const auto& [name, why] : { std::pair { "pipe.csv", "it is a pipe nobody reads" }, std::pair { "dangling.csv", "it is a link to nowhere" } })
    {
        const auto path = (temp / name).getFullPathName();
        // The JSON is sent to /dev/null, so only the CSV can fail here. The audio file itself is
        // fine, and the exit code 2 comes from the report alone.
        run = runCli ({ input, "--check-csv=" + path, "--check-json=/dev/null" });
        EXPECT_EQ (run.code, 2) << name;
        EXPECT_EQ (run.err, "Could not write report: " + path + " (The file \"" + path + "\" is not written: " + why + ".)\n");
    }
    EXPECT_FALSE ((temp / "gone.csv").exists());
}

TEST (FileCheckCli, HandlerAnswersOnlyForItsOptions)
{
    // The value 42 is a marker: a command line without file-check options must return false and
    // leave the code untouched, so that the caller can go on with its other options.
    int code = 42;
    EXPECT_FALSE (LoudnessFileCheckCli::handleCommandLine (juce::ArgumentList ("x", juce::StringArray { "--help" }), code));
    EXPECT_EQ (code, 42);

    testing::internal::CaptureStderr();
    // The return value says only that the options belonged to this handler. A refused command line
    // still returns true, and the failure is told through the exit code.
    EXPECT_TRUE (LoudnessFileCheckCli::handleCommandLine (juce::ArgumentList ("x", juce::StringArray { "--check-file=" }), code));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ (code, 2);

    const auto help = LoudnessFileCheckCli::printHelp();
    EXPECT_TRUE (help.startsWith ("\nFinished-file checks (WAV and FLAC, any channel layout):\n"));
    EXPECT_TRUE (help.endsWith ("  Target IDs: measure-only acx-chapter ebu-r128 atsc-a85 streaming-14\n"));
}

TEST (FileCheckCli, Ebu3341IntegratedCases)
{
    using namespace r128test;
    TempFolder temp;
    constexpr double rate = 48000.0;

    // Each segment is a length in seconds and a level. In the third case the ungated mean is about
    // -24.2, so the relative gate, 10 LU lower, drops the -36 parts and leaves -23. The fourth
    // adds parts at -72, below the absolute gate of -70. In the fifth nothing is gated, and the
    // power mean of 40 s at -26 and 20.1 s at -20 is -23.0.
    const std::vector<std::vector<Segment>> stereoCases {
        { { 20.0, -23.0 } },
        { { 20.0, -33.0 } },
        { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } },
        { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } },
        { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } },
    };
    // This has one entry more than stereoCases; the last belongs to the surround file added after
    // the loop.
    const double expected[] { -23.0, -33.0, -23.0, -23.0, -23.0, -23.0 };

    juce::StringArray args;

    for (std::size_t i = 0; i < stereoCases.size(); ++i)
    {
        const auto file = temp / ("case" + juce::String (i + 1) + ".wav");
        ASSERT_TRUE (writeFileCheckFixture (file, fromInterleaved (sineSegments (2, rate, 1000.0, stereoCases[i]), 2), 48000, false));
        args.add ("--check-file=" + file.getFullPathName());
    }

    // Case 6: 5.0 with the surround channels weighted.
    const double levels[] { -28.0, -28.0, -24.0, -30.0, -30.0 };
    juce::AudioBuffer<float> surround (5, static_cast<int> (20 * rate));

    for (int c = 0; c < 5; ++c)
    {
        const auto channel = sineSegments (1, rate, 1000.0, { { 20.0, levels[c] } });
        surround.copyFrom (c, 0, channel.data(), surround.getNumSamples());
    }

    // The layout is passed along with the samples because the weighting depends on which channels
    // are surrounds, not on how many channels there are.
    ASSERT_TRUE (writeFileCheckFixture (temp / "case6.wav", surround, 48000, false, juce::AudioChannelSet::create5point0()));
    args.add ("--check-file=" + (temp / "case6.wav").getFullPathName());
    args.add ("--check-json=" + (temp / "report.json").getFullPathName());

    const auto run = runCli (args);
    ASSERT_EQ (run.code, 0) << run.err;
    const auto report = readJson (temp / "report.json");
    ASSERT_EQ (report["files"].size(), 6);

    // Results are looked up by position, so this relies on the report keeping the order in which
    // the files were added to the command line.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (measured (report, i, Check::Integrated), expected[i], 0.1) << "case " << (i + 1);

    EXPECT_EQ (report["files"][5]["channels"].toString(), "5");
}

TEST (FileCheckCli, Ebu3342RangeAndTruePeakCases)
{
    using namespace r128test;
    TempFolder temp;
    constexpr double rate = 48000.0;

    // Each pair holds the segments and the expected range. Quiet parts more than 20 LU below the
    // gated mean are dropped. In the last case that mean is about -26.7, so the gate lies near
    // -46.7: the -50 parts go and -35 to -20 leaves 15. In the third case the gate is near -43, so
    // -40 stays and the range is 20.
    const std::vector<std::pair<std::vector<Segment>, double>> rangeCases {
        { { { 20.0, -20.0 }, { 20.0, -30.0 } }, 10.0 },
        { { { 20.0, -20.0 }, { 20.0, -15.0 } }, 5.0 },
        { { { 20.0, -40.0 }, { 20.0, -20.0 } }, 20.0 },
        { { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, 15.0 },
    };

    juce::StringArray args;
    int index = 0;

    for (const auto& [segments, lra] : rangeCases)
    {
        const auto file = temp / ("lra" + juce::String (index++) + ".wav");
        ASSERT_TRUE (writeFileCheckFixture (file, fromInterleaved (sineSegments (2, rate, 1000.0, segments), 2), 48000, false));
        args.add ("--check-file=" + file.getFullPathName());
    }

    struct PeakCase
    {
        double truePeak, amplitude, phaseDegrees, frequency;
    };

    // The phases put the true peak between samples. At 12 kHz and 48 kHz there are four samples a
    // cycle, and at 45 degrees each reaches only 0.707 of the amplitude, so 0.5 is sampled as
    // about 0.354, some 3 dB too low. That also lets the last case fit the file: 1.41 x 0.707 is
    // just under full scale, while the true peak is about +3 dB.
    const PeakCase peakCases[] { { -6.0, 0.5, 0.0, 12000.0 }, { -6.0, 0.5, 45.0, 12000.0 }, { -6.0, 0.5, 60.0, 8000.0 },
                                 { -6.0, 0.5, 67.5, 6000.0 }, { 3.0, 1.41, 45.0, 12000.0 } };

    for (const auto& p : peakCases)
    {
        juce::AudioBuffer<float> buffer (2, 192000);

        for (int t = 0; t < buffer.getNumSamples(); ++t)
        {
            // Fades of 480 samples, 10 ms, bring both ends to zero. A tone starting or stopping
            // abruptly would make the interpolation overshoot and raise the measured true peak
            // above that of the steady tone.
            const double envelope = std::min ({ t / 480.0, 1.0, (191999 - t) / 480.0 });
            const auto v = static_cast<float> (p.amplitude * envelope * std::sin (t * 2.0 * pi * p.frequency / rate + p.phaseDegrees * pi / 180.0));
            buffer.setSample (0, t, v);
            buffer.setSample (1, t, v);
        }

        const auto file = temp / ("tp" + juce::String (index++) + ".flac");
        ASSERT_TRUE (writeFileCheckFixture (file, buffer, 48000, true));
        args.add ("--check-file=" + file.getFullPathName());
    }

    args.add ("--check-json=" + (temp / "report.json").getFullPathName());
    const auto run = runCli (args);
    ASSERT_EQ (run.code, 0) << run.err;
    const auto report = readJson (temp / "report.json");

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (measured (report, i, Check::Lra), rangeCases[static_cast<std::size_t> (i)].second, 1.0) << "range case " << (i + 1);

    for (int i = 0; i < 5; ++i)
    {
        // The first four files in the report are the range cases, so the peak cases start at index
        // 4. The allowed error is lopsided: reading up to 0.4 too low is accepted, but only 0.2
        // too high.
        const double difference = measured (report, 4 + i, Check::TruePeak) - peakCases[i].truePeak;
        EXPECT_TRUE (difference >= -0.4 && difference <= 0.2) << "true-peak case " << (i + 1) << ": " << difference;
    }
}

//==============================================================================
TEST (FileCheckReports, HtmlFrameAndEmptyLists)
{
    // The id stays unset and must appear as an empty string in the JSON. The name contains each
    // character that the HTML has to escape.
    Check::Profile profile;
    profile.name = "<b>\"x\" & 'y'";
    profile.note = "n";

    const auto html = Check::html ({}, profile);
    EXPECT_TRUE (html.startsWith ("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" "
                                  "content=\"width=device-width\"><title>ZYV File Check</title><style>body{"));
    EXPECT_TRUE (html.contains ("</style><h1>ZYV File Check</h1><h2>&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;</h2><p>n</p><p><small>"));
    EXPECT_TRUE (html.endsWith ("Results describe the file at measurement time.</small></p></html>"));
    // The HTML is built without line breaks, so the conversion to CR LF when a report is written
    // has nothing to change in this frame.
    EXPECT_FALSE (html.containsAnyOf ("\r\n"));

    const auto csv = Check::csv ({}, profile);
    EXPECT_EQ (csv, "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout,"
                    "Integrated (LUFS),Limit,Status,Whole-file RMS (dBFS),Limit,Status,LRA (LU),Limit,Status,"
                    "Sample peak (dBFS),Limit,Status,True peak (dBTP),Limit,Status,Profile note\r\n");
    // Eight columns describe the file, five metrics take three each, and the note comes last: 8 +
    // 5 x 3 + 1 = 24. The header needs no quote handling because none of its titles contains a
    // comma.
    EXPECT_EQ (juce::StringArray::fromTokens (csv.trimEnd(), ",", "").size(), 24);

    const auto json = Check::json ({}, profile);
    EXPECT_EQ (json["files"].size(), 0);
    EXPECT_TRUE (juce::JSON::toString (json, true).startsWith ("{\"profile\": \"\", \"profileName\": "));
}

TEST (FileCheckReports, OneResultRowAndGuards)
{
    Check::Result r;
    r.file = juce::File ("/tmp/-take \"1\".wav");
    r.state = Check::ScanState::Complete;
    r.sampleRate = 44100.0;
    r.frames = 44100 * 2;
    r.channels = 2;
    r.layout = "Stereo";
    // The order is integrated, RMS, LRA, sample peak, true peak, as in the CSV columns. NaN stands
    // for a measurement that is unavailable and minus infinity for silence, and the two must stay
    // distinct in all formats.
    r.values = { -23.004, -20.5, std::numeric_limits<double>::quiet_NaN(), -0.001, -std::numeric_limits<double>::infinity() };

    Check::Profile profile;
    profile.id = "p";
    profile.name = "-Loud";
    profile.note = "@note";
    // Only the integrated level has a limit. The other metrics read "No limit selected" and do not
    // affect the file's result, so it is "Within range" even though the LRA is unavailable.
    profile.limits = { { Check::Integrated, -24.0, -22.0 } };

    const auto csv = Check::csv ({ r }, profile);
    ASSERT_TRUE (csv.endsWith ("\r\n"));
    const auto row = csv.fromFirstOccurrenceOf ("\r\n", false, false);
    EXPECT_TRUE (row.startsWith ("\"/tmp/-take \"\"1\"\".wav\",\"'-Loud\",\"Within range\",\"")) << row;
    // Finite negative numbers stay bare, so a spreadsheet can calculate with them, while "-inf" is
    // text and gets the guard. Values are rounded to two decimals, which turns -0.001 into -0.00,
    // and 88200 frames at 44100 Hz give 2.000000 seconds.
    EXPECT_TRUE (row.contains (",2.000000,44100,2,\"Stereo\",-23.00,\">= -24.00, <= -22.00 LUFS\",\"Within range\",-20.50,\"No limit selected\",\"Not evaluated\","
                               "\"Unavailable\",\"No limit selected\",\"Not evaluated\",-0.00,\"No limit selected\",\"Not evaluated\","
                               "\"'-inf\",\"No limit selected\",\"Not evaluated\",\"'@note\"\r\n"))
        << row;

    const auto html = Check::html ({ r }, profile);
    EXPECT_TRUE (html.contains ("<p><strong class=\"within\">Within range</strong></p><p>/tmp/-take &quot;1&quot;.wav</p>"));
    EXPECT_TRUE (html.contains ("<p>2.000 seconds &middot; 44100 Hz &middot; 2 channel(s) (Stereo)<br><small>Measured "));
    EXPECT_TRUE (html.contains ("<tr><td>Integrated</td><td class=\"within\">-23.00 LUFS</td><td>&gt;= -24.00, &lt;= -22.00 LUFS</td><td class=\"within\">Within range</td></tr>"));
    EXPECT_TRUE (html.contains ("<tr><td>LRA</td><td>Unavailable LU</td><td>No limit selected</td><td>Not evaluated</td></tr>"));
    EXPECT_FALSE (html.contains ("class=\"outside\""));

    const auto json = Check::json ({ r }, profile);
    const auto& file = json["files"][0];
    EXPECT_EQ (file["frames"].toString(), "88200");
    // The JSON keeps the full -23.004 that the CSV and HTML round. NaN and minus infinity both
    // have a null value here, and only the display text tells silence apart.
    EXPECT_EQ (static_cast<double> (file["measurements"][0]["value"]), -23.004);
    EXPECT_TRUE (file["measurements"][2]["value"].isVoid());
    EXPECT_EQ (file["measurements"][4]["display"].toString(), "-inf");
    EXPECT_EQ (file["measurements"][0]["limit"].toString(), ">= -24.00, <= -22.00 LUFS");
    // Only the shape is checked, as the time itself varies: a date, "T", the time, and a fraction
    // starting at index 19. With three decimals that takes 23 characters, so a length of at least
    // 24 leaves room for a zone mark.
    const auto at = Check::measuredAtText (r);
    EXPECT_TRUE (at.length() >= 24 && at[4] == '-' && at[10] == 'T' && at[13] == ':' && at[19] == '.') << at;
}

TEST (FileCheckReports, CsvCellAndEscapeTables)
{
    // Cells are quoted whatever they hold, and inner quotes are doubled. The apostrophe is added
    // only when the first character is one of = + - @, tab, CR or LF, so "x=1" passes through as
    // it is.
    const std::pair<const char*, const char*> cells[] {
        { "", "\"\"" }, { "plain", "\"plain\"" }, { "=1+1", "\"'=1+1\"" }, { "+1", "\"'+1\"" }, { "-inf", "\"'-inf\"" },
        { "@SUM(A1)", "\"'@SUM(A1)\"" }, { "\tx", "\"'\tx\"" }, { "\rx", "\"'\rx\"" }, { "\nx", "\"'\nx\"" },
        { "a\"b", "\"a\"\"b\"" }, { "x=1", "\"x=1\"" }, { "'", "\"'\"" },
    };

    for (const auto& [text, cell] : cells)
        EXPECT_EQ (Check::csvCell (text), cell) << text;

    EXPECT_EQ (Check::escapeHtml ("=A&B <chapter>.wav"), "=A&amp;B &lt;chapter&gt;.wav");
    // Text that already looks escaped is escaped again, so the page shows exactly what the name
    // contains. The ampersand has to be handled before the other characters, or the "&" of a
    // freshly made "&lt;" would itself be escaped.
    EXPECT_EQ (Check::escapeHtml ("&lt;\"'"), "&amp;lt;&quot;&#39;");
}

//==============================================================================
TEST (CommandLineFiles, WriteTextFileAndCollectInputs)
{
    TempFolder temp;
    // Declared after the temporary folder, so it is destroyed first: the old working folder is
    // back before the temporary one goes away.
    const WorkingFolder cwd (temp.folder);

    // Without the option the text goes to standard output with its line ends unchanged. Only the
    // file written below gets CR LF, and there the existing "\r\n" must not grow a second CR.
    testing::internal::CaptureStdout();
    EXPECT_TRUE (writeTextFile (juce::ArgumentList ("x", juce::StringArray {}), "--out", "thing", "a\nb"));
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "a\nb");

    EXPECT_TRUE (writeTextFile (juce::ArgumentList ("x", juce::StringArray { "--out=sub/dir/o.txt" }), "--out", "thing", "a\nb\r\nc\n"));
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((temp / "sub/dir/o.txt").loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "a\r\nb\r\nc\r\n");

    ASSERT_TRUE ((temp / "list.json").replaceWithText (R"(["b.wav", 3, "a.wav", "c.wav"])"));
    ASSERT_TRUE ((temp / "object.json").replaceWithText (R"({"x.wav": 1, "y.wav": [2]})"));

    // The stale entry shows that the array is emptied first. Values come out in order without
    // repeats: the empty one is dropped, "--inx" does not match "--in", and only the first "="
    // separates name from value, which keeps "q=r.wav" whole. From the list, the number is skipped
    // and a.wav is already known, so b.wav and c.wav are added.
    juce::StringArray paths { "stale" };
    collectOptionValues (paths, juce::ArgumentList ("x", juce::StringArray { "--in=a.wav", "--in=", "--inx=z.wav", "--in=a.wav", "--in=q=r.wav",
                                                                             "--list=list.json" }),
                         "--in", "--list");
    EXPECT_EQ (paths, juce::StringArray ({ "a.wav", "q=r.wav", "b.wav", "c.wav" }));

    paths.clear();
    // For an object the keys are taken as paths and the values ignored. Unlike
    // collectOptionValues(), this call adds to the array, and a file that does not exist or a
    // folder adds nothing.
    addPathsFromJsonFile (paths, temp / "object.json");
    EXPECT_EQ (paths, juce::StringArray ({ "x.wav", "y.wav" }));
    addPathsFromJsonFile (paths, temp / "missing.json");
    addPathsFromJsonFile (paths, temp / "sub");
    EXPECT_EQ (paths.size(), 2);

    juce::String why;
    // Relative names start from the working folder, which this test has moved to the temporary
    // one. Only "~/" stands for the home folder; "~r.txt" is an ordinary file name.
    EXPECT_EQ (resolveCommandLinePath ("r.txt", why), temp / "r.txt");
    EXPECT_EQ (resolveCommandLinePath ("/abs/r.txt", why), juce::File ("/abs/r.txt"));
    EXPECT_EQ (resolveCommandLinePath ("~/r.txt", why), getCheckedHomeFolder (why).getChildFile ("r.txt"));
    EXPECT_EQ (resolveCommandLinePath ("~r.txt", why).getFullPathName(), temp.folder.getFullPathName() + "/~r.txt");
}

TEST (CommandLineFiles, ReportFileReplacesOrFailsWhole)
{
    TempFolder temp;
    ASSERT_TRUE ((temp / "old.txt").replaceWithText ("old content that is longer"));
    ASSERT_TRUE ((temp / "plain").replaceWithText ("x"));

    // Three targets that cannot be written: a folder, a path below a regular file, and a folder
    // that /proc will not let anyone create. The blocking regular file must keep its content.
    EXPECT_FALSE (writeReportFile (temp.folder, "new"));
    EXPECT_FALSE (writeReportFile (temp / "plain/r.txt", "new"));
    EXPECT_FALSE (writeReportFile (juce::File ("/proc/zyv-no-such-folder/r.txt"), "new"));
    EXPECT_EQ ((temp / "plain").loadFileAsString(), "x");

    EXPECT_TRUE (writeReportFile (temp / "old.txt", juce::String::fromUTF8 ("new\n\xc3\xa9")));
    juce::MemoryBlock bytes;
    ASSERT_TRUE ((temp / "old.txt").loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 ("new\r\n\xc3\xa9"));
    // Three letters, CR LF and the two bytes of the accented letter make 7. The old text was
    // longer, so a write over it without replacing the whole file would leave its tail behind.
    EXPECT_EQ (bytes.getSize(), 7u);
    // Only old.txt and plain remain, so neither the failed nor the successful writes left a
    // temporary file in the folder.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

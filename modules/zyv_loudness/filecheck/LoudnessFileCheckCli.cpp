/*
 * Runs the finished-file check from command-line options and condenses the outcome into one exit
 * code. The run method settles options, target, inputs and report destinations first and measures
 * only afterwards, so a bad argument is refused before any audio is read or any report written.
 * Results are then gathered in input order and handed as one batch to the JSON, CSV and HTML
 * builders. The exit code only ever rises during that second phase, so a later success cannot hide
 * an earlier problem.
 */
#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"

#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginJsonText.h"

#include <sys/stat.h>

namespace
{
using Check = LoudnessFileCheck;

// Returns the exit code for invalid input, so that a check in run can report and leave in one
// statement.
int fail (const juce::String& message)
{
    writeConsoleText (message + "\n", true);
    return 2;
}

// stat follows links, so a standard output redirected into a regular file counts as that file and
// not as a device. A path that does not exist yet is no device either.
bool isDevice (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode));
}

// One unusable entry rejects the whole list: ["a.wav", " "] is refused, so no file is skipped
// unnoticed. Anything that is not an array fails at the null test.
bool isNonEmptyPathList (const juce::var& root)
{
    const auto* list = root.getArray();

    if (list == nullptr || list->isEmpty())
        return false;

    for (const auto& item : *list)
        if (! item.isString() || item.toString().trim().isEmpty())
            return false;

    return true;
}

// Options listed here get the overwrite checks in run; the writing itself is spelled out there for
// each report.
const char* const reportOptions[] { "--check-json", "--check-csv", "--check-html" };
} // namespace

bool LoudnessFileCheckCli::takesCommandLine (const juce::ArgumentList& args)
{
    return args.containsOption ("--check-file") || args.containsOption ("--check-inputs");
}

// Covers every option that run reads, including those that do not start a check by themselves. A
// new option has to be added here as well as in run.
bool LoudnessFileCheckCli::readsOption (const juce::String& name)
{
    static const juce::StringArray options { "--check-file", "--check-inputs", "--check-target", "--check-json", "--check-html", "--check-csv" };
    return options.contains (name);
}

// When the check is not asked for, exitCode is left untouched and false lets the caller carry on.
bool LoudnessFileCheckCli::handleCommandLine (const juce::ArgumentList& args, int& exitCode)
{
    if (! takesCommandLine (args))
        return false;

    exitCode = run (args);
    return true;
}

int LoudnessFileCheckCli::run (const juce::ArgumentList& args)
{
    // An option given twice with different values would silently lose one of them.
    const juce::StringArray single { "--check-inputs", "--check-target", "--check-json", "--check-csv", "--check-html" };

    if (const auto both = findConflictingOption (args, [&single] (const juce::String& name) { return single.contains (name); });
        both.isNotEmpty())
        return fail ("Option given twice with different values: " + both);

    juce::File inputsList;

    if (args.containsOption ("--check-inputs"))
    {
        juce::String why;
        inputsList = resolveCommandLinePath (args.getValueForOption ("--check-inputs"), why);

        // The list is validated here, before collectOptionValues takes paths from the same option
        // further down.
        if (why.isNotEmpty() || ! isNonEmptyPathList (readCommandLineJson (inputsList)))
            return fail ("--check-inputs requires a nonempty JSON array of file paths.");
    }

    const auto targetId = args.containsOption ("--check-target") ? args.getValueForOption ("--check-target")
                                                                   : juce::String ("measure-only");
    const auto profiles = Check::getProfiles();
    // The iterator points into profiles, which therefore has to stay alive and unchanged until the
    // reports are built.
    const auto profile = std::find_if (profiles.begin(), profiles.end(), [&targetId] (const auto& p) { return p.id == targetId; });

    // The default goes through the same search, so measure-only also has to be the id of an
    // embedded profile. If no profiles could be loaded, every target is refused here.
    if (profile == profiles.end())
        return fail ("Unknown file-check target: " + targetId);

    juce::StringArray paths;
    collectOptionValues (paths, args, "--check-file", "--check-inputs");

    if (paths.isEmpty())
        return fail ("No input files were supplied.");

    // Both lists hold resolved files, since the comparisons below concern the files themselves and
    // not the way their paths were typed.
    juce::Array<juce::File> inputs, reports;

    for (const auto& path : paths)
    {
        juce::String why;
        inputs.add (resolveCommandLinePath (path, why));

        if (why.isNotEmpty())
            return fail ("Input file cannot be read: " + why + ".");
    }

    for (const auto* option : reportOptions)
    {
        // Without its option the JSON goes to standard output, which may be redirected into a file too.
        juce::File report ("/dev/stdout");

        if (args.containsOption (option))
        {
            juce::String why;
            report = resolveCommandLinePath (args.getValueForOption (option), why);

            if (why.isNotEmpty())
                return fail ("Could not write report: " + why + ".");
        }
        else if (juce::String (option) != "--check-json")
        {
            // CSV and HTML have no default destination, so without their option there is nothing
            // to check. JSON goes on with standard output.
            continue;
        }

        for (const auto& input : inputs)
            if (namesSameFile (report, input))
                return fail ("A report cannot overwrite an input audio file.");

        if (inputsList != juce::File() && namesSameFile (report, inputsList))
            return fail ("A report cannot overwrite the list of input files (--check-inputs).");

        // Standard output takes the CSV or HTML report too (--check-csv=/dev/stdout).
        if (! args.containsOption (option))
            continue;

        // Two reports in one file would leave only the last one (a device such as /dev/null
        // takes both).
        for (const auto& other : reports)
            if (namesSameFile (report, other) && ! isDevice (report))
                return fail ("Two reports cannot be written to the same file.");

        // Only destinations named by an option are remembered, each compared with those before it.
        // The implied standard output of the JSON never gets here.
        reports.add (report);
    }

    // Holds the worst outcome so far: 0, then 1 for a file outside its limits or not evaluated,
    // then 2 for an error.
    int code = 0;
    std::vector<Check::Result> results;

    for (const auto& input : inputs)
    {
        // A file that cannot be measured still adds its result, so the reports list it with its
        // note and the remaining files are measured too.
        results.push_back (Check::measure (input));
        const auto& result = results.back();

        // An incomplete scan sets 2 at any time, while 1 replaces only 0. Files ending as outside,
        // failed, within therefore give 1, 2, 2. The test for empty limits keeps a measuring-only
        // run at 0, because summarize answers NotEvaluated for it.
        if (result.state != Check::ScanState::Complete)
            code = 2;
        else if (code == 0 && result.summarize (*profile) != Check::Status::WithinRange && ! profile->limits.empty())
            code = 1;
    }

    const auto jsonText = toJsonText (Check::json (results, *profile), false, 15) + "\n";

    // A failed write does not stop the others: each report is still attempted, and 2 replaces even
    // a 1 from the limits.
    if (! writeTextFile (args, "--check-json", "file-check JSON", jsonText))
        code = 2;

    // The CSV's rows end in CR LF already; a line feed inside a quoted name stays the name's.
    if (! writeReport (args, "--check-csv", [&] { return Check::csv (results, *profile); }, false))
        code = 2;

    // The line-end argument is left at its default here, so the HTML is written with CR LF line
    // ends.
    if (! writeReport (args, "--check-html", [&] { return Check::html (results, *profile); }))
        code = 2;

    return code;
}

// The report text is built only when the option is present and its path resolves, so an unwanted
// report costs nothing. An absent option counts as success, which lets run call this without
// testing for it.
bool LoudnessFileCheckCli::writeReport (const juce::ArgumentList& args, const juce::String& option, const std::function<juce::String()>& build,
                                        bool crLfLineEnds)
{
    if (! args.containsOption (option))
        return true;

    juce::String why;
    const auto file = resolveCommandLinePath (args.getValueForOption (option), why);

    if (why.isNotEmpty())
    {
        writeConsoleText ("Could not write report: " + why + "\n", true);
        return false;
    }

    const auto written = writeReportFile (file, build(), crLfLineEnds);

    if (written.wasOk())
        return true;

    // The full path is printed with the reason, because the option may have held a relative one.
    writeConsoleText ("Could not write report: " + file.getFullPathName() + " (" + written.getErrorMessage() + ")\n", true);
    return false;
}

juce::String LoudnessFileCheckCli::printHelp()
{
    juce::String help ("\nFinished-file checks (WAV and FLAC, any channel layout):\n"
                       "  --check-file=<path>    Check a file; repeat for a batch.\n"
                       "  --check-inputs=<path>  Read input paths from a JSON array.\n"
                       "  --check-target=<id>    Select limits (default: measure-only).\n"
                       "  --check-json=<path>    Save JSON; otherwise print to stdout.\n"
                       "  --check-html=<path>    Save a readable HTML report.\n"
                       "  --check-csv=<path>     Save a CSV summary.\n"
                       "  Exit: 0 = complete/within selected limits, 1 = outside or not evaluated,\n"
                       "        2 = invalid input, measurement, or report error.\n"
                       "  Target IDs:");

    // The ids are read from the embedded profiles, so the help lists exactly those that
    // --check-target can find.
    for (const auto& profile : LoudnessFileCheck::getProfiles())
        help << " " << profile.id;

    return help + "\n";
}

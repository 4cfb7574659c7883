#pragma once

#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

#include <functional>

/**
    The finished-file check without a window: measures the files named on the command
    line against a profile, writes the JSON report to standard output or a file and the
    HTML and CSV reports to files. Exit codes: 0 complete and within the limits (or a
    profile without limits), 1 outside or not evaluated, 2 invalid input, an incomplete
    measurement or a report that could not be written.
*/
struct LoudnessFileCheckCli
{
    /** A standalone command-line handler: runs the check when "--check-file" or "--check-inputs" is given. */
    static bool handleCommandLine (const juce::ArgumentList& args, int& exitCode);
    /** Whether the arguments ask for the check: "--check-file" or "--check-inputs". */
    static bool takesCommandLine (const juce::ArgumentList& args);
    /** Whether the check reads an option, given by its name (the text before any "="). */
    static bool readsOption (const juce::String& name);
    /** Runs the check and answers the exit code. */
    static int run (const juce::ArgumentList& args);
    /** The section of the usage text. */
    static juce::String printHelp();
    /** Writes the report of an option's path, with CR LF line ends or the text's own; true when the
        option is absent or the file was written. */
    static bool writeReport (const juce::ArgumentList& args, const juce::String& option, const std::function<juce::String()>& build,
                             bool crLfLineEnds = true);
};

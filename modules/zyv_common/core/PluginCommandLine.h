#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/** Where the first byte that is not UTF-8 stands in a text ending in NUL (from 0); -1 when all of it
    is UTF-8 as RFC 3629 has it: shortest forms only, no surrogates, nothing past U+10FFFF. */
std::ptrdiff_t findNonUtf8Byte (const char* text) noexcept;

/** The place (from 1) of the first argument after the program's name that is not UTF-8; 0 when none.
    The framework measures and copies such bytes in two different ways and writes past what it
    allocated, so the standalone's entry refuses them before the framework sees them. */
int findNonUtf8Argument (int argc, const char* const* argv) noexcept;

/** The refusal of the argument at that place, as printed: the place, the first byte that is not UTF-8
    and the argument with each such byte written as \xHH, then what to do. */
std::string describeNonUtf8Argument (int place, const char* argument);

/** The process arguments without the program name, trimmed, empty ones dropped; empty inside a host. */
juce::ArgumentList getProcessArgumentList();

/** Where the first process argument that is empty or only white space stands (from 1), which
    getProcessArgumentList leaves out; 0 when there is none. */
int findEmptyProcessArgument();

/** Where the first process argument stands (from 1) whose text, or whose value after its first "=",
    begins or ends with white space, which getProcessArgumentList trims away (so that "r.json "
    would name "r.json"); 0 when there is none. */
int findPaddedProcessArgument();

/** True when the process command line holds the switch ("a|b" lists alternatives); allocates, so not per block. */
bool hasCommandLineOption (const char* option);

/** The value of a long switch given as "--name=value" on the process command line; empty when absent. */
juce::String getCommandLineOptionValue (const char* option);

/** The first long option that takes one value (takesOneValue, by its name) given twice with different
    values, as its two arguments ("--a=x and --a=y"); empty when none. The same value twice loses nothing. */
juce::String findConflictingOption (const juce::ArgumentList& arguments, const std::function<bool (const juce::String&)>& takesOneValue);

/** "--test" on the command line, asked once per process. */
inline bool isTestMode()
{
    static const bool testMode = hasCommandLineOption ("--test");
    return testMode;
}

/** "--unit-tests" on the command line, asked once per process. */
inline bool isUnitTestMode()
{
    static const bool unitTestMode = hasCommandLineOption ("--unit-tests");
    return unitTestMode;
}

/** "--capture" or "--captureName" on the command line, asked once per process. */
inline bool isCaptureMode()
{
    static const bool captureMode = hasCommandLineOption ("--capture") || hasCommandLineOption ("--captureName");
    return captureMode;
}

/** The value of "--captureName", read once per process; empty when absent. */
inline const juce::String& getCaptureName()
{
    static const juce::String captureName = getCommandLineOptionValue ("--captureName");
    return captureName;
}

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

/** Parameter automation and editor-script commands of a capture run, on audio time. */
namespace PluginCaptureAutomation
{
/** Kinds of a range. */
enum Kind : int
{
    floatKind = 0,
    intKind = 1,
    boolKind = 2,
    commandKind = 3,
    executedKind = 4
};

/** Editor-script command numbers. */
enum Command : int
{
    loopCommand = 0,
    zoomCommand = 1,
    loadCommand = 2,
    optimizeCommand = 3,
    exportCommand = 4,
    startPlaybackCommand = 5,
    terminateCommand = 6,
    textBubbleCommand = 7,
    sampleRateCommand = 8,
    autoPanZoomCommand = 9,
    referenceCommand = 10,
    captureViewCommand = 11,
    commandCount = 12
};

/** One automation or command argument: a value reached over a time span. */
struct Range
{
    int kind = floatKind;
    int index = 0;
    float startTime = 0.0f;
    float endTime = 0.0f;
    float startValue = -std::numeric_limits<float>::infinity(); ///< not yet taken
    float endValue = 0.0f;
    juce::String text;
    juce::String argument; ///< the command-line argument it came from, for messages
    int order = 0;         ///< its place in a list a dry run of the script follows
};

/** A command that a run never executes, and what ends the run before it when something does. */
struct UnrunCommand
{
    Range command;
    std::optional<Range> stop; ///< the "terminate" that ends the run first, if one does
    float stopTime = 0.0f;     ///< the time of the block it ends at
};
} // namespace PluginCaptureAutomation

/** The ranges of a capture run and the last values of the parameters they may touch. */
struct PluginCaptureParameters
{
    using Range = PluginCaptureAutomation::Range;
    /** The current value of a parameter as float. */
    using Get = std::function<float (int kind, int index)>;
    /** Writes a parameter. */
    using Set = std::function<void (int kind, int index, float value)>;
    /** Runs a due command; false stops the run. */
    using CommandHandler = std::function<bool (Range& range, float time)>;

    /** Remembers the parameters' values, applies every started range and remembers again; false when a command stopped the run. */
    bool processAutomation (bool runCommands, const Get& get, const Set& set, const CommandHandler& command, float time);

    std::vector<Range> ranges;
    std::vector<std::pair<int, int>> automatedParameters;
    std::map<int, float> lastFloats;
    std::map<int, int> lastInts;
    std::map<int, bool> lastBools;

private:
    void rememberValues (const Get& get);
};

/** The name of a command number; empty for any other number. */
juce::String captureCommandName (int command);

/** Seconds from "h:m:s" (three parts) or a plain number; NaN for any other text. */
float parseCaptureTime (const juce::String& text);

/** Whether an automation or command argument holds more fields than "--id=<value>[,<start>[,<end>]]",
    split as parseCaptureRange splits it: the extra ones would be dropped unread. */
bool hasExtraCaptureFields (const juce::String& argument);

/** Appends one range parsed from "--id=value[,start[,end]]"; false with fewer than two tokens. A value
    beyond the float range is clamped to it (the parameter then clamps it to its own range); "nan",
    "inf" and text that is no decimal number ("abc", "0x10", an empty value except a command's)
    stay not finite, for isFiniteRange to refuse. */
bool parseCaptureRange (std::vector<PluginCaptureAutomation::Range>& ranges, const juce::String& argument, int kind, int index);

/** Appends a command range when the argument names a command ("--name=" or "--special:N="). */
bool parseCaptureCommand (PluginCaptureParameters& automation, const juce::String& argument);

/** Whether a range's times and value (unless it takes a text) are finite numbers. */
bool isFiniteRange (const PluginCaptureAutomation::Range& range);

/** The value of a command range before it first runs: 44100 for "sampleRate", else 0. */
float defaultCommandStartValue (int command);

/** a below t = 0, b from t = 1, the smoothstep curve between. */
float smoothstepInterpolate (float a, float b, float t);

/** Applies every started range and removes the finished ones; false when a command answered false. */
bool applyCaptureRanges (std::vector<PluginCaptureAutomation::Range>& ranges, bool runCommands,
                         const std::function<float (int kind, int index)>& storedValue,
                         const PluginCaptureParameters::Set& set, const PluginCaptureParameters::CommandHandler& command,
                         float time);

/**
    A dry run of the commands among the ranges as a run applies them (a call at time 0 without
    commands, then one call per block at blockTime (block) for blocks 0 to blockCount - 1, until a
    "terminate" ends it): the first command, in list order, that never executes; none when each does.
*/
std::optional<PluginCaptureAutomation::UnrunCommand> findUnrunCommand (const std::vector<PluginCaptureAutomation::Range>& ranges,
                                                                       int blockCount, const std::function<float (int block)>& blockTime);

/**
    Fills the automated parameters and the ranges from the arguments. Kinds 0 to 2 are asked
    index by index; each argument that names no command goes to the callback when one is set.
*/
void collectAutomationOptions (PluginCaptureParameters& automation, const juce::StringArray& arguments,
                               const std::function<bool (int kind, int index)>& isAutomatable,
                               const std::function<juce::String (int kind, int index)>& parameterId,
                               const std::function<int (int kind)>& parameterCount,
                               const std::function<void (const juce::String&)>& otherArgument);

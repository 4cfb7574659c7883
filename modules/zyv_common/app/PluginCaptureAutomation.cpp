/*
 * Turns command-line arguments into ranges on audio time and plays them against the clock of a
 * run. collectAutomationOptions goes first: it lists the automatable parameters, whose values
 * processAutomation remembers, and appends the parsed ranges. On every call applyCaptureRanges
 * writes parameters through the setter and hands due commands to the handler, changing the shared
 * list as it goes: start values are filled in on first use and finished ranges dropped.
 * findUnrunCommand plays a copy of the commands through the same function, so its answer follows
 * the rules of a real run.
 */
#include "zyv_common/app/PluginCaptureAutomation.h"
#include "zyv_common/core/PluginNumberText.h"

#include <algorithm>
#include <cmath>

using namespace PluginCaptureAutomation;

namespace
{
// Indexed by command number, so the order must follow the Command enum: entry 8 is "sampleRate"
// because sampleRateCommand is 8.
constexpr const char* commandNames[commandCount] { "loop",      "zoom",        "load",       "optimize",
                                                    "export",    "startPlayback", "terminate", "textBubble",
                                                    "sampleRate", "autoPanZoom", "reference",  "captureView" };

// For these two commands the value goes to Range::text and endValue keeps its default 0, which
// lets them pass the finite-value test in applyCaptureRanges.
bool takesText (int kind, int index)
{
    return kind == commandKind && (index == textBubbleCommand || index == captureViewCommand);
}

// A number beyond the float range becomes its largest float, as a state's value does; "nan"
// and "inf" stay, so that the run can refuse them by name.
float toFloatRange (double value)
{
    // Stays a little under the largest float (about 3.4e38), so the cast from double cannot
    // overflow.
    constexpr double largest = 3.0e38;
    return std::isfinite (value) ? static_cast<float> (juce::jlimit (-largest, largest, value)) : static_cast<float> (value);
}

// Text that is no number ("abc", "0x10", "12abc", nothing) would read as 0: it becomes NaN, which
// the run refuses by name as it does "nan".
double parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    return isDecimalNumber (trimmed) ? trimmed.getDoubleValue() : std::numeric_limits<double>::quiet_NaN();
}
} // namespace

juce::String captureCommandName (int command)
{
    return juce::isPositiveAndBelow (command, static_cast<int> (commandCount)) ? juce::String (commandNames[command]) : juce::String();
}

float parseCaptureTime (const juce::String& text)
{
    // "1:02:03" gives 3600 + 120 + 3 = 3723 seconds. Two parts are not minutes and seconds: "2:30"
    // is read as one number and becomes NaN. One bad part makes the whole sum NaN.
    const auto parts = juce::StringArray::fromTokens (text, ":", {});

    if (parts.size() == 3)
        return toFloatRange (parseNumber (parts[0]) * 3600.0 + parseNumber (parts[1]) * 60.0 + parseNumber (parts[2]));

    return toFloatRange (parseNumber (text));
}

bool hasExtraCaptureFields (const juce::String& argument)
{
    // "--id=1,2,3" makes four tokens, the id included. Single quotes shield separators, so 'a, b'
    // stays one token.
    juce::StringArray tokens;
    tokens.addTokens (argument, "=,", "'");
    return tokens.size() > 4;
}

bool parseCaptureRange (std::vector<Range>& ranges, const juce::String& argument, int kind, int index)
{
    // Empty tokens count: "--load=,2" holds an empty value before its time.
    juce::StringArray tokens;
    tokens.addTokens (argument, "=,", "'");

    if (tokens.size() < 2)
        return false;

    Range range;
    range.kind = kind;
    range.index = index;

    // A command without a value ("--load=,2") takes 0; a parameter needs one.
    if (takesText (kind, index))
        range.text = tokens[1].unquoted();
    else if (! (kind == commandKind && tokens[1].trim().isEmpty()))
        range.endValue = toFloatRange (parseNumber (tokens[1]));

    // Without an end the range has no span and jumps to its value: "--id=5,2" sets 5 at second 2.
    range.startTime = tokens.size() >= 3 ? parseCaptureTime (tokens[2]) : 0.0f;
    range.endTime = tokens.size() >= 4 ? parseCaptureTime (tokens[3]) : range.startTime;
    range.argument = argument;
    ranges.push_back (std::move (range));
    return true;
}

bool parseCaptureCommand (PluginCaptureParameters& automation, const juce::String& argument)
{
    // The closing "=" belongs to the prefix, so that "--special:1=" does not match
    // "--special:11=3". "--load=1" and "--special:2=1" give the same command.
    for (int n = 0; n < commandCount; ++n)
        if (argument.startsWith ("--" + captureCommandName (n) + "=") || argument.startsWith ("--special:" + juce::String (n) + "="))
            return parseCaptureRange (automation.ranges, argument, commandKind, n);

    return false;
}

// Ranges that fail this must not reach applyCaptureRanges: a NaN start compares as already
// started, and a NaN end never counts as finished.
bool isFiniteRange (const Range& range)
{
    return std::isfinite (range.startTime) && std::isfinite (range.endTime)
        && (takesText (range.kind, range.index) || std::isfinite (range.endValue));
}

float defaultCommandStartValue (int command)
{
    return command == sampleRateCommand ? 44100.0f : 0.0f;
}

float smoothstepInterpolate (float a, float b, float t)
{
    if (t <= 0.0f)
        return a;
    if (t >= 1.0f)
        return b;

    // At t = 0.25 the weight is 2.5 * 0.0625 = 0.15625, so going from 0 to 10 gives 1.5625.
    const auto s = (3.0f - 2.0f * t) * t * t;
    return b * s + (1.0f - s) * a;
}

// Ranges are applied in list order, so where two drive the same parameter the later one wins.
// Removal comes after applying, which makes sure the end value is written even if no call falls on
// the end time: a range from 1 to 2 called at 1.9 and 2.1 writes its end value at 2.1 and is then
// dropped.
bool applyCaptureRanges (std::vector<Range>& ranges, bool runCommands, const std::function<float (int, int)>& storedValue,
                         const PluginCaptureParameters::Set& set, const PluginCaptureParameters::CommandHandler& command, float time)
{
    // Index, not iterator: a command handler may not add ranges, but stays safe if the vector is read meanwhile.
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        auto& range = ranges[i];

        if (range.startTime > time)
            continue;

        if (range.kind >= floatKind && range.kind <= boolKind)
        {
            // Minus infinity marks a start value not yet taken. It is taken once, when the range
            // starts, so later calls ramp from the same point and not from their own last result.
            if (std::isinf (range.startValue))
                range.startValue = storedValue ? storedValue (range.kind, range.index) : 0.0f;

            // A range without span would divide by zero here; it takes its end value at once.
            const auto span = range.endTime - range.startTime;
            const auto value = span > 0.0f ? smoothstepInterpolate (range.startValue, range.endValue, (time - range.startTime) / span)
                                           : range.endValue;
            if (set)
                set (range.kind, range.index, value);
        }
        else if (range.kind == commandKind && runCommands && std::isfinite (range.endValue))
        {
            if (std::isinf (range.startValue))
                range.startValue = defaultCommandStartValue (range.index);

            // A command is handed over again on later calls until the handler changes its kind or
            // its end time has passed. A false answer leaves at once: ranges further down are not
            // applied and none is removed.
            if (command && ! command (range, time))
                return false;
        }
    }

    // The comparison is strict: a range ending exactly at this time stays for one more call.
    ranges.erase (std::remove_if (ranges.begin(), ranges.end(), [time] (const Range& r) { return r.endTime < time; }), ranges.end());
    return true;
}

std::optional<UnrunCommand> findUnrunCommand (const std::vector<Range>& ranges, int blockCount, const std::function<float (int)>& blockTime)
{
    std::vector<Range> script;
    for (const auto& range : ranges)
    {
        if (range.kind != commandKind)
            continue;

        script.push_back (range);
        // applyCaptureRanges erases from the script, so positions shift; order keeps the index
        // into given and ran.
        script.back().order = static_cast<int> (script.size()) - 1;
    }

    // The dry run changes kinds and start values, so the answer is taken from this untouched copy.
    const auto given = script;
    std::vector<bool> ran (script.size(), false);
    auto waiting = script.size();
    UnrunCommand found;

    // As the run's handlers answer, save that none fails: "terminate" ends the run, every other command goes on.
    const auto command = [&] (Range& range, float time)
    {
        // With this kind the range matches neither branch of applyCaptureRanges, so a command with
        // a time span runs once.
        range.kind = executedKind;
        const auto place = static_cast<size_t> (range.order);

        if (! ran[place])
        {
            ran[place] = true;
            --waiting;
        }

        if (range.index != terminateCommand)
            return true;

        found.stop = given[static_cast<size_t> (range.order)];
        found.stopTime = time;
        return false;
    };

    // This call runs nothing but still drops commands that end before 0: "--load=1,-1" is gone
    // here and is later reported as never run.
    applyCaptureRanges (script, false, {}, {}, command, 0.0f);

    // Ends early once no command is waiting. Without a blockTime function no block runs.
    for (int block = 0; block < blockCount && waiting > 0 && blockTime; ++block)
        if (! applyCaptureRanges (script, true, {}, {}, command, blockTime (block)))
            break;

    // List order decides within a block: with "--terminate=1,5" before "--load=2,5" the run stops
    // before the load is reached, so the load is returned with that terminate as its stop.
    for (size_t i = 0; i < ran.size(); ++i)
    {
        if (! ran[i])
        {
            found.command = given[i];
            return found;
        }
    }

    return std::nullopt;
}

void PluginCaptureParameters::rememberValues (const Get& get)
{
    if (! get)
        return;

    // Values arrive as float and are truncated: an int of 2.9 is kept as 2, and a bool of 0.9
    // counts as off.
    for (const auto& [kind, index] : automatedParameters)
    {
        const auto v = get (kind, index);

        if (kind == floatKind)
            lastFloats[index] = v;
        else if (kind == intKind)
            lastInts[index] = static_cast<int> (v);
        else if (kind == boolKind)
            lastBools[index] = static_cast<int> (v) != 0;
    }
}

bool PluginCaptureParameters::processAutomation (bool runCommands, const Get& get, const Set& set, const CommandHandler& command,
                                                  float time)
{
    // Taken before applying, so a range that starts now ramps from the current value, including
    // changes made since the last call.
    rememberValues (get);

    const auto stored = [this] (int kind, int index) -> float
    {
        if (kind == floatKind)
            return lastFloats[index];
        if (kind == intKind)
            return static_cast<float> (lastInts[index]);
        if (kind == boolKind)
            return lastBools[index] ? 1.0f : 0.0f;
        return 0.0f;
    };

    if (! applyCaptureRanges (ranges, runCommands, stored, set, command, time))
        return false;

    // Taken again so that the maps hold what the setter just wrote; skipped when a command stopped
    // the run.
    rememberValues (get);
    return true;
}

void collectAutomationOptions (PluginCaptureParameters& automation, const juce::StringArray& arguments,
                               const std::function<bool (int, int)>& isAutomatable,
                               const std::function<juce::String (int, int)>& parameterId,
                               const std::function<int (int)>& parameterCount,
                               const std::function<void (const juce::String&)>& otherArgument)
{
    if (! isAutomatable || ! parameterId || ! parameterCount)
        return;

    for (int kind = floatKind; kind <= boolKind; ++kind)
        for (int index = 0; index < parameterCount (kind); ++index)
            if (isAutomatable (kind, index))
                automation.automatedParameters.emplace_back (kind, index);

    // Ids looked up once per parameter, not once per argument and parameter.
    std::vector<juce::String> prefixes;
    // Runs parallel to automatedParameters: prefixes[p] belongs to entry p, so neither may be
    // reordered alone.
    prefixes.reserve (automation.automatedParameters.size());
    for (const auto& [kind, index] : automation.automatedParameters)
        prefixes.push_back ("--" + parameterId (kind, index) + "=");

    for (const auto& argument : arguments)
    {
        if (argument.startsWith ("--"))
            for (size_t p = 0; p < prefixes.size(); ++p)
                if (argument.startsWith (prefixes[p]))
                    parseCaptureRange (automation.ranges, argument, automation.automatedParameters[p].first,
                                       automation.automatedParameters[p].second);

        // An argument that matched a parameter still comes through here, so otherArgument receives
        // it too.
        if (! parseCaptureCommand (automation, argument) && otherArgument)
            otherArgument (argument);
    }
}

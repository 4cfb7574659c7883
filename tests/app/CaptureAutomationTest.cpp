/*
 * Checks how capture arguments turn into timed ranges and how those ranges drive parameters and
 * commands as audio time advances. Parsing produces Range entries, processAutomation applies them
 * block by block through get, set and command callbacks, and findUnrunCommand rehearses the same
 * script to find commands that would never run. Further tests cover option switches, CSV rows and
 * view names. The CaptureRun tests put a real LoudnessCapture on top, with a short silent WAV file
 * as input, and check that numbers are clamped and non-numbers refused.
 */
#include "zyv_common/app/PluginCaptureAutomation.h"
#include "zyv_common/app/PluginCaptureOptions.h"
#include "zyv_common/app/PluginCaptureOutput.h"
#include "zyv_loudness/app/LoudnessCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

using namespace PluginCaptureAutomation;

namespace
{
// The arguments are passed without an executable name, so the list holds just the given texts.
juce::ArgumentList argumentsOf (const juce::StringArray& texts)
{
    return juce::ArgumentList ({}, texts);
}

// Prints one row into memory. The stream's buffer and size are reliable only after fclose, and the
// buffer comes from malloc, so it is copied into a string and released with free.
std::string printRow (int row, bool hasSixth, float a, float b, float c, float d, float e, float f = 0.0f)
{
    char* text = nullptr;
    size_t size = 0;
    auto* file = open_memstream (&text, &size);
    writeCaptureCsvRow (file, row, hasSixth, a, b, c, d, e, f);
    std::fclose (file);
    std::string result (text, size);
    std::free (text);
    return result;
}
} // namespace

TEST (CaptureAutomation, TimesParseAsClockOrSeconds)
{
    // Two colons mean hours, minutes and seconds: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Without
    // colons the text is plain seconds, where surrounding spaces and an exponent are accepted.
    const struct { const char* text; float seconds; } cases[] {
        { "1:02:03.5", 3723.5f }, { "90", 90.0f }, { "0:0:2", 2.0f }, { " 1.5e1 ", 15.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (parseCaptureTime (c.text), c.seconds) << c.text;

    // No number: refused by the run rather than read as 0 s.
    for (const char* text : { "1:30", "", "abc", "0x10", "2s", "1:x:3" })
        EXPECT_TRUE (std::isnan (parseCaptureTime (text))) << text;
}

TEST (CaptureAutomation, ArgumentsBecomeRanges)
{
    // Holds negative infinity despite its name. Parsing leaves startValue at this mark, as the
    // argument gives an end value and times but no value to start from.
    const float inf = -std::numeric_limits<float>::infinity();
    // The fields are value, start and end. A single time on a command sets both, so
    // "--special:6=0,10" starts and ends at 10. A missing value reads as 0, as in "--load=,0", and
    // quotes protect the comma inside a bubble's text.
    const struct
    {
        const char* argument;
        bool command;
        int index;
        float value, start, end;
        const char* text;
    } cases[] {
        { "--knee=6", false, 0, 6.0f, 0.0f, 0.0f, "" },
        { "--knee=6,2,4", false, 0, 6.0f, 2.0f, 4.0f, "" },
        { "--special:6=0,10", true, terminateCommand, 0.0f, 10.0f, 10.0f, "" },
        { "--load=,0", true, loadCommand, 0.0f, 0.0f, 0.0f, "" },
        { "--startPlayback=0,1.5", true, startPlaybackCommand, 0.0f, 1.5f, 1.5f, "" },
        { "--textBubble='Hello, world',1,2", true, textBubbleCommand, 0.0f, 1.0f, 2.0f, "Hello, world" },
        { "--captureView=limiter.peak,0:0:3", true, captureViewCommand, 0.0f, 3.0f, 3.0f, "limiter.peak" },
    };

    for (const auto& c : cases)
    {
        PluginCaptureParameters automation;
        // A command finds its index from its own name, whereas a parameter range takes the kind
        // and index that the caller has already looked up.
        if (c.command)
            ASSERT_TRUE (parseCaptureCommand (automation, c.argument)) << c.argument;
        else
            ASSERT_TRUE (parseCaptureRange (automation.ranges, c.argument, floatKind, 0)) << c.argument;

        ASSERT_EQ (automation.ranges.size(), 1u);
        const auto& range = automation.ranges.front();
        EXPECT_EQ (range.kind, c.command ? commandKind : floatKind);
        EXPECT_EQ (range.index, c.index) << c.argument;
        EXPECT_FLOAT_EQ (range.endValue, c.value) << c.argument;
        EXPECT_FLOAT_EQ (range.startTime, c.start) << c.argument;
        EXPECT_FLOAT_EQ (range.endTime, c.end) << c.argument;
        EXPECT_EQ (range.startValue, inf);
        EXPECT_EQ (range.text, juce::String (c.text)) << c.argument;
    }

    // Names are matched with their "=": these are no commands.
    for (const char* argument : { "--load", "--loading=1", "--special:12=1", "load=1", "--inputPath=x.wav" })
    {
        // A fresh object for each argument, so that a range left behind by one refused argument
        // cannot hide behind another.
        PluginCaptureParameters automation;
        EXPECT_FALSE (parseCaptureCommand (automation, argument)) << argument;
        EXPECT_TRUE (automation.ranges.empty());
    }

    // 11 is the last command index. This is why "--special:12=1" is refused above, and why names
    // outside the list come back empty instead of reading past its end.
    EXPECT_EQ (captureCommandName (11), "captureView");
    EXPECT_EQ (captureCommandName (12), "");
    EXPECT_EQ (captureCommandName (-1), "");
}

TEST (CaptureAutomation, SmoothstepMeetsItsEnds)
{
    EXPECT_FLOAT_EQ (smoothstepInterpolate (0.0f, 1.0f, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ (smoothstepInterpolate (0.0f, 1.0f, 0.5f), 0.5f);
    // The curve is t * t * (3 - 2t): at 0.25 that is 0.0625 * 2.5 = 0.15625, or 5/32.
    EXPECT_FLOAT_EQ (smoothstepInterpolate (0.0f, 1.0f, 0.25f), 5.0f / 32.0f);
    EXPECT_FLOAT_EQ (smoothstepInterpolate (2.0f, 4.0f, 1.0f), 4.0f);
    // Positions outside 0 to 1 are held at the nearer end, so a late block cannot overshoot the
    // target value.
    EXPECT_FLOAT_EQ (smoothstepInterpolate (2.0f, 4.0f, 7.0f), 4.0f);
}

TEST (CaptureAutomation, RangesFollowAudioTime)
{
    // A value of 1 from 2 s to 4 s, an integer from 0 to 3 over 1 s, a value-only range, a terminate at 10 s.
    PluginCaptureParameters automation;
    // Pairs of kind and index, one for each parameter that the three ranges below address.
    automation.automatedParameters = { { floatKind, 0 }, { intKind, 5 }, { floatKind, 7 } };
    ASSERT_TRUE (parseCaptureRange (automation.ranges, "--a=1,2,4", floatKind, 0));
    ASSERT_TRUE (parseCaptureRange (automation.ranges, "--b=3,0,1", intKind, 5));
    ASSERT_TRUE (parseCaptureRange (automation.ranges, "--c=9", floatKind, 7));
    ASSERT_TRUE (parseCaptureCommand (automation, "--special:6=0,10"));

    float values[2] {};
    int intValue = 0;
    const auto get = [&] (int kind, int index) -> float
    { return kind == intKind ? static_cast<float> (intValue) : values[index == 0 ? 0 : 1]; };
    const auto set = [&] (int kind, int index, float v)
    {
        if (kind == intKind)
            intValue = static_cast<int> (std::lround (v));
        else
            values[index == 0 ? 0 : 1] = v;
    };
    std::vector<float> commandTimes;
    const auto command = [&] (Range& range, float time)
    {
        commandTimes.push_back (time);
        // The callback marks the range as executed itself, so later blocks do not run it again.
        // Returning false for a terminate is what makes processAutomation report the end.
        range.kind = executedKind;
        return range.index != terminateCommand;
    };

    // Time 0 without commands: the value-only range is set and stays until a later block.
    ASSERT_TRUE (automation.processAutomation (false, get, set, command, 0.0f));
    EXPECT_FLOAT_EQ (values[1], 9.0f);
    // The value-only range has been applied but is still listed, since this first call does not
    // remove it.
    EXPECT_EQ (automation.ranges.size(), 4u);

    ASSERT_TRUE (automation.processAutomation (true, get, set, command, 0.5f));
    // Halfway from 0 to 3 the curve gives 3 * 0.5 = 1.5, which lround turns into 2.
    EXPECT_EQ (intValue, 2); // smoothstep 1.5 rounds away from zero
    // The value-only range ended at time 0, so this later block drops it and leaves three.
    EXPECT_EQ (automation.ranges.size(), 3u);

    ASSERT_TRUE (automation.processAutomation (true, get, set, command, 2.5f));
    // 2.5 s is a quarter of the way from 2 s to 4 s, so the value is 5/32 of the way from 0 to 1.
    EXPECT_FLOAT_EQ (values[0], 5.0f / 32.0f);
    ASSERT_TRUE (automation.processAutomation (true, get, set, command, 3.0f));
    EXPECT_FLOAT_EQ (values[0], 0.5f);
    ASSERT_TRUE (automation.processAutomation (true, get, set, command, 4.0f));
    EXPECT_FLOAT_EQ (values[0], 1.0f);
    EXPECT_TRUE (commandTimes.empty());

    // The terminate runs once, at the first block at or after 10 s, and stops the loop.
    EXPECT_TRUE (automation.processAutomation (true, get, set, command, 9.9f));
    EXPECT_FALSE (automation.processAutomation (true, get, set, command, 10.1f));
    // The callback receives the time of the block that ran the command, not the 10 s written in
    // the script.
    EXPECT_EQ (commandTimes, std::vector<float> { 10.1f });
    // The last integer is remembered by parameter index, and the ramp ended on 3.
    EXPECT_EQ (automation.lastInts[5], 3);
}

TEST (CaptureAutomation, CommandsNeedTheirTurnAndAFiniteValue)
{
    std::vector<Range> ranges (1);
    ranges[0].kind = commandKind;
    ranges[0].index = sampleRateCommand;
    // A value that is not finite must keep the command from running, even though it is due and
    // commands are allowed.
    ranges[0].endValue = std::numeric_limits<float>::quiet_NaN();
    int calls = 0;
    const auto command = [&calls] (Range&, float) { ++calls; return true; };

    // The get and set callbacks are empty here, which is fine because the list holds no parameter
    // range that would call them.
    EXPECT_TRUE (applyCaptureRanges (ranges, true, {}, {}, command, 0.0f));
    EXPECT_EQ (calls, 0);

    ranges.assign (1, Range {});
    ranges[0].kind = commandKind;
    ranges[0].index = sampleRateCommand;
    ranges[0].endTime = 5.0f;
    // With commands switched off the range is passed over but not used up, so the same call with
    // the flag on still runs it.
    EXPECT_TRUE (applyCaptureRanges (ranges, false, {}, {}, command, 1.0f));
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (applyCaptureRanges (ranges, true, {}, {}, command, 1.0f));
    EXPECT_EQ (calls, 1);
    // Running the command also replaced the missing start value with that command's default: 44100
    // for the sample rate, 0 for the loop.
    EXPECT_FLOAT_EQ (ranges[0].startValue, 44100.0f);
    EXPECT_FLOAT_EQ (defaultCommandStartValue (loopCommand), 0.0f);
}

// The dry run finds every command a run would never execute, as the run applies the script: ten
// blocks of 0.1 s (the last starts at 0.9 s) after the call at time 0 that runs no command.
TEST (CaptureAutomation, DryRunFindsCommandsTimedWhereTheyNeverRun)
{
    const struct
    {
        std::vector<const char*> script;
        const char* unrun;      // the first command that never runs; none when all run
        const char* stoppedBy;  // the terminate that ends the run before it
    } cases[] {
        { { "--export=1,0" }, nullptr, nullptr },
        { { "--export=1,0.9" }, nullptr, nullptr },
        { { "--export=1,-5,0" }, nullptr, nullptr },                 // begun before the input, still due at 0
        { { "--export=1,0.35,0.31" }, nullptr, nullptr },            // ends before it starts, but no block between
        { { "--textBubble='a, b',0.2,0.5" }, nullptr, nullptr },
        { { "--export=1,0.91" }, "--export=1,0.91", nullptr },       // after the last block starts
        { { "--export=1,99999" }, "--export=1,99999", nullptr },
        { { "--export=1,1e30" }, "--export=1,1e30", nullptr },
        { { "--export=1,0:0:99" }, "--export=1,0:0:99", nullptr },
        { { "--export=1,-5" }, "--export=1,-5", nullptr },           // dropped by the call at time 0
        { { "--export=1,-0.01" }, "--export=1,-0.01", nullptr },
        { { "--export=1,0.5,0.2" }, "--export=1,0.5,0.2", nullptr }, // a block between its end and its start drops it
        { { "--load=,0", "--terminate=,99" }, "--terminate=,99", nullptr },
        { { "--load=,0", "--terminate=,0.5", "--export=,0.7" }, "--export=,0.7", "--terminate=,0.5" },
        { { "--terminate=,0.5", "--export=,0.5" }, "--export=,0.5", "--terminate=,0.5" }, // at once, but listed after it
        { { "--export=,0.5", "--terminate=,0.5" }, nullptr, nullptr },
        { { "--export=,0.45", "--terminate=,0.41" }, nullptr, nullptr }, // both due at the block of 0.5 s
    };

    // The division is done in double and rounded to float once. Block 9 gives 43200 / 48000 = 0.9,
    // the same float as a parsed "0.9", so a command timed exactly at the last block still counts
    // as run.
    const auto blockTime = [] (int block) { return static_cast<float> (block * 4800 / 48000.0); };

    for (const auto& c : cases)
    {
        PluginCaptureParameters automation;
        for (const auto* argument : c.script)
            ASSERT_TRUE (parseCaptureCommand (automation, argument)) << argument;

        const auto unrun = findUnrunCommand (automation.ranges, 10, blockTime);
        // Joins the whole script for failure messages, because a case may hold several arguments
        // and the order decides the outcome.
        const auto what = juce::StringArray (c.script.data(), static_cast<int> (c.script.size())).joinIntoString (" ");

        ASSERT_EQ (unrun.has_value(), c.unrun != nullptr) << what;
        // Scripts in which each command runs have nothing more to check, and the optional must not
        // be read when it is empty.
        if (! unrun.has_value())
            continue;

        EXPECT_EQ (unrun->command.argument, c.unrun) << what;
        EXPECT_EQ (unrun->stop.has_value(), c.stoppedBy != nullptr) << what;
        if (c.stoppedBy != nullptr && unrun->stop.has_value())
        {
            EXPECT_EQ (unrun->stop->argument, c.stoppedBy) << what;
            // Each stopped case has its terminate due at the block of 0.5 s, so one expected time
            // serves them all.
            EXPECT_FLOAT_EQ (unrun->stopTime, 0.5f) << what;
        }
    }

    // The dry run leaves the script as it was.
    PluginCaptureParameters automation;
    ASSERT_TRUE (parseCaptureCommand (automation, "--export=1,0.2"));
    EXPECT_FALSE (findUnrunCommand (automation.ranges, 10, blockTime).has_value());
    ASSERT_EQ (automation.ranges.size(), 1u);
    // The kind would read executedKind if the rehearsal had marked the real script, and the actual
    // run would then skip the command.
    EXPECT_EQ (automation.ranges[0].kind, commandKind);
}

TEST (CaptureAutomation, CollectsOnlyAutomatableParametersAndCommands)
{
    PluginCaptureParameters automation;
    juce::StringArray others;
    // The callbacks answer, in order, whether a parameter can be automated, what it is called and
    // how many there are of a kind; the last one receives the remaining arguments. Three floats
    // are offered but index 2 is not automatable, so two are collected.
    collectAutomationOptions (
        automation, { "--knee=3,1,2", "--hidden=1", "--terminate=,5", "--inputPath=a.wav" },
        [] (int kind, int index) { return kind == floatKind && index < 2; },
        [] (int, int index) { return index == 0 ? juce::String ("knee") : juce::String ("hidden"); },
        [] (int kind) { return kind == floatKind ? 3 : 0; }, [&others] (const juce::String& a) { others.add (a); });

    ASSERT_EQ (automation.automatedParameters.size(), 2u);
    ASSERT_EQ (automation.ranges.size(), 3u);
    EXPECT_EQ (automation.ranges[0].index, 0);
    EXPECT_EQ (automation.ranges[1].index, 1);
    EXPECT_EQ (automation.ranges[2].kind, commandKind);
    // Parameter arguments are handed on as well as being turned into ranges. Only the command
    // "--terminate=,5" is held back.
    EXPECT_EQ (others, juce::StringArray ({ "--knee=3,1,2", "--hidden=1", "--inputPath=a.wav" }));
}

TEST (CaptureOptions, SwitchesAndDefaults)
{
    PluginCaptureOptions options;
    options.parseCommandLine (argumentsOf ({ "--inputPath=in.wav", "--outputPath=out.wav", "--backgroundFrameCount=12abc",
                                             "--novideo", "--screenshot" }));
    EXPECT_EQ (options.inputPath, "in.wav");
    EXPECT_EQ (options.outputPath, "out.wav");
    EXPECT_TRUE (options.sidechainPath.isEmpty());
    // The leading digits count and the rest is ignored, so "12abc" gives 12, while the "abc" below
    // has none and gives 0.
    EXPECT_EQ (options.backgroundFrameCount, 12);
    EXPECT_FALSE (options.video);
    EXPECT_TRUE (options.videoWriting);
    EXPECT_TRUE (options.screenshot);
    EXPECT_EQ (options.formats, (std::array<bool, 5> { true, false, false, false, false }));

    // Parsing again starts from the defaults. Earlier switches do not carry over: video is back on
    // and the input path is empty.
    options.parseCommandLine (argumentsOf ({ "--backgroundFrameCount=abc" }));
    EXPECT_EQ (options.backgroundFrameCount, 0);
    EXPECT_TRUE (options.video);
    EXPECT_TRUE (options.inputPath.isEmpty());

    // The first selection replaces the default format in slot 0, and the second adds to the first.
    options.selectFormat (CAPTURE_TYPE_SQUARE);
    options.selectFormat (CAPTURE_TYPE_720P);
    EXPECT_EQ (options.formats, (std::array<bool, 5> { false, true, false, true, false }));
}

TEST (CaptureOptions, ProductFormatsFollowTheSwitches)
{
    // The default format gives way once another one is named. It stays next to the others only
    // when "--normal" asks for it, as the third case shows.
    const struct { juce::StringArray arguments; std::array<bool, 5> formats; } cases[] {
        { { "--novideo" }, { true, false, false, false, false } },
        { { "--novideo", "--qmo-square", "--720p" }, { false, true, false, true, false } },
        { { "--novideo", "--qmo-square", "--720p", "--normal" }, { true, true, false, true, false } },
        { { "--novideo", "--qmo-vertical", "--qmo-landscape" }, { false, false, true, false, true } },
    };

    for (const auto& c : cases)
    {
        LoudnessCapture capture (argumentsOf (c.arguments));
        EXPECT_EQ (capture.getCaptureOutput().formats, c.formats) << c.arguments.joinIntoString (" ");
        EXPECT_FALSE (capture.getCaptureOutput().video);
        // Building the capture object must not open a window, so this test runs without a display.
        EXPECT_FALSE (capture.isOnDesktop());
    }
}

TEST (CaptureOutputs, CsvRowsPrintLinearGains)
{
    const auto inf = -std::numeric_limits<float>::infinity();
    // Levels in decibels print as linear gains, 10^(dB/20): -20 gives 0.1 and -60 gives 0.001.
    // Negative infinity gives exactly 0.
    EXPECT_EQ (printRow (0, false, 0.0f, -20.0f, inf, -40.0f, -60.0f), "0,1.000000,0.100000,0.000000,0.010000,0.001000\n");
    EXPECT_EQ (printRow (7, true, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -20.0f),
               "7,1.000000,1.000000,1.000000,1.000000,1.000000,0.100000\n");
    // NaN prints as 0, which keeps the file readable as numbers, and 6.0206 dB is a factor of 2.
    // The row has no sixth column because the flag is off, not because the value is 0.
    EXPECT_EQ (printRow (1, false, std::numeric_limits<float>::quiet_NaN(), 6.0206f, 0.0f, 0.0f, 0.0f),
               "1,0.000000,2.000000,1.000000,1.000000,1.000000\n");
}

TEST (CaptureViews, NamesSelectPagesAndSubPages)
{
    // A -1 means that the matching callback was not called. Names are trimmed and compared without
    // regard to case. Sub-page 3 is reached as "leveling.sidechain" in the plug-in and as
    // "leveling.lowlevel" in the standalone, where the former is refused.
    const struct
    {
        const char* name;
        bool standalone;
        bool ok;
        int page, compression, limiter;
        bool presets;
    } cases[] {
        { " Leveling.Look-Ahead ", true, true, 0, 2, -1, false },
        { " Leveling.Look-Ahead ", false, true, 0, 2, -1, false },
        { "limiter.integrated", true, true, 2, -1, 0, false },
        { "limiter.momentary", true, true, 2, -1, 2, false },
        { "limiter.peak", true, true, 2, -1, 4, false },
        { "leveling.sidechain", false, true, 0, 3, -1, false },
        { "leveling.sidechain", true, false, -1, -1, -1, false },
        { "leveling.lowlevel", true, true, 0, 3, -1, false },
        { "leveling", true, true, 0, -1, -1, false },
        { "limiter", true, true, 2, -1, -1, false },
        { "UPDATE", true, true, 6, -1, -1, false },
        { "presets", true, true, -1, -1, -1, true },
        { "limiter.nothing", true, false, -1, -1, -1, false },
        { "nowhere", true, false, -1, -1, -1, false },
        { "", true, false, -1, -1, -1, false },
    };

    for (const auto& c : cases)
    {
        // Reset for each case, so that a view refused here cannot pass on the page chosen by the
        // case before it. "limiter.nothing" has to leave even the main page alone.
        int page = -1, compression = -1, limiter = -1;
        bool presets = false;
        // The target is a flag and a set of callbacks, so the name lookup can be tested without
        // building an editor.
        LoudnessCaptureViewTarget target;
        target.standalone = c.standalone;
        target.selectMainPage = [&page] (int p) { page = p; };
        target.selectCompressionSubPage = [&compression] (int p) { compression = p; };
        target.selectLimiterSubPage = [&limiter] (int p) { limiter = p; };
        target.openPresetBrowser = [&presets] { presets = true; };

        EXPECT_EQ (applyCaptureView (target, c.name), c.ok) << c.name;
        EXPECT_EQ (page, c.page) << c.name;
        EXPECT_EQ (compression, c.compression) << c.name;
        EXPECT_EQ (limiter, c.limiter) << c.name;
        EXPECT_EQ (presets, c.presets) << c.name;
    }
}

// Out-of-range automation: a number beyond the float range is clamped (and then by the parameter's
// own range, as a state's value is); a value or time that is no number ("nan", "abc", "0x10",
// nothing) refuses the run by name.
TEST (CaptureAutomation, OutOfRangeValuesClampAndNonNumbersAreRefusedByName)
{
    // Slightly below the largest float, about 3.4e38. A written number such as 1e308 is cut to
    // this bound, whereas the word "inf" counts as no number.
    const float largest = 3.0e38f;
    const struct { const char* argument; float value, start; bool finite; } cases[] {
        { "--inputGain=1e308", largest, 0.0f, true },
        { "--inputGain=-1e308,1", -largest, 1.0f, true },
        { "--inputGain=3,1e300", 3.0f, largest, true },
        { "--inputGain=inf", 0.0f, 0.0f, false },
        { "--inputGain=-inf", 0.0f, 0.0f, false },
        { "--dryWet=nan", 0.0f, 0.0f, false },
        { "--dryWet=1,nan", 1.0f, 0.0f, false },
        { "--dryWet=1,0,inf", 1.0f, 0.0f, false },
        { "--inputGain=abc", 0.0f, 0.0f, false },
        { "--inputGain=0x10", 0.0f, 0.0f, false },
        { "--inputGain=", 0.0f, 0.0f, false },
        { "--knee=12abc,1", 0.0f, 0.0f, false },
        { "--knee=6,soon", 6.0f, 0.0f, false },
    };

    for (const auto& c : cases)
    {
        std::vector<Range> ranges;
        // Parsing succeeds even for a text that is no number. The refusal comes later through
        // isFiniteRange, and the range keeps its argument so that the message can name it.
        ASSERT_TRUE (parseCaptureRange (ranges, c.argument, floatKind, 0)) << c.argument;
        EXPECT_EQ (isFiniteRange (ranges[0]), c.finite) << c.argument;
        EXPECT_EQ (ranges[0].argument, juce::String (c.argument));

        // For refused rows the value and start columns are not compared, because such a range is
        // never applied.
        if (c.finite)
        {
            EXPECT_FLOAT_EQ (ranges[0].endValue, c.value) << c.argument;
            EXPECT_FLOAT_EQ (ranges[0].startTime, c.start) << c.argument;
        }
    }

    // A text command's value is its text, so only its times count.
    PluginCaptureParameters automation;
    ASSERT_TRUE (parseCaptureCommand (automation, "--textBubble='nan',1,2"));
    EXPECT_TRUE (isFiniteRange (automation.ranges[0]));
}

TEST (CaptureRun, AutomationClampsToTheParameterOrRefusesNonNumbers)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-capture-automation", {}, false);
    folder.createDirectory();
    const auto input = folder.getChildFile ("in.wav");
    {
        juce::WavAudioFormat wav;
        // 4800 samples at 48 kHz are 0.1 s of silence. The writer owns the stream, and closing the
        // inner block destroys it, which completes the file before a capture opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (1, 4800);
        audio.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, 4800));
    }
    const juce::StringArray paths { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                    "--outputPath=" + folder.getChildFile ("out.wav").getFullPathName() };

    // The state road clamps 1e308 to the parameter's range: so does the capture.
    for (const auto& [argument, expected] : { std::pair<const char*, float> { "--inputGain=1e308", 24.0f }, { "--inputGain=-1e308", -24.0f },
                                              { "--dryWet=1e308", 100.0f } })
    {
        // Works on a copy, so each capture sees exactly one automation argument.
        auto arguments = paths;
        arguments.add (argument);
        LoudnessCapture capture (juce::ArgumentList ({}, arguments));
        ASSERT_TRUE (capture.checkOptions ({})) << argument;
        capture.processParameters (0.0f, false);
        const auto index = juce::String (argument).startsWith ("--dryWet") ? PLUGIN_PARAM_FLOAT_DRY_WET : PLUGIN_PARAM_FLOAT_INPUT_GAIN;
        // Clamping happens in two steps: parsing cuts 1e308 to 3e38, and the parameter's own range
        // then brings it to 24, or to 100 for the dry/wet amount.
        EXPECT_FLOAT_EQ (capture.getLoudness().getFloat (index), expected) << argument;
    }

    for (const char* argument : { "--inputGain=inf", "--inputGain=nan", "--dryWet=nan", "--dryWet=50,nan", "--startPlayback=inf,1" })
    {
        auto arguments = paths;
        arguments.add (argument);
        LoudnessCapture capture (juce::ArgumentList ({}, arguments));
        testing::internal::CaptureStderr();
        // Goes through the complete run and not just the option check, so the refusal has to come
        // before any output is written.
        EXPECT_FALSE (capture.run()) << argument;
        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   "Capture automation needs finite numbers for its value and times: " + std::string (argument) + "\n");
    }

    // The refused runs must not leave an output file behind. The accepted captures above were
    // never run, so none can come from them either.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
    folder.deleteRecursively();
}

// Random automation arguments from hostile numerals: each run is refused naming the argument, or
// the parameter stays finite and inside its range at every time the run reaches.
TEST (CaptureRun, RandomAutomationArgumentsAreRefusedByNameOrStayInRange)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-capture-random", {}, false);
    folder.createDirectory();
    const auto input = folder.getChildFile ("in.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (input), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> audio (1, 480);
        audio.clear();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, 480));
    }

    // The list mixes words, overflow, underflow, hexadecimal, an empty text and trailing letters.
    // "1:2:3" is a time of 3723 s when it falls in a time position.
    const char* const numerals[] { "nan", "inf", "-inf", "1e308", "-1e308", "1e-320", "", "abc", "0x10", "3.5", "-7", "1e38", "12abc", "1:2:3" };
    const std::pair<const char*, int> parameters[] { { "inputGain", PLUGIN_PARAM_FLOAT_INPUT_GAIN }, { "dryWet", PLUGIN_PARAM_FLOAT_DRY_WET },
                                                     { "knee", PLUGIN_PARAM_FLOAT_KNEE } };
    // The fixed seed and the generator's standardised sequence repeat the same 60 arguments in
    // each run, so a failure can be reproduced.
    std::mt19937 rng (5912);
    int refused = 0, applied = 0;

    for (int trial = 0; trial < 60; ++trial)
    {
        const auto& [id, index] = parameters[rng() % std::size (parameters)];
        juce::String argument = "--" + juce::String (id) + "=" + numerals[rng() % std::size (numerals)];
        // Adds none, one or two further numerals, which take the places of the start and end
        // times.
        for (int extra = static_cast<int> (rng() % 3); extra > 0; --extra)
            argument << "," << numerals[rng() % std::size (numerals)];

        LoudnessCapture capture (juce::ArgumentList (
            {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                    "--outputPath=" + folder.getChildFile ("out.wav").getFullPathName(), argument }));
        testing::internal::CaptureStderr();
        // The option check alone decides between refusal and acceptance. The audio is never
        // processed, which keeps 60 trials quick.
        const bool accepted = capture.checkOptions ({});
        const auto err = testing::internal::GetCapturedStderr();

        if (! accepted)
        {
            ++refused;
            EXPECT_EQ (err, "Capture automation needs finite numbers for its value and times: " + argument.toStdString() + "\n");
            continue;
        }

        ++applied;
        const auto* parameter = capture.getFloatParameter (index);
        ASSERT_NE (parameter, nullptr) << id;
        const auto range = parameter->getLiveRange();

        // The times run from the start past the clock value of 3723 s up to the bound for parsed
        // times, so ranges are met before, inside and after their span.
        for (const float time : { 0.0f, 0.5f, 2.0f, 1.0e6f, 3.0e38f })
        {
            capture.processParameters (time, false);
            const auto value = capture.getLoudness().getFloat (index);
            // Interpolating between extremes can leave the float range: from -3e38 to 3e38 is a
            // span of 6e38, more than a float holds. The clamp to the parameter's range has to
            // yield a finite value there as well.
            EXPECT_TRUE (std::isfinite (value)) << argument << " at " << time;
            EXPECT_GE (value, range.start) << argument << " at " << time;
            EXPECT_LE (value, range.end) << argument << " at " << time;
        }
    }

    // Makes sure that the random arguments reached both outcomes. Without this the test could pass
    // while one of the branches was never taken.
    EXPECT_GT (refused, 0);
    EXPECT_GT (applied, 0);
    folder.deleteRecursively();
}

#include "zyv_common/app/PluginCapture.h"

#include <new>

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/app/PluginStandaloneFilterApp.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <cmath>

using namespace PluginCaptureAutomation;

namespace
{
juce::Colour windowBackground()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
}

int countOf (const PluginParams& table, int kind)
{
    return kind == floatKind ? table.getNumFloats() : kind == intKind ? table.getNumInts() : kind == boolKind ? table.getNumBools() : 0;
}

juce::File resolved (const juce::String& path)
{
    return resolveUserPathOrNone (path);
}
} // namespace

PluginCapture::PluginCapture (const juce::String& title) : PluginCapture (title, getProcessArgumentList())
{
}

PluginCapture::PluginCapture (const juce::String& title, const juce::ArgumentList& argumentList)
    : juce::DocumentWindow (title, windowBackground(), juce::DocumentWindow::closeButton, false),
      arguments (argumentList)
{
    options.parseCommandLine (arguments);
}

PluginCapture::~PluginCapture()
{
    closeDocumentWindow (*this);
}

void PluginCapture::activeWindowStatusChanged()
{
    juce::ResizableWindow::activeWindowStatusChanged();
}

void PluginCapture::sampleRateChanged (float)
{
}

void PluginCapture::reportFailure (const juce::String& text)
{
    failed = true;

    if (text.isNotEmpty())
        writeConsoleText (text.endsWithChar ('\n') ? text : text + "\n", true);
}

void PluginCapture::reportRefusal (const juce::String& text)
{
    refused = true;
    reportFailure (text);
}

namespace
{
juce::String neverRuns (const Range& command, const juce::String& why)
{
    return "Capture script command \"" + captureCommandName (command.index) + "\" is timed where it never runs: " + command.argument
         + " (" + why + ").\n";
}

juce::String seconds (float time)
{
    return juce::String (time, 3).trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";
}

// The latest time a command may name and still run at a block that starts then: the time cut
// (never rounded up, which would name a time no block reaches) to the fewest decimals, from
// milliseconds on, that a command's time reads back as that very time.
juce::String lastTimeThatRuns (float time)
{
    juce::String text;

    for (int decimals = 3; decimals <= 9; ++decimals)
    {
        const auto scale = std::pow (10.0, decimals);
        const auto units = std::floor (static_cast<double> (time) * scale);
        text = juce::String (units / scale, decimals);

        // The product in doubles may round up to the next unit.
        if (parseCaptureTime (text) > time)
            text = juce::String ((units - 1.0) / scale, decimals);

        if (parseCaptureTime (text) == time)
            break;
    }

    return text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".") + " s";
}
} // namespace

bool PluginCapture::checkScriptTiming (const PluginCaptureAudioFile::ProcessingInfo& processing)
{
    const auto blocks = audioFile.countBlocks (processing.latency, processing.blockSize);

    // A run that cannot start fails for that reason instead.
    if (blocks < 1)
        return true;

    const auto blockTime = [this, &processing] (int block) { return audioFile.blockTime (block * processing.blockSize); };
    const auto unrun = findUnrunCommand (automation.ranges, blocks, blockTime);

    if (! unrun.has_value())
        return true;

    if (unrun->stop.has_value())
        reportRefusal (neverRuns (unrun->command, "the script stops at " + seconds (unrun->stopTime) + ": " + unrun->stop->argument));
    else
        reportRefusal (neverRuns (unrun->command, "the input's blocks start from 0 s to " + lastTimeThatRuns (blockTime (blocks - 1))));

    return false;
}

bool PluginCapture::checkOptions (const std::vector<NamedFile>& productOutputs, const std::vector<NamedFile>& productInputs)
{
    if (options.inputPath.isEmpty())
    {
        reportFailure ("Capture needs an input file (--inputPath=<file>).\n");
        return false;
    }

    if (options.outputPath.isEmpty())
    {
        reportFailure ("Capture needs an output path (--outputPath=<file.wav>).\n");
        return false;
    }

    for (const auto& path : { options.inputPath, options.sidechainPath })
    {
        if (path.isNotEmpty() && ! resolved (path).existsAsFile())
        {
            reportFailure ("Capture input file not found: " + path + "\n");
            return false;
        }
    }

    // The encoder's files go to "tmp.<name><suffix>.mkv" in the temporary folder: the name must stay a name.
    const auto name = arguments.containsOption ("--captureName") ? arguments.getValueForOption ("--captureName") : juce::String();
    if (name.containsChar ('/') || name.containsChar ('\\') || name.contains (".."))
    {
        reportFailure ("Capture name must not contain \"/\" or \"..\": " + name + "\n");
        return false;
    }

    // Every file written must differ from every file read and from every other file written.
    std::vector<NamedFile> outputs { { "output", options.outputPath }, { "export", options.exportPath } };
    outputs.insert (outputs.end(), productOutputs.begin(), productOutputs.end());
    std::vector<NamedFile> inputs { { "input", options.inputPath }, { "sidechain", options.sidechainPath } };
    inputs.insert (inputs.end(), productInputs.begin(), productInputs.end());

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const auto& written = outputs[i];
        if (written.path.isEmpty())
            continue;

        const auto output = resolved (written.path);

        // Two names of one file (a link, a hard link, "..", a second mount of its folder, a
        // spelling of another case where the folder folds case) are one file.
        const auto clashes = [this, &written, &output] (const NamedFile& other, const char* kind)
        {
            if (other.path.isEmpty() || ! namesSameFile (resolved (other.path), output))
                return false;

            reportFailure ("Capture " + written.role + " " + written.path + " must not be the same file as " + kind + ", the " + other.role
                           + " " + other.path + ".\n");
            return true;
        };

        for (const auto& input : inputs)
            if (clashes (input, "an input"))
                return false;

        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (clashes (outputs[j], "another output"))
                return false;
    }

    // A value or time that is no number would render silence or never start: refused by name.
    for (const auto& range : automation.ranges)
    {
        if (! isFiniteRange (range))
        {
            reportFailure ("Capture automation needs finite numbers for its value and times: " + range.argument + "\n");
            return false;
        }
    }

    // The first application of the script, at time 0, drops what ends before it: such a command
    // would never run.
    for (const auto& range : automation.ranges)
    {
        if (range.kind == commandKind && range.endTime < 0.0f)
        {
            reportRefusal (neverRuns (range, "it ends before the input starts"));
            return false;
        }
    }

    // The videos are drawn from the editor's window: the framework dereferences a missing display
    // when it opens one.
    if (options.video && ! PluginStandaloneFilterApp::isDisplayAvailable())
    {
        reportFailure ("Capture with video needs a display, and none is available (is DISPLAY set?); "
                       "run it under xvfb-run, or give --novideo to capture without video.\n");
        return false;
    }

    // The WAV files are checked before anything runs: a run of minutes must not end in a refusal.
    const std::pair<const char*, juce::String> wavOutputs[] { { "output", options.outputPath }, { "export", options.exportPath } };

    for (const auto& [role, path] : wavOutputs)
    {
        if (path.isEmpty())
            continue;

        const auto target = resolved (path);

        if (const auto why = whyNotReplaceableByWav (target); why.isNotEmpty())
        {
            reportFailure ("Capture " + juce::String (role) + " refuses to replace " + path + ": " + why + ".\n");
            return false;
        }

        if (target.getSize() > 0)
            writeConsoleText ("Capture " + juce::String (role) + " replaces the existing WAV file " + path + ".\n", true);
    }

    return true;
}

bool PluginCapture::processFile (juce::AudioProcessor& processor, const PluginCaptureAudioFile::InputInfoCallback& inputInfo,
                                 const PluginCaptureAudioFile::BlockPredicate& predicate, const PluginCaptureAudioFile::BlockCallback& block,
                                 const PluginCaptureAudioFile::EndCallback& end)
{
    // Once the input is described its blocks are known: a script command none of them would run
    // refuses the run before the first block.
    bool scriptRefused = false;
    const auto describe = [this, &inputInfo, &scriptRefused] (const PluginCaptureAudioFile::InputInfo& input)
                              -> std::optional<PluginCaptureAudioFile::ProcessingInfo>
    {
        auto processing = inputInfo ? inputInfo (input) : std::optional<PluginCaptureAudioFile::ProcessingInfo>();
        scriptRefused = processing.has_value() && ! checkScriptTiming (*processing);
        return scriptRefused ? std::nullopt : processing;
    };

    try
    {
        if (audioFile.readInputs (options, loopCount) && audioFile.openWriter (options.outputPath)
            && audioFile.process (processor, describe, predicate, block, end))
            return true;

        if (scriptRefused)
            return false;
    }
    catch (const std::bad_alloc&)
    {
        // Buffers are sized by the input's length: a long input at many channels may not fit.
        reportFailure ("Capture ran out of memory for the input " + options.inputPath
                       + "; use a shorter file, fewer channels or a lower loop count.\n");
        return false;
    }

    reportFailure (audioFile.getError().isNotEmpty() ? audioFile.getError() : juce::String ("Capture processing failed.\n"));
    return false;
}

void PluginCapture::addAutomationParameters (PluginAudioProcessor& processor, const std::function<void (const juce::String&)>& otherArgument)
{
    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);

    collectAutomationOptions (
        automation, texts,
        [&processor] (int kind, int index)
        {
            return kind == floatKind ? processor.hasFloatParameter (index)
                   : kind == intKind ? processor.hasIntParameter (index)
                                     : processor.hasBoolParameter (index);
        },
        [&processor] (int kind, int index) -> juce::String
        {
            if (kind == floatKind)
                if (auto* parameter = processor.getFloatParameter (index))
                    return parameter->paramID;
            if (kind == intKind)
                if (auto* parameter = processor.getIntParameter (index))
                    return parameter->paramID;
            if (kind == boolKind)
                if (auto* parameter = processor.getBoolParameter (index))
                    return parameter->paramID;
            return {};
        },
        [&processor] (int kind) { return countOf (processor.getParams(), kind); }, otherArgument);
}

float readCaptureParameter (const PluginAudioProcessor& processor, int kind, int index)
{
    const auto& table = processor.getParams();

    if (kind == floatKind && juce::isPositiveAndBelow (index, table.getNumFloats()))
        return table.getFloat (index);
    if (kind == intKind && juce::isPositiveAndBelow (index, table.getNumInts()))
        return static_cast<float> (table.getInt (index));
    if (kind == boolKind && juce::isPositiveAndBelow (index, table.getNumBools()))
        return table.getBool (index) ? 1.0f : 0.0f;
    return 0.0f;
}

void writeCaptureParameter (PluginAudioProcessor& processor, int kind, int index, float value)
{
    auto& table = processor.getParams();

    // As a state's values: a number that is not finite never reaches the table.
    if (kind == floatKind && juce::isPositiveAndBelow (index, table.getNumFloats()) && std::isfinite (value))
    {
        // Clamped to the host parameter's range, as a state's value is.
        if (const auto* parameter = processor.getFloatParameter (index))
            value = parameter->snapToLegalValue (value);

        table.setFloat (index, false, nullptr, value);
    }
    else if (kind == intKind && juce::isPositiveAndBelow (index, table.getNumInts()) && std::isfinite (value))
        table.setInt (index, static_cast<int> (std::lround (value)), false);
    else if (kind == boolKind && juce::isPositiveAndBelow (index, table.getNumBools()) && std::isfinite (value))
        table.setBool (index, std::lround (value) != 0, false);
}

bool PluginCapture::processAutomation (PluginAudioProcessor& processor, float time, bool runCommands, const ProductCommand& productCommand)
{
    const auto command = [this, &productCommand] (Range& range, float at) -> bool
    {
        switch (range.index)
        {
            case terminateCommand:
                range.kind = executedKind;
                return false;

            case sampleRateCommand:
                range.kind = executedKind;
                captureSampleRate = range.endValue;
                sampleRateChanged (range.endValue);
                return true;

            case loopCommand:
                range.kind = executedKind;
                // Out-of-range counts are clamped rather than converted undefined.
                loopCount = static_cast<int> (juce::jlimit (0.0f, 1.0e6f, range.endValue));
                return true;

            default:
                return productCommand ? productCommand (range, at) : true;
        }
    };

    return automation.processAutomation (
        runCommands, [&processor] (int kind, int index) { return readCaptureParameter (processor, kind, index); },
        [&processor] (int kind, int index, float value) { writeCaptureParameter (processor, kind, index, value); }, command, time);
}

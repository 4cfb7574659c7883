/*
 * Fits the capture, the file check and the parameter dump into the common standalone application.
 * Option checks ask first whether an option is known, which road reads it, what form it has and
 * whether its value is usable; each answer adds the product's own options to those of the base
 * class. Start-up then applies the reset before the base class's options, and runCapture() or
 * dumpParamTraits() carries out its road and sets the exit code. The option lists here are
 * separate, so a new option has to be entered in each one that applies, and in the usage text.
 */
#include "zyv_loudness/app/LoudnessStandaloneFilterApp.h"

#include "zyv_common/app/PluginCaptureAutomation.h"
#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/app/LoudnessCapture.h"
#include "zyv_loudness/app/LoudnessCommandLineHandlers.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

// The text is fixed apart from the application name and the file check's help, which is inserted
// between the notes and the self tests. Option names are written out by hand, so a change to an
// option must be made here too.
juce::String LoudnessStandaloneFilterApp::getUsageText()
{
    return getApplicationName() + " standalone CLI\n"
           "\n"
           "Usage:\n"
           "  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]\n"
           "\n"
           "Options:\n"
           "  --help               Show this help and exit.\n"
           "  --resetParams        Reset parameters after loading the remembered standalone state.\n"
           "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
           "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
           "\n"
           "Notes:\n"
           "  --loadPreset and --savePreset use the same file format as the standalone\n"
           "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n"
           "  An option or argument that the road taken does not read (the file check,\n"
           "  self tests, capture, parameter dump, state-file save or window) is an\n"
           "  error (exit 2) before anything runs; so is an option without its value,\n"
           "  one given twice with different values, or a value that does not read.\n"
           + LoudnessFileCheckCli::printHelp() +
           "\n"
           "Self tests (run from the folder that holds test/, the tests' fixtures):\n"
           "  --unit-tests               Run the built-in self tests in the window.\n"
           "  --test                     Test mode: no audio device, no options button.\n"
           "  --test-substr=<text>       Run only the tests whose name contains the text.\n"
           "  --test-thread-count=<n>    Worker threads (default: half the cores).\n"
           "  --test-auto-close          Quit when the run is complete.\n"
           "  --test-junit-path=<path>   Save the JUnit XML report (and <path>.log).\n"
           "  Exit: 0 = every test passed, 1 = a test failed or the report was not written.\n"
           "\n"
           "Capture (render a file offline through the processor, with editor videos):\n"
           "  --capture, --captureName=<name>  Run a capture; the name prefixes the videos.\n"
           "  --inputPath=<file>         Audio to render.\n"
           "  --sidechainPath=<file>     Sidechain audio (same sample rate).\n"
           "  --outputPath=<file.wav>    Rendered audio (32-bit float WAV).\n"
           "  --exportPath=<file>        Target of the script's export command.\n"
           "  --referencePath=<file>     Reference audio file.\n"
           "  --measurementsPath=<file>  Measurements CSV, one row per block.\n"
           "  --capturePreset=<name>     Apply a preset first.\n"
           "  --nolimiting               Leave the limiter off.\n"
           "  --novideo, --novideo-write, --screenshot\n"
           "                             No window and videos; no video files; a screenshot.\n"
           "  --normal, --720p, --qmo-landscape, --qmo-square, --qmo-vertical\n"
           "                             Video formats (default: normal).\n"
           "  --backgroundDir=<folder>, --backgroundFrameCount=<n>\n"
           "                             Background frames of the videos.\n"
           "  --<parameter id>=<value>[,<start>[,<end>]]\n"
           "                             Automate a parameter (times in seconds or h:m:s).\n"
           "\n"
           "Parameter metadata:\n"
           "  --dump-param-traits        Write parameter metadata to JSON and exit.\n"
           "  --dump-param-traits-path=<path>\n"
           "                             Override the parameter metadata output path.\n";
}

// Keeps the list of handlers in one function outside this class, so that a new handler is added
// there.
void LoudnessStandaloneFilterApp::addCommandLineHandlers (PluginCommandLineHandlers& handlers)
{
    registerCommandLineHandlers (handlers);
}

// The return value tells whether the option was present, not whether the dump succeeded; success
// is in exitCode, 0 or 1. When false is returned, exitCode is left untouched.
bool LoudnessStandaloneFilterApp::dumpParamTraits (const juce::ArgumentList& arguments, int& exitCode)
{
    if (! arguments.containsOption ("--dump-param-traits"))
        return false;

    // An empty path means that no output path was given on the command line.
    const auto path = arguments.containsOption ("--dump-param-traits-path") ? arguments.getValueForOption ("--dump-param-traits-path")
                                                                               : juce::String();
    // The metadata comes from a processor made just for this, so the dump does not need the
    // application's own processor.
    LoudnessAudioProcessor processor ("ZYVKavrel");
    exitCode = PluginAudioParameterState::writeParamTraitsFor (processor, path) ? 0 : 1;
    return true;
}

namespace
{
// Names the product's own capture options. Matching respects case, and the name must come without
// its "=value" part.
bool isCaptureSwitch (const juce::String& name)
{
    static const juce::StringArray switches { "--referencePath", "--measurementsPath", "--capturePreset", "--nolimiting", "--normal",
                                              "--720p", "--qmo-landscape", "--qmo-square", "--qmo-vertical" };
    return switches.contains (name);
}

// A capture automates a parameter by its id: "--knee=6,0.3,0.9".
bool isParameterOption (const juce::String& name)
{
    if (! name.startsWith ("--"))
        return false;

    // "--knee" becomes "knee", which is then looked up among the float, int and bool parameters; a
    // negative index means not found. The raw text points into id, so id must stay alive until the
    // lookups are done.
    const auto id = name.substring (2);
    const auto* text = id.toRawUTF8();
    // A bare "--" leaves an empty id and is turned down before any lookup.
    return id.isNotEmpty()
        && (LoudnessParamCatalogue::findFloatIndex (text) >= 0 || LoudnessParamCatalogue::findIntIndex (text) >= 0
            || LoudnessParamCatalogue::findBoolIndex (text) >= 0);
}
} // namespace

bool LoudnessStandaloneFilterApp::isKnownOption (const juce::String& name)
{
    // The common roads' options (the product's among them, through readsOption) and the file check's.
    return PluginStandaloneFilterApp::isKnownOption (name) || LoudnessFileCheckCli::readsOption (name);
}

// The base class answers first, and this override only adds to what it accepts. The capture road
// returns on its own, so the "--resetParams" rule at the end does not apply to it.
bool LoudnessStandaloneFilterApp::readsOption (Road road, const juce::String& name)
{
    if (PluginStandaloneFilterApp::readsOption (road, name))
        return true;

    if (road == Road::capture)
        return isCaptureSwitch (name) || isParameterOption (name);

    // Every road with a processor of the remembered state resets it.
    return road != Road::parameterDump && name == "--resetParams";
}

// Options that take no value are listed as flags; automated parameters and "--check-file" are of
// the values form. Anything else is left to the base class, so a new product switch without a
// value must be added to this list.
PluginStandaloneFilterApp::OptionForm LoudnessStandaloneFilterApp::getOptionForm (const juce::String& name)
{
    static const juce::StringArray flags { "--resetParams", "--nolimiting", "--normal", "--720p", "--qmo-landscape",
                                           "--qmo-square", "--qmo-vertical" };

    if (flags.contains (name))
        return OptionForm::flag;

    if (name == "--check-file" || isParameterOption (name))
        return OptionForm::values;

    return PluginStandaloneFilterApp::getOptionForm (name);
}

// Returns the reason why a value is refused. The product's checks come first, and a value that
// passes them still goes through the base class.
juce::String LoudnessStandaloneFilterApp::checkOptionValue (const juce::String& name, const juce::String& argument)
{
    // "--knee=6,0.3,0.9" has a value, a start and an end; a further field is refused rather than
    // ignored.
    if (isParameterOption (name) && hasExtraCaptureFields (argument))
        return "a parameter's automation reads <value>[,<start>[,<end>]]";

    // The cut is at the first "=", so a path may contain that sign itself:
    // "--referencePath=a=b.wav" gives "a=b.wav". Without any "=" the value is empty.
    const auto value = argument.fromFirstOccurrenceOf ("=", false, false);
    static const juce::StringArray writtenFiles { "--measurementsPath", "--check-json", "--check-csv", "--check-html" };
    if (writtenFiles.contains (name))
        if (const auto why = whyNotAFileToWrite (value); why.isNotEmpty())
            return why;

    // Files to be written appear in both lists: they must pass the test for writing first and then
    // the one for reaching the path, while input files need only the second.
    static const juce::StringArray paths { "--measurementsPath", "--referencePath", "--check-file", "--check-inputs",
                                           "--check-json", "--check-csv", "--check-html" };
    if (paths.contains (name))
        if (const auto why = whyPathCannotBeReached (value); why.isNotEmpty())
            return why;

    return PluginStandaloneFilterApp::checkOptionValue (name, argument);
}

// Returns a message for the caller; a processor of another type ends here, before any option is
// applied.
juce::String LoudnessStandaloneFilterApp::applyStartupOptions (const PluginStandaloneOptions& options)
{
    auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor());
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";

    // The remembered state is already in: the reset comes after it and before "--loadPreset".
    if (hasCommandLineOption ("--resetParams"))
        processor->getLoudness().reset (true, true, true);

    return PluginStandaloneFilterApp::applyStartupOptions (options);
}

// Gathers the notice of the base class and that of the engine. Empty ones are removed before
// joining, so a single notice is not surrounded by blank lines.
juce::String LoudnessStandaloneFilterApp::takeSettingsNotice()
{
    juce::StringArray notices { PluginStandaloneFilterApp::takeSettingsNotice() };

    if (auto* processor = dynamic_cast<LoudnessAudioProcessor*> (getStandaloneProcessor()))
        notices.add (processor->getLoudness().takeSettingsNotice());

    notices.removeEmptyStrings();
    return notices.joinIntoString ("\n\n");
}

// In test mode audio is stopped and the options button hidden before the base class sets up the
// window. The window, its holder and the button may each be missing, so each is checked before
// use.
void LoudnessStandaloneFilterApp::setupMainWindow()
{
    if (isTestMode())
    {
        if (auto* window = dynamic_cast<juce::StandaloneFilterWindow*> (getMainWindow()))
            if (auto* holder = window->getPluginHolder())
            {
                holder->stopPlaying();
                holder->getMuteInputValue() = false;
            }

        if (auto* button = findOptionsButton())
            button->setVisible (false);
    }

    PluginStandaloneFilterApp::setupMainWindow();
}

// The argument list is not used, because LoudnessCapture reads the process command line itself.
// True means that the capture road was taken, whatever its outcome.
bool LoudnessStandaloneFilterApp::runCapture (const juce::ArgumentList&, int& exitCode)
{
    // Both results are copied out inside the inner scope, since the capture is destroyed at its
    // end. Its measurements file and window are therefore closed before the function returns.
    bool ok = false, refused = false;
    {
        LoudnessCapture capture;
        ok = capture.run();
        refused = capture.wasRefused();
    }
    // A command line that asks what cannot be done is refused as the other roads refuse theirs.
    exitCode = ok ? 0 : refused ? 2 : 1;
    return true;
}

// Creates the application object with new and hands it to the caller; juce_CreateApplication()
// below passes it on to JUCE, which calls that function at start-up.
juce::JUCEApplicationBase* createStandaloneApplication()
{
    return new LoudnessStandaloneFilterApp();
}

// The framework's entry of the standalone program (its own application class is switched off).
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return createStandaloneApplication();
}

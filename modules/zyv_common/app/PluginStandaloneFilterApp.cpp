/*
 * Start-up is a chain of checks and roads: each step either sets an exit code and asks the
 * framework to quit, or lets control pass to the next, until a window is shown. Bad arguments are
 * refused with code 2 before a handler runs or a processor is built. The processor lives either in
 * the main window's holder or, on the road without a window, in windowlessProcessor;
 * getStandaloneProcessor hides which, so the state files are applied by the same code on both. The
 * settings file is opened on first use, shared with the window by raw pointer, and has to outlive
 * it.
 */
#include "zyv_common/app/PluginStandaloneFilterApp.h"

#include "zyv_common/app/PluginCaptureAutomation.h"
#include "zyv_common/app/PluginCaptureOptions.h"
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/app/PluginCommandLineFiles.h"
#include "zyv_common/app/PluginStateFiles.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/processor/PluginUserFiles.h"

#include <limits>
#include <utility>

#include <csignal>
#include <dlfcn.h>

PluginStandaloneFilterApp::PluginStandaloneFilterApp()
    : lookAndFeelManager (std::make_unique<PluginLookAndFeelManager>())
{
    // Published before start-up runs, so code that asks for the application's manager finds this
    // one while the window and processor are being built.
    PluginLookAndFeelManager::publishApplicationManager (lookAndFeelManager.get());

    // The wrapper type is a process-wide value of the framework, so it is set here, before any
    // processor exists that could ask what it runs as.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Standalone;
}

PluginStandaloneFilterApp::~PluginStandaloneFilterApp()
{
    // Withdrawn only while it is still this application's: a manager published later by someone
    // else stays in place.
    if (PluginLookAndFeelManager::getApplicationManager() == lookAndFeelManager.get())
        PluginLookAndFeelManager::publishApplicationManager (nullptr);

    // The window was handed a raw pointer to the settings, so it has to go before them. The
    // look-and-feel manager is the first member declared and is therefore destroyed after all of
    // these.
    mainWindow.reset();
    windowlessProcessor.reset();
    userSettings.reset();
}

PluginSettingsFile* PluginStandaloneFilterApp::getUserSettings()
{
    // Opened once, at the first request; later calls return the same object, including the one
    // that stands in when there is no usable home folder.
    if (userSettings == nullptr)
    {
        // Saved 3 seconds after a change, as the framework's settings files are.
        const auto fileName = juce::String (PluginProductInfo::get().name) + ".settings";

        // Never the framework's "~", which takes HOME as it is: without a home folder the settings
        // are kept for this run alone.
        juce::String why;
        // The reason is filled in when HOME cannot be used; the returned folder counts only when
        // it stays empty.
        const auto home = getCheckedHomeFolder (why);

        if (why.isNotEmpty())
        {
            // An object without a file is still returned, so callers can read and set values as
            // usual and need no special case.
            userSettings = std::make_unique<PluginSettingsFile> (juce::File(), -1);
            userSettingsNotice = "The standalone settings (the last session's state and the audio settings) are neither read nor saved: "
                               + why + ". They live in the home folder; set HOME to the absolute path of a folder whose name is UTF-8 text.";
            return userSettings.get();
        }

        userSettings = std::make_unique<PluginSettingsFile> (home.getChildFile (".config").getChildFile (fileName), 3000);

        if (const auto damage = userSettings->getDamage(); damage.isNotEmpty())
        {
            const auto& file = userSettings->getFile();
            // The copy is taken now, before a later save can replace the damaged file. An empty
            // result means no copy was kept, and the notice then leaves that sentence out.
            const auto copy = keepDamagedCopy (file, PluginSettingsFile::maxFileBytes);
            userSettingsNotice = "The standalone settings file \"" + file.getFullPathName()
                               + "\" (the last session's state and the audio settings) could not be read whole: " + damage + ".";
            if (copy != juce::File())
                userSettingsNotice << " A copy of it as it was is kept as \"" << copy.getFullPathName() << "\".";
            userSettingsNotice << " What could be read is used; check the audio settings.";
        }
    }

    return userSettings.get();
}

juce::String PluginStandaloneFilterApp::takeSettingsNotice()
{
    // The text is moved out and an empty one left behind, so whichever road asks first, the window
    // or the one without it, reports it and a second call gets nothing.
    return std::exchange (userSettingsNotice, {});
}

const juce::String PluginStandaloneFilterApp::getApplicationName() { return PluginProductInfo::get().name; }
const juce::String PluginStandaloneFilterApp::getApplicationVersion() { return PluginProductInfo::get().version; }
// Several instances may run side by side, which is why the notification about another one has
// nothing to do.
bool PluginStandaloneFilterApp::moreThanOneInstanceAllowed() { return true; }
void PluginStandaloneFilterApp::anotherInstanceStarted (const juce::String&) {}

juce::String PluginStandaloneFilterApp::getNoDisplayText()
{
    return juce::String (PluginProductInfo::get().name)
           + " needs a display to open its window, and none is available (is DISPLAY set?).\n"
           "Without a display use --help, --check-file=<path>, or --savePreset=<path> (with --loadPreset=<path>);\n"
           "run the self tests (--unit-tests) under xvfb-run.\n";
}

bool PluginStandaloneFilterApp::isDisplayAvailable()
{
    // The framework dereferences a missing display while building the window: ask X first,
    // through the same library the framework loads at run time.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).trim().isEmpty())
        return false;

    // Loaded at run time, so a machine without the library gets false here and can still use the
    // roads that need no display.
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

    bool available = false;
    // A connection is really opened, as DISPLAY may be set while no server answers. The null
    // argument makes the library take the display's name from that variable, and the connection is
    // closed again at once.
    if (openDisplay != nullptr && closeDisplay != nullptr)
        if (auto* display = openDisplay (nullptr))
        {
            available = true;
            closeDisplay (display);
        }

    // Stays loaded: the framework loads the same library for its window anyway.
    return available;
}

void PluginStandaloneFilterApp::exitWith (int code)
{
    // The framework's quit only asks the message loop to end, so control comes back to the caller.
    // Each branch of initialise that calls exitWith must therefore return straight after it, or
    // start-up would go on to the next road.
    setApplicationReturnValue (code);
    quit();
}

//==============================================================================
void PluginStandaloneFilterApp::initialise (const juce::String&)
{
    // A closed pipe on standard output must not end the process; a plug-in leaves the host's handler alone.
    std::signal (SIGPIPE, SIG_IGN);

    const auto arguments = getProcessArgumentList();
    const auto options = parseArguments (arguments);

    // Tested before the argument checks, so "--help" beside a mistyped option still prints the
    // usage text and exits with 0.
    if (options.help)
    {
        writeConsoleText (getUsageText(), false);
        exitWith (0);
        return;
    }

    // An empty argument (a quoted shell variable that was never set) would be dropped unseen.
    if (const auto empty = findEmptyProcessArgument(); empty > 0)
    {
        writeConsoleText ("Unexpected empty argument (argument " + juce::String (empty) + ")\nRun with --help for the list of options.\n", true);
        exitWith (2);
        return;
    }

    // The framework trims every argument: "r.json " would name the user's "r.json", another file.
    if (const auto padded = findPaddedProcessArgument(); padded > 0)
    {
        // The position is 1-based, with 0 for none found, hence the subtraction when the argument
        // is fetched for the message.
        writeConsoleText ("Argument " + juce::String (padded) + " has blanks at the ends of its value: \""
                              + juce::JUCEApplicationBase::getCommandLineParameterArray()[padded - 1]
                              + "\"\nNames are taken as written, and blanks at their ends would be dropped; rename the file or remove the blanks.\n",
                          true);
        exitWith (2);
        return;
    }

    // A mistyped option would otherwise be ignored and open a window that a batch job waits on for ever.
    if (const auto unknown = findUnknownArgument (arguments); unknown.isNotEmpty())
    {
        writeConsoleText ((unknown.startsWithChar ('-') ? "Unknown option: " : "Unexpected argument: ") + unknown
                              + "\nRun with --help for the list of options.\n",
                          true);
        exitWith (2);
        return;
    }

    // The handlers are collected before the road is chosen, because findRoad asks them first; they
    // run only after the remaining checks have passed.
    PluginCommandLineHandlers handlers;
    addCommandLineHandlers (handlers);
    handlers.built = true;

    // A known option that the road taken does not read would be ignored as silently.
    const auto road = findRoad (handlers, arguments);

    // For example "--novideo" alone is a known option, but without "--capture" or "--captureName"
    // and with no handler claiming the arguments the road is the window, whose list lacks it, so
    // the start ends with 2.
    if (const auto unread = findUnreadArgument (road, arguments); unread.isNotEmpty())
    {
        writeConsoleText ("Option not read by " + road.name + ": " + unread + "\nRun with --help for the list of options.\n", true);
        exitWith (2);
        return;
    }

    // A value the road would drop, replace by a default or take one of two: refused by name as well.
    if (const auto malformed = findMalformedArgument (arguments); malformed.isNotEmpty())
    {
        // This check has to follow the one for unknown names: getOptionForm treats a name it does
        // not know as an option with one value, so a stray word would get a misleading message.
        writeConsoleText (malformed + "\nRun with --help for the list of options.\n", true);
        exitWith (2);
        return;
    }

    int exitCode = 0;
    // True means a handler dealt with the command line, and its exit code becomes the process's.
    // False lets the common roads have their turn.
    if (handlers.run (arguments, exitCode))
    {
        exitWith (exitCode);
        return;
    }

    handleArguments (arguments);

    // Set back to 0 before each road, so that a code written by one that then declined is not
    // carried into the next.
    exitCode = 0;
    if (dumpParamTraits (arguments, exitCode))
    {
        exitWith (exitCode);
        return;
    }

    exitCode = 0;
    static const bool captureMode = hasCommandLineOption ("--capture") || hasCommandLineOption ("--captureName");
    // A capture that returns false does not end the start: control goes on towards the main
    // window.
    if (captureMode && runCapture (arguments, exitCode))
    {
        exitWith (exitCode);
        return;
    }

    // Start-up ends here without asking to quit, so the message loop keeps running. An override
    // that returns false must see to the end of the process itself.
    if (! shouldOpenMainWindow (arguments))
        return;

    // The window would never be shown: the state file is written without one, display or not.
    if (options.savePreset.isNotEmpty() || ! isDisplayAvailable())
    {
        // The two "Empty" flags count as well, so a forgotten path is reported by name instead of
        // being hidden behind the text about the missing display.
        if (options.savePreset.isNotEmpty() || options.loadPreset.isNotEmpty() || options.loadPresetEmpty || options.savePresetEmpty)
        {
            const auto error = runWithoutWindow (options);
            if (error.isNotEmpty())
            {
                writeConsoleText (error, true);
                exitWith (1);
                return;
            }

            // A load alone does not finish the job. With "--loadPreset=a" and no display the file
            // is loaded, so an error in it is reported first; if there is none, the text about the
            // missing display follows, with exit code 1.
            if (options.savePreset.isNotEmpty())
            {
                exitWith (0);
                return;
            }
        }

        writeConsoleText (getNoDisplayText(), true);
        exitWith (1);
        return;
    }

    const auto error = createMainWindow (arguments);
    if (error.isNotEmpty())
    {
        // createMainWindow has already destroyed the window when it returns an error, so nothing
        // appears on screen before the exit.
        writeConsoleText (error, true);
        exitWith (1);
        return;
    }

    showMainWindow (arguments);

    // Taken after the window is shown, so the alert can be attached to it. It is shown
    // asynchronously, so start-up returns to the message loop without waiting for the answer.
    if (const auto notice = takeSettingsNotice(); notice.isNotEmpty())
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle (getApplicationName() + " settings")
                                          .withMessage (notice)
                                          .withButton ("OK")
                                          .withAssociatedComponent (mainWindow.get()),
                                      nullptr);
}

namespace
{
// The capture script's commands, by name or by number.
bool isCaptureCommandOption (const juce::String& name)
{
    // Both spellings are compared for each command: number 2, for instance, matches its name after
    // "--" and also "--special:2".
    for (int n = 0; n < PluginCaptureAutomation::commandCount; ++n)
        if (name == "--" + captureCommandName (n) || name == "--special:" + juce::String (n))
            return true;

    return false;
}
} // namespace

bool PluginStandaloneFilterApp::isKnownOption (const juce::String& name)
{
    // Every option some road reads, and the help.
    for (const auto road : { Road::parameterDump, Road::stateFile, Road::window, Road::selfTests, Road::capture })
        if (readsOption (road, name))
            return true;

    // The help belongs to no road, as it is answered before one is chosen, so it has to be named
    // separately.
    return name == "--help";
}

juce::String PluginStandaloneFilterApp::findUnknownArgument (const juce::ArgumentList& arguments)
{
    // Only the name is looked up; an argument without "=" is compared whole, which is how a stray
    // word is caught. The full text is returned so that the message shows what was typed.
    for (const auto& argument : arguments.arguments)
        if (! isKnownOption (argument.text.upToFirstOccurrenceOf ("=", false, false)))
            return argument.text;

    return {};
}

bool PluginStandaloneFilterApp::readsOption (Road road, const juce::String& name)
{
    static const juce::StringArray parameterDump { "--dump-param-traits", "--dump-param-traits-path" };
    static const juce::StringArray capture { "--capture", "--captureName", "--inputPath", "--sidechainPath", "--outputPath",
                                             "--exportPath", "--backgroundDir", "--backgroundFrameCount", "--novideo",
                                             "--novideo-write", "--screenshot" };
    static const juce::StringArray stateFile { "--loadPreset", "--savePreset" };
    static const juce::StringArray window { "--loadPreset", "--savePreset", "--test" };
    static const juce::StringArray selfTests { "--unit-tests", "--null-unit-tests", "--test-substr", "--test-thread-count",
                                               "--test-auto-close", "--test-junit-path" };

    switch (road)
    {
        case Road::parameterDump: return parameterDump.contains (name);
        case Road::stateFile:     return stateFile.contains (name);
        case Road::window:        return window.contains (name);
        // The self tests run in the window, so the window's own options are accepted beside
        // theirs.
        case Road::selfTests:     return window.contains (name) || selfTests.contains (name);
        case Road::capture:       return capture.contains (name) || isCaptureCommandOption (name);
    }

    return false;
}

PluginCommandLineRoad PluginStandaloneFilterApp::findRoad (const PluginCommandLineHandlers& handlers, const juce::ArgumentList& arguments)
{
    // The handlers come first because initialise runs them first. The order below must likewise
    // match the order in which initialise tries the roads, or options would be checked against a
    // road that is not taken.
    if (const auto* own = handlers.findRoad (arguments))
        return *own;

    // As initialise tries them.
    const auto common = [this] (const char* name, Road road)
    {
        // The road keeps a pointer to this application and calls its virtual readsOption, so it
        // picks up a product's additions and must not be used after the application is gone.
        return PluginCommandLineRoad { name, {}, [this, road] (const juce::String& option) { return readsOption (road, option); } };
    };

    if (arguments.containsOption ("--dump-param-traits"))
        return common ("the parameter dump", Road::parameterDump);

    if (arguments.containsOption ("--capture") || arguments.containsOption ("--captureName"))
        return common ("the capture", Road::capture);

    // The value decides, not the switch: a bare "--savePreset" has none and leads on to the later
    // roads. As this comes before the self tests, "--savePreset=a --unit-tests" takes the
    // state-file road, which does not read "--unit-tests", and is refused.
    if (parseArguments (arguments).savePreset.isNotEmpty())
        return common ("the state-file save", Road::stateFile);

    if (arguments.containsOption ("--unit-tests"))
        return common ("the self tests", Road::selfTests);

    return common ("the window", Road::window);
}

juce::String PluginStandaloneFilterApp::findUnreadArgument (const PluginCommandLineRoad& road, const juce::ArgumentList& arguments)
{
    // A road without a reads function makes no statement about its options, so nothing is refused
    // on its behalf.
    for (const auto& argument : arguments.arguments)
        if (road.reads != nullptr && ! road.reads (argument.text.upToFirstOccurrenceOf ("=", false, false)))
            return argument.text;

    return {};
}

PluginStandaloneFilterApp::OptionForm PluginStandaloneFilterApp::getOptionForm (const juce::String& name)
{
    static const juce::StringArray flags { "--help", "--dump-param-traits", "--capture", "--novideo", "--novideo-write",
                                           "--screenshot", "--test", "--unit-tests", "--null-unit-tests", "--test-auto-close" };

    // Names that are neither a flag nor a script command fall through to one value, so a new
    // switch without a value must be added to the list above; otherwise findMalformedArgument
    // would demand a value for it.
    if (flags.contains (name))
        return OptionForm::flag;

    // A script command may run several times.
    return isCaptureCommandOption (name) ? OptionForm::values : OptionForm::oneValue;
}

juce::String PluginStandaloneFilterApp::checkOptionValue (const juce::String& name, const juce::String& argument)
{
    // The argument arrives whole, name included, so each check cuts out the part after the first
    // "=" itself.
    if (name == "--backgroundFrameCount" && ! PluginCaptureOptions::isFrameCount (argument.fromFirstOccurrenceOf ("=", false, false)))
        return "a count of frames is a whole number from 0 to " + juce::String (std::numeric_limits<int>::max());

    if (isCaptureCommandOption (name) && hasExtraCaptureFields (argument))
        return "a script command reads <value>[,<start>[,<end>]]";

    static const juce::StringArray writtenFiles { "--outputPath", "--exportPath", "--savePreset", "--dump-param-traits-path",
                                                  "--test-junit-path" };
    // A file to be written passes two checks: first whether it can be written as a file, then,
    // like the paths that are only read, whether it can be reached. A name in this list therefore
    // has to stand in the one below too.
    if (writtenFiles.contains (name))
        if (const auto why = whyNotAFileToWrite (argument.fromFirstOccurrenceOf ("=", false, false)); why.isNotEmpty())
            return why;

    static const juce::StringArray paths { "--inputPath", "--sidechainPath", "--outputPath", "--exportPath", "--backgroundDir",
                                           "--loadPreset", "--savePreset", "--dump-param-traits-path", "--test-junit-path" };
    // Options that are in none of the lists end here with an empty text, which means their value
    // is accepted.
    return paths.contains (name) ? whyPathCannotBeReached (argument.fromFirstOccurrenceOf ("=", false, false)) : juce::String();
}

juce::String PluginStandaloneFilterApp::findMalformedArgument (const juce::ArgumentList& arguments)
{
    for (const auto& argument : arguments.arguments)
    {
        const auto name = argument.text.upToFirstOccurrenceOf ("=", false, false);
        const auto form = getOptionForm (name);

        if (form == OptionForm::flag)
            continue;

        // A state file's switch keeps its own rule: without "=" it is ignored, with "=" and
        // nothing after it start-up names the missing value (exit 1).
        const bool stateFile = name == "--loadPreset" || name == "--savePreset";

        // The text after "=" is empty both for "--inputPath" and for "--inputPath=", so one test
        // covers the two. A value of nothing but blanks counts as missing too.
        if (! stateFile && argument.text.fromFirstOccurrenceOf ("=", false, false).trim().isEmpty())
            return "Option needs a value: " + argument.text;

        if (const auto reason = checkOptionValue (name, argument.text); reason.isNotEmpty())
            return "Option value cannot be read: " + argument.text + " (" + reason + ")";
    }

    // Repeats are examined after every single value has passed, and only for options that take one
    // value: script commands may legitimately appear several times with different ones.
    const auto both = findConflictingOption (arguments, [this] (const juce::String& name) { return getOptionForm (name) == OptionForm::oneValue; });
    return both.isEmpty() ? juce::String() : "Option given twice with different values: " + both;
}

juce::String PluginStandaloneFilterApp::runWithoutWindow (const PluginStandaloneOptions& options)
{
    // As the window's holder builds it: the standalone wrapper type and the remembered state.
    windowlessProcessor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Standalone);
    // Kept in the member, not in a local variable, because applyStartupOptions finds its processor
    // through getStandaloneProcessor, which falls back to this member when there is no window.
    if (windowlessProcessor == nullptr)
        return "Failed to access the standalone processor.\n";

    if (auto* settings = getUserSettings())
    {
        juce::MemoryBlock state;
        // A missing, undecodable or empty value leaves the new processor in its initial state,
        // without an error.
        if (state.fromBase64Encoding (settings->getValue ("filterState")) && state.getSize() > 0)
            windowlessProcessor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    // Applied on top of the remembered state, so a loaded file has the last word. "--savePreset"
    // alone writes the last session's state.
    const auto error = applyStartupOptions (options);

    // Without a window the notices go to standard error; nothing damaged was written over.
    if (const auto notice = takeSettingsNotice(); notice.isNotEmpty())
        writeConsoleText (notice + "\n", true);

    // Destroyed before the result is returned, so no processor is alive when the caller asks to
    // quit.
    windowlessProcessor.reset();
    return error;
}

void PluginStandaloneFilterApp::shutdown()
{
    // The default look and feel belongs to this application's manager, so the framework's pointer
    // to it is cleared before things are torn down.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    mainWindow.reset();
    windowlessProcessor.reset();
    firstShown = false;
    // Changes normally wait for the delayed save, which cannot be relied on once the loop has
    // ended. Saving after the window is gone also catches whatever it sets while closing. Settings
    // that were never opened are not opened just for this.
    if (userSettings != nullptr)
        userSettings->saveIfNeeded();
    shutdownHook();
}

void PluginStandaloneFilterApp::systemRequestedQuit()
{
    // The state goes into the settings object here; shutdown writes it to disk. With another kind
    // of window, or none, nothing is stored and quitting goes on.
    if (auto* window = dynamic_cast<PluginStandaloneFilterWindow*> (mainWindow.get()))
        if (auto* holder = window->getPluginHolder())
            if (holder->settings != nullptr && holder->processor != nullptr)
            {
                // The user's values, not those a loaded audio file holds only while it is loaded.
                juce::MemoryBlock state;
                getUserStateInformation (*holder->processor, state);
                holder->settings->setValue ("filterState", state.toBase64Encoding());
            }

    // True means something modal was open and has only been told to close, which needs the message
    // loop. Quitting is therefore tried again later, and the state is stored anew on each try.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        // Through the current application, so nothing is called once it is gone.
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
        return;
    }

    quit();
}

//==============================================================================
std::unique_ptr<juce::DocumentWindow> PluginStandaloneFilterApp::createWindow()
{
    // Read from the look and feel in force at this moment: createMainWindow installs the
    // application's own only after this call.
    const auto background = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    return std::make_unique<PluginStandaloneFilterWindow> (
        getApplicationName(), background, getUserSettings(),
        [this] { resetToDefaults(); },
        [this] { requestQuit(); });
}

PluginStandaloneOptions PluginStandaloneFilterApp::parseArguments (const juce::ArgumentList& arguments)
{
    PluginStandaloneOptions options;
    options.help = arguments.containsOption ("--help");
    if (arguments.containsOption ("--loadPreset"))
        options.loadPreset = arguments.getValueForOption ("--loadPreset");
    if (arguments.containsOption ("--savePreset"))
        options.savePreset = arguments.getValueForOption ("--savePreset");

    // Without "=" a switch is ignored; with "=" and nothing after it, the path was forgotten.
    for (const auto& argument : arguments.arguments)
    {
        // The value is empty with or without the "=", so the raw text has to be compared to tell a
        // forgotten path from a bare switch.
        options.loadPresetEmpty = options.loadPresetEmpty || argument.text == "--loadPreset=";
        options.savePresetEmpty = options.savePresetEmpty || argument.text == "--savePreset=";
    }
    return options;
}

juce::String PluginStandaloneFilterApp::getUsageText()
{
    return getApplicationName() + " standalone CLI\n"
           "\n"
           "Usage:\n"
           "  <standalone-app> [--help] [--loadPreset=<path>] [--savePreset=<path>] [--dump-param-traits]\n"
           "\n"
           "Options:\n"
           "  --help               Show this help and exit.\n"
           "  --loadPreset=<path>  Load a preset/state file before opening the window.\n"
           "  --savePreset=<path>  Save the resulting preset/state file and exit.\n"
           "  --dump-param-traits  Write parameter metadata to JSON and exit.\n"
           "  --dump-param-traits-path=<path>\n"
           "                       Override the parameter metadata output path.\n"
           "\n"
           "Notes:\n"
           "  --loadPreset and --savePreset use the same file format as the standalone\n"
           "  app's \"Save current state...\" and \"Load a saved state...\" commands.\n";
}

void PluginStandaloneFilterApp::addCommandLineHandlers (PluginCommandLineHandlers&) {}
void PluginStandaloneFilterApp::handleArguments (const juce::ArgumentList&) {}

bool PluginStandaloneFilterApp::dumpParamTraits (const juce::ArgumentList&, int&)
{
    // The table and its catalogue are the product's: it writes their metadata.
    return false;
}

bool PluginStandaloneFilterApp::runCapture (const juce::ArgumentList&, int&) { return false; }
bool PluginStandaloneFilterApp::shouldOpenMainWindow (const juce::ArgumentList&) { return true; }
// The window's callback comes through here, so an override can change what closing the window does
// without touching the system's own quit requests.
void PluginStandaloneFilterApp::requestQuit() { systemRequestedQuit(); }
void PluginStandaloneFilterApp::prepareMainWindow (const juce::ArgumentList&) {}
void PluginStandaloneFilterApp::mainWindowShown() {}
void PluginStandaloneFilterApp::shutdownHook() {}

juce::String PluginStandaloneFilterApp::applyStartupOptions (const PluginStandaloneOptions& options)
{
    auto* processor = getStandaloneProcessor();

    // Both forgotten paths are dealt with before any file is read: "--loadPreset=a --savePreset="
    // returns the save's message without loading a. The empty path is passed on only to obtain the
    // message.
    if (options.loadPresetEmpty && options.loadPreset.isEmpty())
        return loadPresetFile (processor, {}).getErrorMessage();

    if (options.savePresetEmpty && options.savePreset.isEmpty())
        return savePresetFile (processor, {}).getErrorMessage();

    // A failed load returns before the save, so no file is written from a state other than the one
    // asked for.
    if (options.loadPreset.isNotEmpty())
        if (const auto loaded = loadPresetFile (processor, options.loadPreset); loaded.failed())
            return loaded.getErrorMessage();

    if (options.savePreset.isEmpty())
        return {};

    const auto saved = savePresetFile (processor, options.savePreset);
    return saved.failed() ? saved.getErrorMessage() : juce::String();
}

void PluginStandaloneFilterApp::setupMainWindow()
{
    if (auto* button = findOptionsButton())
        button->getProperties().set ("themed", true);

    // The false places the buttons at the right end of the title bar.
    if (mainWindow != nullptr)
        mainWindow->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
}

bool PluginStandaloneFilterApp::resetToDefaults()
{
    auto* window = dynamic_cast<PluginStandaloneFilterWindow*> (mainWindow.get());
    if (window == nullptr || window->getPluginHolder() == nullptr)
    {
        writeConsoleText ("The standalone window is unavailable\n", true);
        return false;
    }

    window->resetToDefaultState();

    // The stored position is dropped as well, so the next start does not put the window back where
    // it was before the reset.
    if (auto* settings = window->getPluginHolder()->settings.get())
    {
        settings->removeValue ("windowX");
        settings->removeValue ("windowY");
    }

    window->centreWithSize (window->getWidth(), window->getHeight());
    return true;
}

//==============================================================================
juce::String PluginStandaloneFilterApp::createMainWindow (const juce::ArgumentList& arguments)
{
    // A second call is a success that does nothing: the startup options are not applied again.
    if (mainWindow != nullptr)
        return {};

    // The window comes first because its holder owns the processor that the startup options work
    // on; the hook in between can still prepare the window before a state file is loaded.
    mainWindow = createWindow();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeelManager->getLookAndFeel (3));
    prepareMainWindow (arguments);

    const auto error = applyStartupOptions (parseArguments (arguments));
    // Dropping the window leaves the pointer null, so showMainWindow does nothing and a later call
    // can build a new one.
    if (error.isNotEmpty())
        mainWindow.reset();

    return error;
}

void PluginStandaloneFilterApp::showMainWindow (const juce::ArgumentList&)
{
    if (mainWindow == nullptr)
        return;

    // Noted before anything is shown, because the first show has two parts: the set-up runs while
    // the window is still hidden, the hook once it is visible.
    const bool first = ! firstShown;
    if (first)
        setupMainWindow();

    // Repeated calls serve to bring the window back, even when it was minimised.
    mainWindow->setMinimised (false);
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
    mainWindow->grabKeyboardFocus();

    if (first)
    {
        mainWindowShown();
        firstShown = true;
    }
}

juce::Button* PluginStandaloneFilterApp::findOptionsButton() const
{
    if (mainWindow == nullptr)
        return nullptr;

    if (auto* window = dynamic_cast<PluginStandaloneFilterWindow*> (mainWindow.get()))
        return &window->getOptionsButton();

    // For a window of another class, from an override of createWindow: only its direct children
    // are searched, and the match depends on the exact, untranslated caption.
    for (auto* child : mainWindow->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "Options")
                return button;

    return nullptr;
}

juce::AudioProcessor* PluginStandaloneFilterApp::getStandaloneProcessor() const
{
    // The cast is to the framework's window class, so a product's window derived directly from it
    // is served too. A holder without a processor gives null and does not fall back to the member
    // below.
    if (auto* window = dynamic_cast<juce::StandaloneFilterWindow*> (mainWindow.get()))
        if (auto* holder = window->getPluginHolder())
            return holder->processor.get();

    return windowlessProcessor.get();
}

juce::AudioProcessor* getStandaloneProcessor (const PluginStandaloneFilterApp& application)
{
    return application.getStandaloneProcessor();
}

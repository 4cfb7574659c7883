#pragma once

#include "zyv_common/app/PluginCommandLineHandlers.h"
#include "zyv_common/app/PluginStandaloneWindow.h"
#include "zyv_common/processor/PluginSettingsFile.h"

#include <memory>

class PluginLookAndFeelManager;

/** The options of the standalone command line. */
struct PluginStandaloneOptions
{
    bool help = false;          ///< "--help"
    juce::String loadPreset;    ///< "--loadPreset=<path>", empty when absent or without a value
    juce::String savePreset;    ///< "--savePreset=<path>", likewise
    bool loadPresetEmpty = false; ///< "--loadPreset=" given with nothing after the "="
    bool savePresetEmpty = false; ///< "--savePreset=" likewise
};

/**
    The common standalone application. Start-up takes one road, in this order:
    "--help"; an argument that no road reads, that the road taken does not read, or that does
    not read as written (exit 2, before any window); the registered command-line handlers; the hook handleArguments;
    "--dump-param-traits"; capture mode; otherwise the main window with the optional
    state files. Everything before the window works without a display; "--savePreset"
    writes its file without building a window. A start that needs a window without a
    display says so on standard error and exits with 1.
*/
class PluginStandaloneFilterApp : public juce::JUCEApplication
{
public:
    PluginStandaloneFilterApp();
    ~PluginStandaloneFilterApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    /** Saves the user's state (getUserStateInformation) under "filterState", then quits, or retries in 100 ms
        while modal components close. */
    void systemRequestedQuit() override;

    //==============================================================================
    /** Builds the holder and the main window. */
    virtual std::unique_ptr<juce::DocumentWindow> createWindow();
    /** Reads "--help", "--loadPreset" and "--savePreset". */
    virtual PluginStandaloneOptions parseArguments (const juce::ArgumentList& arguments);
    /** The usage text "--help" prints. */
    virtual juce::String getUsageText();
    /** Adds the product's command-line handlers, which start-up runs first; none here. */
    virtual void addCommandLineHandlers (PluginCommandLineHandlers& handlers);
    /** Hook after the handlers; nothing here. */
    virtual void handleArguments (const juce::ArgumentList& arguments);
    /** "--dump-param-traits": true when it handled the command line, with the exit code; false here,
        as only the product knows its parameter catalogue. */
    virtual bool dumpParamTraits (const juce::ArgumentList& arguments, int& exitCode);
    /** Capture mode; false here. */
    virtual bool runCapture (const juce::ArgumentList& arguments, int& exitCode);
    /** True here. */
    virtual bool shouldOpenMainWindow (const juce::ArgumentList& arguments);
    /** The close button's road: systemRequestedQuit. */
    virtual void requestQuit();
    /** Hook once the window exists; nothing here. */
    virtual void prepareMainWindow (const juce::ArgumentList& arguments);
    /** Loads, then saves a state file; an error text, empty on success. */
    virtual juce::String applyStartupOptions (const PluginStandaloneOptions& options);
    /** Options button themed, all title-bar buttons. */
    virtual void setupMainWindow();
    /** A fresh processor and the window centred; false when there is no standalone window. */
    virtual bool resetToDefaults();
    /** Hook after the first show; nothing here. */
    virtual void mainWindowShown();
    /** Hook last in shutdown; nothing here. */
    virtual void shutdownHook();
    /** Whether this program knows a command-line option, given by its name (the text before any "="):
        "--help" and every option a road reads (readsOption); the product adds its own. */
    virtual bool isKnownOption (const juce::String& name);
    /** The first argument that no road of this program reads ("--check-fiel=x.wav", a stray word), or empty. */
    juce::String findUnknownArgument (const juce::ArgumentList& arguments);

    /** The common roads, after the handlers' own, in start-up's order. */
    enum class Road
    {
        parameterDump, ///< "--dump-param-traits"
        capture,       ///< "--capture" or "--captureName"
        stateFile,     ///< "--savePreset=<path>": the state file is written without a window
        selfTests,     ///< "--unit-tests" in the window
        window
    };

    /** Whether a common road reads an option, given by its name: the common switches here; the product adds its own. */
    virtual bool readsOption (Road road, const juce::String& name);
    /** The road the arguments take: a handler's own road, else a common one. */
    PluginCommandLineRoad findRoad (const PluginCommandLineHandlers& handlers, const juce::ArgumentList& arguments);
    /** The first argument that the road taken does not read ("--knee=6" given to a file check), or empty. */
    juce::String findUnreadArgument (const PluginCommandLineRoad& road, const juce::ArgumentList& arguments);

    /** How an option takes its value: a switch takes none, most options one ("--name=<value>"), a few
        any number of times (a file of the file check, a capture's automation and script commands). */
    enum class OptionForm { flag, oneValue, values };

    /** The form of a known option, given by its name; the product adds its own. */
    virtual OptionForm getOptionForm (const juce::String& name);
    /** Why a known option's value cannot be read (a count that is no whole number, automation with
        more fields than it reads, a file to write named as a folder), as the end of a sentence; empty
        when it can. */
    virtual juce::String checkOptionValue (const juce::String& name, const juce::String& argument);
    /** The first argument that would be read as something the user did not write: an option without
        its value ("--knee", "--measurementsPath="), one given twice with different values, or a value
        that does not read (checkOptionValue); a text naming it, or empty. */
    juce::String findMalformedArgument (const juce::ArgumentList& arguments);

    /** What could not be read of the settings files, for the user, once; empty when nothing. The product adds its engine's. */
    virtual juce::String takeSettingsNotice();

    //==============================================================================
    /** Creates the main window unless it exists and applies the startup options; an error text. */
    juce::String createMainWindow (const juce::ArgumentList& arguments);
    /** Shows the main window; on the first show runs setupMainWindow and mainWindowShown. */
    void showMainWindow (const juce::ArgumentList& arguments);
    /** The main window, or null before it exists. */
    juce::DocumentWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    /** The main window's own options button, else its first "Options" text button, else null. */
    juce::Button* findOptionsButton() const;
    /** The processor of the main window's holder, or of the window-less road; null without one. */
    juce::AudioProcessor* getStandaloneProcessor() const;

    /** Whether a window can be opened: DISPLAY names an X display that answers. */
    static bool isDisplayAvailable();
    /** The text a start that needs a window prints without a display. */
    static juce::String getNoDisplayText();

    /**
        The standalone settings file ("~/.config/<product name>.settings"), opened on first use.
        One that does not read whole is kept beside itself as it was, and noted for the user;
        what did read is used and the file is written afresh as usual.
    */
    PluginSettingsFile* getUserSettings();

protected:
    PluginLookAndFeelManager& getLookAndFeelManager() noexcept { return *lookAndFeelManager; }
    /** Sets the return value and asks the framework to quit. */
    void exitWith (int code);

private:
    juce::String runWithoutWindow (const PluginStandaloneOptions& options);

    std::unique_ptr<PluginLookAndFeelManager> lookAndFeelManager;
    std::unique_ptr<PluginSettingsFile> userSettings;
    juce::String userSettingsNotice;
    bool firstShown = false;
    std::unique_ptr<juce::DocumentWindow> mainWindow;
    std::unique_ptr<juce::AudioProcessor> windowlessProcessor; // "--savePreset" and display-less loads

    JUCE_DECLARE_NON_COPYABLE (PluginStandaloneFilterApp)
};

/** The processor of the application's main window, or null. */
juce::AudioProcessor* getStandaloneProcessor (const PluginStandaloneFilterApp& application);

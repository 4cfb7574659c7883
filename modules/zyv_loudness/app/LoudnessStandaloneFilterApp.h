#pragma once

#include "zyv_common/app/PluginStandaloneFilterApp.h"

/**
    The product's standalone application: adds "--resetParams", the product's parameter
    metadata and the "--test" window mode to the common application. In a "--unit-tests"
    run the editor in the main window shows the self-test results.
*/
class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    juce::String getUsageText() override;
    bool dumpParamTraits (const juce::ArgumentList& arguments, int& exitCode) override;
    /** The product's handlers (registerCommandLineHandlers). */
    void addCommandLineHandlers (PluginCommandLineHandlers& handlers) override;
    /** "--resetParams" resets the engine's parameters, then the common loading and saving. */
    juce::String applyStartupOptions (const PluginStandaloneOptions& options) override;
    /** In "--test" mode the processor gets no device audio and the options button is hidden. */
    void setupMainWindow() override;
    /** A capture run: renders the input with the editor shown; exit code 1 when anything failed. */
    bool runCapture (const juce::ArgumentList& arguments, int& exitCode) override;
    /** The product's switches, the file check's and every parameter id (capture automation) besides the common ones. */
    bool isKnownOption (const juce::String& name) override;
    /** "--resetParams" wherever a state is loaded; the capture's own switches and every parameter id on the capture road. */
    bool readsOption (Road road, const juce::String& name) override;
    /** "--resetParams" and the capture's format and limiter switches take no value; a file to check and a
        parameter's automation may be given many times; the rest take one. */
    OptionForm getOptionForm (const juce::String& name) override;
    /** A parameter's automation reads at most <value>,<start>,<end>; then the common checks. */
    juce::String checkOptionValue (const juce::String& name, const juce::String& argument) override;
    /** The standalone settings file's notice, then the global settings file's. */
    juce::String takeSettingsNotice() override;
};

/** The framework's application-creation entry: a new product application. */
juce::JUCEApplicationBase* createStandaloneApplication();

#pragma once

#include "zyv_common/app/PluginStandaloneFilterApp.h"

class PluginUnitTestWindow;

/**
    The product's standalone application: adds "--resetParams", the product's parameter
    metadata and the "--test" window mode to the common application. A "--unit-tests" run
    shows the results table in a window of its own and runs the product's self tests.
*/
class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    LoudnessStandaloneFilterApp();
    ~LoudnessStandaloneFilterApp() override;

    juce::String getUsageText() override;
    bool dumpParamTraits (const juce::ArgumentList& arguments, int& exitCode) override;
    /** In "--unit-tests" mode opens the self-test window instead of the main window. */
    bool shouldOpenMainWindow (const juce::ArgumentList& arguments) override;
    /** "--resetParams" resets the engine's parameters, then the common loading and saving. */
    juce::String applyStartupOptions (const PluginStandaloneOptions& options) override;
    /** In "--test" mode the processor gets no device audio and the options button is hidden. */
    void setupMainWindow() override;
    void shutdownHook() override;

    /** The self-test window of a "--unit-tests" run, or null. */
    PluginUnitTestWindow* getUnitTestWindow() const noexcept { return unitTestWindow.get(); }

private:
    std::unique_ptr<PluginUnitTestWindow> unitTestWindow;
};

/** The framework's application-creation entry: a new product application. */
juce::JUCEApplicationBase* createStandaloneApplication();

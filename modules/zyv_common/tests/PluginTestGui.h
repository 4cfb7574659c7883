#pragma once

#include "zyv_common/tests/PluginTestGuiStandard.h"

/** The content component that holds a self-test results table (1280 x 720). */
class PluginTestGui : public juce::Component
{
public:
    PluginTestGui();
    /** With the runner's options from the given arguments (without the program name). */
    explicit PluginTestGui (const juce::StringArray& arguments);
    ~PluginTestGui() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    /** The results table, which is also the run's runner. */
    PluginTestGuiStandard& getTestGui() noexcept { return testGui; }

private:
    void setUp();

    PluginTestGuiStandard testGui;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGui)
};

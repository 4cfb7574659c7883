#pragma once

#include "zyv_common/tests/PluginTestGui.h"
#include "zyv_common/tests/PluginUnitTestRegistry.h"

#include <initializer_list>

/**
    A window that hosts a self-test run outside an editor: it shows a results table and
    starts the given suites on it. Its close button asks the application to quit.
*/
class PluginUnitTestWindow : public juce::DocumentWindow
{
public:
    /** Opens the window and starts the suites (in order) on its table. */
    explicit PluginUnitTestWindow (std::initializer_list<PluginUnitTestRegistry::Suite> suites);
    ~PluginUnitTestWindow() override;

    void closeButtonPressed() override;

    /** The results table. */
    PluginTestGuiStandard& getTestGui() noexcept { return content->getTestGui(); }

private:
    PluginTestGui* content = nullptr; // owned as the window's content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginUnitTestWindow)
};

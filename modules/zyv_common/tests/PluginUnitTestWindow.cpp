/*
 * Builds the results table as the window's content, shows it, then starts the suites on it, so the
 * table exists before any test is queued. Closing the window only asks the application to quit.
 */
#include "zyv_common/tests/PluginUnitTestWindow.h"

#include "zyv_common/core/PluginProductInfo.h"

PluginUnitTestWindow::PluginUnitTestWindow (std::initializer_list<PluginUnitTestRegistry::Suite> suites)
    : juce::DocumentWindow (PluginProductInfo::get().name,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true)
{
    content = new PluginTestGui();
    setContentOwned (content, true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    PluginUnitTestRegistry registry;
    for (auto* suite : suites)
        registry.registerSuite (suite);
    registry.startAllTests (content->getTestGui());
}

PluginUnitTestWindow::~PluginUnitTestWindow()
{
    // Deletes the owned table here, while the window itself still exists; content is not valid
    // afterwards.
    clearContentComponent();
}

void PluginUnitTestWindow::closeButtonPressed()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

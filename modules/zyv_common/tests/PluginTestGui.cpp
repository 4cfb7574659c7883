/*
 * Hosts the self-test table, fills its whole area with it and passes command 0 on to it.
 */
#include "zyv_common/tests/PluginTestGui.h"

PluginTestGui::PluginTestGui()
{
    setUp();
}

PluginTestGui::PluginTestGui (const juce::StringArray& arguments)
    : testGui (arguments)
{
    setUp();
}

PluginTestGui::~PluginTestGui() = default;

void PluginTestGui::setUp()
{
    addAndMakeVisible (testGui);
    // Changing the size calls resized, which fits the table to 1280 x 720.
    setSize (1280, 720);
}

void PluginTestGui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff505050));
}

void PluginTestGui::resized()
{
    testGui.setBounds (getLocalBounds());
}

void PluginTestGui::handleCommandMessage (int commandId)
{
    if (commandId == 0)
        testGui.handleCommandMessage (0);
}

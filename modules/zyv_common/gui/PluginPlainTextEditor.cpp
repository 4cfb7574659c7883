/*
 * Look-and-feel and colour changes both lead to one refresh, which skips the recolouring when the
 * colour last applied still holds.
 */
#include "zyv_common/gui/PluginPlainTextEditor.h"

PluginPlainTextEditor::~PluginPlainTextEditor() = default;

void PluginPlainTextEditor::refreshTextColour()
{
    const auto colour = findColour (juce::TextEditor::textColourId);
    if (appliedColour.has_value() && *appliedColour == colour)
        return;

    // False keeps the colour from being set on the editor itself, where it would hide later
    // look-and-feel colours.
    applyColourToAllText (colour, false);
    appliedColour = colour;
}

void PluginPlainTextEditor::lookAndFeelChanged()
{
    juce::TextEditor::lookAndFeelChanged();
    refreshTextColour();
}

void PluginPlainTextEditor::colourChanged()
{
    refreshTextColour();
}

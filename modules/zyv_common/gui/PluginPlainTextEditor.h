#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A text editor that recolours all of its text, not only new text, whenever its text colour changes. */
class PluginPlainTextEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;
    ~PluginPlainTextEditor() override;

    /** Applies the current text colour to the whole text when it changed since the last time. */
    void refreshTextColour();

    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    std::optional<juce::Colour> appliedColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPlainTextEditor)
};

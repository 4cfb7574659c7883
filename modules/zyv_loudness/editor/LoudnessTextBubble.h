#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Receives the text bubbles of a capture script; an empty text clears the bubble. */
class LoudnessTextListener
{
public:
    virtual ~LoudnessTextListener() = default;
    /** The bubble's text changed or was handed on again (any thread). */
    virtual void textBubbleChanged (const juce::String& text) = 0;
};

/**
    The caption a capture script shows over the editor: a rounded box near the bottom
    centre, hidden while the text is empty. It never takes the mouse, so the controls
    below stay usable, and captured frames show it as they show every child.
*/
class LoudnessTextBubble : public juce::Component,
                           public LoudnessTextListener
{
public:
    LoudnessTextBubble();

    void textBubbleChanged (const juce::String& text) override;
    /** The text shown; empty while hidden. */
    const juce::String& getText() const noexcept { return text; }

    /** Places the bubble for the editor's bounds: centred, above the bottom edge, as wide as the text. */
    void placeIn (juce::Rectangle<int> editorBounds);

    void paint (juce::Graphics& g) override;

    /** Size of the bubble's text and its inner margin. */
    static constexpr float fontHeight = 22.0f;
    static constexpr int margin = 14;

private:
    void show (const juce::String& newText);
    juce::Font getBubbleFont() const;

    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessTextBubble)
};

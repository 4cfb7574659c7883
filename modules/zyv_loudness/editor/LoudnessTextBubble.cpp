/*
 * Shows a one-line caption over its parent component. New text can arrive on any thread and is
 * brought to the message thread, where it is stored, decides the visibility and sets the bounds.
 * Painting then uses the same font that measured the width.
 */
#include "zyv_loudness/editor/LoudnessTextBubble.h"

#include <cmath>

LoudnessTextBubble::LoudnessTextBubble()
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void LoudnessTextBubble::textBubbleChanged (const juce::String& newText)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        show (newText);
        return;
    }

    // The bubble may be gone before the message runs; the safe pointer is then null and the text
    // is dropped.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<LoudnessTextBubble> (this), newText] {
        if (safe != nullptr)
            safe->show (newText);
    });
}

void LoudnessTextBubble::show (const juce::String& newText)
{
    if (newText == text)
        return;

    text = newText;
    setVisible (text.isNotEmpty());

    if (auto* parent = getParentComponent())
        placeIn (parent->getLocalBounds());
    toFront (false);
    repaint();
}

juce::Font LoudnessTextBubble::getBubbleFont() const
{
    return juce::Font (fontHeight);
}

void LoudnessTextBubble::placeIn (juce::Rectangle<int> editorBounds)
{
    const auto textWidth = static_cast<int> (std::ceil (getBubbleFont().getStringWidthFloat (text)));
    // A text 200 px wide gives 228, and an editor 800 px wide caps the bubble at 772.
    const auto width = juce::jmin (editorBounds.getWidth() - 2 * margin, textWidth + 2 * margin);
    const auto height = static_cast<int> (fontHeight) + margin;
    // With a height of 36 the centre lies 60 px above the editor's bottom, which leaves 42 px free
    // below the bubble.
    setBounds (juce::Rectangle<int> (juce::jmax (0, width), height)
                   .withCentre ({ editorBounds.getCentreX(), editorBounds.getBottom() - 3 * margin - height / 2 }));
}

void LoudnessTextBubble::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;

    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId).withAlpha (0.9f));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (area.reduced (0.5f), 8.0f, 1.0f);
    g.setColour (findColour (juce::TooltipWindow::textColourId));
    g.setFont (getBubbleFont());
    g.drawFittedText (text, getLocalBounds().reduced (margin / 2), juce::Justification::centred, 1);
}

/*
 * Draws the status text wrapped by word, with measuring and painting sharing one layout routine so
 * that the height asked for suits the lines drawn at the same width.
 */
#include "zyv_loudness/editor/LoudnessSaveStatusLine.h"

#include <cmath>

namespace
{
constexpr float fontHeight = 15.0f;
constexpr int minimumHeight = 44;
} // namespace

LoudnessSaveStatusLine::LoudnessSaveStatusLine()
{
    setName ("saveStatus");
    setFont (juce::Font (fontHeight));
    setJustificationType (juce::Justification::centredLeft);
    setColour (juce::Label::backgroundColourId, juce::Colour (0xf0402020));
    setColour (juce::Label::textColourId, juce::Colours::white);
    setBorderSize (juce::BorderSize<int> (4, 12, 4, 12));
}

juce::TextLayout LoudnessSaveStatusLine::layoutFor (int width) const
{
    juce::AttributedString text;
    text.setJustification (getJustificationType());
    text.setWordWrap (juce::AttributedString::byWord);
    text.append (getText(), getFont(), findColour (juce::Label::textColourId));

    juce::TextLayout layout;
    // The side borders take 24 px, so a width of 300 leaves 276 for text; the floor of 1 keeps the
    // layout width positive in a very narrow component.
    layout.createLayout (text, static_cast<float> (juce::jmax (1, width - getBorderSize().getLeftAndRight())));
    return layout;
}

int LoudnessSaveStatusLine::getHeightFor (int width) const
{
    // Rounded up so the last line keeps its full height: 40.2 px becomes 41, and 49 with the
    // borders.
    const auto lines = static_cast<int> (std::ceil (layoutFor (width).getHeight()));
    return juce::jmax (minimumHeight, lines + getBorderSize().getTopAndBottom());
}

void LoudnessSaveStatusLine::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::Label::backgroundColourId));
    layoutFor (getWidth()).draw (g, getBorderSize().subtractedFrom (getLocalBounds()).toFloat());
}

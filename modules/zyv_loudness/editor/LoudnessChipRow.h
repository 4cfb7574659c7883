#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/**
    A row of labelled chips that select an item and, with a toggle at their left
    edge, switch it on and off. Shared by the equaliser editor and the limiter chip.
*/
namespace LoudnessChipRow
{
/** One chip as the painter sees it. */
struct Chip
{
    int item = -1;
    juce::String label;
    bool selected = false;
    bool enabled = false;
    bool active = true;
    bool hasToggle = false;
};

/** Where a point fell: the chip's position in the row (-1 for none) and whether on its toggle. */
struct Hit
{
    int index = -1;
    bool onToggle = false;
};

/** Chip i of n in a row area. */
juce::Rectangle<float> chipBounds (juce::Rectangle<float> row, int n, int i) noexcept;
/** The toggle part of a chip; empty when it has none or is narrower than 40 px. */
juce::Rectangle<float> toggleBounds (juce::Rectangle<float> chip, bool hasToggle) noexcept;
/** The label part: right of the toggle, else the whole chip. */
juce::Rectangle<float> labelBounds (juce::Rectangle<float> chip, bool hasToggle) noexcept;
/** The chip (and part) under a point. */
Hit hitTest (juce::Rectangle<float> row, int n, bool withToggles, juce::Point<float> point) noexcept;

/** Black for colours of perceived brightness 0.5 or more, else white. */
juce::Colour contrastColour (juce::Colour colour) noexcept;
/** A colour overlaid with its contrast colour at an alpha. */
juce::Colour contrasting (juce::Colour colour, float amount) noexcept;

/** Paints the chips of a row with base colour B and accent A. */
void paint (juce::Graphics& g, juce::Rectangle<float> row, const std::vector<Chip>& chips, juce::Colour base, juce::Colour accent);
} // namespace LoudnessChipRow

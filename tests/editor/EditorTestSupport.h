#pragma once

// Small helpers shared by the rendered editor-component tests.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

#include <cstdlib>

namespace editortest
{
inline bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

/** A mouse event on a component at a point, with modifiers and a click count. */
inline juce::MouseEvent mouse (juce::Component& c, float x, float y, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                               int clicks = 1, juce::Point<float> downAt = { -1.0f, -1.0f })
{
    const auto now = juce::Time::getCurrentTime();
    const auto down = downAt.x < 0.0f ? juce::Point<float> (x, y) : downAt;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                             down, now, clicks, false);
}

/** The component rendered in software, as ARGB. */
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f).convertedToFormat (juce::Image::ARGB);
}

/** Keeps the image as a PNG in the temporary folder for a look by eye. */
inline void savePng (const juce::Image& image, const char* name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

/** Colours equal within a small per-channel tolerance. */
inline bool similar (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}
/** How many different colours an area shows: a drawn control has several, a flat fill one. */
inline int countDistinctColours (const juce::Image& image, juce::Rectangle<int> area)
{
    std::vector<juce::Colour> seen;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); std::find (seen.begin(), seen.end(), c) == seen.end())
                seen.push_back (c);
    return static_cast<int> (seen.size());
}
} // namespace editortest

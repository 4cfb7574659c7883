#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The editor's line that says a save of the settings waits or failed. The text names a path and
    what happens at a quit, longer than a window is wide: it wraps by word to the width it has and
    asks for the height its lines take.
*/
class LoudnessSaveStatusLine final : public juce::Label
{
public:
    LoudnessSaveStatusLine();

    /** The height the text takes at the given width, borders included; never below one line's room. */
    int getHeightFor (int width) const;

    void paint (juce::Graphics& g) override;

private:
    juce::TextLayout layoutFor (int width) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessSaveStatusLine)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Whether a component can be seen: it and its parents are visible, its window is
    on the desktop and not minimised, and the native window is mapped together with
    every window above it. A host that hides its plug-in window unmaps it without
    telling the framework, so only the last check sees that. Message thread.
*/
bool isShowingOnScreen (const juce::Component& component);

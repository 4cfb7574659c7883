// The native X window behind a component, as a host or a window manager sees it:
// unmapping it hides the editor without telling the framework, as a host does
// when the user closes its plug-in window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nativewindow
{
/** Maps or unmaps the X window of the component's peer; false without one. */
bool setMapped (juce::Component& component, bool mapped);
/** Minimises the component's top-level X window through the window manager, or brings it back,
    as a task bar does, from a display connection of its own; false without a window or a display. */
bool setMinimised (juce::Component& component, bool minimised);
/** Whether the window manager has taken the window in and shows it (its state is normal). */
bool isShownByWindowManager (juce::Component& component);
/** Whether the window manager has minimised the window: iconic, and marked hidden. */
bool isMinimisedByWindowManager (juce::Component& component);
/** Sends the component's top-level X window the notice of its geometry that a window manager sends
    (a synthetic ConfigureNotify), from a display connection of its own; false without a window. */
bool sendWindowManagerConfigureNotice (juce::Component& component);
/** Whether a window manager runs on the display (it names itself on the root window). */
bool hasWindowManager();
/** The size of the component's X window in device pixels; empty without one. */
juce::Rectangle<int> getDeviceBounds (juce::Component& component);
} // namespace nativewindow

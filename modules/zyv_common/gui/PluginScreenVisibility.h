#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/**
    Whether a component can be seen: it and its parents are visible, its window is
    on the desktop, and the native window is mapped together with every window above
    it (a minimised one is not). A host that hides its plug-in window unmaps it without
    telling the framework, so only the last check sees that. It asks the framework's
    connection to the display: for where no PluginScreenVisibilityWatcher hears the
    windows. Message thread.
*/
bool isShowingOnScreen (const juce::Component& component);

/**
    After work that asked the display outside the framework's event callback (a round trip
    reads the user's pending input into Xlib's queue, where the descriptor a host's run loop
    polls no longer shows it): the framework reads what waits there from the top of the
    message loop. Cheap when nothing waits. Message thread.
*/
void drainFrameworkInputSoon();

/**
    Follows whether a component can be seen (isShowingOnScreen) without polling: the
    framework's own changes (visibility, parents, the window) and, through a display
    connection of its own, the mapping of the native window and of every window above
    it, which is how a host hides and shows its plug-in window. Each change calls
    onChange with the new state. While off screen, the window's own refresh timer in
    the framework is slowed to once a second. Message thread only.
*/
class PluginScreenVisibilityWatcher : private juce::ComponentMovementWatcher
{
public:
    PluginScreenVisibilityWatcher (juce::Component& component, std::function<void (bool)> onChange);
    ~PluginScreenVisibilityWatcher() override;

    /** The state at the last change. */
    bool isOnScreen() const noexcept { return onScreen; }
    /** Whether the native window's mapping arrives as events; without, callers must look for themselves. */
    bool watchesNativeWindows() const noexcept;
    /** Whether the window's own refresh timer is slowed while the component is off screen. */
    bool isWindowRefreshSlowed() const noexcept;
    /** Looks again and calls onChange when the state differs. */
    void recheck();

private:
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override { recheck(); }
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    struct Native;
    std::unique_ptr<Native> native;
    std::function<void (bool)> onChange;
    bool onScreen = false;

    JUCE_DECLARE_NON_COPYABLE (PluginScreenVisibilityWatcher)
};

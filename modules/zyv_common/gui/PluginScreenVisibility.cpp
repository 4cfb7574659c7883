// Its own translation unit: the framework's X declarations come in only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "zyv_common/gui/PluginScreenVisibility.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include <optional>
#include <utility>
#include <vector>

namespace
{
/** Visible up the chain and on the desktop: what the framework knows without asking the display
    (Component::isShowing asks it whether the window is minimised). */
bool isVisibleToTheFramework (const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return component.getPeer() != nullptr;
}

#if JUCE_LINUX || JUCE_BSD
/** IsViewable: the window is mapped, and so is every ancestor up to the root (a minimised window is unmapped). */
bool isViewable (::Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
}

/** A round trip on the framework's connection made outside its own event callback reads the pending
    input into Xlib's queue, where the descriptor a host's run loop polls no longer shows it: the
    framework's callback reads it from the top of the message loop. */
void drainQueueSoon()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    int queued = 0;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = x->xEventsQueued (display, QueuedAlready);
    }
    if (queued > 0)
        juce::MessageManager::callAsync ([] {
            if (auto* own = juce::XWindowSystem::getInstance()->getDisplay())
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (own));
        });
}
#endif
} // namespace

void drainFrameworkInputSoon()
{
   #if JUCE_LINUX || JUCE_BSD
    drainQueueSoon();
   #endif
}

bool isShowingOnScreen (const juce::Component& component)
{
    if (! isVisibleToTheFramework (component))
        return false;

    auto* peer = component.getPeer();
   #if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = reinterpret_cast<::Window> (peer->getNativeHandle());
    if (display == nullptr || window == 0)
        return ! peer->isMinimised();

    // Only where no connection of the watcher's own hears the windows: asked on the framework's.
    bool viewable = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        viewable = isViewable (display, window);
    }
    drainQueueSoon();
    return viewable;
   #else
    return ! peer->isMinimised();
   #endif
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
namespace
{
/** Our requests may name a window that is already gone (a host's, or the old peer's). Only a standalone
    application gets the framework's forgiving error handler; in a plug-in the default one would end the
    host. The errors of the requests made in this scope are taken here and ignored. */
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap (::Display* d) : display (d)
    {
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (ignore);
    }

    ~ScopedXErrorTrap()
    {
        auto* x = juce::X11Symbols::getInstance();
        x->xSync (display, False);
        x->xSetErrorHandler (previous);
    }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    ::Display* display;
    XErrorHandler previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedXErrorTrap)
};
} // namespace

/** Every X11 window of the framework has a timer at its display's refresh rate (100 Hz where the display
    names none), mapped or not: for a hidden window it is most of the process's wakes. A window takes that
    rate from the display whenever it reads its bounds again, and the rate is all the framework uses the
    display's figure for. So a window is slowed by naming 1 Hz on the displays just while the framework
    reads a gravity notice for that window, and put back by a notice read with the displays' own rates.
    Any later notice of the window system puts its own rate back (a window manager tells a window it
    minimised its geometry again): the watcher, which hears the same notices, slows it again. readNow has the framework
    read the notice at once (from the top of the message loop only: its handler runs whatever came); a
    notice put back otherwise is read with the framework's next events. */
static void setWindowRefreshSlowed (::Display* sender, juce::ComponentPeer& peer, bool slow, bool readNow)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* own = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = reinterpret_cast<::Window> (peer.getNativeHandle());
    jassert (readNow || ! slow);
    if (sender == nullptr || own == nullptr || window == 0)
        return;

    {
        // Sent with no mask, the notice goes only to the framework's connection, which made the window;
        // sent from ours, an error (the window already gone) is ours to take.
        const ScopedXErrorTrap trap (sender);
        XEvent event {};
        event.xgravity.type = GravityNotify;
        event.xgravity.send_event = True;
        event.xgravity.display = sender;
        event.xgravity.event = window;
        event.xgravity.window = window;
        x->xSendEvent (sender, window, False, NoEventMask, &event);
    }

    if (! readNow)
        return;

    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
    std::vector<std::optional<double>> rates;
    if (slow)
        for (auto& display : displays)
        {
            rates.push_back (display.verticalFrequencyHz);
            display.verticalFrequencyHz = 1.0;
        }

    // The round trip brings the notice into the framework's queue, where its descriptor no longer shows it:
    // its own handler reads it now, so the displays' rates are put back right after.
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (own, False);
    }
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x->xConnectionNumber (own));

    for (size_t i = 0; i < rates.size() && i < static_cast<size_t> (displays.size()); ++i)
        displays.getReference (static_cast<int> (i)).verticalFrequencyHz = rates[i];
}

/** A display connection of our own that hears the mapping of a window and its ancestors.
    The framework's connection drops events for windows that are not its own, so a host's
    window unmapped above ours would go unheard there. */
struct PluginScreenVisibilityWatcher::Native : private juce::AsyncUpdater
{
    Native (const PluginScreenVisibilityWatcher& w, std::function<void()> changed) : owner (w), onEvent (std::move (changed))
    {
        auto* x = juce::X11Symbols::getInstance();
        display = x->xOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        fd = x->xConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { drain(); });
    }

    ~Native() override
    {
        cancelPendingUpdate();
        if (display == nullptr)
            return;

        if (auto* peer = slowedPeer())
            setWindowRefreshSlowed (display, *peer, false, false);

        // Closing the connection drops its selections with it.
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

    /** Whether the component can be seen, the window's mapping asked on this connection: a round trip on
        the framework's would read the user's pending input out of its callback's reach. */
    bool isShowing (const juce::Component& component)
    {
        if (! isVisibleToTheFramework (component))
            return false;

        const auto window = reinterpret_cast<::Window> (component.getPeer()->getNativeHandle());
        if (window == 0)
            return true;

        bool viewable = false;
        {
            const ScopedXErrorTrap trap (display);
            viewable = ::isViewable (display, window);
        }
        // Events that came with the reply wait in this connection's queue: read them from the top of the loop.
        if (! draining && juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0)
            triggerAsyncUpdate();
        return viewable;
    }

    /** The watched component came or went: its window's refresh follows, from the top of the message loop,
        where the framework's events can be read without reentering a caller. Only a window that cannot be
        seen at all is slowed, never one that shows anything else. */
    void windowsChanged()
    {
        if (display != nullptr)
            triggerAsyncUpdate();
    }

    bool isRefreshSlowed() const noexcept { return slowedPeerId != 0; }

    void handleAsyncUpdate() override
    {
        drain();
        auto* component = owner.getComponent();
        auto* peer = component != nullptr ? component->getPeer() : nullptr;
        const auto hidden = peer != nullptr && ! owner.isOnScreen() && ! isShowing (peer->getComponent());
        const auto wanted = hidden ? peer->getUniqueID() : juce::uint32 {};
        const auto again = std::exchange (noticedWhileSlowed, false);
        if (wanted == slowedPeerId && ! (again && wanted != 0))
            return;

        if (auto* old = slowedPeer(); old != nullptr && wanted != slowedPeerId)
            setWindowRefreshSlowed (display, *old, false, true);
        slowedPeerId = 0;
        if (wanted != 0)
        {
            setWindowRefreshSlowed (display, *peer, true, true);
            slowedPeerId = wanted;
        }
    }

    juce::ComponentPeer* slowedPeer() const
    {
        if (slowedPeerId != 0)
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->getUniqueID() == slowedPeerId)
                    return peer;
        return nullptr;
    }

    /** Watches the window and every ancestor below the root; null watches nothing. */
    void watch (void* handle)
    {
        if (display == nullptr)
            return;

        unwatch();
        watchedTop = reinterpret_cast<::Window> (handle);
        selectChain();
        drain();
    }

    void selectChain()
    {
        auto* x = juce::X11Symbols::getInstance();
        const ScopedXErrorTrap trap (display);

        for (auto current = watchedTop; current != 0;)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (x->xQueryTree (display, current, &root, &parent, &children, &count) == 0)
                break;
            if (children != nullptr)
                x->xFree (children);

            x->xSelectInput (display, current, StructureNotifyMask);
            watched.push_back (current);
            current = parent != root ? parent : 0;
        }
    }

    void unwatch()
    {
        if (display == nullptr)
            return;

        auto* x = juce::X11Symbols::getInstance();
        const ScopedXErrorTrap trap (display);
        for (auto window : watched)
            x->xSelectInput (display, window, NoEventMask);
        watched.clear();
        watchedTop = 0;
    }

    /** Reads every event that came, also those that a round trip of its own brought meanwhile. */
    void drain()
    {
        if (draining)
            return;

        const juce::ScopedValueSetter<bool> reading (draining, true);
        do
            drainOnce();
        while (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0);
    }

    /** A new parent anywhere means a new chain to watch. */
    void drainOnce()
    {
        auto* x = juce::X11Symbols::getInstance();
        bool changed = false, rewatch = false, renoticed = false;

        while (x->xPending (display) > 0)
        {
            XEvent event {};
            x->xNextEvent (display, &event);
            switch (event.type)
            {
                case MapNotify:
                case UnmapNotify:
                    changed = true;
                    break;
                case ReparentNotify:
                case DestroyNotify:
                    changed = rewatch = true;
                    break;
                default:
                    break;
            }

            // The framework reads its bounds, and the display's rate with them, on these notices for its window.
            if (event.xany.window == watchedTop
                && (event.type == ConfigureNotify || event.type == GravityNotify || event.type == ReparentNotify))
                renoticed = true;
        }

        if (rewatch && watchedTop != 0)
            watch (reinterpret_cast<void*> (watchedTop));
        if (renoticed && slowedPeerId != 0)
        {
            noticedWhileSlowed = true;
            triggerAsyncUpdate();
        }
        if (changed && onEvent)
            onEvent();
    }

    const PluginScreenVisibilityWatcher& owner;
    juce::uint32 slowedPeerId = 0;
    bool noticedWhileSlowed = false; // the framework heard of its window since it was slowed
    std::function<void()> onEvent;
    ::Display* display = nullptr;
    int fd = -1;
    std::vector<::Window> watched;
    ::Window watchedTop = 0;
    bool draining = false;
};
#else
struct PluginScreenVisibilityWatcher::Native
{
    Native (const PluginScreenVisibilityWatcher&, std::function<void()>) {}
    bool isOpen() const noexcept { return false; }
    bool isShowing (const juce::Component& c) { return c.isShowing(); }
    void watch (void*) {}
    void windowsChanged() {}
    bool isRefreshSlowed() const noexcept { return false; }
};
#endif

namespace
{
bool hasDisplay()
{
   #if JUCE_LINUX || JUCE_BSD
    return juce::XWindowSystem::getInstance()->getDisplay() != nullptr;
   #else
    return false;
   #endif
}
} // namespace

PluginScreenVisibilityWatcher::PluginScreenVisibilityWatcher (juce::Component& watched, std::function<void (bool)> changed)
    : juce::ComponentMovementWatcher (&watched), onChange (std::move (changed))
{
    if (hasDisplay())
        native = std::make_unique<Native> (*this, [this] { recheck(); });

    componentPeerChanged();
    if (native != nullptr)
        native->windowsChanged();
}

PluginScreenVisibilityWatcher::~PluginScreenVisibilityWatcher() = default;

bool PluginScreenVisibilityWatcher::watchesNativeWindows() const noexcept
{
    return native != nullptr && native->isOpen();
}

void PluginScreenVisibilityWatcher::componentPeerChanged()
{
    if (native != nullptr)
    {
        auto* watched = getComponent();
        auto* peer = watched != nullptr ? watched->getPeer() : nullptr;
        native->watch (peer != nullptr ? peer->getNativeHandle() : nullptr);
    }

    recheck();
}

void PluginScreenVisibilityWatcher::recheck()
{
    // Without the native events a window's mapping would never be heard again: the framework's view only.
    auto* watched = getComponent();
    const bool now = watched != nullptr && (watchesNativeWindows() ? native->isShowing (*watched) : watched->isShowing());

    if (now == onScreen)
        return;

    onScreen = now;
    if (native != nullptr)
        native->windowsChanged();
    if (onChange)
        onChange (now);
}

bool PluginScreenVisibilityWatcher::isWindowRefreshSlowed() const noexcept
{
    return native != nullptr && native->isRefreshSlowed();
}

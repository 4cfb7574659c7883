// Its own translation unit: the framework's X declarations come in only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "zyv_common/gui/PluginScreenVisibility.h"

#include <vector>

bool isShowingOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

    auto* peer = component.getPeer();
    if (peer == nullptr || peer->isMinimised())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = reinterpret_cast<::Window> (peer->getNativeHandle());
    if (display == nullptr || window == 0)
        return true;

    // IsViewable: mapped, and so is every ancestor up to the root.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
   #else
    return true;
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

/** A display connection of our own that hears the mapping of a window and its ancestors.
    The framework's connection drops events for windows that are not its own, so a host's
    window unmapped above ours would go unheard there. */
struct PluginScreenVisibilityWatcher::Native
{
    explicit Native (std::function<void()> changed) : onEvent (std::move (changed))
    {
        auto* x = juce::X11Symbols::getInstance();
        display = x->xOpenDisplay (nullptr);
        if (display == nullptr)
            return;

        fd = x->xConnectionNumber (display);
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { drain(); });
    }

    ~Native()
    {
        if (display == nullptr)
            return;

        // Closing the connection drops its selections with it.
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    bool isOpen() const noexcept { return display != nullptr; }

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

    /** Reads every event that came: a new parent anywhere means a new chain to watch. */
    void drain()
    {
        auto* x = juce::X11Symbols::getInstance();
        bool changed = false, rewatch = false;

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
        }

        if (rewatch && watchedTop != 0)
            watch (reinterpret_cast<void*> (watchedTop));
        if (changed && onEvent)
            onEvent();
    }

    std::function<void()> onEvent;
    ::Display* display = nullptr;
    int fd = -1;
    std::vector<::Window> watched;
    ::Window watchedTop = 0;
};
#else
struct PluginScreenVisibilityWatcher::Native
{
    explicit Native (std::function<void()>) {}
    bool isOpen() const noexcept { return false; }
    void watch (void*) {}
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
        native = std::make_unique<Native> ([this] { recheck(); });

    componentPeerChanged();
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
    const bool now = watched != nullptr && (watchesNativeWindows() ? isShowingOnScreen (*watched) : watched->isShowing());

    if (now == onScreen)
        return;

    onScreen = now;
    if (onChange)
        onChange (now);
}

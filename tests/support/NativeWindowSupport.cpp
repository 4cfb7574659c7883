// Its own translation unit: the framework's X declarations come in only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "NativeWindowSupport.h"

#include <algorithm>
#include <vector>

namespace nativewindow
{
namespace
{
::Window windowOf (juce::Component& component)
{
    // A child component has its top-level ancestor's peer; 0 is no valid X window, so callers test
    // for it.
    auto* peer = component.getPeer();
    return peer != nullptr ? reinterpret_cast<::Window> (peer->getNativeHandle()) : 0;
}

/** A display connection of the test's own, as another program (a task bar) has it. */
struct OtherClient
{
    // The framework's window system loads the X library's functions first.
    OtherClient() : display (juce::XWindowSystem::getInstance() != nullptr ? juce::X11Symbols::getInstance()->xOpenDisplay (nullptr) : nullptr) {}
    ~OtherClient()
    {
        if (display != nullptr)
            juce::X11Symbols::getInstance()->xCloseDisplay (display);
    }

    ::Atom atom (const char* name) const { return juce::X11Symbols::getInstance()->xInternAtom (display, name, False); }
    ::Window root() const
    {
        auto* x = juce::X11Symbols::getInstance();
        return x->xRootWindow (display, x->xDefaultScreen (display));
    }

    /** The 32-bit items of a window's property. */
    std::vector<long> property (::Window window, const char* name) const
    {
        // Stays empty when the property is absent or its items are not 32 bits wide.
        std::vector<long> items;
        ::Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Offset and length count 32-bit units, so at most the first 64 items are read.
        if (juce::X11Symbols::getInstance()->xGetWindowProperty (display, window, atom (name), 0, 64, False, AnyPropertyType,
                                                                 &type, &format, &count, &after, &data) == Success
            && data != nullptr)
        {
            // Xlib hands 32-bit items over as C longs, even where a long has 64 bits, hence the
            // cast to long and not to a 32-bit type.
            if (format == 32)
                items.assign (reinterpret_cast<const long*> (data), reinterpret_cast<const long*> (data) + count);
            // Xlib allocated the buffer; the items are copied out by now.
            juce::X11Symbols::getInstance()->xFree (data);
        }
        return items;
    }

    /** A message to the window manager about a window, as the window-manager conventions spell it. */
    void sendToWindowManager (::Window window, const char* type, long first, long second = 0)
    {
        // Zeroed, so the data items not set below go out as 0.
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = atom (type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        auto* x = juce::X11Symbols::getInstance();
        // The message goes to the root window under the two substructure masks, which is where a
        // window manager listens; the window itself is named only inside the event.
        x->xSendEvent (display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        // Waits until the server has taken the request; the window manager still acts on it in its
        // own time.
        x->xSync (display, False);
    }

    ::Display* display;
};

::Window topLevelOf (juce::Component& component)
{
    auto* top = component.getTopLevelComponent();
    return top != nullptr ? windowOf (*top) : 0;
}
} // namespace

// Activation passes 2 as its source, which the window-manager conventions give to pagers and task
// bars, rather than 1 for an ordinary application.
bool setMinimised (juce::Component& component, bool minimised)
{
    const auto window = topLevelOf (component);
    OtherClient client;
    if (window == 0 || client.display == nullptr)
        return false;

    // Iconify as the conventions ask (WM_CHANGE_STATE); a task bar brings a window back by activating it.
    if (minimised)
        client.sendToWindowManager (window, "WM_CHANGE_STATE", IconicState);
    else
        client.sendToWindowManager (window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    // True means the request was sent, not that the window has changed: poll
    // isMinimisedByWindowManager or isShownByWindowManager for the outcome.
    return true;
}

bool isShownByWindowManager (juce::Component& component)
{
    const auto window = topLevelOf (component);
    OtherClient client;
    if (window == 0 || client.display == nullptr)
        return false;

    // The first item of WM_STATE is the state; a window that no window manager has taken in lacks
    // the property and counts as not shown.
    const auto state = client.property (window, "WM_STATE");
    return ! state.empty() && state.front() == NormalState;
}

bool isMinimisedByWindowManager (juce::Component& component)
{
    const auto window = topLevelOf (component);
    OtherClient client;
    if (window == 0 || client.display == nullptr)
        return false;

    const auto state = client.property (window, "WM_STATE");
    const auto netState = client.property (window, "_NET_WM_STATE");
    // Atoms are numbered per server, not per connection, so this one compares with those another
    // program stored.
    const auto hidden = static_cast<long> (client.atom ("_NET_WM_STATE_HIDDEN"));
    // Both marks are required, so a window caught between the two updates does not count as
    // minimised yet.
    return ! state.empty() && state.front() == IconicState && std::find (netState.begin(), netState.end(), hidden) != netState.end();
}

bool sendWindowManagerConfigureNotice (juce::Component& component)
{
    const auto window = topLevelOf (component);
    OtherClient client;
    if (window == 0 || client.display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    XWindowAttributes attributes {};
    // Xlib returns 0 here on failure, and then no event is sent.
    if (x->xGetWindowAttributes (client.display, window, &attributes) == 0)
        return false;

    XEvent event {};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = client.display;
    event.xconfigure.event = window;
    event.xconfigure.window = window;
    event.xconfigure.x = attributes.x;
    event.xconfigure.y = attributes.y;
    event.xconfigure.width = attributes.width;
    event.xconfigure.height = attributes.height;
    // Sent to the window itself under the structure mask, it reaches the clients that selected
    // such events there, the framework's own connection included.
    x->xSendEvent (client.display, window, False, StructureNotifyMask, &event);
    x->xSync (client.display, False);
    return true;
}

bool hasWindowManager()
{
    OtherClient client;
    // The display test comes first because the property read needs an open connection.
    return client.display != nullptr && ! client.property (client.root(), "_NET_SUPPORTING_WM_CHECK").empty();
}

// Unlike the functions above, this works on the framework's own connection and asks the server
// directly, without a message to the window manager.
bool setMapped (juce::Component& component, bool mapped)
{
    const auto window = windowOf (component);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (window == 0 || display == nullptr)
        return false;

    // The framework shares this connection between threads, so the lock is held for the calls up
    // to the return.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    if (mapped)
        x->xMapWindow (display, window);
    else
        x->xUnmapWindow (display, window);
    // Without the round trip the request could still sit in Xlib's output buffer on return.
    x->xSync (display, False);
    return true;
}

juce::Rectangle<int> getDeviceBounds (juce::Component& component)
{
    const auto window = windowOf (component);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (window == 0 || display == nullptr)
        return {};

    juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return {};
    // The position is relative to the parent window, which may be a window manager's frame rather
    // than the screen.
    return { attributes.x, attributes.y, attributes.width, attributes.height };
}
} // namespace nativewindow

// Its own translation unit: the framework's X declarations come in only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "NativeWindowSupport.h"

namespace nativewindow
{
namespace
{
::Window windowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? reinterpret_cast<::Window> (peer->getNativeHandle()) : 0;
}
} // namespace

bool setMapped (juce::Component& component, bool mapped)
{
    const auto window = windowOf (component);
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (window == 0 || display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    if (mapped)
        x->xMapWindow (display, window);
    else
        x->xUnmapWindow (display, window);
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
    return { attributes.x, attributes.y, attributes.width, attributes.height };
}
} // namespace nativewindow

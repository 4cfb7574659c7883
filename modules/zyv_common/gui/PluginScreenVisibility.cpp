// Its own translation unit: the framework's X declarations come in only with this switch.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "zyv_common/gui/PluginScreenVisibility.h"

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

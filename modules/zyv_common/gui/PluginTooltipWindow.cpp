#include "zyv_common/gui/PluginTooltipWindow.h"

PluginTooltipWindow::PluginTooltipWindow (juce::Component& parent, int delayMs)
    : juce::TooltipWindow (&parent, delayMs), watched (&parent), delay (delayMs)
{
    // The framework's window listens to every mouse event of the desktop, whose timer then asks the
    // display where the pointer is ten times a second: the parent's own events tell the same here.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    parent.addMouseListener (&pointer, true);
}

PluginTooltipWindow::~PluginTooltipWindow()
{
    if (auto* parent = watched.getComponent())
        parent->removeMouseListener (&pointer);
}

void PluginTooltipWindow::dismiss()
{
    if (isVisible())
        hideTip();
    dismissed = true;
}

void PluginTooltipWindow::timerCallback()
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto* component = source.isTouch() || ! pointer.position.has_value() ? nullptr : source.getComponentUnderMouse();
    if (component != nullptr && component != watched.getComponent() && ! watched->isParentOf (component))
        component = nullptr;

    const auto position = pointer.position.value_or (lastPosition);
    const auto movedQuickly = position.getDistanceFrom (lastPosition) > 12.0f;
    const auto tip = component != nullptr ? getTipFor (*component) : juce::String();
    const auto changed = tip != lastTip || component != lastComponent;
    const auto now = juce::Time::getApproximateMillisecondCounter();

    if (component != lastComponent)
        dismissed = false;
    if (changed || movedQuickly)
        changedAt = now;
    lastPosition = position;
    lastComponent = component;
    lastTip = tip;

    if (tip.isEmpty() || dismissed)
    {
        hideTip();
        return;
    }

    // A tip that shows follows the pointer to the next one at once; the first waits for the delay.
    if (isVisible() ? changed : now - changedAt >= static_cast<juce::uint32> (delay))
        displayTip (position.roundToInt(), tip);
}

/*
 * Arranges borrowed component pointers as one right-aligned row, with attach, layout and
 * setVisible walking the same list and skipping null entries. Hidden components keep their width
 * in the row, and z-order follows list order, so the last entry ends up in front.
 */
#include "zyv_common/gui/PluginComponentStack.h"

PluginComponentStack::PluginComponentStack (juce::Component& containerToUse, std::vector<juce::Component*> list)
    : container (containerToUse), components (std::move (list))
{
}

void PluginComponentStack::attach()
{
    for (auto* component : components)
        if (component != nullptr)
            container.addAndMakeVisible (component);
    layout();
}

void PluginComponentStack::layout()
{
    if (components.empty())
        return;

    int total = 0;
    for (auto* component : components)
        total += (component != nullptr ? component->getWidth() : 0) + 4;

    // With a 200 px container and widths 30 and 20, total is 58: the first goes to 142, the second
    // to 176, ending at 196. A row wider than the container starts at a negative x.
    int x = container.getWidth() - total;
    for (auto* component : components)
    {
        if (component != nullptr)
        {
            component->setTopLeftPosition (x, 5);
            component->toFront (false);
            x += component->getWidth();
        }
        x += 4;
    }
}

void PluginComponentStack::setVisible (bool visible)
{
    bool changed = false;
    for (auto* component : components)
    {
        if (component != nullptr && component->isVisible() != visible)
        {
            component->setVisible (visible);
            changed = true;
        }
    }

    if (! changed)
        return;

    layout();
    if (visible)
        for (auto* component : components)
            if (component != nullptr)
                component->toFront (false);
}

int PluginComponentStack::getTotalHeight() const
{
    int total = 0;
    for (auto* component : components)
        total += (component != nullptr ? component->getHeight() : 0) + 4;
    return total;
}

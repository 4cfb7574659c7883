#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** A row of small components kept at the top right of a container; it does not own them. */
class PluginComponentStack
{
public:
    PluginComponentStack (juce::Component& container, std::vector<juce::Component*> components);

    /** Adds every listed component to the container, visible, then lays the row out. */
    void attach();
    /** Places the row: ending 4 px before the right edge, 5 px from the top, 4 px gaps (a null entry counts 4). */
    void layout();
    /** Shows or hides every component; lays out again when anything changed. */
    void setVisible (bool visible);
    /** The sum of (component height + 4), a null entry counting 4. */
    int getTotalHeight() const;

    juce::Component& container;
    std::vector<juce::Component*> components;
};

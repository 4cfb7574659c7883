#pragma once

#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/editor/LoudnessMainStrip.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessAudioProcessor;

/**
    The editor's content: a thin frame around the standard GUI, which it holds by
    value, with the main strip (light/dark switch, A/B/C slots, copy button and
    captions) along its top edge. Registering it with the editor's registry
    registers and builds the standard GUI.
*/
class LoudnessGui : public LoudnessInterfaceObserver,
                    public juce::Component,
                    public juce::Button::Listener
{
public:
    /** Builds the components; nothing is registered or built here. */
    explicit LoudnessGui (LoudnessAudioProcessor* processor);
    /** The strip (its row, then the captions target, source, output), then the standard GUI. */
    ~LoudnessGui() override;

    /** With a look-and-feel manager, the main strip is built anew. */
    void interfacesChanged() override;
    /** Registers the standard GUI with the registry, which builds it. */
    void managerAttached (LoudnessInterfaceManager* registry) override;
    /** Unregisters the standard GUI. */
    void managerDetached (LoudnessInterfaceManager* registry) override;

    /** Recolours the captions, places the main controls, then 0 refreshes and 1 lays out. */
    void handleUpdate (int kind);
    void handleCommandMessage (int command) override;
    /** After an engine reset: slot buttons, remembered tabs, layout. */
    void resetViewState();
    /** The standard GUI is shown; the strip only while the visualiser is not maximised. */
    void updateVisibility();

    void resized() override;
    void buttonClicked (juce::Button* button) override;

    /** The standard GUI. */
    LoudnessGuiStandard& getStandard() noexcept { return standard; }
    /** The main strip. */
    LoudnessMainStrip& getStrip() noexcept { return strip; }

private:
    LoudnessGuiStandard standard;
    LoudnessMainStrip strip; // after the standard GUI: it goes first and its buttons outlive it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};

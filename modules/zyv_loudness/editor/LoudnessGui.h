#pragma once

#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/processor/LoudnessInterfaceObserver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LoudnessAudioProcessor;
class PluginComponentStack;

/**
    The editor's content: a thin frame around the standard GUI, which it holds by
    value, with the main strip's labels and slot buttons above it. Registering it
    with the editor's registry registers and builds the standard GUI.
*/
class LoudnessGui : public LoudnessInterfaceObserver,
                    public juce::Component,
                    public juce::Button::Listener
{
public:
    /** Builds the components; nothing is registered or built here. */
    explicit LoudnessGui (LoudnessAudioProcessor* processor);
    /** Component stack, the three labels (target, source, output), then the standard GUI. */
    ~LoudnessGui() override;

    /** Registers the standard GUI with the registry, which builds it. */
    void managerAttached (LoudnessInterfaceManager* registry) override;
    /** Unregisters the standard GUI. */
    void managerDetached (LoudnessInterfaceManager* registry) override;

    /** Recolours the labels, places the main controls, then 0 refreshes and 1 lays out. */
    void handleUpdate (int kind);
    void handleCommandMessage (int command) override;
    /** After an engine reset: slot buttons, remembered tabs, layout. */
    void resetViewState();

    void resized() override;
    void buttonClicked (juce::Button* button) override;

    /** The standard GUI. */
    LoudnessGuiStandard& getStandard() noexcept { return standard; }

    /** The main strip's labels (source, target, output); null until the strip creates them. */
    std::array<std::unique_ptr<juce::Label>, 3> labels;
    /** The comparison slot buttons A, B and C; owned by the component manager, null until created. */
    std::array<juce::Button*, 3> slotButtons {};
    /** The main controls' stack; null until the strip creates it. */
    std::unique_ptr<PluginComponentStack> componentStack;

    /** Places the main strip's controls; the strip installs it. */
    std::function<void()> layoutMainControls;
    /** Updates the slot copy buttons; the strip installs it. */
    std::function<void()> updateCopyButtons;

private:
    LoudnessAudioProcessor* processor;
    LoudnessGuiStandard standard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};

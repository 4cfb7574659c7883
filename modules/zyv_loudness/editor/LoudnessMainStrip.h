#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class GuiComponentManager;
class LoudnessAudioProcessor;
class PluginComponentStack;
class PluginLookAndFeelManager;

/**
    The row along the top edge of the main GUI: the light/dark switch, the A/B/C
    comparison-slot buttons, the slot copy button and the "Source", "Target" and
    "Output" captions. It owns the captions and the row; the buttons belong to the
    standard GUI's component registry and the switch to the parameter controls.
    Choosing a slot button stores the current values into the active slot and
    recalls the chosen one.
*/
class LoudnessMainStrip : public juce::Button::Listener
{
public:
    /** The strip lives on container (the main GUI); slot switching goes to processor. */
    LoudnessMainStrip (juce::Component& container, LoudnessAudioProcessor& processor);
    ~LoudnessMainStrip() override;

    /** (Re)builds captions, buttons and row from the manager's fonts and colours, replacing the previous ones. */
    void build (PluginLookAndFeelManager& manager, GuiComponentManager& buttonRegistry, juce::Button* lightDarkSwitch);

    /** Shows or hides the captions and the whole row (hidden while the visualisation is enlarged). */
    void setShown (bool shown);
    /** Places the row again after a resize. */
    void layout();
    /** Captions in the manager's source, target and output colours. */
    void recolourCaptions (const PluginLookAndFeelManager& manager);
    /** Slot buttons set to the processor's active slot without notification, then the copy button. */
    void syncSlotButtons();
    /** "A › B" on A, "A ‹ B" on B, unchanged on C; disabled on C only. */
    void updateCopyButton();
    /** The copy button's action: copy the active slot and click the target's button. */
    void copyActiveSlot();

    void buttonClicked (juce::Button*) override {}
    /** Slot switching: the first slot button that is on becomes the active slot. */
    void buttonStateChanged (juce::Button* button) override;

    juce::Label* getCaption (int index) const noexcept { return captions[static_cast<size_t> (index)].get(); }
    juce::Button* getSlotButton (int index) const noexcept { return slotButtons[static_cast<size_t> (index)]; }
    juce::TextButton* getCopyButton() const noexcept { return copyButton; }
    PluginComponentStack* getStack() const noexcept { return stack.get(); }

private:
    juce::Component& container;
    LoudnessAudioProcessor& processor;
    std::array<std::unique_ptr<juce::Label>, 3> captions;
    std::unique_ptr<PluginComponentStack> stack;
    std::array<juce::Button*, 3> slotButtons {};
    juce::TextButton* copyButton = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessMainStrip)
};

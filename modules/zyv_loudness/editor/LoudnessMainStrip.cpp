/*
 * Builds the top row of the main GUI and keeps its slot buttons and the processor's active A/B/C
 * slot in step. A click toggles a slot button, which reaches buttonStateChanged; that stores the
 * current slot, recalls the chosen one and records it as active. Copying takes the same route, by
 * clicking the target's button after the copy. In the other direction syncSlotButtons sets the
 * buttons from the processor without notification. The methods that use the row check for null, so
 * they may run before build.
 */
#include "zyv_loudness/editor/LoudnessMainStrip.h"

#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginComponentStack.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

namespace
{
constexpr const char* captionNames[] = { "Source label", "Target label", "Output label" };
constexpr const char* captionTexts[] = { "Source", "Target", "Output" };
// Colour numbers for the manager. The three caption arrays are read with one index: entry 1 is
// "Target" in colour 2.
constexpr int captionVariants[] = { 0, 2, 3 };
constexpr const char* slotTexts[] = { "A", "B", "C" };
// The arrows are written as UTF-8 bytes, so the strings have to go through fromUTF8.
const juce::String copyForward = juce::String::fromUTF8 ("A \xe2\x80\xba B");
const juce::String copyBackward = juce::String::fromUTF8 ("A \xe2\x80\xb9 B");
} // namespace

LoudnessMainStrip::LoudnessMainStrip (juce::Component& containerToUse, LoudnessAudioProcessor& processorToUse)
    : container (containerToUse), processor (processorToUse)
{
}

LoudnessMainStrip::~LoudnessMainStrip()
{
    // The buttons belong to the registry, so they would keep a dangling listener if the strip did
    // not leave them. They must still exist at this point.
    for (auto* button : slotButtons)
        if (button != nullptr)
            button->removeListener (this);

    // The row holds plain pointers to the captions, so it goes before they are deleted.
    stack.reset();
    captions[1].reset();
    captions[0].reset();
    captions[2].reset();
}

void LoudnessMainStrip::build (PluginLookAndFeelManager& manager, GuiComponentManager& buttonRegistry, juce::Button* lightDarkSwitch)
{
    const auto font = manager.getFancyFont (13.0f);

    for (size_t i = 0; i < captions.size(); ++i)
    {
        auto label = std::make_unique<juce::Label> (captionNames[i], captionTexts[i]);
        label->setColour (juce::Label::textColourId, manager.getColour (captionVariants[i]));
        label->setFont (font);
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false);
        label->setSize (50, 18);
        captions[i] = std::move (label); // deletes the previous caption
    }

    stack.reset();

    // The pointers are overwritten just below, so this is the last chance to leave the previous
    // buttons.
    for (auto* button : slotButtons)
        if (button != nullptr)
            button->removeListener (this);

    for (size_t i = 0; i < slotButtons.size(); ++i)
        slotButtons[i] = addNamedButton (buttonRegistry, slotTexts[i]);
    copyButton = addNamedButton (buttonRegistry, copyForward);

    for (auto* button : slotButtons)
    {
        // In a JUCE radio group, switching one button on switches off its siblings with the same
        // id, which leaves one slot chosen.
        button->setRadioGroupId (1, juce::dontSendNotification);
        button->setClickingTogglesState (true);
        button->setTooltip ({});
        button->setSize (25, 18);
        button->addListener (this);
    }
    // Clamped because it indexes the three buttons: a stored 3 would mark slot 2.
    const auto active = juce::jlimit (0, 2, processor.getABSlots().activeSlot);
    slotButtons[static_cast<size_t> (active)]->setToggleState (true, juce::dontSendNotification);

    copyButton->setTooltip ({});
    copyButton->setSize (50, 18);
    copyButton->setButtonText (copyForward);
    copyButton->onClick = [this] { copyActiveSlot(); };
    updateCopyButton();

    if (lightDarkSwitch != nullptr)
    {
        lightDarkSwitch->setTooltip ("switch between light/dark mode");
        lightDarkSwitch->setSize (100, 18);
    }

    // The vector sets the order in the row. It takes null entries, and lightDarkSwitch may be one
    // as well.
    stack = std::make_unique<PluginComponentStack> (
        container, std::vector<juce::Component*> { lightDarkSwitch, nullptr, slotButtons[0], slotButtons[1], slotButtons[2], copyButton,
                                                   nullptr, captions[0].get(), captions[1].get(), captions[2].get() });
    stack->attach();
    manager.applyLookAndFeel (&container, 1);
}

void LoudnessMainStrip::setShown (bool shown)
{
    for (auto& caption : captions)
        if (caption != nullptr)
            caption->setVisible (shown);

    if (stack != nullptr)
        stack->setVisible (shown);
}

void LoudnessMainStrip::layout()
{
    if (stack != nullptr)
        stack->layout();
}

void LoudnessMainStrip::recolourCaptions (const PluginLookAndFeelManager& manager)
{
    for (size_t i = 0; i < captions.size(); ++i)
        if (captions[i] != nullptr)
            captions[i]->setColour (juce::Label::textColourId, manager.getColour (captionVariants[i]));
}

void LoudnessMainStrip::syncSlotButtons()
{
    const auto active = processor.getABSlots().activeSlot;
    // Without dontSendNotification these changes would reach buttonStateChanged and could store
    // and recall slots in the middle of a sync.
    for (size_t i = 0; i < slotButtons.size(); ++i)
        if (slotButtons[i] != nullptr)
            slotButtons[i]->setToggleState (static_cast<int> (i) == active, juce::dontSendNotification);
    updateCopyButton();
}

void LoudnessMainStrip::updateCopyButton()
{
    if (copyButton == nullptr)
        return;

    const auto active = processor.getABSlots().activeSlot;
    if (active == 0)
        copyButton->setButtonText (copyForward);
    else if (active == 1)
        copyButton->setButtonText (copyBackward);
    copyButton->setEnabled (active != 2);
}

void LoudnessMainStrip::copyActiveSlot()
{
    // A target outside 0 to 2 clicks nothing, and the active slot stays as it is.
    const auto target = processor.copyActiveABSlot();
    if (target >= 0 && target < 3 && slotButtons[static_cast<size_t> (target)] != nullptr)
        slotButtons[static_cast<size_t> (target)]->triggerClick(); // arrives as a message and switches by buttonStateChanged
}

void LoudnessMainStrip::buttonStateChanged (juce::Button* button)
{
    if (std::find (slotButtons.begin(), slotButtons.end(), button) == slotButtons.end() || button == nullptr)
        return;

    auto& slots = processor.getABSlots();
    const auto current = slots.activeSlot;

    // JUCE reports hovering and pressing here too, and the radio group may switch the old button
    // off before the new one is on. In that moment no button is on and chosen stays -1.
    int chosen = -1;
    for (size_t i = 0; i < slotButtons.size() && chosen < 0; ++i)
        if (slotButtons[i] != nullptr && slotButtons[i]->getToggleState())
            chosen = static_cast<int> (i);

    // Lets real switches through only; a hover over any button finds chosen equal to current.
    if (chosen < 0 || chosen == current)
        return;

    // Storing must come first, as recalling replaces the current values. Going from A to B stores
    // slot 0, recalls slot 1 and then sets activeSlot to 1.
    processor.storeABSlot (current);
    processor.recallABSlot (chosen); // an empty slot keeps the values, which it receives on the next switch
    slots.activeSlot = chosen;
    // Reads activeSlot, so it has to follow the assignment.
    updateCopyButton();
}

/*
 * Keeps controls and their attachments in parallel vectors, so one index addresses a control, its
 * attachment and its table entry. The constructor sizes all six vectors and builds the toggle
 * buttons, while slider and combo-box slots start null and can only be bound by a
 * createAttachments call made after they are filled. That call may be repeated, since it empties
 * each attachment slot before asking the filters again.
 */
#include "zyv_common/gui/PluginGuiParameterComponents.h"

#include "zyv_common/processor/PluginAudioProcessor.h"

namespace
{
// Counts down with i - 1 so the unsigned index cannot wrap below zero; an empty vector skips the
// loop. The vector keeps its size, with null entries.
template <typename Pointer>
void destroyFromEnd (std::vector<Pointer>& slots)
{
    for (auto i = slots.size(); i > 0; --i)
        slots[i - 1].reset();
}

/** Steps 2 and 3 of binding one control: the slot is already empty. */
template <typename Attachment, typename Control, typename AskFilter>
void attachControl (std::unique_ptr<Attachment>& slot, juce::RangedAudioParameter* parameter,
                    Control* control, AskFilter&& askFilter)
{
    // This test must precede askFilter, because the slider and combo-box lambdas passed in
    // dereference the control pointer.
    if (control == nullptr || parameter == nullptr)
        return;

    // Asked once per control; an answer other than 1 or 2 leaves the slot empty and the control
    // untouched.
    const int mode = askFilter();

    if (mode == PluginGuiParameterComponents::attachConfigureOnly)
    {
        // Constructing the attachment sets the control up from the parameter
        // (range, interval, skew, value texts); dropping it leaves the control unbound.
        Attachment configure (*parameter, *control, nullptr);
    }
    else if (mode == PluginGuiParameterComponents::attachBind)
    {
        // The attachment sends its initial update as it is constructed.
        slot = std::make_unique<Attachment> (*parameter, *control, nullptr);
    }
}
} // namespace

PluginGuiParameterComponents::PluginGuiParameterComponents (PluginAudioProcessor& processor, juce::Component* parent, bool attach)
{
    const auto& table = processor.getParams();
    const auto& catalogue = table.getCatalogue();
    const auto floats = static_cast<size_t> (table.getNumFloats());
    const auto ints = static_cast<size_t> (table.getNumInts());
    const auto bools = static_cast<size_t> (table.getNumBools());
    sliders.resize (floats);
    comboBoxes.resize (ints);
    buttons.resize (bools);
    sliderAttachments.resize (floats);
    comboBoxAttachments.resize (ints);
    buttonAttachments.resize (bools);

    for (int k = 0; k < table.getNumBools(); ++k)
    {
        const auto* info = catalogue.getBoolInfo (k);
        auto button = std::make_unique<juce::ToggleButton> (juce::String::fromUTF8 (info != nullptr ? info->shortName : ""));

        if (info != nullptr)
            button->setTooltip (juce::String::fromUTF8 (info->description));

        // The button has no parent yet, so its width is measured with the default look-and-feel,
        // not with one inherited from parent.
        button->changeWidthToFitText();

        if (parent != nullptr)
            parent->addAndMakeVisible (*button);

        // The parent only refers to the button as a child; ownership stays in this vector.
        buttons[static_cast<size_t> (k)] = std::move (button);
    }

    // A virtual call made during construction runs this class's version, not a derived override.
    // Sliders and combo boxes are still null here, so only the toggle buttons can be bound.
    if (attach)
        createAttachments (processor);
}

PluginGuiParameterComponents::~PluginGuiParameterComponents()
{
    // An attachment removes itself as a listener from its control when destroyed, so the controls
    // must still exist at this point.
    destroyFromEnd (buttonAttachments);
    destroyFromEnd (comboBoxAttachments);
    destroyFromEnd (sliderAttachments);
    destroyFromEnd (buttons);
    destroyFromEnd (comboBoxes);
    destroyFromEnd (sliders);
}

void PluginGuiParameterComponents::createAttachments (PluginAudioProcessor& processor,
                                                      const FloatFilter& floatFilter,
                                                      const IntFilter& intFilter,
                                                      const BoolFilter& boolFilter)
{
    for (int k = 0; k < static_cast<int> (sliders.size()); ++k)
    {
        const auto slot = static_cast<size_t> (k);
        // Releasing the old attachment first keeps a control from being bound twice, and leaves it
        // unbound if the filter now declines it.
        sliderAttachments[slot].reset();

        auto* slider = sliders[slot].get();
        attachControl (sliderAttachments[slot], processor.getFloatParameter (k), slider,
                       [&] { return floatFilter ? floatFilter (k, *slider) : attachBind; });
    }

    for (int k = 0; k < static_cast<int> (comboBoxes.size()); ++k)
    {
        const auto slot = static_cast<size_t> (k);
        comboBoxAttachments[slot].reset();

        auto* comboBox = comboBoxes[slot].get();
        attachControl (comboBoxAttachments[slot], processor.getIntParameter (k), comboBox,
                       [&] { return intFilter ? intFilter (k, *comboBox) : attachBind; });
    }

    for (int k = 0; k < static_cast<int> (buttons.size()); ++k)
    {
        const auto slot = static_cast<size_t> (k);
        buttonAttachments[slot].reset();

        attachControl (buttonAttachments[slot], processor.getBoolParameter (k), buttons[slot].get(),
                       [&] { return boolFilter ? boolFilter (k) : attachBind; });
    }
}

void PluginGuiParameterComponents::refreshSlider (int index)
{
    // With three slots, indices 0 to 2 pass; a negative or larger index, or an unbound slot, is
    // silently ignored.
    if (juce::isPositiveAndBelow (index, static_cast<int> (sliderAttachments.size())))
        if (auto& attachment = sliderAttachments[static_cast<size_t> (index)])
            attachment->sendInitialUpdate();
}

void PluginGuiParameterComponents::refreshComboBox (int index)
{
    if (juce::isPositiveAndBelow (index, static_cast<int> (comboBoxAttachments.size())))
        if (auto& attachment = comboBoxAttachments[static_cast<size_t> (index)])
            attachment->sendInitialUpdate();
}

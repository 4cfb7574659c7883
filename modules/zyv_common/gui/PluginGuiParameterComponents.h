#pragma once

#include "zyv_common/params/PluginParams.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>
#include <functional>
#include <memory>

class PluginAudioProcessor;

/**
    One editor control per parameter-table entry and the framework attachment
    that binds it to its host parameter. This part creates the toggle buttons of
    the boolean entries; a product fills the slider and combo-box slots and then
    calls createAttachments, whose filters decide which controls get bound.

    Attachments refer to the processor's host parameters: destroy this holder
    before the processor.
*/
class PluginGuiParameterComponents
{
public:
    /** Attachment answer of a filter: 0 none, 1 configure the control only, 2 bind it. */
    enum AttachMode : int { attachNone = 0, attachConfigureOnly = 1, attachBind = 2 };

    /** Answers the attachment mode of a float entry's slider. */
    using FloatFilter = std::function<int (int index, juce::Slider& slider)>;
    /** Answers the attachment mode of an integer entry's combo box. */
    using IntFilter = std::function<int (int index, juce::ComboBox& comboBox)>;
    /** Answers the attachment mode of a boolean entry. */
    using BoolFilter = std::function<int (int index)>;

    /** Creates the boolean entries' toggle buttons, adds them to parent when given, and binds everything when attach is set. */
    PluginGuiParameterComponents (PluginAudioProcessor& processor, juce::Component* parent, bool attach);
    /** Destroys the attachments first, then the controls. */
    virtual ~PluginGuiParameterComponents();

    /** (Re)binds every control that has a host parameter; a missing filter answers 2. */
    virtual void createAttachments (PluginAudioProcessor& processor,
                                    const FloatFilter& floatFilter = {},
                                    const IntFilter& intFilter = {},
                                    const BoolFilter& boolFilter = {});

    /** Sets a bound slider to its host parameter's current value. */
    void refreshSlider (int index);
    /** Sets a bound combo box to its host parameter's current value. */
    void refreshComboBox (int index);

    //==============================================================================
    // Sized from the table's catalogue at construction.
    /** One slider per float entry; null where the product made none. */
    std::vector<std::unique_ptr<juce::Slider>> sliders;
    /** One combo box per integer entry; null where the product made none. */
    std::vector<std::unique_ptr<juce::ComboBox>> comboBoxes;
    /** One toggle button per boolean entry. */
    std::vector<std::unique_ptr<juce::ToggleButton>> buttons;

    /** The bound sliders' attachments. */
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> sliderAttachments;
    /** The bound combo boxes' attachments. */
    std::vector<std::unique_ptr<juce::ComboBoxParameterAttachment>> comboBoxAttachments;
    /** The bound toggle buttons' attachments. */
    std::vector<std::unique_ptr<juce::ButtonParameterAttachment>> buttonAttachments;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginGuiParameterComponents)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class PluginGuiParameterComponents;
class PluginAudioParameterState;

/** The choice texts of one integer parameter's combo box. */
struct ComboBoxChoices
{
    ComboBoxChoices() = default;
    ComboBoxChoices (juce::StringArray items, juce::String nothingSelected = {}, bool highlighted = false)
        : choices (std::move (items)), textWhenNothingSelected (std::move (nothingSelected)), highlight (highlighted)
    {
    }

    juce::StringArray choices;
    juce::String textWhenNothingSelected;
    bool highlight = false;
};

/** The choices of an integer parameter (empty for indices the table leaves out). */
ComboBoxChoices getIntParamChoices (int index);

/** Builds the combo boxes of every integer parameter into the holder; numbered items from the host range where the table has none. */
void createParameterComboBox (PluginGuiParameterComponents& components, const PluginAudioParameterState& hostParameters,
                              juce::Component* parent);

/** Takes ownership of a combo box for an integer parameter (tooltip = its description, old attachment dropped). */
juce::ComboBox* installParameterComboBox (PluginGuiParameterComponents& components, int index, std::unique_ptr<juce::ComboBox> comboBox,
                                          juce::Component* parent);

/** Takes ownership of a slider for a float parameter (tooltip = its description, old attachment dropped). */
juce::Slider* configureParameterSlider (PluginGuiParameterComponents& components, int index, std::unique_ptr<juce::Slider> slider,
                                        juce::Component* parent);

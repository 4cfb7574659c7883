#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    The UI scale: one value for the whole process, kept as its percent text
    ("70%" to "150%") under the scale lock. Instances hold no state of their own.

    Percent texts are read up to the first "%", trimmed, and must be a number as a
    whole; 70 to 150 gives that percentage as a factor, anything else 1.
*/
class PluginUiScale
{
public:
    /** Number of scale choices: 70 % to 150 % in steps of 10, item ids 1 to 9. */
    static constexpr int numChoices = 9;
    /** The item id of 100 %, the fallback for texts without a choice. */
    static constexpr int defaultChoiceId = 4;

    /** Stores the text's factor as a whole percentage ("120%"); unreadable or out-of-range texts store "100%". */
    static void setScaleText (const juce::String& text);
    /** The process-wide scale text ("100%" until set). */
    static juce::String getScaleText();
    /** The process-wide scale as a factor, 0.7 to 1.5. */
    static float getScaleFactor();

    /** The factor of a percent text: 0.7 to 1.5, else 1. */
    static float parseScale (const juce::String& text);
    /** The choice id of a percent text: 1 to 9 for the nine steps, else 4. */
    static int getScaleChoiceIndex (const juce::String& text);

    /** Clears the combo box quietly and adds the nine choices, "70% " + suffix with id 1 to "150% " + suffix with id 9. */
    static void fillComboBox (juce::ComboBox& comboBox, const juce::String& suffix);
    /** The percent text of the selected choice; "100%" without a selection. */
    static juce::String getComboBoxText (const juce::ComboBox& comboBox);
    /** Makes the combo box store its choice as the scale (then calls onChanged), and quietly selects the current scale. */
    static void bindComboBox (juce::ComboBox& comboBox, std::function<void()> onChanged);

    /** Takes "scaleFactor" of a settings file ("100%" when absent) as the scale. */
    static void readSetting (juce::PropertySet& file);
    /** Writes the scale text into a settings file as "scaleFactor". */
    static void writeSetting (juce::PropertySet& file);
    /** Back to "100%". */
    static void reset();
};

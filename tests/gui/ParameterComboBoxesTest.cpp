// The integer parameters' combo boxes and their choice texts.
#include "zyv_loudness/editor/LoudnessParameterComboBoxes.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

TEST (ParameterComboBoxes, EveryIntegerParameterGetsItsChoices)
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    juce::Component parent;
    PluginGuiParameterComponents components (processor, nullptr, false);
    createParameterComboBox (components, processor, &parent);

    for (int index = 0; index < LoudnessParams::numInts; ++index)
        ASSERT_NE (components.comboBoxes[static_cast<std::size_t> (index)], nullptr) << index;
    EXPECT_EQ (parent.getNumChildComponents(), LoudnessParams::numInts);

    auto& rate = *components.comboBoxes[6];
    ASSERT_EQ (rate.getNumItems(), 3);
    EXPECT_EQ (rate.getItemText (0), "Linear rate: OFF");
    EXPECT_EQ (rate.getItemId (2), 3);
    EXPECT_EQ (rate.getItemText (2), "Linear rate: Fixed");
    EXPECT_EQ (rate.getTextWhenNothingSelected(), "Disabled");

    EXPECT_EQ (components.comboBoxes[31]->getTextWhenNothingSelected(), "default");
    EXPECT_TRUE (PluginComponentStyle::getFlag (*components.comboBoxes[43], PluginComponentStyle::highlight));
    EXPECT_FALSE (PluginComponentStyle::getFlag (*components.comboBoxes[31], PluginComponentStyle::highlight));
    EXPECT_EQ (components.comboBoxes[15]->getNumItems(), 11);
    EXPECT_EQ (components.comboBoxes[17]->getItemText (0), juce::String::fromUTF8 ("Source \xe2\x80\xba Target"));

    // Indices without a table entry number their items from the host parameter's range.
    for (const int index : { 7, 9, 18, 19, 35, 38, 42, 44, 48, 65, 66, 69 })
    {
        EXPECT_TRUE (getIntParamChoices (index).choices.isEmpty()) << index;
        auto& comboBox = *components.comboBoxes[static_cast<std::size_t> (index)];
        if (auto* parameter = processor.getIntParameter (index))
        {
            const auto range = parameter->getRange();
            ASSERT_EQ (comboBox.getNumItems(), range.getEnd() - range.getStart() + 1) << index;
            EXPECT_EQ (comboBox.getItemText (0), juce::String (range.getStart())) << index;
        }
        else
        {
            EXPECT_EQ (comboBox.getNumItems(), 0) << index;
            EXPECT_EQ (comboBox.getTextWhenNoChoicesAvailable(), "(no choices)");
        }
    }

    EXPECT_EQ (installParameterComboBox (components, LoudnessParams::numInts, std::make_unique<juce::ComboBox>(), nullptr), nullptr);
    auto* slider = configureParameterSlider (components, 3, std::make_unique<juce::Slider>(), &parent);
    ASSERT_NE (slider, nullptr);
    EXPECT_TRUE (slider->getTooltip().isNotEmpty());
}

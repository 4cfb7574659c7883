// The integer parameters' combo boxes and their choice texts.
#include "zyv_loudness/editor/LoudnessParameterComboBoxes.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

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

// A host shows each choice by the name the editor's list gives it and reads that name back; a
// typed number still reads as the value. Integers without a list keep their numbers.
TEST (ParameterComboBoxes, HostShowsAndReadsEveryChoiceByTheListsName)
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    juce::Component parent;
    PluginGuiParameterComponents components (processor, nullptr, false);
    createParameterComboBox (components, processor, &parent);

    // As a host sees them, through the parameter's base.
    const auto valueOf = [] (juce::RangedAudioParameter& p, const juce::String& text)
    {
        return static_cast<int> (p.convertFrom0to1 (p.getValueForText (text)));
    };
    const auto textOf = [] (juce::RangedAudioParameter& p, int value, int length = 128)
    {
        return p.getText (p.convertTo0to1 (static_cast<float> (value)), length);
    };

    int checked = 0;
    for (int index = 0; index < LoudnessParams::numInts; ++index)
    {
        auto* parameter = processor.getIntParameter (index);
        if (parameter == nullptr)
            continue;

        SCOPED_TRACE (parameter->getParameterID());
        const auto& comboBox = *components.comboBoxes[static_cast<std::size_t> (index)];
        const auto range = parameter->getRange();
        ASSERT_EQ (comboBox.getNumItems(), range.getLength() + 1);

        for (int value = range.getStart(); value <= range.getEnd(); ++value)
        {
            // The loudness type shows on its page as the measurement's name beside the link button.
            const auto name = index == PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2
                                ? juce::String (LoudnessParams::getMeasurementName (LoudnessParams::getBaseLoudnessType (value)))
                                      + (LoudnessParams::isChannelLinked (value) ? " (Linked)" : "")
                                : comboBox.getItemText (value - range.getStart());
            EXPECT_EQ (textOf (*parameter, value), name) << value;
            EXPECT_EQ (valueOf (*parameter, name), value) << name;
            EXPECT_EQ (valueOf (*parameter, juce::String (value)), value) << value;
            ++checked;
        }
    }
    EXPECT_EQ (checked, 156); // every value of the 34 host choices

    struct Case
    {
        int index;
        int value;
        const char* text;    // what the host shows
        const char* typed;   // what a user types
        int read;            // the value it reads as
    };
    const Case cases[] = {
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 1, "Low-Level Hold", "Low-Level Hold", 1 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 3, "Low-Level Gate", "  low-level gate ", 3 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, "Low-Level Makeup", "2", 2 },
        { PLUGIN_PARAM_INT_RATE_MODE, 0, "Linear rate: OFF", "Linear rate: Fixed", 2 },
        { PLUGIN_PARAM_INT_GATE_RELEASE_MODE, 2, "Gate release: ms-soft", "Gate release: ms", 1 },
        { PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0, "Source \xe2\x80\xba Target", "Soft Limiting", 5 },
        { PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, 2, "Gain Write: Compatibility", "Gain Write: Native", 1 },
        { PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 5, "48 dB/oct", "12 dB/oct", 1 },
        { PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 0, "6 dB/oct", "24 dB/oct", 3 },  // the name, not its number
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, "LUFS Short-Term", "LUFS Short-Term (Linked)", 6 },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE, 3, "3", "7", 7 },                        // the legacy type has no list
    };

    for (const auto& c : cases)
    {
        auto* parameter = processor.getIntParameter (c.index);
        ASSERT_NE (parameter, nullptr) << c.index;
        EXPECT_EQ (textOf (*parameter, c.value), juce::String::fromUTF8 (c.text));
        EXPECT_EQ (valueOf (*parameter, juce::String::fromUTF8 (c.typed)), c.read) << c.typed;
    }

    // A host's short field gets the name's start.
    EXPECT_EQ (textOf (*processor.getIntParameter (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 1, 9), "Low-Level");
}

// Text that names no value reads as the value in force, so a host that applies it changes
// nothing: typos, a name with its inner spaces doubled or left out, a name without its prefix,
// numbers outside the range or between the steps, "nan" and "inf". Outer spaces and letter case
// are forgiven.
TEST (ParameterComboBoxes, HostTextThatNamesNoValueLeavesTheValue)
{
    LoudnessAudioProcessor processor { "ZYVTest" };

    struct Case
    {
        int kind; // 0 float, 1 integer, 2 boolean
        int index;
        float plain;       // the value in force
        const char* typed;
        bool reads;        // whether the text names a value
        float expected;    // the value it names
    };
    const Case cases[] = {
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 2, "Soft Limitng", false, 0 },
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 2, "Source > Target", false, 0 },
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, "Compression:  upward", false, 0 },
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, "Compression:upward", false, 0 },
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, "upward", false, 0 },
        { 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE, 5, "  compression: UPWARD ", true, 2 },
        { 1, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, "Hold", false, 0 },
        { 1, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, "", false, 0 },
        { 1, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 1, "24", false, 0 },
        { 1, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 1, "-1", false, 0 },
        { 1, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 1, "2.5", false, 0 },
        { 1, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 1, "nan", false, 0 },
        { 1, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, 1, "3", true, 3 },
        { 1, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6, "Short term (Linked)", false, 0 },
        { 1, PLUGIN_PARAM_INT_LOUDNESS_TYPE, 4, "12", false, 0 },
        { 1, PLUGIN_PARAM_INT_OUTPUT_TYPE, 1, "Bypas", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "nan", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "inf", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "-infinity", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "1e999", true, 12.0f }, // beyond the float range too
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "-4e38", true, -12.0f },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "abc", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "0x10", false, 0 },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, " -2.25 ", true, -2.25f },
        { 0, PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, 1.5f, "40", true, 12.0f }, // a number beyond the range is clamped
        { 2, PLUGIN_PARAM_BOOL_BYPASS, 1, "maybe", false, 0 },
        { 2, PLUGIN_PARAM_BOOL_BYPASS, 1, "2", false, 0 },
        { 2, PLUGIN_PARAM_BOOL_BYPASS, 1, " off ", true, 0 },
        { 2, PLUGIN_PARAM_BOOL_BYPASS, 0, "On", true, 1 },
        { 2, PLUGIN_PARAM_BOOL_BYPASS, 0, "true", true, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.index << " \"" << c.typed << "\"");
        juce::RangedAudioParameter* parameter = c.kind == 0 ? static_cast<juce::RangedAudioParameter*> (processor.getFloatParameter (c.index))
                                              : c.kind == 1 ? static_cast<juce::RangedAudioParameter*> (processor.getIntParameter (c.index))
                                                            : static_cast<juce::RangedAudioParameter*> (processor.getBoolParameter (c.index));
        ASSERT_NE (parameter, nullptr);
        const auto normalised = c.kind == 0 ? processor.getFloatParameter (c.index)->convertTo0to1 (c.plain) : parameter->convertTo0to1 (c.plain);
        parameter->setValueNotifyingHost (normalised);

        const auto read = parameter->getValueForText (juce::String::fromUTF8 (c.typed));
        ASSERT_TRUE (std::isfinite (read));
        if (c.reads)
        {
            const auto plain = c.kind == 0 ? processor.getFloatParameter (c.index)->convertFrom0to1 (read) : parameter->convertFrom0to1 (read);
            EXPECT_FLOAT_EQ (plain, c.expected);
        }
        else
        {
            EXPECT_FLOAT_EQ (read, parameter->getValue());
        }
    }

    // Every float reads back the text it shows, at its range's ends and in between.
    int floats = 0;
    for (int index = 0; index < LoudnessParams::numFloats; ++index)
        if (auto* parameter = processor.getFloatParameter (index))
        {
            SCOPED_TRACE (parameter->getParameterID());
            ++floats;
            for (const auto position : { 0.0f, 0.25f, 0.5f, 1.0f })
            {
                const auto shown = parameter->getText (position, 128);
                const auto read = parameter->getValueForText (shown);
                EXPECT_EQ (parameter->getText (read, 128), shown) << position;
            }
        }
    EXPECT_GT (floats, 100);
}

// Binding editor controls to host parameters. These cases build components, so
// they run under a display (CTest entry Gui.Attachments starts xvfb-run) and
// skip themselves where there is none.
#include "../../support/HostParamsTestSupport.h"

#include "zyv_common/gui/PluginGuiParameterComponents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
// Each index counts within the slots of its own type: kneeIndex addresses sliders and their
// attachments, loudnessTypeIndex combo boxes, deltaFieldIndex toggles. They are not
// interchangeable between those arrays.
constexpr int kneeIndex = PLUGIN_PARAM_FLOAT_KNEE;
constexpr int loudnessTypeIndex = PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2;
constexpr int deltaFieldIndex = PLUGIN_PARAM_BOOL_DELTA_FIELD;

// Values pass through normalised floats on their way between control and host.
constexpr float tolerance = 1.0e-4f;

// getValue() gives the host's 0..1 form, which the parameter's own range turns back into plain
// units: for "knee", whose range is 0 to 12, a normalised 1 comes back as 12.
float plainValue (const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1 (p.getValue());
}

class GuiAttachments : public testing::Test
{
protected:
    // A skip raised here keeps the test body from running, but the processor member has been
    // constructed by then. Only the presence of DISPLAY is checked, not whether a display answers.
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display";
    }

    /** Gives the holder a slider for "knee" and a combo box for "loudnessTypeV2", as a product would. */
    static void addProductControls (PluginGuiParameterComponents& controls)
    {
        controls.sliders[kneeIndex] = std::make_unique<juce::Slider>();
        auto comboBox = std::make_unique<juce::ComboBox>();
        // JUCE reserves item id 0 for "nothing selected", so ids start at 1 while the tests work
        // with the item index: index 8 has id 9. The twelve indices 0 to 11 stand for the
        // parameter's values directly.
        for (int item = 0; item <= 11; ++item)
            comboBox->addItem (juce::String (item), item + 1);
        controls.comboBoxes[loudnessTypeIndex] = std::move (comboBox);
    }

    // Counts the filled slots of any of the holder's arrays, controls or attachments alike; each
    // comparison adds 0 or 1.
    template <typename Array>
    static int countSet (const Array& slots)
    {
        int n = 0;
        for (const auto& slot : slots)
            n += slot != nullptr;
        return n;
    }

    // GoogleTest builds a new fixture for each test, so parameter changes do not leak from one
    // test into the next. As a member it also outlives the control holders, which are locals of
    // the test bodies and may be attached to its parameters.
    LoudnessAudioProcessor processor { "ZYVTest" };
};
} // namespace

TEST_F (GuiAttachments, ConstructionMakesTheTogglesAndBindsThemWhenAsked)
{
    juce::Component parent;
    PluginGuiParameterComponents controls (processor, &parent, true);

    // The constructor fills only the toggle slots. Sliders and combo boxes stay empty until a
    // product supplies them, which is why the other tests call addProductControls.
    EXPECT_EQ (countSet (controls.buttons), LoudnessParams::numBools);
    EXPECT_EQ (countSet (controls.sliders), 0);
    EXPECT_EQ (countSet (controls.comboBoxes), 0);
    EXPECT_EQ (parent.getNumChildComponents(), LoudnessParams::numBools);

    const auto* info = LoudnessParamCatalogue::getBoolInfo (deltaFieldIndex);
    auto& toggle = *controls.buttons[deltaFieldIndex];
    EXPECT_EQ (toggle.getButtonText(), juce::String::fromUTF8 (info->shortName));
    EXPECT_EQ (toggle.getTooltip(), juce::String::fromUTF8 (info->description));
    EXPECT_TRUE (toggle.isVisible());

    // Exactly the booleans that are host parameters are bound.
    for (int k = 0; k < LoudnessParams::numBools; ++k)
        EXPECT_EQ (controls.buttonAttachments[static_cast<size_t> (k)] != nullptr, processor.hasBoolParameter (k)) << k;
    // The loop above only compares the bindings with hasBoolParameter; the fixed count also
    // catches a boolean that enters or leaves the host's list.
    EXPECT_EQ (countSet (controls.buttonAttachments), 40);

    // Without the attach flag and without a parent nothing is bound or added.
    PluginGuiParameterComponents unbound (processor, nullptr, false);
    EXPECT_EQ (countSet (unbound.buttonAttachments), 0);
    EXPECT_EQ (unbound.buttons[0]->getParentComponent(), nullptr);
}

TEST_F (GuiAttachments, ValuesFlowBetweenControlsHostAndTable)
{
    auto& table = processor.getLoudness();
    auto& knee = *findHostParameter (processor, "knee");
    auto& loudnessType = *findHostParameter (processor, "loudnessTypeV2");
    auto& deltaField = *findHostParameter (processor, "deltaField");
    // Set before any control exists, so the first slider check proves that binding fetches the
    // current value instead of waiting for a change.
    hostSet (knee, 3.0f);

    PluginGuiParameterComponents controls (processor, nullptr, false);
    addProductControls (controls);
    // Binding has to come after the slots are filled, since a slot without a control gets no
    // attachment.
    controls.createAttachments (processor);

    // Binding shows the host's current values and takes over the host range.
    auto& slider = *controls.sliders[kneeIndex];
    auto& comboBox = *controls.comboBoxes[loudnessTypeIndex];
    auto& toggle = *controls.buttons[deltaFieldIndex];
    EXPECT_NEAR (slider.getValue(), 3.0, tolerance);
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 12.0);
    EXPECT_EQ (comboBox.getSelectedItemIndex(), table.getInt (loudnessTypeIndex));

    // Control to host and table.
    slider.setValue (7.5, juce::sendNotificationSync);
    EXPECT_NEAR (plainValue (knee), 7.5f, tolerance);
    EXPECT_NEAR (table.getFloat (kneeIndex), 7.5f, tolerance);

    comboBox.setSelectedItemIndex (8, juce::sendNotificationSync);
    EXPECT_EQ (table.getInt (loudnessTypeIndex), 8);

    // Flipping whatever the table holds guarantees a real change; setting a toggle to the state it
    // already has would notify nobody.
    toggle.setToggleState (! table.getBool (deltaFieldIndex), juce::sendNotificationSync);
    EXPECT_EQ (table.getBool (deltaFieldIndex), toggle.getToggleState());

    // Host and table to control.
    hostSet (knee, 2.25f);
    EXPECT_NEAR (slider.getValue(), 2.25, tolerance);
    // A table change reaches the controls with the announcement that tells the host.
    table.setFloat (kneeIndex, true, nullptr, 4.0f);
    processor.announceToHost();
    EXPECT_NEAR (slider.getValue(), 4.0, tolerance);

    hostSet (loudnessType, 3.0f);
    EXPECT_EQ (comboBox.getSelectedItemIndex(), 3);

    // Turning the toggle on first gives the table write below something to change back to false.
    hostSet (deltaField, 1.0f);
    EXPECT_TRUE (toggle.getToggleState());
    table.setBool (deltaFieldIndex, false, true);
    processor.announceToHost();
    EXPECT_FALSE (toggle.getToggleState());
}

TEST_F (GuiAttachments, FilterAnswersDecideTheBinding)
{
    auto& knee = *findHostParameter (processor, "knee");
    auto& deltaField = *findHostParameter (processor, "deltaField");

    struct Case
    {
        // The number all three filters return in this case: 0 binds nothing, 1 only configures the
        // control from the host parameter, 2 configures and attaches it.
        int answer;
        bool bound, rangeFromHost, sliderMovesHost;
    };

    const Case cases[] = {
        { 0, false, false, false },
        { 1, false, true,  false },
        { 2, true,  true,  true },
        { 7, false, false, false }, // an answer outside 0..2 binds nothing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        // Resets what the case before may have left. Answer 2 ends with the knee at 5, and without
        // this reset the case for 7 would find 5 there and look as if its unbound slider had moved
        // the host.
        hostSet (knee, 1.0f);

        // A new holder for each case, so no attachment or slider range carries over from the
        // previous answer.
        PluginGuiParameterComponents controls (processor, nullptr, false);
        addProductControls (controls);
        auto& slider = *controls.sliders[kneeIndex];

        int floatCalls = 0, intCalls = 0, boolCalls = 0;
        controls.createAttachments (
            processor,
            [&] (int index, juce::Slider& s) { ++floatCalls; EXPECT_EQ (index, kneeIndex); EXPECT_EQ (&s, &slider); return c.answer; },
            [&] (int index, juce::ComboBox&) { ++intCalls; EXPECT_EQ (index, loudnessTypeIndex); return c.answer; },
            [&] (int index) { ++boolCalls; EXPECT_TRUE (processor.hasBoolParameter (index)); return c.answer; });

        // Filters are asked only for controls that have a host parameter.
        EXPECT_EQ (floatCalls, 1);
        // One slider and one combo box were added, so each of their filters is asked once,
        // whatever it answers.
        EXPECT_EQ (intCalls, 1);
        EXPECT_EQ (boolCalls, 40);

        EXPECT_EQ (controls.sliderAttachments[kneeIndex] != nullptr, c.bound);
        EXPECT_EQ (controls.comboBoxAttachments[loudnessTypeIndex] != nullptr, c.bound);
        EXPECT_EQ (countSet (controls.buttonAttachments), c.bound ? 40 : 0);
        // A new JUCE slider runs from 0 to 10, so a maximum of 12 can only have come from the
        // host's range.
        EXPECT_EQ (slider.getMaximum() == 12.0, c.rangeFromHost);
        EXPECT_EQ (slider.getInterval() == static_cast<double> (knee.getNormalisableRange().interval), c.rangeFromHost);

        // 5 lies inside both the slider's initial range and the host's, so it is not clamped in
        // any of the cases and the comparison below depends on the binding alone.
        slider.setValue (5.0, juce::sendNotificationSync);
        EXPECT_EQ (std::abs (plainValue (knee) - 5.0f) < tolerance, c.sliderMovesHost);

        // Cleared first because the bound case leaves the parameter on, which would make the next
        // unbound case look bound.
        hostSet (deltaField, 0.0f);
        controls.buttons[deltaFieldIndex]->setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (deltaField.getValue() >= 0.5f, c.bound);
    }
}

TEST_F (GuiAttachments, RebindingLeavesOneAttachmentPerControl)
{
    auto& knee = *findHostParameter (processor, "knee");

    // The attach flag binds the toggles once here, so after the two calls below they have been
    // bound three times, the slider and combo box twice.
    PluginGuiParameterComponents controls (processor, nullptr, true);
    addProductControls (controls);
    controls.createAttachments (processor);
    controls.createAttachments (processor);

    EXPECT_EQ (countSet (controls.sliderAttachments), 1);
    EXPECT_EQ (countSet (controls.comboBoxAttachments), 1);
    EXPECT_EQ (countSet (controls.buttonAttachments), 40);

    // The counts show only that the slots are filled; moving the slider shows that the attachment
    // left after rebinding still works.
    controls.sliders[kneeIndex]->setValue (9.0, juce::sendNotificationSync);
    EXPECT_NEAR (plainValue (knee), 9.0f, tolerance);

    // Rebinding with "none" drops the earlier attachments: the slider no longer moves the host.
    controls.createAttachments (processor, [] (int, juce::Slider&) { return 0; });
    EXPECT_EQ (countSet (controls.sliderAttachments), 0);
    controls.sliders[kneeIndex]->setValue (2.0, juce::sendNotificationSync);
    // The knee keeps the 9 from before, although the slider now stands at 2.
    EXPECT_NEAR (plainValue (knee), 9.0f, tolerance);
}

TEST_F (GuiAttachments, StandaloneLeavesThePluginOnlyControlsUnbound)
{
    // Must be in force before the processor is built, so this test makes its own instead of using
    // the fixture's, which was constructed earlier. Being declared first, it is also destroyed
    // after the processor.
    const ScopedStandaloneApp standalone;
    LoudnessAudioProcessor app ("ZYVTest");

    PluginGuiParameterComponents controls (app, nullptr, false);
    // The plug-in-only slots get real controls, so a null attachment below is due to the parameter
    // and not to an empty slot. The knee slider is the counter-check that binding works at all
    // here.
    controls.sliders[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE] = std::make_unique<juce::Slider>();
    controls.sliders[kneeIndex] = std::make_unique<juce::Slider>();
    controls.comboBoxes[PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE] = std::make_unique<juce::ComboBox>();
    controls.createAttachments (app);

    EXPECT_EQ (controls.sliderAttachments[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE], nullptr);
    EXPECT_NE (controls.sliderAttachments[kneeIndex], nullptr);
    EXPECT_EQ (controls.comboBoxAttachments[PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE], nullptr);

    for (const int k : { PLUGIN_PARAM_BOOL_SIDECHAIN, PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, PLUGIN_PARAM_BOOL_SHOW_COMPANION })
        EXPECT_EQ (controls.buttonAttachments[static_cast<size_t> (k)], nullptr) << k;
    // The 40 toggles bound in a plug-in less the three checked above, so no other toggle loses its
    // binding.
    EXPECT_EQ (countSet (controls.buttonAttachments), 37);
}

TEST_F (GuiAttachments, RefreshSetsABoundControlToTheHostValue)
{
    auto& knee = *findHostParameter (processor, "knee");
    hostSet (knee, 6.0f);

    PluginGuiParameterComponents controls (processor, nullptr, false);
    addProductControls (controls);
    controls.createAttachments (processor);

    auto& slider = *controls.sliders[kneeIndex];
    auto& comboBox = *controls.comboBoxes[loudnessTypeIndex];
    // Read from the bound combo box before it drifts, so the test does not depend on the
    // parameter's default.
    const int type = comboBox.getSelectedItemIndex();

    // The controls drift without telling anyone; a refresh brings them back.
    slider.setValue (1.0, juce::dontSendNotification);
    // The modulo keeps the new index valid and different from the old one: 3 becomes 4, and 11
    // wraps to 0.
    comboBox.setSelectedItemIndex ((type + 1) % 12, juce::dontSendNotification);
    controls.refreshSlider (kneeIndex);
    controls.refreshComboBox (loudnessTypeIndex);
    EXPECT_NEAR (slider.getValue(), 6.0, tolerance);
    EXPECT_EQ (comboBox.getSelectedItemIndex(), type);

    // Unbound or invalid indices are left alone.
    slider.setValue (1.0, juce::dontSendNotification);
    // Answer 1 copies the host's range and value to the slider once and leaves no attachment, so
    // the slider jumps from 1 back to 6 here, before the refresh is called.
    controls.createAttachments (processor, [] (int, juce::Slider&) { return 1; });
    controls.refreshSlider (kneeIndex);
    EXPECT_NEAR (slider.getValue(), 6.0, tolerance); // set by the configuring attachment, then left unbound
    slider.setValue (1.0, juce::dontSendNotification);
    controls.refreshSlider (kneeIndex);
    // -1 and the two counts below lie just outside the valid indices, which run from 0 to the
    // count less one; refreshing must ignore them instead of reaching past the arrays.
    controls.refreshSlider (-1);
    controls.refreshSlider (LoudnessParams::numFloats);
    controls.refreshComboBox (LoudnessParams::numInts);
    // Still 1 and not the host's 6, because a refresh goes through the attachment and this slider
    // has none.
    EXPECT_NEAR (slider.getValue(), 1.0, tolerance);
}

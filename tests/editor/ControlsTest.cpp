// The parameter controls: slider styles per index, attachment modes, capture marking
// posted to the message thread; the processor's output-parameter test and the
// history's value lookup.
#include "../support/HostParamsTestSupport.h"
#include "EditorTestSupport.h"

#include "zyv_common/processor/PluginLocked.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiControls.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <thread>

using namespace editortest;

namespace
{
// Tests the parameter controls without an editor window. Fixture puts them on a bare parent
// component, binds them to the host parameters and lets them listen to the engine; the tests then
// change values from the host side, the engine or another thread and look at the controls. Such
// changes can arrive through the message loop, so pump() runs before the checks that depend on
// them. The last test needs no controls: it asks the processor which parameters are outputs and
// reads values back from a history ring.
struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    juce::Component parent;
    LoudnessGuiComponents controls { processor, &parent };

    Fixture()
    {
        parent.setSize (1024, 576);
        registry.attachObserver (&controls);
        controls.updateParameterAttachments (processor, engine());
        controls.listenTo (engine());
    }
    // Detaches while both sides still exist: the members are destroyed after this body, controls
    // before registry.
    ~Fixture() { registry.detachObserver (&controls); }

    Loudness& engine() { return processor.getLoudness(); }
    juce::Slider& slider (int i) { return *controls.sliders[(size_t) i]; }
    // Runs the message loop for 30 ms on the calling thread, which has to be the message thread.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }
};

// Switches the shared velocity setting for one scope and puts the old value back at its end, so a
// failed check cannot leave it changed for later tests.
struct VelocityKnobs
{
    explicit VelocityKnobs (bool on)
    {
        // The access object ends with the constructor, so it is not held while the test builds its
        // sliders.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        previous = settings->velocitySensitiveKnobs;
        settings->velocitySensitiveKnobs = on;
    }
    ~VelocityKnobs()
    {
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        settings->velocitySensitiveKnobs = previous;
    }
    bool previous = false;
};
} // namespace

TEST (GuiControls, SlidersAreStyledByIndex)
{
    Fixture f;
    using S = juce::Slider;
    // The look expected of the slider at one index. The last two flags are component properties;
    // one that was never set reads as an empty var and converts to false.
    struct Case
    {
        int index;
        S::SliderStyle style;
        S::TextEntryBoxPosition box;
        int width, height;
        bool textboxOnly, minRelative;
    };
    const Case cases[] = {
        { 17, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 90, 20, false, false },
        { 150, S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 110, 20, false, false },
        { 29, S::LinearHorizontal, S::TextBoxLeft, 100, 22, true, false },
        { 65, S::LinearHorizontal, S::TextBoxLeft, 100, 22, true, false },
        { 39, S::LinearHorizontal, S::TextBoxBelow, 90, 22, false, false },
        { 85, S::LinearVertical, S::TextBoxBelow, 90, 22, false, true },
        { 97, S::LinearHorizontal, S::TextBoxLeft, 90, 22, false, true },
        { 98, S::LinearVertical, S::TextBoxAbove, 90, 22, false, false },
        { 206, S::LinearHorizontal, S::TextBoxRight, 90, 22, false, false },
        { 0, S::LinearHorizontal, S::TextBoxLeft, 90, 22, false, false },
        { 196, S::LinearHorizontal, S::TextBoxLeft, 90, 22, false, false },
    };
    for (const auto& c : cases)
    {
        auto& s = f.slider (c.index);
        EXPECT_EQ (s.getSliderStyle(), c.style) << c.index;
        EXPECT_EQ (s.getTextBoxPosition(), c.box) << c.index;
        EXPECT_EQ (s.getTextBoxWidth(), c.width) << c.index;
        EXPECT_EQ (s.getTextBoxHeight(), c.height) << c.index;
        EXPECT_FALSE (s.isTextBoxEditable() == false) << c.index;
        EXPECT_EQ (static_cast<bool> (s.getProperties()["textboxOnly"]), c.textboxOnly) << c.index;
        EXPECT_EQ (static_cast<bool> (s.getProperties()["minRelative"]), c.minRelative) << c.index;
        EXPECT_EQ (s.getParentComponent(), &f.parent);
    }
    // The knee needs its own slider class, which the style checks above would not notice.
    EXPECT_NE (dynamic_cast<LoudnessDragSnapSlider*> (&f.slider (PLUGIN_PARAM_FLOAT_KNEE)), nullptr);
    EXPECT_EQ (f.slider (PLUGIN_PARAM_FLOAT_ATTACK).getTooltip(), LoudnessParams::getParamFloatDescription (PLUGIN_PARAM_FLOAT_ATTACK));
    for (int i = 0; i < LoudnessParams::numInts; ++i)
        EXPECT_NE (f.controls.comboBoxes[(size_t) i], nullptr) << i;
}

TEST (GuiControls, VelocityModeOnlyForKnobs)
{
    Fixture f; // the engine reads the saved settings: switch after it
    for (bool on : { true, false })
    {
        // Made anew in each pass and undone at the end of it, so the second pass does not build on
        // the first.
        const VelocityKnobs knobs (on);
        // The sliders are created again because the setting has to be in place when they are
        // built. Slider 17 is one of the rotary ones and follows it; slider 73 has to stay off in
        // both passes.
        f.controls.createSliders (&f.parent);
        EXPECT_EQ (f.slider (17).getVelocityBasedMode(), on);
        EXPECT_FALSE (f.slider (73).getVelocityBasedMode());
    }
}

TEST (GuiControls, BoundControlsFollowTheHostAndTransientOnesStayFree)
{
    Fixture f;
    auto& attack = *findHostParameter (f.processor, "attack");
    // A quarter of the way through the parameter's own range, so the test does not depend on its
    // limits.
    const auto value = attack.getNormalisableRange().convertFrom0to1 (0.25f);
    hostSet (attack, value);
    Fixture::pump();
    EXPECT_NEAR (f.slider (PLUGIN_PARAM_FLOAT_ATTACK).getValue(), value, 1e-3);

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        if (f.processor.getFloatParameter (i) != nullptr)
        {
            // An attachment exists exactly when the engine does not defer the parameter. Floats
            // without a host parameter are passed over.
            EXPECT_EQ (f.controls.sliderAttachments[(size_t) i] != nullptr, ! f.engine().isDeferredParamFloat (i)) << i;
        }
    }

    // The settings staged behind Apply (block size, its units, delay compensation) stay unbound; the rest bind.
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (0, PLUGIN_PARAM_FLOAT_BLOCK_SIZE, f.engine()), 1);
    // The first argument is the kind: 0 for floats, 1 for ints, 2 for bools. Mode 2 follows the
    // host parameter, mode 1 is only set up from it, and mode 0 leaves the control unbound.
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (0, PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, f.engine()), 2);
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (0, PLUGIN_PARAM_FLOAT_ATTACK, f.engine()), 2);
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (1, PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, f.engine()), 0);
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (1, PLUGIN_PARAM_INT_RATE_MODE, f.engine()), 2);
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (2, PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, f.engine()), 0);
    EXPECT_EQ (LoudnessGuiComponents::getAttachMode (2, PLUGIN_PARAM_BOOL_RANGE_AUTO, f.engine()), 2);

    // A staged float's slider was configured from its host parameter but does not follow it.
    auto& blockSize = f.slider (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    const auto before = blockSize.getValue();
    // The engine's value is doubled, and the slider still has to show the old one after the
    // message loop has run.
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, static_cast<float> (before) * 2.0f);
    Fixture::pump();
    EXPECT_EQ (blockSize.getValue(), before);
}

TEST (GuiControls, CaptureMarkingRunsOnTheMessageThreadInCaptureRunsOnly)
{
    Fixture f;
    struct Mark
    {
        juce::String name;
        juce::Rectangle<float> area;
        // Recorded inside the callback, since the thread can no longer be told when the list is
        // checked.
        bool onMessageThread;
    };
    std::vector<Mark> marks;
    f.controls.captureMarks.markRegion = [&marks] (const juce::String& name, juce::Rectangle<float> area) {
        marks.push_back ({ name, area, juce::MessageManager::getInstance()->isThisTheMessageThread() });
    };
    // No editor lays the controls out here, so they get their bounds by hand; otherwise there
    // would be no area to mark.
    f.slider (PLUGIN_PARAM_FLOAT_ATTACK).setBounds (100, 200, 90, 110);
    f.controls.buttons[PLUGIN_PARAM_BOOL_BYPASS]->setBounds (10, 20, 60, 18);

    // Outside capture runs nothing is marked.
    f.controls.captureMarks.setEnabled (false);
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_ATTACK, true, nullptr, 100.0f);
    Fixture::pump();
    EXPECT_TRUE (marks.empty());

    // In a capture run a change on another thread marks later, on the message thread, once per control.
    f.controls.captureMarks.setEnabled (true);
    // Three changes to two controls: the two writes to the attack have to merge into one mark. The
    // bypass is inverted, so its write is a real change whatever the saved value was.
    std::thread writer ([&f] {
        f.engine().setFloat (PLUGIN_PARAM_FLOAT_ATTACK, true, nullptr, 200.0f);
        f.engine().setFloat (PLUGIN_PARAM_FLOAT_ATTACK, true, nullptr, 300.0f);
        f.engine().setBool (PLUGIN_PARAM_BOOL_BYPASS, ! f.engine().getBool (PLUGIN_PARAM_BOOL_BYPASS), true);
    });
    writer.join();
    // The writer has finished but the message loop has not run yet, so a mark at this point would
    // have been made on the wrong thread.
    EXPECT_TRUE (marks.empty());
    Fixture::pump();

    ASSERT_EQ (marks.size(), 2u);
    EXPECT_EQ (marks[0].name, "attack");
    EXPECT_TRUE (marks[0].onMessageThread);
    // The attack's mark only has to lie within its slider, while the bypass button is marked with
    // its full bounds.
    EXPECT_TRUE (juce::Rectangle<float> (100.0f, 200.0f, 90.0f, 110.0f).contains (marks[0].area));
    EXPECT_FALSE (marks[0].area.isEmpty());
    EXPECT_EQ (marks[1].name, "bypass");
    EXPECT_EQ (marks[1].area, juce::Rectangle<float> (10.0f, 20.0f, 60.0f, 18.0f));

    // A text-box-only range slider marks its text box.
    auto& source = f.slider (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
    source.setBounds (300, 10, 200, 22);
    EXPECT_FALSE (f.controls.getControlRegion (0, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS).isEmpty());
}

TEST (GuiControls, OutputParametersAndHistoryValuesAgo)
{
    LoudnessAudioProcessor processor ("ZYVTest");
    struct Case
    {
        int kind, index;
        bool output;
    };
    // Index 101 appears with all three kinds and is an output only for kind 1, so the index alone
    // does not decide.
    for (const auto& c : { Case { 1, 101, true }, Case { 1, 196, true }, Case { 0, 101, false }, Case { 2, 101, false }, Case { 1, 17, false } })
        EXPECT_EQ (processor.isOutputParameter (c.kind, c.index), c.output) << c.kind << " " << c.index;

    LoudnessHistory history;
    auto& rings = history.rings[0][0];
    // Four slots for five pushes: the 5 overwrites the 1, and 2 to 5 remain.
    rings.resize (1, 4);
    EXPECT_EQ (history.getValueAgo (0, 0, 0, 1), -std::numeric_limits<float>::infinity()); // empty ring
    for (int v = 1; v <= 5; ++v)
        rings.push (0, static_cast<float> (v));

    // The last argument counts pushes from the start and is not an age: 5 is the newest value and
    // 2 the oldest one kept. Position 1 has been overwritten, 6 is not written yet, and 0 and -3
    // were never valid; these four answer minus infinity.
    const std::pair<std::int64_t, float> cases[] = { { 5, 5.0f }, { 2, 2.0f }, { 1, -INFINITY }, { 0, -INFINITY }, { 6, -INFINITY }, { -3, -INFINITY } };
    for (const auto& [n, expected] : cases)
        EXPECT_EQ (history.getValueAgo (0, 0, 0, n), expected) << n;
    EXPECT_EQ (history.getValueAgo (3, 0, 0, 5), -INFINITY); // no such channel
    // An index out of range in the second argument gives the same answer as a missing channel.
    EXPECT_EQ (history.getValueAgo (0, 99, 0, 5), -INFINITY);
}

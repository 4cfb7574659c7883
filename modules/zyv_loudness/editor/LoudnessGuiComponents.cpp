/*
 * Creates the parameter controls, binds them to the host parameters and marks their areas when a
 * parameter changes. Construction makes the controls; updateParameterAttachments() binds them
 * later, with getAttachMode() deciding how. listenTo() registers for the engine's change
 * callbacks, which pass kind and index to captureMarks, and that has getControlRegion() as its
 * area lookup. A slider's style comes from its parameter index alone, apart from the global
 * velocity setting.
 */
#include "zyv_loudness/editor/LoudnessGuiComponents.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/processor/PluginLocked.h"
#include "zyv_loudness/editor/LoudnessGuiControls.h"
#include "zyv_loudness/editor/LoudnessGuiRanges.h"
#include "zyv_loudness/editor/LoudnessParameterComboBoxes.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

namespace
{
struct SliderStyle
{
    juce::Slider::SliderStyle style;
    juce::Slider::TextEntryBoxPosition textBox;
    int width, height;
};

bool inRange (int i, int lo, int hi) noexcept { return i >= lo && i <= hi; }

bool isOneOf (int i, std::initializer_list<int> list) noexcept
{
    return std::find (list.begin(), list.end(), i) != list.end();
}

// Picks a slider's form from groups of literal parameter indices, so renumbering the parameters
// would hand styles to the wrong controls. The groups don't overlap, which makes the order of the
// tests irrelevant. Index 152 shows the fallback: 150, 151 and 153 are listed but it is not, so it
// gets the last line's horizontal slider with a 90 by 22 box on the left.
SliderStyle styleOf (int i) noexcept
{
    using S = juce::Slider;
    if (inRange (i, 17, 28) || inRange (i, 40, 49) || inRange (i, 77, 79) || inRange (i, 139, 142) || inRange (i, 163, 190)
        || isOneOf (i, { 37, 75, 84, 87, 88, 100, 102, 103, 109, 110 }))
        return { S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 90, 20 };
    if (inRange (i, 148, 150) || isOneOf (i, { 199, 200, 205 }))
        return { S::RotaryHorizontalVerticalDrag, S::TextBoxBelow, 110, 20 };
    if (inRange (i, 29, 36) || inRange (i, 62, 65))
        return { S::LinearHorizontal, S::TextBoxLeft, 100, 22 };
    if (isOneOf (i, { 38, 39 }))
        return { S::LinearHorizontal, S::TextBoxBelow, 90, 22 };
    if (isOneOf (i, { 73, 85, 86, 151, 153, 191 }))
        return { S::LinearVertical, S::TextBoxBelow, 90, 22 };
    if (isOneOf (i, { 98, 99, 107, 108 }))
        return { S::LinearVertical, S::TextBoxAbove, 90, 22 };
    if (i == 206)
        return { S::LinearHorizontal, S::TextBoxRight, 90, 22 };
    return { S::LinearHorizontal, S::TextBoxLeft, 90, 22 };
}

/** The slider class of every float control: level values snap to tenths while dragged. */
std::unique_ptr<juce::Slider> makeParameterSlider()
{
    return std::make_unique<LoudnessDragSnapSlider>();
}
} // namespace

// The region lambda looks a control up when it is called, so captureMarks can be constructed
// before the sliders exist.
LoudnessGuiComponents::LoudnessGuiComponents (LoudnessAudioProcessor& processor, juce::Component* parent)
    : LoudnessInterfaceObserver ("LoudnessGuiComponents"),
      PluginGuiParameterComponents (processor, parent, false),
      captureMarks ([this] (int kind, int index) { return getControlRegion (kind, index); })
{
    createSliders (parent);
    createParameterComboBox (*this, processor, parent);
}

// The engine listened to must still exist here, because its listener list is reached through the
// stored pointer.
LoudnessGuiComponents::~LoudnessGuiComponents()
{
    if (listenedEngine != nullptr)
        static_cast<LoudnessParams&> (*listenedEngine).removeListener (this); // under the table's listener lock, write side
}

void LoudnessGuiComponents::createSliders (juce::Component* parent)
{
    // Held to the end of the function, so the sliders are all made under one velocity setting.
    const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        const auto style = styleOf (i);
        auto slider = makeParameterSlider();
        slider->setSliderStyle (style.style);
        slider->setTextBoxStyle (style.textBox, false, style.width, style.height);
        if (style.style == juce::Slider::RotaryHorizontalVerticalDrag && settings->velocitySensitiveKnobs)
            slider->setVelocityBasedMode (true);

        // Ownership passes on here, so slider must not be used afterwards; the rest of the set-up
        // goes through the returned pointer.
        auto* placed = configureParameterSlider (*this, i, std::move (slider), parent);

        // These are the two ranges that styleOf() gives a text box of 100 by 22, so a change to
        // one test needs a look at the other.
        if (inRange (i, 29, 36) || inRange (i, 62, 65))
            placed->getProperties().set ("textboxOnly", true);

        // A range pair's own values keep it ordered as its range slider's drags do: a value
        // that would cross the other's is refused and the box shows the value in force.
        if (auto* snapping = dynamic_cast<LoudnessDragSnapSlider*> (placed))
            snapping->acceptsValue = [this, i] (double value)
            {
                // Looked up at each call, since the sliders are built before an engine need be
                // known; without one, every value is accepted.
                const auto* engine = getInterfaces().engine;
                return engine == nullptr || LoudnessGuiRanges::keepsPairOrdered (*engine, i, value);
            };
        if (isOneOf (i, { PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS, PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD,
                          PLUGIN_PARAM_FLOAT_LOW_LEVEL_THRESHOLD, PLUGIN_PARAM_FLOAT_SIDECHAIN_THRESHOLD }))
            placed->getProperties().set ("minRelative", true);
    }
}

// The table decides by index which parameters are deferred. A deferred float is still configured,
// while a deferred integer or boolean gets no attachment. A kind that is neither float nor integer
// is treated as boolean.
int LoudnessGuiComponents::getAttachMode (int kind, int index, const LoudnessParams& params)
{
    // The staged settings (block size, look-ahead budget, delay compensation) wait for Apply: never bound.
    if (kind == LoudnessChangeFlags::floatKind)
        return params.isDeferredParamFloat (index) ? attachConfigureOnly : attachBind;
    if (kind == LoudnessChangeFlags::intKind)
        return params.isDeferredParamInt (index) ? attachNone : attachBind;
    return params.isDeferredParamBool (index) ? attachNone : attachBind;
}

void LoudnessGuiComponents::updateParameterAttachments (LoudnessAudioProcessor& processor, Loudness& engine)
{
    const LoudnessParams& params = engine;
    createAttachments (
        processor, [&params] (int i, juce::Slider&) { return getAttachMode (LoudnessChangeFlags::floatKind, i, params); },
        [&params] (int i, juce::ComboBox&) { return getAttachMode (LoudnessChangeFlags::intKind, i, params); },
        [&params] (int i) { return getAttachMode (LoudnessChangeFlags::boolKind, i, params); });
}

void LoudnessGuiComponents::listenTo (Loudness& engine)
{
    // A repeated call for the same engine must not add this listener twice; for another engine the
    // old registration is dropped first.
    if (listenedEngine == &engine)
        return;
    if (listenedEngine != nullptr)
        static_cast<LoudnessParams&> (*listenedEngine).removeListener (this);

    listenedEngine = &engine;
    static_cast<LoudnessParams&> (engine).addListener (this);
}

juce::Rectangle<float> LoudnessGuiComponents::getControlRegion (int kind, int index) const
{
    // The index is checked before it reaches the arrays, so an unknown parameter gives an empty
    // rectangle, as a missing control does.
    if (kind == LoudnessChangeFlags::floatKind && juce::isPositiveAndBelow (index, LoudnessParams::numFloats))
    {
        auto* slider = sliders[static_cast<size_t> (index)].get();
        if (slider == nullptr)
            return {};

        return LoudnessCaptureMarks::getSliderRegion (*slider, getInterfaces().lookAndFeelManager);
    }
    if (kind == LoudnessChangeFlags::intKind && juce::isPositiveAndBelow (index, LoudnessParams::numInts))
        if (auto* box = comboBoxes[static_cast<size_t> (index)].get())
            return box->getBounds().toFloat();
    if (kind == LoudnessChangeFlags::boolKind && juce::isPositiveAndBelow (index, LoudnessParams::numBools))
        if (auto* toggle = buttons[static_cast<size_t> (index)].get())
            return toggle->getBounds().toFloat();
    return {};
}

void LoudnessGuiComponents::floatParamChanged (int index, bool, float, float)
{
    // The old and new values are ignored: a mark depends on which control changed, not on by how
    // much.
    captureMarks.parameterChanged (LoudnessChangeFlags::floatKind, index);
}

void LoudnessGuiComponents::intParamChanged (int index, int, int, bool)
{
    captureMarks.parameterChanged (LoudnessChangeFlags::intKind, index);
}

void LoudnessGuiComponents::boolParamChanged (int index, bool, bool, bool)
{
    captureMarks.parameterChanged (LoudnessChangeFlags::boolKind, index);
}

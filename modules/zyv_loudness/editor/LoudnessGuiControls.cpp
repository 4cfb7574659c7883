/*
 * Rounds dragged level values and gives the parameter controls their first look, focus and value.
 * A slider's new value passes through snapValue(): the base class's own snapping, then
 * snapDragValue(), then the acceptsValue test. Controls that were not created are skipped.
 */
#include "zyv_loudness/editor/LoudnessGuiControls.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>

double snapDragValue (double value, const juce::String& suffix, bool dragging) noexcept
{
    // The search for "LU" also catches "LUFS". Dragging to 3.27 dB makes 32.7 steps, rounded to
    // 33, so 3.3; a typed 3.27 is returned unchanged.
    if (! dragging || ! (suffix.contains ("dB") || suffix.contains ("LU")) || ! std::isfinite (value))
        return value;

    // The step is the single-precision 0.1 the parameters store; std::round rounds halves away from zero.
    const auto step = static_cast<double> (0.1f);
    return std::round (value / step) * step;
}

double LoudnessDragSnapSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    const auto snapped = snapDragValue (juce::Slider::snapValue (attemptedValue, dragMode), getTextValueSuffix(), dragMode != notDragging);
    // The test sees the snapped value, the one the slider would take. A refusal returns the
    // current value, so the slider stays where it is.
    return acceptsValue == nullptr || acceptsValue (snapped) ? snapped : getValue();
}

void initialiseParameterControls (PluginGuiParameterComponents& controls, const LoudnessParams& params, PluginLookAndFeelManager* manager)
{
    const auto apply = [manager] (juce::Component* component, int variant) {
        if (manager != nullptr && component != nullptr)
            manager->applyLookAndFeel (component, variant);
    };

    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (auto* slider = controls.sliders[static_cast<size_t> (i)].get())
        {
            apply (slider, 1);
            slider->setValue (params.getFloat (i), juce::sendNotificationAsync);
            slider->setWantsKeyboardFocus (true);
            if (i >= PLUGIN_PARAM_FLOAT_SOURCE_R && i <= PLUGIN_PARAM_FLOAT_OUTPUT_B)
                slider->getProperties().set (PluginComponentStyle::condensed, true);
        }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (auto* box = controls.comboBoxes[static_cast<size_t> (i)].get())
        {
            apply (box, 3);
            box->setWantsKeyboardFocus (true);
            // The integer is used as a zero-based item index, so a box's items must stand in the
            // order of the parameter's values.
            box->setSelectedItemIndex (params.getInt (i), juce::sendNotificationAsync);
        }

    for (int i = 0; i < LoudnessParams::numBools; ++i)
        apply (controls.buttons[static_cast<size_t> (i)].get(), 1);

    // The sliders end in the source variant, which they keep.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        apply (controls.sliders[static_cast<size_t> (i)].get(), 0);
}

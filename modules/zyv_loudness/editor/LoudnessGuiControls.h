#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginGuiParameterComponents;
class PluginLookAndFeelManager;
class LoudnessParams;

/** The value a dragged slider takes: with a "dB" or "LU" suffix, the nearest multiple of 0.1 while dragging. */
double snapDragValue (double value, const juce::String& suffix, bool dragging) noexcept;

/** A parameter slider whose level values move in steps of 0.1 while dragged; typed values stay as typed. */
class LoudnessDragSnapSlider : public juce::Slider
{
public:
    using juce::Slider::Slider;

    double snapValue (double attemptedValue, DragMode dragMode) override;

    /** Whether the control takes a new value (typed, dragged, wheeled); one it refuses leaves the
        value in force. Empty: every value. */
    std::function<bool (double)> acceptsValue;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessDragSnapSlider)
};

/**
    First set-up of the parameter controls: looks, keyboard focus and current values
    (asynchronous notification), the colour sliders condensed. The sliders keep the
    source variant. Binding them to the host parameters is the controls' own step.
*/
void initialiseParameterControls (PluginGuiParameterComponents& controls, const LoudnessParams& params, PluginLookAndFeelManager* manager);

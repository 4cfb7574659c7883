#pragma once

#include "zyv_common/params/PluginAudioParameterFloat.h"
#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/params/PluginParamsListener.h"
#include "zyv_loudness/editor/LoudnessCaptureMarks.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LoudnessParams;

/**
    The two-thumb sliders of the source, target and display ranges. Each slider
    writes its pair of float parameters when the new minimum lies below the new
    maximum (target ranges may have zero width) and otherwise snaps back.
*/
class LoudnessGuiRanges : public LoudnessInterfaceObserver,
                          public PluginParamsListener
{
public:
    /** Slot order of the nine pairs. */
    enum Slot : int
    {
        sourceLufs = 0,
        targetLufs,
        sourceDbfs,
        targetDbfs,
        sourcePercentile,
        distribution,
        visualLoudness,
        visualDelta,
        visualSample,
        numSlots
    };

    /** One range pair as a two-value horizontal slider with its own mouse handling. */
    class RangeSlider : public juce::Slider
    {
    public:
        enum DragMode : int { none = 0, minimumThumb = 1, coinciding = 2, band = 3, maximumThumb = 4 };

        RangeSlider (juce::Component* parent, int minIndex, int maxIndex, float defaultMin, float defaultMax);

        /** Range from the minimum parameter's host range; nothing without one. */
        void syncRangeFromParameter (const PluginAudioParameterFloat* minParameter);
        /** What a press at the event's position would drag. */
        int dragModeAt (const juce::MouseEvent& event) const;

        void mouseDown (const juce::MouseEvent& event) override;
        void mouseDrag (const juce::MouseEvent& event) override;
        void mouseDoubleClick (const juce::MouseEvent& event) override;
        /** The framework's, then onDragEnd: a press is one drag from mouse-down to here. */
        void mouseUp (const juce::MouseEvent& event) override;

        int getMinIndex() const noexcept { return minIndex; }
        int getMaxIndex() const noexcept { return maxIndex; }
        int getDragMode() const noexcept { return dragMode; }

    private:
        int positionOf (double value) const { return static_cast<int> (getPositionOfValue (value)); }

        int minIndex, maxIndex;
        float defaultMin, defaultMax;
        int dragMode = none;
        double minAtPress = 0.0, maxAtPress = 0.0, valueAtPress = 0.0;
        bool fine = false;
        juce::Point<int> anchor, pressPosition;
    };

    /** Whether a pair's values are ordered: the minimum below the maximum, or at it for a target. */
    static bool isOrdered (int slot, float low, float high) noexcept;
    /** Whether a new value for one float of a pair keeps it ordered with the other's value in the
        table, as the slider's drags keep it; true for a float of no slider's pair. */
    static bool keepsPairOrdered (const LoudnessParams& table, int floatIndex, double value);

    /** Builds the seven sliders inside the parent. */
    explicit LoudnessGuiRanges (juce::Component* parent);
    /** Leaves the engine's parameter listeners first. */
    ~LoudnessGuiRanges() override;

    /** Installs the value-change handlers. */
    void managerAttached (LoudnessInterfaceManager* manager) override;
    /** Ranges from the processor's host parameters, then listens to the engine's parameters. */
    void updateRangeSliders();

    /** The source and target pairs of the current kind follow their parameters (13: the current loudness type). */
    void updateForMeasurementType (int type);
    /** A range parameter's slider takes the pair's values, without notification; other indices do nothing. */
    void updateFromParameter (int index);
    /** With automatic ranges off the visual sliders are enabled. */
    void setRangeAuto (bool on);
    /** The target sliders in the target colour variant, the others in the source variant. */
    void applyLookAndFeel();

    /** The slider of a slot; null for the two that stay empty. */
    RangeSlider* getSlider (int slot) const noexcept;

    /** The value change of a slot's slider: write the pair or snap back (message thread); inside
        a press, as part of its gesture. */
    void sliderValueChanged (int slot);

    /** Capture runs: a changed range parameter marks its slider's area (on the message thread). */
    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override;
    /** The capture marking of the sliders; the editor connects its capture views. */
    LoudnessCaptureMarks captureMarks;

private:
    /** A slot's slider shows the engine's pair. */
    void showPair (int slot);

    /** A press on a slider, from mouse-down to mouse-up: the host's gesture over its pair. */
    void beginPress (int slot);
    void endPress (int slot);

    std::array<std::unique_ptr<RangeSlider>, numSlots> sliders;
    bool listening = false;
    PluginAudioParameterState::UserGesture press;
    int pressedSlot = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiRanges)
};

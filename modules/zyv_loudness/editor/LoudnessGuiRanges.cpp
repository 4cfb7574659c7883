/*
 * Edits pairs of minimum and maximum parameters with two-thumb sliders and keeps each pair in
 * order. A mouse press opens a gesture in beginPress(); drags move the thumbs, whose asynchronous
 * notifications reach sliderValueChanged(), which writes both ends or puts the thumbs back.
 * endPress() takes the last values and closes the gesture. In the other direction
 * updateFromParameter() and updateForMeasurementType() copy engine values to the thumbs through
 * showPair(). The thumbs write nothing until managerAttached() has connected them, and
 * updateRangeSliders() sets their ranges.
 */
#include "zyv_loudness/editor/LoudnessGuiRanges.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
struct SlotInfo
{
    int minIndex, maxIndex;
    float defaultMin, defaultMax;
};

// Rows are looked up by slot number, so they must stay in the order of the slot constants. A slot
// left out of builtSlots still has a row here but no slider.
constexpr std::array<SlotInfo, LoudnessGuiRanges::numSlots> slotInfo { {
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -30.0f, -10.0f },
    { PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, -30.0f, -10.0f },
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS, -40.0f, -3.0f },
    { PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, -40.0f, -3.0f },
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, 0.0f, 0.0f },
    { PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, 0.0f, 0.0f },
    { PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, -70.0f, 0.0f },
    { PLUGIN_PARAM_FLOAT_DELTA_MIN, PLUGIN_PARAM_FLOAT_DELTA_MAX, -70.0f, 70.0f },
    { PLUGIN_PARAM_FLOAT_SAMPLE_MIN, PLUGIN_PARAM_FLOAT_SAMPLE_MAX, -40.0f, -3.0f },
} };

// Creation and update order of the seven sliders that exist.
constexpr std::array<int, 7> builtSlots { LoudnessGuiRanges::sourceLufs, LoudnessGuiRanges::sourceDbfs,
                                          LoudnessGuiRanges::targetLufs, LoudnessGuiRanges::targetDbfs,
                                          LoudnessGuiRanges::visualLoudness, LoudnessGuiRanges::visualDelta,
                                          LoudnessGuiRanges::visualSample };

double roundToTenth (double value)
{
    return std::round (value * 10.0) / 10.0; // halves away from zero
}

constexpr auto async = juce::sendNotificationAsync;
} // namespace

//==============================================================================
LoudnessGuiRanges::RangeSlider::RangeSlider (juce::Component* parent, int minIndexToUse, int maxIndexToUse,
                                             float defaultMinToUse, float defaultMaxToUse)
    : juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      minIndex (minIndexToUse), maxIndex (maxIndexToUse), defaultMin (defaultMinToUse), defaultMax (defaultMaxToUse)
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 22);
    if (const auto* description = LoudnessParams::getParamFloatDescription (minIndex))
        setTooltip (description);
    if (parent != nullptr)
        parent->addAndMakeVisible (this);
}

void LoudnessGuiRanges::RangeSlider::syncRangeFromParameter (const PluginAudioParameterFloat* minParameter)
{
    if (minParameter == nullptr)
        return;
    const auto range = minParameter->getLiveRange();
    // Both thumbs use the minimum parameter's range. Slider::setRange() needs an end not below the
    // start, so a reversed range shrinks to its start.
    setRange (range.start, std::max (range.start, range.end), range.interval);
}

// Decides what a press grabs, from pixel positions. With thumbs at 50 and 100, 44 to 55 is the
// minimum, 56 to 94 the band and 95 to 106 the maximum; beyond that, nothing. The minimum is
// tested before the maximum, so it wins where their zones overlap.
int LoudnessGuiRanges::RangeSlider::dragModeAt (const juce::MouseEvent& event) const
{
    const int a = positionOf (getMinValue());
    const int b = positionOf (getMaxValue());
    const int lo = std::min (a, b), hi = std::max (a, b);
    const int p = event.x;
    constexpr int halfWidth = 6;

    // Thumbs 12 pixels or less apart leave at most one pixel of band between their zones, so with
    // Ctrl or Shift the whole stretch counts as band. This has to come before the thumb tests,
    // which would otherwise claim it.
    if ((event.mods.isCtrlDown() || event.mods.isShiftDown()) && hi - lo <= 2 * halfWidth && p >= lo - halfWidth && p <= hi + halfWidth)
        return band;
    if (a == b && p >= a - halfWidth && p <= a + halfWidth)
        return coinciding;
    if (p >= a - halfWidth && p < a + halfWidth)
        return minimumThumb;
    if (p >= a + halfWidth && p <= b - halfWidth)
        return band;
    if (p > b - halfWidth && p <= b + halfWidth)
        return maximumThumb;
    return none;
}

void LoudnessGuiRanges::RangeSlider::mouseDown (const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;
    fine = event.mods.isCtrlDown();
    anchor = pressPosition = event.getPosition();
    dragMode = dragModeAt (event);
    // The values at the press are kept because mouseDrag() works from them and not from the
    // previous drag event, so rounding doesn't add up.
    minAtPress = getMinValue();
    maxAtPress = getMaxValue();
    valueAtPress = proportionOfLengthToValue (getWidth() > 0 ? static_cast<double> (event.x) / getWidth() : 0.0);
    if (onDragStart != nullptr)
        onDragStart();
}

void LoudnessGuiRanges::RangeSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);
    if (onDragEnd != nullptr)
        onDragEnd();
}

void LoudnessGuiRanges::RangeSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (! isEnabled() || getWidth() <= 0)
        return;

    double c = 0.0;
    int d = 0;
    if (event.mods.isCtrlDown())
    {
        // Ctrl pressed in mid-drag freezes the horizontal position here and counts vertical
        // movement from here, so nothing jumps sideways.
        if (! fine)
        {
            fine = true;
            anchor = event.getPosition();
        }
        c = static_cast<double> (anchor.x) / getWidth();
        d = event.y - anchor.y;
    }
    else
    {
        fine = false;
        c = static_cast<double> (event.x) / getWidth();
        d = event.y - pressPosition.y;
    }

    const auto start = getMinimum(), end = getMaximum();
    // The offset is the distance from the minimum thumb to the press point, so the grabbed spot
    // stays under the pointer. On a range of -70 to 0 with thumbs at -30 and -10, a press at -20
    // gives 10/70, about 0.143. At c = 0.8 the new minimum is (0.8 - 0.143) * 70 - 70, rounded to
    // -24, and the maximum, 20 higher, is -4.
    const auto offset = valueToProportionOfLength (valueAtPress) - valueToProportionOfLength (minAtPress);
    auto newMin = roundToTenth ((c - offset) * (end - start) + start);
    auto newMax = newMin + (maxAtPress - minAtPress);

    switch (dragMode)
    {
        // False for nudging: a moved thumb stops at the other one instead of pushing it along.
        case minimumThumb: setMinValue (newMin, async, false); break;
        case maximumThumb: setMaxValue (newMax, async, false); break;
        case band:
            if (event.mods.isCtrlDown() || event.mods.isShiftDown())
            {
                // Dragging down widens the band and up narrows it, 0.1 per pixel at each end: d =
                // 10 turns -24 and -4 into -25 and -3.
                newMin -= 0.1 * d;
                newMax += 0.1 * d;
            }
            // Both at once: setting the minimum alone would clamp it to the old maximum.
            setMinAndMaxValues (newMin, newMax, async);
            break;
        case coinciding:
            // With both thumbs on one spot the press can't tell which is meant, so the first
            // sideways movement picks one and dragMode keeps it for the rest of the press.
            if (event.x < pressPosition.x)
            {
                dragMode = minimumThumb;
                setMinValue (newMin, async, false);
            }
            else if (event.x > pressPosition.x)
            {
                dragMode = maximumThumb;
                setMaxValue (newMax, async, false);
            }
            break;
        default: break;
    }
}

void LoudnessGuiRanges::RangeSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    // A thumb restores its own default; the band, or two thumbs on one spot, restores both.
    switch (dragModeAt (event))
    {
        case minimumThumb: setMinValue (defaultMin, async, false); break;
        case maximumThumb: setMaxValue (defaultMax, async, false); break;
        case coinciding:
        case band:
            setMinAndMaxValues (defaultMin, defaultMax, async);
            break;
        default: break;
    }
}

//==============================================================================
bool LoudnessGuiRanges::isOrdered (int slot, float low, float high) noexcept
{
    // A target pair may have equal ends, the others may not: -20 and -20 pass for targetLufs but
    // not for sourceLufs.
    const bool target = slot == targetLufs || slot == targetDbfs;
    return low < high || (target && low <= high);
}

// Tests a new value for one end against the stored value of the other. With a stored source LUFS
// maximum of -10, a minimum of -10.5 passes and -10 is refused. An index outside the built pairs
// passes.
bool LoudnessGuiRanges::keepsPairOrdered (const LoudnessParams& table, int floatIndex, double value)
{
    for (const int slot : builtSlots)
    {
        const auto& info = slotInfo[static_cast<std::size_t> (slot)];

        if (floatIndex == info.minIndex)
            return isOrdered (slot, static_cast<float> (value), table.getFloat (info.maxIndex));
        if (floatIndex == info.maxIndex)
            return isOrdered (slot, table.getFloat (info.minIndex), static_cast<float> (value));
    }

    return true;
}

LoudnessGuiRanges::LoudnessGuiRanges (juce::Component* parent)
    : LoudnessInterfaceObserver ("LoudnessGuiRanges"),
      captureMarks ([this] (int, int index) {
          for (const auto& slider : sliders)
              if (slider != nullptr && (slider->getMinIndex() == index || slider->getMaxIndex() == index))
                  return LoudnessCaptureMarks::getSliderRegion (*slider, getInterfaces().lookAndFeelManager);
          return juce::Rectangle<float>();
      })
{
    for (const int slot : builtSlots)
    {
        const auto& info = slotInfo[static_cast<std::size_t> (slot)];
        sliders[static_cast<std::size_t> (slot)] = std::make_unique<RangeSlider> (parent, info.minIndex, info.maxIndex,
                                                                                   info.defaultMin, info.defaultMax);
    }
}

LoudnessGuiRanges::~LoudnessGuiRanges()
{
    // Removal goes through the interface set, which must still hold the engine that
    // updateRangeSliders() registered with.
    if (listening)
        if (auto* engine = getInterfaces().engine)
            static_cast<LoudnessParams&> (*engine).removeListener (this);
}

LoudnessGuiRanges::RangeSlider* LoudnessGuiRanges::getSlider (int slot) const noexcept
{
    return juce::isPositiveAndBelow (slot, static_cast<int> (numSlots)) ? sliders[static_cast<std::size_t> (slot)].get() : nullptr;
}

void LoudnessGuiRanges::managerAttached (LoudnessInterfaceManager*)
{
    for (const int slot : builtSlots)
    {
        auto& slider = *sliders[static_cast<std::size_t> (slot)];
        slider.onValueChange = [this, slot] { sliderValueChanged (slot); };
        slider.onDragStart = [this, slot] { beginPress (slot); };
        slider.onDragEnd = [this, slot] { endPress (slot); };
    }
}

void LoudnessGuiRanges::beginPress (int slot)
{
    press.start (getInterfaces().processor, getInterfaces().engine);
    pressedSlot = slot;
}

void LoudnessGuiRanges::endPress (int slot)
{
    // The thumbs notify asynchronously: the press's last values may still be on their way, and
    // belong in its gesture. Taking them now makes their late notification change nothing.
    if (slot == pressedSlot)
        sliderValueChanged (slot);

    // Closed only after the last values are in; clearing pressedSlot then sends later
    // notifications to a gesture of their own.
    press.end();
    pressedSlot = -1;
}

void LoudnessGuiRanges::updateRangeSliders()
{
    auto* processor = getInterfaces().processor;
    auto* engine = getInterfaces().engine;
    if (processor != nullptr)
        for (const int slot : builtSlots)
        {
            auto& slider = *sliders[static_cast<std::size_t> (slot)];
            slider.syncRangeFromParameter (processor->getFloatParameter (slider.getMinIndex()));
        }

    // Repeated calls read the ranges again, but the flag keeps the listener from being added
    // twice.
    if (engine != nullptr && ! listening)
    {
        static_cast<LoudnessParams&> (*engine).addListener (this);
        listening = true;
    }
}

// Sends no notification, since sliderValueChanged() would write the values just read back to the
// parameters.
void LoudnessGuiRanges::showPair (int slot)
{
    auto* slider = getSlider (slot);
    auto* engine = getInterfaces().engine;
    if (slider == nullptr || engine == nullptr)
        return;

    // Both thumbs at once: setting one alone would clamp it to the other's old value.
    slider->setMinAndMaxValues (engine->getFloat (slider->getMinIndex()), engine->getFloat (slider->getMaxIndex()),
                                juce::dontSendNotification);
}

void LoudnessGuiRanges::updateForMeasurementType (int type)
{
    auto* engine = getInterfaces().engine;
    if (engine == nullptr)
        return;

    // Auto stands for the engine's current type, so it passes the check below and refreshes the
    // pair in force. A peak type asked for while a LUFS type is current changes nothing.
    const auto current = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const bool peak = LoudnessParams::isPeakLoudnessType (type == LOUDNESS_TYPE_AUTO ? current : type);

    // A pair is shown only while the current type is of its kind.
    if (peak != LoudnessParams::isPeakLoudnessType (current))
        return;

    for (const int slot : peak ? std::array<int, 2> { sourceDbfs, targetDbfs } : std::array<int, 2> { sourceLufs, targetLufs })
        showPair (slot);
}

void LoudnessGuiRanges::updateFromParameter (int index)
{
    auto* engine = getInterfaces().engine;
    if (engine == nullptr)
        return;

    const bool peak = LoudnessParams::isPeakLoudnessType (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    for (const int slot : builtSlots)
    {
        const auto& info = slotInfo[static_cast<std::size_t> (slot)];
        if (index != info.minIndex && index != info.maxIndex)
            continue;

        const bool lufsPair = slot == sourceLufs || slot == targetLufs;
        const bool dbfsPair = slot == sourceDbfs || slot == targetDbfs;
        // The index has found its pair, so the search ends here. A pair skipped now is read by
        // updateForMeasurementType() once its kind is current.
        if ((lufsPair && peak) || (dbfsPair && ! peak))
            return;

        showPair (slot);
        return;
    }
}

void LoudnessGuiRanges::setRangeAuto (bool on)
{
    // mouseDown() and mouseDrag() ignore a disabled slider, while showPair() still moves its
    // thumbs.
    for (const int slot : { visualLoudness, visualDelta, visualSample })
        if (auto* slider = getSlider (slot))
            slider->setEnabled (! on);
}

void LoudnessGuiRanges::applyLookAndFeel()
{
    auto* manager = getInterfaces().lookAndFeelManager;
    if (manager == nullptr)
        return;

    for (const int slot : builtSlots)
        manager->applyLookAndFeel (getSlider (slot), slot == targetLufs || slot == targetDbfs ? 2 : 0);
}

void LoudnessGuiRanges::floatParamChanged (int index, bool, float, float)
{
    // This covers the slots without a slider too; for them the region lambda finds nothing and
    // returns an empty rectangle.
    for (const auto& info : slotInfo)
        if (index == info.minIndex || index == info.maxIndex)
            captureMarks.parameterChanged (LoudnessChangeFlags::floatKind, index);
}

void LoudnessGuiRanges::sliderValueChanged (int slot)
{
    auto* slider = getSlider (slot);
    auto* engine = getInterfaces().engine;
    if (slider == nullptr || engine == nullptr)
        return;

    const auto lo = static_cast<float> (slider->getMinValue());
    const auto hi = static_cast<float> (slider->getMaxValue());

    if (isOrdered (slot, lo, hi))
    {
        // Outside a press (a late notification), a gesture of its own.
        PluginAudioParameterState::UserGesture single;
        // The open press is used only for its own slot, so a late notification from another slider
        // can't join it.
        auto& gesture = slot == pressedSlot && press.isActive() ? press : single;
        if (! gesture.isActive())
            gesture.start (getInterfaces().processor, engine);

        gesture.editFloat (slider->getMinIndex(), lo);
        gesture.editFloat (slider->getMaxIndex(), hi);
    }
    else
    {
        // A refused pair goes back to the engine's values, so the thumbs don't show something that
        // isn't in force.
        slider->setMinAndMaxValues (engine->getFloat (slider->getMinIndex()), engine->getFloat (slider->getMaxIndex()),
                                    juce::dontSendNotification);
    }
}

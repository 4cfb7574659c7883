/*
 * Turns parameter changes into named regions for the capture views. A change is noted as a flag
 * per kind and index and an async update is triggered; flush() later goes through the flags, asks
 * regionOf for each area and hands it to markRegion under the parameter's id.
 */
#include "zyv_loudness/editor/LoudnessCaptureMarks.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParams.h"

LoudnessCaptureMarks::LoudnessCaptureMarks (RegionOf regionOfToUse)
    : regionOf (std::move (regionOfToUse)), enabled (isCaptureMode())
{
}

LoudnessCaptureMarks::~LoudnessCaptureMarks()
{
    // A callback still queued would otherwise reach a destroyed object.
    cancelPendingUpdate();
}

void LoudnessCaptureMarks::parameterChanged (int kind, int index) noexcept
{
    if (! enabled.load (std::memory_order_relaxed))
        return;

    // Flag first, then trigger: the other way round, the callback could run before the flag is set
    // and miss the change.
    pending.set (kind, index);
    triggerAsyncUpdate();
}

juce::Rectangle<float> LoudnessCaptureMarks::getSliderRegion (juce::Slider& slider, PluginLookAndFeelManager* manager)
{
    // The layout of the normal variant, as the capture camera frames it.
    auto* themed = manager != nullptr ? manager->getLookAndFeel (1) : nullptr;
    juce::LookAndFeel& lookAndFeel = themed != nullptr ? static_cast<juce::LookAndFeel&> (*themed) : slider.getLookAndFeel();
    const auto layout = lookAndFeel.getSliderLayout (slider);
    // A slider laid out without a track is marked by its text box.
    const auto area = layout.sliderBounds.isEmpty() ? layout.textBoxBounds : layout.sliderBounds;
    // Layout bounds are relative to the slider; adding its position gives parent coordinates, so
    // (4, 2) in a slider at (100, 50) becomes (104, 52).
    return area.translated (slider.getX(), slider.getY()).toFloat();
}

juce::String LoudnessCaptureMarks::getParameterId (int kind, int index)
{
    // Any kind other than float or int is looked up as bool.
    const char* id = kind == LoudnessChangeFlags::floatKind ? LoudnessParams::getParamFloatId (index)
                     : kind == LoudnessChangeFlags::intKind ? LoudnessParams::getParamIntId (index)
                                                            : LoudnessParams::getParamBoolId (index);
    return id != nullptr ? juce::String (id) : juce::String();
}

void LoudnessCaptureMarks::flush()
{
    for (int kind : { LoudnessChangeFlags::floatKind, LoudnessChangeFlags::intKind, LoudnessChangeFlags::boolKind })
        pending.consume (kind, [this, kind] (int index) {
            if (! regionOf || ! markRegion)
                return;

            const auto area = regionOf (kind, index);
            // An empty area leaves the parameter unmarked.
            if (! area.isEmpty())
                markRegion (getParameterId (kind, index), area);
        });
}

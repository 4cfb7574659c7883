// The views of the visualiser: the raster pass's layout step and its painters
// (histories, histograms, strips), the display ranges and the visibility rules.
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include "zyv_common/dsp/PluginFFT.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include <cmath>

using namespace LoudnessPanelLayout;

namespace
{
// An empty range starts as { plusInf, -plusInf }: the first finite value taken in by min and max
// replaces both ends, and an end that is still infinite afterwards shows that nothing contributed.
constexpr float plusInf = std::numeric_limits<float>::infinity();

// NaN fails the comparisons and an infinite size fails isfinite, so the painters that test this
// first can divide by a pixel length afterwards. The position of the rectangle is not looked at.
bool hasArea (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f && std::isfinite (r.getWidth()) && std::isfinite (r.getHeight());
}

// Saturation and brightness are factors on the given colour, while alpha replaces the colour's own
// alpha.
juce::Colour adjusted (juce::Colour c, float saturation, float brightness, float alpha)
{
    return c.withMultipliedSaturation (saturation).withMultipliedBrightness (brightness).withAlpha (alpha);
}

// Passes a missing ring on as null, so one test in renderHistory covers both the values and the
// later reads through the ring pointer.
const LoudnessRingValues* ringValues (const LoudnessMeasurementRings::Ring* ring) noexcept
{
    return ring != nullptr ? &ring->values : nullptr;
}
} // namespace

//==============================================================================
// Visibility.
bool LoudnessVisualizationComponent::areThresholdsVisible() const
{
    auto* engine = set.engine;

    // Milk mode and, below, a loading audio file are tested before the switch, so they hide the
    // thresholds even when the switch is on.
    if (engine == nullptr || engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
        return false;

    if (set.audioFile != nullptr && set.audioFile->get() == AudioFileState::Loading)
        return false;

    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS))
        return true;

    // With the switch off, the thresholds still appear while there is a float parameter hint; -1
    // stands for no hint.
    return engine->getFloatHint() != -1;
}

// Gives a strength instead of a yes or no: 1 with the switch on, otherwise the level of the
// current display hint, and 0 when there is none.
float LoudnessVisualizationComponent::getThresholdLevel() const
{
    auto* engine = set.engine;

    if (engine == nullptr)
        return 0.0f;

    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS))
        return 1.0f;

    // Asked before the hint's kind, value and level are read, so an expired hint gives 0 whatever
    // those still hold.
    if (engine->expireDisplayHint())
        return 0.0f;

    return engine->getDisplayHintKind() == 1 && engine->getDisplayHintValue() != -1 ? engine->getDisplayHintLevel() : 0.0f;
}

bool LoudnessVisualizationComponent::isDetectorEQVisible() const
{
    auto* engine = set.engine;

    if (engine == nullptr)
        return false;

    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_DETECTOR_EQ))
        return true;

    // The three hint tests compare parameter indices with the first and last of a run. They rely
    // on the detector EQ parameters standing next to each other in each enumeration: one added
    // outside its run would not open the strip.
    const auto f = engine->getFloatHint();
    if (f >= PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ && f <= PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM)
        return true;

    const auto i = engine->getIntHint();
    if (i >= PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE && i <= PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE)
        return true;

    const auto b = engine->getBoolHint();
    return b >= PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED && b <= PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED;
}

//==============================================================================
// Geometry.
juce::Rectangle<float> LoudnessVisualizationComponent::toComponentRect (juce::Rectangle<float> r) const
{
    // The namespace has to be spelled out, because inside the class the plain name finds this
    // member, which takes a single rectangle.
    return LoudnessPanelLayout::toComponentRect (r, static_cast<float> (loop.getTargetWidth()), static_cast<float> (loop.getTargetHeight()),
                                                 static_cast<float> (componentWidth.load()), static_cast<float> (componentHeight.load()),
                                                 true);
}

LoudnessPanelLayout::Modes LoudnessVisualizationComponent::getPanelModes() const
{
    auto* e = set.engine;

    // Without an engine the caller gets default modes instead of an error, and getPanelBounds
    // tests the engine again for itself.
    if (e == nullptr)
        return {};

    return resolveModes (e->getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE), e->getInt (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE),
                         e->getInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE), e->getInt (PLUGIN_PARAM_INT_RASTER_TYPE),
                         e->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE));
}

// Cuts the room for the axis labels off the given area: from the right edge in orientation 0,
// otherwise from the bottom. With the axis hidden the area comes back whole.
juce::Rectangle<float> LoudnessVisualizationComponent::getPlotArea (juce::Rectangle<float> area) const
{
    auto* e = set.engine;

    if (e == nullptr || ! e->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS))
        return area;

    // The min keeps the width from going negative: an area narrower than the labels ends up with
    // width 0, which hasArea then rejects.
    if (e->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0)
        return area.withWidth (area.getWidth() - std::min (area.getWidth(), labelTextWidth));

    // Room for two text lines and 12 units of padding: a font height of 14 takes 40.
    // renderDetectorEQ uses the same height for its label row.
    return area.withHeight (area.getHeight() - std::min (area.getHeight(), 2.0f * labelFont.getHeight() + 12.0f));
}

// Prefers the rectangle the last raster pass stored and works one out from the parameters when
// there is none, for instance before the first pass has run.
juce::Rectangle<float> LoudnessVisualizationComponent::getPanelBounds (int panel) const
{
    if (panel >= 0 && panel < 4)
    {
        // drawViews and layoutPanels write these rectangles under the same lock. It is released at
        // the end of this block, before the fallback is computed.
        const std::lock_guard<std::mutex> guard (panelLock);
        if (hasArea (panelRects[static_cast<size_t> (panel)]))
            return panelRects[static_cast<size_t> (panel)];
    }

    const auto modes = getPanelModes();

    // Index 1 stands for the range and labels shared by all panels. It has no column of its own,
    // so there is nothing to compute for it.
    if (panel == 1 || ! modes.exists (panel) || set.engine == nullptr)
        return {};

    const juce::Rectangle<float> visible (visibleX.load(), visibleY.load(), visibleW.load(), visibleH.load());
    // With a range per panel each column carries its own axis, so the label margin comes off every
    // column after the split. With a shared range it comes off once, before the split. Cutting at
    // the wrong stage would shift the columns against the painted ones.
    const auto perPanel = set.engine->getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
    const auto base = perPanel ? visible : getPlotArea (visible);

    if (! hasArea (base))
        return {};

    auto column = splitRectangle (base, modes.getPanelSlot (panel), juce::jmax (1, modes.countPanels (false)), false);
    return perPanel ? getPlotArea (column) : column;
}

// Hands out the shown values that updateDisplayRanges maintains, levels or deltas according to the
// raster type, so painters have to run after that method to see this frame's range.
LoudnessValueRange LoudnessVisualizationComponent::getPanelRange (bool withMargin, int panel) const
{
    auto* e = set.engine;
    const auto delta = e != nullptr && isDeltaRasterType (e->getInt (PLUGIN_PARAM_INT_RASTER_TYPE));
    const auto perPanel = e != nullptr && e->getBool (PLUGIN_PARAM_BOOL_RANGE_PER_PANEL);
    // Index 1 holds the union over all panels. It serves when ranges are shared and also for a
    // panel number outside 0 to 3, which keeps the array access in bounds.
    const auto index = static_cast<size_t> (perPanel && panel >= 0 && panel < 4 ? panel : 1);
    const auto range = delta ? panelDeltaShown[index] : panelShown[index];
    return withMargin ? LoudnessPanelLayout::withMargin (range) : range;
}

// The pair is half open, first channel and one past the last, and holds at least one channel even
// when the engine reports no outputs.
std::pair<int, int> LoudnessVisualizationComponent::getDisplayChannels (bool all) const
{
    auto* e = set.engine;
    const auto channels = e != nullptr ? juce::jmax (1, e->getNumOutputs()) : 1;
    const auto mode = e != nullptr ? e->getInt (PLUGIN_PARAM_INT_CHANNEL_MODE) : 0;

    if (all || mode == 0)
        return { 0, channels };

    if (mode == 1)
    {
        // The index is limited to the existing channels: index 5 with two outputs gives { 1, 2 }.
        const auto c = juce::jlimit (0, channels - 1, e->getInt (PLUGIN_PARAM_INT_CHANNEL_INDEX));
        return { c, c + 1 };
    }

    // Any other mode shows the first channel alone.
    return { 0, 1 };
}

void LoudnessVisualizationComponent::offerHoverReadout (juce::Rectangle<float> band, juce::Rectangle<float> clip, juce::Colour colour,
                                                        const juce::String& text)
{
    // The builder is set for this one hit test and cleared straight after it, so a later test
    // cannot pick up this text. The text is captured by value and does not depend on the caller's
    // string.
    readoutLineBuilder = [this, text] (const HoverHit&) { addOverlayLine (text); };

    if (hoverHitTest (band, 0, true, clip))
        hoverColour = colour;

    readoutLineBuilder = nullptr;
}

void LoudnessVisualizationComponent::rememberMousePosition (juce::Point<float> p)
{
    mouseX = p.x;
    mouseY = p.y;
}

void LoudnessVisualizationComponent::forgetMousePosition()
{
    // An infinite position means there is no pointer over the view. renderHistory tests for finite
    // coordinates and then skips its whole readout loop.
    mouseX = infinity;
    mouseY = infinity;
}

//==============================================================================
// Display ranges.
void LoudnessVisualizationComponent::updateDisplayRanges (LoudnessHistory& history)
{
    // Works in two stages. The first finds a level range and a delta range for each data source,
    // the second joins the sources each panel includes. Both stages pass their results through
    // updateDisplayRange, and the painters read the outcome through getPanelRange.
    auto* e = set.engine;

    if (e == nullptr)
        return;

    const auto rasterType = e->getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    const auto autoOn = e->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO);
    // Measured level ranges apply to raster types 1, 3 and 5. With auto on and another type, the
    // level range takes the parameter branch below, so the two flags are not simply autoOn.
    const auto loudnessAuto = autoOn && (rasterType == 1 || rasterType == 3 || rasterType == 5);
    const auto deltaAuto = autoOn && isDeltaRasterType (rasterType);
    const auto thresholdsShown = areThresholdsVisible();
    const auto type = e->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto peak = LoudnessParams::isPeakLoudnessType (type);
    // Unlinked types have one measurement per output and all of them are read; the other types are
    // read from channel 0.
    const auto channels = LoudnessParams::isUnlinkedLoudnessType (type) ? juce::jmax (1, e->getNumOutputs()) : 1;
    const auto modes = getPanelModes();
    const auto knee = e->getKneeWidth();
    // Upper fraction for all the percentile calls below; the lower one is 0.1 in each. Peak types
    // get the higher value, so less of their top end is left out.
    const auto highFraction = peak ? 0.99f : 0.95f;

    // Which data sources (0, 2, 3) each panel (0..3) includes.
    bool M[4][4] {};
    // Thresholds are drawn on these scales, so while they are visible every panel takes in its own
    // source and the shared row takes in 0 and 2, even if the modes alone would include nothing.
    if (thresholdsShown)
        M[1][0] = M[1][2] = M[0][0] = M[2][2] = M[3][3] = true;

    // Modes below 2 add nothing, 2 adds the panel's own source, 3 also adds y and 4 also adds z.
    // Each entry is repeated in row 1, which makes that row the union. For panel 2 in mode 3 this
    // sets sources 2 and 0 in rows 2 and 1.
    const auto include = [&M] (int panel, int mode, int own, int y, int z)
    {
        if (mode < 2)
            return;
        M[panel][own] = M[1][own] = true;
        if (mode == 3)
            M[panel][y] = M[1][y] = true;
        if (mode == 4)
            M[panel][z] = M[1][z] = true;
    };
    include (0, modes.mode[0], 0, 2, 3);
    include (2, modes.mode[2], 2, 0, 3);
    include (3, modes.mode[3], 3, 0, 2);

    const auto sourceMin = e->getSourceMin (type);
    const auto sourceMax = e->getFloat (peak ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
    const auto targetMin = e->getFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS);
    // Holds the maximum at or above the minimum, so the target range cannot turn inside out when
    // the two parameters cross.
    const auto targetMax = std::max (e->getFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), targetMin);
    const auto dynamics = e->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    const auto threshold = e->getFloat (peak ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);

    // Index 1 is left out because it is the combined panel and not a data source.
    for (const int k : { 0, 2, 3 })
    {
        LoudnessValueRange r { plusInf, -plusInf };

        if (loudnessAuto)
        {
            // Row 1 tells whether any panel needs this source. The type test keeps out type values
            // for which the histograms have no entry.
            if (M[1][k] && type < LoudnessHistograms::numTypes)
                for (int c = 0; c < channels; ++c)
                    history.levelSet.getPercentileRange (c, type, k, r.low, r.high, 0.1f, highFraction);

            if (thresholdsShown)
            {
                if (dynamics == 0)
                {
                    // For dynamics type 0 the source range gets half a knee at each end, while
                    // sources 2 and 3 take the plain target range. With source limits of -40 and
                    // -10 and a knee of 6, the range must reach from -43 to -7.
                    const auto lo = k == 0 ? sourceMin - knee * 0.5f : targetMin;
                    const auto hi = k == 0 ? sourceMax + knee * 0.5f : targetMax;
                    r = { std::min (r.low, lo), std::max (r.high, hi) };
                }
                else if (dynamics >= 1 && dynamics <= 5)
                    r = { std::min (r.low, threshold - knee * 0.5f), std::max (r.high, threshold + knee * 0.5f) };
            }

            r = widenMeasuredRange (r);
        }
        else
        {
            // Reached with auto off, or with auto on and a raster type other than 1, 3 or 5.
            // Without thresholds r is still empty here, and the next statement then yields exactly
            // the two parameters.
            if (autoOn && thresholdsShown)
                r = { std::min (sourceMin - knee, targetMin - knee), std::max (sourceMax + knee, targetMax + knee) };
            r = { std::min (r.low, e->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN)), std::max (r.high, e->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX)) };
        }

        // Nothing measured yet: the range stays as it was.
        const auto i = static_cast<size_t> (k);
        if (std::isfinite (r.low) && std::isfinite (r.high))
            updateDisplayRange (sourceShown[i], sourceTarget[i], false, r.low, r.high, sourceTimes[i]);

        // Source 0 is what the deltas are measured against, so it gets no delta range. The panel
        // loop skips it for the same reason.
        if (k == 0)
            continue;

        LoudnessValueRange d { plusInf, -plusInf };

        if (deltaAuto)
        {
            // Puts the zero line into the range. It also makes the range finite, so with nothing
            // measured the steps below turn 0 to 0 into -4 to 4.
            if (M[0][0])
                d = { 0.0f, 0.0f };

            if (M[1][k] && type < LoudnessHistograms::numTypes)
                for (int c = 0; c < channels; ++c)
                    history.gainSet.getPercentileRange (c, type, k, d.low, d.high, 0.1f, highFraction);

            if (std::isfinite (d.low) && std::isfinite (d.high))
            {
                // Makes the range symmetric around zero, because renderHistory draws deltas from a
                // base line in the middle of the plot. For -2 to 8 the span is 10 and w is 8,
                // growth adds 1, and the result is -9 to 9.
                auto span = d.high - d.low;
                float w;
                if (span < 1.0f)
                {
                    // A very narrow range is first treated as one unit wider. For 0.2 to 0.6 the
                    // span becomes 1.4 and w is 1.1, raised to 3; growth adds 0.8 and the result
                    // is -3.8 to 3.8.
                    span += 1.0f;
                    w = std::max (std::abs (d.high + 0.5f), std::abs (d.low - 0.5f));
                }
                else
                    w = std::max (std::abs (d.high), std::abs (d.low));
                w = std::max (w, 3.0f);
                d = { -w, w };
                const auto grow = span < 3.0f ? (3.0f - span) * 0.5f : span * 0.1f;
                d = { d.low - grow, d.high + grow };
            }
        }
        else
            d = { e->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MIN), e->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MAX) };

        // The flag passed on tells a delta range (true) from a level range (false).
        if (std::isfinite (d.low) && std::isfinite (d.high))
            updateDisplayRange (deltaShown[i], deltaTarget[i], true, d.low, d.high, deltaTimes[i]);
    }

    // The sidechain companion curve shares the history panels' scale, so its levels widen them too.
    LoudnessValueRange companionRange { plusInf, -plusInf };
    // The same two switches decide in drawViews whether the companion is painted, so the range is
    // not widened for a curve that is not drawn.
    const auto companionShown = e->getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) && e->getBool (PLUGIN_PARAM_BOOL_SIDECHAIN);

    // Companion data of another loudness type is passed over here, as renderHistory passes it over
    // when it picks the ring.
    if (loudnessAuto && companionShown && history.companion != nullptr && history.companion->type == type
        && type < LoudnessHistograms::numTypes)
    {
        for (int c = 0; c < channels; ++c)
            history.companion->histograms.getPercentileRange (c, type, MEASUREMENT_TYPE_SOURCE, companionRange.low,
                                                              companionRange.high, 0.1f, highFraction);
        companionRange = widenMeasuredRange (companionRange);
    }

    // Raster types 3 and 4 draw histories, 5 and 6 a histogram beside a history, and 1 and 2
    // histograms alone. The companion appears in histories, so it affects these four.
    const auto historyType = rasterType >= 3 && rasterType <= 6;
    const bool panelExists[4] { modes.exists (0), modes.exists (0) || modes.exists (2) || modes.exists (3), modes.exists (2),
                                modes.exists (3) };

    // Has to follow the loop above, since it reads the shown source ranges which that loop has
    // just updated.
    for (int p = 0; p < 4; ++p)
    {
        LoudnessValueRange r { plusInf, -plusInf }, d { plusInf, -plusInf };

        if (historyType && panelExists[p] && std::isfinite (companionRange.low) && std::isfinite (companionRange.high))
            r = companionRange;

        for (const int k : { 0, 2, 3 })
        {
            if (! M[p][k])
                continue;

            const auto& s = sourceShown[static_cast<size_t> (k)];
            r = { std::min (r.low, s.low), std::max (r.high, s.high) };

            if (k != 0)
            {
                // Source 0 adds no delta range, so a panel that includes nothing else leaves d
                // empty and gets the delta parameters below.
                const auto& ds = deltaShown[static_cast<size_t> (k)];
                d = { std::min (d.low, ds.low), std::max (d.high, ds.high) };
            }
        }

        if (autoOn && std::isfinite (r.high))
        {
            // Keeps the automatic range within 90 of its upper end, so one very low value cannot
            // squeeze the rest: -130 to -10 becomes -100 to -10.
            r.low = std::max (r.low, r.high - 90.0f);
            if (r.high < -120.0f)
            {
                // For near silence the axis is held at a fixed place: -300 to -150 first becomes
                // -240 to -150, and then -210 to -120.
                r.high = -120.0f;
                r.low = std::max (r.low, -210.0f);
            }
        }

        // A panel that includes nothing follows the parameters, so that it still has an axis.
        if (! std::isfinite (r.low) || ! std::isfinite (r.high))
            r = { e->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), e->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX) };
        if (! std::isfinite (d.low) || ! std::isfinite (d.high))
            d = { e->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MIN), e->getFloat (PLUGIN_PARAM_FLOAT_DELTA_MAX) };

        const auto i = static_cast<size_t> (p);
        // Both kinds of range are updated whatever the raster type is, so getPanelRange finds
        // either one up to date after a switch.
        updateDisplayRange (panelShown[i], panelTarget[i], false, r.low, r.high, panelTimes[i]);
        updateDisplayRange (panelDeltaShown[i], panelDeltaTarget[i], true, d.low, d.high, panelDeltaTimes[i]);
    }
}

//==============================================================================
// The raster pass.
void LoudnessVisualizationComponent::addStatusLines (Loudness& e)
{
    // Output type 1 and the bypass switch give the same text. The tests are independent, so the
    // switch together with output type 2 adds both lines.
    if (e.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE) == 1 || e.getBool (PLUGIN_PARAM_BOOL_BYPASS))
        addOverlayText (1, "bypassed");
    if (e.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE) == 2)
        addOverlayText (1, "delta");

    if (e.getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK))
        addOverlayText (1, e.getVibePhase() < 0.0f ? "vibe check: attack phase" : "vibe check: release phase");

    const auto monitor = e.getInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE);
    if (monitor != 0)
        addOverlayText (1, juce::String ("detector EQ: ") + LoudnessParams::getMonitorModeName (monitor));

    addParameterContextLine (e);

    const auto* processor = set.processor != nullptr ? set.processor : e.getProcessor();
    // The fill text makes sense only where the user waits for sound in real time, so capture runs
    // and offline rendering leave it out. Without any processor the run counts as real time.
    const auto realtime = ! loop.isCaptureRun() && (processor == nullptr || ! processor->isNonRealtime());
    addOverlayText (2, getBufferFillText (e.getLatencySamples(), e.getInputAvailable() + e.getBlockSizeSamples(), e.getSampleRate(), realtime));
}

// Speaks up only if at least 0.4 s are filled and at least 0.4 s are still missing, which rules
// out any latency below 0.8 s. At 48000 Hz the limit is 19200 samples: latency 96000 with 24000
// filled gives "buffer 25.00% ...", while 90000 filled leaves 6000 missing and gives an empty
// string.
juce::String LoudnessVisualizationComponent::getBufferFillText (int latency, int filled, double sampleRate, bool realtime)
{
    // While a long look-ahead fills, the output is still silent: say how far it is.
    if (latency == 0 || ! realtime || std::min (std::max (0, latency - filled), filled) < static_cast<int> (sampleRate * 0.4))
        return {};

    // The early return has excluded a latency of 0, so the division is defined. The line break in
    // the format is trimmed off again below.
    char line[255] {};
    std::snprintf (line, sizeof (line), "buffer %.2f%% ...\n", static_cast<double> (filled) / static_cast<double> (latency) * 100.0);
    return juce::String (line).trimEnd();
}

void LoudnessVisualizationComponent::addParameterContextLine (Loudness& e)
{
    const auto hint = e.getFloatHint();

    if (hint == -1 || ! e.getBool (PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT))
        return;

    const auto type = e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // The automatic type is neither peak nor loudness by itself, so the type actually measured
    // decides which set of parameters is read.
    const auto peak = LoudnessParams::isPeakLoudnessType (type == LOUDNESS_TYPE_AUTO ? e.getMeasurementType() : type);
    const auto sMin = e.getSourceMin (type);
    const auto sMax = e.getFloat (peak ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
    const auto tMin = e.getFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS);
    const auto tMax = e.getFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS);
    // Both spans have a floor of 0.001, which avoids a division by zero when a range is closed. A
    // source span of 30 over a target span of 10 gives 3.00.
    const auto ratio = std::max (sMax - sMin, 0.001f) / std::max (tMax - tMin, 0.001f);
    char line[255] {};

    const auto in = [hint] (std::initializer_list<int> list) { return std::find (list.begin(), list.end(), hint) != list.end(); };

    // These are plain indices of float parameters and have to follow the parameter enumeration:
    // after a reordering, the wrong line would appear for a control. A hint found in no list
    // leaves the line empty.
    if (in ({ 29, 30, 33, 34, 98, 99 }))
        std::snprintf (line, sizeof (line), "source [avg: %.02f, rng: %.02f, ratio: %.02f]\n", (sMin + sMax) / 2, sMax - sMin, ratio);
    else if (in ({ 31, 32, 35, 36, 107, 108, 109, 110 }))
        std::snprintf (line, sizeof (line), "target [avg: %.02f, rng: %.02f, ratio: %.02f]\n", (tMin + tMax) / 2, tMax - tMin, ratio);
    else if (in ({ 85, 86 }))
        std::snprintf (line, sizeof (line), "threshold [%.02f]\n",
                       e.getFloat (peak ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS));

    addOverlayText (2, juce::String (line).trimEnd());
}

// Hands out records in the order of the calls within a frame, so a plot meets its own earlier
// record as long as the order stays the same. Growing the list may move the records, so a
// reference is to be used up before the next call.
LoudnessPlotRecord& LoudnessVisualizationComponent::nextFrameRecord()
{
    if (usedFrameRecords >= frameRecords.size())
        frameRecords.emplace_back();

    return frameRecords[usedFrameRecords++];
}

// Painters call this while the history is locked, and the drawing itself waits for
// drawQueuedRasterQuads. The negated comparison also turns away a bucket count that is NaN.
void LoudnessVisualizationComponent::queueRasterQuad (const LoudnessRasterDrawSpec& spec)
{
    // What the loop would refuse takes no row there either: left out here.
    if ((spec.hasData && spec.bucketData == nullptr)
        || ! (spec.bucketCount >= 0.0f) || spec.bucketCount > static_cast<float> (loop.getTargetWidth()))
        return;

    // The texels are copied: the records they come from may move before the queue is drawn.
    queuedTexelStarts.push_back (queuedTexels.size());

    // Each bucket has four floats, so 300 buckets append 1200. The start was noted above even for
    // a quad without data, which keeps quads and starts at matching indices.
    if (spec.hasData)
        queuedTexels.insert (queuedTexels.end(), spec.bucketData,
                             spec.bucketData + static_cast<std::size_t> (static_cast<int> (spec.bucketCount)) * 4);

    queuedQuads.push_back (spec);
    // The painter's pointer may be stale by the time of the draw, so it is dropped here and set
    // anew from the copied texels.
    queuedQuads.back().bucketData = nullptr;
}

void LoudnessVisualizationComponent::drawQueuedRasterQuads()
{
    // Quads are drawn in the order they were queued, so what a painter queues later lies on top.
    for (std::size_t i = 0; i < queuedQuads.size(); ++i)
    {
        auto spec = queuedQuads[i];

        // A draw without texels still takes its row, as it would have.
        static constexpr float noTexels[4] {};

        // The pointer is formed only now, when queuedTexels has stopped growing and can no longer
        // move. A quad with data but no buckets may find the list empty and then gets the
        // placeholder instead of null.
        if (spec.hasData)
            spec.bucketData = queuedTexels.empty() ? noTexels : queuedTexels.data() + queuedTexelStarts[i];

        loop.drawRasterQuad (spec);
    }

    queuedQuads.clear();
    queuedTexelStarts.clear();
    queuedTexels.clear();
}

void LoudnessVisualizationComponent::drawViews (Loudness& e)
{
    const auto tw = static_cast<float> (loop.getTargetWidth()), th = static_cast<float> (loop.getTargetHeight());
    const auto cw = static_cast<float> (componentWidth.load()), ch = static_cast<float> (componentHeight.load());

    // Per-frame records: as many as the last frame used; a new count restarts the shared scale.
    if (frameRecords.size() != usedFrameRecords)
    {
        // nextFrameRecord can only lengthen the list, so a mismatch means the last frame used
        // fewer records. The remaining ones may now stand for other plots, and their old maxima
        // would hold the common histogram scale too high.
        frameRecords.resize (usedFrameRecords);
        for (auto& r : frameRecords)
            r.binMax = 0.0f;
    }
    // All per-frame lists are emptied ahead of the early return below, so a view without area
    // keeps no labels or quads from the frame before.
    usedFrameRecords = 0;
    queuedQuads.clear();
    queuedTexelStarts.clear();
    queuedTexels.clear();
    axisRecords.clear();
    labelRecords.clear();

    addStatusLines (e);

    // The visible area is kept in component units. From here on the painters work in target
    // pixels, and toComponentRect leads back.
    plotArea = toTargetRect ({ visibleX.load(), visibleY.load(), visibleW.load(), visibleH.load() }, tw, th, cw, ch);
    currentPlot = plotArea;
    plotCache.beginFrame();
    {
        // Clears the rectangles of all panels, so one that is no longer shown does not keep its
        // old place. Until layoutPanels stores new ones, getPanelBounds computes its answer.
        const std::lock_guard<std::mutex> guard (panelLock);
        panelRects = {};
    }

    if (! hasArea (plotArea) || tw <= 0.0f || th <= 0.0f)
        return;

    const auto rasterType = e.getInt (PLUGIN_PARAM_INT_RASTER_TYPE);

    {
        // Both accesses last until the end of this block. Whatever needs the history or the
        // snapshots has to happen inside it.
        const PluginLocked<LoudnessHistory>::Access history (e.getHistory());
        const PluginLocked<LoudnessSnapshots>::Access snapshots (e.getSnapshots());

        // Comes before the ranges and the painters, so that the whole frame works on one state of
        // the measurements.
        history->measurements.deliver();

        // Holds plain pointers to the two locked objects and is therefore declared inside the
        // block, where it cannot outlive the locks.
        LoudnessRenderContext context;
        context.history = &*history;
        context.snapshots = &*snapshots;
        context.delta = isDeltaRasterType (rasterType);
        context.loudnessType = e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

        // The painters take their scale from these ranges, so they have to be settled before
        // layoutPanels runs.
        updateDisplayRanges (*history);
        addPanelLabels (plotArea, 1);
        stripsBase = plotArea;
        currentPlot = plotArea;

        const auto channels = juce::jmax (1, e.getNumOutputs());
        // Unlinked types get one row per output, all others a single row.
        const auto rows = LoudnessParams::isUnlinkedLoudnessType (context.loudnessType) ? channels : 1;
        const auto modes = getPanelModes();
        multiplePanels = modes.countPanels (context.delta) > 1;
        const auto companion = e.getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION) && e.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN);

        // These are the raster types that contain a histogram. renderHistogram reads the live
        // buckets filled here, which types 3 and 4 do not need.
        if (rasterType == 1 || rasterType == 2 || rasterType == 5 || rasterType == 6)
            refreshSnapshotViews (context, rows);

        layoutPanels (context, rows, companion, modes, rasterType);
    }

    // The audio thread takes the history lock every block: the frame's GL work runs after it.
    drawQueuedRasterQuads();
    // Closes the frame opened by beginFrame. It has to follow the painters, which fetch their
    // history records from the cache during the layout.
    plotCache.purge();
    currentPlot = plotArea;
}

// Gives the strips their space first and splits the rest among the panels. Painters take their
// area from currentPlot and not from an argument, so it has to be set before each of them is
// called.
void LoudnessVisualizationComponent::layoutPanels (LoudnessRenderContext& context, int rows, bool companion,
                                                   const LoudnessPanelLayout::Modes& modes, int rasterType)
{
    auto& e = *set.engine;
    const auto base = currentPlot;

    // 1.-2. Strips, never beside delta panels.
    auto rest = base;
    if (! context.delta)
    {
        const auto dynamics = e.getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
        // Every dynamics type except 0 asks for the transfer strip by itself; type 0 needs the
        // switch. placeStrips has the last word, and a strip without area is not painted.
        const auto transferWanted = dynamics != 0 || e.getBool (PLUGIN_PARAM_BOOL_SHOW_TRANSFER);
        const auto strips = placeStrips (base, transferWanted, isDetectorEQVisible());

        if (hasArea (strips.transfer))
        {
            currentPlot = strips.transfer;
            renderTransferFunction();
        }
        if (hasArea (strips.detectorEQ))
        {
            currentPlot = strips.detectorEQ;
            renderDetectorEQ();
        }
        rest = strips.rest;
    }

    // 3. Captions.
    context.captions = { "source", nullptr, "target", "output" };
    // Captions are looked up by measurement type. Slot 1 stays null because no panel has that
    // number.
    if (context.delta)
        context.captions = { "source - source", nullptr, "target - source", "output - source" };

    // 4.-5. Panels in equal columns.
    const auto count = modes.countPanels (context.delta);
    int column = 0;

    for (const int panel : { 0, 2, 3 })
    {
        // Skipped before the column counter moves, so the panels close up. If 0 and 3 are the ones
        // shown, count is 2 and panel 3 takes column 1.
        if (! modes.exists (panel) || (context.delta && panel == 0))
            continue;

        auto rect = splitRectangle (rest, column++, count, false);
        context.measurementType = panel;
        addPanelLabels (rect, panel);
        {
            // Stored in component units, the form in which getPanelBounds returns it.
            const std::lock_guard<std::mutex> guard (panelLock);
            panelRects[static_cast<size_t> (panel)] = toComponentRect (rect);
        }

        // Other raster types keep their labels and stored rectangles but get neither plots nor
        // thresholds.
        if (rasterType < 1 || rasterType > 6)
            continue;

        // With several panels the reference spans the full width of the plot instead of one
        // column. It ends up as the outer rectangle of each quad.
        const auto reference = multiplePanels ? juce::Rectangle<float> (stripsBase.getX(), rect.getY(), stripsBase.getWidth(), rect.getHeight())
                                              : rect;
        const auto mode = modes.mode[static_cast<size_t> (panel)];
        const auto vertical = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;

        if (rasterType <= 4)
            paintPanel (context, panel, mode, rasterType, rows, companion, rect, reference);
        else
        {
            // Type 5 becomes kinds 1 and 3, type 6 kinds 2 and 4: a histogram in the first half of
            // the panel and a history in the second.
            const auto histogramKind = rasterType == 5 ? 1 : 2;
            paintPanel (context, panel, mode, histogramKind, rows, companion, splitRectangle (rect, 0, 2, vertical), reference);
            paintPanel (context, panel, mode, histogramKind + 2, rows, companion, splitRectangle (rect, 1, 2, vertical), reference);
        }

        // paintPanel leaves currentPlot on the rectangle it was given, which is half a panel for
        // types 5 and 6. The thresholds belong on the whole panel.
        currentPlot = rect;
        thresholds.drawThreshold (*context.history, panel == 0 ? 0 : 2, context.delta, 0);
    }
}

void LoudnessVisualizationComponent::paintPanel (LoudnessRenderContext& context, int panel, int mode, int kind, int rows,
                                                 bool companion, juce::Rectangle<float> panelRect, juce::Rectangle<float> reference)
{
    const auto vertical = set.engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    // A negative result means that nothing is painted underneath.
    const auto under = getUnderlayPanel (panel, mode);
    // The rectangle may be one half of a panel, while the reference covers the panel's full
    // height, so the vertical extent is taken over from the part being painted.
    reference = reference.withY (panelRect.getY()).withHeight (panelRect.getHeight());

    for (int r = 0; r < rows; ++r)
    {
        currentPlot = splitRectangle (panelRect, r, rows, vertical);

        if (kind == 1 || kind == 2)
        {
            // Two rows grow away from their common border, the first ending on it and the second
            // starting from it. Any other number of rows is centred.
            const auto alignment = rows == 2 ? (r == 0 ? farEdge : nearEdge) : centred;
            // The underlay is queued first, which leaves the panel's own data on top.
            if (under >= 0)
                renderHistogram (context, r, under, alignment, reference, false);
            renderHistogram (context, r, panel, alignment, reference, false);
        }
        else
        {
            if (under >= 0)
                renderHistory (context, r, under, reference, false);
            renderHistory (context, r, panel, reference, false);
            // The companion comes last and so lies over both histories. Its type argument of 0
            // selects the colour, while the data comes from the companion's own rings.
            if (companion)
                renderHistory (context, r, 0, reference, true);
        }
    }

    currentPlot = panelRect;
}

void LoudnessVisualizationComponent::refreshSnapshotViews (LoudnessRenderContext& context, int rows)
{
    // Copies the live histograms into float buckets for renderHistogram and uses the same buckets
    // to fill snapshots that are waiting for data.
    auto& snapshots = *context.snapshots;
    const auto& histograms = context.delta ? context.history->gainSet : context.history->levelSet;
    const auto type = context.loudnessType;

    for (int m = 0; m < 4; ++m)
    {
        auto& live = liveBuckets[static_cast<size_t> (m)];
        // The list grows with the rows but is not cut back, so the rest of the method touches just
        // the first rows entries.
        if (static_cast<int> (live.size()) < rows)
            live.resize (static_cast<size_t> (rows));

        for (int c = 0; c < rows; ++c)
        {
            auto& buckets = live[static_cast<size_t> (c)];
            // Linked types have their data at channel 0, so every row reads from there.
            const auto channel = LoudnessParams::isChannelLinked (type) ? 0 : c;

            if (type >= LoudnessHistograms::numTypes || ! histograms.isEnabled (type, m))
            {
                // Empty buckets tell renderHistogram that there are no counts, so values of a type
                // used earlier cannot show through.
                buckets.clear();
                continue;
            }

            const auto& histogram = histograms.getHistogram (channel, type, m);
            buckets.resize (static_cast<size_t> (histogram.getNumBins()));
            for (int k = 0; k < histogram.getNumBins(); ++k)
                buckets[static_cast<size_t> (k)] = static_cast<float> (histogram.getBin (k));

            // A pending snapshot is passed over while its histogram has no buckets, so it is not
            // filled with an empty one.
            if (c < snapshots.getChannelCount() && snapshots.isPending (m, c) && ! buckets.empty())
                snapshots.setChannelBuckets (m, c, static_cast<int> (buckets.size()), buckets.data(), true);
        }
    }
}

//==============================================================================
// Histories.
void LoudnessVisualizationComponent::renderHistory (LoudnessRenderContext& context, int channel, int type,
                                                    juce::Rectangle<float> reference, bool companion)
{
    auto& e = *set.engine;
    auto& history = *context.history;

    // The source has no delta against itself. A window below 1 is turned away as well, because the
    // window length is a divisor further down.
    if ((context.delta && type == 0) || history.getWindow() < 1 || ! hasArea (currentPlot))
        return;

    const auto lt = context.loudnessType;
    const LoudnessMeasurementRings::Ring* ring = nullptr;
    const auto row = LoudnessParams::isChannelLinked (lt) ? 0 : channel;

    // Three origins for the ring: the companion's own, the level rings by type, or one of the two
    // gain rings. If none fits, the pointer stays null and nothing is drawn.
    if (companion)
    {
        if (history.companion != nullptr && history.companion->type == lt)
            ring = history.companion->rings[0].getRing (row);
    }
    else if (! context.delta)
    {
        // The type indexes an array here, so values outside the measured types must not get
        // through.
        if (lt >= 0 && lt < LoudnessHistory::numTypes)
            ring = history.rings[static_cast<size_t> (type)][static_cast<size_t> (lt)].getRing (row);
    }
    else if (type == 2)
        ring = history.targetGainRings.getRing (row);
    else if (type == 3)
        ring = history.outputGainRings.getRing (row);

    const auto* values = ringValues (ring);
    if (values == nullptr)
        return;

    const auto n = history.getWindow();
    const auto vertical = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    const auto L = vertical ? currentPlot.getHeight() : currentPlot.getWidth();
    // The time axis runs along the height in orientation 1 and along the width otherwise. The
    // geometry turns that length, the bucket size and the window into a number of columns.
    const auto g = LoudnessHistoryGeometry::compute (L, e.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), n);
    // The range follows the panel and not the type drawn, so an underlay and the companion share
    // the scale of the panel they lie in.
    const auto range = getPanelRange (true, context.measurementType);
    const auto span = range.high - range.low;

    // A zero-length plot, or a range without a span, draws nothing.
    if (g.columns < 1 || ! (span > 0.0f) || ! std::isfinite (span))
        return;

    // Unlike the frame records, a history record is found by its key and keeps its columns between
    // frames. Everything that selects other data has to be part of the key.
    LoudnessPlotKey key;
    key.channel = channel;
    key.measurementType = type;
    key.delta = context.delta ? 1 : 0;
    key.loudnessType = lt;
    key.companion = companion ? 1 : 0;
    auto& record = plotCache.use (key);
    record.measurementType = type;

    const auto pushed = static_cast<std::uint64_t> (std::max<std::int64_t> (ring->pushed, 0));
    auto changed = record.update (*values, pushed, n, g.columns, LoudnessParams::isPeakLoudnessType (lt), lt);
    // If the raster buffer has been renewed since this record was last sent, the texels have to go
    // out again even without new values.
    changed = changed || record.generation != loop.getRasterBufferGeneration();

    // Time since the newest value, in the history's own clock, and one value's duration.
    const auto rate = std::max (1.0, static_cast<double> (e.getSampleRate()));
    const auto sinceNewest = (history.measurements.getDisplayTime() - history.newestValueStamp) / rate * 1000.0;
    // With a history of 480000 samples at 48000 Hz and 1000 values, each value stands for 10 ms.
    const auto msPerValue = static_cast<double> (e.getHistoryLengthSamples()) / rate * 1000.0 / n;
    // The shift is a fraction of the drawn length. It moves the picture between two columns, so
    // the history scrolls smoothly instead of jumping with each new value.
    const auto shift = computeHistoryShift (g, n, record.getOpenFill(), sinceNewest, msPerValue);

    const auto m = g.columns;
    // Levels rise from the lower edge, deltas go up or down from the middle. A hidden column gets
    // the same number for value and base, so its bar has no length.
    const auto base = context.delta ? 0.5f : 0.0f;
    const auto hidden = context.delta ? 0.5f : -100.0f;
    auto& vertices = record.vertices;
    vertices.resize (static_cast<size_t> (m) * 4);
    const auto first = static_cast<int> (record.columnRing.size()) - m; // columns missing at the start stay hidden

    for (int i = 0; i < m; ++i)
    {
        const auto k = i - first;
        const auto v = k >= 0 ? record.columnRing[static_cast<size_t> (k)] : LoudnessPlotRecord::minusInfinity;
        auto* out = vertices.data() + static_cast<size_t> (i) * 4;
        out[0] = static_cast<float> (i);
        out[3] = 1.0f;

        if (std::isfinite (v))
        {
            // Maps the range to 0 to 1: with -60 to 0, a value of -15 becomes 0.75. The limits are
            // far outside that span, so a value beyond the range keeps its place past the edge
            // instead of sticking to it.
            out[1] = juce::jlimit (-100.0f, 100.0f, (v - range.low) / span);
            out[2] = base;
        }
        else
            out[1] = out[2] = hidden;
    }

    auto* manager = e.getLookAndFeelManager();
    const auto layer = manager != nullptr ? manager->getColour (type) : juce::Colours::white;
    const auto soft = adjusted (layer, 0.65f, 1.2f, 0.95f);
    // The drawn rectangle follows the start and length from the geometry along the time axis,
    // while the inner rectangle of the quad stays on the plot itself.
    const auto drawn = vertical ? currentPlot.withY (currentPlot.getY() + g.drawnStart).withHeight (g.drawnLength)
                                : currentPlot.withX (currentPlot.getX() + g.drawnStart).withWidth (g.drawnLength);

    LoudnessRasterDrawSpec spec;
    spec.rectOverscan = drawn;
    spec.rectInner = currentPlot;
    spec.rectOuter = reference;
    spec.colour = (companion ? soft : layer).getARGB();
    spec.bucketCount = static_cast<float> (m);
    spec.bucketOffset = shift;
    // The pointer has to hold only until queueRasterQuad returns, since that copies the texels
    // when there are any to send.
    spec.bucketData = vertices.data();
    spec.rotate = vertical;
    spec.upright = false;
    spec.noFill = companion;
    spec.hasData = changed;
    spec.traceDot = ! context.delta && ! companion;
    spec.shaderZScale = companion ? 0.6f : 1.0f;
    queueRasterQuad (spec);
    // Noted after queueing, so the next frame does not send unchanged texels again.
    record.generation = loop.getRasterBufferGeneration();

    // Hover readouts per column.
    const auto lx = mouseX.load(), ly = mouseY.load();
    if (! e.getBool (PLUGIN_PARAM_BOOL_MILK_MODE) && ! loop.isCaptureRun() && std::isfinite (lx) && std::isfinite (ly))
    {
        const auto colW = g.drawnLength / static_cast<float> (m);
        const auto valueLength = vertical ? drawn.getWidth() : drawn.getHeight();
        const auto valueStart = vertical ? drawn.getX() : drawn.getY();
        const auto timeStart = vertical ? drawn.getY() : drawn.getX();
        const juce::String caption = companion ? "main" : juce::String (context.captions[static_cast<size_t> (juce::jlimit (0, 3, type))]);
        const auto units = juce::String (LoudnessParams::getLoudnessTypeUnitsStrRelative (lt, context.delta));

        for (int i = 0; i < m; ++i)
        {
            const auto k = i - first;
            const auto v = k >= 0 ? record.columnRing[static_cast<size_t> (k)] : LoudnessPlotRecord::minusInfinity;
            if (! std::isfinite (v))
                continue;

            const auto u = (v - range.low) / span;
            // The hit areas are shifted by the same amount as the picture, so the readout matches
            // the column seen under the pointer.
            const auto t0 = timeStart + (static_cast<float> (i) + 0.5f) * colW - shift * g.drawnLength - colW * 0.5f;
            float y0, len;
            if (! context.delta)
                y0 = valueStart, len = u * valueLength;
            else if (u > 0.5f)
                y0 = valueStart + 0.5f * valueLength, len = (u - 0.5f) * valueLength;
            else
                y0 = valueStart + u * valueLength, len = (1.0f - u) * valueLength;

            const auto element = vertical ? juce::Rectangle<float> (y0, t0, len, colW) : juce::Rectangle<float> (t0, y0, colW, len);
            readoutLineBuilder = [this, caption, v, units] (const HoverHit&) { addOverlayLine (caption + ": " + juce::String (v, 2) + units); };
            const auto hit = hoverHitTest (element, vertical ? 2 : 3, true, currentPlot);
            readoutLineBuilder = nullptr;
            // The first column hit supplies the readout, so a plot adds at most one line.
            if (hit)
                break;
        }
    }

    // Markers at the held peak (and, for deltas, the held minimum).
    if (e.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK) && ! companion)
    {
        const auto valueLength = vertical ? drawn.getWidth() : drawn.getHeight();
        // Half a pixel as a fraction of the value axis: 0.0025 for 200 pixels. Taken both up and
        // down, it gives a marker one pixel thick.
        const auto d = valueLength > 1.0f ? 0.5f / valueLength : 0.5f;

        // For levels the second entry is infinite, so the finite test drops it and only the peak
        // is marked.
        for (const auto held : { ring->maximum, context.delta ? ring->minimum : plusInf })
        {
            if (! std::isfinite (held))
                continue;

            // A held value outside the visible range is marked at the edge of the plot.
            const auto u = juce::jlimit (0.0f, 1.0f, (juce::jlimit (range.low, range.high, held) - range.low) / span);
            auto& marker = nextFrameRecord();
            // Markers use the same record list as the histograms, and a leftover maximum would
            // enter the common scale.
            marker.binMax = 0.0f;
            marker.vertices.resize (static_cast<size_t> (m) * 4);
            for (int i = 0; i < m; ++i)
            {
                auto* out = marker.vertices.data() + static_cast<size_t> (i) * 4;
                out[0] = static_cast<float> (i);
                out[1] = std::min (1.0f, u + d);
                out[2] = std::max (0.0f, u - d);
                out[3] = 1.0f;
            }

            // Starts from the history's quad and replaces what must not carry over. In particular
            // the offset goes to 0, because a marker stands still while the history scrolls.
            auto markerSpec = spec;
            markerSpec.colour = soft.getARGB();
            markerSpec.bucketData = marker.vertices.data();
            markerSpec.hasData = true;
            markerSpec.bucketOffset = 0.0f;
            markerSpec.traceDot = false;
            markerSpec.shaderZScale = 1.0f;
            queueRasterQuad (markerSpec);
        }
    }
}

//==============================================================================
// Histograms.
void LoudnessVisualizationComponent::renderHistogram (LoudnessRenderContext& context, int channel, int type, int alignment,
                                                      juce::Rectangle<float> reference, bool)
{
    auto& e = *set.engine;

    // The type indexes the arrays below, so it is held to 0 to 3.
    if ((context.delta && type == 0) || ! hasArea (currentPlot) || type < 0 || type > 3)
        return;

    const auto vertical = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    const auto V = vertical ? currentPlot.getWidth() : currentPlot.getHeight();
    const auto bucket = e.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE);
    // One bin per bucket size along the value axis: 300 pixels with a bucket size of 2 give 150
    // bins. A size of 0 or less counts as 1. The upper limit is the target width, beyond which
    // queueRasterQuad would drop the quad.
    const auto bins = juce::jlimit (1, juce::jmax (1, loop.getTargetWidth()),
                                    static_cast<int> (std::ceil (V / (bucket > 0.0f ? bucket : 1.0f))));
    const auto range = getPanelRange (true, context.measurementType);
    auto* manager = e.getLookAndFeelManager();
    const auto layer = manager != nullptr ? manager->getColour (type) : juce::Colours::white;
    const auto& histogramSet = context.delta ? context.history->gainSet : context.history->levelSet;
    const auto B = histogramSet.getBinCount();

    // The stored snapshot underneath, in a lighter colour.
    if (type != 1)
    {
        // The zero in slot 1 is a filler in all three tables and is not read, since type 1 is
        // excluded just above.
        const int enable[4] { PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, 0, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT };
        const int show[4] { PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, 0, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_TRG, PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT };
        const int fill[4] { PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC, 0, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_TRG, PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_OUT };
        const auto t = static_cast<size_t> (type);

        if (e.getBool (enable[t]) && e.getBool (show[t]))
        {
            const auto filled = e.getBool (fill[t]);
            const auto* stored = context.snapshots->getChannelBuckets (type, channel);
            auto& record = nextFrameRecord();
            record.measurementType = type;
            drawHistogramView (context, record, stored != nullptr ? stored->data() : nullptr,
                               stored != nullptr ? static_cast<int> (stored->size()) : 0, channel, type, alignment, reference,
                               adjusted (layer, 0.8f, 1.3f, filled ? 0.65f : 0.8f), filled, range, bins);
        }
    }

    const auto& live = liveBuckets[static_cast<size_t> (type)];
    // Null when the row has no buckets; the count passed on below is then 0.
    const auto* counts = static_cast<size_t> (channel) < live.size() && ! live[static_cast<size_t> (channel)].empty()
                             ? live[static_cast<size_t> (channel)].data()
                             : nullptr;
    // Taken even when there are no counts, so the number and order of records do not depend on the
    // data.
    auto& record = nextFrameRecord();
    record.measurementType = type;
    drawHistogramView (context, record, counts, counts != nullptr ? std::min (B, static_cast<int> (live[static_cast<size_t> (channel)].size())) : 0,
                       channel, type, alignment, reference, layer, true, range, bins);
}

void LoudnessVisualizationComponent::drawHistogramView (LoudnessRenderContext& context, LoudnessPlotRecord& record, const float* counts,
                                                        int bucketCount, int channel, int type, int alignment,
                                                        juce::Rectangle<float> reference, juce::Colour colour, bool filled,
                                                        LoudnessValueRange range, int n)
{
    auto& e = *set.engine;
    const auto vertical = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    const auto& histogramSet = context.delta ? context.history->gainSet : context.history->levelSet;
    const auto binWidth = histogramSet.getBinWidth();

    record.vertices.resize (static_cast<size_t> (n) * 4);
    if (record.bins.size() != static_cast<size_t> (n))
        record.bins.assign (static_cast<size_t> (n), 0.0f);

    // Bins are recomputed only with counts to read and a positive bin width, which is a divisor
    // here.
    if (counts != nullptr && bucketCount > 0 && binWidth > 0.0f)
        record.binMax = computeHistogramBins (counts, bucketCount, 1.0f / binWidth, histogramSet.getMinimum(), range, n, record.bins.data());

    // One scale for every histogram of the frame, so panels compare.
    auto largest = 0.0f;
    // The list also holds records whose histograms come later in this frame, still with their
    // maxima from the frame before. That lets the first histogram take the later ones into
    // account, and it is why drawViews resets the maxima when the count changes.
    for (const auto& r : frameRecords)
        largest = std::max (largest, r.binMax);
    // Leaves some room above the largest bin: with a maximum of 200, M is 220, so a bin of 200
    // reaches 0.91 of the length and one of 110 reaches 0.5.
    const auto M = 1.1f * largest;
    const auto A = vertical ? currentPlot.getHeight() : currentPlot.getWidth();
    const auto p = (vertical ? currentPlot.getWidth() : currentPlot.getHeight()) / static_cast<float> (n);

    for (int i = 0; i < n; ++i)
    {
        const auto value = record.bins[static_cast<size_t> (i)];
        const auto length = M > 0.0f && std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value / M) : 0.0f;
        // Reports whether a neighbouring bin holds anything. Positions before the first and after
        // the last bin count as empty, so the ends need no special case.
        const auto filledAt = [&] (int k) { return k >= 0 && k < n && M > 0.0f && record.bins[static_cast<size_t> (k)] > 0.0f; };
        makeHistogramVertex (length, filledAt (i - 1) || filledAt (i + 1), alignment, record.vertices.data() + static_cast<size_t> (i) * 4);
    }

    LoudnessRasterDrawSpec spec;
    spec.rectOverscan = spec.rectInner = currentPlot;
    spec.rectOuter = reference;
    spec.colour = colour.getARGB();
    spec.bucketCount = static_cast<float> (n);
    spec.bucketData = record.vertices.data();
    // The opposite of the history's setting, because bins run along the value axis and history
    // columns along the time axis.
    spec.rotate = ! vertical;
    spec.upright = alignment == farEdge;
    spec.noFill = ! filled;
    spec.hasData = true;
    queueRasterQuad (spec);

    // Hover readouts per bin.
    if (e.getBool (PLUGIN_PARAM_BOOL_MILK_MODE) || M <= 0.0f)
        return;

    const auto units = juce::String (LoudnessParams::getLoudnessTypeUnitsStr (context.loudnessType));
    const juce::String caption (context.captions[static_cast<size_t> (juce::jlimit (0, 3, type))]);
    const auto binStart = vertical ? currentPlot.getX() : currentPlot.getY();

    for (int i = 0; i < n; ++i)
    {
        // The same scale as the vertices, in pixels. Bins shorter than one pixel are skipped next,
        // and the negated test also drops NaN.
        const auto pixels = std::min (A, record.bins[static_cast<size_t> (i)] * (A / M));
        if (! (pixels >= 1.0f))
            continue;

        const auto acrossStart = vertical ? currentPlot.getY() : currentPlot.getX();
        // For a length of 100 and a bar of 40, the bar starts at 60 on the far edge, at 0 on the
        // near edge and at 30 when centred.
        const auto start = alignment == farEdge ? acrossStart + A - pixels : alignment == nearEdge ? acrossStart : acrossStart + (A - pixels) * 0.5f;
        const auto element = vertical ? juce::Rectangle<float> (binStart + i * p, start, p, pixels)
                                      : juce::Rectangle<float> (start, binStart + i * p, pixels, p);
        // The bin includes its lower bound but not its upper one: with -60 to 0 and 120 bins, the
        // first reads [-60, -59.5).
        const auto lower = range.low + i * (range.high - range.low) / n, upper = range.low + (i + 1) * (range.high - range.low) / n;
        readoutLineBuilder = [this, caption, lower, upper, units] (const HoverHit&)
        { addOverlayLine (caption + ": [" + juce::String (lower, 2) + units + ", " + juce::String (upper, 2) + units + ")"); };
        const auto hit = hoverHitTest (element, vertical ? 1 : 0, true, currentPlot);
        readoutLineBuilder = nullptr;
        if (hit)
            break;
    }

    juce::ignoreUnused (channel);
}

//==============================================================================
// Strips.
void LoudnessVisualizationComponent::renderTransferFunction()
{
    auto& e = *set.engine;
    const auto w = currentPlot.getWidth();
    const auto bucket = e.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE);
    const auto n = juce::jlimit (1, juce::jmax (1, loop.getTargetWidth()), static_cast<int> (std::ceil (w / (bucket > 0.0f ? bucket : 1.0f))));
    // The shared range serves as input axis and output axis alike, so an output equal to its input
    // lies on the diagonal.
    const auto range = getPanelRange (true, 1);
    const auto span = range.high - range.low;

    if (! hasArea (currentPlot) || ! (span > 0.0f) || ! std::isfinite (span))
        return;

    auto& record = nextFrameRecord();
    // The curve is no histogram and must not enter their common scale.
    record.binMax = 0.0f;
    record.vertices.resize (static_cast<size_t> (n) * 4);
    const auto gain = e.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
    const auto q = w / static_cast<float> (n);
    const auto units = juce::String (LoudnessParams::getLoudnessTypeUnitsStr (e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    const auto hover = ! e.getBool (PLUGIN_PARAM_BOOL_MILK_MODE);

    for (int i = 0; i < n; ++i)
    {
        // Input level at the left edge of the column: for -60 to 0 and 120 columns, column 60
        // stands for -30.
        const auto x = range.low + static_cast<float> (i) * span / static_cast<float> (n);
        const auto y = compressLoudness (e, x, x, nullptr, 0.0f) + gain;
        auto* out = record.vertices.data() + static_cast<size_t> (i) * 4;
        out[0] = static_cast<float> (i);
        // An output that is not finite is put far below the strip, where it cannot be seen.
        out[1] = std::isfinite (y) ? juce::jlimit (-100.0f, 100.0f, (y - range.low) / span) : -100.0f;
        out[2] = 0.0f;
        out[3] = 1.0f;

        if (hover && std::isfinite (y))
        {
            // At least one pixel each way, so narrow columns and very low outputs can still be
            // hovered.
            const juce::Rectangle<float> element (currentPlot.getX() + i * q, currentPlot.getY(), std::max (q, 1.0f),
                                                  std::max (1.0f, currentPlot.getHeight() * (y - range.low) / span));
            readoutLineBuilder = [this, x, y, units] (const HoverHit&)
            { addOverlayLine ("transfer function: " + juce::String (x, 2) + units + " => " + juce::String (y, 2) + units); };
            // The result is not used to leave the loop, because the remaining columns still need
            // their vertices.
            hoverHitTest (element, 3, true, currentPlot);
            readoutLineBuilder = nullptr;
        }
    }

    auto* manager = e.getLookAndFeelManager();
    LoudnessRasterDrawSpec spec;
    // The quad reaches one and a half columns past the strip: 303 pixels for a width of 300 and
    // 150 columns. The inner rectangle stays at the strip's own width.
    spec.rectOverscan = currentPlot.withWidth (w + 1.5f * q);
    spec.rectInner = currentPlot;
    spec.colour = (manager != nullptr ? manager->getColour (2) : juce::Colours::white).getARGB();
    spec.bucketCount = static_cast<float> (n);
    spec.bucketData = record.vertices.data();
    spec.rotate = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    spec.upright = false;
    spec.hasData = true;
    queueRasterQuad (spec);
}

void LoudnessVisualizationComponent::renderDetectorEQ()
{
    auto& e = *set.engine;
    const auto rate = static_cast<double> (e.getSampleRate());

    if (! (rate > 0.0) || ! hasArea (currentPlot))
        return;

    // Preparing is needed for the first use and after a change of the sample rate. The settings
    // are read again for every frame.
    if (! detectorEQConfigured || rate != detectorEQRate)
    {
        detectorEQ.prepare (1, 16, rate);
        detectorEQRate = rate;
        detectorEQConfigured = true;
    }

    // The targets the audio path reads: the curve shows what the detector hears.
    detectorEQ.setSettings (readDetectorEQTargets (e));
    // Has to come after the settings and before the first magnitude is read, or the curve would
    // show the previous targets.
    detectorEQ.design();

    auto bounds = getDisplayFrequencyRange (static_cast<float> (rate));
    // Keeps the lower end away from zero, which has no place on a logarithmic scale, and the upper
    // end at least 1 Hz above it.
    bounds.first = std::max (bounds.first, 10.0f);
    bounds.second = std::max (bounds.second, bounds.first + 1.0f);

    const auto w = currentPlot.getWidth();
    const auto bucket = e.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE);
    const auto n = juce::jlimit (1, juce::jmax (1, loop.getTargetWidth()), static_cast<int> (std::ceil (w / (bucket > 0.0f ? bucket : 1.0f))));
    const auto q = w / static_cast<float> (n);
    const auto scale = e.getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2);
    const auto hover = ! e.getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
    auto& record = nextFrameRecord();
    record.binMax = 0.0f;
    record.vertices.resize (static_cast<size_t> (n) * 4);

    for (int i = 0; i < n; ++i)
    {
        // Samples the middle of the column: the first of 100 columns is read at 0.005 of the
        // scale.
        const auto f = mapFromNormalizedOnScale (bounds, scale, (static_cast<float> (i) + 0.5f) / static_cast<float> (n));
        const auto gdb = detectorEQ.getMagnitudeAt (f);
        auto* out = record.vertices.data() + static_cast<size_t> (i) * 4;
        out[0] = static_cast<float> (i);
        out[3] = 1.0f;
        float shown;

        // A magnitude that is not finite is treated like one below -48 dB: a full bar downwards
        // and a readout of -48.
        if (! std::isfinite (gdb) || gdb < -48.0f)
            out[1] = 0.5f, out[2] = 0.0f, shown = -48.0f;
        else if (gdb > 48.0f)
            out[1] = 1.0f, out[2] = 0.5f, shown = 48.0f;
        else
        {
            // Maps -48 to 48 dB to 0 to 1 with 0 dB in the middle. +12 dB gives 0.625 and a bar
            // from 0.5 to 0.625; -12 dB gives 0.375 and a bar from 0.375 to 0.5.
            const auto a = (48.0f + gdb) / 96.0f;
            out[1] = std::max (a, 0.5f);
            out[2] = std::min (a, 0.5f);
            shown = gdb;
        }

        if (hover)
        {
            // At 0 dB the bar has no height, so the minimum of one pixel keeps it within reach of
            // the pointer.
            const juce::Rectangle<float> element (currentPlot.getX() + i * q, currentPlot.getY() + out[2] * currentPlot.getHeight(),
                                                  std::max (q, 1.0f), std::max (1.0f, (out[1] - out[2]) * currentPlot.getHeight()));
            readoutLineBuilder = [this, f, shown] (const HoverHit&) { addOverlayLine ("detector eq: " + formatFrequency (f) + " => " + juce::String (shown, 2) + " dB"); };
            hoverHitTest (element, 3, true, currentPlot);
            readoutLineBuilder = nullptr;
        }
    }

    // Frequency labels along the strip's bottom edge.
    if (e.isAxisShown (true) && ! e.getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
    {
        LoudnessAxisLabelRecord labels;
        // Labels are placed in component units, unlike the curve, which is drawn in target pixels.
        // The row lies inside the strip at its bottom edge and takes nothing away from the curve.
        labels.panelRect = toComponentRect (currentPlot);
        const auto rowH = 2.0f * labelFont.getHeight() + 12.0f;
        labels.textRect = { labels.panelRect.getX(), labels.panelRect.getBottom() - rowH, labels.panelRect.getWidth(), rowH };
        labels.backgroundRect = labels.textRect;
        labels.panel = 0;
        labels.axis = true;
        labels.values = false;
        axisRecords.push_back (labels);
    }

    auto* manager = e.getLookAndFeelManager();
    LoudnessRasterDrawSpec spec;
    spec.rectOverscan = currentPlot.withWidth (w + 1.5f * q);
    spec.rectInner = currentPlot;
    spec.colour = (manager != nullptr ? manager->getColour (0) : juce::Colours::white).getARGB();
    spec.bucketCount = static_cast<float> (n);
    spec.bucketData = record.vertices.data();
    spec.rotate = e.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    spec.upright = false;
    spec.hasData = true;
    queueRasterQuad (spec);
}

juce::String LoudnessVisualizationComponent::formatFrequency (float f)
{
    // From 1000 Hz on the text has one decimal in kHz, below that whole Hz: 1500 gives "1.5 kHz"
    // and 440.4 gives "440 Hz".
    return f >= 1000.0f ? juce::String (f / 1000.0f, 1) + " kHz" : juce::String (juce::roundToInt (f)) + " Hz";
}

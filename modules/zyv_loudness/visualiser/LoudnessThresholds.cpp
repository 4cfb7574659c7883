/*
 * Draws loudness threshold, range and knee bands over a plot and lets the user drag them to edit
 * the parameters behind them. Drawing turns a spec into a pixel band, adds its quads to the
 * owner's render batch and, for an editable band, appends a Handle to the pending list. Publishing
 * swaps that list with the published one under a mutex, and hit tests read only the published one.
 * A press copies the hit handle into the drag state; later moves compute new band ends from that
 * copy and write them as snapped parameter edits inside one gesture. The small overlay component
 * at the end passes mouse events to callbacks in its owner's coordinates.
 */
#include "zyv_loudness/visualiser/LoudnessThresholds.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessPanelLayout.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <cmath>

namespace
{
bool isFinitePoint (juce::Point<float> p) noexcept
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}

bool hasArea (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

const char* kindLabel (int kind) noexcept
{
    // Gives the readout prefix used when a handle has no label of its own. Kinds not listed yield
    // an empty prefix, so their readout starts directly with the numbers.
    switch (kind)
    {
        case 1: return "threshold: ";
        case 3: return "source range: ";
        case 4: return "target range: ";
        default: return "";
    }
}
} // namespace

//==============================================================================
bool LoudnessThresholds::isValidRange (float low, float high) noexcept
{
    // Rejects NaN, infinite, equal and reversed limits. The value and pixel conversions divide by
    // high - low, so they depend on this check to avoid a division by zero.
    return std::isfinite (low) && std::isfinite (high) && high - low > 0.0f;
}

bool LoudnessThresholds::Handle::hasValidRange() const noexcept
{
    return isValidRange (rangeMin, rangeMax);
}

// Maps a value linearly onto the rectangle in component coordinates, where y grows downwards, so
// in vertical mode the low limit sits at the bottom. With a range of -60 to 0 and a rectangle 300
// px high whose bottom is at 300, the value -30 gives y = 150. The result is not clamped: a value
// outside the range lands outside the rectangle. An invalid range gives the pixel of the low end.
float LoudnessThresholds::valueToPixel (LoudnessValueRange range, juce::Rectangle<float> r, bool vertical, float value) noexcept
{
    if (! isValidRange (range.low, range.high))
        return vertical ? r.getBottom() : r.getX();

    const auto f = (value - range.low) / (range.high - range.low);
    return vertical ? r.getBottom() - r.getHeight() * f : r.getX() + r.getWidth() * f;
}

// Inverse of valueToPixel, also unclamped, so a pointer outside the rectangle yields a value
// beyond the range.
float LoudnessThresholds::pixelToValue (LoudnessValueRange range, juce::Rectangle<float> r, bool vertical, juce::Point<float> p) noexcept
{
    const auto span = vertical ? r.getHeight() : r.getWidth();

    // Written as a negated comparison so that a NaN span is rejected together with zero and
    // negative ones.
    if (! (span > 0.0f) || ! isValidRange (range.low, range.high))
        return range.low;

    const auto d = vertical ? r.getBottom() - p.y : p.x - r.getX();
    return range.low + d / span * (range.high - range.low);
}

// Rebuilds a handle's rectangle from arbitrary band ends, which lets the readout follow values
// during a drag instead of the last published rectangle. A pinned end is forced to its range
// limit, whatever value was passed.
juce::Rectangle<float> LoudnessThresholds::getHandleBounds (const Handle& h, float a, float b, bool vertical) noexcept
{
    if (! h.hasValidRange())
        return {};

    auto high = std::max (a, b), low = std::min (a, b);
    if (h.pinned == 1)
        low = h.rangeMin;
    if (h.pinned == 2)
        high = h.rangeMax;

    const LoudnessValueRange range { h.rangeMin, h.rangeMax };
    const auto p0 = valueToPixel (range, h.panelRect, vertical, low), p1 = valueToPixel (range, h.panelRect, vertical, high);
    // In vertical mode the higher value has the smaller y, so min and abs are needed to get a
    // positive thickness in both orientations.
    auto start = std::min (p0, p1), thickness = std::abs (p1 - p0);

    // Keeps at least 6 px by growing around the band's centre. A band 2 px thick starting at 100
    // becomes 98 to 104: 100 + 1 - 3, then 6 px. The start has to move before thickness is
    // overwritten. The final intersection with the panel can still cut it thinner at a border.
    if (thickness < 6.0f)
    {
        start += thickness * 0.5f - 3.0f;
        thickness = 6.0f;
    }

    const auto band = vertical ? juce::Rectangle<float> (h.panelRect.getX(), start, h.panelRect.getWidth(), thickness)
                               : juce::Rectangle<float> (start, h.panelRect.getY(), thickness, h.panelRect.getHeight());
    return LoudnessPanelLayout::intersectRectangles (band, h.panelRect);
}

// Builds the text from the sorted ends, so the argument order does not matter. Ends of -30 and -20
// read "-30.00 to -20.00 (range: 10.00)", with the unit after each number; kind 4 adds a second
// line with the midpoint, here -25.00. The handle's own unit and label win over the type unit and
// the kind's prefix.
juce::String LoudnessThresholds::formatReadout (const Handle& h, float a, float b, const juce::String& typeUnit)
{
    const auto low = std::min (a, b), high = std::max (a, b);
    const auto unit = h.unit.isNotEmpty() ? h.unit : typeUnit;
    const auto label = h.label.isNotEmpty() ? h.label : juce::String (kindLabel (h.kind));
    auto text = label + juce::String (low, 2) + unit + " to " + juce::String (high, 2) + unit + " (range: "
                + juce::String (high - low, 2) + unit + ")";

    if (h.kind == 4)
        text << "\n" << "target average: " << juce::String ((low + high) * 0.5f, 2) << unit;

    return text;
}

bool LoudnessThresholds::findHandleIn (const std::vector<Handle>& list, juce::Point<float> p, bool vertical, Handle& out, int& part)
{
    // Walks backwards so that where handles overlap, the one registered last, and therefore drawn
    // last, is hit first.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
    {
        const auto& h = *it;

        if (! hasArea (h.handleRect) || ! hasArea (h.panelRect) || ! h.hasValidRange())
            continue;

        // Widens the target by 2 px on each side, which makes a thin band easier to hit. The right
        // and bottom limits are exclusive.
        const auto left = h.handleRect.getX() - 2.0f, top = h.handleRect.getY() - 2.0f;
        const auto w = std::max (h.handleRect.getWidth() + 4.0f, 0.0f), hh = std::max (h.handleRect.getHeight() + 4.0f, 0.0f);

        if (! (p.x >= left && p.x < left + w && p.y >= top && p.y < top + hh))
            continue;

        const LoudnessValueRange range { h.rangeMin, h.rangeMax };
        const auto axis = vertical ? p.y : p.x;
        // Distances are measured along the value axis to the true ends of the band, not to the
        // borders of the handle rectangle, which may have been clipped by the panel.
        const auto dl = std::abs (axis - valueToPixel (range, h.panelRect, vertical, h.low));
        const auto dh = std::abs (axis - valueToPixel (range, h.panelRect, vertical, h.high));

        // A pinned end cannot be dragged, so only the free end is offered as an edge. Otherwise
        // the nearer end within 6 px wins and a tie goes to the low edge: distances of 4 and 5 px
        // pick lowEdge. An unpinned band up to 12 px thick therefore has no wholeBand zone, since
        // each point in it lies within 6 px of an end.
        if (h.pinned == 1)
            part = dh <= 6.0f ? highEdge : wholeBand;
        else if (h.pinned == 2)
            part = dl <= 6.0f ? lowEdge : wholeBand;
        else if (dl <= 6.0f || dh <= 6.0f)
            part = dl <= dh ? lowEdge : highEdge;
        else
            part = wholeBand;

        // Copies the handle, so the caller can go on using it after the lock is released and the
        // list replaced.
        out = h;
        return true;
    }

    return false;
}

float LoudnessThresholds::roundToTenth (double value) noexcept
{
    // Rounds to one decimal, with halves going away from zero: -23.46 becomes -23.5.
    return static_cast<float> (std::round (value * 10.0) / 10.0);
}

//==============================================================================
LoudnessThresholds::LoudnessThresholds (LoudnessVisualizationComponent& o) : owner (o) {}

bool LoudnessThresholds::isVertical() const noexcept
{
    // Without an engine the layout counts as vertical, the same result as an orientation value of
    // 0.
    auto* engine = owner.getEngine();
    return engine == nullptr || engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 0;
}

juce::String LoudnessThresholds::getTypeUnit() const
{
    auto* engine = owner.getEngine();
    return LoudnessParams::getLoudnessTypeUnitsStr (engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : 0);
}

std::vector<LoudnessThresholds::Handle> LoudnessThresholds::getPublishedHandles() const
{
    // Returns a copy taken under the lock, so the caller can iterate while a new list is being
    // published.
    const std::lock_guard<std::mutex> guard (lock);
    return published;
}

void LoudnessThresholds::publishHandles()
{
    // Swapping keeps the lock short because no handles are copied. Afterwards pending holds the
    // list that was published before.
    const std::lock_guard<std::mutex> guard (lock);
    std::swap (published, pending);
}

// Turns a drawn spec into something the mouse can grab. Both rectangles must be in component
// coordinates, since they are later compared with mouse positions. The append to pending takes no
// lock, so this has to run on the same thread as publishHandles.
void LoudnessThresholds::registerHandle (const LoudnessThresholdDrawSpec& spec, juce::Rectangle<float> panelRect,
                                         juce::Rectangle<float> handleRect)
{
    auto* processor = owner.getProcessor();

    // A handle is only useful if it can edit something, so paramA must name an existing parameter.
    // A negative paramB is accepted and means the handle has a single parameter; a non-negative
    // one must exist too. An empty handle rectangle means the band lies outside the panel, and
    // nothing is registered.
    if (spec.kind == 0 || spec.panel == 1 || processor == nullptr || spec.paramA < 0
        || processor->getFloatParameter (spec.paramA) == nullptr
        || (spec.paramB >= 0 && processor->getFloatParameter (spec.paramB) == nullptr) || ! hasArea (panelRect)
        || ! hasArea (handleRect))
        return;

    Handle h;
    h.kind = spec.kind;
    h.panel = spec.panel;
    h.slot = spec.slot;
    h.label = spec.label != nullptr ? juce::String (spec.label) : juce::String();
    h.unit = spec.unit != nullptr ? juce::String (spec.unit) : juce::String();
    h.rangeMin = spec.rangeMin;
    h.rangeMax = spec.rangeMax;
    h.panelRect = panelRect;
    h.pinned = spec.pinned;
    h.low = std::min (spec.value1, spec.value2);
    h.high = std::max (spec.value1, spec.value2);

    // Stores the pinned end at the range limit, so that hit testing, the readout and a drag start
    // from the same band that was drawn.
    if (h.hasValidRange())
    {
        if (h.pinned == 1)
            h.low = h.rangeMin;
        if (h.pinned == 2)
            h.high = h.rangeMax;
    }

    h.paramA = spec.paramA;
    h.paramB = spec.paramB;
    h.handleRect = handleRect;
    pending.push_back (std::move (h));
}

void LoudnessThresholds::addQuad (juce::Rectangle<float> r, juce::Rectangle<float> clip, juce::Colour colour)
{
    // Clips on the CPU before batching, so a band reaching past the panel does not paint over
    // neighbouring content. Fully transparent or empty quads are dropped to keep the batch small.
    const auto c = LoudnessPanelLayout::intersectRectangles (r, clip);

    if (hasArea (c) && colour.getAlpha() > 0)
        owner.getRenderLoop().getBatch().addQuad (c.getX(), c.getY(), c.getWidth(), c.getHeight(), colour.getARGB(), 0, 0.0f, 0.0f);
}

// Builds one line from three quads added back to front: a wide glow, the core, and a 1 px
// highlight along the centre. The longer side of the clipped rectangle decides the direction, and
// the glow grows by 0.9 * lw on both sides across that direction only.
void LoudnessThresholds::edgeLine (juce::Rectangle<float> line, juce::Rectangle<float> clip, float intensity, float strength,
                                   juce::Colour core, juce::Colour glow, juce::Colour highlight, float lw)
{
    const auto clipped = LoudnessPanelLayout::intersectRectangles (line, clip);

    if (! hasArea (clipped))
        return;

    const auto i = juce::jlimit (0.0f, 1.0f, intensity * strength);
    const auto horizontal = clipped.getWidth() >= clipped.getHeight();
    const auto grow = 0.9f * lw;
    addQuad (horizontal ? clipped.expanded (0.0f, grow) : clipped.expanded (grow, 0.0f), clip, glow.withAlpha (0.45f * i));
    addQuad (clipped, clip, core.withAlpha (i));

    const auto centre = horizontal ? juce::Rectangle<float> (clipped.getX(), clipped.getY() + clipped.getHeight() * 0.5f - 0.5f,
                                                             clipped.getWidth(), 1.0f)
                                   : juce::Rectangle<float> (clipped.getX() + clipped.getWidth() * 0.5f - 0.5f, clipped.getY(), 1.0f,
                                                             clipped.getHeight());
    addQuad (centre, clip, highlight.withAlpha (0.85f * i));
}

// Draws one band from its spec and, depending on the spec, registers a handle and offers a hover
// readout. The steps share the band rectangle, so what can be grabbed matches what is painted. Any
// unusable input (no engine, no area, invalid range, non-finite value) ends the call before
// anything is drawn or registered.
void LoudnessThresholds::drawThreshold (const LoudnessThresholdDrawSpec& spec)
{
    auto* engine = owner.getEngine();

    if (engine == nullptr)
        return;

    // 1. Visibility.
    float alpha;
    // A forced band ignores the owner's threshold level and uses its own opacity, capped at 1.
    // Other bands are scaled by that level, so they fade together.
    if (spec.forceVisible)
    {
        if (spec.opacity < 0.0f)
            return;
        alpha = std::min (spec.opacity, 1.0f);
    }
    else
        alpha = owner.getThresholdLevel() * juce::jlimit (0.0f, 1.0f, spec.opacity);

    // The negated test also stops a NaN alpha.
    if (! (alpha > 0.0f))
        return;

    // 2. Panel, range and values.
    const auto panel = hasArea (spec.panelRect) ? spec.panelRect : owner.getCurrentPlotRect();

    if (! hasArea (panel) || ! isValidRange (spec.rangeMin, spec.rangeMax) || ! std::isfinite (spec.value1)
        || ! std::isfinite (spec.value2))
        return;

    // This clip is used only for the hover readout; the quads below are clipped to the panel.
    const auto clip = hasArea (spec.clipRect) ? spec.clipRect : panel;
    const auto vertical = isVertical();

    // 3. Band ends along the value axis (target pixels, values rising away from the origin).
    auto low = std::min (spec.value1, spec.value2), high = std::max (spec.value1, spec.value2);
    if (spec.pinned == 1)
        low = spec.rangeMin;
    if (spec.pinned == 2)
        high = spec.rangeMax;

    const auto span = spec.rangeMax - spec.rangeMin;
    // Fractions of the range, not clamped. For -60 to 0 with a band from -30 to -20 on an extent
    // of 300 px, fl = 0.5 and fh = 0.667, giving a start of 150 and a thickness of 50.
    const auto fl = (low - spec.rangeMin) / span, fh = (high - spec.rangeMin) / span;
    const auto extent = vertical ? panel.getHeight() : panel.getWidth();
    const auto across = vertical ? panel.getWidth() : panel.getHeight();
    const auto start = fl * extent;
    // At least 2 px, so a band of zero width, such as a threshold without a knee, stays visible.
    const auto thickness = std::max (2.0f, (fh - fl) * extent);
    // Here the low end has the smaller y, the opposite of valueToPixel. The band therefore has to
    // go through toComponentRect before it is compared with mouse positions.
    const auto band = vertical ? juce::Rectangle<float> (panel.getX(), panel.getY() + start, across, thickness)
                               : juce::Rectangle<float> (panel.getX() + start, panel.getY(), thickness, across);

    // 4. Handle.
    if (spec.kind != 0 || spec.label != nullptr)
    {
        const auto panelComponent = owner.toComponentRect (panel);
        const auto handleRect = LoudnessPanelLayout::intersectRectangles (owner.toComponentRect (band), panelComponent);

        if (spec.kind != 0)
            registerHandle (spec, panelComponent, handleRect);
    }

    // 5. Hover readout.
    if (spec.label != nullptr && ! engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
    {
        Handle h;
        // A pinned band passes kind 0, which leaves out the average line: a midpoint taken with a
        // range limit would say nothing about the setting.
        h.kind = spec.pinned == 0 ? spec.kind : 0;
        h.label = spec.label;
        h.unit = spec.unit != nullptr ? juce::String (spec.unit) : juce::String();
        const auto text = formatReadout (h, low, high, getTypeUnit());
        owner.offerHoverReadout (band, clip, spec.colour.withMultipliedAlpha (alpha), text);
    }

    // 6.-9. Line width, size weight, edges and fill weight.
    const auto lw = std::max (1.0f, std::floor (10.0f * engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM_3)));
    const auto r = extent > 1.0f ? thickness / extent : thickness;
    // Weight that falls from 1 for a very thin band to 0 for one filling the whole extent. It
    // makes narrow bands stronger and keeps wide ones from covering the plot. A band of 50 px in
    // 300 gives k = 0.833 and q = 0.694.
    const auto k = r < 0.0f ? 1.0f : r > 1.0f ? 0.0f : 1.0f - r;
    const auto q = k * k;
    const auto shaded = spec.style == 1;
    const auto soft = shaded || spec.quiet;
    const auto anySelector = spec.edgeLowA || spec.edgeHighA || spec.edgeHighB || spec.edgeLowB;
    bool drawLow, drawHigh;

    // A pinned band gets a line only at its free end, and none at all when soft. An unpinned band
    // draws the ends its selectors ask for, or both when no selector is set.
    if (spec.pinned != 0)
    {
        drawLow = spec.pinned == 2 && ! soft;
        drawHigh = spec.pinned == 1 && ! soft;
    }
    else
    {
        drawLow = spec.edgeLowA || spec.edgeLowB || ! anySelector;
        drawHigh = spec.edgeHighA || spec.edgeHighB || ! anySelector;
    }

    // With q = 0.694 the fill opacity is about 0.42 for a normal band and about 0.11 for a soft
    // one, before alpha is applied.
    const auto w = soft ? 0.11f * q + 0.03f : 0.25f * q + 0.25f;
    const auto& c = spec.colour;

    // 10. Fill.
    if (! shaded)
        addQuad (band, panel, c.withMultipliedSaturation (0.75f).withMultipliedBrightness (1.05f).withAlpha (alpha * w));
    else
    {
        addQuad (band, panel, c.withMultipliedSaturation (0.48f).withMultipliedBrightness (0.94f).withAlpha (alpha * w * 0.82f));
        // Adds a strip measured across the value axis, running the full thickness of the band. The
        // shaded style layers several of these over its fill.
        const auto piece = [&] (float from, float length, float a)
        {
            addQuad (vertical ? juce::Rectangle<float> (band.getX() + from, band.getY(), length, band.getHeight())
                              : juce::Rectangle<float> (band.getX(), band.getY() + from, band.getWidth(), length),
                     panel, c.withAlpha (a));
        };
        const auto L = across;
        // The centre strip takes 22 percent of the width across, but at least 2 px. The inner max
        // keeps the upper limit from dropping below the lower one when the panel is very narrow.
        const auto t = juce::jlimit (2.0f, std::max (L, 2.0f), 0.22f * L);
        piece (L * 0.5f - t * 0.5f, t, alpha * 0.1f);
        const auto sixth = L / 6.0f;
        // Three stripes occupy the first, third and fifth sixth, each filling 80 percent of its
        // sixth. For a width of 120 they start at 2, 42 and 82 and are 16 wide.
        for (const auto n : { 0.0f, 2.0f, 4.0f })
            piece (n * sixth + 0.1f * sixth, std::max (0.8f * sixth, 1.0f), alpha * 0.09f);
    }

    // 11. Edge colours.
    auto K = k > 0.0f ? alpha * (0.25f * std::sqrt (k) + 0.7f) : 0.7f * alpha;
    if (shaded)
        K *= 0.72f;
    const auto core = c.interpolatedWith (juce::Colours::white, shaded ? 0.34f : 0.55f);
    const auto glow = c.interpolatedWith (juce::Colours::black, shaded ? 0.55f : 0.7f);
    const auto light = c.interpolatedWith (juce::Colours::white, shaded ? 0.6f : 0.8f);

    // 12. Caps at both ends of a plain band.
    if (! shaded && ! spec.quiet && ! anySelector && spec.pinned == 0 && spec.caps)
    {
        // Limited to the panel's width across, so thick lines on a narrow panel do not make a cap
        // wider than the band.
        const auto cap = std::min (4.0f * lw, across);
        if (vertical)
        {
            edgeLine ({ band.getX(), band.getY(), cap, band.getHeight() }, panel, 0.16f, K, core, glow, light, lw);
            edgeLine ({ band.getRight() - cap, band.getY(), cap, band.getHeight() }, panel, 0.16f, K, core, glow, light, lw);
        }
        else
        {
            edgeLine ({ band.getX(), band.getY(), band.getWidth(), cap }, panel, 0.16f, K, core, glow, light, lw);
            edgeLine ({ band.getX(), band.getBottom() - cap, band.getWidth(), cap }, panel, 0.16f, K, core, glow, light, lw);
        }
    }

    // 13. Edges.
    if (drawLow)
        edgeLine (vertical ? juce::Rectangle<float> (band.getX(), band.getY(), across, lw)
                           : juce::Rectangle<float> (band.getX(), band.getY(), lw, across),
                  panel, 1.0f, K, core, glow, light, lw);
    if (drawHigh)
        edgeLine (vertical ? juce::Rectangle<float> (band.getX(), band.getBottom() - lw, across, lw)
                           : juce::Rectangle<float> (band.getRight() - lw, band.getY(), lw, across),
                  panel, 1.0f, K, core, glow, light, lw);
}

void LoudnessThresholds::drawKneeMarker (const char* label, LoudnessValueRange range, juce::Colour colour, bool atLowEdge,
                                         juce::Rectangle<float> panelRect, float value1, float value2)
{
    // No marker when the knee has practically no width; otherwise the 2 px minimum in
    // drawThreshold would still paint a band.
    if (! std::isfinite (value1) || ! std::isfinite (value2) || std::abs (value1 - value2) < 0.001f)
        return;

    LoudnessThresholdDrawSpec spec;
    spec.label = label;
    spec.rangeMin = range.low;
    spec.rangeMax = range.high;
    spec.panelRect = panelRect;
    spec.colour = colour;
    spec.value1 = value1;
    spec.value2 = value2;
    // Selects exactly one edge. Having a selector set also turns off the end caps, which separates
    // a knee from the main range band.
    spec.edgeLowB = atLowEdge;
    spec.edgeHighB = ! atLowEdge;
    drawThreshold (spec);
}

void LoudnessThresholds::drawThreshold (LoudnessHistory&, int panel, bool hidden, int slot)
{
    auto* engine = owner.getEngine();

    if (engine == nullptr || ! owner.areThresholdsVisible() || hidden || engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE))
        return;

    // Range and plot are read now and captured by value, because the owner's current plot may be a
    // different one when the callback runs. The callback also captures this, so the object must
    // outlive the queued frame.
    const auto range = owner.getPanelRange (true, panel);
    const auto plot = owner.getCurrentPlotRect();
    owner.queueFrameCallback ([this, panel, slot, range, plot] { drawTransferThresholds (panel, slot, range, plot); });
}

void LoudnessThresholds::drawTransferThresholds (int panel, int slot, LoudnessValueRange range, juce::Rectangle<float> plot)
{
    auto* engine = owner.getEngine();
    auto* manager = engine != nullptr ? engine->getLookAndFeelManager() : nullptr;

    if (engine == nullptr || manager == nullptr)
        return;

    // The specs below leave their panel rectangle empty, so drawThreshold falls back to the
    // owner's current plot. It has to be set back to the captured one first.
    owner.setCurrentPlotRect (plot);
    const auto type = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto peak = LoudnessParams::isPeakLoudnessType (type);
    const auto k = engine->getKneeWidth();
    // Sorts the two parameters, so a minimum set above its maximum still yields an ordered range.
    const auto read = [engine] (int a, int b) {
        const auto x = engine->getFloat (a), y = engine->getFloat (b);
        return LoudnessValueRange { std::min (x, y), std::max (x, y) };
    };
    const auto source = peak ? read (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS)
                             : read (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS);
    const auto target = peak ? read (PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS)
                             : read (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS);
    // Runs a single level through the transfer curve. The target knee markers use it to find where
    // the outer ends of the source knee come out.
    const auto curve = [engine] (float x) { return compressLoudness (*engine, x, x, nullptr, 0.0f); };
    const auto dynamics = engine->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);

    LoudnessThresholdDrawSpec spec;
    spec.rangeMin = range.low;
    spec.rangeMax = range.high;
    spec.panel = panel;
    spec.slot = slot;

    if (dynamics == 0)
    {
        spec.colour = manager->getColour (panel);

        // Panels 2 and 3 show the target side, the others the source side. Each range has a knee
        // marker outside either end: with a knee of 6 and a source of -30 to -20, the markers
        // cover -33 to -30 and -20 to -17.
        if (panel == 2 || panel == 3)
        {
            drawKneeMarker ("target knee: ", range, spec.colour, true, {}, curve (source.low - k * 0.5f), target.low);
            spec.label = "target range: ";
            spec.kind = 4;
            spec.value1 = target.low;
            spec.value2 = target.high;
            spec.paramA = peak ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS;
            spec.paramB = peak ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS;
            drawThreshold (spec);
            drawKneeMarker ("target knee: ", range, spec.colour, false, {}, target.high, curve (source.high + k * 0.5f));
        }
        else
        {
            drawKneeMarker ("source knee: ", range, spec.colour, true, {}, source.low - k * 0.5f, source.low);
            spec.label = "source range: ";
            spec.kind = 3;
            spec.value1 = source.low;
            spec.value2 = source.high;
            spec.paramA = peak ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS;
            spec.paramB = peak ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS;
            drawThreshold (spec);
            drawKneeMarker ("source knee: ", range, spec.colour, false, {}, source.high, source.high + k * 0.5f);
        }
        return;
    }

    // These types have one threshold t, drawn as a band reaching half a knee to each side. With t
    // = -20 and a knee of 6 it spans -23 to -17. Only paramA is set, because t is the only value a
    // drag can change; other dynamics types draw nothing here.
    if (dynamics >= 1 && dynamics <= 5)
    {
        const auto index = peak ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS;
        const auto t = engine->getFloat (index);
        spec.colour = manager->getColour (2);
        spec.label = "threshold: ";
        spec.kind = 1;
        spec.value1 = t - k * 0.5f;
        spec.value2 = t + k * 0.5f;
        spec.paramA = index;
        drawThreshold (spec);
    }
}

//==============================================================================
bool LoudnessThresholds::findHandleAt (juce::Point<float> point, Handle& handle, int& part) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return findHandleIn (published, point, isVertical(), handle, part);
}

bool LoudnessThresholds::hitTestHandle (juce::Point<float> point, Handle& handle, int& part) const
{
    auto* engine = owner.getEngine();

    // Repeats the visibility conditions of drawing, since published handles may outlast the moment
    // the thresholds are hidden or faded out.
    if (engine == nullptr || ! owner.areThresholdsVisible() || engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE)
        || ! (owner.getThresholdLevel() > 0.0f))
        return false;

    if (! findHandleAt (point, handle, part))
        return false;

    // The compression threshold's band is its knee: it only moves whole.
    if (handle.kind == 1)
        part = wholeBand;

    return true;
}

bool LoudnessThresholds::isHandleAt (juce::Point<float> point) const
{
    Handle h;
    int part = none;
    return hitTestHandle (point, h, part);
}

void LoudnessThresholds::mouseDown (const juce::MouseEvent& e)
{
    owner.rememberMousePosition (e.position);

    if (! e.mods.isLeftButtonDown() || ! owner.areThresholdsVisible())
        return;

    Handle h;
    int part = none;

    if (! hitTestHandle (e.position, h, part) || ! hasArea (h.panelRect) || ! h.hasValidRange())
        return;

    // The drag works on a copy of the handle and a fixed orientation, so lists published while the
    // button is held cannot change what is being dragged. The grab value and both start values are
    // the reference for each later move.
    drag = {};
    dragging = true;
    drag.control = e.mods.isCtrlDown();
    drag.handle = h;
    // The hit rectangle would be out of date as soon as the band moves, and the readout computes
    // its own bounds.
    drag.handle.handleRect = {};
    drag.part = part;
    drag.vertical = isVertical();
    drag.anchor = e.position;
    drag.grab = pixelToValue ({ h.rangeMin, h.rangeMax }, h.panelRect, drag.vertical, e.position);
    drag.startLow = h.low;
    drag.startHigh = h.high;
    // Opens one gesture for the whole press. The edits made while dragging join it through
    // gestureFor, and mouseUp ends it.
    press.start (owner.getProcessor(), nullptr);
    showReadout (h, h.low, h.high, e.position);
    owner.setThresholdDragActive (true);
}

// Computes the band ends from the press state, not from the previous move, so rounding does not
// add up over a long drag. Returns false for an unusable handle or part; the caller then keeps the
// start values and writes nothing.
bool LoudnessThresholds::computeDragValues (juce::Point<float> position, juce::ModifierKeys mods, float& low, float& high)
{
    const auto& h = drag.handle;

    if (h.kind == 0 || ! hasArea (h.panelRect) || ! h.hasValidRange())
        return false;

    const auto control = mods.isCtrlDown();
    // Control freezes the band's position where the pointer was when the key went down, and
    // further movement changes only the width. Taking a new anchor at that moment makes the width
    // change start from zero.
    if (control && ! drag.control)
        drag.anchor = position;
    drag.control = control;

    const auto span = static_cast<double> (drag.vertical ? h.panelRect.getHeight() : h.panelRect.getWidth());
    const auto at = control ? drag.anchor : position;
    const auto d = static_cast<double> (drag.vertical ? h.panelRect.getBottom() - at.y : at.x - h.panelRect.getX());
    const auto R = static_cast<double> (h.rangeMax) - h.rangeMin;
    const auto grabOffset = (static_cast<double> (drag.grab) - h.rangeMin) / R - (static_cast<double> (drag.startLow) - h.rangeMin) / R;
    // M is where the low end would be if the whole band followed the pointer. With -60 to 0 on 300
    // px, a band of -30 to -20 grabbed at -20 has a grab offset of 1/6. Moving up 25 px gives d /
    // span = 0.75, so M = -25, and dragging the high edge sets it to M + W = -15.
    const auto M = roundToTenth ((d / span - grabOffset) * R + h.rangeMin);
    const auto W = drag.startHigh - drag.startLow;

    low = drag.startLow;
    high = drag.startHigh;

    switch (drag.part)
    {
        case wholeBand:
            low = M;
            high = M + W;
            // Shift or control also resizes the band by 0.1 per pixel moved across the value axis,
            // at both ends, so the centre stays put. Kind 1 is excluded, as its width comes from
            // the knee and not from a parameter of the handle.
            if (h.kind != 1 && (mods.isShiftDown() || control))
            {
                const auto s = 0.1f * (drag.vertical ? position.x - drag.anchor.x : position.y - drag.anchor.y);
                low -= s;
                high += s;
            }
            break;
        case highEdge: high = M + W; break;
        case lowEdge: low = M; break;
        default: return false;
    }

    // Alt is a fine mode that keeps a quarter of the change: a low end going from -30 to -22 ends
    // up at -28.
    if (mods.isAltDown())
    {
        low = drag.startLow + (low - drag.startLow) * 0.25f;
        high = drag.startHigh + (high - drag.startHigh) * 0.25f;
    }

    if (h.pinned == 0)
        keepOrdered (low, high);

    return true;
}

void LoudnessThresholds::keepOrdered (float& low, float& high) const noexcept
{
    // Holds a gap of about 0.001 between the ends. A whole band collapses around its midpoint,
    // while an edge drag stops the moving end at the fixed one, so the end not being dragged never
    // shifts.
    switch (drag.part)
    {
        case wholeBand:
            if (high - low < 0.001f)
            {
                const auto mid = (low + high) * 0.5f;
                low = mid - 0.0005f;
                high = mid + 0.0005f;
            }
            break;
        case highEdge: high = std::max (high, low + 0.001f); break;
        case lowEdge: low = std::min (low, high - 0.001f); break;
        default: break;
    }
}

void LoudnessThresholds::mouseDrag (const juce::MouseEvent& e)
{
    owner.rememberMousePosition (e.position);

    if (! dragging)
        return;

    float low = drag.startLow, high = drag.startHigh;

    // The parameter receives a snapped value, while the readout below shows the unsnapped one.
    if (computeDragValues (e.position, e.mods, low, high) && owner.getEngine() != nullptr && owner.getProcessor() != nullptr)
        setThresholdValue (drag.handle, low, high);

    if (isFinitePoint (e.position))
        owner.setHoverReadout (formatReadout (drag.handle, low, high, getTypeUnit()),
                               getHandleBounds (drag.handle, low, high, drag.vertical), e.position);
}

void LoudnessThresholds::mouseUp (const juce::MouseEvent& e)
{
    // The order matters: dragging must be false before mouseMove is called, or it would return
    // early and leave the cursor and readout stale. That call refreshes both for whatever now lies
    // under the pointer.
    owner.rememberMousePosition (e.position);
    owner.setThresholdDragActive (false);
    owner.clearHoverReadout();
    dragging = false;
    drag = {};
    press.end();
    mouseMove (e);
}

void LoudnessThresholds::mouseMove (const juce::MouseEvent& e)
{
    owner.rememberMousePosition (e.position);

    if (dragging)
        return;

    // Cleared first, so moving off a handle removes its readout even when nothing new is hit.
    owner.clearHoverReadout();
    Handle h;
    int part = none;

    if (owner.areThresholdsVisible() && hitTestHandle (e.position, h, part))
    {
        showReadout (h, h.low, h.high, e.position);
        owner.setMouseCursor (part == wholeBand ? juce::MouseCursor::DraggingHandCursor
                              : isVertical()    ? juce::MouseCursor::UpDownResizeCursor
                                                : juce::MouseCursor::LeftRightResizeCursor);
        return;
    }

    owner.setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LoudnessThresholds::mouseExit (const juce::MouseEvent&)
{
    // During a drag the pointer may leave the component, and its position must be kept.
    if (! dragging)
        owner.forgetMousePosition();

    owner.clearHoverReadout();
    owner.setMouseCursor (juce::MouseCursor::NormalCursor);
}

void LoudnessThresholds::mouseDoubleClick (const juce::MouseEvent& e)
{
    owner.rememberMousePosition (e.position);

    if (! e.mods.isLeftButtonDown() || ! owner.areThresholdsVisible())
        return;

    Handle h;
    int part = none;

    // JUCE sends a double click after the second mouseUp, which has already ended the press, so
    // the reset runs in a gesture of its own.
    if (hitTestHandle (e.position, h, part))
        resetThreshold (h);
}

void LoudnessThresholds::showReadout (const Handle& h, float low, float high, juce::Point<float> point)
{
    if (isFinitePoint (point))
        owner.setHoverReadout (formatReadout (h, low, high, getTypeUnit()), getHandleBounds (h, low, high, isVertical()), point);
}

//==============================================================================
float LoudnessThresholds::snapToParameter (int index, float value) const
{
    auto* processor = owner.getProcessor();
    auto* parameter = processor != nullptr ? processor->getFloatParameter (index) : nullptr;

    // Without a parameter there is no range to apply, so the value passes through unchanged.
    if (parameter == nullptr)
        return value;

    const auto range = parameter->getLiveRange();
    value = juce::jlimit (range.start, range.end, value);

    // The range's snap function when it has one, else its interval.
    value = range.snapToLegalValue (value);

    // Limits the value again, because a custom snap function may return something outside the
    // range. An empty or reversed range yields its start.
    return range.start >= value || range.start >= range.end ? range.start : std::min (range.end, value);
}

void LoudnessThresholds::setParameter (int index, float value)
{
    auto* engine = owner.getEngine();
    auto* processor = owner.getProcessor();

    if (engine == nullptr || processor == nullptr || processor->getFloatParameter (index) == nullptr)
        return;

    // The local gesture is declared here so that it outlives the reference gestureFor may return
    // to it.
    PluginAudioParameterState::UserGesture single;
    gestureFor (single).editFloat (index, snapToParameter (index, value));
}

void LoudnessThresholds::setParameterRange (int indexA, int indexB, float low, float high)
{
    auto* engine = owner.getEngine();
    auto* processor = owner.getProcessor();

    if (engine == nullptr || processor == nullptr || processor->getFloatParameter (indexA) == nullptr
        || processor->getFloatParameter (indexB) == nullptr)
        return;

    // Each end is snapped with its own parameter's range, which can reverse their order, so they
    // are sorted again before writing. Both edits share one gesture.
    const auto sa = snapToParameter (indexA, low), sb = snapToParameter (indexB, high);
    PluginAudioParameterState::UserGesture single;
    auto& gesture = gestureFor (single);
    gesture.editFloat (indexA, std::min (sa, sb));
    gesture.editFloat (indexB, std::max (sa, sb));
}

PluginAudioParameterState::UserGesture& LoudnessThresholds::gestureFor (PluginAudioParameterState::UserGesture& single)
{
    // Joins the running press if there is one, so a drag does not split into one gesture per move.
    // Otherwise the caller's object is started and returned; the reference is valid only as long
    // as that object.
    if (press.isActive())
        return press;

    single.start (owner.getProcessor(), nullptr);
    return single;
}

void LoudnessThresholds::setThresholdValue (const Handle& h, float a, float b)
{
    if (owner.getEngine() == nullptr || owner.getProcessor() == nullptr)
        return;

    const auto low = std::min (a, b), high = std::max (a, b);

    // For kind 1 the midpoint removes the knee from the band: ends of -23 and -17 write -20. Kinds
    // 3 and 4 write the lower end to paramA and the higher to paramB; other kinds write nothing.
    if (h.kind == 1)
        setParameter (h.paramA, (low + high) * 0.5f);
    else if (h.kind == 3 || h.kind == 4)
        setParameterRange (h.paramA, h.paramB, low, high);
}

void LoudnessThresholds::resetThreshold (const Handle& h)
{
    auto* processor = owner.getProcessor();

    if (processor == nullptr || h.paramA < 0 || ((h.kind == 3 || h.kind == 4) && h.paramB < 0))
        return;

    const auto defaultOf = [processor] (int index) {
        auto* p = processor->getFloatParameter (index);
        // The default is stored normalised from 0 to 1 and must be converted to the parameter's
        // own units. The 0 for a missing parameter is never written, as the setters return early
        // in that case.
        return p != nullptr ? p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()) : 0.0f;
    };

    // Passing the same default twice makes the midpoint equal to it.
    if (h.kind == 1)
        setThresholdValue (h, defaultOf (h.paramA), defaultOf (h.paramA));
    else if (h.kind == 3 || h.kind == 4)
        setThresholdValue (h, defaultOf (h.paramA), defaultOf (h.paramB));
}

//==============================================================================
LoudnessThresholdOverlayComponent::LoudnessThresholdOverlayComponent (juce::Component* ownerComponent) : owner (ownerComponent)
{
    // The overlay itself takes clicks, its children do not.
    setInterceptsMouseClicks (true, false);
}

bool LoudnessThresholdOverlayComponent::hitTest (int x, int y)
{
    // Claims only points accepted by pointTest, so other clicks reach the components behind the
    // overlay. With no test set it claims nothing.
    return pointTest ? pointTest ({ static_cast<float> (x), static_cast<float> (y) }) : false;
}

void LoudnessThresholdOverlayComponent::forward (const std::function<void (const juce::MouseEvent&)>& callback,
                                                 const juce::MouseEvent& e)
{
    // Converts the event to the owner's coordinates, because the handle rectangles are not
    // relative to the overlay. The owner is held as a plain pointer and must outlive the overlay's
    // use of it.
    if (callback)
        callback (owner != nullptr ? e.getEventRelativeTo (owner) : e);
}

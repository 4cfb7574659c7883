/*
 * Draws a vertical percentile meter and lets the mouse move its two thresholds. A state goes from
 * setState, under a lock, to refresh, which turns its history into ribbon rows, compares the
 * result with the displayed one and repaints on a difference; paint then works from that displayed
 * state and the layout made by resized. Mouse handlers take the other direction: findHandle picks
 * a handle, setThreshold writes to the engine, and updateHover sets the cursor and readout. Until
 * resized yields a non-empty inner area, paint draws nothing and findHandle returns 0.
 */
#include "zyv_loudness/editor/GuardMeter.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <cmath>

namespace
{
bool near (float a, float b, float tolerance) noexcept
{
    // The equality test covers two equal infinities, whose difference is NaN and would fail the
    // tolerance test. A NaN on either side is never near, so it counts as a change.
    return a == b || std::abs (a - b) <= tolerance;
}

// Any type other than 1 maps to the transient index, so a caller that may hold another type has to
// check it first, as findThresholdParameter does.
int thresholdIndex (int type) noexcept
{
    return type == 1 ? PLUGIN_PARAM_FLOAT_TAIL_PERCENTILE : PLUGIN_PARAM_FLOAT_TRANSIENT_PERCENTILE;
}

// Stands in for a comparison of the histories themselves: two histories that give the same rows
// look the same on screen. A different row count means a different ribbon height.
bool sameRows (const std::vector<GuardMeter::RibbonRow>& a, const std::vector<GuardMeter::RibbonRow>& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].set != b[i].set || ! near (a[i].weight, b[i].weight, 0.02f))
            return false;

    return true;
}
} // namespace

bool GuardMeterState::showsLike (const GuardMeterState& other) const noexcept
{
    // Neither level nor history is compared here; refresh compares the history through its rows.
    // The current percentile counts only when present, and hasCurrentPercentile is already known
    // to be equal when that last test runs.
    return mode == other.mode && active == other.active && tailEnabled == other.tailEnabled
           && transientEnabled == other.transientEnabled && pulseEnabled == other.pulseEnabled && stateFlag == other.stateFlag
           && tailEngaged == other.tailEngaged && transientEngaged == other.transientEngaged
           && hasCurrentPercentile == other.hasCurrentPercentile && near (pulseLevel, other.pulseLevel, 0.001f)
           && near (pulseReference, other.pulseReference, 0.001f) && near (tailPercentile, other.tailPercentile, 0.001f)
           && near (transientPercentile, other.transientPercentile, 0.001f)
           && (! hasCurrentPercentile || near (currentPercentile, other.currentPercentile, 0.25f));
}

//==============================================================================
int GuardMeter::Layout::rowOf (float percentile) const noexcept
{
    // Rows grow downwards while percentiles grow upwards, hence the subtraction from bottomRow.
    // With an inner area of 101 rows starting at 7, bottomRow is 107 and a percent is one pixel,
    // so 25 lands on row 82.
    const auto p = juce::jlimit (0.0f, 100.0f, percentile);
    const auto row = bottomRow - static_cast<int> (p * pixelsPerPercent + 0.5f);
    // For an empty inner area bottomRow is -1, above the top row; jmax keeps the limits in order,
    // as jlimit requires.
    return juce::jlimit (innerInt.getY(), juce::jmax (innerInt.getY(), bottomRow), row);
}

GuardMeter::Layout GuardMeter::computeLayout (juce::Rectangle<int> bounds) noexcept
{
    Layout l;
    const auto x = static_cast<float> (bounds.getX()), y = static_cast<float> (bounds.getY());
    const auto w = static_cast<float> (bounds.getWidth()), h = static_cast<float> (bounds.getHeight());
    l.outer = { x + 4.0f, y + 5.0f, juce::jmax (w - 8.0f, 0.0f), juce::jmax (h - 10.0f, 0.0f) };

    // Without a positive outer area everything stays zero, and the empty innerInt is what paint,
    // findHandle and mouseDrag test for.
    if (l.outer.getWidth() <= 0.0f || l.outer.getHeight() <= 0.0f)
        return {};

    const auto W = l.outer.getWidth(), H = l.outer.getHeight();
    // Below 8 by 16 pixels the inner area stays empty. The remaining values are still computed,
    // but nothing is drawn with them.
    if (W >= 8.0f && H >= 16.0f)
    {
        l.inner = { l.outer.getX() + 1.5f, l.outer.getY() + 1.5f, juce::jmax (W - 3.0f, 0.0f), juce::jmax (H - 3.0f, 0.0f) };
        l.innerInt = l.inner.toNearestInt();
    }

    const auto iw = l.inner.getWidth(), ih = l.inner.getHeight();
    // Sets how much room is kept beside the ribbon for the handles, at least 4.5 pixels. An inner
    // width of 29 gives min (9.57, 7.22) = 7.22; a width of 13 gives 4.34 from the last term, so
    // 4.5 is used.
    if (iw > 0.0f)
        l.ribbonFactor = 0.18f * iw + 2.0f < 4.5f ? 4.5f : juce::jmin (juce::jmax (0.33f * iw, 4.5f), 0.18f * iw + 2.0f);

    const auto F = l.ribbonFactor;
    const auto margin = juce::jmin (0.08f * iw + 0.5f, 2.5f) + F;
    float ribbonX = 0.0f, ribbonW = iw - 2.0f * margin;
    // Prefers the space left between the two margins. An inner width of 29 has margins of 9.72 and
    // leaves 9.56; a width of 20 has margins of 7.7 and leaves only 4.6, so the ribbon becomes
    // 0.34 * 20 = 6.8 pixels, centred, and reaches into the margins.
    if (ribbonW >= 5.0f)
        ribbonX = l.inner.getX() + margin;
    else
    {
        const auto o = 0.34f * iw;
        ribbonW = o > 4.0f ? o : 4.0f;
        ribbonX = l.inner.getCentreX() - ribbonW * 0.5f;
    }
    l.ribbon = { ribbonX, l.inner.getY() + 1.0f, ribbonW, juce::jmax (ih - 2.0f, 0.0f) };
    // The integer height is the number of ribbon rows. buildRibbonRows and paint both depend on
    // it, so they have to use the same rectangle.
    l.ribbonInt = l.ribbon.toNearestInt();
    l.track = { l.ribbon.getX() - 1.0f, l.ribbon.getY() + 2.0f, l.ribbon.getWidth() + 2.0f, juce::jmax (l.ribbon.getHeight() - 4.0f, 0.0f) };

    l.edgeBarWidth = juce::jlimit (2.0f, 4.0f, 0.1f * iw + 0.5f);
    l.frameCorner = 0.34f * juce::jmin (W, H);
    // The last row inside the area, not the one after it. The scale below divides height - 1 for
    // the same reason: 0 and 100 percent then fall on the last and first rows.
    l.bottomRow = l.innerInt.getY() + l.innerInt.getHeight() - 1;
    l.pixelsPerPercent = static_cast<float> (juce::jmax (l.innerInt.getHeight() - 1, 0)) * 0.01f;
    l.beadInset = juce::jmin (0.1f * l.ribbon.getWidth(), 1.5f);
    l.beadRadius = juce::jlimit (2.5f, 4.0f, 0.085f * W + 1.2f);
    l.handleLength = juce::jlimit (5.0f, 9.0f, 1.5f + F);
    l.handleHalfHeight = juce::jlimit (4.0f, 7.0f, 0.12f * W + 2.5f);
    return l;
}

// Row 0 is the bottom of the ribbon; paint flips the index. The weight is the age of a value, from
// 0 for the oldest to 1 for the newest, and is used for both width and opacity.
void GuardMeter::buildRibbonRows (const GuardMeterState& state, int ribbonHeight, std::vector<RibbonRow>& rows)
{
    // Resets the rows before the early return, so an inactive state still gives a vector of the
    // right size with nothing set. Reusing the vector keeps its capacity.
    rows.assign (static_cast<size_t> (juce::jmax (ribbonHeight, 0)), RibbonRow {});

    // The smaller of count and the vector's size bounds the loop, so a count beyond the stored
    // values cannot read past the end.
    const auto n = juce::jmin (state.history.count, static_cast<int> (state.history.values.size()));
    if (! state.active || n <= 0 || ribbonHeight <= 0)
        return;

    // Where the trace crosses a row more than once, the newest crossing decides the weight.
    const auto mark = [&rows] (int row, float weight) {
        auto& r = rows[static_cast<size_t> (row)];
        r.set = true;
        r.weight = juce::jmax (r.weight, weight);
    };

    // The row of the preceding finite value, or -1 when there is none to connect to.
    int previous = -1;
    for (int i = 0; i < n; ++i)
    {
        const auto value = state.history.values[static_cast<size_t> (i)];
        if (! std::isfinite (value))
        {
            previous = -1; // a gap breaks the chain
            continue;
        }

        // A lone value gets weight 0, which also avoids dividing by zero; paint skips such rows,
        // so a ribbon needs at least two entries to show.
        const auto weight = n > 1 ? static_cast<float> (i) / static_cast<float> (n - 1) : 0.0f;
        const auto row = static_cast<int> (static_cast<float> (ribbonHeight - 1) * 0.01f * juce::jlimit (0.0f, 100.0f, value) + 0.5f);
        mark (row, weight);

        // Fills the rows between neighbouring values so that a jump leaves no holes. At a height
        // of 101, the history 20, 60 marks row 20 with weight 0, then rows 20 to 60 with weight 1.
        if (previous >= 0 && previous != row)
            for (int k = juce::jmin (previous, row); k <= juce::jmax (previous, row); ++k)
                mark (k, weight);

        previous = row;
    }
}

//==============================================================================
GuardMeter::GuardMeter (LoudnessInterfaceManager* registryToUse)
    : LoudnessInterfaceObserver ("GuardMeter"), registry (registryToUse)
{
    if (registry != nullptr)
        registry->attachObserver (this);

    setOpaque (true);
    setInterceptsMouseClicks (true, false);
    setComponentID ("GuardMeter");
    setTooltip ("Guard meter\nVertical scale: rolling percentile\nCenter ribbon: recent percentile history\n"
                "Bright bead: current percentile\nTop/bottom tints: guarded zones\n"
                "Drag an edge handle to adjust a threshold\nDouble click a handle to reset it");
}

GuardMeter::~GuardMeter()
{
    // Calls the owner's hoverReadout, so whatever that callback refers to must still exist when
    // the meter is destroyed.
    clearReadout();

    if (registry != nullptr)
        registry->detachObserver (this);
}

void GuardMeter::setState (GuardMeterState&& state)
{
    // A state that refresh has not yet taken is replaced, so intermediate states may never be
    // shown.
    const std::lock_guard<std::mutex> guard (dataLock);
    pending = std::move (state);
    pendingFlag = true;
}

void GuardMeter::refresh()
{
    // The lock covers just the move out of pending. Building rows and comparing happen outside it,
    // so a thread in setState does not wait for them.
    GuardMeterState next;
    {
        const std::lock_guard<std::mutex> guard (dataLock);
        if (! pendingFlag)
            return;
        next = std::move (pending);
        pendingFlag = false;
    }

    buildRibbonRows (next, layout.ribbonInt.getHeight(), scratchRows);
    // On a match the new state is dropped and shown stays as it was, so slow drift adds up against
    // the last displayed values. From a bead at 50, states of 50.1 and 50.2 are skipped and 50.3
    // repaints.
    if (next.showsLike (shown) && sameRows (scratchRows, shownRows))
        return;

    shown = std::move (next);
    // The three row vectors rotate by swapping, which copies no rows and keeps their storage for
    // later refreshes. The order matters: the old shown rows must move out before the new ones
    // come in.
    std::swap (spareRows, shownRows); // spare <- old shown
    std::swap (shownRows, scratchRows); // shown <- new rows, scratch <- old spare

    if (shown.active)
    {
        // The thresholds may have moved under a resting pointer, so the hit test runs again at the
        // last position. An infinite position means the pointer is outside.
        if (dragging || (std::isfinite (lastMouse.x) && std::isfinite (lastMouse.y)))
            updateHover (lastMouse);
        else
            hovered = 0;
    }
    else
    {
        hovered = 0;
        setMouseCursor (juce::MouseCursor::NormalCursor);
        clearReadout();
    }

    repaint();
}

//==============================================================================
const juce::RangedAudioParameter* GuardMeter::findThresholdParameter (int type) const
{
    const auto* processor = getInterfaces().processor;
    // The type check comes before thresholdIndex, which would otherwise turn an unknown type into
    // the transient threshold.
    return processor != nullptr && (type == 1 || type == 2) ? processor->getFloatParameter (thresholdIndex (type)) : nullptr;
}

bool GuardMeter::isGuardActive (int type) const
{
    const auto* engine = getInterfaces().engine;
    if (engine == nullptr || findThresholdParameter (type) == nullptr)
        return false;

    // Mode 1 selects the tail guard, 2 the transient guard and 3 both, so the mode can be compared
    // with the type directly.
    const auto mode = engine->getInt (PLUGIN_PARAM_INT_GUARD_MODE);
    return mode == 3 || mode == type;
}

float GuardMeter::getThreshold (int type) const
{
    // Reads the engine rather than the shown state, so hit tests and the readout can follow a
    // write before the next refresh.
    if (const auto* engine = getInterfaces().engine)
        return engine->getFloat (thresholdIndex (type));

    return type == 1 ? shown.tailPercentile : shown.transientPercentile;
}

void GuardMeter::setThreshold (int type, float value)
{
    auto* engine = getInterfaces().engine;
    const auto* parameter = findThresholdParameter (type);
    // Non-finite values are refused here because a NaN would pass through the clamp below
    // unchanged.
    if (engine == nullptr || parameter == nullptr || ! std::isfinite (value))
        return;

    // Clamp, the range's own snapping or its interval, clamp again.
    const auto& range = parameter->getNormalisableRange();
    const auto v = PluginAudioParameterState::snapToRange (range, juce::jlimit (range.start, range.end, value));
    engine->setFloat (thresholdIndex (type), true, nullptr, v);
}

void GuardMeter::resetThreshold (int type)
{
    // The parameter's default is normalised to 0..1, so it is converted to the parameter's own
    // units before setThreshold clamps and snaps it.
    if (const auto* parameter = findThresholdParameter (type))
        setThreshold (type, parameter->convertFrom0to1 (static_cast<const juce::AudioProcessorParameter*> (parameter)->getDefaultValue()));
}

juce::String GuardMeter::getHandleText (int type) const
{
    return juce::String (type == 1 ? "tail threshold: " : "transient threshold: ") + juce::String (getThreshold (type), 2) + "%";
}

//==============================================================================
int GuardMeter::findHandle (float px, float py) const
{
    if (layout.innerInt.isEmpty())
        return 0;

    const auto& outer = layout.outer;
    // Widens the hit area by 2 pixels at the sides and 8 above and below, so a handle at 0 or 100
    // percent can be grabbed from slightly outside the frame.
    if (! outer.withX (outer.getX() - 2.0f).withWidth (outer.getWidth() + 4.0f).withY (outer.getY() - 8.0f)
              .withHeight (outer.getHeight() + 16.0f).contains (px, py))
        return 0;

    const bool tailActive = isGuardActive (1), transientActive = isGuardActive (2);
    // The 0 for an inactive guard is a filler: the distances are compared with each other only
    // after both guards have proved active and near.
    const auto tailDistance = tailActive ? std::abs (py - static_cast<float> (layout.rowOf (getThreshold (1)))) : 0.0f;
    const auto transientDistance = transientActive ? std::abs (py - static_cast<float> (layout.rowOf (getThreshold (2)))) : 0.0f;
    const bool tailNear = tailActive && tailDistance <= 8.0f;
    const bool transientNear = transientActive && transientDistance <= 8.0f;

    if (! tailNear && ! transientNear)
        return 0;
    // With a single handle within 8 pixels vertically, the horizontal position does not matter:
    // the tail handle can also be grabbed from the right side.
    if (tailNear != transientNear)
        return tailNear ? 1 : 2;

    // Both handles are in reach, so the side decides first: the left strip belongs to the tail,
    // the right one to the transient threshold.
    const auto F = layout.ribbonFactor;
    const bool rowsOk = py >= layout.inner.getY() - 8.0f && py < layout.inner.getBottom() + 8.0f;
    const bool inLeft = rowsOk && px >= outer.getX() - 1.0f && px < outer.getX() + 2.0f + F;
    const bool inRight = rowsOk && px >= outer.getRight() - F - 2.0f && px < outer.getRight() + 1.0f;

    if (inLeft && ! inRight)
        return 1;
    if (inRight && ! inLeft)
        return 2;
    // In a very narrow meter the two strips overlap. The nearer row wins there, and the tail wins
    // a tie within half a pixel.
    if (inLeft && inRight)
        return tailDistance <= transientDistance + 0.5f ? 1 : 2;
    // Between the strips the nearer row wins by more than half a pixel. With the tail on row 104,
    // the transient on row 100 and the pointer at 101, the distances are 3 and 1, so the result is
    // 2.
    if (tailDistance + 0.5f < transientDistance)
        return 1;
    if (transientDistance + 0.5f < tailDistance)
        return 2;
    return px < layout.inner.getCentreX() ? 1 : 2;
}

void GuardMeter::updateHover (juce::Point<float> position)
{
    lastMouse = position;

    // A drag keeps its handle even when the pointer has left that handle's reach.
    if (dragging)
        hovered = dragged;
    else if (std::isfinite (position.x) && std::isfinite (position.y))
        hovered = findHandle (position.x, position.y);
    else
        hovered = 0;

    setMouseCursor (hovered != 0 ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);

    if (hovered == 0)
        clearReadout();
    else if (hoverReadout)
        hoverReadout (getHandleText (hovered), getBoundsInParent(), position + getPosition().toFloat());
}

void GuardMeter::clearReadout()
{
    if (hoverReadout)
        hoverReadout ({}, {}, { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() });
}

void GuardMeter::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isLeftButtonDown())
        if (const auto handle = findHandle (event.position.x, event.position.y); handle != 0)
        {
            dragging = true;
            dragged = handle;
            dragStart = event.position;
            // Keeping the starting value makes the drag relative, so grabbing a handle a few
            // pixels off its row does not make the threshold jump.
            thresholdAtStart = getThreshold (handle);
        }

    updateHover (event.position);
    repaint();
}

void GuardMeter::mouseDrag (const juce::MouseEvent& event)
{
    // Works from the start of the drag rather than from the previous event, so snapping errors do
    // not pile up. Moving up is positive: at an inner height of 200, 30 pixels up adds 15, taking
    // 20 to 35 before snapping. The write precedes updateHover, whose readout text reads the
    // threshold back.
    if (dragging && dragged != 0 && ! layout.innerInt.isEmpty() && layout.inner.getHeight() > 0.0f)
        setThreshold (dragged, thresholdAtStart + (dragStart.y - event.position.y) * 100.0f / layout.inner.getHeight());

    updateHover (event.position);
    repaint();
}

void GuardMeter::mouseUp (const juce::MouseEvent& event)
{
    // The drag has to end before updateHover, which would otherwise keep the dragged handle
    // highlighted instead of testing the position.
    dragging = false;
    dragged = 0;
    dragStart = {};
    thresholdAtStart = 0.0f;
    updateHover (event.position);
    repaint();
}

void GuardMeter::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (event.mods.isLeftButtonDown())
        if (const auto handle = findHandle (event.position.x, event.position.y); handle != 0)
        {
            // Ending the drag first keeps a following drag event from writing a value based on
            // thresholdAtStart over the default.
            dragging = false;
            dragged = 0;
            resetThreshold (handle);
        }

    updateHover (event.position);
    repaint();
}

void GuardMeter::mouseMove (const juce::MouseEvent& event)
{
    // The readout follows the pointer on every move, but the picture changes only when another
    // handle, or none, is hovered.
    const auto before = hovered;
    updateHover (event.position);
    if (hovered != before)
        repaint();
}

void GuardMeter::mouseExit (const juce::MouseEvent&)
{
    // A drag may leave the component; its handle, cursor and readout stay until mouseUp.
    if (dragging)
        return;

    hovered = 0;
    // Marks the pointer as gone, so refresh does not run a hit test at the place where it left.
    lastMouse = { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };
    setMouseCursor (juce::MouseCursor::NormalCursor);
    clearReadout();
    repaint();
}

//==============================================================================
void GuardMeter::resized()
{
    // The layout comes first, since the clip path and the row count below are taken from it.
    layout = computeLayout (getLocalBounds());
    clipPath.clear();
    // The inner area lies 1.5 pixels inside the outer one, so its corner radius shrinks by the
    // same amount, down to 2, and the two curves stay parallel.
    if (! layout.inner.isEmpty())
        clipPath.addRoundedRectangle (layout.inner, juce::jmax (layout.frameCorner - 1.5f, 2.0f));

    // The ribbon height changed: the shown rows follow at once.
    buildRibbonRows (shown, layout.ribbonInt.getHeight(), shownRows);
}

void GuardMeter::updatePalette()
{
    const auto* manager = getInterfaces().lookAndFeelManager;
    const std::array<juce::Colour, 4> colours = manager != nullptr
                                                    ? std::array<juce::Colour, 4> { manager->getColour (0), manager->getColour (1),
                                                                                    manager->getColour (2), manager->getColour (3) }
                                                    : std::array<juce::Colour, 4> { juce::Colours::cyan, juce::Colours::black,
                                                                                    juce::Colours::green, juce::Colours::white };
    // The second test forces the first build: cachedColours starts as default colours, and a
    // matching set would otherwise leave the palette unfilled.
    if (colours == cachedColours && palette.normal != juce::Colour())
        return;

    cachedColours = colours;
    const auto S = colours[0], N = colours[1], T = colours[2], O = colours[3];
    palette.normal = N;
    palette.output = O;
    palette.accent = T.interpolatedWith (O, 0.22f).withAlpha (0.96f);
    palette.face = N.interpolatedWith (O, 0.08f).withAlpha (0.97f);
    palette.frame = O.interpolatedWith (N, 0.62f);
    // Derived from the accent, so it has to follow that assignment.
    palette.frameHot = palette.accent.interpolatedWith (O, 0.3f);
    palette.midLine = N.contrasting (0.38f).withAlpha (0.24f);
    palette.bead = S.interpolatedWith (O, 0.45f).withAlpha (0.96f);
    palette.ribbon = O.interpolatedWith (S, 0.35f).withAlpha (0.74f);
}

void GuardMeter::paint (juce::Graphics& g)
{
    if (getWidth() <= 2 || getHeight() <= 2 || layout.innerInt.isEmpty())
        return;

    updatePalette();
    const auto& l = layout;
    const auto& s = shown;
    const auto N = palette.normal, O = palette.output, accent = palette.accent;

    // The component is opaque and the rounded face leaves its corners uncovered, so the background
    // is filled first.
    g.fillAll (N);
    const bool tailHot = s.tailEnabled && s.tailEngaged;
    const bool transHot = s.transientEnabled && s.transientEngaged;
    const bool pulsing = (tailHot || transHot) && s.pulseEnabled;
    // The pulse strength runs from 0 to 1 and is full from a difference of 3 upwards. The root
    // lifts small differences: 0.75 gives sqrt (0.25) = 0.5, and with it a frame opacity of 0.89.
    const auto p = std::sqrt (juce::jmin (std::abs (s.pulseReference - s.pulseLevel) / 3.0f, 1.0f));

    g.setColour (palette.face);
    g.fillRoundedRectangle (l.outer, l.frameCorner);
    const auto frameArea = l.outer.reduced (0.5f);
    if (pulsing)
    {
        g.setColour (palette.frameHot.withAlpha (0.82f + 0.14f * p));
        g.drawRoundedRectangle (frameArea, juce::jmax (l.frameCorner - 0.5f, 2.0f), 1.5f);
    }
    else
    {
        g.setColour (palette.frame.withAlpha (0.58f));
        g.drawRoundedRectangle (frameArea, juce::jmax (l.frameCorner - 0.5f, 2.0f), 1.0f);
    }

    const auto interest = dragging ? dragged : hovered;
    const auto innerLeft = l.inner.getX(), innerRight = l.inner.getRight();
    // Uses the integer area, so the tint edges line up with the whole pixel rows that rowOf
    // returns.
    const auto innerTop = static_cast<float> (l.innerInt.getY()), innerBottom = static_cast<float> (l.innerInt.getBottom());

    {
        // Restores the clip at the end of this block, so the handles drawn afterwards can reach
        // past the rounded inner area.
        const juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (clipPath);

        g.setColour (O.interpolatedWith (N, 0.82f).withAlpha (0.2f));
        g.fillRoundedRectangle (l.track, juce::jmin (0.48f * l.track.getWidth(), 8.0f));

        if (s.tailEnabled)
        {
            const auto row = static_cast<float> (l.rowOf (s.tailPercentile));
            g.setColour (accent.darker (0.12f).withAlpha (tailHot ? 0.16f + 0.18f * p : 0.07f));
            // The tail tint covers its threshold row and everything below; the transient tint
            // covers everything above and, through the added 1, its own row.
            g.fillRect (juce::Rectangle<float> (innerLeft, row, l.inner.getWidth(), innerBottom - row));
            if (tailHot)
            {
                g.setColour (accent.withAlpha (0.4f + 0.3f * p));
                g.fillRect (juce::Rectangle<float> (innerLeft, innerTop, l.edgeBarWidth, innerBottom - innerTop));
            }
        }
        if (s.transientEnabled)
        {
            const auto row = static_cast<float> (l.rowOf (s.transientPercentile));
            g.setColour (accent.brighter (0.05f).withAlpha (transHot ? 0.16f + 0.18f * p : 0.07f));
            g.fillRect (juce::Rectangle<float> (innerLeft, innerTop, l.inner.getWidth(), row + 1.0f - innerTop));
            if (transHot)
            {
                g.setColour (accent.withAlpha (0.4f + 0.3f * p));
                g.fillRect (juce::Rectangle<float> (innerRight - l.edgeBarWidth, innerTop, l.edgeBarWidth, innerBottom - innerTop));
            }
        }

        g.setColour (palette.midLine);
        g.fillRect (juce::Rectangle<float> (innerLeft + 0.35f * l.ribbonFactor, static_cast<float> (l.rowOf (50.0f)),
                                            l.inner.getWidth() - 0.7f * l.ribbonFactor, 1.0f));

        const auto L = static_cast<float> (l.ribbonInt.getWidth());
        const auto ribbonBottom = l.ribbonInt.getBottom() - 1;
        for (size_t k = 0; k < shownRows.size(); ++k)
        {
            const auto& row = shownRows[k];
            if (! row.set || row.weight <= 0.0f)
                continue;
            const auto h = row.weight;
            // Older rows are narrower and much fainter: at weight 0.5 a row has 67.5 percent of
            // the ribbon's width and 12.5 percent of its opacity.
            const auto width = 0.35f * L + 0.65f * L * h;
            g.setColour (palette.ribbon.withMultipliedAlpha (h * h * h));
            g.fillRect (juce::Rectangle<float> (static_cast<float> (l.ribbonInt.getCentreX()) - width * 0.5f,
                                                static_cast<float> (ribbonBottom - static_cast<int> (k)), width, 1.0f));
        }

        if (interest != 0)
        {
            g.setColour (accent.withAlpha (dragging ? 0.28f : 0.16f));
            // This guide line uses the live threshold while the handles use the shown state, so
            // during a drag it can run ahead of its handle until the next refresh.
            g.fillRect (juce::Rectangle<float> (innerLeft + 2.0f, static_cast<float> (l.rowOf (getThreshold (interest))),
                                                l.inner.getWidth() - 4.0f, 1.0f));
        }

        if (s.hasCurrentPercentile)
        {
            const auto row = static_cast<float> (l.rowOf (s.currentPercentile));
            g.setColour (palette.bead.withAlpha (0.52f));
            g.fillRect (juce::Rectangle<float> (l.ribbon.getX() + l.beadInset, row, l.ribbon.getWidth() - 2.0f * l.beadInset, 1.0f));
            const auto cx = l.ribbon.getCentreX(), cy = row + 0.5f, r = l.beadRadius;
            g.setColour (palette.bead.withAlpha (0.22f));
            g.fillEllipse (cx - r - 1.0f, cy - r - 1.0f, 2.0f * (r + 1.0f), 2.0f * (r + 1.0f));
            g.setColour (palette.bead);
            g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
            g.setColour (N.withAlpha (0.9f));
            g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.0f);
        }
    }

    // barX0 is the bar's outer end and barX1 its inner end, where the triangle has its base; the
    // tip points outwards. An engaged guard sets the opacity ahead of focus, while thickness
    // depends on focus alone.
    const auto drawHandle = [&] (int type, float percentile, bool hot, float barX0, float barX1, float tipX) {
        // The half pixel centres the bar on its row.
        const auto row = static_cast<float> (l.rowOf (percentile)) + 0.5f;
        const bool focused = interest == type;
        const auto thickness = focused ? 3.0f : 2.0f;
        const auto a = hot ? 0.92f : (focused ? 0.76f : 0.46f);
        const auto glow = hot ? 0.28f + 0.22f * p : (focused ? 0.16f : 0.08f);
        // The transient bar runs from right to left, so its ends are sorted to give a positive
        // width.
        const juce::Rectangle<float> bar (juce::jmin (barX0, barX1), row - thickness * 0.5f, std::abs (barX1 - barX0), thickness);

        g.setColour (accent.withAlpha (glow));
        g.fillRoundedRectangle (bar.expanded (0.5f, 1.0f), 1.2f);
        g.setColour (accent.withAlpha (a));
        g.fillRoundedRectangle (bar, 1.0f);
        juce::Path triangle;
        triangle.addTriangle (tipX, row, barX1, row - l.handleHalfHeight, barX1, row + l.handleHalfHeight);
        g.fillPath (triangle);
    };

    if (s.tailEnabled)
        drawHandle (1, s.tailPercentile, tailHot, l.outer.getX() + 1.25f, innerLeft + l.handleLength, innerLeft + 1.25f);
    if (s.transientEnabled)
        drawHandle (2, s.transientPercentile, transHot, l.outer.getRight() - 1.25f, l.outer.getRight() - 1.25f - l.handleLength,
                    innerRight - 1.25f);
}

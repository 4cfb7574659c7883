/*
 * Runs the visualiser's frames and the labels over them. The timer reads the meter, delivers due
 * measurements into the history and asks the render loop for a repaint when a frame is due. For a
 * frame, drawRasterFX resets the per-frame state and draws the views, drawThresholds runs the
 * callbacks they queued and publishes the handles and texts, and paintLabelLayer puts cached axis
 * labels, crosshair and texts on top. That order matters, because each step uses what the one
 * before left behind. Mouse position and geometry are shared as single values read with load(),
 * while the hover readout and the published texts are guarded by readoutLock.
 */
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginScreenVisibility.h"
#include "zyv_loudness/params/LoudnessParamIndices.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>

namespace
{
// Infinity in a coordinate stands for "no position" throughout this class, for the mouse as well
// as for the readout point, so this is the test for whether there is one.
bool isFinitePoint (juce::Point<float> p) noexcept
{
    return std::isfinite (p.x) && std::isfinite (p.y);
}

template <typename T>
void combine (std::uint64_t& seed, const T& value) noexcept
{
    // The shifted seed makes the result depend on the order of the values, so two rectangles with
    // width and height swapped normally hash differently.
    seed ^= static_cast<std::uint64_t> (std::hash<T>() (value)) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
} // namespace

//==============================================================================
LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessRenderLoop& renderLoop, LoudnessInterfaceManager* manager)
    : LoudnessInterfaceObserver ("LoudnessVisualizationComponent"), loop (renderLoop), registry (manager), meter (manager)
{
    if (registry != nullptr)
        registry->attachObserver (this);

    // Tells JUCE not to paint what lies behind this component.
    setOpaque (true);
    setComponentID ("LoudnessVisualizationComponent");
    loop.addRenderer (this);
    // Integer division gives 16 ms. The timer code compares the interval with the same expression,
    // so the rate has to be changed in all those places together.
    startTimer (1000 / 60);
    // Gives the label font and its measured sizes real values before anything asks for them.
    updateLabelFont();

    // Takes the events only where a handle is; elsewhere they fall through.
    thresholdOverlay.pointTest = [this] (juce::Point<float> p) { return thresholds.isHandleAt (p); };
    thresholdOverlay.onMouseDown = [this] (const juce::MouseEvent& e) { thresholds.mouseDown (e); };
    thresholdOverlay.onMouseDrag = [this] (const juce::MouseEvent& e) { thresholds.mouseDrag (e); };
    thresholdOverlay.onMouseUp = [this] (const juce::MouseEvent& e) { thresholds.mouseUp (e); };
    thresholdOverlay.onDoubleClick = [this] (const juce::MouseEvent& e) { thresholds.mouseDoubleClick (e); };
    thresholdOverlay.onMouseMove = [this] (const juce::MouseEvent& e)
    {
        thresholds.mouseMove (e);
        // The overlay lies on top and its own cursor is the one shown over a handle, so it takes
        // over the cursor of this component after each move.
        thresholdOverlay.setMouseCursor (getMouseCursor());
    };
    thresholdOverlay.onMouseExit = [this] (const juce::MouseEvent& e)
    {
        thresholds.mouseExit (e);
        thresholdOverlay.setMouseCursor (juce::MouseCursor::NormalCursor);
    };
    addAndMakeVisible (thresholdOverlay);
}

LoudnessVisualizationComponent::~LoudnessVisualizationComponent()
{
    stopTimer();
    // Undoes the constructor's registrations. The listener goes last, and unregisterListener does
    // nothing if an earlier interface change or manager detachment has already removed it.
    loop.removeRenderer (this);

    if (registry != nullptr)
        registry->detachObserver (this);

    unregisterListener();
}

//==============================================================================
void LoudnessVisualizationComponent::registerListener()
{
    // The second condition allows one registration at a time; a repeated call leaves the first in
    // place.
    if (set.engine != nullptr && listenedEngine == nullptr)
    {
        set.engine->addListener (static_cast<LoudnessListener*> (this));
        listenedEngine = set.engine;
    }
}

void LoudnessVisualizationComponent::unregisterListener()
{
    if (listenedEngine != nullptr)
    {
        // Removes the listener from the engine it was added to, which is remembered separately
        // because set.engine may point elsewhere or be null by now.
        listenedEngine->removeListener (static_cast<LoudnessListener*> (this));
        listenedEngine = nullptr;
    }
}

// The old engine is left before the interfaces are exchanged, and interfacesChanged joins the new
// one afterwards.
void LoudnessVisualizationComponent::interfacesAboutToChange() { unregisterListener(); }

void LoudnessVisualizationComponent::interfacesChanged() { registerListener(); }

void LoudnessVisualizationComponent::managerDetached (LoudnessInterfaceManager*) { unregisterListener(); }

//==============================================================================
void LoudnessVisualizationComponent::moved()
{
    // The component's top-left corner in the render loop's host, which turns component coordinates
    // into those of the whole editor for the HUD rectangle and the label layer.
    const auto offset = loop.getHost().getLocalPoint (this, juce::Point<int>());
    offsetX = offset.x;
    offsetY = offset.y;
}

void LoudnessVisualizationComponent::resized()
{
    // The offsets must be current before setVisibleArea below adds them to the visible area.
    moved();
    componentWidth = getWidth();
    componentHeight = getHeight();
    labelImageStale = true;
    thresholdOverlay.setBounds (getLocalBounds());
    // Children added later would otherwise lie above the overlay and take the mouse before its
    // handles; false leaves the keyboard focus alone.
    thresholdOverlay.toFront (false);
    setVisibleArea (getLocalBounds().toFloat());
}

// Stores the visible part in component coordinates and hands the loop the same area in host
// coordinates. An area at 10, 0 of 300 by 200 with an offset of 50, 40 becomes a HUD at 60, 40
// with its centre at 210, 140.
void LoudnessVisualizationComponent::setVisibleArea (juce::Rectangle<float> area)
{
    loop.noteChange();
    visibleX = area.getX();
    visibleY = area.getY();
    visibleW = area.getWidth();
    visibleH = area.getHeight();
    // The cached labels are clipped to the visible area and their end ticks move with it, so they
    // have to be painted again.
    labelImageStale = true;
    const auto hud = area + juce::Point<float> (static_cast<float> (offsetX.load()), static_cast<float> (offsetY.load()));
    loop.setHudRect (hud.getX(), hud.getY(), hud.getWidth(), hud.getHeight());
    loop.setCenter (hud.getCentreX(), hud.getCentreY());
}

juce::Colour LoudnessVisualizationComponent::outputColour() const
{
    auto* manager = set.lookAndFeelManager;
    return manager != nullptr ? manager->getColour (3) : juce::Colours::white;
}

void LoudnessVisualizationComponent::paint (juce::Graphics& g)
{
    // The frames draw everything; a context that failed its check draws nothing, so say so here.
    if (! loop.wasContextChecked() || loop.isGlUsable())
        return;

    auto* manager = set.lookAndFeelManager;
    g.fillAll (manager != nullptr ? manager->getBackgroundColour() : juce::Colours::black);
    // Changes the hue alone; saturation and brightness still come from the theme's output colour.
    g.setColour (outputColour().withHue (juce::Colours::red.getHue()));
    g.setFont (labelFont);
    g.drawFittedText (incompatibleOpenGLText, getLocalBounds().reduced (8).removeFromTop (40), juce::Justification::topRight, 2);
}

void LoudnessVisualizationComponent::mouseMove (const juce::MouseEvent& event)
{
    // Kept in component pixels for hoverHitTest and drawCrosshair, which read it while a frame is
    // drawn.
    mouseX = static_cast<float> (event.x);
    mouseY = static_cast<float> (event.y);
    thresholds.mouseMove (event);
}

void LoudnessVisualizationComponent::mouseDrag (const juce::MouseEvent& event)
{
    mouseX = static_cast<float> (event.x);
    mouseY = static_cast<float> (event.y);
    thresholds.mouseDrag (event);
}

void LoudnessVisualizationComponent::mouseExit (const juce::MouseEvent& event)
{
    loop.noteChange();
    // Makes hoverHitTest fail and drawCrosshair return early until the mouse is back.
    mouseX = infinity;
    mouseY = infinity;
    thresholds.mouseExit (event);
}

void LoudnessVisualizationComponent::mouseDown (const juce::MouseEvent& event) { thresholds.mouseDown (event); }

void LoudnessVisualizationComponent::mouseUp (const juce::MouseEvent& event) { thresholds.mouseUp (event); }

void LoudnessVisualizationComponent::mouseDoubleClick (const juce::MouseEvent& event) { thresholds.mouseDoubleClick (event); }

// Tells the component whether it is on screen, and through events whether such calls will also
// announce its return. With them the timer can stop completely while hidden; without them it has
// to keep polling at 100 ms. Capture runs count as shown.
void LoudnessVisualizationComponent::setScreenState (bool shown, bool events)
{
    screenShown = shown;
    screenEvents = events;

    if (shown || loop.isCaptureRun())
    {
        // A stopped timer reports an interval of 0, so both the stopped and the slow state come
        // through here. The direct call draws at once instead of waiting for the first tick.
        if (getTimerInterval() != 1000 / 60)
        {
            startTimer (1000 / 60);
            timerCallback();
        }
        return;
    }

    // The loop is told that the component is hidden; the answer is not needed here.
    loop.isFrameDue (false);
    if (events)
        stopTimer();
    else if (getTimerInterval() != 100)
        startTimer (100);
}

void LoudnessVisualizationComponent::timerCallback()
{
    // Off screen nothing is read, measured or drawn. Told of the way back, the timer stops; else
    // the ticks only watch for it, ten times a second. The first tick back draws.
    const bool onScreen = loop.isCaptureRun() || (screenEvents ? screenShown : isShowingOnScreen (loop.getHost()));
    if (! onScreen && screenEvents)
    {
        loop.isFrameDue (false);
        stopTimer();
        return;
    }
    // Restarted only when the rate really changes, because startTimer begins the countdown anew.
    if (const auto interval = onScreen ? 1000 / 60 : 100; getTimerInterval() != interval)
        startTimer (interval);
    if (! onScreen)
    {
        loop.isFrameDue (false);
        return;
    }

    meter.readFromEngine();
    meter.refresh();
    // Comes before the frame check, so that the decision and the frame work with the current size.
    loop.updateGeometry();

    // Capture runs draw every tick, from values their frames deliver on the capture's clock.
    if (auto* engine = set.engine; engine != nullptr && ! loop.isCaptureRun())
        noteNewMeasurements (*engine);

    if (loop.isFrameDue (true))
        loop.triggerRepaint();
}

// Moves due measurements into the history and, when the revision of the loudness type on display
// has changed, tells the loop how much time one pixel of the plot covers.
void LoudnessVisualizationComponent::noteNewMeasurements (Loudness& engine)
{
    // The values that came due go into the history here, so that what they change is known
    // before a frame is drawn for them. The audio thread holds the lock for a block, a frame for
    // its layout (and delivery): when it is busy, the next tick looks again.
    auto& locked = engine.getHistory();
    std::unique_lock<std::mutex> lock (locked.getMutex(), std::try_to_lock);

    // shownRevision is untouched here, so the change is still noticed once the lock is free.
    if (! lock.owns_lock())
        return;

    auto& history = locked.getUnlocked();
    history.measurements.deliver();
    // A type outside the history's table yields the revision already shown, which counts as no
    // change and avoids an index out of bounds.
    const auto type = engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto revision = type >= 0 && type < LoudnessHistory::numTypes ? history.shownRevisions[static_cast<std::size_t> (type)]
                                                                        : shownRevision;
    // Released before the remaining work, which needs nothing from the history, so the audio
    // thread is not kept waiting for it.
    lock.unlock();

    if (revision == shownRevision)
        return;

    shownRevision = revision;

    // The history scrolls by its length over the plot's: a frame per pixel at most.
    const auto rate = std::max (1.0, static_cast<double> (engine.getSampleRate()));
    // The rate is at least 1, which rules out a division by zero. 480000 samples at 48000 Hz are
    // 10000 ms; over 1000 pixels, noteData below gets 10 ms.
    const auto historyMs = static_cast<double> (engine.getHistoryLengthSamples()) / rate * 1000.0;
    const auto vertical = engine.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) == 1;
    // Time runs along the height in the vertical orientation and along the width otherwise; at
    // least one pixel keeps the quotient finite before the first layout.
    const auto pixels = std::max (1, vertical ? componentHeight.load() : componentWidth.load());
    loop.noteData (historyMs / pixels);
}

//==============================================================================
void LoudnessVisualizationComponent::setHoverReadout (const juce::String& text, juce::Rectangle<float> area, juce::Point<float> point)
{
    if (text.isEmpty() || ! isFinitePoint (point))
    {
        // clearHoverReadout takes readoutLock itself and the mutex is not recursive, so this call
        // has to come before the lock below.
        clearHoverReadout();
        return;
    }

    const std::lock_guard<std::mutex> lock (readoutLock);
    hoverText = text;
    hoverArea = area;
    hoverPoint = point;
    loop.noteChange();
}

void LoudnessVisualizationComponent::clearHoverReadout()
{
    const std::lock_guard<std::mutex> lock (readoutLock);
    hoverText.clear();
    hoverPoint = { infinity, infinity };
    hoverArea = {};
}

void LoudnessVisualizationComponent::setStatusText (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    statusText = text;
}

// Returns a copy made under the lock, so the caller can read it while later frames publish new
// texts.
std::array<juce::StringArray, 4> LoudnessVisualizationComponent::getDisplayLists() const
{
    const std::lock_guard<std::mutex> lock (readoutLock);
    return displayLists;
}

//==============================================================================
void LoudnessVisualizationComponent::drawRasterFX (int, int)
{
    textColour = outputColour();
    // Hover state from the last frame is dropped here; the hit tests of this frame set it again,
    // and without a hit nothing is highlighted.
    hoverHighlight = {};
    crosshairX = crosshairY = infinity;
    frameCallbacks.clear();
    labelCallbacks.clear();

    // Lists 0 to 2 are collected during the frame. List 3 holds the hover text and is rebuilt by
    // publishOverlayTexts.
    for (int k = 0; k < 3; ++k)
        overlayLists[static_cast<size_t> (k)].clear();

    {
        const std::lock_guard<std::mutex> lock (statusLock);
        if (statusText.isNotEmpty())
            overlayLists[2].add (statusText);
    }

    // Reads and clears the request in one step, so a request arriving just afterwards is kept for
    // the next frame.
    if (extremaResetPending.exchange (false))
        plotCache.clear();

    // The frame hands the readings over too; the timer repaints the meter.
    meter.readFromEngine();
    // The handles are registered anew for each frame; the published list stays available to the
    // mouse until drawThresholds replaces it.
    thresholds.clearPendingHandles();
    updateLabelFont();

    if (rasterPainter)
    {
        // An installed painter replaces the built-in views altogether, even when an engine is
        // present.
        rasterPainter (*this, loop);
        return;
    }

    if (auto* engine = set.engine)
        drawViews (*engine);
}

// Puts off drawing to drawThresholds of the same frame. What the callback captures must live until
// then, and callbacks not run by the next drawRasterFX are discarded.
void LoudnessVisualizationComponent::queueFrameCallback (std::function<void()> callback)
{
    frameCallbacks.push_back (std::move (callback));
}

void LoudnessVisualizationComponent::queueLabelCallback (std::function<void (juce::Graphics&)> callback)
{
    // paintLabelLayer leaves this list in place, so a callback runs again if the layer is painted
    // twice for one frame; the next drawRasterFX empties it.
    labelCallbacks.push_back (std::move (callback));
}

void LoudnessVisualizationComponent::addOverlayText (int list, const juce::String& text)
{
    // List 3 is refused because publishOverlayTexts would clear it; hover lines go through
    // addOverlayLine instead.
    if (list >= 0 && list < 3 && text.isNotEmpty())
        overlayLists[static_cast<size_t> (list)].add (text);
}

void LoudnessVisualizationComponent::addOverlayLine (const juce::String& text)
{
    const auto line = text.trimEnd();

    // Several hit tests may report the same line in one frame; it is shown once. The comparison is
    // exact apart from trailing blanks.
    if (line.isEmpty() || pendingHoverLines.contains (line))
        return;

    pendingHoverLines.add (line);
}

void LoudnessVisualizationComponent::drawThresholds()
{
    // The whole target serves as the panel for hit tests that bring no panel of their own.
    overlayRect = { 0.0f, 0.0f, static_cast<float> (loop.getTargetWidth()), static_cast<float> (loop.getTargetHeight()) };

    // Moved into a local list, so that a callback may queue another without disturbing the loop
    // below. One queued that way does not run in this pass.
    const auto callbacks = std::move (frameCallbacks);
    frameCallbacks.clear();

    for (const auto& callback : callbacks)
        callback();

    // Published after the callbacks have run, so the handles and hover lines they add belong to
    // this frame.
    thresholds.publishHandles();
    publishOverlayTexts();
}

// Builds the hover list and hands all four lists to the label layer. An explicit readout from
// setHoverReadout takes precedence over the lines collected during the frame, which are discarded
// in either case so that they do not pile up.
void LoudnessVisualizationComponent::publishOverlayTexts()
{
    overlayLists[3].clear();

    juce::String text;
    juce::Point<float> point;
    juce::Rectangle<float> area;
    {
        const std::lock_guard<std::mutex> lock (readoutLock);
        text = hoverText;
        point = hoverPoint;
        area = hoverArea;
    }

    if (text.isNotEmpty() && isFinitePoint (point))
    {
        overlayLists[3].add (text);
        pendingHoverLines.clear();
    }
    else if (! pendingHoverLines.isEmpty())
    {
        overlayLists[3].add (pendingHoverLines.joinIntoString ("\n"));
        pendingHoverLines.clear();
    }

    // Without a point of its own the text is placed at the mouse, and readoutRect then supplies
    // the area to go with it.
    if (! isFinitePoint (point))
        area = readoutRect;

    // Lists, point and area change under one lock, so drawOverlayTexts cannot pair a text with
    // another frame's position. The lock above has ended by now, as the mutex cannot be taken
    // twice.
    const std::lock_guard<std::mutex> lock (readoutLock);
    displayLists = overlayLists;
    displayPoint = point;
    displayRect = area;
}

//==============================================================================
bool LoudnessVisualizationComponent::hoverHitTest (juce::Rectangle<float> e, int kind, bool notify, juce::Rectangle<float> p)
{
    // Tests whether the mouse is over element e inside panel p, and records the highlight and
    // crosshair for drawCrosshair. Both rectangles come in target pixels with the origin at the
    // bottom left, the mouse in component pixels from the top left. During a drag, tests without
    // notify fail.
    const auto lx = mouseX.load(), ly = mouseY.load();

    if (! std::isfinite (lx) || ! std::isfinite (ly) || loop.isCaptureRun() || (dragActive && ! notify))
        return false;

    const auto tw = static_cast<float> (loop.getTargetWidth()), th = static_cast<float> (loop.getTargetHeight());
    const auto cw = static_cast<float> (juce::jmax (1, componentWidth.load()));
    const auto ch = static_cast<float> (juce::jmax (1, componentHeight.load()));
    // Brings the mouse to target pixels: 100 in a component 400 wide with an 800 px target becomes
    // 200.
    const auto mx = lx * tw / cw, my = ly * th / ch;

    if (p.getWidth() <= 0.0f || p.getHeight() <= 0.0f)
        p = overlayRect.isEmpty() ? juce::Rectangle<float> (0.0f, 0.0f, tw, th) : overlayRect;

    // Turns the panel's bottom-left origin into a top edge: with a target 600 high, y 100 and
    // height 200 give 300.
    const auto pt = th - (p.getY() + p.getHeight());

    // The right and bottom edges are excluded, so a mouse on the border of two adjoining panels
    // belongs to just one.
    if (! (p.getX() <= mx && mx < p.getRight() && pt <= my && my < pt + p.getHeight()))
        return false;

    const auto et = th - (e.getY() + e.getHeight());
    const juce::Rectangle<float> panelTopDown (p.getX(), pt, p.getWidth(), p.getHeight());
    juce::Rectangle<float> highlight;
    // Infinity leaves an axis unset, and drawCrosshair then follows the mouse along it.
    auto cx = infinity, cy = infinity;

    switch (kind)
    {
        case 2:
            // Kind 2 looks at the height alone and pins the crosshair to the element's right edge.
            // Both ends are included, so an element without any height can still be hit.
            if (! (et <= my && my <= et + e.getHeight()))
                return false;
            highlight = panelTopDown;
            cx = e.getRight();
            break;
        case 3:
            // Kind 3 is the counterpart: the width alone decides, and the crosshair is pinned to
            // the element's top edge.
            if (! (e.getX() <= mx && mx <= e.getRight()))
                return false;
            highlight = panelTopDown;
            cy = et;
            break;
        case 0:
        case 1:
            if (! (e.getX() <= mx && mx < e.getRight() && et <= my && my < et + e.getHeight()))
                return false;
            // Kind 1 highlights a column over the panel's full height, kind 0 a row over its full
            // width.
            highlight = kind == 1 ? juce::Rectangle<float> (e.getX(), pt, juce::jmax (e.getWidth(), 0.0f), p.getHeight())
                                  : juce::Rectangle<float> (p.getX(), et, p.getWidth(), juce::jmax (e.getHeight(), 0.0f));
            break;
        default:
            return false;
    }

    // A later hit in the same frame overwrites an earlier one, so the last element tested decides
    // what is highlighted.
    hoverHighlight = highlight;
    crosshairX = cx;
    crosshairY = cy;
    hoverColour = outputColour();

    // The mouse and the highlight are passed with the origin at the top left, but e still has its
    // origin at the bottom left.
    if (notify && readoutLineBuilder)
        readoutLineBuilder ({ { mx, my }, e, highlight });

    return true;
}

juce::String LoudnessVisualizationComponent::formatPlotValue (const juce::String& label, float value, const juce::String& units)
{
    return label + juce::String (value, 2) + units;
}

juce::StringArray LoudnessVisualizationComponent::formatThresholdReadout (const juce::String& label, const juce::String& units,
                                                                         float low, float high, bool pinnedHigh, bool singleValue,
                                                                         bool targetAverage)
{
    juce::StringArray lines;

    // A single value shows the high edge when pinnedHigh is set, else the low one. Otherwise, -30
    // and -20 with the unit " dB" read "-30.00 dB to -20.00 dB (range: 10.00 dB)", and the average
    // line gives -25.00 dB. The unit must bring its own leading space.
    if (singleValue)
        lines.add (label + juce::String (pinnedHigh ? high : low, 2) + units);
    else
        lines.add (label + juce::String (low, 2) + units + " to " + juce::String (high, 2) + units + " (range: "
                   + juce::String (high - low, 2) + units + ")");

    if (targetAverage)
        lines.add ("target average: " + juce::String ((low + high) * 0.5f, 2) + units);

    return lines;
}

//==============================================================================
void LoudnessVisualizationComponent::updateLabelFont()
{
    // The uncached face: the render thread calls this, the manager's cache belongs to the message thread.
    const auto scale = LoudnessGlobals::getScaleFactorAxis();

    // Laying the metrics out costs more than the rest of a label frame: only for a new scale.
    if (scale == labelFontScale && labelHeight > 0.0f)
        return;

    labelFontScale = scale;
    labelFont = PluginLookAndFeelManager::makeMainFont (13.0f * scale);
    labelHeight = labelFont.getHeight() + 6.0f;

    juce::GlyphArrangement glyphs;
    // A fixed sample sets the column width, so the plot does not change its width as the labelled
    // values change.
    glyphs.addLineOfText (labelFont, " - -140.00 ", 0.0f, 0.0f);
    labelTextWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
}

std::uint64_t LoudnessVisualizationComponent::AxisLabelRecord::hash() const noexcept
{
    std::uint64_t h = 0;
    combine (h, visible);
    combine (h, horizontal);
    combine (h, length);
    return h;
}

// Sums up what the cached label image depends on: target size, area, font measures, theme colours,
// frequency scale and the axis records. An input of the label painting that is missing here has to
// set labelImageStale instead, or paintLabelLayer keeps showing the old image.
std::uint64_t LoudnessVisualizationComponent::computeLayoutHash (juce::Rectangle<float> area) const
{
    std::uint64_t h = 0;
    combine (h, loop.getTargetWidth());
    combine (h, loop.getTargetHeight());
    for (const auto v : { area.getX(), area.getY(), area.getWidth(), area.getHeight(), labelHeight, labelTextWidth })
        combine (h, v);

    if (auto* manager = set.lookAndFeelManager)
        for (int v = 0; v < PluginLookAndFeelManager::numVariants; ++v)
            combine (h, manager->getColour (v).getARGB());

    if (auto* engine = set.engine)
        combine (h, engine->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2));

    combine (h, loop.isGlUsable());
    combine (h, labelRecords.size());
    for (const auto& record : labelRecords)
        combine (h, record.hash());

    return h;
}

float LoudnessVisualizationComponent::computeAxisLabelStep (LoudnessValueRange range) const
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (labelFont, " -140.00 ", 0.0f, 0.0f);
    // Labels side by side need their text width with padding and half as much again as a gap: a 54
    // px text takes 90 px. Stacked labels get by with labelHeight.
    const auto horizontalRoom = (glyphs.getBoundingBox (0, -1, true).getWidth() + 6.0f) * 1.5f;
    auto capacity = 0;

    for (const auto& record : labelRecords)
    {
        if (! record.visible)
            continue;

        const auto n = getAxisLabelCapacity (record.length, record.horizontal ? horizontalRoom : labelHeight);
        // The tightest visible axis decides, since 0 means that none has been counted yet: room
        // for 12 and for 7 labels gives 7.
        capacity = capacity == 0 ? n : juce::jmin (capacity, n);
    }

    return computeAxisLabelStepForCapacity (range, capacity);
}

void LoudnessVisualizationComponent::updateDisplayRange (LoudnessValueRange& shown, LoudnessValueRange& target, bool delta,
                                                         float dataMin, float dataMax, double& previousMs)
{
    // Gathers the inputs for the free function of the same name, which has to be called with a
    // leading :: because this member hides it. While a band is dragged, hold is set.
    LoudnessDisplayRangeInput in;
    in.delta = delta;
    in.dataMin = dataMin;
    in.dataMax = dataMax;
    in.autoRange = set.engine != nullptr && set.engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO);
    in.hold = dragActive;
    in.nowMs = loop.getDisplayTimeMs();
    in.previousMs = previousMs;
    in.labelStep = [this] (LoudnessValueRange r) { return computeAxisLabelStep (r); };
    ::updateDisplayRange (shown, target, in);
    // Stored after the call, so that the function could still compare the current time with that
    // of the previous update.
    previousMs = in.nowMs;
}

//==============================================================================
void LoudnessVisualizationComponent::paintLabelLayer (juce::Graphics& g)
{
    const juce::Rectangle<float> area (visibleX.load(), visibleY.load(), visibleW.load(), visibleH.load());

    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    // The loop's label image spans the editor; this component paints at its own place in it.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin ({ offsetX.load(), offsetY.load() });
    g.reduceClipRegion (area.toNearestInt());
    updateLabelFont();

    const auto w = juce::jmax (1, componentWidth.load()), h = juce::jmax (1, componentHeight.load());

    // The cached labels are a software image: painting an OpenGL image inside the loop's own
    // OpenGL painting would switch its target under it. The framework keeps the upload cached.
    if (! labelImage.isValid() || labelImage.getWidth() != w || labelImage.getHeight() != h || labelImageStale.exchange (false))
    {
        // A stale image of the right size is reused and just painted again; a new one is allocated
        // when the size has changed.
        if (! labelImage.isValid() || labelImage.getWidth() != w || labelImage.getHeight() != h)
            labelImage = juce::Image (juce::Image::ARGB, w, h, true);
        labelImageValid = false;
    }

    const auto hash = computeLayoutHash (area);

    if (! labelImageValid || hash != layoutHash)
    {
        // The image is transparent and keeps its old pixels, so the previous labels would show
        // through the new ones.
        labelImage.clear (labelImage.getBounds());
        labelImageEmpty = true;
        {
            // The inner scope ends this graphics context before the image is drawn below.
            juce::Graphics labels (labelImage);
            labels.reduceClipRegion (area.toNearestInt());

            if (axisLabelPainter)
            {
                axisLabelPainter (labels, area);
                labelImageEmpty = false;
            }
            else if (! axisRecords.empty())
            {
                drawAxisLabels (labels);
                labelImageEmpty = false;
            }
        }
        layoutHash = hash;
        labelImageValid = true;
    }

    // A full-size blend of nothing is not free on a software rasteriser.
    if (! labelImageEmpty)
        g.drawImageAt (labelImage, 0, 0);
    // Crosshair, callbacks and texts can change from frame to frame, so they are painted directly
    // instead of going into the cached image.
    drawCrosshair (area, g);

    for (const auto& callback : labelCallbacks)
        callback (g);

    drawOverlayTexts (area, g);
}

void LoudnessVisualizationComponent::releaseLabelImage()
{
    // Dropping the image makes the next paintLabelLayer allocate and paint it afresh.
    labelImage = {};
    labelImageValid = false;
}

void LoudnessVisualizationComponent::drawCrosshair (juce::Rectangle<float>, juce::Graphics& g)
{
    // Set here because drawAxisLabels sets it only when the cached image is rebuilt, and the label
    // callbacks that follow may draw with it.
    textColour = outputColour();
    const auto lx = mouseX.load(), ly = mouseY.load();

    if (! std::isfinite (lx) || ! std::isfinite (ly) || loop.isCaptureRun())
        return;

    // Reverses the scaling of hoverHitTest. The highlight was stored with its origin at the top
    // left, so nothing has to be turned over.
    const auto sx = static_cast<float> (componentWidth.load()) / static_cast<float> (juce::jmax (1, loop.getTargetWidth()));
    const auto sy = static_cast<float> (componentHeight.load()) / static_cast<float> (juce::jmax (1, loop.getTargetHeight()));
    const juce::Rectangle<float> r (hoverHighlight.getX() * sx, hoverHighlight.getY() * sy, hoverHighlight.getWidth() * sx,
                                    hoverHighlight.getHeight() * sy);

    if (std::isfinite (crosshairX) || std::isfinite (crosshairY))
    {
        // A pinned coordinate comes from the hit test and is scaled; an unset one is the mouse's
        // own and already in component pixels.
        const auto x = static_cast<float> (juce::roundToInt (std::isfinite (crosshairX) ? crosshairX * sx : lx));
        const auto y = static_cast<float> (juce::roundToInt (std::isfinite (crosshairY) ? crosshairY * sy : ly));

        g.setColour (hoverColour.withAlpha (0.4f));
        g.drawVerticalLine (static_cast<int> (x), r.getY(), r.getBottom());
        g.drawHorizontalLine (static_cast<int> (y), r.getX(), r.getRight());
        g.setColour (hoverColour.withAlpha (0.1f));
        // Fainter lines on either side soften the crosshair, and the second, inner frame below
        // does the same for the highlight.
        for (const auto d : { -1.0f, 1.0f })
        {
            g.drawVerticalLine (static_cast<int> (x + d), r.getY(), r.getBottom());
            g.drawHorizontalLine (static_cast<int> (y + d), r.getX(), r.getRight());
        }
    }

    if (r.getWidth() > 0.0f && r.getHeight() > 0.0f)
    {
        g.setColour (hoverColour.withAlpha (0.4f));
        g.drawRect (r, 1.0f);
        g.setColour (hoverColour.withAlpha (0.1f));
        g.drawRect (juce::Rectangle<float> (r.getX() + 1.0f, r.getY() + 1.0f, juce::jmax (r.getWidth() - 2.0f, 0.0f),
                                            juce::jmax (r.getHeight() - 2.0f, 0.0f)),
                    1.0f);
    }
}

void LoudnessVisualizationComponent::drawOverlayTexts (juce::Rectangle<float> area, juce::Graphics& g)
{
    auto plot = getPlotArea (area).reduced (8.0f);
    plot.setSize (juce::jmax (0.0f, plot.getWidth()), juce::jmax (0.0f, plot.getHeight()));
    const auto output = outputColour();
    const juce::Point<float> anchor (plot.getRight(), plot.getY() + 12.0f);

    // This message replaces all other texts; the fill also hides whatever was painted earlier in
    // this layer.
    if (loop.wasContextChecked() && ! loop.isGlUsable())
    {
        auto* manager = set.lookAndFeelManager;
        g.fillAll (manager != nullptr ? manager->getBackgroundColour() : juce::Colours::black);
        textColour = output.withHue (juce::Colours::red.getHue());
        drawLabelBox (anchor.x, anchor.y, plot, g, incompatibleOpenGLText, 5, true, true, false, {});
        return;
    }

    std::array<juce::StringArray, 4> lists;
    juce::Point<float> point;
    juce::Rectangle<float> mouseArea;
    {
        // Copied under the lock and drawn after it, so measuring and painting text does not hold
        // up the threads that set a readout.
        const std::lock_guard<std::mutex> lock (readoutLock);
        lists = displayLists;
        point = displayPoint;
        mouseArea = displayRect;
    }

    const juce::Colour colours[4] { output.withHue (juce::Colours::red.getHue()), output.withHue (juce::Colours::orange.getHue()), output,
                                    output };
    const int modes[4] { 5, 1, 8, 10 };
    float offsets[4] {};

    for (size_t k = 0; k < 4; ++k)
    {
        textColour = colours[k];

        for (const auto& line : lists[k])
        {
            auto at = anchor;

            if (k == 3)
            {
                // The hover text goes to the readout's own point if it has one, otherwise to the
                // mouse. In a capture run the mouse does not count, and a text without a point is
                // left out.
                const juce::Point<float> mouse (mouseX.load(), mouseY.load());
                if (isFinitePoint (point))
                    at = point;
                else if (! loop.isCaptureRun() && isFinitePoint (mouse))
                    at = mouse;
                else
                    continue;
            }

            // Boxes of one list line up leftwards from the anchor, each list with its own offset:
            // after a box 100 px wide the next starts 112 px further left. Only the hover list may
            // hold several lines in one box.
            offsets[k] += drawLabelBox (at.x - offsets[k], at.y, plot, g, line, modes[k], true, true, k == 3, mouseArea) + 12.0f;
        }
    }
}

#pragma once

#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <mutex>
#include <vector>

class LoudnessHistory;
class LoudnessVisualizationComponent;

/** The plain description of one threshold band (render-target pixels, bottom-left origin). */
struct LoudnessThresholdDrawSpec
{
    const char* label = nullptr;          ///< readout label; null for unlabelled bands (knee zones)
    float rangeMin = 0.0f, rangeMax = 0.0f;
    juce::Rectangle<float> panelRect;     ///< empty: the visualiser's current plot rectangle
    juce::Rectangle<float> clipRect;      ///< empty: the panel rectangle
    juce::Colour colour;
    int style = 0;                        ///< 1: shaded and striped
    const char* unit = nullptr;
    float value1 = 0.0f, value2 = 0.0f;
    float opacity = 1.0f;
    bool edgeLowA = false, edgeHighA = false, edgeHighB = false, edgeLowB = false;
    bool quiet = false;
    bool caps = true;
    bool forceVisible = false;
    int pinned = 0;
    int kind = 0;
    int panel = 1;
    int slot = -1;
    int paramA = -1, paramB = -1;
};

/**
    The visualiser's threshold bands: drawn into the threshold pass on the render
    thread and registered there as handles, which the message thread hit-tests
    and drags. The render thread fills the pending list; the threshold pass swaps
    it into the published list under the thresholds lock, so the message thread
    always sees the last complete frame.
*/
class LoudnessThresholds
{
public:
    /** One registered band (component pixels, top-left origin). */
    struct Handle
    {
        int kind = 0;       ///< 1 threshold (moved whole), 3 source range, 4 target range
        int panel = 1;
        int slot = -1;
        juce::String label, unit;
        float rangeMin = 0.0f, rangeMax = 0.0f;
        juce::Rectangle<float> panelRect;
        int pinned = 0;
        float low = 0.0f, high = 0.0f;
        int paramA = -1, paramB = -1;
        juce::Rectangle<float> handleRect;

        bool hasValidRange() const noexcept;
    };

    /** Parts of a band: 1 the low edge, 2 the whole band, 3 the high edge. */
    enum Part : int { none = 0, lowEdge = 1, wholeBand = 2, highEdge = 3 };

    explicit LoudnessThresholds (LoudnessVisualizationComponent& owner);

    //==============================================================================
    // Render thread.
    /** Draws one band into the threshold pass's batch and registers its handle when asked to. */
    void drawThreshold (const LoudnessThresholdDrawSpec& spec);
    /** Queues the transfer-curve thresholds of a panel (0 source, 2 target, 3 output) for the threshold pass. */
    void drawThreshold (LoudnessHistory& history, int panel, bool hidden, int slot);
    /** An unregistered, labelled knee band; nothing for non-finite values or a width below 0.001. */
    void drawKneeMarker (const char* label, LoudnessValueRange range, juce::Colour colour, bool atLowEdge,
                         juce::Rectangle<float> panelRect, float value1, float value2);
    /** Appends a handle to the pending list, when its parameters exist and its rectangles have area. */
    void registerHandle (const LoudnessThresholdDrawSpec& spec, juce::Rectangle<float> panelRect, juce::Rectangle<float> handleRect);
    void clearPendingHandles() noexcept { pending.clear(); }
    /** Swaps pending and published under the thresholds lock. */
    void publishHandles();

    //==============================================================================
    // Message thread.
    bool findHandleAt (juce::Point<float> point, Handle& handle, int& part) const;
    bool hitTestHandle (juce::Point<float> point, Handle& handle, int& part) const;
    bool isHandleAt (juce::Point<float> point) const;

    void mouseDown (const juce::MouseEvent& event);
    void mouseDrag (const juce::MouseEvent& event);
    void mouseUp (const juce::MouseEvent& event);
    void mouseMove (const juce::MouseEvent& event);
    void mouseExit (const juce::MouseEvent& event);
    void mouseDoubleClick (const juce::MouseEvent& event);

    /** New band values for a drag event; false when nothing changes. */
    bool computeDragValues (juce::Point<float> position, juce::ModifierKeys modifiers, float& low, float& high);
    void keepOrdered (float& low, float& high) const noexcept;

    void setThresholdValue (const Handle& handle, float a, float b);
    void resetThreshold (const Handle& handle);
    /** The nearest value the host parameter of a float index can take; unchanged without one. */
    float snapToParameter (int index, float value) const;
    void setParameter (int index, float value);
    void setParameterRange (int indexA, int indexB, float low, float high);
    void showReadout (const Handle& handle, float low, float high, juce::Point<float> point);

    bool isDragging() const noexcept { return dragging; }
    /** Copies of the published handles, for inspection. */
    std::vector<Handle> getPublishedHandles() const;

    //==============================================================================
    // Pure geometry.
    static bool isValidRange (float low, float high) noexcept;
    /** The pixel of a value along the value axis of a rectangle (component pixels). */
    static float valueToPixel (LoudnessValueRange range, juce::Rectangle<float> r, bool vertical, float value) noexcept;
    /** The value at a point along the value axis. */
    static float pixelToValue (LoudnessValueRange range, juce::Rectangle<float> r, bool vertical, juce::Point<float> point) noexcept;
    /** The band of a handle at two values, at least 6 px thick, clipped to its panel. */
    static juce::Rectangle<float> getHandleBounds (const Handle& handle, float a, float b, bool vertical) noexcept;
    /** "label low unit to high unit (range: ...)", with the target average for kind 4. */
    static juce::String formatReadout (const Handle& handle, float a, float b, const juce::String& typeUnit);
    /** The published-list search of a list: the last hit wins; the part from the distances to the edges. */
    static bool findHandleIn (const std::vector<Handle>& list, juce::Point<float> point, bool vertical, Handle& handle, int& part);
    /** Rounds to 0.1 with halves away from zero. */
    static float roundToTenth (double value) noexcept;

private:
    struct DragState
    {
        bool control = false;
        Handle handle;
        int part = none;
        bool vertical = true;
        juce::Point<float> anchor;
        float grab = 0.0f, startLow = 0.0f, startHigh = 0.0f;
    };

    void drawTransferThresholds (int panel, int slot, LoudnessValueRange range, juce::Rectangle<float> plot);
    void edgeLine (juce::Rectangle<float> line, juce::Rectangle<float> clip, float intensity, float strength,
                   juce::Colour core, juce::Colour glow, juce::Colour highlight, float lw);
    void addQuad (juce::Rectangle<float> r, juce::Rectangle<float> clip, juce::Colour colour);
    bool isVertical() const noexcept;
    juce::String getTypeUnit() const;

    /** The host parameters' gesture of the current press (mouse-down to mouse-up), when it is one. */
    PluginAudioParameterState::UserGesture press;
    /** The press's gesture, or a gesture of its own outside a press; started on the processor. */
    PluginAudioParameterState::UserGesture& gestureFor (PluginAudioParameterState::UserGesture& single);

    LoudnessVisualizationComponent& owner;
    bool dragging = false;
    DragState drag;
    mutable std::mutex lock;
    std::vector<Handle> published, pending;

    JUCE_DECLARE_NON_COPYABLE (LoudnessThresholds)
};

/**
    A transparent child over the whole visualiser that takes mouse events only
    where a threshold handle lies and hands them, relative to the owner, to its
    callbacks; elsewhere they fall through to the components below.
*/
class LoudnessThresholdOverlayComponent : public juce::Component
{
public:
    explicit LoudnessThresholdOverlayComponent (juce::Component* ownerComponent);

    std::function<bool (juce::Point<float>)> pointTest;
    std::function<void (const juce::MouseEvent&)> onMouseDown, onMouseDrag, onMouseUp, onDoubleClick, onMouseMove, onMouseExit;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override {}
    void mouseMove (const juce::MouseEvent& e) override { forward (onMouseMove, e); }
    void mouseExit (const juce::MouseEvent& e) override { forward (onMouseExit, e); }
    void mouseDown (const juce::MouseEvent& e) override { forward (onMouseDown, e); }
    void mouseDrag (const juce::MouseEvent& e) override { forward (onMouseDrag, e); }
    void mouseUp (const juce::MouseEvent& e) override { forward (onMouseUp, e); }
    void mouseDoubleClick (const juce::MouseEvent& e) override { forward (onDoubleClick, e); }

private:
    void forward (const std::function<void (const juce::MouseEvent&)>& callback, const juce::MouseEvent& e);

    juce::Component* owner;
};

#pragma once

#include "zyv_loudness/editor/PeakGRMeter.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/processor/LoudnessInterfaceObserver.h"
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"
#include "zyv_loudness/visualiser/LoudnessRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

class LoudnessInterfaceManager;
class LoudnessRenderLoop;

/**
    The editor's visualiser. Its own paint draws nothing while OpenGL works: every
    pixel comes from the editor's render thread through the LoudnessRenderer
    operations, which this component serves with its per-frame state (overlay
    texts, hover readout, label layer). On the message thread it keeps its engine
    listener current, follows the mouse and asks for frames at 60 Hz.

    Render-thread state is touched only inside the renderer operations, which the
    loop calls with its renderer list locked; the hover readout crosses threads
    under the readout lock.
*/
class LoudnessVisualizationComponent : public LoudnessInterfaceObserver,
                                       public LoudnessListener,
                                       public LoudnessRenderer,
                                       public juce::Component,
                                       private juce::Timer
{
public:
    static constexpr float infinity = std::numeric_limits<float>::infinity();
    static constexpr const char* incompatibleOpenGLText = "Error: Incompatible OpenGL. Unable to draw visualization";

    /** Joins the registry (which hands it the interface set) and the loop's renderers; starts the 60 Hz timer. */
    LoudnessVisualizationComponent (LoudnessRenderLoop& renderLoop, LoudnessInterfaceManager* registry);
    /** Stops the timer, then leaves the loop and the registry. */
    ~LoudnessVisualizationComponent() override;

    //==============================================================================
    void interfacesAboutToChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager* manager) override;

    void resized() override;
    void moved() override;
    /** Nothing while the frames draw; without a usable context the background and the error text. */
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    //==============================================================================
    // Renderer operations (render thread).
    void drawRasterFX (int meterTexture, int rasterBufferTexture) override;
    void drawThresholds() override;
    void paintLabelLayer (juce::Graphics& g) override;
    void releaseLabelImage() override;
    void setStatusText (const juce::String& text) override;

    //==============================================================================
    // Per-frame services for the painters (render thread).
    /** Paints the plots in the raster pass; the painters are installed by the views. */
    std::function<void (LoudnessVisualizationComponent&, LoudnessRenderLoop&)> rasterPainter;
    /** Queues a callback for the threshold pass of this frame (threshold drawing, readouts). */
    void queueFrameCallback (std::function<void()> callback);
    /** Adds a label callback run by this frame's label layer. */
    void queueLabelCallback (std::function<void (juce::Graphics&)> callback);
    /** Adds a line to overlay list 0 (errors), 1 (warnings) or 2 (status) of this frame. */
    void addOverlayText (int list, const juce::String& text);
    /** A hover line: trailing white space removed; empty and repeated lines are ignored. */
    void addOverlayLine (const juce::String& text);
    /** Moves this frame's texts and the hover readout to the display lists. */
    void publishOverlayTexts();

    /** The hover geometry a readout builder receives. */
    struct HoverHit
    {
        juce::Point<float> mouse;             ///< target pixels, top-down
        juce::Rectangle<float> element;       ///< target pixels, bottom-left origin
        juce::Rectangle<float> highlight;     ///< target pixels, top-down
    };

    /** The builder the painter installs before a hover test. */
    std::function<void (const HoverHit&)> readoutLineBuilder;

    /**
        The painters' hover test of an element (bottom-left origin) in a panel: kind 0
        row, 1 column, 2 horizontal line, 3 vertical line. A hit sets the highlight
        and, with notify, runs the installed readout builder.
    */
    bool hoverHitTest (juce::Rectangle<float> element, int kind, bool notify, juce::Rectangle<float> panel);

    /** Readout lines: "label value unit" of a plot, and the threshold readout lines. */
    static juce::String formatPlotValue (const juce::String& label, float value, const juce::String& units);
    static juce::StringArray formatThresholdReadout (const juce::String& label, const juce::String& units, float low,
                                                     float high, bool pinnedHigh, bool singleValue, bool targetAverage);

    //==============================================================================
    // Message thread.
    /** Stores a hover readout; an empty text or a non-finite point clears it. */
    void setHoverReadout (const juce::String& text, juce::Rectangle<float> area, juce::Point<float> point);
    void clearHoverReadout();
    /** Whether a threshold drag holds the display ranges. */
    void setThresholdDragActive (bool active) noexcept { dragActive = active; }
    /** Sets the visible area (component pixels) and tells the loop where the HUD lies. */
    void setVisibleArea (juce::Rectangle<float> area);

    //==============================================================================
    // Labels and ranges (render thread).
    /** The label font from the axis scale setting: 13 px times the scale. */
    void updateLabelFont();
    juce::Font getLabelFont() const { return labelFont; }
    float getLabelHeight() const noexcept { return labelHeight; }
    /** A hash of everything that shapes the cached axis labels. */
    std::uint64_t computeLayoutHash (juce::Rectangle<float> area) const;

    /** One axis of labels as the label step sees it. */
    struct AxisLabelRecord
    {
        bool visible = true;
        bool horizontal = false; ///< labels side by side along a horizontal axis
        float length = 0.0f;     ///< component pixels
        std::uint64_t hash() const noexcept;
    };

    /** Paints the axis labels into the cached label image (component pixels, clipped to the area). */
    std::function<void (juce::Graphics&, juce::Rectangle<float>)> axisLabelPainter;

    /** The axes the label layer shows; the views fill them. */
    std::vector<AxisLabelRecord> labelRecords;

    /** The label step of a range over the tightest visible axis; minus infinity without one. */
    float computeAxisLabelStep (LoudnessValueRange range) const;
    /** One display-range step of a panel with the engine's Auto switch, the drag hold and the display clock. */
    void updateDisplayRange (LoudnessValueRange& shown, LoudnessValueRange& target, bool delta, float dataMin, float dataMax,
                             double& previousMs);

    /** The peak/gain-reduction meter this visualiser feeds; its owner lays it out. */
    PeakGRMeter& getPeakGRMeter() noexcept { return meter; }

    /** Copies of the display lists and the readout, for inspection. */
    std::array<juce::StringArray, 4> getDisplayLists() const;
    juce::Rectangle<float> getHoverHighlight() const noexcept { return hoverHighlight; }
    juce::Point<float> getLastMousePosition() const noexcept { return { mouseX.load(), mouseY.load() }; }

private:
    void timerCallback() override;
    void drawCrosshair (juce::Rectangle<float> area, juce::Graphics& g);
    void drawOverlayTexts (juce::Rectangle<float> area, juce::Graphics& g);
    float drawLabelBox (juce::Graphics& g, const juce::String& text, juce::Point<float> anchor, int mode,
                        juce::Rectangle<float> clampArea, juce::Rectangle<float> mouseArea) const;
    juce::Rectangle<float> getPlotArea (juce::Rectangle<float> area) const;
    juce::Colour outputColour() const;
    void registerListener();
    void unregisterListener();

    LoudnessRenderLoop& loop;
    LoudnessInterfaceManager* registry;
    PeakGRMeter meter;
    Loudness* listenedEngine = nullptr;

    // Geometry.
    juce::Rectangle<float> overlayRect;
    std::atomic<float> visibleX { 0.0f }, visibleY { 0.0f }, visibleW { 0.0f }, visibleH { 0.0f };
    std::atomic<int> componentWidth { 0 }, componentHeight { 0 };
    std::atomic<int> offsetX { 0 }, offsetY { 0 }; ///< this component's place in the loop's host

    // Texts and the label layer (render thread).
    juce::Colour textColour;
    juce::Font labelFont;
    float labelHeight = 0.0f, labelTextWidth = 0.0f, labelFontScale = 0.0f;
    juce::Rectangle<float> hoverHighlight;
    juce::Colour hoverColour;
    float crosshairX = infinity, crosshairY = infinity;
    juce::Rectangle<float> readoutRect;
    std::vector<std::function<void()>> frameCallbacks;
    std::vector<std::function<void (juce::Graphics&)>> labelCallbacks;
    std::array<juce::StringArray, 4> overlayLists;
    juce::StringArray pendingHoverLines;
    juce::String statusText;
    std::mutex statusLock;

    // Hover readout and display lists, shared with the message thread.
    mutable std::mutex readoutLock;
    juce::String hoverText;
    juce::Point<float> hoverPoint { infinity, infinity };
    juce::Rectangle<float> hoverArea;
    std::array<juce::StringArray, 4> displayLists;
    juce::Point<float> displayPoint { infinity, infinity };
    juce::Rectangle<float> displayRect;

    juce::Image labelImage;
    bool labelImageValid = false;
    bool labelImageEmpty = true;
    std::atomic<bool> labelImageStale { true };
    std::uint64_t layoutHash = 0;

    // Mouse (message thread writes, render thread reads).
    std::atomic<float> mouseX { infinity }, mouseY { infinity };
    std::atomic<bool> dragActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};

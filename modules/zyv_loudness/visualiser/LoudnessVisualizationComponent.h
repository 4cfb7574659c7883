#pragma once

#include "zyv_loudness/editor/PeakGRMeter.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/params/LoudnessInterfaceObserver.h"
#include "zyv_loudness/filters/LoudnessDetectorEQ.h"
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"
#include "zyv_loudness/visualiser/LoudnessPanelLayout.h"
#include "zyv_loudness/visualiser/LoudnessPlotCache.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"
#include "zyv_loudness/visualiser/LoudnessRenderer.h"
#include "zyv_loudness/visualiser/LoudnessThresholds.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessHistory;
class LoudnessInterfaceManager;
class LoudnessRenderLoop;
class LoudnessSnapshots;

/** One labelled axis of a panel (component pixels): a strip along the bottom or a column at the right. */
struct LoudnessAxisLabelRecord
{
    juce::Rectangle<float> panelRect, backgroundRect, textRect;
    int panel = 1;
    bool axis = false;   ///< true: the strip along the bottom edge, labels along x
    bool values = true;  ///< false: frequency labels
};

/** The drawing context of one raster pass, handed to every painter. */
struct LoudnessRenderContext
{
    LoudnessHistory* history = nullptr;
    LoudnessSnapshots* snapshots = nullptr;
    std::array<const char*, 4> captions {}; ///< by panel: 0 source, 2 target, 3 output
    bool delta = false;
    int measurementType = 0;
    int loudnessType = 0;
};

/**
    The editor's visualiser. Its own paint draws nothing while OpenGL works: every
    pixel comes from the editor's render thread through the LoudnessRenderer
    operations, which this component serves with its per-frame state (overlay
    texts, hover readout, label layer). On the message thread it keeps its engine
    listener current, follows the mouse and asks for frames at up to 60 Hz: only
    while it is on screen, and while what it shows changes (LoudnessFramePacer).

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
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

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
    /** Any thread: the next frame drops the plots' running extrema ("Reset meters") and folds them anew. */
    void resetRunningExtrema() noexcept { extremaResetPending = true; }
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

    //==============================================================================
    // The views (render thread, inside the raster pass, unless noted).
    /** How a histogram row's bars align: 0 centred, 1 against the far edge, 2 against the near edge. */
    enum ChannelType : int { centred = 0, farEdge = 1, nearEdge = 2 };

    /** One channel row of a panel as a scrolling history curve (with the companion curve when asked). */
    void renderHistory (LoudnessRenderContext& context, int channel, int type, juce::Rectangle<float> reference, bool companion);
    /** One channel row of a panel as a histogram, with its snapshot underneath when shown. */
    void renderHistogram (LoudnessRenderContext& context, int channel, int type, int alignment, juce::Rectangle<float> reference,
                          bool companion);
    /** The transfer function over the normal range, in the current plot rectangle. */
    void renderTransferFunction();
    /** The detector EQ's magnitude over the displayed frequencies, in the current plot rectangle. */
    void renderDetectorEQ();

    /** A frequency for readouts: "1.2 kHz" from 1000 Hz up, else "440 Hz". */
    static juce::String formatFrequency (float frequency);

    /** Threshold bands are queued and handles respond (any thread). */
    bool areThresholdsVisible() const;
    /** The visibility factor of the bands: 1 with "showThresholds", else the fade of a float hint. */
    float getThresholdLevel() const;
    /** The detector-EQ curve is drawn: "showDetectorEQ", or while one of its parameters holds the hint. */
    bool isDetectorEQVisible() const;

    /** The effective panel modes from the layout parameters. */
    LoudnessPanelLayout::Modes getPanelModes() const;
    /** A panel's rectangle in component pixels: as the last frame drew it, else from the layout. */
    juce::Rectangle<float> getPanelBounds (int panel) const;
    /** The visible area less the value-axis labels when "showAxis" is on. */
    juce::Rectangle<float> getPlotArea (juce::Rectangle<float> area) const;
    /** The shown range of a panel (delta or loudness by the raster type), with a 10 % margin when asked. */
    LoudnessValueRange getPanelRange (bool withMargin, int panel) const;
    /** The channel rows shown: {first, end}. */
    std::pair<int, int> getDisplayChannels (bool all) const;
    /** Follows the data or the parameters into every panel's ranges (once per raster pass). */
    void updateDisplayRanges (LoudnessHistory& history);

    /** Registers a panel's label records and narrows its rectangle (target pixels) by the label areas. */
    void addPanelLabels (juce::Rectangle<float>& rect, int panel);
    /** Paints this frame's axis labels and grid lines (label layer). */
    void drawAxisLabels (juce::Graphics& g);
    /** One text box of the label font at (x, y) by mode; in mode 10 kept off the mouse area. Answers the box width. */
    float drawLabelBox (float x, float y, juce::Rectangle<float> area, juce::Graphics& g, const juce::String& text, int mode,
                       bool boxed, bool clamp, bool multiLine, juce::Rectangle<float> mouseArea);

    juce::Rectangle<float> getCurrentPlotRect() const noexcept { return currentPlot; }
    void setCurrentPlotRect (juce::Rectangle<float> r) noexcept { currentPlot = r; }
    /** Target pixels (bottom-left origin) to component pixels. */
    juce::Rectangle<float> toComponentRect (juce::Rectangle<float> r) const;
    /** Offers a band's hover readout for this frame. */
    void offerHoverReadout (juce::Rectangle<float> band, juce::Rectangle<float> clip, juce::Colour colour, const juce::String& text);
    /** Message thread: the mouse position of an event relative to this component, or none. */
    void rememberMousePosition (juce::Point<float> position);
    void forgetMousePosition();

    Loudness* getEngine() const noexcept { return set.engine; }
    LoudnessAudioProcessor* getProcessor() const noexcept { return set.processor; }
    LoudnessRenderLoop& getRenderLoop() noexcept { return loop; }
    LoudnessThresholds& getThresholds() noexcept { return thresholds; }
    LoudnessThresholdOverlayComponent& getThresholdOverlay() noexcept { return thresholdOverlay; }
    /** Records the plot cache holds after the last raster pass. */
    std::size_t getPlotCacheSize() const noexcept { return plotCache.size(); }

    /** The peak/gain-reduction meter this visualiser feeds; its owner lays it out. */
    PeakGRMeter& getPeakGRMeter() noexcept { return meter; }

    /** The status line while the latency buffer fills (total latency, filled samples plus a block); empty when none shows. */
    static juce::String getBufferFillText (int latencySamples, int filledSamples, double sampleRate, bool realtime);

    /** Told by the editor whether it can be seen. With events (the editor hears the way back), off screen the
        timer stops; without, it looks ten times a second. Back on screen it ticks at once. Message thread. */
    void setScreenState (bool shown, bool events);
    /** Whether the timer runs, for inspection. */
    bool isTicking() const noexcept { return isTimerRunning(); }

    /** Copies of the display lists and the readout, for inspection. */
    std::array<juce::StringArray, 4> getDisplayLists() const;
    juce::Rectangle<float> getHoverHighlight() const noexcept { return hoverHighlight; }
    juce::Point<float> getLastMousePosition() const noexcept { return { mouseX.load(), mouseY.load() }; }

private:
    void timerCallback() override;
    /** Message thread: delivers the measurements that came due and asks for frames when they change a plot. */
    void noteNewMeasurements (Loudness& engine);
    void drawCrosshair (juce::Rectangle<float> area, juce::Graphics& g);
    void drawOverlayTexts (juce::Rectangle<float> area, juce::Graphics& g);
    juce::Colour outputColour() const;
    void drawViews (Loudness& engine);
    void addStatusLines (Loudness& engine);
    void addParameterContextLine (Loudness& engine);
    void layoutPanels (LoudnessRenderContext& context, int rows, bool companion, const LoudnessPanelLayout::Modes& modes,
                       int rasterType);
    void paintPanel (LoudnessRenderContext& context, int panel, int mode, int kind, int rows, bool companion,
                     juce::Rectangle<float> panelRect, juce::Rectangle<float> reference);
    void refreshSnapshotViews (LoudnessRenderContext& context, int rows);
    LoudnessPlotRecord& nextFrameRecord();
    /** Keeps a raster draw, with a copy of its texels, for after the history lock. */
    void queueRasterQuad (const LoudnessRasterDrawSpec& spec);
    /** Draws what the frame queued, in order: outside the history lock, so that the audio thread
        never waits for the frame's GL work. */
    void drawQueuedRasterQuads();
    void drawHistogramView (LoudnessRenderContext& context, LoudnessPlotRecord& record, const float* counts, int bucketCount,
                            int channel, int type, int alignment, juce::Rectangle<float> reference, juce::Colour colour,
                            bool filled, LoudnessValueRange range, int bins);
    void drawAxisTick (juce::Graphics& g, const LoudnessAxisLabelRecord& record, LoudnessValueRange range, bool major,
                       float anchorX, float value);
    void registerListener();
    void unregisterListener();

    LoudnessRenderLoop& loop;
    LoudnessInterfaceManager* registry;
    PeakGRMeter meter;
    Loudness* listenedEngine = nullptr;
    std::uint64_t shownRevision = 0; ///< message thread: the history's shown revision of the last news

    // Geometry.
    juce::Rectangle<float> overlayRect;
    std::atomic<float> visibleX { 0.0f }, visibleY { 0.0f }, visibleW { 0.0f }, visibleH { 0.0f };
    std::atomic<int> componentWidth { 0 }, componentHeight { 0 };
    bool screenShown = true, screenEvents = false; ///< what the editor said last; polled without events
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

    // Views (render thread).
    LoudnessThresholds thresholds { *this };
    LoudnessThresholdOverlayComponent thresholdOverlay { this };
    LoudnessPlotCache plotCache;
    std::atomic<bool> extremaResetPending { false };
    std::vector<LoudnessPlotRecord> frameRecords;
    std::size_t usedFrameRecords = 0;
    std::vector<LoudnessRasterDrawSpec> queuedQuads; ///< render thread: this frame's draws, bucketData unset
    std::vector<std::size_t> queuedTexelStarts;      ///< each queued draw's first float in queuedTexels
    std::vector<float> queuedTexels;
    juce::Rectangle<float> currentPlot, plotArea, stripsBase;
    bool multiplePanels = false;
    std::array<std::vector<std::vector<float>>, 4> liveBuckets; ///< per type, per row
    LoudnessDetectorEQ detectorEQ;
    double detectorEQRate = 0.0;
    bool detectorEQConfigured = false;
    std::vector<LoudnessAxisLabelRecord> axisRecords;

    // Display ranges (render thread); panel rectangles shared with the message thread.
    std::array<LoudnessValueRange, 4> sourceShown, sourceTarget, deltaShown, deltaTarget;
    std::array<LoudnessValueRange, 4> panelShown, panelTarget, panelDeltaShown, panelDeltaTarget;
    std::array<double, 4> sourceTimes {}, deltaTimes {}, panelTimes {}, panelDeltaTimes {};
    mutable std::mutex panelLock;
    std::array<juce::Rectangle<float>, 4> panelRects;

    // Mouse (message thread writes, render thread reads).
    std::atomic<float> mouseX { infinity }, mouseY { infinity };
    std::atomic<bool> dragActive { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};

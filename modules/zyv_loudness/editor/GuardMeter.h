#pragma once

#include "zyv_loudness/params/LoudnessInterfaceObserver.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

class LoudnessInterfaceManager;

/** What the guard meter shows: the guard's rolling percentile, its history and its two thresholds. */
struct GuardMeterState
{
    /** A ring of recent percentiles, oldest first. */
    struct History
    {
        std::vector<float> values;
        int count = 0;
    };

    float level = 0.0f;
    float pulseLevel = 0.0f;
    float pulseReference = 0.0f;
    bool tailEngaged = false;
    bool transientEngaged = false;
    bool stateFlag = false;
    float currentPercentile = 0.0f;
    bool hasCurrentPercentile = false;
    History history;
    std::int32_t mode = -1;
    bool active = false;
    bool tailEnabled = false;
    bool transientEnabled = false;
    bool pulseEnabled = false;
    float tailPercentile = 0.0f;
    float transientPercentile = 100.0f;

    /** Equal for display: flags identical, levels and thresholds within 0.001, the bead within 0.25. */
    bool showsLike (const GuardMeterState& other) const noexcept;
};

/**
    A small vertical meter of the leveler's percentile guard: the rolling percentile
    runs from 0 at the bottom to 100 at the top. A ribbon shows the recent history,
    a bead the current value, tints the guarded zones; edge handles drag the tail
    (left) and transient (right) thresholds and a double-click resets them.
*/
class GuardMeter : public LoudnessInterfaceObserver,
                   public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    /** One ribbon pixel row. */
    struct RibbonRow
    {
        float weight = 0.0f;
        bool set = false;
    };

    /** The geometry that resized() derives from the bounds. */
    struct Layout
    {
        juce::Rectangle<float> outer, inner, ribbon, track;
        juce::Rectangle<int> innerInt, ribbonInt;
        float ribbonFactor = 0.0f, edgeBarWidth = 0.0f, frameCorner = 0.0f;
        int bottomRow = 0;
        float pixelsPerPercent = 0.0f;
        float beadInset = 0.0f, beadRadius = 0.0f, handleLength = 0.0f, handleHalfHeight = 0.0f;

        /** The pixel row of a percentile, inside the inner area. */
        int rowOf (float percentile) const noexcept;
    };

    /** Shows a handle's text at a point; an empty text clears the readout. */
    using HoverReadout = std::function<void (const juce::String& text, juce::Rectangle<int> anchor, juce::Point<float> point)>;

    /** Attaches to the editor's registry, which hands it the current interface set. */
    explicit GuardMeter (LoudnessInterfaceManager* registry);
    /** Clears the readout and leaves the registry. */
    ~GuardMeter() override;

    /** Stores a state for the next refresh (any thread); the history is moved. */
    void setState (GuardMeterState&& state);
    /** Takes a pending state and repaints when what it shows changed (message thread). */
    void refresh();

    /** Where the owner shows the hover text (the visualiser's readout). */
    HoverReadout hoverReadout;

    /** Whether a guard (1 tail, 2 transient) takes part: engine, processor and host parameter present and "guardMode" selects it. */
    bool isGuardActive (int type) const;
    /** A handle's threshold: the engine's parameter, or the shown state's value without an engine. */
    float getThreshold (int type) const;
    /** Writes a threshold through the table, clamped and snapped to the host parameter's range. */
    void setThreshold (int type, float value);
    /** Writes the host parameter's default. */
    void resetThreshold (int type);
    /** "tail threshold: 20.00%" and the like. */
    juce::String getHandleText (int type) const;

    /** Handle under a point: 0 none, 1 tail, 2 transient. */
    int findHandle (float x, float y) const;
    /** The layout for a bounds rectangle. */
    static Layout computeLayout (juce::Rectangle<int> bounds) noexcept;
    /** Rows of a history for a ribbon of the given height (all unset unless active). */
    static void buildRibbonRows (const GuardMeterState& state, int ribbonHeight, std::vector<RibbonRow>& rows);

    const GuardMeterState& getShownState() const noexcept { return shown; }
    const std::vector<RibbonRow>& getShownRows() const noexcept { return shownRows; }
    const Layout& getLayout() const noexcept { return layout; }
    int getHoveredHandle() const noexcept { return hovered; }
    int getDraggedHandle() const noexcept { return dragging ? dragged : 0; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

protected:
    /** The host parameter of a threshold (1 tail, 2 transient), or nullptr; none means the guard takes no part. */
    virtual const juce::RangedAudioParameter* findThresholdParameter (int type) const;

private:
    struct Palette
    {
        juce::Colour normal, accent, face, frame, frameHot, midLine, bead, ribbon, output;
    };

    void updateHover (juce::Point<float> position);
    void clearReadout();
    void updatePalette();

    LoudnessInterfaceManager* registry = nullptr;
    GuardMeterState shown;
    std::mutex dataLock; // guards pending and pendingFlag only
    GuardMeterState pending;
    bool pendingFlag = false;
    Layout layout;
    juce::Path clipPath;
    std::array<juce::Colour, 4> cachedColours {};
    Palette palette;
    std::vector<RibbonRow> shownRows, scratchRows, spareRows;
    bool dragging = false;
    int dragged = 0;
    juce::Point<float> dragStart;
    float thresholdAtStart = 0.0f;
    int hovered = 0;
    juce::Point<float> lastMouse { std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuardMeter)
};

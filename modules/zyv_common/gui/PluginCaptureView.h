#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

/** The capture view: recently marked on-screen regions and the area a capture frame shows. */
struct PluginCaptureView
{
    struct Region
    {
        juce::String name;
        juce::Rectangle<float> area;
        double remaining = 0.0;
    };

    /** One view per capture format, in format order. */
    static constexpr int numViews = 5;
    using Views = std::array<PluginCaptureView, numViews>;
    using Formats = std::array<bool, numViews>;

    bool enabled = false; ///< auto pan-zoom: regions are recorded only when on
    double holdTime = 2.0;
    float regionMargin = 20.0f;
    float emptyMargin = 0.0f;
    float minimumWidth = 256.0f;
    float zoomDivisor = 2.0f;
    float springFrequency = 1.0f;
    float springDamping = 0.9f;
    juce::Rectangle<float> currentArea;
    float velocity[4] {};
    std::vector<Region> regions;

    /** Puts the view on an area at rest and forgets the regions. */
    void reset (juce::Rectangle<float> area);
    /** Counts the regions' time down and drops those that ran out, keeping the order. */
    void ageRegions (double seconds);
    /** Records a region (editor pixels) with a fresh life; a known name takes the new area.
        Ignored while auto pan-zoom is off and for negative positions or empty sizes. */
    void markRegion (const juce::String& name, juce::Rectangle<float> area);
    /** One frame of dt seconds: ages the regions, fits their union to the aspect ratio and springs toward it. */
    juce::Rectangle<float> advance (double seconds, juce::Rectangle<float> bounds, float aspectRatio);

    /** One damped-spring step of the four values toward the target; the velocities stay in the view.
        Other pieces: stepCaptureSpring. */
    juce::Rectangle<float> springStep (juce::Rectangle<float> current, juce::Rectangle<float> target, double seconds);
    /** The view's area for a stepped rectangle: the stored area when a value is not finite, else at least 1 x 1
        (a clamped side loses its velocity). */
    juce::Rectangle<float> sanitizeBounds (juce::Rectangle<float> next);

    /** Auto pan-zoom on or off in the view of every enabled format. */
    static void setAutoPanZoom (Views& views, const Formats& formats, bool on);
    /** Marks a region in the view of every enabled format. */
    static void markRegionInAllViews (Views& views, const Formats& formats, const juce::String& name, juce::Rectangle<float> area);
};

/** The rectangle widened around its centre to the aspect ratio (width over height); unchanged for empty sizes. */
juce::Rectangle<float> coverWithAspectRatio (juce::Rectangle<float> area, float aspectRatio);

/** The rectangle a frame should show: the requested one without regions, else the padded union of the regions. */
juce::Rectangle<float> unionOfActiveRegions (const PluginCaptureView& view, juce::Point<float> requestedPosition,
                                             juce::Point<float> requestedSize);

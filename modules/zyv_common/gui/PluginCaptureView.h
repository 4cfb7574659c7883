#pragma once

#include <juce_graphics/juce_graphics.h>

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

    bool enabled = false;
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
    /** One frame of dt seconds: ages the regions, fits their union to the aspect ratio and springs toward it. */
    juce::Rectangle<float> advance (double seconds, juce::Rectangle<float> bounds, float aspectRatio);
};

/** One spring step of the four values of a rectangle toward a target; velocities are kept in the view. */
juce::Rectangle<float> stepCaptureSpring (PluginCaptureView& view, juce::Rectangle<float> current,
                                          juce::Rectangle<float> target, double seconds);

/** The rectangle a frame should show: the requested one without regions, else the padded union of the regions. */
juce::Rectangle<float> unionOfActiveRegions (const PluginCaptureView& view, juce::Point<float> requestedPosition,
                                             juce::Point<float> requestedSize);

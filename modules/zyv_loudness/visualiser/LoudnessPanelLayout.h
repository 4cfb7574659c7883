#pragma once

#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

/**
    The visualiser's panel geometry as pure functions: which panels the layout
    modes show, their order and slots, where the strips go, how rectangles move
    between component pixels (top-left origin) and render-target pixels
    (bottom-left origin), and the small range helpers the painters share.
    Panel indices are measurement types: 0 source, 1 normal, 2 target, 3 output.
*/
namespace LoudnessPanelLayout
{
/** The effective mode of layoutSourceMode: Auto (1) resolved by the raster and dynamics types. */
int getSourceLayout (int mode, int rasterType, int dynamicsType) noexcept;
/** The effective mode of layoutTargetMode: Auto counts as None. */
int getTargetLayout (int mode) noexcept;
/** The effective mode of layoutOutputMode: Auto (1) resolved by the raster and dynamics types. */
int getOutputLayout (int mode, int rasterType, int dynamicsType) noexcept;

/** The three effective modes, indexed by panel (slot 1 unused). */
struct Modes
{
    std::array<int, 4> mode {};

    bool exists (int panel) const noexcept;
    /** Existing panels, less the source panel when excludeSource is set. */
    int countPanels (bool excludeSource) const noexcept;
    /** The column of a panel in the order source, target, output; -1 when it is hidden or normal. */
    int getPanelSlot (int panel) const noexcept;
    /** The panel the raster pass treats as the main one. */
    int getPrimaryPanel() const noexcept;
};

/** Effective modes from the three layout parameters and the raster and dynamics types. */
Modes resolveModes (int sourceMode, int targetMode, int outputMode, int rasterType, int dynamicsType) noexcept;

/** Raster types 2, 4 and 6 show differences to the source. */
constexpr bool isDeltaRasterType (int rasterType) noexcept { return rasterType == 2 || rasterType == 4 || rasterType == 6; }

/** For panel X (0, 2, 3) the layer drawn under it in mode 3 (Y) and mode 4 (Z). */
int getUnderlayPanel (int panel, int mode) noexcept;

/** Width of a strip beside the panels, pixels. */
constexpr float stripWidth = 150.0f;

/** Where the transfer-function and detector-EQ strips go and what is left for the panels. */
struct Strips
{
    juce::Rectangle<float> transfer, detectorEQ, rest;
};

/** Strip placement in a plot rectangle: 150 px each, transfer at the right, detector EQ at the left, as many as fit. */
Strips placeStrips (juce::Rectangle<float> plot, bool transferWanted, bool detectorEQWanted) noexcept;

/** Part index of count equal parts, side by side (or stacked along y); empty outside [0, count). */
juce::Rectangle<float> splitRectangle (juce::Rectangle<float> r, int index, int count, bool alongY) noexcept;

/** Render-target rectangle to component pixels; flip turns the bottom-left origin into the top-left one. */
juce::Rectangle<float> toComponentRect (juce::Rectangle<float> r, float targetWidth, float targetHeight, float componentWidth,
                                        float componentHeight, bool flip) noexcept;
/** Component rectangle to render-target pixels (bottom-left origin). */
juce::Rectangle<float> toTargetRect (juce::Rectangle<float> r, float targetWidth, float targetHeight, float componentWidth,
                                     float componentHeight) noexcept;

/** A range widened by 10 % of its span on each side (the upper end never below the lower). */
LoudnessValueRange withMargin (LoudnessValueRange r) noexcept;
/** A measured pair made readable: spans below 3 dB grow to 3 dB about their centre, wider ones by 10 % each side. */
LoudnessValueRange widenMeasuredRange (LoudnessValueRange r) noexcept;
/** (v - low) / (high - low); fallback for a range without a positive finite span or a non-finite value. */
float normalise (float v, LoudnessValueRange r, float fallback) noexcept;

/** Intersection of two rectangles; empty when they do not overlap. */
juce::Rectangle<float> intersectRectangles (juce::Rectangle<float> a, juce::Rectangle<float> b) noexcept;
} // namespace LoudnessPanelLayout

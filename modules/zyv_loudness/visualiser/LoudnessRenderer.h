#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Everything the editor's OpenGL frame draws. The render loop calls the raster
    pass, the threshold pass and the label layer of every registered renderer once
    per frame, on the render thread with the renderer list locked, and
    releaseLabelImage when its context closes.
*/
class LoudnessRenderer
{
public:
    virtual ~LoudnessRenderer() = default;

    /** Raster pass: paints the plots through the loop's raster draws. */
    virtual void drawRasterFX (int meterTexture, int rasterBufferTexture) = 0;
    /** Threshold pass: appends threshold geometry to the loop's batch and publishes the overlay texts. */
    virtual void drawThresholds() = 0;
    /** Declared for completeness; the loop does not call it. */
    virtual void drawOverlay() {}
    /** Label layer: paints labels and texts into the loop's label image. */
    virtual void paintLabelLayer (juce::Graphics& g) = 0;
    /** The context is closing: drop OpenGL-backed images. */
    virtual void releaseLabelImage() = 0;
    /** A status line for the next raster pass. */
    virtual void setStatusText (const juce::String& text) = 0;
};

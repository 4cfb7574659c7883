#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The scale an editor applies: in capture runs 2 when a large capture format is on, else 1; otherwise the user's factor. */
float getEffectiveUiScale (float userFactor, bool captureRun, bool largeCaptureFormatOn) noexcept;

/** Sets the desktop scale, makes the enclosing resizable window lay itself out again, and sizes the component in place. */
void applyUiScale (juce::Component& component, int width, int height, float scale);

#include "zyv_common/gui/PluginUiScaleApply.h"

float getEffectiveUiScale (float userFactor, bool captureRun, bool largeCaptureFormatOn) noexcept
{
    if (captureRun)
        return largeCaptureFormatOn ? 2.0f : 1.0f;
    return userFactor;
}

void applyUiScale (juce::Component& component, int width, int height, float scale)
{
    const auto position = component.getPosition();
    auto* window = component.findParentComponentOfClass<juce::ResizableWindow>();
    // Taken before the scale changes: afterwards the framework reads the window's size back from its
    // native window, which keeps its device pixels, so the window would shrink when the scale grows.
    const auto bounds = window != nullptr ? window->getBounds() : juce::Rectangle<int>();
    juce::Desktop::getInstance().setGlobalScaleFactor (scale);

    // Growing and restoring the window makes it and its native peer lay out again at the new scale,
    // keeping its size in logical pixels: the native window grows and shrinks with the scale.
    if (window != nullptr)
    {
        window->setBounds (bounds.getX() - 50, bounds.getY() - 50, juce::jmax (0, bounds.getWidth() + 100),
                           juce::jmax (0, bounds.getHeight() + 100));
        window->setBounds (bounds);
    }

    component.setBounds (position.x, position.y, width, height);
}

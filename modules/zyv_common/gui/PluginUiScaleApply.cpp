#include "zyv_common/gui/PluginUiScaleApply.h"

float getEffectiveUiScale (float userFactor, bool captureRun, bool largeCaptureFormatOn) noexcept
{
    if (captureRun)
        return largeCaptureFormatOn ? 2.0f : 1.0f;
    return userFactor;
}

void applyUiScale (juce::Component& component, int width, int height, float scale)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto position = component.getPosition();
    auto* window = component.findParentComponentOfClass<juce::ResizableWindow>();
    // Taken before the scale changes: afterwards the framework reads the window's size back from its
    // native window, which keeps its device pixels, so the window would shrink when the scale grows.
    auto bounds = window != nullptr ? window->getBounds() : juce::Rectangle<int>();
    const auto oldScale = desktop.getGlobalScaleFactor();
    // Whether the window stands on a screen (a capture keeps its window off every screen).
    const auto wasOnScreen = window != nullptr && window->isOnDesktop()
                             && desktop.getDisplays().getTotalBounds (true).intersects (bounds);
    desktop.setGlobalScaleFactor (scale);

    // A window's position is in logical pixels too: at the new scale the same numbers would put its
    // corner elsewhere on the screen, so it moves to where its corner stood in device pixels. One
    // kept off screen on purpose (a capture renders there) keeps its logical place, which stays off.
    if (wasOnScreen && oldScale > 0.0f && scale > 0.0f)
        bounds.setPosition ((bounds.getPosition().toFloat() * (oldScale / scale)).roundToInt());

    // Growing and restoring the window makes it and its native peer lay out again at the new scale,
    // keeping its size in logical pixels: the native window grows and shrinks with the scale.
    if (window != nullptr)
    {
        window->setBounds (bounds.getX() - 50, bounds.getY() - 50, juce::jmax (0, bounds.getWidth() + 100),
                           juce::jmax (0, bounds.getHeight() + 100));
        window->setBounds (bounds);
    }

    component.setBounds (position.x, position.y, width, height);

    // A window grown past the screen's edge moves back inside it, as far as it fits.
    if (wasOnScreen && window->isOnDesktop())
        if (const auto* display = desktop.getDisplays().getDisplayForRect (window->getBounds()))
        {
            const auto area = display->userArea;
            const auto now = window->getBounds();
            const auto x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - now.getWidth()), now.getX());
            const auto y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - now.getHeight()), now.getY());
            if (x != now.getX() || y != now.getY())
                window->setTopLeftPosition (x, y);
        }
}

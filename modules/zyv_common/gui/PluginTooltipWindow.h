#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/**
    The framework's tooltip window, told where the pointer is by the mouse events of its parent and
    the parent's children instead of asking the display on every tick (and through the desktop's
    global listeners' timer): a round trip from a timer reads the user's pending input into Xlib's
    queue, where a host's run loop no longer sees it. A tip shows after the pointer rested on a
    component with a tooltip for the delay; a press or wheel step hides it until the pointer moves
    to another component. Message thread only.
*/
class PluginTooltipWindow : public juce::TooltipWindow
{
public:
    PluginTooltipWindow (juce::Component& parent, int delayMs);
    ~PluginTooltipWindow() override;

private:
    void timerCallback() override;

    struct Pointer : juce::MouseListener
    {
        explicit Pointer (PluginTooltipWindow& w) : window (w) {}
        void mouseEnter (const juce::MouseEvent& e) override { take (e); }
        void mouseMove (const juce::MouseEvent& e) override { take (e); }
        void mouseExit (const juce::MouseEvent&) override { position.reset(); }
        void mouseDown (const juce::MouseEvent&) override { window.dismiss(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { window.dismiss(); }
        void take (const juce::MouseEvent& e) { position = e.getScreenPosition().toFloat(); }

        PluginTooltipWindow& window;
        std::optional<juce::Point<float>> position; ///< on the screen, while over the parent
    };

    void dismiss();

    juce::Component::SafePointer<juce::Component> watched;
    Pointer pointer { *this };
    const int delay;
    juce::Point<float> lastPosition;
    juce::Component* lastComponent = nullptr;
    juce::String lastTip;
    juce::uint32 changedAt = 0;
    bool dismissed = false;

    JUCE_DECLARE_NON_COPYABLE (PluginTooltipWindow)
};

#include "zyv_common/app/PluginStandaloneWindow.h"

PluginStandaloneFilterWindow::PluginStandaloneFilterWindow (const juce::String& title, juce::Colour background,
                                                            juce::PropertySet* settings, std::function<void()> reset,
                                                            std::function<void()> close)
    : juce::StandaloneFilterWindow (title, background, settings, false),
      resetAction (std::move (reset)),
      closeAction (std::move (close))
{
    // The framework's own button is hidden: ours resets through the application.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button != &optionsButton && button->getButtonText() == "Options")
            {
                button->setVisible (false);
                button->setInterceptsMouseClicks (false, false);
            }

    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

PluginStandaloneFilterWindow::~PluginStandaloneFilterWindow() = default;

void PluginStandaloneFilterWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void PluginStandaloneFilterWindow::closeButtonPressed()
{
    if (closeAction)
        closeAction();
}

void PluginStandaloneFilterWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Audio/MIDI Settings...");
    menu.addSeparator();
    menu.addItem (2, "Save current state...");
    menu.addItem (3, "Load a saved state...");
    menu.addSeparator();
    menu.addItem (4, "Reset to defaults...");

    juce::Component::SafePointer<PluginStandaloneFilterWindow> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton), [safe] (int result)
    {
        if (safe == nullptr || result == 0)
            return;

        if (result == 4)
        {
            if (safe->resetAction)
                safe->resetAction();
            return;
        }

        safe->handleMenuResult (result);
    });
}

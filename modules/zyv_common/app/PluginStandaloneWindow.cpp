/*
 * Adds an options button to the standalone window and carries out what its menu offers. A choice
 * goes from showOptionsMenu to the reset callback, to chooseStateFile or to the framework's own
 * handler. A chosen file goes on through the two static functions to the state file code, whose
 * failures come back as a Result and end in an alert. The menu and the file dialog are
 * asynchronous: their callbacks run after the method that opened them has returned, so each checks
 * a SafePointer before it touches the window.
 */
#include "zyv_common/app/PluginStandaloneWindow.h"

#include "zyv_common/app/PluginStateFiles.h"

// The false passed to the base class leaves ownership of settings with the caller, who must keep
// it alive as long as the window.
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
                // The button belongs to the framework's base class, so it is hidden here and not
                // deleted.
                button->setVisible (false);
                button->setInterceptsMouseClicks (false, false);
            }

    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };
    // The qualified call adds the button to the window itself, beside the title bar's own buttons,
    // and not to the content component.
    juce::Component::addAndMakeVisible (optionsButton);
    // A resized() call made while the base class is being constructed doesn't reach the override
    // below, so the first bounds are set here.
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

PluginStandaloneFilterWindow::~PluginStandaloneFilterWindow() = default;

void PluginStandaloneFilterWindow::resized()
{
    juce::StandaloneFilterWindow::resized();
    // Only the height follows the title bar: a bar of 26 pixels gives a button 18 high, from 6 to
    // 24.
    optionsButton.setBounds (8, 6, 60, getTitleBarHeight() - 8);
}

void PluginStandaloneFilterWindow::closeButtonPressed()
{
    // The base class's handler isn't called, so with an empty closeAction the button does nothing.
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
        // A menu dismissed without a choice gives 0.
        if (safe == nullptr || result == 0)
            return;

        if (result == 4)
        {
            if (safe->resetAction)
                safe->resetAction();
            return;
        }

        // Not the framework's holder: it reads a chosen file without limit (a FIFO blocks, a
        // device never ends) and replaces a link or a device with a plain file.
        if (result == 2 || result == 3)
        {
            safe->chooseStateFile (result == 2);
            return;
        }

        // Of the ids above only 1 gets here, so it must stay the number the framework's handler
        // uses for the audio settings.
        safe->handleMenuResult (result);
    });
}

void PluginStandaloneFilterWindow::chooseStateFile (bool save)
{
    if (pluginHolder == nullptr)
        return;

    // launchAsync returns at once, so the chooser is kept in a member: a local one would be
    // destroyed here and take its dialog with it.
    stateFileChooser = std::make_unique<juce::FileChooser> (save ? "Save current state" : "Load a saved state",
                                                            pluginHolder->getLastFile(), juce::String());
    const auto chooserFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting
                            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::Component::SafePointer<PluginStandaloneFilterWindow> safe (this);
    stateFileChooser->launchAsync (chooserFlags, [safe, save] (const juce::FileChooser& chooser)
    {
        const auto file = chooser.getResult();
        // A cancelled dialog gives an empty File. The holder is checked again because it may have
        // gone while the dialog was open.
        if (safe == nullptr || safe->pluginHolder == nullptr || file == juce::File())
            return;

        // Stored before the transfer, so the next dialog starts from this file even when saving or
        // loading it fails.
        safe->pluginHolder->setLastFile (chooser);
        auto* processor = safe->getAudioProcessor();
        if (processor == nullptr)
            return;

        const auto result = save ? saveStateToChosenFile (*processor, file) : loadStateFromChosenFile (*processor, file);
        if (result.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                    save ? "Error whilst saving" : "Error whilst loading",
                                                    juce::String (save ? "Couldn't write to the specified file!"
                                                                       : "Couldn't read from the specified file!")
                                                        + "\n\n" + result.getErrorMessage());
    });
}

juce::Result PluginStandaloneFilterWindow::saveStateToChosenFile (juce::AudioProcessor& processor, const juce::File& file)
{
    return saveProcessorStateFile (processor, file);
}

juce::Result PluginStandaloneFilterWindow::loadStateFromChosenFile (juce::AudioProcessor& processor, const juce::File& file)
{
    return loadProcessorStateFile (processor, file);
}

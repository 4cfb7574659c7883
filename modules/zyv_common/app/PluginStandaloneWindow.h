#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>

/**
    The standalone main window: the framework's window with its own "Options" button,
    whose menu resets through the application, and a close button that asks the
    application to quit (which saves the state first). The framework's holder creates
    the processor through the processor entry with the standalone wrapper type.
    "Save current state..." and "Load a saved state..." use the framework's dialogs but
    the state files' own bounded read and link-following, device-safe write.
*/
class PluginStandaloneFilterWindow : public juce::StandaloneFilterWindow
{
public:
    /** resetAction runs for "Reset to defaults..."; closeAction for the close button. */
    PluginStandaloneFilterWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings,
                                  std::function<void()> resetAction, std::function<void()> closeAction);
    ~PluginStandaloneFilterWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    /** The window's own options button. */
    juce::TextButton& getOptionsButton() noexcept { return optionsButton; }

    /** What "Save current state..." does with the chosen file. A failure's text is the alert's
        message, naming the file. */
    static juce::Result saveStateToChosenFile (juce::AudioProcessor& processor, const juce::File& file);
    /** What "Load a saved state..." does with the chosen file; the processor is untouched on failure. */
    static juce::Result loadStateFromChosenFile (juce::AudioProcessor& processor, const juce::File& file);

private:
    void showOptionsMenu();
    void chooseStateFile (bool save);

    std::function<void()> resetAction;
    std::function<void()> closeAction;
    juce::TextButton optionsButton { "Options" };
    std::unique_ptr<juce::FileChooser> stateFileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStandaloneFilterWindow)
};

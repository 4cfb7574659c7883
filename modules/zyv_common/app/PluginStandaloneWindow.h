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

private:
    void showOptionsMenu();

    std::function<void()> resetAction;
    std::function<void()> closeAction;
    juce::TextButton optionsButton { "Options" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStandaloneFilterWindow)
};

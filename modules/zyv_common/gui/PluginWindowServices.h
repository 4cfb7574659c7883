#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Makes the window hold the content at its own size and places it off screen; returns the content or null. */
juce::Component* installWindowContent (juce::DocumentWindow& window, juce::Component* content);

/** Builds content, installs it off screen, prepares it and runs; closes the window afterwards.
    0 without content; an empty callback throws std::bad_function_call. Other pieces: showWindowContent. */
int runWindowWithContent (juce::DocumentWindow& window, const std::function<juce::Component*()>& createContent,
                          const std::function<void (juce::Component*&)>& prepare, const std::function<int()>& run);

/** Hides the window and deletes its content, then takes it off the desktop. */
void closeDocumentWindow (juce::DocumentWindow& window);

/** Keeps an asynchronous file chooser alive while its dialog is open. */
class PluginFileChooser
{
public:
    using Callback = std::function<void (const juce::FileChooser&)>;

    /** Replaces the held chooser and callback, then launches the dialog. */
    void launch (const juce::String& title, const juce::File& initial, const juce::String& patterns, int flags, Callback callback,
                 bool useNativeDialog, bool treatFilePackagesAsDirectories, juce::Component* parent);

private:
    Callback callback;
    std::unique_ptr<juce::FileChooser> chooser;
};

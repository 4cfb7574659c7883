#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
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

class PluginEditorState;

/** Makes an editor resizable from a minimum size up to any size; the corner resizer only in plug-ins
    (the standalone window has its own border). */
void setEditorResizable (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight);

/** Remembers the component's size in the record while it is in a native window that is not full screen;
    a full-screen size would be restored as a window size. */
void storeEditorSize (PluginEditorState& record, const juce::Component& component);

/** The flags of a chooser that opens existing files: several at once only where the platform's dialog
    shows. The framework's own dialog makes its file-name field read-only when several files may be
    chosen, and a name or a path must stay typeable. */
int getOpenFilesChooserFlags (bool useNativeDialog);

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

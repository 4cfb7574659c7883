/*
 * Sets up a document window around a component, runs a task with it and tears it down again, and
 * adds helpers for editor sizes and file dialogs. runWindowWithContent ties the window steps
 * together: install, prepare, run, close. The window owns the content from installation on, so
 * callers must not delete it or use it after the close.
 */
#include "zyv_common/gui/PluginWindowServices.h"

#include "zyv_common/processor/PluginEditorState.h"

#include <limits>

juce::Component* installWindowContent (juce::DocumentWindow& window, juce::Component* content)
{
    if (content == nullptr)
        return nullptr;

    // Read before the window takes the content, which then gets laid out to the window's inner
    // area and may change size.
    const auto width = content->getWidth(), height = content->getHeight();
    window.setResizable (true, false);
    window.setResizeLimits (width, height, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    window.setBounds (50, 50, width, height);
    window.setContentOwned (content, false);
    // Enlarges the window by its border and title bar, so the content gets its full size back.
    window.setContentComponentSize (width, height);
    window.setVisible (true);
    // Off screen: the window renders without being seen.
    window.setTopLeftPosition (-width, -height);
    return content;
}

int runWindowWithContent (juce::DocumentWindow& window, const std::function<juce::Component*()>& createContent,
                          const std::function<void (juce::Component*&)>& prepare, const std::function<int()>& run)
{
    // Without content, neither prepare nor run is called and the window is left as it was.
    auto* content = installWindowContent (window, createContent());
    if (content == nullptr)
        return 0;

    prepare (content);
    const auto result = run();
    // Deletes the content, so the result has to be taken first.
    closeDocumentWindow (window);
    return result;
}

void closeDocumentWindow (juce::DocumentWindow& window)
{
    // Both conditions make a second call do nothing.
    if (window.getContentComponent() != nullptr)
    {
        window.setVisible (false);
        window.clearContentComponent();
    }
    if (window.isOnDesktop())
        window.removeFromDesktop();
}

void setEditorResizable (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight)
{
    // Either sign is enough: the process is a standalone application, or the processor runs in the
    // standalone wrapper.
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp()
                            || editor.processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    editor.setResizable (true, ! standalone);
    editor.setResizeLimits (minimumWidth, minimumHeight, std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
}

void storeEditorSize (PluginEditorState& record, const juce::Component& component)
{
    // Without a native window, or in full screen, the record keeps its earlier size.
    if (auto* peer = component.getPeer(); peer != nullptr && ! peer->isFullScreen())
        record.setEditorSize (component.getWidth(), component.getHeight());
}

int getOpenFilesChooserFlags (bool useNativeDialog)
{
    auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    if (useNativeDialog && juce::FileChooser::isPlatformDialogAvailable())
        flags |= juce::FileBrowserComponent::canSelectMultipleItems;
    return flags;
}

void PluginFileChooser::launch (const juce::String& title, const juce::File& initial, const juce::String& patterns, int flags,
                                Callback newCallback, bool useNativeDialog, bool treatFilePackagesAsDirectories, juce::Component* parent)
{
    callback = std::move (newCallback);
    chooser = std::make_unique<juce::FileChooser> (title, initial, patterns, useNativeDialog, treatFilePackagesAsDirectories, parent);
    // The handler carries its own copy of the callback, so a later launch that overwrites the
    // member does not change what this dialog calls.
    chooser->launchAsync (flags, [handler = callback] (const juce::FileChooser& finished)
                          {
                              // Calling an empty std::function would throw, so a launch without a
                              // callback is allowed.
                              if (handler)
                                  handler (finished);
                          });
}

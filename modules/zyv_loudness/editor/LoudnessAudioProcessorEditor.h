#pragma once

#include "zyv_common/app/PluginCaptureType.h"
#include "zyv_loudness/editor/LoudnessSaveStatusLine.h"
#include "zyv_loudness/editor/LoudnessTextBubble.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"
#include "zyv_loudness/visualiser/LoudnessRenderLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessGui;
class PluginLookAndFeelManager;
class PluginScreenVisibilityWatcher;
class PluginTestGui;

/**
    The product's editor: the root of the GUI's component tree and the registry that
    hands the engine, processor, audio file and GUI pointers to every GUI observer.
    It owns the main GUI and the OpenGL context through which the visualisers draw.

    Refresh requests may come from any thread: a parameter refresh and a layout are
    each posted to the message thread at most once until the editor has handled them.
*/
class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public LoudnessInterfaceManager,
                                     public juce::FileDragAndDropTarget,
                                     public juce::OpenGLRenderer
{
public:
    /** Command ids posted to the editor. */
    enum Command
    {
        refreshCommand = 0,      ///< parameter values changed
        layoutCommand = 1,       ///< everything should be laid out and redrawn (refreshes too)
        unitTestOptionCommand = 2,
        resetViewCommand = 3,    ///< the engine was reset and the A/B slots stored anew
        loadFilesCommand = 4,    ///< the files chosen in the editor wait to be loaded
        saveStateCommand = 5     ///< a save of the global settings started to wait, landed or failed
    };

    /** Smallest logical size of the editor. */
    static constexpr int minimumWidth = 1024;
    static constexpr int minimumHeight = 576;
    /** Smallest logical size of the editor while it shows the self-test results ("--unit-tests"). */
    static constexpr int unitTestMinimumWidth = 240;
    static constexpr int unitTestMinimumHeight = 120;

    /** Builds the main GUI, registers it, applies the UI scale and attaches the OpenGL context. */
    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& loudnessProcessor, int width, int height);
    /** Detaches the context, leaves the processor's open editors and tears the GUI down. */
    ~LoudnessAudioProcessorEditor() override;

    /** Posts the layout (when asked) and the parameter refresh, each unless already pending; any thread. */
    void triggerPendingUpdates (bool layoutToo);
    /** Coalesced refresh and layout, view reset and file loading (message thread). */
    void handleCommandMessage (int commandId) override;
    /** A save of the global settings started to wait, landed or failed: the line that says so follows (any thread). */
    void noteSaveStateChange();
    /** The line that tells of a waiting or failed save of the global settings; hidden when there is none. */
    const juce::Label& getSaveStatusLine() const noexcept { return saveStatus; }

    /** The content fills the editor; the size is remembered in the processor. */
    void resized() override;

    /** The editor's Ctrl shortcuts; undo and redo only in the standalone application. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** Files dragged over the editor are never dropped on it. */
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    //==============================================================================
    /** Applies the process-wide UI scale; -1, -1 for no explicit size (then only a changed scale acts). */
    void updateUiScale (int width, int height);
    /** The UI scale combo box chose anew: saves the settings and, when the scale changed, resizes to the minimum. */
    void onUiScaleChanged();
    /** The axis scale combo box chose anew: stores and saves the choice, then re-applies the UI scale. */
    void onAxisScaleChanged (const juce::ComboBox& comboBox);
    /** The scale factor applied last. */
    float getUiScale() const noexcept { return uiScale; }

    /** A saved editor size made safe: at least the minimum, at most the display's user area (in logical pixels). */
    static juce::Point<int> clampEditorSize (int width, int height, juce::Rectangle<int> displayArea, float scale);

    //==============================================================================
    /** The render loop that draws every registered visualiser per frame; visualisers add themselves to it. */
    LoudnessRenderLoop& getRenderLoop() noexcept { return renderLoop; }

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** The editor's OpenGL context. */
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }
    /** True while the editor's OpenGL context is attached; capture frames are drawn only then. */
    bool isOpenGLContextAttached() const noexcept;
    /** Draws one capture frame and returns when the render thread has drawn it (or cannot); nothing without a context. */
    void renderCaptureFrame();
    /** The last drawn capture image of a format; invalid when there is none. */
    juce::Image getCaptureImage (CaptureType type) const;

    //==============================================================================
    /** The processor the editor belongs to. */
    LoudnessAudioProcessor& getLoudnessProcessor() const noexcept { return owner; }
    /** The main GUI; null while the editor shows the self-test results. */
    LoudnessGui* getMainGui() const noexcept { return mainGui.get(); }
    /** Maximises or restores the main GUI's visualiser; nothing without a main GUI. */
    void setVisualizerMaximised (bool maximised);
    /** The self-test results ("--unit-tests" runs only), or null. */
    PluginTestGui* getTestGui() const noexcept { return testGui.get(); }
    /** Files waiting for the load command. */
    juce::StringArray& getPendingFiles() noexcept { return pendingFiles; }
    /** The load command: takes the waiting files and, when there are any, loads them into the processor. */
    void loadChosenFiles();
    /** "Reset meters": restarts the engine's measurements and drops the visualiser's running extrema. */
    void resetMeters();

    //==============================================================================
    /** Registers a receiver of the capture script's text bubbles; the editor's own bubble is the first. */
    void addTextListener (LoudnessTextListener* listener);
    void removeTextListener (LoudnessTextListener* listener);
    /** Hands a copy of the text to every text listener, in registration order (any thread). */
    void broadcastTextBubble (const juce::String& text);
    /** The bubble that shows the texts over the editor. */
    LoudnessTextBubble& getTextBubble() noexcept { return textBubble; }

    //==============================================================================
    /** Whether the editor can be seen, as its watcher last heard (message thread). */
    bool isOnScreen() const noexcept;

private:
    void fillInterfaces (bool withGui);
    /** Off screen every timer of the GUI stops; back on screen they start again and a frame is drawn. */
    void applyScreenState (bool shown);
    /** The minimum size of the editor's mode. */
    juce::Point<int> getMinimumSize() const noexcept;
    /** Shows what the engine says of its settings saves, or hides the line (message thread). */
    void showSaveStatus();

    LoudnessAudioProcessor& owner;
    std::mutex interfacesMutex;
    std::unique_ptr<PluginTestGui> testGui;
    std::unique_ptr<LoudnessGui> mainGui;
    juce::Component* content = nullptr;
    juce::StringArray pendingFiles;
    juce::OpenGLContext openGLContext;
    LoudnessRenderLoop renderLoop { *this, openGLContext }; // goes before the context; both after the detach
    float uiScale = 0.0f;
    std::atomic<bool> refreshPending { false };
    std::atomic<bool> layoutPending { false };
    std::atomic<bool> saveStatePending { false };
    LoudnessSaveStatusLine saveStatus;
    LoudnessTextBubble textBubble;
    std::mutex textListenerMutex;
    std::vector<LoudnessTextListener*> textListeners;
    std::unique_ptr<PluginScreenVisibilityWatcher> screenWatcher;
    PluginLookAndFeelManager* colourPollHolder = nullptr; ///< the manager whose colour poll runs for this editor

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};

#pragma once

#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_loudness/editor/LoudnessChangeFlags.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiRanges.h"
#include "zyv_loudness/editor/LoudnessRangePresetCombos.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/pages/LoudnessGuiTab.h"
#include "zyv_loudness/presets/LoudnessEditorPresetLoad.h"
#include "zyv_loudness/presets/LoudnessPresets.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <atomic>
#include <memory>

class LoudnessAudioProcessor;
class LoudnessPresetBrowser;
class LoudnessPresetManagerHolder;
class LoudnessVisualizationComponent;

/**
    The whole GUI below the main strip: toolbar, combo boxes, tab bars, pages,
    parameter controls, range sliders and the visualiser. It is built when the main
    GUI registers it with the editor's registry, and it pushes parameter changes,
    flagged from any thread, into its controls on the message thread.

    It holds the parameter controls and the range sliders by value; the tab bars
    and pages, which other pieces build, are reached through pointers and hooks
    that stay null until those pieces exist; every use checks them.
*/
class LoudnessGuiStandard : public LoudnessGuiTab,
                            public LoudnessListener,
                            public juce::ChangeListener,
                            public juce::KeyListener,
                            private LoudnessEditorPresetLoad::View
{
public:
    /** The five tab bars, in creation order. */
    enum TabBar : int { mainTabBar = 0, limiterTabBar, gateTabBar, levelerTabBar, ballisticsTabBar, numTabBars };
    /** Positions of the range preset combo boxes. */
    enum RangeCombo : int { sourceRanges = 0, targetRanges, visualRanges, referenceSpl, targetSpl, numRangeCombos };
    /** The toolbar buttons, owned by the component manager. */
    enum ToolbarButton : int
    {
        presetBrowserButton = 0,
        presetManagerButton,
        openFileButton,
        closeFileButton,
        playButton,
        stopButton,
        resetMetersButton,
        analyzeAllButton,
        fileCheckButton,
        numToolbarButtons
    };
    /** Window slots. */
    enum WindowKind : int { presetManagerWindow = 0, themeManagerWindow = 1 };

    /** Creates the parameter controls and range sliders; nothing else is built here. The size is 800 x 420 until the main GUI lays it out. */
    explicit LoudnessGuiStandard (LoudnessAudioProcessor* processor);
    /** Tears the GUI down in its fixed order: tab bars, browser, combo boxes, toolbar, visualiser, windows. */
    ~LoudnessGuiStandard() override;

    //==============================================================================
    /** Leaves the old engine's listener lists. */
    void interfacesAboutToChange() override;
    /** Joins the new engine's listener lists. */
    void interfacesChanged() override;
    /** Builds the GUI: controls holders, combo boxes, buttons, browser, toolbar, first refresh and layout. */
    void managerAttached (LoudnessInterfaceManager* registry) override;
    /** Unregisters the control holders and leaves the engine's lists. */
    void managerDetached (LoudnessInterfaceManager* registry) override;

    /** 0 refreshes, 1 lays out, other values nothing. */
    void handleUpdate (int kind);
    void handleCommandMessage (int command) override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    /** updateLayout. */
    void relayout();
    /** The engine's listeners hear a refresh. */
    void requestRefresh();
    /** Posts command 1 to this component. */
    void requestLayout();

    //==============================================================================
    /** Creates the presets, themes, bits-per-pixel, range preset and scale combo boxes anew. */
    void createPresetComboBoxes();
    /** Creates the Apply and Discard buttons and the four colour-variant buttons anew. */
    void createSettingsButtons();
    /** Creates the preset browser anew, hidden. */
    void createPresetBrowser();

    /** The five tab bars: a selected tab stores its index here and lays the GUI out. */
    class TabbedComponentMain;
    class TabbedComponentLimiter;
    class TabbedComponentGate;
    class TabbedComponentLeveler;
    class TabbedComponentLevelerBallistics;
    void createTabbedComponentMain();
    void createTabbedComponentLimiter();
    void createTabbedComponentGate();
    void createTabbedComponentLeveler();
    void createTabbedComponentLevelerBallistics();

    /** Selects preset item id (1-based) and loads it; ids outside the combo box do nothing. */
    void selectPreset (int id);
    /** One preset back (-1) or forward (+1), wrapping; with nothing selected -1 gives the last, +1 the first. */
    void stepPreset (int delta);
    /** The wheel's step for a wheel move: +1 next, -1 previous, 0 none (larger axis decides; up is previous). */
    static int wheelStep (const juce::MouseWheelDetails& wheel) noexcept;
    /** Places the browser panel near the preset-browser button inside the GUI. */
    void positionPresetBrowser();
    /** The panel rectangle for a GUI of size W x H and a button's bounds. */
    static juce::Rectangle<int> presetBrowserArea (int width, int height, juce::Rectangle<int> button) noexcept;

    /** Maximises or restores the visualiser. */
    void setVisualizerMaximised (bool maximised);
    bool isVisualizerMaximised() const noexcept { return visualizerMaximised; }
    /** A double-click on the visualiser toggles its maximised state. */
    void visualizerDoubleClicked (const juce::MouseEvent& event);

    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    /** Up and down on the preset-browser button step through the presets. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    using juce::Component::keyPressed;

    /** A colour selector moved: the variant's three colour parameters follow. */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    //==============================================================================
    /** Pushes every flagged parameter into its control, then the preset, theme and range selections. */
    void refreshChangedParameters() override;
    /** Refreshes, then places the visualiser and the selected page. */
    void updateLayout();
    /** Applies a theme selection, or lets the themes combo box follow the matching theme. */
    void syncThemeComboBox (bool force);
    /** One float's control: host range, value, enabling, range sliders, colour look-and-feels. */
    void updateFloatControl (int index, float value);
    /** One integer's combo box. */
    void updateIntControl (int index, int value);
    /** One boolean's toggle and the controls it enables. */
    void updateBoolControl (int index, bool value);
    /** Enables the time-based or the rate controls of the attack and release. */
    void updateRateModeControls (int rateMode);

    /** Whether any transient control differs from its parameter. */
    bool transientControlsDiffer() const;
    /** Enables Apply and Discard when transient edits wait. */
    void updateApplyDiscardButtons();
    /** Reverts every transient control to its parameter and disables Apply and Discard. */
    void discardTransientChanges();
    /** Writes every transient control to its parameter (closing a loaded file, restarting the measurements). */
    void applyTransientChanges();

    //==============================================================================
    /** Refills the presets combo box from the store and selects the matching entry. */
    void reloadPresetsCombobox();
    /** Refills the themes combo box from the store and selects the matching entry. */
    void reloadThemesCombobox();
    /** Loads the selected preset when a selection is pending, otherwise follows the matching preset. */
    void loadSelectedPreset (bool force);
    /** The preset-browser button shows the selected preset's name. */
    void updatePresetBrowserButton() override;
    /** Applies the theme of that name. */
    void selectTheme (const juce::String& themeName) override;

    /** Opens a new manager window of the kind, replacing the old one. */
    void openManagerWindow (int kind);
    /** Closes the manager window of the kind. */
    void closeManagerWindow (int kind);
    /** Opens the file-check window (made on first use), brings it to the front and checks the files. */
    void openFileCheck (const juce::StringArray& paths);
    /** The file-check window, or null before the first openFileCheck. */
    juce::DocumentWindow* getFileCheckWindow() const noexcept { return fileCheckWindow.get(); }
    //==============================================================================
    /** "Open file ...": asks for audio files (asynchronously) and hands them to the editor's load command. */
    void openAudioFile();
    /** "Close file". */
    void closeAudioFile();
    /** "<play>": plays the loaded file from where it stopped (from the start once it reached the end). */
    void startPlayback();
    /** "<stop>". */
    void stopPlayback();
    /** Enables each file button only when it can act and shows the file's name (and that it loads). */
    void updateTransportControls();
    /** After "<play>": when the file has not moved for a second, no audio runs through the processor,
        so playback stops and a message says that no audio device is open and where to choose one. */
    void checkPlaybackMoves();
    /** The message that no audio device is open and where to choose one. */
    void showNoAudioDevice();
    /** The label beside the file buttons. */
    juce::Label* getFileLabel() const noexcept { return fileLabel.get(); }
    /** The patterns of every audio format the loader reads. */
    static juce::String getAudioFilePatterns();
    /** Replaces the file dialog of "Open file ..." (tests): called with the answer's receiver, which takes the chosen paths. */
    std::function<void (std::function<void (const juce::StringArray&)>)> chooseAudioFiles;

    /** The colour picker for a variant, behind the dark-mode warning when dark mode is on. */
    void editThemeColour (juce::Component* anchor, int variant, const juce::String& variantName);
    /** Closes the colour picker, if one is open, and stops listening to it. */
    void dismissColourPicker();
    /** The texture file chooser of a texture slot: "browse" picks a file, "close" forgets it. */
    void chooseTextureFile (int slot, bool browse);

    //==============================================================================
    /** The controls the refresh and the pages use: the GUI's own unless a test handed over others. */
    PluginGuiParameterComponents* getParameterControls() const noexcept { return parameterControls; }
    /** Hands over other parameter controls (the holder stays the caller's); null returns to the GUI's own. */
    void setParameterControls (PluginGuiParameterComponents* controls) noexcept { parameterControls = controls != nullptr ? controls : &guiComponents; }
    /** The parameter controls: one control per parameter. */
    LoudnessGuiComponents* getGuiComponents() noexcept { return &guiComponents; }
    /** The range sliders. */
    LoudnessGuiRanges* getGuiRanges() noexcept { return &guiRanges; }

    bool getIsBuilt() const noexcept { return isBuilt; }
    juce::ComboBox* getPresetsComboBox() const noexcept { return presetsComboBox.get(); }
    juce::ComboBox* getThemesComboBox() const noexcept { return themesComboBox.get(); }
    juce::ComboBox* getBitsPerPixelComboBox() const noexcept { return bitsPerPixelComboBox.get(); }
    juce::ComboBox* getRangeComboBox (int position) const noexcept;
    juce::ComboBox* getUiScaleComboBox() const noexcept { return uiScaleComboBox.get(); }
    juce::ComboBox* getAxisScaleComboBox() const noexcept { return axisScaleComboBox.get(); }
    juce::TextButton* getToolbarButton (int which) const noexcept;
    juce::TextButton* getApplyButton() const noexcept { return applyButton.get(); }
    juce::ToggleButton* getVelocityToggle() const noexcept { return velocityToggle.get(); }
    juce::TextButton* getDiscardButton() const noexcept { return discardButton.get(); }
    juce::Button* getColourButton (int variant) const noexcept;
    LoudnessPresetBrowser* getPresetBrowser() const noexcept { return presetBrowser.get(); }
    LoudnessPresetManagerHolder* getManagerWindow (int kind) const noexcept;
    LoudnessVisualizationComponent* getVisualizer() const noexcept { return visualizer.get(); }
    /** Off screen the transport timer and the tooltips stop and the visualiser waits to be told of the way back
        (with events) or looks for it itself; on screen everything runs. Message thread. */
    void setScreenState (bool shown, bool events);
    /** For inspection: whether the transport timer runs and the tooltip window exists. */
    bool isTransportTicking() const noexcept { return transportTimer.isTimerRunning(); }
    bool hasTooltipWindow() const noexcept { return tooltipWindow != nullptr; }
    juce::TabbedComponent* getTabBar (int which) const noexcept;
    /** The open colour picker's call-out box, or null. */
    juce::CallOutBox* getColourCallOut() const noexcept { return colourCallOut.getComponent(); }
    /** The change flags the refresh consumes. */
    LoudnessChangeFlags& getChangeFlags() noexcept { return changeFlagListener.getFlags(); }
    /** The parameter listener that sets the change flags. */
    PluginParamsListener& getChangeFlagListener() noexcept { return changeFlagListener; }
    /** Whether a discard of transient edits waits for the next refresh. */
    bool isDiscardPending() const noexcept { return discardPending.load(); }

    /** The tab each bar showed last. */
    int mainTabIndex = 0, limiterTabIndex = 0, gateTabIndex = 0, levelerTabIndex = 0, ballisticsTabIndex = 0;
    /** Per range preset position: a user's choice waiting for the next refresh, and the id last applied or shown. */
    std::array<LoudnessRangePresetCombos::State, numRangeCombos> rangeComboStates {};
    /** A theme selection waits for the next refresh. */
    bool themeComboChanged = false;
    /** The theme id last applied or shown. */
    int lastThemeId = 0;

    /** Lays out the page of the main tab index (0 Compression .. 7 About); the pages install it. */
    std::function<void (int mainTab)> layoutPage;
    /** Whether the last page laid out placed the component; the pages install it. */
    std::function<bool (const juce::Component*)> wasPlaced;

private:
    int getSelectedPresetItemId() const override;
    juce::String getPresetItemText (int itemIndex) const override;
    void selectPresetItemSilently (int itemId) override;
    void programChanged() override;
    void notifyAppearance() override;

    void optimizationStateChanged (std::int32_t oldPhase, std::int32_t newPhase) override;

    void createToolbar();
    void createTransportControls();
    /** Moves every parameter control and range slider on this GUI out of sight; the page layout places its own. */
    void parkControls();
    void installTransientCallbacks();
    void recolourToolbar();
    void refreshTopLevelLookAndFeels();
    Loudness* engineOrNull() const noexcept { return set.engine; }
    void listenTo (Loudness* engine);
    void stopListeningTo (Loudness* engine);

    LoudnessAudioProcessor* processor;
    // Built with the GUI and destroyed after everything else of it.
    LoudnessGuiComponents guiComponents;
    LoudnessGuiRanges guiRanges;
    PluginGuiParameterComponents* parameterControls = &guiComponents;
    LoudnessChangeFlagListener changeFlagListener;
    std::atomic<bool> discardPending { false };
    Loudness* listenedEngine = nullptr;

    bool isBuilt = false;
    bool visualizerMaximised = false;
    LoudnessEditorPresetLoad presetLoad;

    std::array<std::unique_ptr<juce::TabbedComponent>, numTabBars> tabBars;
    std::unique_ptr<LoudnessPresetBrowser> presetBrowser;
    std::unique_ptr<juce::ComboBox> presetsComboBox, themesComboBox, bitsPerPixelComboBox;
    std::array<std::unique_ptr<juce::ComboBox>, numRangeCombos> rangeComboBoxes;
    std::unique_ptr<juce::ComboBox> uiScaleComboBox, axisScaleComboBox;
    std::array<juce::TextButton*, numToolbarButtons> toolbarButtons {};
    std::unique_ptr<juce::TextButton> applyButton, discardButton;
    std::array<std::unique_ptr<juce::Button>, 4> colourButtons;
    std::unique_ptr<juce::ToggleButton> velocityToggle;
    std::unique_ptr<LoudnessVisualizationComponent> visualizer;
    std::unique_ptr<juce::DocumentWindow> fileCheckWindow;
    std::unique_ptr<LoudnessPresetManagerHolder> presetManager;
    std::unique_ptr<LoudnessPresetManagerHolder> themeManager;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<juce::Label> fileLabel;
    juce::String loadingName; ///< the file the load command was handed, until the load ends
    PluginFileChooser audioFileChooser;
    std::int32_t watchedPosition = -1; ///< where "<play>" started the file, until it moves; -1 when not watched
    std::uint32_t watchedSince = 0;    ///< the millisecond counter at that click
    /** Follows the player while the GUI shows: playback ends at the file's end without a parameter change. */
    struct TransportTimer : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    } transportTimer;
    juce::Component::SafePointer<juce::CallOutBox> colourCallOut;
    /** The colour picker's edits: one gesture from its first change while a mouse button is down
        to that button's release; a change made without the mouse is a gesture of its own. */
    PluginAudioParameterState::UserGesture colourGesture;
    struct PressEnd : juce::MouseListener
    {
        std::function<void (const juce::MouseEvent&)> released;
        void mouseUp (const juce::MouseEvent& event) override
        {
            if (released != nullptr)
                released (event);
        }
    } colourPressEnd;
    std::array<int, 4> refreshedCounters { -1, -1, -1, -1 }; ///< the palette the top level was last refreshed with
    juce::Component::SafePointer<juce::Component> refreshedTopLevel;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);
    bool screenShown = true;  ///< until an editor says otherwise
    bool screenEvents = false; ///< whether the way back on screen is told as an event

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiStandard)
};

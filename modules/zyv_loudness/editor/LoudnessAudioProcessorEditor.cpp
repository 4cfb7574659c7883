#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginScreenVisibility.h"
#include "zyv_common/gui/PluginUiScale.h"
#include "zyv_common/gui/PluginUiScaleApply.h"
#include "zyv_common/gui/PluginWindowServices.h"
#include "zyv_common/tests/PluginTestGui.h"
#include "zyv_common/tests/PluginUnitTestRegistry.h"
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"
#include "zyv_loudness/editor/LoudnessEditorShortcuts.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
bool isLargeCaptureFormatOn (LoudnessAudioProcessor& processor)
{
    const auto& formats = processor.getCaptureOutput().formats;
    return formats[CAPTURE_TYPE_LANDSCAPE] || formats[CAPTURE_TYPE_SQUARE] || formats[CAPTURE_TYPE_VERTICAL];
}

/** Two lines of the save status: its texts name the settings file's whole path. */
float effectiveUiScale (LoudnessAudioProcessor& processor)
{
    const auto userFactor = PluginUiScale::getScaleFactor();
    const bool captureRun = isCaptureMode();
    return getEffectiveUiScale (userFactor, captureRun, captureRun && isLargeCaptureFormatOn (processor));
}

juce::Rectangle<int> primaryDisplayArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}
} // namespace

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& loudnessProcessor, int width, int height)
    : juce::AudioProcessorEditor (loudnessProcessor),
      LoudnessInterfaceManager (nullptr, nullptr, nullptr, nullptr),
      owner (loudnessProcessor)
{
    owner.addOpenEditor (this);
    renderLoop.setEngine (&owner.getLoudness());
    renderLoop.setCaptureOutput (&owner.getCaptureOutput());

    // A host may open the editor before it prepares the processor: draw in the parameters' colours from the start.
    if (auto* manager = owner.getLoudness().getLookAndFeelManager())
        manager->loadColoursFromParameters (owner.getLoudness());

    // A "--unit-tests" run shows the self-test results instead of the main GUI, without OpenGL.
    if (isUnitTestMode())
    {
        testGui = std::make_unique<PluginTestGui>();
        content = testGui.get();
    }
    else
    {
        mainGui = std::make_unique<LoudnessGui> (&owner);
        content = mainGui.get();

        // Controls give their areas in the standard GUI; the capture views count editor pixels.
        auto& standard = mainGui->getStandard();
        const auto mark = [this, &standard] (const juce::String& name, juce::Rectangle<float> area) {
            PluginCaptureView::markRegionInAllViews (renderLoop.getCaptureViews(), renderLoop.getCaptureFormats(), name,
                                                     getLocalArea (&standard, area));
        };
        standard.getGuiComponents()->captureMarks.markRegion = mark;
        standard.getGuiRanges()->captureMarks.markRegion = mark;
    }

    {
        const std::lock_guard<std::mutex> lock (interfacesMutex);
        fillInterfaces (true);
    }

    // A saved size comes from a state that may be foreign: keep it within the minimum and the display.
    const auto size = clampEditorSize (width, height, primaryDisplayArea(), effectiveUiScale (owner));
    updateUiScale (size.x, size.y);

    if (testGui == nullptr)
    {
        // Rebuilt targets or reloaded textures ask for a layout: posted, so any thread may ask.
        renderLoop.onRefreshRequest = [this] (bool layoutToo) { triggerPendingUpdates (layoutToo); };
        openGLContext.setRenderer (this);
        openGLContext.setComponentPaintingEnabled (true);
        openGLContext.setContinuousRepainting (false);
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.attachTo (*this);
    }

    if (auto* manager = owner.getLoudness().getLookAndFeelManager())
    {
        manager->applyLookAndFeel (this, 1);
        if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
            manager->applyLookAndFeel (top, 1);
        if (juce::JUCEApplicationBase::isStandaloneApp())
            if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
                manager->applyLookAndFeel (window, 1);
    }

    addAndMakeVisible (content);
    content->setBounds (getLocalBounds());

    // A save that waits for another process, or failed, is said in the window, over the GUI's foot.
    addChildComponent (saveStatus);
    showSaveStatus();

    addChildComponent (textBubble);
    addTextListener (&textBubble);

    // Off screen nothing of the GUI ticks: the watcher hears the editor come and go.
    screenWatcher = std::make_unique<PluginScreenVisibilityWatcher> (*this, [this] (bool shown) { applyScreenState (shown); });
    applyScreenState (screenWatcher->isOnScreen());

    if (testGui != nullptr)
    {
        PluginUnitTestRegistry registry;
        registry.registerSuite (&LoudnessTest::queueAllTests);
        registry.startAllTests (testGui->getTestGui());
    }
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    screenWatcher.reset();
    if (auto* manager = std::exchange (colourPollHolder, nullptr))
        manager->releaseColourPoll();

    if (juce::JUCEApplicationBase::isStandaloneApp())
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
            window->setLookAndFeel (nullptr);

    owner.removeOpenEditor (this);

    // The render thread stops here, before anything it draws goes.
    if (testGui == nullptr)
    {
        openGLContext.detach();
        openGLContext.setRenderer (nullptr);
    }

    {
        const std::lock_guard<std::mutex> lock (interfacesMutex);
        fillInterfaces (true);
    }

    // The processor's own registry keeps engine, processor and audio file.
    owner.setInterfaces (&owner.getLoudness(), &owner, &owner.getAudioFile(), nullptr);

    if (mainGui != nullptr)
        detachObserver (mainGui.get());

    removeAllChildren();
    content = nullptr;
    setLookAndFeel (nullptr);
    testGui.reset(); // waits for the running tests; a test waiting for this thread gives up
    mainGui.reset();
}

void LoudnessAudioProcessorEditor::fillInterfaces (bool withGui)
{
    LoudnessFullInterfaceSet interfaces;
    interfaces.engine = &owner.getLoudness();
    interfaces.lookAndFeelManager = owner.getLoudness().getLookAndFeelManager();
    interfaces.processor = &owner;
    interfaces.audioFile = &owner.getAudioFile();
    interfaces.editor = this;

    if (withGui && mainGui != nullptr)
    {
        auto& standard = mainGui->getStandard();
        interfaces.guiStandard = &standard;
        interfaces.guiComponents = standard.getGuiComponents();
        interfaces.guiRanges = standard.getGuiRanges();
    }

    replaceInterfaces (interfaces);
}

//==============================================================================
bool LoudnessAudioProcessorEditor::isOnScreen() const noexcept
{
    return screenWatcher != nullptr && screenWatcher->isOnScreen();
}

void LoudnessAudioProcessorEditor::applyScreenState (bool shown)
{
    // Colours set off the message thread are applied by a poll only while someone can see them;
    // coming back, they are applied at once.
    auto* manager = owner.getLoudness().getLookAndFeelManager();
    if (shown && colourPollHolder == nullptr && manager != nullptr)
    {
        manager->holdColourPoll();
        colourPollHolder = manager;
    }
    else if (! shown && colourPollHolder != nullptr)
    {
        std::exchange (colourPollHolder, nullptr)->releaseColourPoll();
    }

    if (mainGui != nullptr)
        mainGui->getStandard().setScreenState (shown, screenWatcher != nullptr && screenWatcher->watchesNativeWindows());

    if (shown)
        renderLoop.noteChange();
}

void LoudnessAudioProcessorEditor::triggerPendingUpdates (bool layoutToo)
{
    renderLoop.noteChange();

    if (layoutToo && ! layoutPending.exchange (true))
        postCommandMessage (layoutCommand);

    if (! refreshPending.exchange (true))
        postCommandMessage (refreshCommand);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int commandId)
{
    switch (commandId)
    {
        case unitTestOptionCommand:
            juce::ignoreUnused (isUnitTestMode());
            return;

        case resetViewCommand:
            if (mainGui != nullptr)
                mainGui->resetViewState();
            return;

        case loadFilesCommand:
            loadChosenFiles();
            return;

        case saveStateCommand:
            saveStatePending = false;
            showSaveStatus();
            return;

        default:
            break;
    }

    // Each message clears only its own flag: the other's message is still queued, and clearing its
    // flag too let a refresh that triggers another post it again, one more message per message.
    const bool layout = commandId == layoutCommand && layoutPending.exchange (false);
    const bool refresh = commandId == refreshCommand && refreshPending.exchange (false);

    if ((layout || refresh) && content != nullptr)
        content->handleCommandMessage (layout ? layoutCommand : refreshCommand);
}

void LoudnessAudioProcessorEditor::noteSaveStateChange()
{
    if (! saveStatePending.exchange (true))
        postCommandMessage (saveStateCommand);
}

void LoudnessAudioProcessorEditor::showSaveStatus()
{
    const auto status = owner.getLoudness().getSaveStatus();
    if (status == saveStatus.getText() && saveStatus.isVisible() == status.isNotEmpty())
        return;

    saveStatus.setText (status, juce::dontSendNotification);
    saveStatus.setTooltip (status);
    saveStatus.setVisible (status.isNotEmpty());
    resized();
}

void LoudnessAudioProcessorEditor::loadChosenFiles()
{
    // The files go to the processor's loader on the message thread, as a chooser hands them.
    const auto files = std::exchange (pendingFiles, {});
    if (! files.isEmpty())
        owner.loadAudioFiles (files);
}

void LoudnessAudioProcessorEditor::resetMeters()
{
    owner.getLoudness().restartMeasurements();
    if (mainGui != nullptr)
        if (auto* visualiser = mainGui->getStandard().getVisualizer())
            visualiser->resetRunningExtrema();
    triggerPendingUpdates (false);
}

void LoudnessAudioProcessorEditor::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());
    textBubble.placeIn (getLocalBounds());
    saveStatus.setBounds (getLocalBounds().removeFromBottom (saveStatus.getHeightFor (getWidth())));

    const bool miniMode = owner.getLoudness().getBool (PLUGIN_PARAM_BOOL_MINI_MODE);
    if (! isTestMode() && ! miniMode)
        storeEditorSize (owner, *this);
}

void LoudnessAudioProcessorEditor::addTextListener (LoudnessTextListener* listener)
{
    const std::lock_guard<std::mutex> lock (textListenerMutex);
    if (listener != nullptr && std::find (textListeners.begin(), textListeners.end(), listener) == textListeners.end())
        textListeners.push_back (listener);
}

void LoudnessAudioProcessorEditor::removeTextListener (LoudnessTextListener* listener)
{
    const std::lock_guard<std::mutex> lock (textListenerMutex);
    textListeners.erase (std::remove (textListeners.begin(), textListeners.end(), listener), textListeners.end());
}

void LoudnessAudioProcessorEditor::broadcastTextBubble (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (textListenerMutex);
    for (auto* listener : textListeners)
        listener->textBubbleChanged (text);
}

void LoudnessAudioProcessorEditor::setVisualizerMaximised (bool maximised)
{
    if (mainGui != nullptr)
        mainGui->getStandard().setVisualizerMaximised (maximised);
}

bool LoudnessAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    return handleEditorShortcut (key, owner, juce::JUCEApplicationBase::isStandaloneApp());
}

bool LoudnessAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void LoudnessAudioProcessorEditor::filesDropped (const juce::StringArray&, int, int) {}

//==============================================================================
juce::Point<int> LoudnessAudioProcessorEditor::clampEditorSize (int width, int height, juce::Rectangle<int> displayArea, float scale)
{
    // The display's user area is in logical pixels at scale 1; the editor's pixels grow with the scale.
    const auto safeScale = (std::isfinite (scale) && scale > 0.0f) ? scale : 1.0f;
    auto maxWidth = std::numeric_limits<int>::max();
    auto maxHeight = std::numeric_limits<int>::max();

    if (! displayArea.isEmpty())
    {
        maxWidth = std::max (minimumWidth, static_cast<int> (std::floor (static_cast<float> (displayArea.getWidth()) / safeScale)));
        maxHeight = std::max (minimumHeight, static_cast<int> (std::floor (static_cast<float> (displayArea.getHeight()) / safeScale)));
    }

    return { std::clamp (width, minimumWidth, maxWidth), std::clamp (height, minimumHeight, maxHeight) };
}

juce::Point<int> LoudnessAudioProcessorEditor::getMinimumSize() const noexcept
{
    return testGui != nullptr ? juce::Point<int> (unitTestMinimumWidth, unitTestMinimumHeight)
                              : juce::Point<int> (minimumWidth, minimumHeight);
}

void LoudnessAudioProcessorEditor::updateUiScale (int width, int height)
{
    const auto scale = effectiveUiScale (owner);
    const bool explicitSize = width != -1 && height != -1;

    if (scale == uiScale && ! explicitSize)
        return;

    uiScale = scale;
    const auto minimum = getMinimumSize();
    setEditorResizable (*this, minimum.x, minimum.y);

    if (! explicitSize)
    {
        width = minimum.x;
        height = minimum.y;
    }
    else if (mainGui != nullptr)
    {
        // Registering builds the whole GUI through the observers' attach hooks.
        attachObserver (mainGui.get());
    }

    applyUiScale (*this, width, height, scale);
}

void LoudnessAudioProcessorEditor::onUiScaleChanged()
{
    owner.getLoudness().saveGlobalSettings();

    const auto scale = effectiveUiScale (owner);
    if (scale == uiScale && std::isfinite (scale) && std::isfinite (uiScale))
        return;

    uiScale = scale;
    const auto minimum = getMinimumSize();
    setEditorResizable (*this, minimum.x, minimum.y);
    applyUiScale (*this, minimum.x, minimum.y, scale);
}

void LoudnessAudioProcessorEditor::onAxisScaleChanged (const juce::ComboBox& comboBox)
{
    const auto text = PluginUiScale::getComboBoxText (comboBox);
    {
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        settings->scaleFactorAxis = text;
    }
    owner.getLoudness().saveGlobalSettings();
    updateUiScale (-1, -1);
}

//==============================================================================
void LoudnessAudioProcessorEditor::newOpenGLContextCreated()
{
    renderLoop.newOpenGLContextCreated();

    // JUCE leaves a new context current on its render thread until a frame follows. An editor
    // closed before that frame could not make it current to shut it down, and the context, its
    // window surface and our targets were never freed. Each frame makes it current again.
    juce::OpenGLContext::deactivateCurrentContext();
}

void LoudnessAudioProcessorEditor::renderOpenGL()
{
    renderLoop.renderFrame();
}

void LoudnessAudioProcessorEditor::openGLContextClosing()
{
    renderLoop.openGLContextClosing();
}

bool LoudnessAudioProcessorEditor::isOpenGLContextAttached() const noexcept
{
    // A context draws only once its component is on screen.
    return openGLContext.isAttached() && isShowing();
}

void LoudnessAudioProcessorEditor::renderCaptureFrame()
{
    if (isOpenGLContextAttached())
        renderLoop.renderCaptureFrame();
}

juce::Image LoudnessAudioProcessorEditor::getCaptureImage (CaptureType type) const
{
    return renderLoop.getCaptureImage (static_cast<int> (type));
}

// The standard GUI's file buttons: open (through the editor's load command), close, play, stop,
// the meter reset and the file check, and the label that names the file.
#include "zyv_loudness/editor/LoudnessGuiStandard.h"

#include "zyv_common/audiofile/PluginOpusAudioFormat.h"
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginTooltipWindow.h"
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

juce::String LoudnessGuiStandard::getAudioFilePatterns()
{
    // The formats the loader registers before it reads a file.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    formats.registerFormat (new PluginOpusAudioFormat(), false);
    return formats.getWildcardForAllFormats();
}

void LoudnessGuiStandard::createTransportControls()
{
    auto* openFile = toolbarButtons[openFileButton];
    auto* closeFile = toolbarButtons[closeFileButton];
    auto* play = toolbarButtons[playButton];
    auto* stop = toolbarButtons[stopButton];
    auto* reset = toolbarButtons[resetMetersButton];
    auto* fileCheck = toolbarButtons[fileCheckButton];

    // The five file buttons keep the toolbar's texts, without tooltips; the file check's opener is ours.
    fileCheck->setTooltip ("Check finished files against a loudness profile");

    openFile->onClick = [this] { openAudioFile(); };
    closeFile->onClick = [this] { closeAudioFile(); };
    play->onClick = [this] { startPlayback(); };
    stop->onClick = [this] { stopPlayback(); };
    reset->onClick = [this] {
        if (auto* editor = set.editor)
            editor->resetMeters();
    };
    fileCheck->onClick = [this] { openFileCheck ({}); };

    fileLabel = std::make_unique<juce::Label> ("Audio file name");
    fileLabel->setJustificationType (juce::Justification::centredLeft);
    fileLabel->setMinimumHorizontalScale (0.6f);
    fileLabel->setInterceptsMouseClicks (false, false);
    addChildComponent (*fileLabel);

    // The screen watcher's state: asking the display from the timer would keep the user's input waiting.
    transportTimer.tick = [this] {
        if (! screenShown || ! isVisible())
            return;
        checkPlaybackMoves();
        updateTransportControls();
    };
    if (screenShown)
        transportTimer.startTimerHz (5);
    updateTransportControls();
}

void LoudnessGuiStandard::setScreenState (bool shown, bool events)
{
    screenShown = shown;
    screenEvents = events;

    if (visualizer != nullptr)
        visualizer->setScreenState (shown, events);

    if (! shown)
    {
        transportTimer.stopTimer();
        tooltipWindow.reset();
        return;
    }

    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<PluginTooltipWindow> (*this, 1500);
    if (transportTimer.tick && ! transportTimer.isTimerRunning())
    {
        transportTimer.startTimerHz (5);
        // What moved while hidden shows at once.
        transportTimer.timerCallback();
    }
}

void LoudnessGuiStandard::openAudioFile()
{
    juce::Component::SafePointer<LoudnessAudioProcessorEditor> editor (set.editor);
    juce::Component::SafePointer<LoudnessGuiStandard> gui (this);
    if (editor == nullptr)
        return;

    // The editor's load command takes the files, as it takes dropped ones.
    auto receive = [editor, gui] (const juce::StringArray& paths) {
        if (editor == nullptr || paths.isEmpty())
            return;
        if (gui != nullptr)
        {
            gui->loadingName = juce::File (paths[0]).getFileName();
            gui->updateTransportControls();
        }
        editor->getPendingFiles() = paths;
        editor->postCommandMessage (LoudnessAudioProcessorEditor::loadFilesCommand);
    };

    if (chooseAudioFiles)
    {
        chooseAudioFiles (receive);
        return;
    }

    audioFileChooser.launch ("Select an audio file", {}, getAudioFilePatterns(), getOpenFilesChooserFlags (true),
                             [receive] (const juce::FileChooser& chooser) {
                                 juce::StringArray paths;
                                 for (const auto& file : chooser.getResults())
                                     paths.add (file.getFullPathName());
                                 receive (paths);
                             },
                             true, false, this);
}

void LoudnessGuiStandard::closeAudioFile()
{
    if (processor != nullptr && ! processor->getAudioFile().isFileClosed())
    {
        processor->closeAudioFile();

        // The file's analysis goes with it, so that the controls a loaded file hides or locks (the
        // weighting selector, the window-duration buttons) come back as they were before any file.
        if (auto* engine = set.engine)
            engine->resetAnalysis();
        updateLayout();
    }
    updateTransportControls();
}

namespace
{
/** In the standalone application: whether no audio device is open (none chosen, or it failed to open). */
bool standaloneHasNoAudioDevice()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    return holder != nullptr && holder->deviceManager.getCurrentAudioDevice() == nullptr;
}
} // namespace

void LoudnessGuiStandard::startPlayback()
{
    if (processor == nullptr)
        return;

    auto& file = processor->getAudioFile();
    auto& player = processor->getPlaybackState();
    if (! file.isFileLoaded() || file.isTaskRunning() || file.isPlaying (player))
        return;

    if (standaloneHasNoAudioDevice())
    {
        showNoAudioDevice();
        return;
    }

    if (file.isAtEnd (player, true))
        file.startPlayback (player);
    else
        file.startPlaybackAt (player, file.getPlaybackPosition (player));
    watchedPosition = file.getPlaybackPosition (player);
    watchedSince = juce::Time::getMillisecondCounter();
    updateTransportControls();
}

void LoudnessGuiStandard::checkPlaybackMoves()
{
    if (watchedPosition < 0 || processor == nullptr)
        return;

    auto& file = processor->getAudioFile();
    auto& player = processor->getPlaybackState();
    if (! file.isFileLoaded() || ! file.isPlaying (player) || file.getPlaybackPosition (player) != watchedPosition)
    {
        watchedPosition = -1; // stopped, or the audio callback runs
        return;
    }
    if (juce::Time::getMillisecondCounter() - watchedSince < 1000)
        return;

    // Nothing calls the processor: the player would wait for ever with "<stop>" lit, and a fade-out
    // would never end, so it stops at once.
    watchedPosition = -1;
    file.stopPlayback (player, true);
    updateTransportControls();
    showNoAudioDevice();
}

void LoudnessGuiStandard::showNoAudioDevice()
{
    const bool standalone = processor != nullptr && processor->wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    const juce::String message = standalone
        ? "No audio device is open, so the file cannot play. Choose an output device under Options > Audio/MIDI Settings... "
          "at the top left of this window."
        : "No audio reaches the plug-in, so the file cannot play: the host has no audio device open or its audio engine "
          "is stopped. Choose and start a device in the host's audio settings.";
    if (auto* manager = set.lookAndFeelManager)
    {
        auto alert = manager->createAlertWindow (1, juce::MessageBoxIconType::WarningIcon, "No audio device", message, "OK", {}, this);
        alert->setDescription (message); // what a screen reader reads out
        alert.release()->enterModalState (true, nullptr, true);
    }
}

void LoudnessGuiStandard::stopPlayback()
{
    if (processor == nullptr)
        return;

    auto& file = processor->getAudioFile();
    auto& player = processor->getPlaybackState();
    if (file.isFileLoaded() && file.isPlaying (player))
        file.stopPlayback (player, false);
    updateTransportControls();
}

void LoudnessGuiStandard::updateTransportControls()
{
    if (processor == nullptr || toolbarButtons[openFileButton] == nullptr)
        return;

    auto& file = processor->getAudioFile();
    const auto& player = processor->getPlaybackState();
    const bool busy = file.isTaskRunning() || file.isFileSaving();
    const bool loaded = file.isFileLoaded();
    const bool playing = loaded && file.isPlaying (player);

    const auto enable = [this] (int which, bool enabled) {
        if (auto* button = toolbarButtons[static_cast<size_t> (which)]; button != nullptr && button->isEnabled() != enabled)
            button->setEnabled (enabled);
    };
    enable (openFileButton, ! busy);
    enable (closeFileButton, loaded && ! busy);
    enable (playButton, loaded && ! busy && ! playing);
    enable (stopButton, playing);
    enable (resetMetersButton, set.editor != nullptr);
    enable (fileCheckButton, true);

    if (! busy)
        loadingName.clear();

    // A running task may be writing the file's name: the label keeps what it showed until the task ends.
    if (fileLabel == nullptr || (busy && loadingName.isEmpty()))
        return;

    juce::String text, path;
    if (loadingName.isNotEmpty())
        text = "Loading " + loadingName + " ...";
    else if (loaded)
    {
        path = file.getLoadedFile().getFullPathName();
        text = file.getLoadedFile().getFileName();
    }

    if (fileLabel->getText() != text)
    {
        fileLabel->setText (text, juce::dontSendNotification);
        fileLabel->setTooltip (path);
    }
}

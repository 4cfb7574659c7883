/*
 * Holds the closing side of a loaded file's life and the user-facing helpers that file tasks
 * share. Closing runs in a fixed order: the player is detached, state and samples are dropped
 * under the audio callback lock, and then the parameters from the snapshot are put back. Status
 * texts go both to the progress window and to a locked copy that getLastStatus reads. Window
 * titles and dialogs touch components, so they are confined to the message thread.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>
#include <tuple>

LoudnessAudioFile::LoudnessAudioFile (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager, LoudnessAudioProcessor* processor) noexcept
{
    set.engine = engine;
    set.lookAndFeelManager = lookAndFeelManager;
    set.processor = processor;
}

LoudnessAudioFile::~LoudnessAudioFile()
{
    // No player is passed, so none is released here: a player still bound to this file must be
    // detached before the file is destroyed.
    closeFileIfOpen (nullptr, true);
}

juce::String LoudnessAudioFile::getLastStatus() const
{
    const juce::ScopedLock lock (statusLock);
    return lastStatus;
}

void LoudnessAudioFile::setStatus (PluginProgressWindow& window, const juce::String& text)
{
    {
        // Held only for the copy, so the window call below runs without the lock.
        const juce::ScopedLock lock (statusLock);
        lastStatus = text;
    }

    window.setStatusMessage (text);
}

void LoudnessAudioFile::waitForUser (PluginProgressWindow& window)
{
    // The message stays on screen until the user closes the window.
    while (window.hasWindow() && ! window.threadShouldExit())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

bool LoudnessAudioFile::windowAllowed() const
{
    // Windows belong to an interactive user on the message thread: never in capture, test and
    // unit-test runs, and never for a processor that no host wrapper runs (tests, offline tools).
    if (isCaptureMode() || isTestMode() || isUnitTestMode())
        return false;

    return set.processor != nullptr && set.processor->wrapperType != juce::AudioProcessor::wrapperType_Undefined
           && juce::MessageManager::existsAndIsCurrentThread();
}

void LoudnessAudioFile::styleWindow (PluginProgressWindow& window)
{
    // The alert window can be null, in which case there is nothing to style.
    if (auto* alert = window.getAlertWindow(); alert != nullptr && set.lookAndFeelManager != nullptr)
        set.lookAndFeelManager->applyLookAndFeel (alert, 1);
}

std::function<bool (double)> LoudnessAudioFile::makeProgress (PluginProgressWindow& window)
{
    // Captures the window by reference, so the callback must not outlive it. A false result tells
    // the running task to stop.
    return [&window] (double progress)
    {
        if (window.threadShouldExit())
            return false;

        window.setProgress (progress);
        return true;
    };
}

int LoudnessAudioFile::getEngineBlockSize() const
{
    return set.engine != nullptr ? set.engine->getBlockSizeSamples() : 0;
}

//==============================================================================
void LoudnessAudioFile::closeFile (LoudnessAudioFilePlaybackState* player, bool restore)
{
    // Comes before the samples are freed, so the player no longer points at this file when they
    // go.
    if (player != nullptr)
        releasePlayback (*player);

    {
        // The audio thread renders under this lock: it sees the file whole or not at all.
        const juce::ScopedLock lock (set.processor != nullptr ? set.processor->getCallbackLock() : statusLock);
        // State and samples change under one lock. Without a processor the status lock stands in
        // for the callback lock.
        setState (AudioFileState::Closed);
        samples = juce::AudioBuffer<float>();
    }

    // Writes whatever the snapshot holds, which is false and 0 if none was ever taken.
    if (restore && set.engine != nullptr)
        restoreParameterSnapshot (*set.engine);
}

void LoudnessAudioFile::closeFileIfOpen (LoudnessAudioFilePlaybackState* player, bool restore)
{
    // A second close does nothing, so it cannot overwrite parameters changed since the first one
    // restored them.
    if (! isFileClosed())
        closeFile (player, restore);
}

void LoudnessAudioFile::releasePlayback (LoudnessAudioFilePlaybackState& player)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateWindowTitle (&player, std::nullopt);

    // Asks for a fade-out rather than an immediate stop, and does so before taking the callback
    // lock: the audio thread renders under that lock and could not play the fade while it is held
    // here.
    stopPlayback (player, false);

    // The player's fields are reset together under the lock, so no audio block sees a
    // half-detached player.
    const juce::ScopedLock lock (player.getProcessor()->getCallbackLock());
    player.exchangeRequestedPosition (0);
    player.resetFade();
    player.resampler.reset();
    player.file.store (nullptr);
    player.totalLength.store (0);
    player.seekPending.store (false);
    player.playing.store (false);
}

void LoudnessAudioFile::releasePlaybackIfOpen (LoudnessAudioFilePlaybackState& player)
{
    if (! isFileClosed())
        releasePlayback (player);
}

//==============================================================================
void LoudnessAudioFile::takeParameterSnapshot (Loudness& engine)
{
    parameterSnapshot.histogramHold = engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD);
    parameterSnapshot.showStats = engine.getBool (PLUGIN_PARAM_BOOL_SHOW_STATS);
    parameterSnapshot.liveMonitoring = engine.getBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING);
    parameterSnapshot.rasterType = engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
}

void LoudnessAudioFile::restoreParameterSnapshot (Loudness& engine)
{
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, parameterSnapshot.showStats, false);
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, parameterSnapshot.liveMonitoring, false);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, parameterSnapshot.histogramHold, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, parameterSnapshot.rasterType, false);
}

//==============================================================================
juce::String LoudnessAudioFile::makeWindowTitle (const std::optional<juce::String>& name)
{
    // Only a missing name gives the product's title; an empty string is a name and yields an empty
    // title.
    if (! name.has_value())
        return "ZYV Kavrel";

    // 75 characters stay whole, while 76 become 72 plus three dots, again 75 in all.
    return name->length() < 76 ? *name : name->substring (0, 72) + "...";
}

void LoudnessAudioFile::updateWindowTitle (LoudnessAudioFilePlaybackState* player, const std::optional<juce::String>& name)
{
    // Components belong to the message thread; other callers leave the title alone.
    if (player == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    auto* editor = player->getProcessor()->getActiveEditor();

    if (editor == nullptr)
        return;

    // An editor that does not sit inside a JUCE document window has no such parent, and no title
    // is changed.
    if (auto* window = editor->findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (makeWindowTitle (name));
}

bool LoudnessAudioFile::showWarningDialog (PluginProgressWindow& window, const juce::String& status, const juce::String& title,
                                           const juce::String& message, const juce::String& confirmText,
                                           const juce::String& cancelText, std::function<bool()> onConfirm)
{
    // Recorded even when no dialog can be shown, so getLastStatus still tells what was asked.
    setStatus (window, status);

    // Without a progress window nobody is there to answer.
    if (! window.hasWindow())
        return false;

    // Zero means declined: it is the cancel button's value, and it also stays when modal loops are
    // not permitted.
    int answer = 0;
    using Texts = std::tuple<int*, const juce::String*, const juce::String*, const juce::String*, const juce::String*,
                             PluginLookAndFeelManager*>;
    // Pointers to locals are enough, because the call below returns only after the function has
    // run on the message thread. The caller must therefore hold no lock that thread may need.
    Texts texts { &answer, &title, &message, &confirmText, &cancelText, set.lookAndFeelManager };

    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            auto& [result, heading, text, confirm, cancel, manager] = *static_cast<Texts*> (context);
            juce::AlertWindow alert (*heading, *text, juce::MessageBoxIconType::QuestionIcon);

            if (manager != nullptr)
                manager->applyLookAndFeel (&alert, 1);

            // An empty text leaves its button out, so a plain notice can be shown with a single
            // button.
            if (confirm->isNotEmpty())
                alert.addButton (*confirm, 1);
            if (cancel->isNotEmpty())
                alert.addButton (*cancel, 0);

           #if JUCE_MODAL_LOOPS_PERMITTED
            *result = alert.runModalLoop();
           #endif
            return nullptr;
        },
        &texts);

    // onConfirm runs on the calling thread after the dialog has closed, and its own result becomes
    // the answer. Confirming without a callback gives false.
    return answer != 0 && onConfirm ? onConfirm() : false;
}

#pragma once

#include "zyv_common/audiofile/PluginAudioFileData.h"
#include "zyv_common/audiofile/PluginAudioFileStates.h"
#include "zyv_loudness/params/LoudnessInterfaces.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class LoudnessAudioFilePlaybackState;
class PluginCheckedInputStream;
class PluginProgressWindow;

/**
    The audio file loaded into a processor: the decoded samples, the chosen files, the life
    cycle (Closed, Loading, Loaded, Saving) and the parameter snapshot taken at load. Loading,
    analysis, playback, optimisation and export are its operations; the processor owns it and
    one player of it, and closes it (never destroys it) between loads.
*/
class LoudnessAudioFile : public LoudnessInterfaces<false, false, false, false>,
                          public PluginAudioFileState,
                          public PluginAudioFileData,
                          public StateMachine<AudioFadeState>::StateMachineListener
{
public:
    /** The values a load takes and a close puts back. */
    struct ParameterSnapshot
    {
        bool histogramHold = false;
        bool showStats = false;
        bool liveMonitoring = false;
        std::int32_t rasterType = 0;
    };

    /** Closed, no file. */
    LoudnessAudioFile (Loudness* engine, PluginLookAndFeelManager* lookAndFeelManager, LoudnessAudioProcessor* processor) noexcept;
    ~LoudnessAudioFile() override;

    /** The state as a number: 0 closed, 1 loading, 2 loaded, 4 saving. */
    std::int32_t getFileState() const noexcept { return static_cast<std::int32_t> (get()); }
    /** The state is Closed. */
    bool isFileClosed() const noexcept { return get() == AudioFileState::Closed; }
    /** The state is Loaded or Saving. */
    bool isFileLoaded() const noexcept { return getFileState() > static_cast<std::int32_t> (AudioFileState::Loading); }
    /** The state is Saving. */
    bool isFileSaving() const noexcept { return get() == AudioFileState::Saving; }
    /** Full paths written by export since the last interactive export. */
    const juce::StringArray& getExportedFiles() const noexcept { return exportedFiles; }
    /** The last status text of a file task ("Error: ..." after a failure). */
    juce::String getLastStatus() const;
    /** The file that is loaded (or was last loaded). */
    const juce::File& getLoadedFile() const noexcept { return loadedFile; }

    /** Fade changes need nothing here. */
    void stateChanged (AudioFadeState, AudioFadeState) override {}

    //==============================================================================
    /** Releases the player (when given), closes, restores the snapshot when asked and frees the samples. */
    void closeFile (LoudnessAudioFilePlaybackState* player, bool restore);
    /** closeFile unless already closed. */
    void closeFileIfOpen (LoudnessAudioFilePlaybackState* player, bool restore);
    /** Detaches the player: stops it, forgets its file, resampler and positions. */
    void releasePlayback (LoudnessAudioFilePlaybackState& player);
    /** releasePlayback unless the file is closed. */
    void releasePlaybackIfOpen (LoudnessAudioFilePlaybackState& player);

    /** Reads "histogramHold", "showStats", "liveMonitoring" and "rasterType". */
    void takeParameterSnapshot (Loudness& engine);
    /** Writes them back, quietly. */
    void restoreParameterSnapshot (Loudness& engine);
    /** The snapshot taken at the last load. */
    const ParameterSnapshot& getParameterSnapshot() const noexcept { return parameterSnapshot; }

    /** Names the editor's window after the file (no name: the product's title); message thread only. */
    void updateWindowTitle (LoudnessAudioFilePlaybackState* player, const std::optional<juce::String>& name);
    /** The title for a file name: whole below 76 characters, else 72 and "..."; the product's title for none. */
    static juce::String makeWindowTitle (const std::optional<juce::String>& name);
    /** Asks the user on the message thread; false (and no window) where windows are not permitted. */
    bool showWarningDialog (PluginProgressWindow& window, const juce::String& status, const juce::String& title,
                            const juce::String& message, const juce::String& confirmText, const juce::String& cancelText,
                            std::function<bool()> onConfirm);

    //==============================================================================
    /** Loads the first of the files (the chooser for none) and analyses it; replaceList makes them the file list. */
    bool loadFiles (LoudnessAudioFilePlaybackState& player, const juce::StringArray& paths, bool replaceList);
    /** Binds a reader: file data, player and engine at the file's rate and channels. */
    void attachReader (LoudnessAudioFilePlaybackState& player, juce::AudioFormatReader& reader);
    /** Decodes the whole file into samples, padded to whole engine blocks, while the fast analysis
        measures each run as soon as it is read; applyRanges takes the measured ranges. */
    bool readSamples (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player, juce::AudioFormatReader& reader,
                      bool applyRanges);
    /** Fast analysis of the samples, fed by feed while they are still being read; applyRanges takes the measured ranges. */
    bool analyze (LoudnessAudioFilePlaybackState& player, const std::function<bool (double)>& progress, bool applyRanges,
                  const std::function<std::int64_t()>& feed = {});

    //==============================================================================
    /** Prepares the player for the file at the processor's rate and block size. */
    void preparePlayback (LoudnessAudioFilePlaybackState& player, const std::optional<juce::AudioChannelSet>& hostSet);
    /** Plays from 0. */
    void startPlayback (LoudnessAudioFilePlaybackState& player);
    /** Plays from a position (snapped to engine blocks). */
    void startPlaybackAt (LoudnessAudioFilePlaybackState& player, std::int32_t position);
    /** Moves (or with -1 only restarts) playback. */
    void seek (LoudnessAudioFilePlaybackState& player, std::int32_t position, bool snap);
    /** Queues a position for the next block, fading out first while playing. */
    void setPlaybackPosition (LoudnessAudioFilePlaybackState& player, std::int32_t position, bool snap);
    /** Stops at once or after a fade-out (which sleeps 150 ms). */
    void stopPlayback (LoudnessAudioFilePlaybackState& player, bool immediate);
    /** stopPlayback, then position 0; answers the position that waited. */
    std::int32_t stopAndRewind (LoudnessAudioFilePlaybackState& player, bool immediate);

    /** The player's playing flag is set or a fade runs. */
    bool isPlaying (const LoudnessAudioFilePlaybackState& player) const noexcept;
    /** The fade is a fade-out. */
    bool isFadeOut (const LoudnessAudioFilePlaybackState& player) const noexcept;
    /** The position waiting, else the read position. */
    std::int32_t getPlaybackPosition (const LoudnessAudioFilePlaybackState& player) const noexcept;
    /** Whether the player (or its resampler) has reached its end. */
    bool isAtEnd (LoudnessAudioFilePlaybackState& player, bool throughResampler) const;
    /** File samples needed for a count of output samples. */
    std::int64_t getRequiredFileLength (LoudnessAudioFilePlaybackState& player, std::int64_t outputSamples) const;
    /** The output set the player is prepared for. */
    std::optional<juce::AudioChannelSet> getPlaybackChannelSet (const LoudnessAudioFilePlaybackState& player) const;

    /** Starts a fade-in when fades are on. */
    void fadeIn (LoudnessAudioFilePlaybackState& player);
    /** Starts a fade-out when fades are on. */
    void fadeOut (LoudnessAudioFilePlaybackState& player);
    /** Moves the player (through the resampler when there is one). */
    void setReadPosition (LoudnessAudioFilePlaybackState& player, std::int32_t position);
    /** Repositions the resampler to the read position. */
    void syncResampler (LoudnessAudioFilePlaybackState& player);
    /** Sets the player's playing flag. */
    void setNonRealtime (LoudnessAudioFilePlaybackState& player, bool shouldPlay);

    /** Renders one block of the playing file into the buffer (the engine runs inside); silence when not playing. */
    void renderBlock (LoudnessAudioFilePlaybackState& player, juce::AudioBuffer<float>& output, bool playing);
    /** One block from the player, through the resampler unless asked not to. */
    void pullPlaybackBlock (LoudnessAudioFilePlaybackState& player, const juce::AudioSourceChannelInfo& info, bool throughResampler);
    /** File samples through the engine for one block at the file's rate. */
    void renderPlaybackBlock (LoudnessAudioFilePlaybackState& player, const juce::AudioSourceChannelInfo& info);

    //==============================================================================
    /** Optimises the loaded file (the engine's optimisation, waited for); false when not loaded or cancelled. */
    bool optimize (LoudnessAudioFilePlaybackState& player);
    /** Exports to a path, or asks (single file) or runs the batch (several files); true when all was written. */
    bool exportFile (LoudnessAudioFilePlaybackState& player, const char* path, bool askUser);
    /** The batch target for an entry: folder, pattern with "%filename%" and ".wav"; "-2", "-3" against taken names. */
    static juce::File makeBatchTarget (const juce::File& folder, const juce::String& pattern, const juce::File& entry,
                                       const juce::StringArray& taken);
    /** An error text for a folder and pattern a batch cannot use; empty when fine. */
    static juce::String checkBatchSettings (const juce::String& folder, const juce::String& pattern);

    /** Whether a load, optimisation or export runs. */
    bool isTaskRunning() const noexcept { return taskDepth.load() > 0; }
    /** Closes the file (restoring) when the running task ends. */
    void requestCloseAfterTask() noexcept { closeAfterTask.store (true); }

    /** On: starts, seeks and stops fade. */
    std::atomic<bool> fadeEnabled { true };

private:
    class TaskScope;

    Loudness& getEngine() const noexcept { return *set.engine; }
    int getEngineBlockSize() const;
    void setStatus (PluginProgressWindow& window, const juce::String& text);
    void waitForUser (PluginProgressWindow& window);
    bool windowAllowed() const;
    std::function<bool (double)> makeProgress (PluginProgressWindow& window);
    void styleWindow (PluginProgressWindow& window);
    bool loadFilesWorker (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player,
                          const juce::String& path, bool replaceList);
    bool exportSingle (LoudnessAudioFilePlaybackState& player, const juce::File& target);
    bool exportBatch (LoudnessAudioFilePlaybackState& player);
    bool exportFileWorker (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player, const juce::File& target);
    bool isSourceFile (const juce::File& target) const;

    ParameterSnapshot parameterSnapshot;
    std::atomic<bool> exporting { false };
    juce::StringArray exportedFiles;
    juce::File loadedFile;
    mutable juce::CriticalSection statusLock;
    juce::String lastStatus;
    std::atomic<int> taskDepth { 0 };
    std::atomic<bool> closeAfterTask { false };
    LoudnessAudioFilePlaybackState* taskPlayer = nullptr;
    PluginCheckedInputStream* checkedStream = nullptr; // the stream under the reader while a load reads
    juce::String readingName;                         // the name of the file a load reads

    LoudnessAudioFile (const LoudnessAudioFile&) = delete;
    LoudnessAudioFile& operator= (const LoudnessAudioFile&) = delete;
};

/** Counts nested file tasks; the outermost end runs a close that an engine reset asked for meanwhile. */
class LoudnessAudioFile::TaskScope
{
public:
    inline TaskScope (LoudnessAudioFile& f, LoudnessAudioFilePlaybackState& player) : file (f)
    {
        if (file.taskDepth.fetch_add (1) == 0)
            file.taskPlayer = &player;
    }

    inline ~TaskScope()
    {
        if (file.taskDepth.fetch_sub (1) != 1)
            return;

        auto* player = file.taskPlayer;
        file.taskPlayer = nullptr;

        if (file.closeAfterTask.exchange (false))
            file.closeFileIfOpen (player, true);
    }

private:
    LoudnessAudioFile& file;
};

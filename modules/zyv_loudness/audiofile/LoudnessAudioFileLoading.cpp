/*
 * Opens an audio file, reads its samples and measures their loudness while they come in. loadFiles
 * settles the path and runs loadFilesWorker under a progress window; the worker checks the file,
 * fits the engine to its format in attachReader, and lets readSamples feed analyze run by run. The
 * state goes from Loading to Loaded only at the end of analyze. The engine takes on the file's
 * channel layout for the load, and loadFiles gives it back the host's afterwards.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"

#include "zyv_common/audiofile/PluginAudioInput.h"
#include "zyv_common/audiofile/PluginOpusAudioFormat.h"
#include "zyv_common/core/PluginSystemPaths.h"
#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <new>

namespace
{
/** A path as given: absolute, or taken against the working folder. */
juce::File resolvePath (const juce::String& path)
{
    return resolveUserPathOrNone (path);
}
} // namespace

// With replaceList the paths become the new file list, or the user is asked when there are none,
// and the first one is loaded. Without it, only the first path is loaded and the list stays as it
// is, which lets a batch export go through its own entries.
bool LoudnessAudioFile::loadFiles (LoudnessAudioFilePlaybackState& player, const juce::StringArray& paths, bool replaceList)
{
    const TaskScope task (*this, player);
    auto& engine = getEngine();

    // The old file is closed before the new path is known, so a cancelled chooser leaves no file
    // loaded.
    closeFileIfOpen (&player, true);

    // Remembered because attachReader sets the file's own layout on the engine.
    const auto hostSet = engine.getHostChannelSet();
    PluginProgressWindow window ("loading audio source ...", windowAllowed());
    styleWindow (window);
    takeParameterSnapshot (engine);

    // Registered on the first load only, since the manager would otherwise hold each format twice.
    // It also takes ownership of the format created here.
    if (formatManager.getNumKnownFormats() == 0)
    {
        formatManager.registerBasicFormats();
        formatManager.registerFormat (new PluginOpusAudioFormat(), false);
    }

    juce::String path;

    if (! replaceList)
    {
        if (paths.isEmpty())
            return false;

        path = resolvePath (paths[0]).getFullPathName();
    }
    else if (! paths.isEmpty())
    {
        files.clear();

        for (const auto& p : paths)
            files.push_back (resolvePath (p));

        path = files.front().getFullPathName();
    }
    else
    {
        // Only an interactive user on the message thread is asked.
        if (! windowAllowed())
        {
            closeFileIfOpen (&player, true);
            return false;
        }

        juce::FileChooser chooser ("Select an audio file", {}, formatManager.getWildcardForAllFormats(), true);

       #if JUCE_MODAL_LOOPS_PERMITTED
        // Without modal loops the condition is compiled out, so the block below always runs and
        // the load ends as if cancelled.
        if (! chooser.browseForFileToOpen())
       #endif
        {
            closeFileIfOpen (&player, true);
            return false;
        }

        files.clear();

        for (const auto& chosen : chooser.getResults())
            files.push_back (chosen);

        path = files.front().getFullPathName();
    }

    // The title names the file while it is still loading; each failure below takes the name out
    // again.
    updateWindowTitle (&player, resolvePath (path).getFileName());

    const auto result = window.runTask ([&]
    {
        try
        {
            return loadFilesWorker (window, player, path, replaceList);
        }
        catch (const std::bad_alloc&)
        {
            // What the load sized by the file's channels and length did not fit.
            checkedStream = nullptr;
            setStatus (window, "Error: Not enough memory to load " + resolvePath (path).getFileName()
                                   + ". Close other programs, or load a shorter file or one with fewer channels.");
            engine.setOptimizationState (LOUDNESS_OPTIMIZATION_IDLE);
            closeFileIfOpen (&player, true);
            // Channels and rate go back to zero, as after an unreadable file, so no format is left
            // without samples behind it.
            numChannels = 0;
            sampleRate = 0.0;
            return false;
        }
    });

    // Runs after a failed load too, because the worker may already have switched the player and
    // engine to the file's layout.
    try
    {
        preparePlayback (player, hostSet);
        engine.setHostChannelSet (hostSet);
    }
    catch (const std::bad_alloc&)
    {
        // The engine's meters for the host's channels did not fit beside the file.
        closeFileIfOpen (&player, true);
        const juce::ScopedLock lock (statusLock);
        lastStatus = "Error: Not enough memory to load " + resolvePath (path).getFileName()
                     + ". Close other programs, or load a shorter file or one with fewer channels.";
        updateWindowTitle (&player, std::nullopt);
        return false;
    }

    if (! result)
        updateWindowTitle (&player, std::nullopt);

    return result;
}

// Returns true only when the file was read and analysed completely. Errors found when opening it
// are shown to the user and end here, before the engine is fitted to the file.
bool LoudnessAudioFile::loadFilesWorker (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player,
                                         const juce::String& path, bool replaceList)
{
    auto& engine = getEngine();

    stopPlayback (player, false);
    player.exchangeRequestedPosition (0);

    {
        // The old measurements are cleared before the new file adds its own. The series is
        // switched on for the load and off again after it.
        const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
        history->levelSet.setSeriesActive (1, 1);
        history->levelSet.clearSelf (-1, LoudnessHistograms::allTypes, 1);
    }

    setState (AudioFileState::Loading);
    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_IDLE);
    engine.notifyAppearance();

    const auto file = resolvePath (path);

    // The samples are sized by the header: it must hold what the file really holds.
    auto input = PluginAudioInput::open (formatManager, file, true);
    auto reader = std::move (input.reader);

    juce::String error;

    // Tells a damaged file from an unknown type by its extension: an unreadable song.wav is called
    // a damaged WAV file, while an extension without a registered format gets the message about
    // unsupported types.
    if (input.problem == PluginAudioInput::Check::unreadable && formatManager.findFormatForFileExtension (file.getFileExtension()) != nullptr)
        error = "Error: Failed to read file (it is not a readable " + file.getFileExtension().substring (1).toUpperCase()
                + " file; it may be damaged)";
    else if (input.problem == PluginAudioInput::Check::unreadable || input.problem == PluginAudioInput::Check::missing)
        error = "Error: Failed to read file (unsupported file type?)";
    else if (! input.ok())
        error = "Error: Failed to read file (" + input.detail + ")";
    else if (const auto problem = checkFormat (reader->lengthInSamples, reader->sampleRate, static_cast<int> (reader->numChannels));
             problem.isNotEmpty())
        error = "Error: Failed to read file (" + problem + ")";

    if (error.isNotEmpty())
    {
        numChannels = 0;
        sampleRate = 0.0;
        setStatus (window, error);
        waitForUser (window);
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_IDLE);
        closeFileIfOpen (&player, true);
        engine.notifyAppearance();
        engine.setDisplayHint (1, -1);
        return false;
    }

    attachReader (player, *reader);

    setStatus (window, "reading audio samples ...");
    // Both members serve readSamples: the stream shows whether a read fell short, and the name
    // goes into its messages. The stream pointer is cleared right after, as it must not outlast
    // this call.
    checkedStream = input.stream;
    readingName = file.getFileName();
    // Measured ranges are applied only when the list was replaced. A batch that loads its entries
    // one by one keeps the ranges it started with.
    const auto ok = readSamples (window, player, *reader, replaceList);
    checkedStream = nullptr;

    engine.notifyAppearance();
    engine.setDisplayHint (1, -1);

    {
        const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
        // Done after a failed read as well, so the distributions match whatever the histograms
        // hold by then.
        engine.getDistribution().fillDistributionsFromHistograms (history->levelSet, -1, LoudnessHistograms::allTypes);
        history->levelSet.setSeriesActive (0, 1);
        history->levelSet.setSeriesActive (1, 3);
    }

    // Set only on success: the export compares its targets and batch entries with this file.
    if (ok)
        loadedFile = file;

    return ok;
}

// Fits the player and engine to the file before any sample is read. The format is taken over
// first, because the calls after it use the layout, channel count and rate held in the members.
void LoudnessAudioFile::attachReader (LoudnessAudioFilePlaybackState& player, juce::AudioFormatReader& reader)
{
    auto& engine = getEngine();
    const auto blockSize = getEngineBlockSize();

    setFormatInfo (reader, -1);
    preparePlayback (player, channelLayout);
    engine.setHostChannelSet (channelLayout);
    // The host's blocks still come while the file is loaded: the rows keep room for them, so
    // that the audio thread never grows them.
    engine.prepare (std::max (blockSize, engine.getMaxHostBlockSize()), numChannels, numChannels, sampleRate);
    engine.reconfigure (numChannels, numChannels, true, sampleRate);
}

// Reads and analyses in one pass. analyze pulls the samples through feed, which reads the next run
// and returns how many samples are ready, or a negative number once reading has failed.
bool LoudnessAudioFile::readSamples (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player,
                                     juce::AudioFormatReader& reader, bool applyRanges)
{
    auto& engine = getEngine();
    const auto progress = makeProgress (window);
    const auto blockSize = getEngineBlockSize();
    bool readFailed = ! prepareRead (blockSize);

    if (readFailed)
    {
        // No channels despite a length above zero means the sample buffer was not allocated. The
        // text starts with "Error:", which keeps the message about damage below from replacing it.
        if (samples.getNumChannels() == 0 && lengthInSamples > 0)
        {
            const juce::ScopedLock lock (statusLock);
            lastStatus = "Error: Not enough memory to load " + readingName
                         + ". Close other programs, or load a shorter file or one with fewer channels.";
        }
    }
    else
    {
        // The analysis measures each run as soon as it is in: reading first left every core but one idle.
        std::int64_t ready = 0;
        const auto feed = [&]() -> std::int64_t
        {
            // The count returned is also where the next call goes on, so feed must be called in
            // order and not again after a failure.
            ready = readRun (reader, blockSize, 0, ready, progress);

            // A reader fills what a cut-short file lacks with silence: the stream knows.
            if (checkedStream != nullptr && checkedStream->hasFailed())
                ready = -1;

            readFailed = ready < 0;

            if (ready >= samples.getNumSamples())
                setStatus (window, "analyzing loudness ...");

            return ready;
        };

        // False can also mean a cancel, a failed analysis or a file closed meanwhile. Only a
        // failed read is reported below.
        if (analyze (player, progress, applyRanges, feed))
            return true;
    }

    if (readFailed)
    {
        // Not when the progress window was cancelled: that is the user's choice, not damage.
        if (! window.threadShouldExit() && ! getLastStatus().startsWith ("Error:"))
            setStatus (window, "Error: The audio file is damaged and could not be read to its end: "
                                   + readingName + ". Repair it or export it again.");

        // Overrides the finished state that analyze sets on failure, since a file that was not
        // read has no usable result.
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_IDLE);
        engine.notifyAppearance();
    }

    return false;
}

// Prepares the engine's history and settings, measures the samples and moves the file to Loaded.
// It expects the state Loading, and returns false if the analysis stops early or the state has
// changed since.
bool LoudnessAudioFile::analyze (LoudnessAudioFilePlaybackState& player, const std::function<bool (double)>& progress, bool applyRanges,
                                 const std::function<std::int64_t()>& feed)
{
    auto& engine = getEngine();

    // The history is resized before the analysis starts, so the measurements go into one that
    // suits this file.
    engine.resizeHistory (true, true);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);
    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_ANALYZING);
    engine.notifyAppearance();

    Loudness::ProgressCallback callback;

    if (progress)
        callback = progress;
    else
        callback = [] (double) { return true; };

    const auto ok = engine.fastAnalyze (samples, callback, false, feed);

    if (! ok)
    {
        // A stopped analysis releases the playback, and the state leaves ANALYZING so that the
        // engine does not appear busy for good.
        releasePlaybackIfOpen (player);
        engine.setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
        return false;
    }

    engine.setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);

    if (applyRanges)
        engine.applyMeasuredRanges (13, -1);

    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);

    // A file closed meanwhile stays closed.
    return setStateIf (AudioFileState::Loading, AudioFileState::Loaded);
}

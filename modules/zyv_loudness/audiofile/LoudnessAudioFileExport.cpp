/*
 * Renders the loaded, analysed audio file through the loudness engine into a WAV file, singly or
 * as a batch over the file list. Control runs from exportFile to exportSingle for one target, or
 * to exportBatch, which loads and optimizes the entries in turn and comes back through exportFile
 * with a path. exportSingle suspends the processor and puts the engine and player back for the
 * host afterwards; exportFileWorker does the rendering in between. The file state goes from Loaded
 * to Saving and back, and exportedFiles lists the targets that were written.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"

#include "zyv_common/gui/PluginProgressWindow.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_loudness/audiofile/LoudnessAudioFileExportDialog.h"
#include "zyv_loudness/audiofile/LoudnessAudioFilePlaybackState.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <new>

namespace
{
juce::File resolvePath (const juce::String& path)
{
    return resolveUserPathOrNone (path);
}

// Samples per channel that an export hands its writer at once.
constexpr int samplesPerWrite = 65536;
} // namespace

// Runs the engine's optimization under a progress window and passes its result on. exportBatch
// calls this after each load, so false here ends the whole batch.
bool LoudnessAudioFile::optimize (LoudnessAudioFilePlaybackState& player)
{
    // Task scopes nest: a batch already holds the one from exportFile when loadFiles, optimize and
    // the inner exportFile open theirs.
    const TaskScope task (*this, player);

    // The states are compared by order, so any state below Loaded is refused before a window is
    // made.
    if (getFileState() < static_cast<std::int32_t> (AudioFileState::Loaded))
        return false;

    PluginProgressWindow window ("optimizing audio file ...", windowAllowed());
    styleWindow (window);
    setStatus (window, "optimizing loudness ...");

    return window.runTask ([this, &window]
    {
        try
        {
            return getEngine().startOptimizing (true, true, makeProgress (window));
        }
        catch (const std::bad_alloc&)
        {
            // The file stays loaded and analysed, as before the attempt.
            setStatus (window, "Error: Not enough memory to optimize " + loadedFile.getFileName()
                                   + ". Close other programs, or load a shorter file or one with fewer channels.");
            return false;
        }
    });
}

//==============================================================================
juce::String LoudnessAudioFile::checkBatchSettings (const juce::String& folder, const juce::String& pattern)
{
    if (folder.trim().isEmpty())
        return "Error: Failed to export file\n\nNo export folder is set.";

    // A separator or ".." could lead the target out of the chosen folder. The test is plain text
    // search, so a harmless name such as "a..b" is refused too.
    if (pattern.contains ("/") || pattern.contains ("\\") || pattern.contains (".."))
        return "Error: Failed to export file\n\nThe file name pattern may not contain \"/\", \"\\\" or \"..\": " + pattern;

    return {};
}

// Builds the output name for one batch entry and keeps it distinct from the names in taken. With
// the pattern "%filename%-optimized", a/song.wav gives song-optimized.wav and b/song.flac then
// gives song-optimized-2.wav. A pattern without the placeholder works the same way: "mix" gives
// mix.wav, mix-2.wav and so on.
juce::File LoudnessAudioFile::makeBatchTarget (const juce::File& folder, const juce::String& pattern, const juce::File& entry,
                                               const juce::StringArray& taken)
{
    const auto base = pattern.replace ("%filename%", entry.getFileNameWithoutExtension(), false);
    auto target = folder.getChildFile (base + ".wav");

    // Only names given out earlier in this batch count here. A file already on disk does not
    // change the name; exportFileWorker decides whether it may be replaced.
    for (int suffix = 2; taken.contains (target.getFullPathName()); ++suffix)
        target = folder.getChildFile (base + "-" + juce::String (suffix) + ".wav");

    return target;
}

bool LoudnessAudioFile::isSourceFile (const juce::File& target) const
{
    // The loaded file is tested apart from the list because loadFiles can load a path without
    // putting it into files.
    if (namesSameFile (target, loadedFile))
        return true;

    return std::any_of (files.begin(), files.end(), [&target] (const juce::File& source) { return namesSameFile (target, source); });
}

//==============================================================================
bool LoudnessAudioFile::exportFile (LoudnessAudioFilePlaybackState& player, const char* path, bool askUser)
{
    const TaskScope task (*this, player);

    // A given path, or a call that may not ask, goes straight to a single export. The choosers and
    // dialogs below are reached only with no path and askUser true.
    if (path != nullptr || ! askUser)
    {
        const auto target = resolvePath (path != nullptr ? juce::String::fromUTF8 (path) : juce::String());

        // A call with askUser starts a new record of exports. A batch entry comes with askUser
        // false and drops only its own target, so the entries written before it stay listed and a
        // failed rewrite does not leave the old record standing.
        if (askUser)
            exportedFiles.clear();
        else
            exportedFiles.removeString (target.getFullPathName(), false);

        return exportSingle (player, target);
    }

    if (files.size() == 1)
    {
        if (! windowAllowed())
            return false;

        juce::FileChooser chooser ("Select an audio file", {}, "*.wav", true);

       #if JUCE_MODAL_LOOPS_PERMITTED
        // Without modal loops the condition is compiled out and the return below always runs, so
        // this branch then exports nothing.
        if (! chooser.browseForFileToSave (true))
       #endif
            return false;

        exportedFiles.clear();
        return exportSingle (player, chooser.getResult());
    }

    return exportBatch (player);
}

// Exports every entry of the list in order and stops at the first failure, leaving the targets
// already written in place. An empty list counts as success.
bool LoudnessAudioFile::exportBatch (LoudnessAudioFilePlaybackState& player)
{
    auto& engine = getEngine();

    if (files.empty())
        return true;

    // The dialog asks only an interactive user; otherwise the stored folder and pattern hold.
    if (windowAllowed())
        if (! LoudnessAudioFileExportDialog::showModal (engine, player.getProcessor()))
            return false;

    const auto folderText = engine.getExportDirectory();
    const auto pattern = engine.getExportPattern();

    if (const auto problem = checkBatchSettings (folderText, pattern); problem.isNotEmpty())
    {
        // No progress window exists yet at this point, so the message goes straight into
        // lastStatus under its lock.
        const juce::ScopedLock lock (statusLock);
        lastStatus = problem;
        return false;
    }

    const auto folder = resolvePath (folderText);
    // The loop walks a copy, so its entries hold still while loading and closing work on the
    // object's own members.
    const auto entries = files;
    exportedFiles.clear();
    juce::StringArray taken;

    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        const auto target = makeBatchTarget (folder, pattern, entry, taken);
        // The name is reserved before the export, so a later entry with the same base name gets
        // the next suffix.
        taken.add (target.getFullPathName());

        // Every entry renders its own audio, whichever file the last batch left loaded.
        if (i > 0 || entry != loadedFile || ! isFileLoaded())
        {
            // The list is left alone by passing false, which also makes the load skip applying
            // measured ranges. The first entry skips this step when it is already loaded, and so
            // keeps the optimization it has.
            if (! loadFiles (player, juce::StringArray (entry.getFullPathName()), false) || ! optimize (player))
            {
                closeFileIfOpen (&player, true);
                return false;
            }
        }

        if (! exportFile (player, target.getFullPathName().toRawUTF8(), false))
        {
            closeFileIfOpen (&player, true);
            return false;
        }
    }

    // The last entry is the one left loaded, but the list moves on by one: a, b, c becomes b, c,
    // a. This happens only after a batch that went through completely.
    if (files.size() >= 2)
        std::rotate (files.begin(), files.begin() + 1, files.end());

    return true;
}

// Wraps the worker in everything the host must not notice: processing is suspended, the host's
// channel set is remembered, and both are put back whether the worker succeeds, fails or throws.
bool LoudnessAudioFile::exportSingle (LoudnessAudioFilePlaybackState& player, const juce::File& target)
{
    auto& engine = getEngine();
    auto* processor = player.getProcessor();

    // Only exactly Loaded will do here, so a file that is still loading or is already being saved
    // is refused.
    if (getFileState() != static_cast<std::int32_t> (AudioFileState::Loaded))
    {
        const juce::ScopedLock lock (statusLock);
        lastStatus = "Error: Failed to export file\n\nNo analysed audio file is loaded.";
        return false;
    }

    PluginProgressWindow window ("saving audio file ...", windowAllowed());
    styleWindow (window);

    // The earlier suspension is remembered, so a processor that was already suspended stays so
    // after the export.
    const bool wasSuspended = processor->isSuspended();
    processor->suspendProcessing (true);
    const auto hostSet = engine.getHostChannelSet();

    const auto restore = [&]
    {
        // What plays after the export starts afresh, as the export itself did: never from the
        // meters, gains and ballistics that its pass left behind.
        engine.resetMeasurementsLocked();
        player.prepare (this, hostSet, channelLayout, numChannels, lengthInSamples,
                        processor->getSampleRate(), sampleRate, processor->getBlockSize());
        engine.setHostChannelSet (hostSet);
        // Processing resumes last, once the player and the engine match the host's format again;
        // earlier, a host block could meet a half-restored engine.
        processor->suspendProcessing (wasSuspended);
    };

    bool result = false;

    try
    {
        result = window.runTask ([&] { return exportFileWorker (window, player, target); });
    }
    catch (...)
    {
        // The listeners' own exception wins; a second one from the restoration would hide it.
        try { restore(); } catch (...) { processor->suspendProcessing (wasSuspended); }
        throw;
    }

    // Recorded before the restoration, so a file that has been written stays listed even if
    // restore() throws.
    if (result)
        exportedFiles.addIfNotAlreadyThere (target.getFullPathName(), false);

    restore();
    return result;
}

// Splits into work, which renders and writes, and finish, which undoes the temporary state on each
// way out. The caller must have suspended the processor, because the engine is reconfigured here
// and processBlockImpl is called directly.
bool LoudnessAudioFile::exportFileWorker (PluginProgressWindow& window, LoudnessAudioFilePlaybackState& player, const juce::File& target)
{
    auto& engine = getEngine();
    auto* processor = player.getProcessor();
    // The old value is kept and stored back by finish, so an enclosing export would not lose its
    // flag.
    const bool wasExporting = exporting.exchange (true);

    std::unique_ptr<PluginDocumentCopy> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    // Tells finish whether this call moved the state to Saving. If it did not, the state belongs
    // to someone else and is left alone.
    bool saving = false;

    // Gives each failure one exit that returns false. An empty text means the user cancelled, so
    // nothing is reported and nobody has to confirm.
    const auto fail = [&] (const juce::String& text)
    {
        if (text.isNotEmpty())
        {
            setStatus (window, text);
            waitForUser (window);
        }

        return false;
    };

    const auto finish = [&]
    {
        // The writer goes first because it owns the stream into the temporary file; the temporary
        // copy is dropped only once that stream is closed.
        writer.reset();
        temporary.reset();
        engine.setEndOfInput (false);

        if (saving)
            setStateIf (AudioFileState::Saving, AudioFileState::Loaded);

        stopPlayback (player, false);
        player.exchangeRequestedPosition (0);

        {
            const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
            history->levelSet.setSeriesActive (0, MEASUREMENT_TYPE_OUTPUT);
        }

        exporting.store (wasExporting);
        engine.notifyAppearance();
        engine.setDisplayHint (1, -1);
    };

    const auto work = [&]() -> bool
    {
        stopPlayback (player, true);
        player.exchangeRequestedPosition (0);
        player.resetFade();

        const auto type = engine.getMeasurementType();

        {
            const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
            history->levelSet.setSeriesActive (1, MEASUREMENT_TYPE_OUTPUT);
            history->levelSet.clearSelf (-1, type, MEASUREMENT_TYPE_OUTPUT);
        }

        {
            const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
            analysis->analysisTimeline.fillSeries (type, MEASUREMENT_TYPE_OUTPUT);
        }

        // The state is tested and changed in one step, so a file closed since the check in
        // exportSingle is not exported.
        if (! setStateIf (AudioFileState::Loaded, AudioFileState::Saving))
            return fail ("Error: Failed to export file\n\nNo analysed audio file is loaded.");

        saving = true;
        engine.notifyAppearance();

        if (isSourceFile (target))
            return fail ("Error: Failed to open file for writing\n\nThe target is one of the source files: " + target.getFullPathName());

        // The same rule as every WAV written over a named path: no link, device, pipe or other document is replaced.
        if (const auto why = whyNotReplaceableByWav (target); why.isNotEmpty())
            return fail ("Error: Failed to open file for writing\n\nThe export does not replace " + target.getFullPathName() + ": " + why + ".");

        // Written beside the target and moved over it only when complete: a failure destroys nothing.
        temporary = std::make_unique<PluginDocumentCopy> (target);
        auto stream = temporary->createStream();

        if (stream == nullptr || target.isDirectory() || ! target.getParentDirectory().isDirectory())
            return fail ("Error: Failed to open file for writing\n\n" + target.getFullPathName()
                         + (temporary->whyNot().isNotEmpty() ? ": " + temporary->whyNot() + "." : juce::String()));

        // A reader without a layout leaves a discrete one of its channel count.
        const auto layout = channelLayout.has_value() && channelLayout->size() == numChannels
                                ? *channelLayout
                                : juce::AudioChannelSet::discreteChannels (numChannels);

        // 32 bits makes JUCE's WAV writer store floating-point samples, so peaks above full scale
        // are kept instead of being clipped.
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, layout, 32, {}, 0));

        // A layout the WAV format cannot describe gets a second try with the bare channel count.
        // The failed first attempt leaves the stream with its caller, so it can be used again.
        if (writer == nullptr)
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (layout.size()), 32, {}, 0));

        if (writer == nullptr)
            return fail ("Error: Failed to export file\n\nFailed to create writer (unsupported format/layout).");

        stream.release(); // the writer owns it now

        // Channel count and rate are taken from the writer, so the engine renders just what the
        // file will hold. The block is at least 1 because it is a divisor below.
        const auto channels = static_cast<int> (writer->getNumChannels());
        const auto block = std::max (1, getEngineBlockSize());
        const auto rate = writer->getSampleRate();

        preparePlayback (player, layout);
        engine.setHostChannelSet (layout);
        // The rows also keep room for the host's largest block, not just for the export's.
        engine.prepare (std::max (block, engine.getMaxHostBlockSize()), channels, channels, rate);
        // Forced, so that an export never depends on what played before it.
        engine.reconfigure (channels, channels, true, rate);

        // Rounds up to whole blocks: 1000 samples at a block of 512 give 2 blocks and a total of
        // 1024. An empty file gives 0, so the loop is skipped and the WAV holds no frames.
        const auto blocks = (static_cast<std::int64_t> (lengthInSamples) + block - 1) / block;
        const auto total = static_cast<int> (blocks * block);

        // Rendered blocks go to the writer in runs of whole blocks: a copy of the whole file in memory
        // cost more than the rendering, and nothing reads it back.
        const auto run = block * std::max (1, samplesPerWrite / block);
        juce::AudioBuffer<float> pending;
        juce::AudioBuffer<float> blockBuffer;

        try
        {
            // A short file needs no full run: the total of 1024 from above allocates 1024 samples
            // per channel, not 65536.
            pending.setSize (channels, static_cast<int> (std::min<std::int64_t> (run, std::max (total, block))));
            blockBuffer.setSize (channels, block);
        }
        catch (const std::bad_alloc&)
        {
            return fail ("Error: Failed to export file\n\nNot enough memory for " + juce::String (total) + " samples.");
        }

        engine.resetMeasurementsLocked();
        engine.resizeHistory (true, false);
        stopPlayback (player, false);
        player.exchangeRequestedPosition (0);
        // The first block is a start: a fresh engine and its latency's pre-roll, even where a
        // real-time start at 0 was still waiting for its fresh start.
        player.previousEnd = -1;

        setStatus (window, "applying loudness optimization ...");
        juce::MidiBuffer midi;
        int pendingSamples = 0;
        std::int64_t writtenSamples = 0;

        // The engine renders whole blocks; the file gets its own frames only, not the last block's padding.
        const auto writePending = [&]
        {
            // Limits the run to the frames the file still lacks. With 1000 samples and 1024
            // pending, 1000 are written and the 24 samples of padding are dropped; once all frames
            // are out, the count is 0 and nothing is written.
            const auto count = static_cast<int> (std::clamp<std::int64_t> (static_cast<std::int64_t> (lengthInSamples) - writtenSamples,
                                                                           0, pendingSamples));

            if (count > 0 && ! writer->writeFromAudioSampleBuffer (pending, 0, count))
            {
                writer.reset();
                return false;
            }

            writtenSamples += count;
            pendingSamples = 0;
            return true;
        };

        for (int position = 0; position < total; position += block)
        {
            // A cancelled export ends without a message. The target is still untouched, since
            // everything so far went into the temporary file.
            if (window.threadShouldExit())
                return fail ({});

            window.setProgress (static_cast<double> (position) / total);
            // The buffer still holds the previous block's output, which must not go into the next
            // block as input.
            blockBuffer.clear();
            // Only a block that starts past the file is its tail: the player reads a latency ahead,
            // and the file's last blocks must get the gain law as the others do.
            engine.setEndOfInput (position >= lengthInSamples);
            processor->processBlockImpl (blockBuffer, midi, position, false, true);

            for (int c = 0; c < channels; ++c)
                pending.copyFrom (c, pendingSamples, blockBuffer, c, 0, block);

            pendingSamples += block;

            // Written as soon as another whole block would not fit. With a run of 65536 and a
            // block of 512 that is after 128 blocks, so copyFrom never passes the end of pending.
            if (pendingSamples + block > pending.getNumSamples() && ! writePending())
                return fail ("Error: Failed to write file\n\n" + target.getFullPathName());
        }

        engine.setEndOfInput (false);
        setStatus (window, "saving audio samples ...");

        // Takes the last run when the loop ended before filling pending; after a full one nothing
        // is pending and this writes nothing.
        if (! writePending())
            return fail ("Error: Failed to write file\n\n" + target.getFullPathName());

        if (! writer->flush())
            return fail ("Error: Failed to write file\n\n" + target.getFullPathName());

        // Deleting the writer completes the WAV header and closes the stream, which must happen
        // before the file is moved.
        writer.reset();

        // Asked again as it is moved: the path may name something else by now. A replaced file's
        // mode and owner go to the new one.
        if (const auto why = temporary->moveIntoPlace (PluginDocumentKind::wav); why.isNotEmpty())
            return fail ("Error: Failed to write file\n\nThe export does not replace " + target.getFullPathName() + ": " + why + ".");

        return true;
    };

    bool result = false;

    try
    {
        result = work();
    }
    catch (...)
    {
        // The cleanup's own exception is swallowed, so that the one from the rendering reaches
        // exportSingle.
        try { finish(); } catch (...) {}
        throw;
    }

    finish();
    return result;
}

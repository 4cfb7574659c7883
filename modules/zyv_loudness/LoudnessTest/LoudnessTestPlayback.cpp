/*
 * Queues and runs tests that drive a whole LoudnessAudioProcessor: looped playback, file export
 * and repeated loading. The start functions hand tasks to the runner, and each task builds its own
 * LoudnessTest and calls one run function on it, so no fixture state passes between tests. The
 * playback and export tests open the source with a reader to learn its format, prepare engine and
 * processor, load through the message thread, then call processBlockImpl by hand in place of a
 * host. During an export the engine's notifications come back through ExportObserver, which shares
 * counters and flags with the test body by reference.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/engine/LoudnessListener.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

/** Hands the two notifications an export makes to the test's functions. */
class LoudnessTest::ExportObserver : public LoudnessListener
{
public:
    void channelSetChanged (std::optional<juce::AudioChannelSet>) override { onChannelSetChanged(); }
    void playbackStateChanged (std::int32_t, std::int32_t) override { onPlaybackStateChanged(); }

    // Both functions need a target before the observer is registered, because calling an empty
    // std::function throws std::bad_function_call. The notification arguments are dropped, so the
    // handlers query the audio file for its state instead.
    std::function<void()> onChannelSetChanged;
    std::function<void()> onPlaybackStateChanged;
};

namespace
{
// The largest absolute sample over all channels; 0 for a buffer marked clear.
float magnitudeOf (const juce::AudioBuffer<float>& buffer, int channels)
{
    if (buffer.hasBeenCleared())
        return 0.0f;

    float magnitude = 0.0f;

    // The smaller of the two counts bounds the loop, so asking for more channels than the buffer
    // holds never indexes past its last one.
    for (int c = 0; c < std::min (channels, buffer.getNumChannels()); ++c)
        magnitude = std::max (magnitude, buffer.getMagnitude (c, 0, buffer.getNumSamples()));

    return magnitude;
}

// The engine at a host set and rate, and the processor at that rate with 1024-sample blocks.
void prepareProcessor (LoudnessAudioProcessor& processor, const juce::AudioChannelSet& channelSet, double rate)
{
    auto& engine = processor.getLoudness();
    // One count stands in for both channel arguments below: mono passes 1 and 1, stereo 2 and 2.
    const auto n = channelSet.size();
    engine.setHostChannelSet (channelSet);
    engine.prepare (1024, n, n, rate);
    engine.reconfigure (n, n, true, rate);
    processor.setRateAndBufferSizeDetails (rate, 1024);
}

void loadAndOptimizeOnMessageThread (LoudnessAudioProcessor& processor, const juce::File& file)
{
    // The lambda holds a bare pointer, so the processor has to outlive the call, while the path is
    // captured as its own copy. Callers test isFileLoaded() straight afterwards and so depend on
    // the load being finished on return.
    auto* p = &processor;
    const auto path = file.getFullPathName();
    runOnMessageThread ([p, path] { p->loadAndOptimize (path); });
}

void closeOnMessageThread (LoudnessAudioProcessor& processor)
{
    // The tests destroy their processor soon after this call, so the close must have run by the
    // time it returns.
    auto* p = &processor;
    runOnMessageThread ([p] { p->closeAudioFile(); });
}

juce::File fixtureFile (const char* path)
{
    // A relative path resolves against the working directory, so the tests find their audio only
    // when started from the directory those paths are relative to.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Takes the observer off the engine on every way out, before it is destroyed.
struct ListenerRegistration
{
    // Both arguments are kept as references. An instance must therefore be declared after the
    // engine and listener it joins, so that reverse destruction order removes the listener while
    // both still exist.
    ListenerRegistration (Loudness& e, LoudnessListener& l) : engine (e), listener (l) { engine.addListener (&listener); }
    ~ListenerRegistration() { engine.removeListener (&listener); }

    Loudness& engine;
    LoudnessListener& listener;
};
} // namespace

//==============================================================================
void LoudnessTest::runOptimizationPlaybackLoopTest()
{
    auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    auto& engine = processor->getLoudness();
    auto* audioFile = &processor->getAudioFile();
    auto& player = processor->getPlaybackState();
    const auto channelSet = juce::AudioChannelSet::mono();
    const auto file = fixtureFile (drum_loop_mono);

    // A missing file gives a null reader, which the expectation below reports before the sample
    // rate is read from it.
    reader.reset (file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);
    PLUGIN_EXPECT_CONDITION (reader != nullptr);

    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 1024.0f);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    // The load takes place at the file's own rate; the second preparation further down then
    // switches playback to 96000.
    prepareProcessor (*processor, channelSet, reader->sampleRate);

    loadAndOptimizeOnMessageThread (*processor, file);
    PLUGIN_EXPECT_CONDITION (audioFile->isFileLoaded());

    // Lower and upper bound get the same value, which narrows this range to the single point 20.
    setRangeLowerForType (engine.measuredRanges, 13, -1, 20.0f);
    setRangeUpperForType (engine.measuredRanges, 13, -1, 20.0f);
    engine.setDistributionSteering (true);
    engine.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);
    audioFile->fadeEnabled = true;
    prepareProcessor (*processor, channelSet, 96000.0);

    juce::AudioBuffer<float> buffer (channelSet.size(), 1024);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto block = [&]
    {
        // Clearing before each block means that any signal found afterwards was written by the
        // processor and is not left over from the previous block.
        buffer.clear();
        processor->processBlockImpl (buffer, midi, -1, false, true);
    };

    audioFile->startPlayback (player);

    for (int i = 0; i < 20; ++i)
        block();

    // Rounds the length down to whole blocks and steps back two more, landing 2048 to 3071 samples
    // before the end. A length of 100000 gives 97 * 1024 - 2048 = 97280. Below 3072 samples the
    // result is 0, and then no read position can fall below it and the wrap is never detected, so
    // the source has to be longer than that.
    const auto seekPosition = std::max (audioFile->lengthInSamples / 1024 * 1024 - 2048, 0);
    audioFile->setPlaybackPosition (player, seekPosition, true);
    engine.setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, true, false);

    bool reachedSeek = false, wrapped = false;
    float postLoopMagnitude = 0.0f;

    // A fixed budget of 128 blocks, 131072 output samples, for reaching the end and coming round
    // again. The loop doesn't stop early, so the blocks after the wrap add to the measured peak.
    for (int i = 0; i < 128; ++i)
    {
        block();
        const auto p = player.getReadPosition();

        // A low position counts as a wrap only after one at or past the seek point has been seen.
        // With a seek point of 97280, the positions 20480, 98304, 512 read as not yet there,
        // reached, wrapped. Without that order, blocks played before the seek takes effect would
        // pass for a loop.
        if (p >= seekPosition)
            reachedSeek = true;
        else if (reachedSeek)
            wrapped = true;

        if (wrapped)
            postLoopMagnitude = std::max (postLoopMagnitude, magnitudeOf (buffer, 1));
    }

    PLUGIN_EXPECT_CONDITION (reachedSeek);
    PLUGIN_EXPECT_CONDITION (wrapped);
    PLUGIN_EXPECT_CONDITION (postLoopMagnitude > 0.0f);

    engine.setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, false, false);
    closeOnMessageThread (*processor);
}

//==============================================================================
void LoudnessTest::runExportSuspensionTest (bool resample)
{
    // The flag selects the scenario. False plays the mono source in mono at its own rate; true
    // plays it in stereo at 96000 with compensation mode 1, so that the export has to return to
    // the source's rate and channel count.
    auto processorOwner = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    auto& processor = *processorOwner;
    auto& engine = processor.getLoudness();
    auto* audioFile = &processor.getAudioFile();
    auto& player = processor.getPlaybackState();
    const auto channelSet = resample ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    const auto file = fixtureFile (drum_loop_mono);
    // A juce::TemporaryFile deletes its file when destroyed, so both outputs stay readable until
    // the test ends and are removed even if it leaves early.
    const juce::TemporaryFile exportFile (".wav");
    const juce::TemporaryFile referenceFile (".wav");

    reader.reset (file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);
    PLUGIN_EXPECT_CONDITION (reader != nullptr);
    const auto playbackSampleRate = resample ? 96000.0 : reader->sampleRate;

    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 1024.0f);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    prepareProcessor (processor, channelSet, playbackSampleRate);

    loadAndOptimizeOnMessageThread (processor, file);
    PLUGIN_EXPECT_CONDITION (audioFile->isFileLoaded());

    setRangeLowerForType (engine.measuredRanges, 13, -1, 20.0f);
    setRangeUpperForType (engine.measuredRanges, 13, -1, 20.0f);
    engine.setDistributionSteering (true);
    engine.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);
    engine.setInt (PLUGIN_PARAM_INT_OPTIMIZER_COMPENSATION_MODE, resample ? 1 : 0, false);
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    // Dither adds noise, so it is set to zero for the two exports that are compared sample by
    // sample below.
    engine.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, false, nullptr, 0.0f);
    audioFile->fadeEnabled = true;

    juce::AudioBuffer<float> buffer (channelSet.size(), 1024);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto hostBlock = [&] { processor.processBlockImpl (buffer, midi, -1, false, false); };

    audioFile->startPlayback (player);

    for (int i = 0; i < 32; ++i)
        hostBlock();

    // Seeking during playback starts a fade-out, and no block runs between here and the export.
    // The first export therefore begins with that fade still pending.
    audioFile->setPlaybackPosition (player, 0, true);
    PLUGIN_EXPECT_CONDITION_TEXT (player.isFadeOut(), "playbackState.isFadeOut()");

    engine.setPlaybackState (PluginPlaybackState::Playing);

    int exportChannelChanges = 0, restoredChannelChanges = 0, renderCallbacks = 0;
    // The suspension flag starts true and isn't reset between exports, so its last check covers
    // the notifications of all of them.
    bool callbacksSuspended = true, throwDuringExport = false;

    // Another thread must be able to take the callback lock during every notification of an export.
    const auto recordSuspension = [&callbacksSuspended, &processor]
    {
        // The check needs a second thread because juce::CriticalSection is re-entrant: the
        // exporting thread could take the lock again even while holding it, which would prove
        // nothing.
        runTaskAsync ([&processor]
                      {
                          const juce::ScopedLock lock (processor.getCallbackLock());
                          return processor.isSuspended();
                      },
                      callbacksSuspended);
    };

    ExportObserver observer;
    observer.onChannelSetChanged = [&]
    {
        recordSuspension();
        countExportStep (audioFile->getFileState(), exportChannelChanges, restoredChannelChanges);
    };
    observer.onPlaybackStateChanged = [&]
    {
        // Ordinary playback changes arrive here too. Leaving early keeps them out of the render
        // count and the suspension check, and keeps an armed exception from being thrown outside
        // an export.
        if (! audioFile->isFileSaving())
            return;

        recordSuspension();
        // The throw flag is captured by reference and read at each notification, so the test can
        // arm it later without replacing the observer.
        runObservedExportStep (audioFile->getFileState(), renderCallbacks, throwDuringExport);
    };

    // Stays registered for all four exports and for the playback at the end.
    const ListenerRegistration registration (engine, observer);

    const auto exported = audioFile->exportFile (player, exportFile.getFile().getFullPathName().toRawUTF8(), false);
    PLUGIN_EXPECT_CONDITION (exported);
    PLUGIN_EXPECT_CONDITION (audioFile->getExportedFiles().contains(exportFile.getFile().getFullPathName()));

    const auto verifiedExport = LoudnessFileCheck::measure (exportFile.getFile());
    PLUGIN_EXPECT_CONDITION (verifiedExport.state == LoudnessFileCheck::ScanState::Complete);
    PLUGIN_EXPECT_CONDITION (verifiedExport.file == exportFile.getFile());
    PLUGIN_EXPECT_CONDITION (callbacksSuspended);
    PLUGIN_EXPECT_CONDITION (exportChannelChanges > 0);
    PLUGIN_EXPECT_CONDITION (restoredChannelChanges > 0);
    PLUGIN_EXPECT_CONDITION (renderCallbacks > 0);
    // The suspension seen during the notifications must be gone once the export returns, since
    // nobody had suspended this processor beforehand.
    PLUGIN_EXPECT_CONDITION (!processor.isSuspended());
    PLUGIN_EXPECT_CONDITION (audioFile->isFileLoaded());
    // Set and rate are back to the playback values, although the file itself is written in the
    // source's format. In the resampled case that means stereo at 96000 here and mono at the
    // reader's rate in the file.
    PLUGIN_EXPECT_CONDITION_TEXT (audioFile->getPlaybackChannelSet(player) == channelSet, "audioFile->getPlaybackChannelSet(playbackState) == channelSet");
    PLUGIN_EXPECT_CONDITION_TEXT (player.getSampleRate() == playbackSampleRate, "playbackState.getSampleRate() == playbackSampleRate");
    PLUGIN_EXPECT_CONDITION_TEXT (!audioFile->isPlaying(player), "!audioFile->isPlaying(playbackState)");

    std::unique_ptr<juce::AudioFormatReader> exportedReader (formatManager.createReaderFor (exportFile.getFile()));
    PLUGIN_EXPECT_CONDITION (exportedReader != nullptr);
    PLUGIN_EXPECT_CONDITION (exportedReader->sampleRate == reader->sampleRate);
    PLUGIN_EXPECT_CONDITION (exportedReader->numChannels == reader->numChannels);
    // The export may run longer than the source but must not cut it short.
    PLUGIN_EXPECT_CONDITION (exportedReader->lengthInSamples >= reader->lengthInSamples);

    juce::AudioBuffer<float> exportedBuffer (static_cast<int> (exportedReader->numChannels), static_cast<int> (exportedReader->lengthInSamples));
    exportedBuffer.clear();
    PLUGIN_EXPECT_CONDITION (exportedReader->read(&exportedBuffer, 0, exportedBuffer.getNumSamples(), 0, true, true));
    // A file of pure silence would satisfy the format and length checks above, so the content
    // needs a check of its own.
    PLUGIN_EXPECT_CONDITION (exportedBuffer.getMagnitude(0, exportedBuffer.getNumSamples()) > 0.0f);

    // The same export from a processor the host has suspended, which it leaves suspended.
    processor.suspendProcessing (true);
    PLUGIN_EXPECT_CONDITION_TEXT (audioFile->exportFile(player, referenceFile.getFile().getFullPathName().toRawUTF8(), false), "audioFile->exportFile(playbackState, referenceFile.getFile().getFullPathName().toRawUTF8(), false)");
    PLUGIN_EXPECT_CONDITION (processor.isSuspended());
    processor.suspendProcessing (false);

    std::unique_ptr<juce::AudioFormatReader> referenceReader (formatManager.createReaderFor (referenceFile.getFile()));
    PLUGIN_EXPECT_CONDITION (referenceReader != nullptr);
    // The first export started in the middle of a fade, the second from stopped playback under a
    // host's suspension. Equal length and matching samples show that neither condition leaks into
    // the result.
    PLUGIN_EXPECT_CONDITION (referenceReader->lengthInSamples == exportedReader->lengthInSamples);

    juce::AudioBuffer<float> referenceBuffer (static_cast<int> (referenceReader->numChannels), static_cast<int> (referenceReader->lengthInSamples));
    referenceBuffer.clear();
    PLUGIN_EXPECT_CONDITION (referenceReader->read(&referenceBuffer, 0, referenceBuffer.getNumSamples(), 0, true, true));

    float maxSampleDifference = 0.0f;

    for (int c = 0; c < exportedBuffer.getNumChannels(); ++c)
        for (int i = 0; i < exportedBuffer.getNumSamples(); ++i)
        {
            // A sample the reference lacks counts as 0. If it had one channel fewer, an exported
            // value of 0.25 there would give a difference of 0.25 and fail the test instead of
            // reading out of bounds.
            const auto reference = c < referenceBuffer.getNumChannels() && i < referenceBuffer.getNumSamples()
                                     ? referenceBuffer.getSample (c, i) : 0.0f;
            maxSampleDifference = std::max (maxSampleDifference, std::abs (exportedBuffer.getSample (c, i) - reference));
        }

    // This is the largest single difference and not an average, so one sample of 0.500002 against
    // 0.5 is enough to fail.
    PLUGIN_EXPECT_CONDITION (maxSampleDifference <= 1.0e-6f);

    // A target no writer can create: below a regular file.
    const auto invalidOutput = referenceFile.getFile().getChildFile ("output.wav");
    // The two variants split the cases: the native run fails its export while unsuspended, the
    // resampled one while suspended. Each must find the same state afterwards.
    processor.suspendProcessing (resample);
    // A target that cannot be written is reported by a false return, unlike a listener's
    // exception, which reaches the caller.
    PLUGIN_EXPECT_CONDITION_TEXT (!audioFile->exportFile(player, invalidOutput.getFullPathName().toRawUTF8(), false), "!audioFile->exportFile(playbackState, invalidOutput.getFullPathName().toRawUTF8(), false)");
    PLUGIN_EXPECT_CONDITION (!audioFile->getExportedFiles().contains(invalidOutput.getFullPathName()));
    PLUGIN_EXPECT_CONDITION (processor.isSuspended() == resample);
    processor.suspendProcessing (false);
    PLUGIN_EXPECT_CONDITION (!audioFile->isFileSaving());
    PLUGIN_EXPECT_CONDITION_TEXT (audioFile->getPlaybackChannelSet(player) == channelSet, "audioFile->getPlaybackChannelSet(playbackState) == channelSet");

    // A listener's exception ends the export, which restores what it found and lists nothing.
    hostBlock();
    throwDuringExport = true;

    bool threw = false;

    try
    {
        audioFile->exportFile (player, exportFile.getFile().getFullPathName().toRawUTF8(), false);
    }
    catch (...)
    {
        threw = true;
    }

    if (! threw)
        throwDuringExport = false;

    PLUGIN_EXPECT_CONDITION_TEXT (threw, "throw failure");

    // This path was listed after the first export succeeded, so the failed export to the same file
    // also has to drop the earlier entry.
    PLUGIN_EXPECT_CONDITION (!audioFile->getExportedFiles().contains(exportFile.getFile().getFullPathName()));
    throwDuringExport = false;
    PLUGIN_EXPECT_CONDITION (!processor.isSuspended());
    PLUGIN_EXPECT_CONDITION (!audioFile->isFileSaving());
    PLUGIN_EXPECT_CONDITION_TEXT (audioFile->getPlaybackChannelSet(player) == channelSet, "audioFile->getPlaybackChannelSet(playbackState) == channelSet");
    PLUGIN_EXPECT_CONDITION_TEXT (player.getSampleRate() == playbackSampleRate, "playbackState.getSampleRate() == playbackSampleRate");
    PLUGIN_EXPECT_CONDITION (callbacksSuspended);

    // Playing again shows that the processor still produces sound after the export that ended in
    // an exception.
    audioFile->startPlayback (player);
    float playbackMagnitude = 0.0f;

    // A real-time start plays silence until the worker has made its fresh start; these blocks
    // come faster than a device's, so they give it the time a device would.
    for (int i = 0; i < 32; ++i)
    {
        hostBlock();
        playbackMagnitude = std::max (playbackMagnitude, magnitudeOf (buffer, buffer.getNumChannels()));

        // Polls in steps of about 1 ms and gives up after 2000, so a worker that never finishes
        // costs about two seconds a block and the test ends in a failed expectation instead of
        // hanging.
        for (int wait = 0; wait < 2000 && engine.isFreshStartPending(); ++wait)
            juce::Thread::sleep (1);
    }

    PLUGIN_EXPECT_CONDITION (playbackMagnitude > 0.0f);
    closeOnMessageThread (processor);
}

//==============================================================================
void LoudnessTest::runOptimizationStressTest()
{
    auto processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    auto& engine = processor->getLoudness();
    auto* audioFile = &processor->getAudioFile();
    // Uses the engine's current block size, where the other tests set 1024 themselves.
    const auto blockSize = engine.getBlockSizeSamples();

    engine.prepare (blockSize, 2, 2, 44100.0);
    engine.reconfigure (2, 2, true, 44100.0);
    processor->setRateAndBufferSizeDetails (44100.0, blockSize);

    PLUGIN_EXPECT_CONDITION (audioFile->isFileClosed());

    const std::vector<const char*> files { pink_noise_5s, surround_7_1, drum_loop_mono, drum_loop_stereo };

    // Makes 20 * 4 = 80 loads without closing in between, so every load after the first replaces a
    // file that is still open. Engine and processor stay prepared for two channels at 44100
    // throughout, whatever the file contains.
    for (int pass = 0; pass < 20; ++pass)
        for (const auto* path : files)
        {
            loadAndOptimizeOnMessageThread (*processor, fixtureFile (path));
            PLUGIN_EXPECT_CONDITION (audioFile->isFileLoaded());
        }
}

//==============================================================================
void LoudnessTest::startOptimizationTests (PluginTests* runner, bool withSurroundRuns)
{
    const std::string category = getTestTypeName (37);

    // The loop variable is captured by value, so each queued task keeps its own setting after the
    // loop has moved on.
    for (const auto resample : { false, true })
        runner->queueTest (category,
                           resample ? "Customer crash export suspension (resampled stereo, compensation)"
                                    : "Customer crash export suspension (native mono)",
                           [resample]
                           {
                               LoudnessTest fixture (37);
                               fixture.runExportSuspensionTest (resample);
                           });

    runner->queueTest (category, "Customer crash table accessibility teardown",
                       []
                       {
                           LoudnessTest fixture (37);
                           fixture.runTableAccessibilityTeardownTest();
                       });

    runner->queueTest (category, "Optimization playback loop",
                       []
                       {
                           LoudnessTest fixture (37);
                           fixture.runOptimizationPlaybackLoopTest();
                       });

    MeasurementFixture arguments;
    // Labels, files, window types, channel sets and flags are parallel lists read with one index.
    // A new source needs an entry at the same position in each of them, and the count given to
    // assign has to grow with them.
    const char* const labels[] { "drum_loop_130bpm_mono", "white_noise_with_gain_ramp", "atmos71" };
    arguments.files = { drum_loop_mono, white_noise_ramp, surround_7_1 };
    arguments.windowTypes.assign (3, { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS });

    // The eight channels in this order, a discrete set rather than a named 7.1 layout.
    juce::AudioChannelSet eightChannels;
    for (const auto type : { juce::AudioChannelSet::left, juce::AudioChannelSet::right, juce::AudioChannelSet::centre,
                             juce::AudioChannelSet::LFE, juce::AudioChannelSet::leftSurround, juce::AudioChannelSet::rightSurround,
                             juce::AudioChannelSet::leftSurroundSide, juce::AudioChannelSet::rightSurroundSide })
        eightChannels.addChannel (type);

    arguments.channelSets = { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), eightChannels };
    arguments.firstFlags = { true, false, true };
    arguments.secondFlags = { true, false, false };

    // Leaves out the last entry when surround runs are not wanted, so the surround file has to
    // remain last. With three distributions queued per source, that makes 9 tests with it and 6
    // without.
    const auto fixtures = withSurroundRuns ? arguments.files.size() : arguments.files.size() - 1;

    for (std::size_t fixtureIndex = 0; fixtureIndex < fixtures; ++fixtureIndex)
        for (const auto distributionType : { LOUDNESS_DISTRIBUTION_UNIFORM, LOUDNESS_DISTRIBUTION_NORMAL,
                                             LOUDNESS_DISTRIBUTION_REFERENCE, LOUDNESS_DISTRIBUTION_SOURCE })
        {
            // The engine keeps no reference distribution to target.
            if (distributionType == LOUDNESS_DISTRIBUTION_REFERENCE)
                continue;

            std::ostringstream name;
            name << "Optimization (" << labels[fixtureIndex] << ", distributionType: "
                 << LoudnessParams::getDistributionTypeName (distributionType) << ")";

            // Each task gets a full copy with its own index and distribution. Sharing one object
            // would let later iterations change the settings of tasks already queued.
            auto task = arguments;
            task.fixtureIndex = fixtureIndex;
            task.distributionType = distributionType;

            runner->queueTest (category, name.str(),
                               [task]
                               {
                                   const auto i = task.fixtureIndex;
                                   LoudnessTest fixture (37);
                                   fixture.runOptimizationTest (task.files[i], task.windowTypes[i], task.channelSets[i],
                                                                task.firstFlags[i], task.secondFlags[i], task.distributionType);
                               });
        }
}

void LoudnessTest::startOptimizationStressTests (PluginTests* runner)
{
    // The same type number selects the category name here and constructs the fixture below, so the
    // two have to change together.
    runner->queueTest (getTestTypeName (38), "OptimizationStress",
                       []
                       {
                           LoudnessTest fixture (38);
                           fixture.runOptimizationStressTest();
                       });
}

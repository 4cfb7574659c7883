/*
 * Takes one audio file through analysis, playback, limiting, export and seeking in a processor of
 * its own, and compares the levels recorded in the engine's timeline after each step.
 * OptimizationRun holds the processor and the shared helpers, and the phases are methods that run
 * in a fixed order because each starts from the settings and the loaded file left by the one
 * before. Loading, closing and exporting go through the message thread, while rendering runs on
 * the calling thread. The test object serves as a second engine that reads the exports back. A
 * mutex lets one run proceed at a time.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/tests/PluginTests.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace
{
// Lowest level that counts as signal when the first exports are read back.
constexpr float LOUDNESS_MIN = -70.0f;

// The whole optimisation run reports under its body's name, whichever step checks.
#define OPTIMIZATION_CHECK_TEXT(condition, text) \
    do { if (! (condition)) expectCondition (false, (text), getTestSourcePath (__FILE__), __LINE__, "runOptimizationTest"); } while (false)
// Reports the condition as it is written in the source. The do/while form makes a check a single
// statement, which the unbraced if/else in peakLimit depends on.
#define OPTIMIZATION_CHECK(condition) OPTIMIZATION_CHECK_TEXT (condition, #condition)

// Runs of the optimisation test never overlap: each drives message-thread loads and long renders.
std::mutex optimizationRunMutex;

// Writes both ends of the same table entry, so each call replaces the whole range. The measured
// ranges and the distribution bounds are both set through it.
void setRange (LoudnessRangeSet& ranges, float low, float high)
{
    setRangeLowerForType (ranges, 13, -1, low);
    setRangeUpperForType (ranges, 13, -1, high);
}

// Puts a chosen source range in place of the measured one, which lets a phase fix the engine's
// input range whatever the file contains.
void setSourceCache (Loudness& engine, float low, float high)
{
    setRange (engine.measuredRanges, low, high);
}

// Rounds up to a whole number of blocks: 5000 with 1024 gives 6023 / 1024 = 5 blocks, or 5120.
// Exact multiples and zero stay as they are, and a multiple of zero or less returns the value
// unchanged instead of dividing by it.
int roundUpTo (int value, int multiple)
{
    return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value;
}

/** The processor, its file objects and the steps every phase of the optimisation test uses. */
struct OptimizationRun
{
    OptimizationRun (LoudnessTest& f, const char* name, const std::vector<LoudnessWindowType>& types,
                     juce::AudioChannelSet set, bool skipTargets, LoudnessDistributionType distribution)
        : fixture (f), fileName (name), windowTypes (types), channelSet (std::move (set)),
          skipTargetChecks (skipTargets), distributionType (distribution)
    {
    }

    // Also when a check ends the run early.
    ~OptimizationRun() { exportFile.deleteFile(); }

    //==============================================================================
    void prepare (const juce::AudioChannelSet& set, double rate)
    {
        const auto n = set.size();
        // The layout is handed over first, followed by matching channel counts and rate for engine
        // and processor. Phases call this again whenever they change layout or rate.
        loudness->setHostChannelSet (set);
        loudness->prepare (1024, n, n, rate);
        loudness->reconfigure (n, n, true, rate);
        processor->setRateAndBufferSizeDetails (rate, 1024);
        // Renders are compared value for value, so no fade may shape the samples.
        audioFile->fadeEnabled = false;
    }

    void loadAndOptimize (const juce::File& file)
    {
        auto* p = processor.get();
        const auto path = file.getFullPathName();
        // The lambda owns copies of the pointer and the path. Callers ask whether the file is
        // loaded straight afterwards, so this has to return only once the load is done.
        runOnMessageThread ([p, path] { p->loadAndOptimize (path); });
    }

    void closeFile()
    {
        auto* p = processor.get();
        runOnMessageThread ([p] { p->closeAudioFile(); });
    }

    void startPlayback (bool onMessageThread)
    {
        auto* file = audioFile;
        auto* player = &playbackState();

        if (onMessageThread)
            runOnMessageThread ([file, player] { file->startPlayback (*player); });
        else
            file->startPlayback (*player);
    }

    /** Runs the file through the block path with silent input; with collect, keeps the output. */
    juce::AudioBuffer<float> render (int channels, int blockSize = 1024, bool collect = false)
    {
        // Rounds to whole engine blocks first and then to the caller's block size. A length of
        // 100000 gives 100352, which 16, 64 and 1024 divide evenly, but blocks of 480 stretch it
        // to 100800.
        const auto total = roundUpTo (roundUpTo (audioFile->lengthInSamples, 1024), blockSize);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::AudioBuffer<float> output (collect ? channels : 0, collect ? total : 0);
        output.clear();
        juce::MidiBuffer midi;

        for (int done = 0; done < total; done += blockSize)
        {
            // The block is processed in place, so without clearing it the previous output would go
            // in again as input.
            buffer.clear();
            processor->processBlockImpl (buffer, midi, -1, false, true);

            if (collect)
                for (int c = 0; c < channels; ++c)
                    output.copyFrom (c, done, buffer, c, 0, blockSize);
        }

        return output;
    }

    // Plays the file from the start and returns the highest sample level in decibels. Channels
    // that the sidechain leaves out do not count, and a silent render gives minus infinity.
    float peakDb()
    {
        startPlayback (true);
        const auto output = render (channelSet.size(), 1024, true);
        float magnitude = 0.0f;

        for (int c = 0; c < output.getNumChannels(); ++c)
            if (loudness->isSidechainChannelUsed (c))
                magnitude = std::max (magnitude, output.getMagnitude (c, 0, output.getNumSamples()));

        return gainToDecibels (false, magnitude);
    }

    // Copies the engine's timeline after waiting for it, so later playback cannot alter the values
    // a phase still compares.
    void takeTimeline() { timeline = *loudness->waitForTimeline(); }

    void takeAverages()
    {
        // The fixture computes the means and leaves them in its own members. They are copied at
        // once because the next collection, including the one over the fixture's own engine,
        // overwrites them.
        fixture.collectTimelineMeans (loudness);
        sourceAverages = fixture.timelineInputMeans;
        targetAverages = fixture.timelineThirdMeans;
        outputAverages = fixture.timelineOutputMeans;
    }

    void snapshot()
    {
        takeTimeline();
        takeAverages();
    }

    /** Each window type with each channel the timeline holds for it (one for a linked type). */
    template <typename Visit>
    void forEachVisited (const LoudnessTimeline& source, Visit&& visit) const
    {
        for (const auto type : windowTypes)
            for (int channel = 0; channel < source.getChannelCount (type); ++channel)
                visit (static_cast<int> (type), channel);
    }

    // Linked types are visited with channel 0 only, so for them the answer is that of the first
    // channel.
    bool channelUsed (int channel) const { return loudness->isSidechainChannelUsed (channel); }

    LoudnessAudioFilePlaybackState& playbackState() const { return processor->getPlaybackState(); }

    //==============================================================================
    void setup();
    void peakLimit();
    void blockSizesAndFirstExport();
    void targetSweepsAndExportGain();
    void distributionAndSeek();
    void end();

    LoudnessTest& fixture;
    const char* fileName;
    // Held by reference and not copied, like the file name above, so the caller's list must
    // outlive the run.
    const std::vector<LoudnessWindowType>& windowTypes;
    const juce::AudioChannelSet channelSet;
    const bool skipTargetChecks;
    const LoudnessDistributionType distributionType;

    std::unique_ptr<LoudnessAudioProcessor> processor;
    // This pointer and audioFile point into the processor. They are null until setup and valid
    // only as long as the processor lives.
    Loudness* loudness = nullptr;
    LoudnessAudioFile* audioFile = nullptr;
    juce::File sourceFile, exportFile;
    std::unique_ptr<juce::AudioFormatReader> reader;
    float fileRate = 0.0f;
    int fileChannels = 0;

    LoudnessTimeline timeline;
    // Filled together by takeAverages. Changing a setting or playing the file does not update
    // them, so each comparison needs a fresh call first.
    LoudnessTest::MeanTable sourceAverages, targetAverages, outputAverages;
};

//==============================================================================
void OptimizationRun::setup()
{
    processor = std::make_unique<LoudnessAudioProcessor> ("ZYVTest");
    loudness = &processor->getLoudness();
    // The phases fill the source and distribution tables themselves and check the steering by them.
    loudness->setDistributionSteering (true);
    audioFile = &processor->getAudioFile();

    // The engine block equals the 1024 samples given to prepare. The seek phase relies on this
    // when it divides a file position by 1024 to find its timeline block.
    loudness->setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 1024.0f);
    loudness->setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);

    OPTIMIZATION_CHECK (audioFile->isFileClosed());

    loudness->setInt (PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, 0, false);
    loudness->setInt (PLUGIN_PARAM_INT_RATE_MODE, 0, false);
    loudness->setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
    // Without attack, release or lookahead the gain belongs entirely to its own block, so a
    // block's output can be compared directly with its target and with the source at the same
    // index.
    loudness->setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    loudness->setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    loudness->setSourceMin (13, -70.0f);
    loudness->setSourceMax (13, 20.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 0.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 0.0f);
    loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
    loudness->setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, distributionType, false);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.0f);
    loudness->setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, false);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, false, nullptr, 0.0f);
    loudness->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);

    // The fixture's engine later measures the exports, so both engines need the same window
    // lengths for their block levels to agree.
    for (const auto index : { PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS })
        loudness->setFloat (index, false, nullptr, fixture.getFloat (index));

    sourceFile = juce::File::getCurrentWorkingDirectory().getChildFile (fileName);
    // A name of this run's own, outside the fixtures' folder: another run of the same test (a
    // second process started in the same folder) never reads, replaces or deletes this export.
    const auto digit = distributionType >= 0 && distributionType <= 3 ? static_cast<int> (distributionType) : 0;
    exportFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile (sourceFile.getFileNameWithoutExtension() + "." + juce::String (digit) + "."
                                    + juce::Uuid().toString() + ".export.wav");

    // A missing fixture ends the run here, before anything reads the file's rate.
    reader.reset (sourceFile.existsAsFile() ? fixture.formatManager.createReaderFor (sourceFile) : nullptr);
    OPTIMIZATION_CHECK (reader != nullptr);
    fileRate = static_cast<float> (reader->sampleRate);
    fileChannels = static_cast<int> (reader->numChannels);

    prepare (channelSet, fileRate);
    OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == channelSet, "loudness->getChannelSet() == channelSet");

    loadAndOptimize (sourceFile);
    OPTIMIZATION_CHECK (audioFile->isFileLoaded());
    // Asked again after the load, because opening a file must not replace the layout set by the
    // host.
    OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == channelSet, "loudness->getChannelSet() == channelSet");
    OPTIMIZATION_CHECK (audioFile->getPlaybackChannelSet(playbackState()) == channelSet);
}

// Measures the file's peak without the limiter and then sweeps ceiling, lookahead, ballistics and
// limiter mode around it. Attack, release and dither are raised for this phase and set again at
// its end.
void OptimizationRun::peakLimit()
{
    // A source range collapsed to 20 dB, together with low-level type 2, keeps the output level
    // equal to the source level, as the block comparison in targetSweepsAndExportGain confirms.
    // Here it leaves the limiter as the only thing that can lower the peak.
    setSourceCache (*loudness, 20.0f, 20.0f);
    loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 1024.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 1024.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, false, nullptr, 1.0f);
    loudness->setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, false, false);

    for (const auto loudnessType : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_MOMENTARY_LINKED })
    {
        loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
        loudness->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
        loudness->setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 3, false);
        // The reference is taken once per loudness type with the limiter off and ballistics 3. The
        // later renders without the limiter must match it under ballistics 2 as well.
        const auto peakUnlimited = peakDb();

        for (const auto lookaheadMs : { 0.0f, 100.0f })
        {
            loudness->setFloat (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, false, nullptr, lookaheadMs);

            for (const auto headroom : { 3.0f, 12.0f })
            {
                // The ceiling is set relative to the measured peak, so the limiter has work to do
                // with any audible file: a peak of -1 dB gives ceilings of -4 and -13 dB.
                const auto ceilingLoudness = peakUnlimited - headroom;
                loudness->setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, ceilingLoudness);

                for (const auto ballistics : { 3, 2 })
                {
                    loudness->setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, ballistics, false);

                    // Mode 0 comes after mode 2 on purpose: the peak must return exactly to the
                    // reference, which shows that the limiter leaves nothing behind once it is
                    // off.
                    for (const auto limiterMode : { 2, 0 })
                    {
                        loudness->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, limiterMode, false);
                        const auto peakLimited = peakDb();

                        if (limiterMode == LIMITER_MODE_PEAK)
                            OPTIMIZATION_CHECK (peakLimited <= ceilingLoudness);
                        else
                            OPTIMIZATION_CHECK (peakLimited == peakUnlimited);
                    }
                }
            }
        }
    }

    loudness->setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, false, nullptr, 0.1f);
    loudness->setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    // Immediate gain is needed again, since the following phases compare levels block by block.
    loudness->setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    loudness->setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
}

// Renders the file in mono and stereo, requires the same timeline for every host block size, and
// then loads the render back as a file. It ends with the file closed and a stereo layout, so the
// next phase has to prepare and load anew.
void OptimizationRun::blockSizesAndFirstExport()
{
    for (const auto& playbackChannelSet : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        for (const auto exportRate : { 22050.0f, 96000.0f })
        {
            prepare (playbackChannelSet, fileRate);
            OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == playbackChannelSet, "loudness->getChannelSet() == playbackChannelSet");

            loadAndOptimize (sourceFile);
            OPTIMIZATION_CHECK (audioFile->isFileLoaded());
            OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == playbackChannelSet, "loudness->getChannelSet() == playbackChannelSet");
            OPTIMIZATION_CHECK (audioFile->getPlaybackChannelSet(playbackState()) == playbackChannelSet);

            setSourceCache (*loudness, 20.0f, 20.0f);
            loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);

            // The reference is rendered directly after the load, while each pass below restarts
            // playback first. Equal timelines therefore also show that a restart returns to the
            // same state.
            const auto baselineOutput = render (playbackChannelSet.size(), 1024, true);
            snapshot();
            // A copy is needed because each snapshot in the loop overwrites the timeline member.
            const auto measurementsBaseline = timeline;

            for (const auto blockSize : { 16, 64, 480, 1024 })
            {
                startPlayback (true);
                render (playbackChannelSet.size(), blockSize, false);
                snapshot();
                auto measurementsBlocksize = timeline;

                OPTIMIZATION_CHECK (measurementsBlocksize.getBlockCount() >= measurementsBaseline.getBlockCount());
                // Blocks of 480 can run past the reference length, as 100800 samples do against
                // 100352, and so record extra blocks. The timeline is cut to the reference's block
                // count before the two are compared.
                measurementsBlocksize.setBlockCapacity (measurementsBaseline.getBlockCount());
                OPTIMIZATION_CHECK (measurementsBlocksize == measurementsBaseline);
            }

            // A layout the file cannot be played in must give pure silence, so an RMS of exactly
            // zero is required. There is then nothing to export, and the pass ends here.
            if (! processor->canPlayInChannelSet (playbackChannelSet))
            {
                double sum = 0.0;
                const auto frames = baselineOutput.getNumSamples();

                if (frames > 0 && baselineOutput.getNumChannels() > 0 && ! baselineOutput.hasBeenCleared())
                    for (int i = 0; i < frames; ++i)
                        sum += static_cast<double> (baselineOutput.getSample (0, i)) * baselineOutput.getSample (0, i);

                const auto rms = frames > 0 ? static_cast<float> (std::sqrt (sum / frames)) : 0.0f;
                OPTIMIZATION_CHECK (rms == 0.0f);
                continue;
            }

            prepare (playbackChannelSet, exportRate);
            // The file is written at the source's rate while the engine was just prepared for
            // 22050 or 96000, so the load that follows has to cope with a file rate different from
            // the host's.
            LoudnessTest::writeExportFixture (exportFile, baselineOutput, fileRate);

            loadAndOptimize (exportFile);
            OPTIMIZATION_CHECK (audioFile->isFileLoaded());
            OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == playbackChannelSet, "loudness->getChannelSet() == playbackChannelSet");

            snapshot();
            forEachVisited (timeline, [this] (int type, int channel)
            {
                if (! channelUsed (channel))
                    return;

                const auto baseline = sourceAverages[type][channel];
                // The render must still carry signal in every used channel after the round trip.
                // Minus infinity, the reading of silence, fails here.
                OPTIMIZATION_CHECK (baseline > LOUDNESS_MIN);
            });

            // The next pass writes to the same export path, so the file is closed before the loop
            // goes on.
            closeFile();
            OPTIMIZATION_CHECK (audioFile->isFileClosed());
        }
}

void OptimizationRun::targetSweepsAndExportGain()
{
    // Distribution targets on the optimised analysis.
    setSourceCache (*loudness, -70.0f, 20.0f);
    loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
    // Returns to the full layout and the file's own rate after the mono and stereo passes.
    prepare (channelSet, fileRate);
    loadAndOptimize (sourceFile);
    OPTIMIZATION_CHECK (audioFile->isFileLoaded());
    OPTIMIZATION_CHECK_TEXT (loudness->getHostChannelSet() == channelSet, "loudness->getChannelSet() == channelSet");

    // Compares the last collected means; the timeline is fetched only for its channel counts, so
    // takeAverages has to run first. Output is checked only after playback has filled it. An
    // unused channel must read minus infinity in source, target and output alike.
    const auto checkTargets = [this] (float distributionLoudness, bool withOutput)
    {
        forEachVisited (*loudness->waitForTimeline(), [&] (int type, int channel)
        {
            const auto sourceLoudness = sourceAverages[type][channel];
            const auto targetLoudness = targetAverages[type][channel];
            const auto outputLoudness = outputAverages[type][channel];

            if (channelUsed (channel))
            {
                OPTIMIZATION_CHECK (LoudnessParams::equal(targetLoudness, distributionLoudness, 1.0f));

                if (withOutput)
                    OPTIMIZATION_CHECK (LoudnessParams::equal(outputLoudness, sourceLoudness, 1.0f));
            }
            else
            {
                OPTIMIZATION_CHECK (LoudnessParams::equal(sourceLoudness, -INFINITY));
                OPTIMIZATION_CHECK (LoudnessParams::equal(targetLoudness, -INFINITY));
                OPTIMIZATION_CHECK (LoudnessParams::equal(outputLoudness, -INFINITY));
            }
        });
    };

    for (const auto distributionLoudness : { -25.0f, -33.0f })
    {
        // A window of 1 dB on either side, such as -26 to -24 for -25, keeps each target close to
        // the centre, so their mean must lie within 1 dB of it. Nothing is played here: the new
        // bounds have to take effect on the analysis already made.
        setRange (loudness->distributionBounds, distributionLoudness - 1.0f, distributionLoudness + 1.0f);
        takeAverages();
        checkTargets (distributionLoudness, false);
    }

    // The same through playback, and the output following the source block by block.
    for (const auto distributionLoudness : { -25.0f, -33.0f })
    {
        setRange (loudness->distributionBounds, distributionLoudness - 1.0f, distributionLoudness + 1.0f);
        setSourceCache (*loudness, 20.0f, 20.0f);
        loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);

        for (const auto type : windowTypes)
        {
            // Each window type gets a playback pass of its own before the means are taken, because
            // the check below looks at the output of all of them.
            loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);
            startPlayback (false);
            render (fileChannels);
        }

        takeAverages();
        takeTimeline();
        checkTargets (distributionLoudness, true);

        for (const auto type : windowTypes)
            for (int block = 0; block < timeline.getBlockCount(); ++block)
                for (int channel = 0; channel < timeline.getChannelCount (type); ++channel)
                {
                    const auto slot = timeline.getSlot (block, type, channel);
                    const auto sourcePlayback = slot[MEASUREMENT_TYPE_SOURCE];
                    const auto outputPlayback = slot[MEASUREMENT_TYPE_OUTPUT];
                    // Targets follow the new bounds, but the collapsed source range keeps them
                    // from being applied, so every block leaves at the level it came in with.
                    OPTIMIZATION_CHECK (LoudnessParams::equal(sourcePlayback, outputPlayback));
                }
    }

    // An export with an output gain carries the gain.
    float avgPeakSource = 0.0f, gainDb = 0.0f, avgPeakOutputA = 0.0f, avgPeakOutputB = 0.0f;

    runOnMessageThread ([&]
    {
        loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
        // Called directly because this lambda already runs on the message thread. Keeping all the
        // steps in one lambda also keeps their order fixed.
        processor->loadAndOptimize (sourceFile.getFullPathName());
        avgPeakSource = loudness->getTimelinePeak();
        // Aims the exported peak at 12 dB: a source peak of -3 dB needs a gain of 15. Landing that
        // far above full scale also proves that the export does not clip.
        gainDb = 12.0f - avgPeakSource;

        setSourceCache (*loudness, 20.0f, 20.0f);
        loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2, false);
        loudness->setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, gainDb);
        audioFile->exportFile (playbackState(), exportFile.getFullPathName().toRawUTF8(), true);

        // The output gain is still on while the export is loaded. The peak must be the one stored
        // in the file, 12 dB in the example, and not 27 with the gain counted twice.
        processor->loadAndOptimize (exportFile.getFullPathName());
        avgPeakOutputA = loudness->getTimelinePeak();
        loudness->setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, 0.0f);

        processor->loadAndOptimize (sourceFile.getFullPathName());
        avgPeakOutputB = loudness->getTimelinePeak();
    });

    OPTIMIZATION_CHECK (audioFile->isFileLoaded());
    OPTIMIZATION_CHECK (LoudnessParams::equalUI(avgPeakOutputA, avgPeakSource + gainDb));
    OPTIMIZATION_CHECK (avgPeakOutputA > 0.0f);
    // With the gain back at zero, the reloaded source must read as it did at first.
    OPTIMIZATION_CHECK (LoudnessParams::equal(avgPeakOutputB, avgPeakSource));
}

// Applies the distribution for real, unlike the phase before, and follows it through playback,
// export and seeking. The wide source range is restored first, and dither is off so that block
// levels repeat.
void OptimizationRun::distributionAndSeek()
{
    runOnMessageThread ([this]
    {
        setSourceCache (*loudness, -70.0f, 20.0f);
        processor->loadAndOptimize (sourceFile.getFullPathName());
    });
    loudness->setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, false, nullptr, 0.0f);

    for (const auto distributionLoudness : { -25.0f, -33.0f })
    {
        // Targets and output through playback.
        for (const auto type : windowTypes)
        {
            loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);
            setRange (loudness->distributionBounds, distributionLoudness - 1.0f, distributionLoudness + 1.0f);
            loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
            startPlayback (false);
            render (fileChannels);
        }

        snapshot();
        // Kept as a separate copy, since the seek part below takes another snapshot while the
        // exports are compared with this one.
        const auto playback = timeline;

        forEachVisited (playback, [&] (int type, int channel)
        {
            const auto sourceLoudness = sourceAverages[type][channel];
            const auto targetLoudness = targetAverages[type][channel];
            const auto outputLoudness = outputAverages[type][channel];

            if (channelUsed (channel))
            {
                OPTIMIZATION_CHECK (LoudnessParams::equal(targetLoudness, distributionLoudness, 1.0f));

                // The output gets 2 dB where the target gets 1, because it also depends on how
                // well the gain brings the audio to its target. Callers can switch off the output
                // comparison.
                if (! skipTargetChecks)
                    OPTIMIZATION_CHECK (LoudnessParams::equal(outputLoudness, distributionLoudness, 2.0f));
            }
            else
            {
                OPTIMIZATION_CHECK (LoudnessParams::equal(sourceLoudness, -INFINITY));
                OPTIMIZATION_CHECK (LoudnessParams::equal(targetLoudness, -INFINITY));
                OPTIMIZATION_CHECK (LoudnessParams::equal(outputLoudness, -INFINITY));
            }
        });

        // Each export, read back by the fixture's own engine, measures as the playback did.
        for (const auto type : windowTypes)
        {
            runOnMessageThread ([this, type]
            {
                loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);
                audioFile->exportFile (playbackState(), exportFile.getFullPathName().toRawUTF8(), true);
            });
            OPTIMIZATION_CHECK (audioFile->isFileLoaded());

            // The fixture's engine is set to the run's block size, type and distribution, so block
            // n of the export covers the same samples as block n of the playback.
            fixture.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 1024.0f);
            fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, false);
            setRange (fixture.measuredRanges, -70.0f, 20.0f);
            fixture.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
            fixture.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, distributionType, false);

            LoudnessTest::ReadFileArgs args;
            // Owns the characters that args.fileName points to, so it has to live until readFile
            // returns.
            const auto exportPath = exportFile.getFullPathName().toStdString();
            args.fileName = exportPath.c_str();
            fixture.readFile (args);

            fixture.collectTimelineMeans (&fixture);
            auto exportedSources = fixture.timelineInputMeans;
            auto exported = *fixture.waitForTimeline();

            for (int channel = 0; channel < playback.getChannelCount (type); ++channel)
            {
                // What playback recorded as output is now the source of the exported file, so this
                // mean has to sit near the distribution level.
                auto sourceLoudness = exportedSources[type][channel];

                if (channelUsed (channel))
                {
                    if (! skipTargetChecks)
                        OPTIMIZATION_CHECK (LoudnessParams::equal(sourceLoudness, distributionLoudness, 2.0f));
                }
                else
                {
                    OPTIMIZATION_CHECK (LoudnessParams::equal(sourceLoudness, -INFINITY));
                }
            }

            auto playbackCopy = playback;

            for (int block = 0; block < playbackCopy.getBlockCount(); ++block)
                for (int channel = 0; channel < playbackCopy.getChannelCount (type); ++channel)
                {
                    const auto playbackLevel = playbackCopy.getSlot (block, type, channel)[MEASUREMENT_TYPE_OUTPUT];
                    const auto cell = exported.getSlot (block, type, channel);
                    // The export may hold fewer blocks than the playback. A missing cell is turned
                    // into NaN, so no null cell is read and no real level stands in for it.
                    const auto exportedLevel = cell != nullptr ? cell[MEASUREMENT_TYPE_SOURCE] : std::numeric_limits<float>::quiet_NaN();
                    OPTIMIZATION_CHECK_TEXT (LoudnessParams::equalUI (playbackLevel, exportedLevel), "LoudnessParams::equalUI(playback, exported)");
                }
        }

        // Seeks with a shifted distribution change only the blocks they touch, by the shift.
        loudness->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
        setRange (loudness->distributionBounds, distributionLoudness - 1.0f, distributionLoudness + 1.0f);
        loudness->setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
        startPlayback (false);
        render (fileChannels);
        snapshot();
        // The unshifted playback that each seek result is measured against.
        auto play = timeline;

        // An empty file would draw from an empty range.
        OPTIMIZATION_CHECK (audioFile->isFileLoaded());
        const auto length = audioFile->lengthInSamples;
        // Covers the start, the last sample and the middle, then adds 61 random positions. The
        // fixed seed makes them the same in every run.
        std::vector<int> positions { 0, length - 1, length / 2 };
        juce::Random random (0);

        while (positions.size() < 64)
            positions.push_back (random.nextInt (length));

        std::map<int, float> expectedOffset;
        juce::AudioBuffer<float> buffer (fileChannels, 1024);
        juce::MidiBuffer midi;

        for (int i = 0; i < 64; ++i)
        {
            // Each seek has its own shift, from 0 to 6.3 dB: with i = 20 and a centre of -25, the
            // bounds become -24 and -22. A changed block can thus be traced to the seek that wrote
            // it.
            const auto offset = static_cast<float> (i) * 0.1f;
            setRange (loudness->distributionBounds, distributionLoudness + offset - 1.0f, distributionLoudness + offset + 1.0f);
            audioFile->startPlaybackAt (playbackState(), positions[static_cast<std::size_t> (i)]);
            buffer.clear();
            processor->processBlockImpl (buffer, midi, -1, false, true);
            // A block of 1024 samples from an arbitrary position touches two timeline blocks:
            // starting at 1500 it ends at 2523, in blocks 1 and 2. A later seek to the same block
            // replaces the entry, just as it replaces the recorded levels.
            expectedOffset[positions[static_cast<std::size_t> (i)] / 1024] = offset;
            expectedOffset[positions[static_cast<std::size_t> (i)] / 1024 + 1] = offset;
        }

        auto seek = *loudness->waitForTimeline();

        for (int block = 0; block < play.getBlockCount(); ++block)
            for (int channel = 0; channel < play.getChannelCount (LOUDNESS_TYPE_SAMPLE_PEAK); ++channel)
            {
                const auto playCell = play.getSlot (block, LOUDNESS_TYPE_SAMPLE_PEAK, channel);
                const auto seekCell = seek.getSlot (block, LOUDNESS_TYPE_SAMPLE_PEAK, channel);
                OPTIMIZATION_CHECK_TEXT (seekCell != nullptr, "seekCell != nullptr");

                const auto sourcePlay = playCell[MEASUREMENT_TYPE_SOURCE], sourceSeek = seekCell[MEASUREMENT_TYPE_SOURCE];
                const auto normalPlay = playCell[MEASUREMENT_TYPE_NORMAL], normalSeek = seekCell[MEASUREMENT_TYPE_NORMAL];
                const auto targetPlay = playCell[MEASUREMENT_TYPE_TARGET], targetSeek = seekCell[MEASUREMENT_TYPE_TARGET];
                const auto outputPlay = playCell[MEASUREMENT_TYPE_OUTPUT], outputSeek = seekCell[MEASUREMENT_TYPE_OUTPUT];

                // Source and normal levels depend on the file alone, so they must match in every
                // block, whether a seek touched it or not.
                OPTIMIZATION_CHECK (LoudnessParams::equal(sourcePlay, sourceSeek));
                OPTIMIZATION_CHECK (LoudnessParams::equal(normalPlay, normalSeek));

                if (const auto found = expectedOffset.find (block); found != expectedOffset.end())
                {
                    // Moving both bounds by the same amount moves the output by that amount: a
                    // block at -25 dB played with a shift of 2 must read -23.
                    const auto expectedLoudness = outputPlay + found->second;

                    if (! skipTargetChecks)
                        OPTIMIZATION_CHECK (LoudnessParams::equal(outputSeek, expectedLoudness));
                }
                else
                {
                    OPTIMIZATION_CHECK (LoudnessParams::equal(targetPlay, targetSeek));
                    OPTIMIZATION_CHECK (LoudnessParams::equal(outputPlay, outputSeek));
                }
            }
    }
}

void OptimizationRun::end()
{
    OPTIMIZATION_CHECK (audioFile->isFileLoaded());
    closeFile();
    OPTIMIZATION_CHECK (audioFile->isFileClosed());

    // The destructor deletes this file as well, which does no harm when it is already gone.
    // Resetting the reader lets go of the source file.
    exportFile.deleteFile();
    reader.reset();
}

#undef OPTIMIZATION_CHECK
#undef OPTIMIZATION_CHECK_TEXT
} // namespace

//==============================================================================
void LoudnessTest::runOptimizationTest (const char* fileName, const std::vector<LoudnessWindowType>& windowTypes,
                                        juce::AudioChannelSet channelSet, bool skipTargetChecks, bool,
                                        LoudnessDistributionType distributionType)
{
    const std::lock_guard<std::mutex> serialised (optimizationRunMutex);

    // The processor goes before the mutex is released, also when a check fails.
    OptimizationRun run (*this, fileName, windowTypes, std::move (channelSet), skipTargetChecks, distributionType);
    // The order matters: setup creates the processor that the other phases use, peakLimit leaves
    // the limiter off and the gain immediate, and the export phase closes the file that the next
    // one loads again.
    run.setup();
    run.peakLimit();
    run.blockSizesAndFirstExport();
    run.targetSweepsAndExportGain();
    run.distributionAndSeek();
    run.end();
}

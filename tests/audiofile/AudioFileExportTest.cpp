/*
 * Exports audio files through the processor and the engine, reads the written files back and
 * compares them with what went in. The checks cover sample positions, frame counts, refused
 * targets, batches named by a pattern, and the state the processor and file are left in, after
 * failures as well as successes. A test works in its own temporary folder and loads a file through
 * the processor before it exports. An export with a path writes that one file, while a null path
 * runs the batch over the loaded files with the engine's folder and pattern.
 */
#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace audiofiletest;

namespace
{
/** Impulses of 0.5 at fixed places in silence. */
const int impulsePlaces[] = { 3000, 7777, 20000 };

// The length must be above 20000, the last impulse place, since setSample() does not extend the
// buffer.
juce::AudioBuffer<float> makeImpulses (int channels, int length)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    for (int c = 0; c < channels; ++c)
        for (auto place : impulsePlaces)
            buffer.setSample (c, place, 0.5f);
    return buffer;
}

juce::MemoryBlock loadBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// Searches from `from` up to but not including `to`. The comparison is strict, so equal peaks give
// the earliest one and pure silence gives `from`.
int loudestSample (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

// The unit is set before the value, so that the number is taken as a count of samples.
void setBlockSize (Loudness& engine, int samples)
{
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (samples));
}

// The attack budget is pinned to 0 ms, so two calls differ in their look-ahead alone. The
// reconfiguration comes last, when all four values are in place.
void setLookaheadMs (Loudness& engine, float ms)
{
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, ms);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 1, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS, false, nullptr, 0.0f);
    engine.reconfigureCurrent (true);
}
} // namespace

// Shows that the export makes up for the engine's delay: with or without look-ahead, an impulse
// must come out at the sample where it went in.
TEST (AudioFileExport, ImpulsesStayAtTheirSamples)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["impulses.wav"], makeImpulses (2, 24000), 48000.0));

    for (const float lookaheadMs : { 0.0f, 10.0f })
    {
        SCOPED_TRACE (lookaheadMs);
        Fixture fixture;
        auto& engine = fixture.engine();
        setBlockSize (engine, 256);
        setLookaheadMs (engine, lookaheadMs);

        fixture.processor->loadAudioFiles (juce::StringArray (temp["impulses.wav"].getFullPathName()));
        ASSERT_TRUE (fixture.file().isFileLoaded());
        if (lookaheadMs > 0.0f)
        {
            // At 48 kHz, 10 ms are 480 samples, so the delay has to exceed one block of 256.
            // Without a real delay here, the position checks below would say nothing about its
            // compensation.
            EXPECT_GT (engine.getLatencySamples(), 256);
        }

        const auto out = temp["out.wav"];
        ASSERT_TRUE (fixture.processor->exportAudioFile (out.getFullPathName())) << fixture.file().getLastStatus();

        double rate = 0.0;
        int bits = 0;
        const auto exported = readFile (out, &rate, &bits);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (bits, -32);
        ASSERT_EQ (exported.getNumChannels(), 2);
        // 24000 frames are 93.75 blocks of 256; writing whole blocks would give 24064.
        ASSERT_EQ (exported.getNumSamples(), 24000); // the file's own frames, though blocks are of 256

        for (auto place : impulsePlaces)
        {
            for (int c = 0; c < 2; ++c)
            {
                // The closest two impulses are 4777 samples apart, so a window of 1000 to each
                // side holds just one, and it stays inside the file for all three places.
                EXPECT_EQ (loudestSample (exported, c, place - 1000, place + 1000), place);
                // The engine may change the level, so this asks for a tenth of the 0.5 that went
                // in and not for the exact value.
                EXPECT_GT (std::abs (exported.getSample (c, place)), 0.05f);
            }
        }
    }
}

// Exports the same file twice, first with a host thread calling in all the while, then with the
// processor already suspended, and expects the same audio. Host calls must neither disturb the
// export nor take samples from it.
TEST (AudioFileExport, RunningAndSuspendedProcessorsAgree)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["tone.wav"], makeTone (2, 48000, 48000.0, 440.0, 0.3f), 48000.0));

    Fixture fixture;
    fixture.processor->loadAudioFiles (juce::StringArray (temp["tone.wav"].getFullPathName()));
    ASSERT_TRUE (fixture.file().isFileLoaded());

    // The host keeps calling while the first export runs: a suspended processor answers with silence.
    std::atomic<bool> running { true };
    std::thread host ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        while (running.load())
        {
            buffer.clear();
            fixture.processHostBlock (buffer);
        }
    });

    ASSERT_TRUE (fixture.processor->exportAudioFile (temp["running.wav"].getFullPathName()));
    running = false;
    // The host thread uses local variables by reference, so it is stopped and joined before
    // anything else is looked at.
    host.join();
    EXPECT_FALSE (fixture.processor->isSuspended());

    fixture.processor->suspendProcessing (true);
    ASSERT_TRUE (fixture.processor->exportAudioFile (temp["suspended.wav"].getFullPathName()));
    // An export leaves the suspended state as it found it: off stays off after the first one, and
    // on stays on after this one.
    EXPECT_TRUE (fixture.processor->isSuspended());

    const auto a = readFile (temp["running.wav"]);
    const auto b = readFile (temp["suspended.wav"]);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    EXPECT_LE (worst, 1.0e-6f);
    // Two silent files would agree perfectly, so the comparison counts only if there is sound in
    // them.
    EXPECT_GT (a.getMagnitude (0, a.getNumSamples()), 0.01f);
}

TEST (AudioFileExport, TargetsFailuresAndTheList)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 1000, 48000.0), 48000.0));

    Fixture fixture;
    auto& file = fixture.file();
    auto& player = fixture.player();
    setBlockSize (fixture.engine(), 256);

    // Nothing loaded: refused.
    EXPECT_FALSE (file.exportFile (player, temp["x.wav"].getFullPathName().toRawUTF8(), false));
    EXPECT_FALSE (temp["x.wav"].exists());

    fixture.processor->loadAudioFiles (juce::StringArray (temp["a.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());
    const auto original = loadBytes (temp["a.wav"]);

    // The three targets are a path in a folder that does not exist, a folder itself, and the
    // source file that is loaded at the moment.
    const struct { juce::String path; const char* error; } failures[] = {
        { temp["missing/out.wav"].getFullPathName(), "Error: Failed to open file for writing" },
        { temp.folder.getFullPathName(), "Error: Failed to open file for writing" },
        { temp["a.wav"].getFullPathName(), "Error: Failed to open file for writing" },
    };

    for (const auto& f : failures)
    {
        SCOPED_TRACE (f.path);
        EXPECT_FALSE (file.exportFile (player, f.path.toRawUTF8(), false));
        EXPECT_TRUE (file.getLastStatus().startsWith (f.error)) << file.getLastStatus();
        EXPECT_TRUE (file.getExportedFiles().isEmpty());
        // A refused target costs nothing: the file stays loaded and is no longer marked as saving,
        // so the next export can start straight away.
        EXPECT_TRUE (file.isFileLoaded());
        EXPECT_FALSE (file.isFileSaving());
    }

    // The source is untouched and no temporary file is left over.
    EXPECT_EQ (loadBytes (temp["a.wav"]), original);
    // The one file is a.wav, so an output or temporary file left by any of the attempts would
    // raise the count.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);

    const auto out = temp["out.wav"].getFullPathName();
    ASSERT_TRUE (file.exportFile (player, out.toRawUTF8(), false));
    ASSERT_TRUE (file.exportFile (player, out.toRawUTF8(), false));
    // Exporting to the same path twice lists it once.
    EXPECT_EQ (file.getExportedFiles(), juce::StringArray (out));
    // At a block size of 256, 1000 frames take four blocks, which hold 1024.
    EXPECT_EQ (readFile (temp["out.wav"]).getNumSamples(), 1000); // the file's frames, not whole blocks

    // askUser with a path starts a fresh list.
    ASSERT_TRUE (file.exportFile (player, temp["second.wav"].getFullPathName().toRawUTF8(), true));
    EXPECT_EQ (file.getExportedFiles(), juce::StringArray (temp["second.wav"].getFullPathName()));
}

// Every road of the export (a chosen file, a batch, a capture script) refuses what no WAV may
// replace, and leaves it as it was; /dev/null is only looked at, never opened.
TEST (AudioFileExport, NeverReplacesADeviceAPipeALinkOrADocument)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 1000, 48000.0), 48000.0));
    // Mono and 10 frames long, so the export that replaces it at the end is easy to tell apart by
    // its 1000 frames.
    ASSERT_TRUE (writeWav (temp["kept.wav"], makeTone (1, 10, 48000.0), 48000.0));
    const auto kept = loadBytes (temp["kept.wav"]);
    ASSERT_TRUE (temp["notes.txt"].replaceWithText ("keep me"));
    // Nobody reads from this pipe, and opening one for writing normally blocks until somebody
    // does. An export that opened its target before looking at it would hang here.
    ASSERT_EQ (::mkfifo (temp["pipe.wav"].getFullPathName().toRawUTF8(), 0600), 0);
    // The link points to a WAV file that may itself be replaced, as the end of this test shows, so
    // the refusal is due to the link alone.
    ASSERT_EQ (::symlink (temp["kept.wav"].getFullPathName().toRawUTF8(), temp["link.wav"].getFullPathName().toRawUTF8()), 0);

    Fixture fixture;
    auto& file = fixture.file();
    setBlockSize (fixture.engine(), 256);
    fixture.processor->loadAudioFiles (juce::StringArray (temp["a.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());

    const struct { juce::String path; const char* reason; } cases[] {
        { "/dev/null", "it is a device or pipe" },
        { temp["pipe.wav"].getFullPathName(), "it is a device or pipe" },
        { temp["link.wav"].getFullPathName(), "it is a link; name the file it points to" },
        { temp["notes.txt"].getFullPathName(), "it exists and is not a WAV file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_FALSE (file.exportFile (fixture.player(), c.path.toRawUTF8(), false));
        // The whole message is compared, so it has to name the path and the reason and not just
        // report a failure.
        EXPECT_EQ (file.getLastStatus(), "Error: Failed to open file for writing\n\nThe export does not replace " + c.path + ": " + c.reason + ".");
        EXPECT_TRUE (file.isFileLoaded());
    }

    struct stat info {};
    // lstat() looks at the path itself without opening it or following a link.
    ASSERT_EQ (::lstat (temp["pipe.wav"].getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (temp["link.wav"].isSymbolicLink());
    EXPECT_EQ (loadBytes (temp["kept.wav"]), kept);
    EXPECT_EQ (temp["notes.txt"].loadFileAsString(), "keep me");
    // The wildcard matches names that begin with a dot, so hidden leftovers are found as well.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0); // no temporary left

    // An old WAV file and an empty one are replaced.
    ASSERT_TRUE (temp["empty.wav"].create());
    // The empty file has no WAV header, yet it is accepted as a target, unlike the text file
    // above.
    for (const auto* name : { "kept.wav", "empty.wav" })
    {
        ASSERT_TRUE (file.exportFile (fixture.player(), temp[name].getFullPathName().toRawUTF8(), false)) << file.getLastStatus();
        EXPECT_EQ (readFile (temp[name]).getNumSamples(), 1000);
    }
}

TEST (AudioFileExport, BatchesWriteEachFilesOwnAudio)
{
    TempFolder temp;
    const auto outFolder = temp["out"];
    ASSERT_TRUE (outFolder.createDirectory());

    juce::FlacAudioFormat flac;
    // The three lengths all differ, so the frame count alone tells whose audio ended up under
    // which name. They are whole multiples of the 480 block: 10, 20 and 30 blocks.
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 4800, 48000.0), 48000.0));
    ASSERT_TRUE (writeFile (flac, temp["b.flac"], makeTone (2, 9600, 48000.0, 300.0), 48000.0, 24));
    ASSERT_TRUE (writeWav (temp["c.wav"], makeTone (2, 14400, 48000.0, 200.0), 48000.0));

    Fixture fixture;
    auto& file = fixture.file();
    auto& player = fixture.player();
    auto& engine = fixture.engine();
    setBlockSize (engine, 480);
    engine.setExportDirectory (outFolder.getFullPathName());
    engine.setExportPattern ("%filename%-optimized");

    // Two files: a.wav and b.flac.
    fixture.processor->loadAudioFiles ({ temp["a.wav"].getFullPathName(), temp["b.flac"].getFullPathName() });
    ASSERT_TRUE (file.isFileLoaded());
    // With a null path the batch takes each target from the engine's folder and pattern: b.flac
    // becomes b-optimized.wav, since the output is WAV whatever the source was.
    ASSERT_TRUE (file.exportFile (player, nullptr, true)) << file.getLastStatus();
    juce::StringArray expected;
    expected.add (outFolder.getChildFile ("a-optimized.wav").getFullPathName());
    expected.add (outFolder.getChildFile ("b-optimized.wav").getFullPathName());
    EXPECT_EQ (file.getExportedFiles(), expected);
    EXPECT_EQ (readFile (outFolder.getChildFile ("a-optimized.wav")).getNumSamples(), 4800);
    EXPECT_EQ (readFile (outFolder.getChildFile ("b-optimized.wav")).getNumSamples(), 9600);
    // The files were loaded as a.wav, then b.flac, so a batch leaves the list turned. Code that
    // runs afterwards must not count on the loading order.
    EXPECT_EQ (file.files.front().getFileName(), "b.flac");

    // Three files, twice: the rotation never pairs one file's audio with another's name.
    fixture.processor->loadAudioFiles ({ temp["a.wav"].getFullPathName(), temp["b.flac"].getFullPathName(),
                                         temp["c.wav"].getFullPathName() });
    // The second run starts from whatever order the first one left, and writes over its files.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (run);
        ASSERT_TRUE (file.exportFile (player, nullptr, true)) << file.getLastStatus();
        EXPECT_EQ (file.getExportedFiles().size(), 3);
        EXPECT_EQ (readFile (outFolder.getChildFile ("a-optimized.wav")).getNumSamples(), 4800);
        EXPECT_EQ (readFile (outFolder.getChildFile ("b-optimized.wav")).getNumSamples(), 9600);
        EXPECT_EQ (readFile (outFolder.getChildFile ("c-optimized.wav")).getNumSamples(), 14400);
    }

    // Settings the batch refuses.
    const struct { juce::String folder, pattern; } refused[] = {
        { "", "%filename%" }, { outFolder.getFullPathName(), "../%filename%" }, { outFolder.getFullPathName(), "x/%filename%" },
    };
    for (const auto& r : refused)
    {
        // A batch needs a folder, and its pattern must stay a plain file name; a slash could lead
        // the output out of that folder.
        engine.setExportDirectory (r.folder);
        engine.setExportPattern (r.pattern);
        EXPECT_FALSE (file.exportFile (player, nullptr, true));
        EXPECT_TRUE (file.getLastStatus().startsWith ("Error: ")) << file.getLastStatus();
    }

    // A pattern that writes onto a source is refused by the target check.
    engine.setExportDirectory (temp.folder.getFullPathName());
    // Here the folder and the pattern are valid by themselves, but together they turn a.wav into
    // a.wav, the source. The refusal therefore has to come from looking at the finished path.
    engine.setExportPattern ("%filename%");
    const auto before = loadBytes (temp["a.wav"]);
    EXPECT_FALSE (file.exportFile (player, nullptr, true));
    EXPECT_EQ (loadBytes (temp["a.wav"]), before);
}

TEST (AudioFileExport, BatchStopsAtAnUnreadableEntry)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 4800, 48000.0), 48000.0));
    // The name looks like audio but the content is plain text, so the trouble shows when the file
    // is read and not from its extension.
    temp["bad.wav"].replaceWithText ("no audio");

    Fixture fixture;
    auto& file = fixture.file();
    fixture.engine().setExportDirectory (temp.folder.getFullPathName());
    fixture.engine().setExportPattern ("%filename%-optimized");

    fixture.processor->loadAudioFiles ({ temp["a.wav"].getFullPathName(), temp["bad.wav"].getFullPathName() });
    // Loading the pair succeeds because a.wav can be read; the bad entry stops things only when
    // the batch reaches it.
    ASSERT_TRUE (file.isFileLoaded());
    EXPECT_FALSE (file.exportFile (fixture.player(), nullptr, true));
    // Unlike a refused target, an entry that cannot be read leaves no file loaded.
    EXPECT_TRUE (file.isFileClosed());
    // What was written before the stop stays in the list, so a caller can tell how far the batch
    // got.
    EXPECT_EQ (file.getExportedFiles(), juce::StringArray (temp["a-optimized.wav"].getFullPathName()));
    EXPECT_EQ (file.files.front().getFileName(), "a.wav");
}

TEST (AudioFileExport, OptimizeRunsTheEngineOptimisation)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 48000, 48000.0), 48000.0));

    Fixture fixture;
    // With nothing loaded there is nothing to measure, so the call must report failure.
    EXPECT_FALSE (fixture.file().optimize (fixture.player()));

    fixture.processor->loadAndOptimize (temp["a.wav"].getFullPathName());
    ASSERT_TRUE (fixture.file().isFileLoaded());
    EXPECT_EQ (fixture.engine().getPhase(), LOUDNESS_OPTIMIZATION_OPTIMIZED);
    EXPECT_TRUE (fixture.file().optimize (fixture.player()));
}

// An export holds the file's own frames, whatever part of the last engine block the file fills.
TEST (AudioFileExport, HoldsExactlyTheFilesFrames)
{
    TempFolder temp;

    // A block of 0 means that the engine's default is left alone, not a size of zero. With 2048,
    // the lengths cover a file far shorter than a block, one that fills part of a block, 23 blocks
    // and 920 frames over, and exactly two blocks, where an extra block would show.
    for (const auto block : { 0, 2048 })
        for (const auto length : { 1, 1000, 48024, 4096 })
        {
            SCOPED_TRACE (juce::String (length) + " frames, block " + juce::String (block));
            const auto input = makeTone (2, length, 48000.0);
            ASSERT_TRUE (writeWav (temp["in.wav"], input, 48000.0));

            // A new fixture for each pair keeps the engine's settings and the loaded file of one
            // pass out of the next.
            Fixture fixture;
            if (block > 0)
                setBlockSize (fixture.engine(), block);
            fixture.processor->loadAndOptimize (temp["in.wav"].getFullPathName());
            ASSERT_TRUE (fixture.processor->exportAudioFile (temp["out.wav"].getFullPathName())) << fixture.file().getLastStatus();
            EXPECT_EQ (readFile (temp["out.wav"]).getNumSamples(), length);
        }
}

/*
 * Writes audio files of many kinds into a temporary folder, loads them through a Fixture's
 * processor and checks the file object this leaves behind: its state, rate, channels, samples and
 * status text. Valid files must come out with the right format and level. Refused ones must leave
 * the object closed, with a status that begins with "Error: ". Several tests run a whole table of
 * files through one Fixture, so whatever a load leaves behind is carried into the next case. Other
 * tests cover the display settings that a load changes and a close restores, resets that arrive
 * during a load, channel layouts, and a load in a process short of address space.
 */
#include "AudioFileTestSupport.h"

#include <gtest/gtest.h>

#include "../support/HostileAudioFiles.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

using namespace audiofiletest;

namespace
{
// The floor of -200 dB keeps the result finite when the channel is silent, so a lost signal shows
// up as a large difference from the expected level. The range from start to start + length must
// lie inside the buffer.
float rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    return juce::Decibels::gainToDecibels (buffer.getRMSLevel (channel, start, length), -200.0f);
}
} // namespace

TEST (AudioFileLoad, EveryFormatKeepsRateChannelsAndLevel)
{
    TempFolder temp;
    const auto tone44 = makeTone (2, 44100, 44100.0);
    const auto tone48 = makeTone (2, 48000, 48000.0);
    // The RMS of a sine is its peak divided by the square root of two: 0.5 / 1.414 = 0.354, about
    // -9.03 dB.
    const auto expectedDb = juce::Decibels::gainToDecibels (0.5f / std::sqrt (2.0f));

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    ASSERT_TRUE (writeFile (wav, temp["t16.wav"], tone44, 44100.0, 16));
    ASSERT_TRUE (writeFile (wav, temp["t24.wav"], tone44, 44100.0, 24));
    ASSERT_TRUE (writeFile (wav, temp["t32.wav"], tone44, 44100.0, 32));
    ASSERT_TRUE (writeFile (aiff, temp["t.aiff"], tone44, 44100.0, 24));
    ASSERT_TRUE (writeFile (flac, temp["t.flac"], tone44, 44100.0, 24));
    ASSERT_TRUE (writeFile (ogg, temp["t.ogg"], tone44, 44100.0, 16, 8));
    ASSERT_TRUE (writeFile (wav, temp["t48.wav"], tone48, 48000.0, 32));
    // The MP3 comes from the 44.1 kHz WAV and the Opus file from the 48 kHz one, because Opus
    // decodes at 48 kHz. Both are made before the first load, so a machine without these encoders
    // skips the whole test, the WAV, AIFF, FLAC and Ogg cases included.
    const bool haveFfmpeg = convertWithFfmpeg (temp["t32.wav"], temp["t.mp3"], "libmp3lame")
                            && convertWithFfmpeg (temp["t48.wav"], temp["t.opus"], "libopus");
    if (! haveFfmpeg)
        GTEST_SKIP() << "ffmpeg with libmp3lame and libopus is needed for the MP3 and Opus fixtures";

    // The lossless formats must keep the level within 0.1 dB; the lossy ones get 0.5 dB, since
    // their samples only approximate the source.
    const struct { const char* name; double rate; float tolerance; } cases[] = {
        { "t16.wav", 44100.0, 0.1f }, { "t24.wav", 44100.0, 0.1f }, { "t32.wav", 44100.0, 0.1f },
        { "t.aiff", 44100.0, 0.1f }, { "t.flac", 44100.0, 0.1f }, { "t.ogg", 44100.0, 0.5f },
        { "t.mp3", 44100.0, 0.5f }, { "t.opus", 48000.0, 0.5f },
    };

    Fixture fixture;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fixture.processor->loadAudioFiles (juce::StringArray (temp[c.name].getFullPathName()));

        auto& file = fixture.file();
        ASSERT_TRUE (file.isFileLoaded()) << file.getLastStatus();
        EXPECT_EQ (file.sampleRate, c.rate);
        EXPECT_EQ (file.numChannels, 2);
        // Each tone lasts one second. A result one sample short still passes (44099 at 44.1 kHz),
        // and there is no upper bound because a lossy codec may add padding.
        EXPECT_GE (file.lengthInSamples, static_cast<int> (c.rate) - 1);

        // The middle half second: encoders add delay and padding at the ends.
        const auto start = static_cast<int> (c.rate * 0.25);
        // At 44.1 kHz the window starts at sample 11025 and takes 22050, so it ends at 33075, well
        // inside the second of tone.
        const auto length = static_cast<int> (c.rate * 0.5);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (rmsDb (file.samples, ch, start, length), expectedDb, c.tolerance);
    }
}

// Each refused load must look the same from outside: closed, no channels, no rate, and a status
// naming the failure. The single Fixture also shows that one refusal does not disturb the next
// load.
TEST (AudioFileLoad, BadInputIsRefusedAndClosed)
{
    TempFolder temp;
    temp["text.wav"].replaceWithText ("not audio at all");
    temp["empty.flac"].create();
    juce::MemoryBlock junk (4096);
    // The fixed seed gives the same 4096 bytes on every run, so a failure can be repeated. Both
    // junk files hold the same bytes and differ only in extension.
    juce::Random random (7);
    random.fillBitsRandomly (junk.getData(), junk.getSize());
    temp["junk.ogg"].replaceWithData (junk.getData(), junk.getSize());
    temp["junk.opus"].replaceWithData (junk.getData(), junk.getSize());

    // A WAV header claiming 1 kHz: outside the supported rates.
    ASSERT_TRUE (writeWav (temp["slow.wav"], makeTone (1, 100, 1000.0), 1000.0, 16));

    // missing.wav is never created, and the empty name stands for an empty path, which the loop
    // hands over as it is instead of looking it up in the folder.
    const char* names[] = { "missing.wav", "text.wav", "empty.flac", "junk.ogg", "junk.opus", "slow.wav", "" };

    Fixture fixture;
    auto& engine = fixture.engine();
    // A known value set before the loop, so that the check after each load can tell whether a
    // refused file altered the setting.
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, false);

    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        fixture.processor->loadAudioFiles (juce::StringArray (juce::String (name).isEmpty() ? juce::String()
                                                                                            : temp[name].getFullPathName()));
        auto& file = fixture.file();
        EXPECT_TRUE (file.isFileClosed());
        EXPECT_EQ (file.numChannels, 0);
        EXPECT_EQ (file.sampleRate, 0.0);
        EXPECT_TRUE (file.getLastStatus().startsWith ("Error: Failed to read file")) << file.getLastStatus();
        EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_STATS));
    }

    // No path never opens a chooser here: the load is refused.
    EXPECT_FALSE (fixture.file().loadFiles (fixture.player(), {}, true));
    EXPECT_TRUE (fixture.file().isFileClosed());
}

// Follows the engine settings through a load, a second load over the first, and a close. The
// settings in force before the first load are the ones that must come back, whatever was changed
// while a file was open.
TEST (AudioFileLoad, SnapshotPaddingListAndClose)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 1000, 48000.0), 48000.0));
    ASSERT_TRUE (writeWav (temp["b.wav"], makeTone (1, 2000, 48000.0), 48000.0));

    Fixture fixture;
    auto& engine = fixture.engine();
    auto& file = fixture.file();
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 256.0f);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    // The padded length checked below depends on this block size, so the test stops here if the
    // engine did not take it.
    ASSERT_EQ (engine.getBlockSizeSamples(), 256);

    // Hold and raster type start at values the load is expected to change, to true and 1, so both
    // the change and its undoing can be seen.
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false, false);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, false);
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 0, false);

    fixture.processor->loadAudioFiles ({ temp["a.wav"].getFullPathName(), temp["b.wav"].getFullPathName() });
    ASSERT_TRUE (file.isFileLoaded());
    // Of the two paths given, the first is the one opened: a.wav has 1000 samples, b.wav has 2000.
    EXPECT_EQ (file.lengthInSamples, 1000);
    // The buffer is filled up to whole engine blocks: 1000 samples need four blocks of 256, which
    // is 1024, and the last 24 are silence. lengthInSamples keeps the true length.
    EXPECT_EQ (file.samples.getNumSamples(), 1024);
    for (int i = 1000; i < 1024; ++i)
        ASSERT_EQ (file.samples.getSample (0, i), 0.0f);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 1);
    ASSERT_EQ (file.files.size(), 2u);

    // Loading again closes first: the snapshot still holds the values from before any file.
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, false);
    EXPECT_TRUE (file.loadFiles (fixture.player(), juce::StringArray (temp["b.wav"].getFullPathName()), false));
    // b.wav is in the list already, so loading it again adds no second entry. The single channel
    // shows that it has replaced the stereo a.wav.
    EXPECT_EQ (file.files.size(), 2u);
    EXPECT_EQ (file.numChannels, 1);

    fixture.processor->closeAudioFile();
    EXPECT_TRUE (file.isFileClosed());
    EXPECT_FALSE (file.isFileLoaded());
    EXPECT_EQ (file.samples.getNumSamples(), 0);
    // Closing drops the samples but keeps the list, so the files can still be chosen.
    EXPECT_EQ (file.files.size(), 2u);
    EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));
    // The false set while a.wav was open is discarded. Had the second load taken a new snapshot
    // without closing first, false would come back here.
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_STATS));
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 0);
}

namespace
{
struct AppearanceCounter : LoudnessListener
{
    void refreshAppearance() override { ++count; }
    int count = 0;
};

// Starts an engine reset in the middle of a file task, as a host's program change in the task's modal loop would.
struct ResetDuringTask : LoudnessListener
{
    explicit ResetDuringTask (LoudnessAudioProcessor& p) : processor (p) {}
    // Runs inside the state change itself, while the load or optimisation that caused it is still
    // under way. That is what places the reset in the middle of the task.
    void optimizationStateChanged (std::int32_t, std::int32_t to) override
    {
        if (to == phase)
        {
            processor.resetBegan (true, true, false);
            ++fired;
        }
    }
    LoudnessAudioProcessor& processor;
    // The state whose arrival sets off the reset. The default is reached by a plain load; the test
    // switches to RUNNING to hit an optimisation instead.
    std::int32_t phase = LOUDNESS_OPTIMIZATION_ANALYZING;
    int fired = 0;
};
} // namespace

TEST (AudioFileLoad, ResetsCloseNowOrAfterTheTask)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["a.wav"], makeTone (2, 4800, 48000.0), 48000.0));

    Fixture fixture;
    auto& file = fixture.file();
    auto& engine = fixture.engine();

    AppearanceCounter counter;
    engine.addListener (&counter);
    fixture.processor->closeAudioFile(); // nothing loaded: nobody is told
    EXPECT_EQ (counter.count, 0);
    // The counter is declared after the fixture and so is destroyed before it. It has to be taken
    // off the engine while both still exist.
    engine.removeListener (&counter);

    fixture.processor->loadAudioFiles (juce::StringArray (temp["a.wav"].getFullPathName()));
    ASSERT_TRUE (file.isFileLoaded());
    // No task is running at this point, so the file must be closed by the time reset returns.
    engine.reset (false, false, true);
    EXPECT_TRUE (file.isFileClosed());

    // Inside a task the close waits for the task's end, and never deadlocks on the file mutex.
    ResetDuringTask reset (*fixture.processor);
    engine.addListener (&reset);
    fixture.processor->loadAudioFiles (juce::StringArray (temp["a.wav"].getFullPathName()));
    // One firing proves that the reset really happened during the load. Without this check, a load
    // that simply failed would also leave the file closed and pass.
    EXPECT_EQ (reset.fired, 1);
    EXPECT_TRUE (file.isFileClosed());

    // From here the analysing phase passes untouched and only the start of the optimisation
    // triggers the reset. The counter is not cleared, so the second firing brings it to 2.
    reset.phase = LOUDNESS_OPTIMIZATION_RUNNING;
    fixture.processor->loadAndOptimize (temp["a.wav"].getFullPathName());
    EXPECT_EQ (reset.fired, 2);
    EXPECT_TRUE (file.isFileClosed());
    engine.removeListener (&reset);
}

TEST (AudioFileLoad, PlaybackChannelSetCompatibility)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["mono.wav"], makeTone (1, 4800, 48000.0), 48000.0));

    Fixture fixture;
    // With no file loaded there is no layout to compare with, so even plain stereo is not
    // compatible.
    EXPECT_FALSE (fixture.processor->isPlaybackChannelSetCompatible (juce::AudioChannelSet::stereo()));

    fixture.processor->loadAudioFiles (juce::StringArray (temp["mono.wav"].getFullPathName()));
    ASSERT_TRUE (fixture.file().isFileLoaded());

    // Played on the host's stereo bus.
    ASSERT_TRUE (fixture.file().getPlaybackChannelSet (fixture.player()).has_value());
    // The two queries differ: the mono file matches a mono set, and it can also be played in a
    // stereo one. A missing set matches nothing.
    EXPECT_TRUE (fixture.processor->isPlaybackChannelSetCompatible (juce::AudioChannelSet::mono()));
    EXPECT_TRUE (fixture.processor->canPlayInChannelSet (juce::AudioChannelSet::stereo()));
    EXPECT_FALSE (fixture.processor->isPlaybackChannelSetCompatible (std::nullopt));

    // Sets the state directly, to look at the answer given while a load is still going on. It is
    // put back to Loaded before the fixture is torn down.
    fixture.file().setState (AudioFileState::Loading);
    EXPECT_FALSE (fixture.processor->isPlaybackChannelSetCompatible (juce::AudioChannelSet::stereo()));
    fixture.file().setState (AudioFileState::Loaded);
}

// A WAV channel mask's bits above the format's 18 speakers name none: the loaded file and the
// channels the processor names take the layout of the mask's defined bits alone, as the file check
// measures it (stereo masked 0xC0000 is stereo, not a second LFE and a rear surround), and a mask
// naming no speaker at all gives the usual layout of the channel count, as a file without a mask has.
TEST (AudioFileLoad, MaskBitsWithoutADefinedSpeakerAreIgnored)
{
    TempFolder temp;
    const auto stereo = makeTone (2, 4800, 48000.0);
    const auto six = makeTone (6, 4800, 48000.0);
    // The layout expected for mask 0x40001. Bit 0 names the left speaker and bit 18 names none, so
    // the second channel is kept as a discrete channel without a place.
    juce::AudioChannelSet leftAndUnplaced;
    leftAndUnplaced.addChannel (juce::AudioChannelSet::left);
    leftAndUnplaced.addChannel (juce::AudioChannelSet::discreteChannel0);

    // 0xC0000 is bits 18 and 19 and 0x80000000 is bit 31, so neither names a speaker and the
    // channel count decides: two give stereo, six give 5.1. In 0xFFFC003F the low six bits name
    // the 5.1 speakers and bits 18 to 31 are ignored. The audio members are references, so both
    // tone buffers must outlive the table.
    const struct { const char* name; const juce::AudioBuffer<float>& audio; std::uint32_t mask; juce::AudioChannelSet layout; } cases[] {
        { "undefined.wav", stereo, 0xC0000, juce::AudioChannelSet::stereo() },
        { "top.wav", stereo, 0x80000000, juce::AudioChannelSet::stereo() },
        { "defined.wav", stereo, 0x3, juce::AudioChannelSet::stereo() },
        { "left.wav", stereo, 0x40001, leftAndUnplaced },
        { "stems.wav", six, 0xC0000, juce::AudioChannelSet::create5point1() },
        { "zero.wav", six, 0, juce::AudioChannelSet::create5point1() },
        { "surround.wav", six, 0xFFFC003F, juce::AudioChannelSet::create5point1() },
    };

    // Keeps the announced layouts in order, because the test cares about which came first and not
    // only about the last one.
    struct SetsSeen : LoudnessListener
    {
        void channelSetChanged (std::optional<juce::AudioChannelSet> set) override { seen.push_back (set); }
        std::vector<std::optional<juce::AudioChannelSet>> seen;
    } sets;

    const auto describe = [] (const juce::AudioChannelSet& set)
    {
        juce::StringArray names;
        for (const auto type : set.getChannelTypes())
            names.add (juce::AudioChannelSet::getChannelTypeName (type));
        return names.joinIntoString (", ");
    };

    Fixture fixture;
    fixture.engine().addListener (&sets);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = hostileaudio::extensibleWav (c.audio, 48000, c.mask);
        ASSERT_TRUE (temp[c.name].replaceWithData (bytes.getData(), bytes.getSize()));
        fixture.processor->loadAudioFiles (juce::StringArray (temp[c.name].getFullPathName()));

        auto& file = fixture.file();
        ASSERT_TRUE (file.isFileLoaded()) << file.getLastStatus();
        ASSERT_TRUE (file.channelLayout.has_value());
        EXPECT_EQ (*file.channelLayout, c.layout) << file.channelLayout->getDescription();
        // The file is measured with it while it loads.
        ASSERT_FALSE (sets.seen.empty());
        // The first set announced must already be the right one; a wrong layout corrected later in
        // the load would fail here.
        EXPECT_EQ (sets.seen.front(), std::optional (c.layout));
        std::cout << c.name << ": " << describe (*file.channelLayout) << "\n";
        // Emptied so that the front entry in the next round belongs to that round's file.
        sets.seen.clear();
    }

    fixture.engine().removeListener (&sets);
}

namespace
{
/** Loads a file with the address space limited; exits 0 when the load ended closed with a memory message. */
[[noreturn]] void loadWithLittleMemory (const juce::File& file, rlim_t bytes)
{
    rlimit limit {};
    // Lowering the hard limit as well cannot be undone by an ordinary process. This function is
    // therefore only fit for a child process that ends with it, as the death test arranges.
    limit.rlim_cur = limit.rlim_max = bytes;
    ::setrlimit (RLIMIT_AS, &limit);
    Fixture fixture;
    fixture.processor->loadAudioFiles (juce::StringArray (file.getFullPathName()));
    const auto status = fixture.file().getLastStatus();
    // The death test matches its pattern against what the child writes to stderr, so the status
    // has to be printed there before the exit.
    std::fprintf (stderr, "status: %s\n", status.toRawUTF8());
    // Leaves at once, without running destructors or exit handlers in a process that is short of
    // memory. The code is 0 only if the file is closed and the message is the one about memory.
    std::_Exit (fixture.file().isFileClosed() && status.startsWith ("Error: Not enough memory") ? 0 : 1);
}
} // namespace

TEST (AudioFileLoadDeathTest, OutOfMemoryIsReportedNotThrown)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
#endif
    // 64 channels for one second: the analysis alone asked for about 90 MB a channel.
    TempFolder temp;
    // The file itself is small: 64 channels of 48000 samples at two bytes are about 6 MB, far
    // below the limit. The shortage has to come from what loading and analysing need on top.
    ASSERT_TRUE (writeWav (temp["wide.wav"], makeTone (64, 48000, 48000.0), 48000.0, 16));
    // In this style the child starts the test program anew and runs this test again up to the
    // EXPECT_EXIT, instead of carrying on from a fork of a process that may have other threads.
    // The folder and the WAV are therefore made again in the child.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // 1536 << 20 is 1.5 GiB. The pattern accepts either verb, since the allocation that fails
    // first may belong to the loading or to the analysis.
    EXPECT_EXIT (loadWithLittleMemory (temp["wide.wav"], rlim_t { 1536 } << 20), testing::ExitedWithCode (0),
                 "status: Error: Not enough memory to (load|analyse) wide.wav");
}

TEST (AudioFileLoad, HostileFilesAreRefusedByName)
{
    namespace ha = hostileaudio;
    TempFolder temp;

    // Takes its block by value, so the whole original stays available to the other cases, and
    // keeps the first half, header included.
    const auto cut = [] (juce::MemoryBlock data) { data.setSize (data.getSize() / 2); return data; };
    juce::MemoryBlock wav16, aiff16;
    {
        juce::WavAudioFormat wav;
        juce::AiffAudioFormat aiff;
        ASSERT_TRUE (writeFile (wav, temp["w.wav"], makeTone (2, 48000, 48000.0), 48000.0, 16));
        ASSERT_TRUE (writeFile (aiff, temp["a.aiff"], makeTone (2, 48000, 48000.0), 48000.0, 16));
        ASSERT_TRUE (temp["w.wav"].loadFileAsData (wav16));
        ASSERT_TRUE (temp["a.aiff"].loadFileAsData (aiff16));
    }
    const auto flac = ha::flac (2, 48000);

    // The third member is only a fragment of the expected status. claims2gb.wav holds 4800 stereo
    // 16-bit frames, 19200 bytes, against an announced size of 0x7FFFFFF0, nearly 2 GiB. With 65
    // channels, wide.wav is one past the largest supported count.
    const struct { const char* name; juce::MemoryBlock data; const char* status; } cases[] {
        // Cut short: the reader would give silence for the rest.
        { "cut.wav", cut (wav16), "the file is damaged: it holds less audio than its header announces" },
        { "cut.aiff", cut (aiff16), "the file is damaged: it holds less audio than its header announces" },
        { "cut.flac", cut (flac), "the file is damaged: it holds less audio than its header announces" },
        { "claims2gb.wav", ha::wav (2, 16, 4800, 1, 0x7FFFFFF0), "the file is damaged: it holds less audio than its header announces" },
        { "8ch.flac", ha::patchFlacHeader (flac, 8, 0, 0), "its FLAC header says 8 channels, its audio frames hold 2" },
        { "short.flac", ha::patchFlacHeader (flac, 0, 0, 1000), "its FLAC header says 1000 samples, its audio frames hold 48000" },
        { "pcm12.wav", ha::wav (1, 12, 4800), "12-bit PCM, which cannot be read" },
        { "ffff.aiff", ha::aiff (0xFFFF, 1, 100), "the file declares 65535 channels; 1 to 64 are supported" },
        { "wide.wav", ha::wav (65, 16, 100), "the file declares 65 channels" },
    };

    Fixture fixture;
    auto& file = fixture.file();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (temp[c.name].replaceWithData (c.data.getData(), c.data.getSize()));
        fixture.processor->loadAudioFiles (juce::StringArray (temp[c.name].getFullPathName()));
        EXPECT_TRUE (file.isFileClosed());
        EXPECT_EQ (file.numChannels, 0);
        EXPECT_TRUE (file.getLastStatus().startsWith ("Error: Failed to read file (")) << file.getLastStatus();
        EXPECT_TRUE (file.getLastStatus().contains (c.status)) << file.getLastStatus();
    }

    // A pipe nobody writes to is refused at once instead of blocking the load for ever.
    ASSERT_TRUE (ha::makeFifo (temp["pipe.wav"]));
    fixture.processor->loadAudioFiles (juce::StringArray (temp["pipe.wav"].getFullPathName()));
    // The full text is compared, which shows that the file was turned away for its kind and not
    // for unreadable contents.
    EXPECT_EQ (file.getLastStatus(), "Error: Failed to read file (it is not a regular file (a folder, pipe or device); choose an audio file)");

    // A valid FLAC file under a WAV name is read for what it is.
    ASSERT_TRUE (temp["flac.wav"].replaceWithData (flac.getData(), flac.getSize()));
    fixture.processor->loadAudioFiles (juce::StringArray (temp["flac.wav"].getFullPathName()));
    EXPECT_TRUE (file.isFileLoaded()) << file.getLastStatus();
    EXPECT_EQ (file.lengthInSamples, 48000);
}

// Damage may leave a file readable, so two outcomes pass: a load whose samples are all finite, or
// a closed file with an error status. A crash, a hang or a half-open state does not.
TEST (AudioFileLoad, DamagedFilesLoadWholeOrSayWhatFailed)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto tone = makeTone (2, 9000, 44100.0);
    ASSERT_TRUE (writeFile (wav, temp["o.wav"], tone, 44100.0, 24));
    ASSERT_TRUE (writeFile (aiff, temp["o.aiff"], tone, 44100.0, 16));
    ASSERT_TRUE (writeFile (flac, temp["o.flac"], tone, 44100.0, 16));

    // Bounded for CI; a longer hunt sets ZYV_DAMAGE_TRIALS.
    const auto trials = std::getenv ("ZYV_DAMAGE_TRIALS") != nullptr ? std::atoi (std::getenv ("ZYV_DAMAGE_TRIALS")) : 16;
    // The fixed seed makes the damage repeatable. One generator serves all three files in turn, so
    // a different number of trials also changes the damage done to the AIFF and FLAC files.
    std::mt19937 rng (47);
    Fixture fixture;
    auto& file = fixture.file();

    for (const char* name : { "o.wav", "o.aiff", "o.flac" })
    {
        juce::MemoryBlock original;
        ASSERT_TRUE (temp[name].loadFileAsData (original));
        // The damaged copy keeps its format's extension, so it is offered to the loader under the
        // name its original would have.
        const auto extension = juce::File (name).getFileExtension();

        for (int trial = 0; trial < trials; ++trial)
        {
            SCOPED_TRACE (testing::Message() << name << " trial " << trial);
            juce::MemoryBlock damaged (original);
            // Points into the block's own storage, which setSize may move, so the bit flips have
            // to come before the cut.
            auto* bytes = static_cast<std::uint8_t*> (damaged.getData());

            // Bit flips, mostly in the header where lengths, channel counts and rates live;
            // a cut every third trial.
            for (int k = 0; k < 1 + trial % 5; ++k)
            {
                // Every fourth trial spreads its flips over the whole file; the others stay within
                // the first 64 bytes. Trial 7 makes 1 + 7 % 5 = 3 flips near the start and no cut,
                // while trial 8 makes 4 anywhere and is then cut.
                const auto span = trial % 4 == 0 ? damaged.getSize() : std::min<std::size_t> (64, damaged.getSize());
                bytes[rng() % span] ^= static_cast<std::uint8_t> (1u << (rng() % 8));
            }

            // The new length runs from 0 to one byte less than before, so an empty file is among
            // the possible results.
            if (trial % 3 == 2)
                damaged.setSize (rng() % damaged.getSize());

            const auto target = temp["damaged" + extension];
            ASSERT_TRUE (target.replaceWithData (damaged.getData(), damaged.getSize()));
            fixture.processor->loadAudioFiles (juce::StringArray (target.getFullPathName()));

            if (file.isFileLoaded())
            {
                // Runs over the file's own length, without the padding. The assertion ends the
                // test at the first bad sample instead of reporting thousands.
                for (int ch = 0; ch < file.samples.getNumChannels(); ++ch)
                    for (int i = 0; i < file.lengthInSamples; ++i)
                        ASSERT_TRUE (std::isfinite (file.samples.getSample (ch, i)));
            }
            else
            {
                EXPECT_TRUE (file.isFileClosed());
                EXPECT_TRUE (file.getLastStatus().startsWith ("Error: ")) << file.getLastStatus();
                EXPECT_TRUE (file.getLastStatus().contains ("damaged")) << file.getLastStatus();
            }
        }
    }
}

TEST (AudioFileLoad, DamagedCompressedFilesSayWhatFailed)
{
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["t.wav"], makeTone (2, 48000 * 2, 48000.0), 48000.0));
    if (! convertWithFfmpeg (temp["t.wav"], temp["t.mp3"], "libmp3lame") || ! convertWithFfmpeg (temp["t.wav"], temp["t.opus"], "libopus"))
        GTEST_SKIP() << "ffmpeg with libmp3lame and libopus is needed for the MP3 and Opus fixtures";

    Fixture fixture;
    auto& file = fixture.file();
    // Fixed for the same reason as in the test above, and likewise shared: the Opus trials
    // continue the sequence where the MP3 trials left it.
    std::mt19937 rng (46);

    for (const char* name : { "t.mp3", "t.opus" })
    {
        juce::MemoryBlock original;
        ASSERT_TRUE (temp[name].loadFileAsData (original));

        for (int trial = 0; trial < 6; ++trial)
        {
            SCOPED_TRACE (testing::Message() << name << " trial " << trial);
            juce::MemoryBlock damaged (original);
            // The eight bytes overwritten below lie between offset 200 and the end, leaving the
            // start of the file alone. This needs an encoded file of more than 200 bytes, which
            // two seconds of audio give; otherwise the unsigned subtraction would yield zero or
            // wrap round.
            auto* bytes = static_cast<std::uint8_t*> (damaged.getData());

            // Runs of noise past the headers, or a cut.
            for (int k = 0; k < 8; ++k)
                bytes[200 + rng() % (damaged.getSize() - 200)] = static_cast<std::uint8_t> (rng());
            // Odd trials keep half the file plus 0 to 99 bytes, so the cut falls at varying points
            // within a compressed frame.
            if (trial % 2 == 1)
                damaged.setSize (damaged.getSize() / 2 + rng() % 100);

            const auto target = temp["damaged" + juce::File (name).getFileExtension()];
            ASSERT_TRUE (target.replaceWithData (damaged.getData(), damaged.getSize()));
            fixture.processor->loadAudioFiles (juce::StringArray (target.getFullPathName()));

            // Decoders of these formats can often carry on past a bad frame, so a successful load
            // is accepted without further checks and only a refusal is examined.
            if (! file.isFileLoaded())
            {
                EXPECT_TRUE (file.isFileClosed());
                EXPECT_TRUE (file.getLastStatus().startsWith ("Error: ")) << file.getLastStatus();
                EXPECT_TRUE (file.getLastStatus().contains ("damaged")) << file.getLastStatus();
            }
        }
    }
}

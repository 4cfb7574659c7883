// Measuring finished files: values, every failure text, the changed-file guard and bad input.

#include "FileCheckTestSupport.h"

#include "zyv_common/audiofile/PluginAudioInput.h"
#include "../support/HostileAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <thread>

using namespace filechecktest;

// Exact equality is meant here: both containers must decode to identical samples, so nothing but
// the container could change a value. It also demands that every metric is defined, since a NaN
// never equals itself.
TEST (FileCheckMeasure, WavAndFlacOfTheSameSamplesGiveEqualValues)
{
    TempFolder temp;
    // That makes 240123 frames. Five seconds is long enough for every metric, including the
    // loudness range, which needs 3 seconds, and the odd 123 samples leave a partly filled last
    // block.
    const auto samples = tone (2, 48000 * 5 + 123, 48000.0, 0.3);
    ASSERT_TRUE (writeFileCheckFixture (temp / "a.wav", samples, 48000, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "a.flac", samples, 48000, true));

    const auto wav = Check::measure (temp / "a.wav");
    const auto flac = Check::measure (temp / "a.flac");
    ASSERT_EQ (wav.state, Check::ScanState::Complete) << wav.note;
    ASSERT_EQ (flac.state, Check::ScanState::Complete) << flac.note;
    EXPECT_EQ (wav.frames, flac.frames);
    EXPECT_EQ (wav.layout, "Stereo");

    for (int m = 0; m < Check::metricCount; ++m)
        EXPECT_EQ (wav.values[static_cast<std::size_t> (m)], flac.values[static_cast<std::size_t> (m)]) << Check::metricName (m);

    // A stereo sine near 1 kHz reads its peak level in LUFS, as a -23 dBFS tone reads -23 LUFS.
    EXPECT_NEAR (wav.values[Check::Rms], 20.0 * std::log10 (0.3 / std::sqrt (2.0)), 0.001);
    // 20 * log10 (0.3) is about -10.46 dB, and the RMS above is 3.01 dB lower, about -13.47,
    // because a sine's RMS is its peak divided by the square root of 2.
    EXPECT_NEAR (wav.values[Check::SamplePeak], 20.0 * std::log10 (0.3), 0.001);
    // The two channels' powers add up, which wins back the 3.01 dB between RMS and peak, so -10.46
    // is expected again. The tolerance is wider than for the peak because the loudness filter's
    // gain depends on the tone's frequency.
    EXPECT_NEAR (wav.values[Check::Integrated], 20.0 * std::log10 (0.3), 0.1);
}

TEST (FileCheckMeasure, ValidFlacOfEverySupportedLayoutCompletes)
{
    TempFolder temp;

    // FLAC carries one to eight channels; lengths around the encoder's 4096-sample frames.
    for (int channels = 1; channels <= 8; ++channels)
    {
        // One sample, then one below, at and one above a whole frame, where 4097 leaves a last
        // frame of a single sample. 48007 ends in a partial frame of 2951 samples, while 24576 is
        // exactly six frames with no remainder.
        for (const int frames : { 1, 4095, 4096, 4097, 48000 + 7, 8192 * 3 })
        {
            const auto file = temp / ("f" + juce::String (channels) + "-" + juce::String (frames) + ".flac");
            ASSERT_TRUE (writeFileCheckFixture (file, tone (channels, frames, 48000.0, 0.5), 48000, true));

            // A file of one sample must complete too. A metric that needs more audio than the file
            // holds is left undefined in the result and does not turn the scan into a failure.
            const auto result = Check::measure (file);
            EXPECT_EQ (result.state, Check::ScanState::Complete) << channels << " ch, " << frames << ": " << result.note;
            EXPECT_EQ (result.frames, frames);
            EXPECT_EQ (result.channels, channels);
        }
    }
}

// The files are prepared first, then one table pairs each name with its exact note. An empty note
// means that the file must complete; any other note means that it must fail with no value left in
// the result.
TEST (FileCheckMeasure, FailureTexts)
{
    TempFolder temp;
    const auto samples = tone (1, 48000, 48000.0);

    ASSERT_TRUE (writeFileCheckFixture (temp / "ok.wav", samples, 48000, false));
    juce::MemoryBlock data;
    ASSERT_TRUE ((temp / "ok.wav").loadFileAsData (data));
    // The header is intact and still announces 48000 samples, so the file opens normally and the
    // loss shows only when decoding runs out of data.
    ASSERT_TRUE ((temp / "half.wav").replaceWithData (data.getData(), data.getSize() / 2));

    // Loading appends to a block: take a fresh one.
    ASSERT_TRUE (writeFileCheckFixture (temp / "ok.flac", samples, 48000, true));
    juce::MemoryBlock flacData;
    ASSERT_TRUE ((temp / "ok.flac").loadFileAsData (flacData));
    ASSERT_TRUE ((temp / "half.flac").replaceWithData (flacData.getData(), flacData.getSize() / 2));
    // A single missing byte must be noticed. It belongs to the checksum that closes the last FLAC
    // frame, so every frame before it still decodes and only the very end gives the damage away.
    ASSERT_TRUE ((temp / "short.flac").replaceWithData (flacData.getData(), flacData.getSize() - 1));

    ASSERT_TRUE ((temp / "text.wav").replaceWithText ("Not audio"));
    ASSERT_TRUE ((temp / "empty.flac").create());
    // The content is not audio either, yet the expected text speaks of the name's extension. The
    // extension therefore has to be judged before the content.
    ASSERT_TRUE ((temp / "ok.aiff").replaceWithText ("x"));
    // The folder carries a supported extension so that the name passes and the answer has to come
    // from the check for a regular file.
    ASSERT_TRUE ((temp / "folder.wav").createDirectory());

    // Both limits are inclusive: one hertz outside either end is refused, and 8000 and 384000
    // themselves complete. At 384000 Hz the 8000 samples last only about 21 ms, which still counts
    // as a complete measurement.
    ASSERT_TRUE (writeFileCheckFixture (temp / "7999.wav", tone (1, 8000, 7999.0), 7999, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "384001.wav", tone (1, 8000, 384001.0), 384001, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "8000.wav", tone (1, 8000, 8000.0), 8000, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "384000.wav", tone (1, 8000, 384000.0), 384000, false));
    // This has a valid header with no samples after it, unlike empty.flac, which has no bytes at
    // all. The two get different texts.
    ASSERT_TRUE (writeFileCheckFixture (temp / "none.wav", juce::AudioBuffer<float> (1, 0), 48000, false));

    // Each text says what is wrong with the file and what is supported.
    const auto hostile = [&temp] (const char* name, const juce::MemoryBlock& bytes)
    {
        EXPECT_TRUE ((temp / name).replaceWithData (bytes.getData(), bytes.getSize()));
    };
    // The last argument is the declared sample rate. The largest 32-bit value must be reported as
    // 4294967295; passing it through a signed 32-bit number would print -1.
    hostile ("rate0.wav", hostileaudio::wav (1, 16, 100, 1, -1, 0));
    hostile ("rate-max.wav", hostileaudio::wav (1, 16, 100, 1, -1, 0xFFFFFFFFu));
    hostile ("channels0.wav", hostileaudio::wav (0, 16, 100));
    // The fourth argument is the WAVE format tag: 3 is float, 6 is A-law and 7 is mu-law. The tag
    // and the bit depth together decide the text, as float itself is readable at 32 bits but not
    // at 64.
    hostile ("double.wav", hostileaudio::wav (1, 64, 100, 3));
    hostile ("alaw.wav", hostileaudio::wav (1, 8, 100, 6));
    hostile ("mulaw.wav", hostileaudio::wav (1, 8, 100, 7));
    {
        // A Sony Wave64 header: its own GUIDs in place of RIFF and WAVE.
        const std::uint8_t w64[] { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00,
                                   0x80, 0, 0, 0, 0, 0, 0, 0, 'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11 };
        hostile ("sony.wav", juce::MemoryBlock (w64, sizeof (w64)));
    }
    // The name comes to 304 bytes, over the limit of 255, so no such file can be created and none
    // is written. The expected text is built from the real path because its byte count depends on
    // where the temporary folder lies.
    const auto longName = juce::String::repeatedString ("a", 300) + ".wav";
    const auto supported = juce::String (" Supported files: WAV and FLAC.");
    const auto pcm = juce::String ("; WAV files of 8- to 32-bit PCM or 32-bit float are read.");

    // The wording is compared in full, including whether the sentence on supported files follows.
    // 7999.wav and rate0.wav get the same kind of rate text, but only the second ends with that
    // sentence, so a change that merges the two cases shows up here.
    const std::pair<juce::String, juce::String> cases[] {
        { "half.wav", "Audio decoding failed; partial measurements were discarded." },
        { "half.flac", "Audio decoding failed; partial measurements were discarded." },
        { "short.flac", "Audio decoding failed; partial measurements were discarded." },
        { "text.wav", "No supported audio format reads it." + supported },
        { "empty.flac", "The file is empty." + supported },
        { "missing.wav", "The file does not exist. Check its path." },
        { "folder.wav", "It is not a regular file (a folder, pipe or device); choose an audio file." },
        { "ok.aiff", "The file's name ends in \".aiff\"; supported files: WAV (.wav) and FLAC (.flac)." },
        { "7999.wav", "The file declares a sample rate of 7999 Hz; whole rates from 8 to 384 kHz are supported." },
        { "384001.wav", "The file declares a sample rate of 384001 Hz; whole rates from 8 to 384 kHz are supported." },
        { "none.wav", "The file holds no audio: its header announces 0 samples." },
        { "rate0.wav", "The file declares a sample rate of 0 Hz; whole rates from 8 to 384 kHz are supported." + supported },
        { "rate-max.wav", "The file declares a sample rate of 4294967295 Hz; whole rates from 8 to 384 kHz are supported." + supported },
        { "channels0.wav", "The file declares 0 channels; 1 to 64 are supported." + supported },
        { "double.wav", "The file holds 64-bit float audio, which cannot be read" + pcm + supported },
        { "alaw.wav", "The file holds A-law audio, which cannot be read" + pcm + supported },
        { "mulaw.wav", "The file holds mu-law audio, which cannot be read" + pcm + supported },
        { "sony.wav", "It is a Sony Wave64 (W64) file, which cannot be read." + supported },
        { longName, "Its path is longer than the system allows (" + juce::String ((temp / longName).getFullPathName().getNumBytesAsUTF8())
                        + " bytes; a name may have 255, a path 4095)." + supported },
        { "8000.wav", "" },
        { "384000.wav", "" },
        { "ok.flac", "" },
    };

    for (const auto& [name, note] : cases)
    {
        const auto result = Check::measure (temp / name);
        EXPECT_EQ (result.note, note) << name;
        EXPECT_EQ (result.state, note.isEmpty() ? Check::ScanState::Complete : Check::ScanState::Failed) << name;

        if (note.isNotEmpty())
        {
            // NaN marks a value that was not measured. It has to be tested with isnan, since
            // comparing against NaN is false even for NaN itself.
            for (const auto v : result.values)
                EXPECT_TRUE (std::isnan (v)) << name;
        }
    }

    // What the reader reported stays in a failed result.
    const auto half = Check::measure (temp / "half.wav");
    // The frame count is the one the header declares, not the number decoded: only half of the
    // bytes are there, yet 48000 is reported.
    EXPECT_EQ (half.frames, 48000);
    EXPECT_EQ (half.sampleRate, 48000.0);
    EXPECT_EQ (half.channels, 1);
}

TEST (FileCheckMeasure, NonFiniteSampleFails)
{
    TempFolder temp;
    auto samples = tone (2, 10000, 48000.0);
    // The bad sample sits in the second channel and late in the file. With blocks of 4096 samples,
    // index 9000 falls in the third block, so two clean blocks have already been measured and must
    // be discarded.
    samples.setSample (1, 9000, std::numeric_limits<float>::quiet_NaN());

    // 24-bit files cannot hold NaN: write 32-bit float.
    const auto file = temp / "nan.wav";
    juce::WavAudioFormat wav;
    {
        // The writer takes ownership of the stream, and the inner scope destroys it before the
        // measurement. Without that, buffered samples and the final header lengths might not have
        // reached the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
    }

    const auto result = Check::measure (file);
    EXPECT_EQ (result.state, Check::ScanState::Failed);
    EXPECT_EQ (result.note, "Audio contains a non-finite sample.");
    EXPECT_EQ (result.layout, "Stereo");
}

// Each change happens in the middle of a scan and keeps the file's size, so the size alone cannot
// reveal it. The second and third changes do not alter the content either: the guard has to notice
// a new file or a new modification time.
TEST (FileCheckMeasure, FileChangedDuringTheScanFails)
{
    TempFolder temp;
    const auto file = temp / "changing.wav";
    const auto samples = tone (1, 48000 * 2, 48000.0);
    ASSERT_TRUE (writeFileCheckFixture (file, samples, 48000, false));

    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));

    // Same size, same second: rewritten in place, then replaced by a new file.
    const std::function<void()> changes[] {
        // Opening an existing file for output keeps its content and starts at the end, so the
        // position must be moved back to overwrite one byte. Without the move, the byte would be
        // appended and the size would change.
        [&] { juce::FileOutputStream out (file); out.setPosition (100); out.writeByte (1); },
        [&] { ASSERT_TRUE (file.replaceWithData (original.getData(), original.getSize())); },
        [&] { file.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)); },
    };

    for (const auto& change : changes)
    {
        // Every round starts from a fresh copy, because the previous change left its mark on the
        // file.
        ASSERT_TRUE (file.replaceWithData (original.getData(), original.getSize()));
        int calls = 0;
        // The first report comes before any audio is read and the second after the first block.
        // The change therefore lands when the scan has begun and, with 96000 samples in blocks of
        // 4096, has 23 of its 24 blocks still to go.
        const auto result = Check::measure (file, [&] (double) { if (++calls == 2) change(); return true; });
        EXPECT_EQ (result.state, Check::ScanState::Failed);
        EXPECT_EQ (result.note, "The file changed while it was being measured. Recheck the finished file.");
        EXPECT_TRUE (std::isnan (result.values[Check::Rms]));
    }

    // The file is still the one whose time was set back an hour. An old modification time is no
    // failure in itself; only a difference between the start and the end of a scan is.
    EXPECT_EQ (Check::measure (file).state, Check::ScanState::Complete);
}

TEST (FileCheckMeasure, ProgressAndCancelling)
{
    TempFolder temp;
    const auto file = temp / "p.wav";
    // 12293 samples make three full blocks and a last one of 5 samples, so the short block must be
    // reported as well.
    ASSERT_TRUE (writeFileCheckFixture (file, tone (1, 4096 * 3 + 5, 48000.0), 48000, false));

    std::vector<double> reports;
    const auto result = Check::measure (file, [&] (double f) { reports.push_back (f); return true; });
    ASSERT_EQ (result.state, Check::ScanState::Complete);
    // This has to stop the test on failure, because front and back may not be called on an empty
    // vector.
    ASSERT_EQ (reports.size(), 6u);   // start, four blocks, end
    EXPECT_EQ (reports.front(), 0.0);
    EXPECT_EQ (reports.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));

    // The callback returns false on call number cancelAt: at the very start, after the first
    // block, and at the final report. Even a refusal of the last report, when all audio has been
    // read, gives a cancelled result without values.
    for (const int cancelAt : { 1, 2, 6 })
    {
        int calls = 0;
        const auto cancelled = Check::measure (file, [&] (double) { return ++calls < cancelAt; });
        EXPECT_EQ (cancelled.state, Check::ScanState::Cancelled) << cancelAt;
        EXPECT_EQ (cancelled.note, "Cancelled");
        EXPECT_TRUE (std::isnan (cancelled.values[Check::TruePeak]));
    }
}

TEST (FileCheckMeasure, SilenceShortFilesAndLfe)
{
    TempFolder temp;
    // Four seconds is longer than the loudness metrics need, so the NaN results below come from
    // the silence and not from a short file.
    juce::AudioBuffer<float> silence (2, 48000 * 4);
    silence.clear();
    ASSERT_TRUE (writeFileCheckFixture (temp / "silence.flac", silence, 48000, true));
    const auto silent = Check::measure (temp / "silence.flac");
    ASSERT_EQ (silent.state, Check::ScanState::Complete);
    // Levels and loudness treat silence differently. The level of zero is minus infinity, a real
    // reading, whereas the gated loudness finds no block above its threshold and so has nothing to
    // average, which gives NaN.
    EXPECT_EQ (silent.values[Check::Rms], -INFINITY);
    EXPECT_EQ (silent.values[Check::SamplePeak], -INFINITY);
    EXPECT_EQ (silent.values[Check::TruePeak], -INFINITY);
    EXPECT_TRUE (std::isnan (silent.values[Check::Integrated]));
    EXPECT_TRUE (std::isnan (silent.values[Check::Lra]));

    // Below 3 seconds there is no loudness range; the integrated loudness needs 400 ms.
    ASSERT_TRUE (writeFileCheckFixture (temp / "short.wav", tone (2, static_cast<int> (2.9 * 48000), 48000.0), 48000, false));
    // 2.9 seconds lies between the two minimum lengths, so the same file has an integrated
    // loudness but no loudness range.
    const auto shortResult = Check::measure (temp / "short.wav");
    EXPECT_TRUE (std::isfinite (shortResult.values[Check::Integrated]));
    EXPECT_TRUE (std::isnan (shortResult.values[Check::Lra]));

    // 300 * 48 samples are 300 ms at 48 kHz, less than one 400 ms block, so not even the
    // integrated loudness exists.
    ASSERT_TRUE (writeFileCheckFixture (temp / "tiny.wav", tone (2, 300 * 48, 48000.0), 48000, false));
    EXPECT_TRUE (std::isnan (Check::measure (temp / "tiny.wav").values[Check::Integrated]));
}

// The stream has three behaviours: before arm it tolerates short reads, after arm (true) any short
// read is a failure, and after arm (false) a short read is accepted but one that returns nothing
// is a failure.
TEST (FileCheckMeasure, CheckedStreamJudgesOnlyArmedReads)
{
    TempFolder temp;
    ASSERT_TRUE ((temp / "x.wav").replaceWithText ("0123456789"));
    char buffer[32] {};

    PluginCheckedInputStream strict (temp / "x.wav");
    EXPECT_EQ (strict.read (buffer, 32), 10);   // not armed: header parsing may read short
    EXPECT_FALSE (strict.hasFailed());
    // The first read consumed all 10 bytes, so the position goes back to the start. The next 4
    // bytes are delivered in full, and the request for 10 then finds only 6 left, which is the
    // failure.
    strict.setPosition (0);
    strict.arm (true);
    EXPECT_EQ (strict.read (buffer, 4), 4);
    EXPECT_FALSE (strict.hasFailed());
    EXPECT_EQ (strict.read (buffer, 10), 6);
    EXPECT_TRUE (strict.hasFailed());

    PluginCheckedInputStream decoder (temp / "x.wav");
    // Passing false does not switch the checking off; it selects the lenient rule for decoders.
    // Reaching the end is allowed once, and asking again after it means that the decoder wanted
    // data the file does not have.
    decoder.arm (false);
    EXPECT_EQ (decoder.read (buffer, 32), 10);  // a decoder reads ahead: short is fine
    EXPECT_FALSE (decoder.hasFailed());
    EXPECT_EQ (decoder.read (buffer, 32), 0);
    EXPECT_TRUE (decoder.hasFailed());
}

TEST (FileCheckMeasure, DamagedFilesNeverCrash)
{
    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "wav.wav", tone (2, 20000, 44100.0), 44100, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "flac.flac", tone (2, 20000, 44100.0), 44100, true));

    // The fixed seed makes every run damage the same bytes, so a failing trial number can be
    // reproduced. Both files draw from this one generator, so adding or removing a draw changes
    // all later trials.
    std::mt19937 rng (24);

    for (const char* name : { "wav.wav", "flac.flac" })
    {
        juce::MemoryBlock original;
        ASSERT_TRUE ((temp / name).loadFileAsData (original));
        // The damaged copy keeps its extension, since another one would be refused by name before
        // the damaged bytes were looked at.
        const auto extension = juce::File (name).getFileExtension();

        for (int trial = 0; trial < 60; ++trial)
        {
            juce::MemoryBlock damaged (original);
            auto* bytes = static_cast<std::uint8_t*> (damaged.getData());

            // Mostly the header, where lengths, channel counts and rates live.
            for (int k = 0; k < 1 + trial % 6; ++k)
            {
                // Every third trial may hit any byte of the file; the others stay within the first
                // 96 bytes. Each trial overwrites one to six positions, and the same position may
                // be drawn twice.
                const auto span = trial % 3 == 0 ? damaged.getSize() : std::min<std::size_t> (96, damaged.getSize());
                bytes[rng() % span] = static_cast<std::uint8_t> (rng());
            }

            // Every fourth trial also cuts the file to a random shorter length. This comes after
            // the byte changes because resizing may move the block and leave the bytes pointer
            // dangling.
            if (trial % 4 == 3)
                damaged.setSize (rng() % damaged.getSize());

            const auto file = temp / ("damaged" + extension);
            ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));
            const auto result = Check::measure (file);

            // Damage may leave a file readable, so both outcomes are accepted. The comparison is
            // phrased so that NaN and minus infinity pass and only an absurdly high reading fails.
            if (result.state == Check::ScanState::Complete)
            {
                for (const auto v : result.values)
                    EXPECT_FALSE (v > 1000.0) << name << " trial " << trial;
            }
            else
            {
                // Whatever stops the measurement, the result must carry a text to show.
                EXPECT_TRUE (result.note.isNotEmpty()) << name << " trial " << trial;
            }
        }
    }
}

TEST (FileCheckMeasure, FilesMeasureAtOnceOnSeveralThreads)
{
    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "a.wav", tone (2, 48000 * 4, 48000.0, 0.2), 48000, false));
    ASSERT_TRUE (writeFileCheckFixture (temp / "b.flac", tone (1, 48000 * 3, 44100.0, 0.1), 44100, true));
    // These single-threaded results are the reference that the parallel ones must match exactly.
    const auto a = Check::measure (temp / "a.wav");
    const auto b = Check::measure (temp / "b.flac");

    // The vector gets its full size before any thread starts, so each thread writes only its own
    // element and nothing is reallocated under it. The results are read after all threads have
    // been joined.
    std::vector<Check::Result> results (8);
    std::vector<std::thread> threads;

    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back ([&, i] { results[i] = Check::measure (temp / (i % 2 == 0 ? "a.wav" : "b.flac")); });

    for (auto& t : threads)
        t.join();

    for (std::size_t i = 0; i < results.size(); ++i)
        for (std::size_t m = 0; m < 5; ++m)
        {
            // Even indexes measured the WAV file and odd ones the FLAC file. NaN on both sides
            // counts as a match, which a plain comparison would reject.
            const double expected = (i % 2 == 0 ? a : b).values[m];
            EXPECT_TRUE (results[i].values[m] == expected || (std::isnan (expected) && std::isnan (results[i].values[m]))) << i << " " << m;
        }
}

TEST (FileCheckMeasure, HostileHeadersAreRefusedOrMeasuredTrue)
{
    namespace ha = hostileaudio;
    TempFolder temp;

    // One sound FLAC stream of 2 channels, 16 bits and 48000 samples serves as the base. The
    // patches below change only its header, and an argument of 0 leaves that field as it is, so
    // header and frames disagree in one respect at a time.
    const auto stereo = ha::flac (2, 48000);
    const auto write = [&temp] (const char* name, const juce::MemoryBlock& data)
    { ASSERT_TRUE ((temp / name).replaceWithData (data.getData(), data.getSize())); };

    // A frame of 1441 32-bit channels is wider than the framework reader's buffer: it spun for ever.
    write ("wide.wav", ha::wav (1441, 32, 4, 3));
    // 32767 channels in 262 KB: buffers per declared channel reached 21.5 GB.
    write ("huge.wav", ha::wav (32767, 16, 4));
    // The pair straddles the channel limit: 65 must be refused by its count, and 64 must still be
    // measured.
    write ("65.wav", ha::wav (65, 16, 4800));
    write ("64.wav", ha::wav (64, 16, 4800));
    // The framework reader turns these depths into digital silence.
    write ("pcm4.wav", ha::wav (2, 4, 4800));
    write ("pcm12.wav", ha::wav (1, 12, 4800));
    write ("pcm20.wav", ha::wav (2, 20, 4800));
    // 8-bit PCM is the supported neighbour of the refused depths and must complete.
    write ("pcm8.wav", ha::wav (1, 8, 4800));
    // FLAC stream headers that disagree with the frames.
    write ("8ch.flac", ha::patchFlacHeader (stereo, 8, 0, 0));
    write ("24bit.flac", ha::patchFlacHeader (stereo, 0, 24, 0));
    write ("shortheader.flac", ha::patchFlacHeader (stereo, 0, 0, 20000));
    write ("flac.wav", stereo);
    write ("real.flac", stereo);
    // Opening a pipe for reading normally waits until somebody writes to it, so the file type has
    // to be checked before the file is opened; otherwise this test would hang.
    ASSERT_TRUE (ha::makeFifo (temp / "pipe.wav"));
    // The link has an ordinary name but leads to a device that delivers zeros without end. The
    // type check has to look at the link's target, not at the link.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (temp / "zero.wav", true));

    const std::pair<const char*, const char*> cases[] {
        { "wide.wav", "The file declares 1441 channels; 1 to 64 are supported." },
        { "huge.wav", "The file declares 32767 channels; 1 to 64 are supported." },
        { "65.wav", "The file declares 65 channels; 1 to 64 are supported." },
        { "64.wav", "" },
        { "pcm4.wav", "The file holds 4-bit PCM, which cannot be read; convert it to 16, 24 or 32 bits." },
        { "pcm12.wav", "The file holds 12-bit PCM, which cannot be read; convert it to 16, 24 or 32 bits." },
        { "pcm20.wav", "The file holds 20-bit PCM, which cannot be read; convert it to 16, 24 or 32 bits." },
        { "pcm8.wav", "" },
        { "8ch.flac", "The file is damaged: its FLAC header says 8 channels, its audio frames hold 2." },
        { "24bit.flac", "The file is damaged: its FLAC header says 24 bits per sample, its audio frames hold 16." },
        { "shortheader.flac", "The file is damaged: its FLAC header says 20000 samples, its audio frames hold 48000." },
        { "flac.wav", "The file holds FLAC audio but is named .wav; rename it to .flac." },
        { "real.flac", "" },
        { "pipe.wav", "It is not a regular file (a folder, pipe or device); choose an audio file." },
        { "zero.wav", "It is not a regular file (a folder, pipe or device); choose an audio file." },
    };

    for (const auto& [name, note] : cases)
    {
        SCOPED_TRACE (name);
        const auto result = Check::measure (temp / name);
        EXPECT_EQ (result.note, note);
        EXPECT_EQ (result.state, *note == 0 ? Check::ScanState::Complete : Check::ScanState::Failed);
    }

    // Measured true: the 8-bit ramp is not silence, the FLAC frames are all read.
    EXPECT_GT (Check::measure (temp / "pcm8.wav").values[Check::SamplePeak], -40.0);
    EXPECT_EQ (Check::measure (temp / "real.flac").frames, 48000);
}

namespace
{
/** Measures a file with the address space limited to what the process has plus a megabyte; exits 0
    when the measurement failed with the memory text. */
[[noreturn]] void measureWithLittleMemory (const juce::File& file)
{
    // The first number in statm is the process's total size in memory pages. If it cannot be read,
    // the count stays 0 and the limit below becomes one megabyte in all.
    long pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }

    rlimit limit {};
    // Pages are counted as 4096 bytes: 50000 pages give 204800000 bytes, plus 1048576 of headroom.
    // Memory already mapped stays usable, and only growth beyond the headroom fails. The hard
    // limit is lowered too, which an ordinary process cannot undo, so this must run in a process
    // of its own.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t> (pages) * 4096 + (rlim_t { 1 } << 20);
    ::setrlimit (RLIMIT_AS, &limit);

    const auto result = Check::measure (file);
    // The note goes to standard error because that is the output a death test matches against its
    // pattern.
    std::fprintf (stderr, "note: %s\n", result.note.toRawUTF8());
    // Leaving at once skips destructors and exit handlers, which would otherwise run under the
    // tight memory limit, and it keeps the promise that this function does not return.
    std::_Exit (result.state == Check::ScanState::Failed ? 0 : 1);
}
} // namespace

TEST (FileCheckMeasureDeathTest, OutOfMemoryIsReportedAsSuch)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime reserves more address space than the limit leaves";
#endif
    // 64 channels: a few megabytes of meters, more than the room left.
    TempFolder temp;
    ASSERT_TRUE (writeFileCheckFixture (temp / "wide.wav", tone (64, 4800, 48000.0), 48000, false));
    // This style starts the test program afresh for the child instead of continuing from a forked
    // copy. The child runs this test from its beginning, so it creates its own folder and file
    // before it reaches the statement below.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The exit code says only that the measurement failed. The pattern makes sure that it failed
    // with the memory text and not for some other reason.
    EXPECT_EXIT (measureWithLittleMemory (temp / "wide.wav"), testing::ExitedWithCode (0),
                 "note: Not enough memory to measure this file. Close other programs and check it again.");
}

namespace
{
using hostileaudio::extensibleWav;

// An existing file of the same name is replaced, so callers may reuse a name once the earlier
// result has been returned. The check is an EXPECT because an ASSERT can only be used in functions
// that return nothing.
Check::Result measureBytes (const TempFolder& temp, const char* name, const juce::MemoryBlock& bytes)
{
    EXPECT_TRUE ((temp / name).replaceWithData (bytes.getData(), bytes.getSize()));
    return Check::measure (temp / name);
}
} // namespace

// A channel mask that names fewer speakers than the file has channels leaves no channel out: the file
// is measured by position and says so.
TEST (FileCheckMeasure, EveryChannelIsMeasuredWhateverTheMaskNames)
{
    TempFolder temp;
    const auto surround = tone (6, 48000 * 4, 48000.0, 0.1);
    const auto stereo = tone (2, 48000 * 4, 48000.0, 0.1);

    // The mask 0x3F has six bits set, one for each channel of 5.1. 0x3 names only the front pair,
    // so the second file holds the same audio with four channels that the mask leaves out.
    const auto full = measureBytes (temp, "full.wav", extensibleWav (surround, 48000, 0x3F));
    const auto lr = measureBytes (temp, "lr.wav", extensibleWav (surround, 48000, 0x3));
    const auto plain = measureBytes (temp, "plain.wav", extensibleWav (stereo, 48000, 0x3));
    const auto centre = measureBytes (temp, "centre.wav", extensibleWav (stereo, 48000, 0x4));
    const auto mono = measureBytes (temp, "mono.wav", extensibleWav (tone (1, 48000 * 4, 48000.0, 0.1), 48000, 0x4));

    for (const auto* r : { &full, &lr, &plain, &centre, &mono })
    {
        ASSERT_EQ (r->state, Check::ScanState::Complete) << r->file.getFileName() << ": " << r->note;
        EXPECT_TRUE (std::isfinite (r->values[Check::Integrated])) << r->file.getFileName();
    }

    const auto fiveOne = juce::AudioChannelSet::create5point1().getDescription();
    EXPECT_EQ (full.layout, fiveOne);
    EXPECT_EQ (lr.layout, fiveOne + " by channel position (the file's channel mask names 2 of 6 channels)");
    // With equal power in every channel, 5.1 sums to 1 + 1 + 1 + 1.41 + 1.41 = 5.82 without the
    // LFE. Counting only the two named channels would read 10 * log10 (2 / 5.82), about 4.6 LU too
    // low.
    EXPECT_DOUBLE_EQ (lr.values[Check::Integrated], full.values[Check::Integrated]);

    EXPECT_EQ (centre.layout, juce::AudioChannelSet::stereo().getDescription() + " by channel position (the file's channel mask names 1 of 2 channels)");
    // Dropping the unnamed channel would halve the power and read about 3 LU below the plain
    // stereo file.
    EXPECT_DOUBLE_EQ (centre.values[Check::Integrated], plain.values[Check::Integrated]);
}

// A mask that names no speaker (0, or only bits above the 18 the format defines) gives the usual
// layout of the channel count, as a file without a mask has: the same layout and the same loudness
// (5.1's LFE left out, its surrounds weighted 1.41), and the report says where the layout came from.
// A count without a usual layout weights every channel 1.0 either way.
TEST (FileCheckMeasure, AMaskNamingNoSpeakerReadsAsNoMask)
{
    TempFolder temp;
    const auto usual = [] (const char* name, int channels)
    {
        return juce::String (name) + " (the usual layout of " + juce::String (channels) + " channels: the file's channel mask names no speaker)";
    };
    const auto ignored = [] (const char* bits) { return juce::String (" (the channel mask's bits ") + bits + " name no defined speaker and are ignored)"; };
    const auto fiveOne = juce::AudioChannelSet::create5point1().getDescription();
    const auto sevenOne = juce::AudioChannelSet::create7point1SDDS().getDescription();
    const auto discrete = juce::String ("Discrete (10 channels without speaker positions; every channel weighted 1.0)");

    // The defined speakers are bits 0 to 17, so 0xC0000 (bits 18 and 19), 0xFFFC0000 (bits 18 to
    // 31) and 0x80000000 (bit 31) name none of them. Stereo with a mask of 0 carries no remark in
    // its layout, unlike the larger counts with a usual layout.
    const struct { int channels; std::uint32_t mask; juce::String layout, unmasked; } cases[] {
        { 6, 0, usual (fiveOne.toRawUTF8(), 6), fiveOne },
        { 6, 0xC0000, usual (fiveOne.toRawUTF8(), 6) + ignored ("0xC0000"), fiveOne },
        { 6, 0xFFFC0000, usual (fiveOne.toRawUTF8(), 6) + ignored ("0xFFFC0000"), fiveOne },
        { 8, 0, usual (sevenOne.toRawUTF8(), 8), sevenOne },
        { 3, 0x80000000, usual (juce::AudioChannelSet::createLCR().getDescription().toRawUTF8(), 3) + ignored ("0x80000000"),
          juce::AudioChannelSet::createLCR().getDescription() },
        { 10, 0, discrete, discrete },
        { 2, 0, juce::AudioChannelSet::stereo().getDescription(), juce::AudioChannelSet::stereo().getDescription() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, mask 0x" << juce::String::toHexString (static_cast<juce::int64> (c.mask)));
        // Louder in the later channels, so that each weight shows in the reading.
        auto audio = tone (c.channels, 48000 * 4, 48000.0, 0.05);
        // The gain grows from 1.0 by 0.25 per channel, so the sixth has 2.25. With equal channels,
        // giving the LFE's or a surround's weight to the wrong channel would leave the sum
        // unchanged and go unseen.
        for (int ch = 0; ch < c.channels; ++ch)
            audio.applyGain (ch, 0, audio.getNumSamples(), 1.0f + 0.25f * static_cast<float> (ch));

        const auto masked = measureBytes (temp, "masked.wav", extensibleWav (audio, 48000, c.mask));
        const auto unmasked = measureBytes (temp, "unmasked.wav", hostileaudio::plainFloatWav (audio, 48000));
        ASSERT_EQ (masked.state, Check::ScanState::Complete) << masked.note;
        ASSERT_EQ (unmasked.state, Check::ScanState::Complete) << unmasked.note;
        EXPECT_EQ (masked.layout, c.layout);
        EXPECT_EQ (unmasked.layout, c.unmasked);
        EXPECT_EQ (masked.values[Check::Integrated], unmasked.values[Check::Integrated]);
        std::cout << c.channels << " channels, mask 0x" << juce::String::toHexString (static_cast<juce::int64> (c.mask)) << ": "
                  << masked.values[Check::Integrated] << " LUFS (" << unmasked.values[Check::Integrated] << " without a mask), "
                  << masked.layout << "\n";
    }
}

// Mask bits above the 18 speakers the format defines name no speaker: they are ignored, so a mask
// of such bits alone reads as a mask of 0 does (stereo as stereo, not as a second LFE and a rear
// surround), and a mask that also names defined speakers reads as those speakers alone would.
TEST (FileCheckMeasure, MaskBitsWithoutADefinedSpeakerAreIgnoredAndSaidSo)
{
    TempFolder temp;
    const auto stereo = tone (2, 48000 * 4, 48000.0, 0.1);
    const auto surround = tone (6, 48000 * 4, 48000.0, 0.1);
    const auto ignored = [] (const char* bits) { return juce::String (" (the channel mask's bits ") + bits + " name no defined speaker and are ignored)"; };

    // sameAs is the mask with its undefined bits removed: 0x40007 becomes 0x7, which names three
    // speakers for two channels, and 0x40001 becomes 0x1, which names one. The layout text lists
    // just the removed bits, after any remark that the remaining mask earns.
    const struct { const char* name; const juce::AudioBuffer<float>& audio; std::uint32_t mask, sameAs; juce::String layout; } cases[] {
        { "undefined.wav", stereo, 0xC0000, 0, juce::AudioChannelSet::stereo().getDescription() + ignored ("0xC0000") },
        { "all.wav", stereo, 0x80000000, 0, juce::AudioChannelSet::stereo().getDescription() + ignored ("0x80000000") },
        { "stems.wav", surround, 0xC0000, 0,
          juce::AudioChannelSet::create5point1().getDescription() + " (the usual layout of 6 channels: the file's channel mask names no speaker)"
              + ignored ("0xC0000") },
        { "left.wav", stereo, 0x40001, 0x1,
          juce::AudioChannelSet::stereo().getDescription() + " by channel position (the file's channel mask names 1 of 2 channels)" + ignored ("0x40000") },
        { "lrc.wav", stereo, 0x40007, 0x7,
          juce::AudioChannelSet::stereo().getDescription() + " (the first 2 of the 3 speakers the file's channel mask names)"
              + ignored ("0x40000") },
        { "surround.wav", surround, 0xFFFC003F, 0x3F, juce::AudioChannelSet::create5point1().getDescription() + ignored ("0xFFFC0000") },
    };

    for (const auto& c : cases)
    {
        const auto result = measureBytes (temp, c.name, extensibleWav (c.audio, 48000, c.mask));
        // Only the loudness is compared with this file. Its layout text differs by design, because
        // it has no ignored bits to report.
        const auto same = measureBytes (temp, "same.wav", extensibleWav (c.audio, 48000, c.sameAs));
        ASSERT_EQ (result.state, Check::ScanState::Complete) << c.name << ": " << result.note;
        EXPECT_EQ (result.layout, c.layout) << c.name;
        EXPECT_EQ (result.values[Check::Integrated], same.values[Check::Integrated]) << c.name << " against " << same.layout;
        std::cout << c.name << ": " << result.values[Check::Integrated] << " LUFS, " << result.layout << "\n";
    }
}

// Loudness above the meter's range (+30 LUFS) is not read at the range's top: the file fails and
// says why. A loud file inside the range is measured as it is.
TEST (FileCheckMeasure, LoudnessAboveTheMetersRangeFailsTheCheck)
{
    TempFolder temp;
    const auto rate = 48000;
    auto withSpike = tone (2, rate * 4, rate, 0.14);
    // The value is just below the largest finite float, so the file passes the check for
    // non-finite samples and must be refused for its loudness. One such sample in four seconds is
    // enough.
    withSpike.setSample (0, rate * 2, 3.4e38f);
    auto scaled = tone (2, rate * 4, rate, 0.1);
    // The samples reach about 1e29, roughly +580 dBFS, which is still finite as a float.
    scaled.applyGain (1.0e30f);

    // A stereo tone reads its peak level: an amplitude of 100 gives 20 * log10 (100) = +40 LUFS,
    // above the range, and 10 gives +20, inside it. Float files can hold both, although they lie
    // far above full scale.
    const struct { const char* name; juce::AudioBuffer<float> audio; bool inRange; } cases[] {
        { "plus40.wav", tone (2, rate * 4, rate, 100.0), false },
        { "scaled.wav", scaled, false },
        { "spike.wav", withSpike, false },
        { "plus20.wav", tone (2, rate * 4, rate, 10.0), true },
    };

    for (const auto& c : cases)
    {
        const auto result = measureBytes (temp, c.name, extensibleWav (c.audio, static_cast<std::uint32_t> (rate), 0x3));

        if (c.inRange)
        {
            ASSERT_EQ (result.state, Check::ScanState::Complete) << c.name << ": " << result.note;
            EXPECT_NEAR (result.values[Check::Integrated], 20.0, 0.2) << c.name;
            continue;
        }

        EXPECT_EQ (result.state, Check::ScanState::Failed) << c.name;
        // The text is compared at both ends only, because the sample peak in its middle differs
        // from file to file.
        EXPECT_TRUE (result.note.startsWith ("The file is louder than the meter measures (a 400 ms block at +29.9 LUFS or above; sample peak "))
            << c.name << ": " << result.note;
        EXPECT_TRUE (result.note.endsWith (" dBFS), so no loudness can be given. Check the file's level.")) << result.note;
        EXPECT_TRUE (std::isnan (result.values[Check::Integrated]));
    }
}

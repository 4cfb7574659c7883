#include "zyv_common/app/PluginCaptureAudioFile.h"
#include "zyv_loudness/app/LoudnessCapture.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include "../support/HostileAudioFiles.h"
#include "../audiofile/MainJobProgrammes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace
{
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zyv-capture-run-" + juce::Uuid().toString(), {}, false))
    {
        folder.createDirectory();
    }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

// Doubles its input and remembers where each block started.
class DoublingProcessor : public juce::AudioProcessor
{
public:
    DoublingProcessor()
        : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo()).withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
    }

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        blockLengths.push_back (buffer.getNumSamples());
        buffer.applyGain (2.0f);
    }

    const juce::String getName() const override { return "Doubling"; }
    void prepareToPlay (double, int) override { ++prepared; }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    std::vector<int> blockLengths;
    int prepared = 0;
};

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, static_cast<unsigned int> (buffer.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

juce::AudioBuffer<float> readWav (const juce::File& file, double* rate = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    return buffer;
}

/** A WAV file whose audio sits behind a "cue " chunk that declares nearly 4 GB. */
juce::MemoryBlock wavBehindHugeCue()
{
    const auto plain = hostileaudio::wav (1, 16, 480);
    juce::MemoryOutputStream out;
    out.write (plain.getData(), 36); // RIFF header and fmt chunk
    out.write ("cue ", 4);
    out.writeInt (static_cast<int> (0xFFFFFFF0u));
    out.writeInt (0);
    out.write (static_cast<const char*> (plain.getData()) + 36, plain.getSize() - 36); // the data chunk
    return out.getMemoryBlock();
}

juce::AudioBuffer<float> noise (int channels, int samples, float level)
{
    juce::Random random (1234);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}
} // namespace

TEST (CaptureAudioFile, PadsBlocksAndWritesTheOutputShiftedByTheLatency)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), output = temp.folder.getChildFile ("out.wav");
    const auto source = noise (2, 1000, 0.25f);
    writeWav (input, source, 48000.0);

    PluginCaptureOptions options;
    options.inputPath = input.getFullPathName();
    PluginCaptureAudioFile file;
    ASSERT_TRUE (file.readInputs (options, 1)) << file.getError();
    ASSERT_TRUE (file.openWriter (output.getFullPathName())) << file.getError();
    EXPECT_FALSE (output.exists()); // only a temporary file so far

    DoublingProcessor processor;
    std::vector<PluginCaptureAudioFile::BlockInfo> blocks;
    bool ended = false;
    const auto ok = file.process (
        processor, [] (const PluginCaptureAudioFile::InputInfo& info) {
            EXPECT_EQ (info.numSamples, 1000);
            return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 300, 512 });
        },
        {}, [&blocks] (const PluginCaptureAudioFile::BlockInfo& b) { blocks.push_back (b); },
        [&ended] (const PluginCaptureAudioFile::InputInfo&, const PluginCaptureAudioFile::ProcessingInfo&) { ended = true; });
    ASSERT_TRUE (ok) << file.getError();
    EXPECT_TRUE (ended);

    ASSERT_EQ (blocks.size(), 3u);
    EXPECT_EQ (blocks[1].position, 512);
    EXPECT_NEAR (blocks[1].time, 512.0f / 48000.0f, 1e-7f);
    EXPECT_EQ (blocks[2].position, 1024);
    EXPECT_EQ (blocks[2].latency, 300);
    EXPECT_EQ (processor.blockLengths, (std::vector<int> { 512, 512, 512 }));

    double rate = 0.0;
    const auto written = readWav (output, &rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (written.getNumSamples(), 1000);
    for (int i = 0; i < 1000; ++i)
    {
        const auto expected = i + 300 < 1000 ? 2.0f * source.getSample (1, i + 300) : 0.0f;
        ASSERT_EQ (written.getSample (1, i), expected) << i;
    }

    // Nothing but the output is left in the folder.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

TEST (CaptureAudioFile, OutputReplacesOnlyARegularWavFileAndOnlyOnSuccess)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav");
    writeWav (input, noise (1, 256, 0.5f), 44100.0);

    const auto notWav = temp.folder.getChildFile ("notes.txt");
    notWav.replaceWithText ("keep me");
    const auto folder = temp.folder.getChildFile ("a-folder.wav");
    folder.createDirectory();
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_EQ (symlink (notWav.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto oldWav = temp.folder.getChildFile ("old.wav");
    writeWav (oldWav, noise (1, 10, 0.1f), 44100.0);

    const struct { juce::File target; bool opens; } cases[] {
        { notWav, false }, { folder, false }, { link, false }, { temp.folder.getChildFile ("missing/out.wav"), false },
        { oldWav, true }, { temp.folder.getChildFile ("new.wav"), true },
    };

    for (const auto& c : cases)
    {
        PluginCaptureOptions options;
        options.inputPath = input.getFullPathName();
        PluginCaptureAudioFile file;
        ASSERT_TRUE (file.readInputs (options, 1));
        EXPECT_EQ (file.openWriter (c.target.getFullPathName()), c.opens) << c.target.getFullPathName();
        EXPECT_EQ (file.getError().isEmpty(), c.opens) << file.getError();
    }
    EXPECT_EQ (notWav.loadFileAsString(), "keep me");

    // A run that fails after opening leaves the old output as it was.
    const auto before = oldWav.getSize();
    {
        PluginCaptureOptions options;
        options.inputPath = input.getFullPathName();
        PluginCaptureAudioFile file;
        ASSERT_TRUE (file.readInputs (options, 1));
        ASSERT_TRUE (file.openWriter (oldWav.getFullPathName()));
        DoublingProcessor processor;
        EXPECT_FALSE (file.processBlocks (processor, 0, 0, {}, {}));
    }
    EXPECT_EQ (oldWav.getSize(), before);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0);
}

TEST (CaptureAudioFile, BadInputsFailWithAReason)
{
    TemporaryFolder temp;
    const auto text = temp.folder.getChildFile ("text.wav");
    text.replaceWithText ("RIFF but not really");
    const auto empty = temp.folder.getChildFile ("empty.wav");
    empty.create();
    const auto mono48 = temp.folder.getChildFile ("mono48.wav"), stereo44 = temp.folder.getChildFile ("stereo44.wav");
    writeWav (mono48, noise (1, 100, 0.1f), 48000.0);
    writeWav (stereo44, noise (2, 100, 0.1f), 44100.0);

    const auto hostile = [&temp] (const char* name, const juce::MemoryBlock& data)
    {
        const auto file = temp.folder.getChildFile (name);
        file.replaceWithData (data.getData(), data.getSize());
        return file.getFullPathName();
    };
    auto cutFlac = hostileaudio::flac (2, 48000);
    cutFlac.setSize (cutFlac.getSize() / 2);
    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    ASSERT_TRUE (hostileaudio::makeFifo (pipe));

    // Four seconds of Ogg Vorbis cut at 40 %: the decoder would give silence for the rest.
    juce::MemoryBlock cutOgg;
    {
        juce::OggVorbisAudioFormat ogg;
        auto* stream = new juce::MemoryOutputStream (cutOgg, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (stream, 48000.0, 2, 16, {}, 5));
        ASSERT_NE (writer, nullptr);
        const auto audio = noise (2, 4 * 48000, 0.3f);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }
    cutOgg.setSize (cutOgg.getSize() * 2 / 5);

    const struct { juce::String input, sidechain, reason; } cases[] {
        { {}, {}, "not found" },
        { temp.folder.getChildFile ("missing.wav").getFullPathName(), {}, "not found" },
        { temp.folder.getFullPathName(), {}, "not found" },
        { text.getFullPathName(), {}, "cannot be read as audio" },
        { empty.getFullPathName(), {}, "cannot be read as audio" },
        { mono48.getFullPathName(), stereo44.getFullPathName(), "same sample rate" },
        { mono48.getFullPathName(), text.getFullPathName(), "cannot be read as audio" },
        // Hostile headers: each refused before a buffer is sized by it.
        { hostile ("ffff.aiff", hostileaudio::aiff (0xFFFF, 1, 100)), {}, "not a WAV or FLAC file" },
        { hostile ("ffff.wav", hostileaudio::aiff (0xFFFF, 1, 100)), {}, "cannot be read as audio" },
        // Nothing to render: the check refuses these, and so does the capture.
        { hostile ("header-only.wav", hostileaudio::wav (2, 16, 0)), {}, "holds no audio" },
        { hostile ("cue-4gb.wav", wavBehindHugeCue()), {}, "holds no audio" },
        { hostile ("cut.ogg", cutOgg), {}, "(supported files: WAV and FLAC)" },
        { hostile ("rate0.wav", hostileaudio::wav (1, 16, 100, 1, -1, 0)), {}, "cannot be read as audio" },
        { hostile ("alaw.wav", hostileaudio::wav (1, 8, 100, 6)), {}, "A-law audio, which cannot be read" },
        { hostile ("claims2gb.wav", hostileaudio::wav (2, 16, 4800, 1, 0x7FFFFFF0)), {}, "cut short" },
        { hostile ("pcm12.wav", hostileaudio::wav (1, 12, 480)), {}, "12-bit PCM" },
        { hostile ("8ch.flac", hostileaudio::patchFlacHeader (hostileaudio::flac (2, 4800), 8, 0, 0)), {}, "header says 8 channels" },
        { hostile ("cut.flac", cutFlac), {}, "cut short" },
        { hostile ("wide.wav", hostileaudio::wav (65, 16, 10)), {}, "declares 65 channels" },
        { pipe.getFullPathName(), {}, "not a regular file" },
        { mono48.getFullPathName(), pipe.getFullPathName(), "not a regular file" },
    };

    for (const auto& c : cases)
    {
        PluginCaptureOptions options;
        options.inputPath = c.input;
        options.sidechainPath = c.sidechain;
        PluginCaptureAudioFile file;
        EXPECT_FALSE (file.readInputs (options, 1)) << c.input;
        EXPECT_TRUE (file.getError().contains (c.reason)) << file.getError();
    }

    // Loops tile the input; a negative count reads nothing.
    PluginCaptureAudioFile file;
    PluginCaptureAudioFile::InputInfo info;
    juce::AudioBuffer<float> buffer;
    ASSERT_TRUE (file.readFile (mono48.getFullPathName(), 3, info, buffer));
    EXPECT_EQ (info.numSamples, 300);
    EXPECT_EQ (buffer.getSample (0, 17), buffer.getSample (0, 217));
    ASSERT_TRUE (file.readFile (mono48.getFullPathName(), -2, info, buffer));
    EXPECT_EQ (info.numSamples, 0);
}

// The capture reads a file's layout as loading and the file check do: mask bits that name no
// defined speaker are ignored, so stereo masked 0xC0000 is processed as stereo.
TEST (CaptureAudioFile, MaskBitsWithoutADefinedSpeakerAreIgnored)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("undefined.wav");
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    const auto bytes = hostileaudio::extensibleWav (audio, 48000, 0xC0000);
    ASSERT_TRUE (input.replaceWithData (bytes.getData(), bytes.getSize()));

    PluginCaptureAudioFile file;
    PluginCaptureAudioFile::InputInfo info;
    juce::AudioBuffer<float> buffer;
    ASSERT_TRUE (file.readFile (input.getFullPathName(), 1, info, buffer)) << file.getError();
    EXPECT_EQ (info.layout, std::optional (juce::AudioChannelSet::stereo()));
}

TEST (CaptureRun, OptionsAreCheckedBeforeAnythingRuns)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav");
    writeWav (input, noise (2, 100, 0.1f), 48000.0);
    const auto in = "--inputPath=" + input.getFullPathName();
    const auto out = "--outputPath=" + temp.folder.getChildFile ("out.wav").getFullPathName();
    const auto hardLink = temp.folder.getChildFile ("same.wav");
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardLink.getFullPathName().toRawUTF8()), 0);
    const juce::MemoryBlock before = [&input] { juce::MemoryBlock b; input.loadFileAsData (b); return b; }();

    const juce::StringArray cases[] {
        { "--capture", out },
        { "--capture", in },
        { "--capture", "--inputPath=" + temp.folder.getChildFile ("nothing.wav").getFullPathName(), out },
        { "--capture", in, "--outputPath=" + input.getFullPathName() },
        { "--capture", "--novideo", in, "--outputPath=" + hardLink.getFullPathName() },
        { "--capture", in, out, "--measurementsPath=" + input.getFullPathName() },
        { "--capture", in, out, "--measurementsPath=" + temp.folder.getChildFile ("out.wav").getFullPathName() },
        { "--capture", in, out, "--captureName=../escape" },
        { "--capture", in, out, "--captureName=a/b" },
        { "--capture", in, out, "--capturePreset=No Such Preset" },
    };

    for (const auto& arguments : cases)
    {
        LoudnessCapture capture (juce::ArgumentList ({}, arguments));
        EXPECT_FALSE (capture.run()) << arguments.joinIntoString (" ");
        EXPECT_TRUE (capture.hasFailed());
    }
    EXPECT_FALSE (temp.folder.getChildFile ("out.wav").exists());
    juce::MemoryBlock after;
    EXPECT_TRUE (input.loadFileAsData (after) && after == before);
}

// Every file the run reads (the input, which the script may load, the sidechain, the reference)
// against every file it writes, each read file named again as its own name, a link, a hard link
// and a path through "..": refused before anything runs, naming both roles, the read file kept.
TEST (CaptureRun, NoFileWrittenIsAFileTheRunReads)
{
    TemporaryFolder temp;
    const auto& folder = temp.folder;
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
    writeWav (folder.getChildFile ("in.wav"), noise (2, 4800, 0.1f), 48000.0);
    writeWav (folder.getChildFile ("side.wav"), noise (2, 4800, 0.2f), 48000.0);
    writeWav (folder.getChildFile ("ref.wav"), noise (2, 4800, 0.3f), 48000.0);

    const auto bytesOf = [] (const juce::File& file) { juce::MemoryBlock b; file.loadFileAsData (b); return b; };
    std::map<juce::String, juce::MemoryBlock> before;
    for (const auto* name : { "in.wav", "side.wav", "ref.wav" })
        before[name] = bytesOf (folder.getChildFile (name));

    const auto path = [&folder] (const juce::String& name) { return folder.getChildFile (name).getFullPathName(); };
    const auto out = path ("out.wav");

    // role | the option that names the read file | what else the role takes
    const struct { const char* role; const char* file; const char* option; juce::StringArray also; } reads[] {
        { "input", "in.wav", "--inputPath=", {} },
        { "input", "in.wav", "--inputPath=", { "--load=1,0" } }, // the file the script loads
        { "sidechain", "side.wav", "--sidechainPath=", {} },
        { "reference", "ref.wav", "--referencePath=", { "--reference=1,0" } },
    };
    const struct { const char* role; const char* option; } writes[] {
        { "output", "--outputPath=" }, { "export", "--exportPath=" }, { "measurements file", "--measurementsPath=" } };
    const juce::String spellings[] { "name", "link", "hard link", ".." };

    int refused = 0, runs = 0;

    for (const auto& read : reads)
    {
        ASSERT_EQ (::symlink (path (read.file).toRawUTF8(), path ("link.wav").toRawUTF8()), 0);
        ASSERT_EQ (::link (path (read.file).toRawUTF8(), path ("hard.wav").toRawUTF8()), 0);

        for (const auto& write : writes)
        {
            for (const auto& spelling : spellings)
            {
                const auto target = spelling == "name" ? path (read.file)
                                  : spelling == "link" ? path ("link.wav")
                                  : spelling == "hard link" ? path ("hard.wav")
                                                            : path ("sub") + "/../" + read.file;

                juce::StringArray arguments { "--capture", "--novideo", juce::String (read.option) + path (read.file),
                                              juce::String (write.option) + target };
                if (juce::String (read.role) != "input")
                    arguments.add ("--inputPath=" + path ("in.wav"));
                if (juce::String (write.role) != "output")
                    arguments.add ("--outputPath=" + out);
                if (juce::String (write.role) == "export")
                    arguments.addArray ({ "--load=1,0", "--optimize=1,0", "--export=1,0" });
                arguments.addArray (read.also);
                arguments.removeDuplicates (false);

                const auto what = arguments.joinIntoString (" ");
                LoudnessCapture capture (juce::ArgumentList ({}, arguments));
                testing::internal::CaptureStderr();
                const auto ok = capture.run();
                const auto said = testing::internal::GetCapturedStderr();
                ++runs;

                EXPECT_FALSE (ok) << what;
                EXPECT_TRUE (capture.hasFailed()) << what;
                const auto expected = "Capture " + juce::String (write.role) + " " + target + " must not be the same file as an input, the "
                                    + read.role + " " + path (read.file) + ".\n";
                EXPECT_EQ (said, expected.toStdString()) << what;
                refused += said == expected.toStdString() ? 1 : 0;

                for (const auto& [name, bytes] : before)
                    EXPECT_TRUE (bytesOf (folder.getChildFile (name)) == bytes) << name << " after " << what;
                EXPECT_FALSE (juce::File (out).exists()) << what;
                EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 6) << what; // nothing new, no copy left
            }
        }

        ASSERT_TRUE (folder.getChildFile ("link.wav").deleteFile());
        ASSERT_TRUE (folder.getChildFile ("hard.wav").deleteFile());
    }

    EXPECT_EQ (refused, runs);
}

TEST (CaptureRun, OutputIsTheProcessorsOwnRenderAndTheCsvHasARowPerBlock)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), output = temp.folder.getChildFile ("out.wav"),
               csv = temp.folder.getChildFile ("levels.csv");
    const auto source = noise (2, 48000 + 321, 0.3f);
    writeWav (input, source, 48000.0);

    LoudnessCapture capture (juce::ArgumentList (
        {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(), "--outputPath=" + output.getFullPathName(),
                                "--measurementsPath=" + csv.getFullPathName() }));
    // Blocks are the table's block size as the input is described (at the capture rate until then).
    auto& engine = capture.getLoudness();
    const auto blockSize = engine.getBlockSizeSamples();
    ASSERT_TRUE (capture.processCaptureFile());
    EXPECT_FALSE (capture.hasFailed());
    const auto latency = engine.getLatencySamples();
    ASSERT_GT (blockSize, 0);

    // The reference: a processor of its own, prepared the same way, fed the same padded blocks.
    LoudnessAudioProcessor reference ("ZYVKavrel");
    auto& referenceEngine = reference.getLoudness();
    referenceEngine.setPlaybackState (PluginPlaybackState::PlayingOffline);
    referenceEngine.setHostChannelSet (juce::AudioChannelSet::stereo());
    referenceEngine.prepare (referenceEngine.getBlockSizeSamples(), 2, 2, 48000.0);
    referenceEngine.reconfigure (2, 2, false, 48000.0);
    ASSERT_EQ (referenceEngine.getLatencySamples(), latency);
    reference.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    reference.prepareToPlay (48000.0, blockSize);

    const auto padded = (source.getNumSamples() + latency + blockSize - 1) / blockSize * blockSize;
    juce::AudioBuffer<float> rendered (2, padded);
    rendered.clear();
    juce::AudioBuffer<float> block (juce::jmax (2, reference.getTotalNumInputChannels()), blockSize);
    juce::MidiBuffer midi;
    int blocksPastLatency = 0;
    for (int p = 0; p < padded; p += blockSize)
    {
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, p, juce::jlimit (0, blockSize, source.getNumSamples() - p));
        reference.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            rendered.copyFrom (c, p, block, c, 0, blockSize);
        blocksPastLatency += p >= latency ? 1 : 0;
    }

    const auto written = readWav (output);
    ASSERT_EQ (written.getNumSamples(), source.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < written.getNumSamples(); ++i)
            ASSERT_EQ (written.getSample (c, i), rendered.getSample (c, i + latency)) << c << " " << i;

    juce::StringArray rows;
    rows.addLines (csv.loadFileAsString().trimEnd());
    ASSERT_EQ (rows.size(), blocksPastLatency) << "latency " << latency << ", block size " << blockSize << ", padded " << padded;
    for (int r = 0; r < rows.size(); ++r)
    {
        const auto fields = juce::StringArray::fromTokens (rows[r], ",", {});
        ASSERT_EQ (fields.size(), 6) << rows[r];
        EXPECT_EQ (fields[0].getIntValue(), r);
    }
}

TEST (CaptureRun, ScriptExportsLikeTheProcessorItself)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), output = temp.folder.getChildFile ("out.wav"),
               exported = temp.folder.getChildFile ("export.wav"), reference = temp.folder.getChildFile ("reference.wav");
    writeWav (input, noise (2, 44100 * 2, 0.3f), 44100.0);

    LoudnessCapture capture (juce::ArgumentList (
        {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(), "--outputPath=" + output.getFullPathName(),
                                "--exportPath=" + exported.getFullPathName(), "--load=,0", "--optimize=,0.5", "--export=,1",
                                "--startPlayback=0,1.5" }));
    ASSERT_TRUE (capture.processCaptureFile());
    EXPECT_FALSE (capture.hasFailed());
    EXPECT_TRUE (capture.automation.ranges.empty()); // every command ran once and is gone
    EXPECT_TRUE (capture.getAudioFile().isPlaying (capture.getPlaybackState()));

    // The script loads and optimises: an optimised file exports steered, so the reference is optimised too.
    LoudnessAudioProcessor own ("ZYVKavrel");
    own.loadAndOptimize (input.getFullPathName());
    ASSERT_TRUE (own.getAudioFile().isFileLoaded());
    ASSERT_TRUE (own.exportAudioFile (reference.getFullPathName()));

    const auto a = readWav (exported), b = readWav (reference);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    ASSERT_GT (a.getNumSamples(), 0);
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 1e-6f) << c << " " << i;
}

// A capture whose script exports before the first block renders what a capture without the
// export renders: the export's pass leaves nothing of its own (meters, gains, ballistics) behind.
TEST (CaptureRun, AnExportBeforeTheFirstBlockLeavesTheRenderAsItWas)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav");
    // A loud master (-8 LUFS) whose last seconds are far quieter than its start.
    auto master = mainjob::makeMusic (48000.0, 6.0, 2, 5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < master.getNumSamples(); ++i)
            master.setSample (c, i, std::tanh (6.0f * master.getSample (c, i)) * (i < 4 * 48000 ? 1.0f : 0.03f));
    writeWav (input, master, 48000.0);

    const auto render = [&] (const juce::String& name, const juce::StringArray& script)
    {
        const auto output = temp.folder.getChildFile (name + ".wav");
        auto arguments = juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                             "--outputPath=" + output.getFullPathName() };
        arguments.addArray (script);
        LoudnessCapture capture (juce::ArgumentList ({}, arguments));
        EXPECT_TRUE (capture.applyCapturePreset ("Mastering - Spotify Reference (Stereo)"));
        EXPECT_TRUE (capture.processCaptureFile());
        EXPECT_FALSE (capture.hasFailed());
        return readWav (output);
    };

    const auto exported = temp.folder.getChildFile ("export.wav");
    const auto plain = render ("plain", {});
    const auto afterExport = render ("after", { "--exportPath=" + exported.getFullPathName(), "--load=,0", "--optimize=,0", "--export=,0" });
    const auto file = readWav (exported);

    ASSERT_EQ (plain.getNumSamples(), master.getNumSamples());
    ASSERT_EQ (afterExport.getNumSamples(), plain.getNumSamples());
    ASSERT_EQ (file.getNumSamples(), plain.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < plain.getNumSamples(); ++i)
        {
            ASSERT_EQ (file.getSample (c, i), plain.getSample (c, i)) << c << " " << i;
            ASSERT_EQ (afterExport.getSample (c, i), plain.getSample (c, i)) << c << " " << i;
        }
}

// The script's export follows the rules of every WAV written over a named path: a device, a pipe,
// a link or a document of another kind is refused before anything runs, and left as it was.
TEST (CaptureRun, ExportNeverReplacesADeviceAPipeALinkOrADocument)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav");
    writeWav (input, noise (2, 4800, 0.1f), 48000.0);
    const auto document = temp.folder.getChildFile ("notes.txt");
    document.replaceWithText ("keep me");
    const auto keptWav = temp.folder.getChildFile ("kept.wav");
    writeWav (keptWav, noise (1, 10, 0.1f), 48000.0);
    const auto kept = keptWav.loadFileAsString();
    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    ASSERT_TRUE (hostileaudio::makeFifo (pipe));
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_EQ (symlink (keptWav.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // /dev/null is only looked at (lstat): nothing opens it for writing.
    const struct { juce::String path, reason; } cases[] {
        { "/dev/null", "it is a device or pipe" },
        { pipe.getFullPathName(), "it is a device or pipe" },
        { link.getFullPathName(), "it is a link; name the file it points to" },
        { document.getFullPathName(), "it exists and is not a WAV file" },
        { temp.folder.getFullPathName(), "it is a folder" },
    };

    for (const auto& c : cases)
    {
        LoudnessCapture capture (juce::ArgumentList (
            {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                    "--outputPath=" + temp.folder.getChildFile ("out.wav").getFullPathName(), "--exportPath=" + c.path,
                                    "--load=,0", "--optimize=,0.1", "--export=,0.2" }));
        testing::internal::CaptureStderr();
        EXPECT_FALSE (capture.run()) << c.path;
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE (capture.hasFailed());
        EXPECT_EQ (err, ("Capture export refuses to replace " + c.path + ": " + c.reason + ".\n").toStdString());
    }

    struct stat info {};
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (keptWav.loadFileAsString(), kept);
    EXPECT_EQ (document.loadFileAsString(), "keep me");
    EXPECT_FALSE (temp.folder.getChildFile ("out.wav").exists());
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0); // no temporary left
}

TEST (CaptureRun, ExportOverAnOldWavFileSaysThatItReplacesIt)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), exported = temp.folder.getChildFile ("export.wav");
    writeWav (input, noise (2, 4800, 0.1f), 48000.0);
    writeWav (exported, noise (1, 10, 0.1f), 48000.0);

    LoudnessCapture capture (juce::ArgumentList (
        {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                "--outputPath=" + temp.folder.getChildFile ("out.wav").getFullPathName(),
                                "--exportPath=" + exported.getFullPathName(), "--load=,0", "--optimize=,0", "--export=,0" }));
    testing::internal::CaptureStderr();
    EXPECT_TRUE (capture.checkOptions ({}));
    EXPECT_EQ (testing::internal::GetCapturedStderr(), ("Capture export replaces the existing WAV file " + exported.getFullPathName() + ".\n").toStdString());
    ASSERT_TRUE (capture.processCaptureFile());
    EXPECT_EQ (readWav (exported).getNumSamples(), 4800);
}

// Randomly damaged inputs on the capture road: every run either renders exactly what the file
// holds, or fails saying why; none renders nothing and succeeds, none crashes.
TEST (CaptureAudioFile, RandomlyDamagedInputsRenderWholeOrFailWithAReason)
{
    TemporaryFolder temp;
    const auto source = noise (2, 20000, 0.3f);
    writeWav (temp.folder.getChildFile ("wav.wav"), source, 44100.0);
    {
        juce::FlacAudioFormat flac;
        const auto file = temp.folder.getChildFile ("flac.flac");
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (source, 0, source.getNumSamples()));
    }

    std::mt19937 rng (59);
    int rendered = 0, refused = 0;

    for (const char* name : { "wav.wav", "flac.flac" })
    {
        juce::MemoryBlock original;
        ASSERT_TRUE (temp.folder.getChildFile (name).loadFileAsData (original));
        const auto extension = juce::File (name).getFileExtension();

        for (int trial = 0; trial < 60; ++trial)
        {
            juce::MemoryBlock damaged (original);
            auto* bytes = static_cast<std::uint8_t*> (damaged.getData());

            // Mostly the header, where lengths, channel counts and rates live.
            for (int k = 0; k < 1 + trial % 6; ++k)
            {
                const auto span = trial % 3 == 0 ? damaged.getSize() : std::min<std::size_t> (96, damaged.getSize());
                bytes[rng() % span] = static_cast<std::uint8_t> (rng());
            }

            if (trial % 4 == 3)
                damaged.setSize (rng() % damaged.getSize());

            const auto input = temp.folder.getChildFile ("damaged" + extension), output = temp.folder.getChildFile ("out.wav");
            ASSERT_TRUE (input.replaceWithData (damaged.getData(), damaged.getSize()));
            output.deleteFile();

            PluginCaptureOptions options;
            options.inputPath = input.getFullPathName();
            PluginCaptureAudioFile file;
            DoublingProcessor processor;
            const bool ok = file.readInputs (options, 1) && file.openWriter (output.getFullPathName())
                         && file.process (processor, [] (const PluginCaptureAudioFile::InputInfo&)
                                          { return std::optional<PluginCaptureAudioFile::ProcessingInfo> ({ 0, 512 }); },
                                          {}, {}, {});

            if (ok)
            {
                ++rendered;
                EXPECT_GT (file.mainInput.numSamples, 0) << name << " trial " << trial;
                EXPECT_EQ (readWav (output).getNumSamples(), file.mainInput.numSamples) << name << " trial " << trial;
            }
            else
            {
                ++refused;
                EXPECT_TRUE (file.getError().isNotEmpty()) << name << " trial " << trial;
                EXPECT_FALSE (output.exists()) << name << " trial " << trial;
            }
        }
    }

    // Both outcomes are seen: the damage is neither all harmless nor all fatal.
    EXPECT_GT (rendered, 0);
    EXPECT_GT (refused, 0);
}

// The measurements file: a pipe without a reader is refused at once rather than waited for.
TEST (CaptureRun, MeasurementsIntoAPipeWithoutReaderFailWithoutWaiting)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), pipe = temp.folder.getChildFile ("rows.csv");
    writeWav (input, noise (2, 4800, 0.1f), 48000.0);
    ASSERT_TRUE (hostileaudio::makeFifo (pipe));

    LoudnessCapture capture (juce::ArgumentList (
        {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(),
                                "--outputPath=" + temp.folder.getChildFile ("out.wav").getFullPathName(),
                                "--measurementsPath=" + pipe.getFullPathName() }));
    testing::internal::CaptureStderr();
    EXPECT_TRUE (capture.processCaptureFile());
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "Capture measurements file cannot be written: " + pipe.getFullPathName().toStdString() + " (The file \""
                   + pipe.getFullPathName().toStdString() + "\" is not written: it is a pipe nobody reads.)\n");
    EXPECT_TRUE (capture.hasFailed());

    struct stat info {};
    ASSERT_EQ (::lstat (pipe.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

// A script command timed where no block of the input runs it refuses the run before its first
// block, naming the command; nothing is written. The same script timed inside the input exports.
TEST (CaptureRun, ScriptCommandsTimedWhereTheyNeverRunRefuseTheRun)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), output = temp.folder.getChildFile ("out.wav"),
               exported = temp.folder.getChildFile ("export.wav");
    writeWav (input, noise (2, 48000, 0.1f), 48000.0); // 1 s

    const auto runWith = [&] (const juce::StringArray& script)
    {
        juce::StringArray arguments { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(), "--outputPath=" + output.getFullPathName(),
                                      "--exportPath=" + exported.getFullPathName(), "--load=,0", "--optimize=,0.05" };
        arguments.addArray (script);
        auto capture = std::make_unique<LoudnessCapture> (juce::ArgumentList ({}, arguments));
        testing::internal::CaptureStderr();
        const auto ok = capture->run();
        const auto said = juce::String (testing::internal::GetCapturedStderr());
        return std::make_tuple (ok, capture->wasRefused(), said);
    };

    const struct { juce::StringArray script; juce::String named, why; } cases[] {
        { { "--export=1,99999" }, "--export=1,99999", "the input's blocks start from 0 s to " },
        { { "--export=1,1e30" }, "--export=1,1e30", "the input's blocks start from 0 s to " },
        { { "--export=1,0:0:99" }, "--export=1,0:0:99", "the input's blocks start from 0 s to " },
        { { "--export=1,-5" }, "--export=1,-5", "it ends before the input starts" },
        { { "--export=1,0.8,0.2" }, "--export=1,0.8,0.2", "the input's blocks start from 0 s to " },
        { { "--terminate=,0.3", "--export=,0.5" }, "--export=,0.5", "the script stops at " },
        { { "--export=,0.5", "--terminate=,99" }, "--terminate=,99", "the input's blocks start from 0 s to " },
    };

    for (const auto& c : cases)
    {
        const auto [ok, refused, said] = runWith (c.script);
        const auto what = c.script.joinIntoString (" ");
        EXPECT_FALSE (ok) << what;
        EXPECT_TRUE (refused) << what;
        EXPECT_TRUE (said.startsWith ("Capture script command \"" + c.named.fromFirstOccurrenceOf ("--", false, false).upToFirstOccurrenceOf ("=", false, false)
                                      + "\" is timed where it never runs: " + c.named + " (" + c.why)) << what << ": " << said;
        EXPECT_FALSE (output.exists()) << what;
        EXPECT_FALSE (exported.exists()) << what;
    }

    // An export path without an export command would be missing at the end.
    {
        auto capture = std::make_unique<LoudnessCapture> (juce::ArgumentList (
            {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(), "--outputPath=" + output.getFullPathName(),
                                    "--exportPath=" + exported.getFullPathName() }));
        testing::internal::CaptureStderr();
        EXPECT_FALSE (capture->run());
        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   ("Capture export " + exported.getFullPathName() + " is never written: the script has no \"export\" command (--export=,<time>).\n").toStdString());
        EXPECT_TRUE (capture->wasRefused());
        EXPECT_FALSE (output.exists());
    }

    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0); // no temporary left

    const auto [ok, refused, said] = runWith ({ "--export=1,0.9" });
    EXPECT_TRUE (ok) << said;
    EXPECT_FALSE (refused);
    EXPECT_GE (readWav (exported).getNumSamples(), 48000);
}

// A command past the input's last block is refused naming the latest time at which a command still
// runs: the script at that very time runs, a microsecond later it is refused.
TEST (CaptureRun, ARefusalPastTheLastBlockNamesTheLastTimeThatRuns)
{
    TemporaryFolder temp;
    const auto input = temp.folder.getChildFile ("in.wav"), output = temp.folder.getChildFile ("out.wav");

    const auto runAt = [&] (const juce::String& time)
    {
        LoudnessCapture capture (juce::ArgumentList (
            {}, juce::StringArray { "--capture", "--novideo", "--inputPath=" + input.getFullPathName(), "--outputPath=" + output.getFullPathName(),
                                    "--zoom=1," + time }));
        testing::internal::CaptureStderr();
        const auto ok = capture.run();
        return std::make_pair (ok, juce::String (testing::internal::GetCapturedStderr()));
    };

    for (const auto& [samples, rate] : { std::pair (52800, 48000.0), std::pair (48000, 48000.0), std::pair (57331, 44100.0) })
    {
        writeWav (input, noise (2, samples, 0.1f), rate);
        const auto what = juce::String (samples) + " samples at " + juce::String (rate);

        const auto [late, said] = runAt ("99");
        ASSERT_FALSE (late) << what;
        const auto named = said.fromFirstOccurrenceOf ("blocks start from 0 s to ", false, false).upToFirstOccurrenceOf (" s)", false, false);
        ASSERT_TRUE (named.isNotEmpty() && named.containsOnly ("0123456789.")) << what << ": " << said;

        const auto [atLast, saidAtLast] = runAt (named);
        EXPECT_TRUE (atLast) << what << ", a command at " << named << ": " << saidAtLast;

        const auto after = juce::String (named.getDoubleValue() + 1.0e-6, 9);
        const auto [past, saidPast] = runAt (after);
        EXPECT_FALSE (past) << what << ", a command at " << after;
        EXPECT_TRUE (saidPast.contains ("(the input's blocks start from 0 s to " + named + " s)")) << what << ": " << saidPast;
    }
}

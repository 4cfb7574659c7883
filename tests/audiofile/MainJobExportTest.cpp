// The main job as a user gets it: a file loaded, optimised and exported with a factory preset,
// measured by an independent meter (libebur128) against the preset's render of the same file.

#include "AudioFileTestSupport.h"
#include "MainJobProgrammes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace audiofiletest;
using namespace mainjob;

namespace
{
// The processor is prepared for this block length and render feeds it blocks of the same length.
constexpr int hostBlock = 512;

// The name must match exactly, and the first match wins. An unknown name gives -1, which callers
// have to check before they select a program.
int programIndex (LoudnessAudioProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            return i;
    return -1;
}

/** A processor with a factory preset, as a host's offline render or a user's load would have it. */
struct PresetFixture
{
    PresetFixture (double rate, int channels, const juce::String& preset) : fixture (rate, hostBlock)
    {
        auto& p = *fixture.processor;
        // The fixture has already prepared the processor once with its default layout. The channel
        // layout and the preset are set here first and the processor prepared again, so that the
        // second preparation, and the latency read after it, belong to the final setup.
        p.setNonRealtime (true);
        p.setPlayConfigDetails (channels, channels, rate, hostBlock);
        program = programIndex (p, preset);
        // An unknown preset leaves program at -1 and the processor on its current one; render and
        // exportWithPreset report it as a failure.
        if (program >= 0)
            p.setCurrentProgram (program);
        p.prepareToPlay (rate, hostBlock);
    }

    Fixture fixture;
    int program = -1;
};

/** The preset's render: the file through the processor's host block path, read back one latency late. */
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, double rate, const juce::String& preset)
{
    const auto channels = input.getNumChannels();
    PresetFixture f (rate, channels, preset);
    EXPECT_GE (f.program, 0) << preset;
    auto& p = *f.fixture.processor;
    // The latency is read after the preset is in place, as the preset's settings can change it.
    const auto latency = p.getLatencySamples();
    // The input is followed by one latency of silence to push its tail out. With 48000 samples and
    // a latency of 1000, the last input sample leaves at position 48999, so the loop has to run to
    // 49000.
    const auto total = input.getNumSamples() + latency;
    // The block must be wide enough for the processor's inputs and outputs as well as the
    // material. Channels beyond those of the input stay silent.
    const auto blockChannels = std::max ({ p.getTotalNumInputChannels(), p.getTotalNumOutputChannels(), channels });

    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    output.clear();
    juce::AudioBuffer<float> block (blockChannels, hostBlock);

    for (int position = 0; position < total; position += hostBlock)
    {
        block.clear();
        // This shrinks in the last block with input and then goes negative. For 48000 samples,
        // position 47616 gives 384 and position 48128 gives -128, where the n > 0 test below skips
        // the copy and leaves the block silent.
        const auto n = std::min (hostBlock, input.getNumSamples() - position);
        for (int c = 0; c < channels && n > 0; ++c)
            block.copyFrom (c, 0, input, c, position, n);

        f.fixture.processHostBlock (block);

        // Sample position - latency of the output is the input's sample.
        for (int i = 0; i < hostBlock; ++i)
        {
            // With a latency of 1000, the sample at position 512 and i = 488 becomes output sample
            // 0. Earlier ones are negative and dropped, as are those of the last block that lie
            // past the end of the input.
            const auto at = position + i - latency;
            if (at >= 0 && at < output.getNumSamples())
                for (int c = 0; c < channels; ++c)
                    output.setSample (c, at, block.getSample (c, i));
        }
    }
    return output;
}

/** Load, optimise and export with a preset, as a user does; the export read back. */
juce::AudioBuffer<float> exportWithPreset (const juce::File& input, const juce::File& target, double rate, int channels,
                                           const juce::String& preset)
{
    // Each call builds its own processor, so no gain, history or setting of an earlier export can
    // reach this one.
    PresetFixture f (rate, channels, preset);
    EXPECT_GE (f.program, 0) << preset;
    auto& p = *f.fixture.processor;
    p.loadAndOptimize (input.getFullPathName());
    EXPECT_TRUE (f.fixture.file().isFileLoaded()) << f.fixture.file().getLastStatus();
    EXPECT_TRUE (p.exportAudioFile (target.getFullPathName())) << f.fixture.file().getLastStatus();
    // An export that cannot be read gives an empty buffer, which largestDifference turns into a
    // failure.
    return readFile (target);
}

// The target is the middle of the preset's target range: a range of -24 to -22 LUFS gives -23. An
// unknown name gives 0.
double presetTarget (const juce::String& preset)
{
    LoudnessAudioProcessor probe ("ZYVTest");
    const auto index = programIndex (probe, preset);
    if (index < 0)
        return 0.0;
    probe.setCurrentProgram (index);
    auto& e = probe.getLoudness();
    return 0.5 * (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS) + e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS));
}

// The name must be one that programIndex finds; the caller takes it from targetPresets.
double presetCeiling (const juce::String& preset)
{
    LoudnessAudioProcessor probe ("ZYVTest");
    probe.setCurrentProgram (programIndex (probe, preset));
    return probe.getLoudness().getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
}

// The maker takes the rate as its argument, so a programme is only generated once a test asks for
// it at the rate it runs at.
struct Programme
{
    const char* name;
    std::function<juce::AudioBuffer<float> (double)> make;
};

// The buffer is taken by value, so the caller's own copy keeps its level. A gain of -3 dB
// multiplies by about 0.71.
juce::AudioBuffer<float> withGain (juce::AudioBuffer<float> buffer, double db)
{
    buffer.applyGain (dbToGain (db));
    return buffer;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shape start at 1e9, and as the loops only ever raise the value, the
    // result fails any tolerance. Without this, an empty export would compare no samples and pass
    // as identical.
    auto largest = a.getNumSamples() == b.getNumSamples() && a.getNumChannels() == b.getNumChannels() ? 0.0f : 1.0e9f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

// A mix and a voice recorded at ordinary levels: about -23 and -22 LUFS, inside the presets' source ranges.
const Programme ciProgrammes[] = {
    { "music", [] (double rate) { return withGain (makeMusic (rate, 24.0), -3.0); } },
    { "speech", [] (double rate) { return withGain (makeSpeech (rate, 24.0), -8.0); } },
};

// These must equal the names of the factory programs, since programIndex finds them by exact
// comparison.
const char* const targetPresets[] = {
    "Broadcast - EBU R 128 Programme",
    "Mastering - Spotify Reference (Stereo)",
    "Narration - Podcast Episode (Stereo)",
    "Broadcast - ATSC A/85 Short Form",
};
} // namespace

// Every preset with a loudness target: the export lands where the preset's render does, on its
// target within 1 LU, no wider in range, and under its limiter's ceiling.
TEST (MainJob, OptimisedExportsReachThePresetsTargetAsTheirRenderDoes)
{
    constexpr double rate = 48000.0;
    TempFolder temp;

    for (const auto& programme : ciProgrammes)
    {
        const auto input = programme.make (rate);
        const auto source = temp[juce::String (programme.name) + ".wav"];
        ASSERT_TRUE (writeWav (source, input, rate, 24));
        const auto original = measure (input, rate);

        for (const auto* preset : targetPresets)
        {
            SCOPED_TRACE (juce::String (programme.name) + " / " + preset);
            const auto target = presetTarget (preset);
            // The render gets the file as read back, not the generated buffer, so both paths start
            // from the same 24-bit samples and the rounding does not count as a difference.
            const auto renderedAudio = render (readFile (source), rate, preset);
            const auto rendered = measure (renderedAudio, rate);
            const auto exportedAudio = exportWithPreset (source, temp["out.wav"], rate, input.getNumChannels(), preset);
            // An export that kept its latency or lost its tail differs in length and stops here,
            // before figures of unlike audio are compared.
            ASSERT_EQ (exportedAudio.getNumSamples(), input.getNumSamples());
            const auto exported = measure (exportedAudio, rate);
            EXPECT_LE (largestDifference (exportedAudio, renderedAudio), 1.0e-5f);

            std::printf ("%-8s %-42s target %6.2f  source %6.2f LRA %5.2f  render %6.2f LRA %5.2f TP %6.2f  export %6.2f LRA %5.2f TP %6.2f\n",
                         programme.name, preset, target, original.integrated, original.range, rendered.integrated, rendered.range,
                         rendered.truePeak, exported.integrated, exported.range, exported.truePeak);

            // The export is the preset's gain law: where its render lands, on the target within 1 LU
            // or, for material its curve does not bring that close, no further off than the render.
            EXPECT_NEAR (exported.integrated, rendered.integrated, 0.1);
            // The tolerance widens with the render's own distance. For a target of -23, a render
            // at -23.4 allows 1.1 LU and a render at -25 allows 2.1 LU.
            EXPECT_NEAR (exported.integrated, target, std::max (1.0, std::abs (rendered.integrated - target)) + 0.1);
            // The render is the reference here, with 0.1 LU of slack for the meter. Against the
            // source there is no slack, as the export must not widen the range at all.
            EXPECT_LE (exported.range, rendered.range + 0.1);
            EXPECT_LE (exported.range, original.range);
            EXPECT_LE (exported.truePeak, presetCeiling (preset) + 0.01);
        }
    }
}

// A file shorter than the presets' look-ahead and settling gets their gain from its first sample to
// its last, as their render does.
TEST (MainJob, AShortFileExportsAsItsRender)
{
    constexpr double rate = 48000.0;
    TempFolder temp;
    ASSERT_TRUE (writeWav (temp["short.wav"], withGain (makeMusic (rate, 1.0), -3.0), rate));
    // The source does not change between presets, so it is read once and rendered with each of
    // them.
    const auto input = readFile (temp["short.wav"]);

    for (const auto* preset : targetPresets)
    {
        SCOPED_TRACE (preset);
        const auto exported = exportWithPreset (temp["short.wav"], temp["out.wav"], rate, 2, preset);
        // The comparison covers every sample, so a gain that only settles after the start, or is
        // let go before the end, fails here.
        EXPECT_LE (largestDifference (exported, render (input, rate, preset)), 1.0e-5f);
    }
}

// "Full Reset" leaves the file as it was; a batch exports every file, each at the preset's level.
TEST (MainJob, FullResetKeepsTheFileAndABatchExportsEveryFile)
{
    constexpr double rate = 44100.0;
    TempFolder temp;
    const auto input = makeMusic (rate, 6.0);
    ASSERT_TRUE (writeWav (temp["music.wav"], input, rate));

    // The file holds 32-bit float samples, so the export can be compared with the generated buffer
    // itself.
    const auto unchanged = exportWithPreset (temp["music.wav"], temp["reset.wav"], rate, 2, "Full Reset");
    ASSERT_EQ (unchanged.getNumSamples(), input.getNumSamples());
    // The assertion is fatal, so a wrong gain stops at the first sample instead of printing up to
    // half a million failures.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (unchanged.getSample (c, i), input.getSample (c, i), 1.0e-6f) << c << " " << i;

    // The exports go to a folder of their own, apart from the sources.
    const auto out = temp["batch"];
    ASSERT_TRUE (out.createDirectory());
    ASSERT_TRUE (writeWav (temp["speech.wav"], makeSpeech (rate, 12.0), rate));
    // This file is 20 dB down, and the first is half as long as the other two. A gain or a length
    // carried over from one file of the batch to the next would therefore show.
    ASSERT_TRUE (writeWav (temp["quiet.wav"], [&] { auto b = makeMusic (rate, 12.0, 2, 7); b.applyGain (0.1f); return b; }(), rate));

    const juce::String preset = "Broadcast - EBU R 128 Programme";
    PresetFixture f (rate, 2, preset);
    // Directory and pattern have to be set before the export, which takes no target path of its
    // own. The pattern turns music.wav into music-optimized.wav, the name read back below.
    f.fixture.engine().setExportDirectory (out.getFullPathName());
    f.fixture.engine().setExportPattern ("%filename%-optimized");
    f.fixture.processor->loadAudioFiles ({ temp["music.wav"].getFullPathName(), temp["speech.wav"].getFullPathName(),
                                           temp["quiet.wav"].getFullPathName() });
    ASSERT_TRUE (f.fixture.file().isFileLoaded());
    // The files were loaded with loadAudioFiles and no separate optimise call, yet each exported
    // file still has to match its render.
    ASSERT_TRUE (f.fixture.file().exportFile (f.fixture.player(), nullptr, true)) << f.fixture.file().getLastStatus();
    EXPECT_EQ (f.fixture.file().getExportedFiles().size(), 3);

    for (const auto* name : { "music", "speech", "quiet" })
    {
        SCOPED_TRACE (name);
        const auto exported = readFile (out.getChildFile (juce::String (name) + "-optimized.wav"));
        // A missing file reads as an empty buffer, so this reports it as such before the
        // comparison.
        ASSERT_GT (exported.getNumSamples(), 0);
        // Each render uses a new processor, so a match shows that the batch treats every file as
        // if it were the only one.
        const auto rendered = render (readFile (temp[juce::String (name) + ".wav"]), rate, preset);
        EXPECT_LE (largestDifference (exported, rendered), 1.0e-5f);
    }
}

namespace
{
juce::AudioBuffer<float> makeClassical (double rate, double seconds)
{
    // Slow swells over 30 dB: a quiet passage that rises and falls.
    auto pad = makeMusic (rate, seconds, 2, 11);
    for (int i = 0; i < pad.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        // The level is -30 dB at 0 s, 0 dB at 7.5 s and -30 dB again at 15 s, so 30 seconds hold
        // two full swells.
        const auto db = -30.0 + 15.0 * (1.0 - std::cos (twoPi * t / 15.0));
        for (int c = 0; c < 2; ++c)
            pad.setSample (c, i, pad.getSample (c, i) * dbToGain (db));
    }
    // Scaling comes after the swells, so it sets the level of the loudest passage and keeps the 30
    // dB between loud and quiet.
    normalisePeak (pad, -8.0);
    return pad;
}

// The gain of 6 drives the mix into tanh, which squeezes its peaks together: 0.1 becomes 0.54 and
// 0.5 becomes 0.995, so a ratio of 5 shrinks to less than 2. The result is dense and loud once it
// is scaled to just below full scale.
juce::AudioBuffer<float> makeLoudMaster (double rate, double seconds)
{
    auto b = makeMusic (rate, seconds, 2, 5);
    b.applyGain (6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, std::tanh (b.getSample (c, i)));
    normalisePeak (b, -0.1);
    return b;
}

juce::AudioBuffer<float> makeDrums (double rate, double seconds)
{
    // Kicks and bursts of a quarter-rate tone at 45 degrees: samples at full scale, peaks between them above it.
    const auto length = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> b (2, length);
    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        // The time since the last kick restarts every 0.4 s, so each kick begins at the zero of
        // its sine. By the next one it has decayed to e^-8, about 0.0003, so the restart makes no
        // audible jump.
        const auto beat = std::fmod (t, 0.4);
        const auto kick = std::exp (-beat * 20.0) * std::sin (twoPi * 55.0 * beat);
        // The burst fills the first 50 ms of every 1.6 s, together with every fourth kick. Its
        // phase advances by 90 degrees per sample from 45, so the samples are all +0.707 or -0.707
        // while the wave between them reaches 1, about 3 dB higher. It counts samples rather than
        // time, which keeps this true at any rate.
        const auto burst = std::fmod (t, 1.6) < 0.05 ? std::sin (juce::MathConstants<double>::pi * 0.5 * i + 0.25 * juce::MathConstants<double>::pi) : 0.0;
        // The square root of 2 makes up for the 0.707, so the burst's samples reach 0.5 and the
        // wave between them about 0.71.
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, static_cast<float> (0.7 * kick + 0.5 * burst * std::sqrt (2.0)));
    }
    normalisePeak (b, 0.0);
    return b;
}

// The channels follow the usual 5.1 order: music left and right, speech in the centre, a 45 Hz
// tone in the low-frequency channel and faint noise in the surrounds. Music and speech are made
// with the same rate and length, as one loop reads both.
juce::AudioBuffer<float> makeSurround (double rate, double seconds)
{
    const auto music = makeMusic (rate, seconds, 2, 3);
    const auto speech = makeSpeech (rate, seconds, 1, 4);
    juce::AudioBuffer<float> b (6, music.getNumSamples());
    // The fixed seed repeats the same noise on every run. The two surrounds draw in turn from one
    // generator, so their noise differs.
    std::mt19937 random (9);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        b.setSample (0, i, 0.5f * music.getSample (0, i));
        b.setSample (1, i, 0.5f * music.getSample (1, i));
        b.setSample (2, i, speech.getSample (0, i));
        b.setSample (3, i, 0.3f * static_cast<float> (std::sin (twoPi * 45.0 * i / rate)));
        b.setSample (4, i, 0.02f * noise (random));
        b.setSample (5, i, 0.02f * noise (random));
    }
    normalisePeak (b, -2.0);
    return b;
}

// Each programme has its own rate and bit depth, since the table is also meant to cover the
// formats of the source file. A depth of 32 means float.
struct FigureProgramme
{
    const char* name;
    double rate;
    int bits;
    std::function<juce::AudioBuffer<float> (double)> make;
};

const FigureProgramme figureProgrammes[] = {
    { "music 48k/24", 48000.0, 24, [] (double r) { return makeMusic (r, 24.0); } },
    { "speech 48k/16", 48000.0, 16, [] (double r) { return makeSpeech (r, 24.0); } },
    { "classical 44.1k/float", 44100.0, 32, [] (double r) { return makeClassical (r, 30.0); } },
    { "loud master 44.1k/16", 44100.0, 16, [] (double r) { return makeLoudMaster (r, 24.0); } },
    { "drums ISP 96k/24", 96000.0, 24, [] (double r) { return makeDrums (r, 20.0); } },
    { "mono speech 44.1k/24", 44100.0, 24, [] (double r) { return makeSpeech (r, 24.0, 1, 6); } },
    { "5.1 48k/float", 48000.0, 32, [] (double r) { return makeSurround (r, 24.0); } },
    { "music 96k/float", 96000.0, 32, [] (double r) { return makeMusic (r, 20.0, 2, 8); } },
    { "quiet speech 44.1k/float", 44100.0, 32, [] (double r) { auto b = makeSpeech (r, 24.0, 2, 10); b.applyGain (0.2f); return b; } },
};

// Only samples strictly above the limit count, so one at exactly full scale does not. Channels are
// counted separately: a stereo frame over on both sides adds 2.
int samplesOver (const juce::AudioBuffer<float>& b, float limit)
{
    int n = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            n += std::abs (b.getSample (c, i)) > limit ? 1 : 0;
    return n;
}
} // namespace

// The table of every factory preset over every programme: ZYV_MAIN_JOB_FIGURES=1 prints it (minutes).
TEST (MainJob, FiguresOfEveryPresetOverEveryProgramme)
{
    // Only the presence of the variable is tested, so setting it to 0 runs the table too. The skip
    // returns from the test at once.
    if (std::getenv ("ZYV_MAIN_JOB_FIGURES") == nullptr)
        GTEST_SKIP() << "set ZYV_MAIN_JOB_FIGURES=1 to measure";

    TempFolder temp;
    // This processor only supplies the names; every render and export below builds its own.
    LoudnessAudioProcessor probe ("ZYVTest");
    juce::StringArray presets;
    for (int i = 0; i < probe.getNumPrograms(); ++i)
        presets.add (probe.getProgramName (i));

    std::printf ("| preset | programme | target | source | render | export | LRA src/render/export | TP render/export | over 1.0 render/export |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|\n");

    for (const auto& programme : figureProgrammes)
    {
        const auto input = programme.make (programme.rate);
        // The programme names hold spaces, dots and slashes, and a slash would point into a folder
        // that does not exist. "5.1 48k/float" becomes 5_1_48k_float.wav.
        const auto source = temp[juce::String (programme.name).replaceCharacters (" ./", "___") + ".wav"];
        ASSERT_TRUE (writeWav (source, input, programme.rate, programme.bits));
        // Source figures and renders use the file as read back, so the rounding of the 16-bit
        // programmes is part of both, as it is of the export.
        const auto fileInput = readFile (source);
        const auto original = measure (fileInput, programme.rate);

        for (const auto& preset : presets)
        {
            const auto rendered = render (fileInput, programme.rate, preset);
            const auto exported = exportWithPreset (source, temp["out.wav"], programme.rate, fileInput.getNumChannels(), preset);
            const auto r = measure (rendered, programme.rate);
            const auto e = measure (exported, programme.rate);
            std::printf ("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.1f/%.1f/%.1f | %.2f/%.2f | %d/%d |\n", preset.toRawUTF8(), programme.name,
                         presetTarget (preset), original.integrated, r.integrated, e.integrated, original.range, r.range, e.range,
                         r.truePeak, e.truePeak, samplesOver (rendered, 1.0f), samplesOver (exported, 1.0f));
            // The run takes minutes, so each row is flushed as it is done and stays in the log if
            // a later one stops the run.
            std::fflush (stdout);
        }
    }
}

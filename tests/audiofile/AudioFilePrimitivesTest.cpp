/*
 * Checks the building blocks of audio file playback and loudness storage with GoogleTest: fade
 * states and gains, channel matching and mapping, block-wise reading, resampling, output names, a
 * timed pause and timeline growth. Small doubles feed known signals in, so expected values follow
 * by arithmetic: a buffer of ones turns into the fade gain itself, a ramp names the sample it came
 * from, and a unit sine has a known level. Cases that differ only in numbers sit in tables and run
 * through one loop. Each test builds its own objects, so no state passes from one test to another.
 */
#include "zyv_common/audiofile/PluginAudioFileData.h"
#include "zyv_common/audiofile/PluginAudioFilePlaybackState.h"
#include "zyv_common/audiofile/R8brainPositionableAudioSource.h"
#include "zyv_loudness/audiofile/LoudnessAudioFile.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Keeps the state changes in the order they arrive, so a test can check both their number and the
// from/to pair of each.
struct Recorder : StateMachine<AudioFadeState>::StateMachineListener
{
    void stateChanged (AudioFadeState from, AudioFadeState to) override { changes.emplace_back (from, to); }
    std::vector<std::pair<AudioFadeState, AudioFadeState>> changes;
};

struct TestPlayback : PluginAudioFilePlaybackState
{
    // Writes the inherited position directly, which lets a table case begin in the middle of a
    // fade without first running blocks through applyFade.
    void setPosition (int p) { fadePosition.store (p); }
};

// With every input sample at 1.0, a sample read back after applyFade is the gain that was applied
// to it. The fill is needed because a JUCE buffer built from sizes does not initialise its
// samples.
juce::AudioBuffer<float> ones (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, samples);
    return buffer;
}

/** A source of a constant value and a length, for the resampler. */
struct ConstantSource : juce::PositionableAudioSource
{
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // Writes sin (0.05 * n) for the absolute sample index n, and zero from length onwards. The
        // phase depends on position alone, so a seek gives the same samples as reading up to that
        // point, and the full-scale sine has an RMS of sqrt (0.5), which the level check uses.
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            for (int i = 0; i < info.numSamples; ++i)
                info.buffer->setSample (c, info.startSample + i,
                                        position + i < length ? static_cast<float> (std::sin (0.05 * double (position + i))) : 0.0f);
        position += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return length; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    juce::int64 position = 0;
    juce::int64 length = 44100;
};

/** A reader of a ramp, length and format as asked. */
struct RampReader : juce::AudioFormatReader
{
    RampReader (int channels, juce::int64 length, double rate) : juce::AudioFormatReader (nullptr, "ramp")
    {
        numChannels = static_cast<unsigned int> (channels);
        lengthInSamples = length;
        sampleRate = rate;
        bitsPerSample = 32;
        // Tells JUCE that the int pointers given to readSamples really hold 32-bit floats. The
        // cast in readSamples depends on this flag; without it the float bits would be treated as
        // integers and converted again.
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        // Sample n of the source has the value n + 1, the same in each channel. Starting at 1
        // keeps real data apart from zero padding, and the values used here stay far below 2^24,
        // where float stops holding every integer exactly. A null channel pointer means the caller
        // does not want that channel, so it is skipped.
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < num; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = static_cast<float> (start + i + 1);
        return true;
    }
};
} // namespace

TEST (AudioFileStateMachine, ListenersHearOnlyChanges)
{
    StateMachine<AudioFadeState> machine;
    Recorder recorder;
    machine.addStateListener (&recorder);

    // The machine starts in Idle, so setting Idle again is no change and must not reach the
    // listener.
    machine.setState (AudioFadeState::Idle);
    EXPECT_TRUE (recorder.changes.empty());

    machine.setState (AudioFadeState::FadeOut);
    ASSERT_EQ (recorder.changes.size(), 1u);
    EXPECT_EQ (recorder.changes[0].first, AudioFadeState::Idle);
    EXPECT_EQ (recorder.changes[0].second, AudioFadeState::FadeOut);

    // setStateIf takes the expected state first and the new one second. The machine is in FadeOut,
    // so expecting FadeIn fails and leaves the state as it is; expecting FadeOut succeeds and
    // notifies like setState, which makes the second recorded change.
    EXPECT_FALSE (machine.setStateIf (AudioFadeState::FadeIn, AudioFadeState::Idle));
    EXPECT_EQ (machine.get(), AudioFadeState::FadeOut);
    EXPECT_TRUE (machine.setStateIf (AudioFadeState::FadeOut, AudioFadeState::Idle));
    EXPECT_EQ (recorder.changes.size(), 2u);
    // The machine was given a pointer to a local that is destroyed before it, as recorder is
    // declared later, so the listener is taken off first.
    machine.removeStateListener (&recorder);
}

TEST (AudioFileFade, LengthsAndMirroredTurns)
{
    // A fade lasts 0.15 s: 48000 * 0.15 = 7200 samples and 44100 * 0.15 = 6615. A zero or negative
    // rate gives length 0, which applyFade has to accept, as the zero length cases of the table
    // below show.
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (48000.0), 7200);
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (44100.0), 6615);
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (0.0), 0);
    EXPECT_EQ (PluginAudioFileFilterState::getFadeLength (-1.0), 0);

    TestPlayback fade;
    fade.startFadeIn (1000.0); // L = 150
    EXPECT_EQ (fade.get(), AudioFadeState::FadeIn);

    // Fifty samples from position 0 get the gains 0/150 to 49/150, and the position moves on to
    // 50, the first sample not yet faded.
    auto block = ones (1, 50);
    fade.applyFade (block, 150, false);
    EXPECT_EQ (fade.getFadePosition(), 50);

    // A stop during the fade-in continues from the mirrored position: the gain never jumps.
    fade.startFadeOut (1000.0);
    EXPECT_EQ (fade.get(), AudioFadeState::FadeOut);
    // Mirroring gives 150 - 50 = 100. Fade-out gain is 1 - position / length, so the next sample
    // gets 1 - 100/150 = 50/150, exactly the step that would have followed 49/150. Keeping
    // position 50 instead would jump to 100/150, an audible click.
    EXPECT_EQ (fade.getFadePosition(), 100);
    auto next = ones (1, 10);
    fade.applyFade (next, 150, false);
    EXPECT_NEAR (next.getSample (0, 0), 1.0f - 100.0f / 150.0f, 1e-6f);
    EXPECT_NEAR (block.getSample (0, 49), 49.0f / 150.0f, 1e-6f);

    fade.startFadeOut (1000.0); // already fading out: nothing
    // The ten samples just faded moved the position from 100 to 110. Mirroring a second time would
    // set it to 40 and raise the gain again, so a repeated stop must leave it alone.
    EXPECT_EQ (fade.getFadePosition(), 110);
}

// Runs applyFade once per case from a chosen state and position, then checks the state, the
// position and the gains at both ends of the block. Together the cases cover a fade that goes on
// past the block, one that ends inside it, one already complete, and length 0.
TEST (AudioFileFade, ApplyFadeTable)
{
    struct Case
    {
        const char* name;
        AudioFadeState state;
        int position, length, samples;
        bool restart, cleared;
        AudioFadeState after;
        int positionAfter;
        float first, last; // gains of sample 0 and of the last sample
    };

    // A fade ending inside the block splits it. From position 80 of 100, a fade-in gives 0.8
    // rising to 1.0 over 20 samples and leaves the other 20 at full level; a fade-out gives 0.2
    // falling to 0 and silences the other 20. With restart set, the end of a fade-out leads to
    // FadeIn at position 0 instead of Idle, but the rest of this block stays silent: the new
    // fade-in begins with the next block.
    const Case cases[] = {
        { "fade-in start", AudioFadeState::FadeIn, 0, 100, 40, false, false, AudioFadeState::FadeIn, 40, 0.0f, 39.0f / 100.0f },
        { "fade-in ends inside", AudioFadeState::FadeIn, 80, 100, 40, false, false, AudioFadeState::Idle, 0, 0.8f, 1.0f },
        { "fade-out silences the rest", AudioFadeState::FadeOut, 80, 100, 40, false, false, AudioFadeState::Idle, 0, 0.2f, 0.0f },
        { "fade-out restarts as fade-in", AudioFadeState::FadeOut, 90, 100, 40, true, false, AudioFadeState::FadeIn, 0, 0.1f, 0.0f },
        { "complete fade-out silences whole", AudioFadeState::FadeOut, 100, 100, 40, false, false, AudioFadeState::Idle, 0, 0.0f, 0.0f },
        { "idle leaves the block", AudioFadeState::Idle, 0, 100, 40, false, false, AudioFadeState::Idle, 0, 1.0f, 1.0f },
        { "zero length fade-in ends at once", AudioFadeState::FadeIn, 0, 0, 40, false, false, AudioFadeState::Idle, 0, 1.0f, 1.0f },
        { "zero length fade-out silences", AudioFadeState::FadeOut, 0, 0, 40, false, false, AudioFadeState::Idle, 0, 0.0f, 0.0f },
        { "zero length fade-out restarts", AudioFadeState::FadeOut, 0, 0, 40, true, false, AudioFadeState::FadeIn, 0, 0.0f, 0.0f },
        { "cleared block stays clear", AudioFadeState::FadeIn, 0, 100, 40, false, true, AudioFadeState::FadeIn, 40, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestPlayback fade;
        fade.setState (c.state);
        fade.setPosition (c.position);

        auto block = ones (2, c.samples);
        if (c.cleared)
            block.clear();

        fade.applyFade (block, c.length, c.restart);

        EXPECT_EQ (fade.get(), c.after);
        EXPECT_EQ (fade.getFadePosition(), c.positionAfter);
        if (c.cleared)
        {
            // JUCE marks a cleared buffer, and asking for a write pointer drops the mark. The mark
            // must survive the fade, while the position still advances by 40 so that the fade
            // keeps time through silent blocks.
            EXPECT_TRUE (block.hasBeenCleared());
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            // With length 0 a plain position / length would be 0 / 0, which is NaN, so the gains
            // are first checked to be finite.
            EXPECT_TRUE (std::isfinite (block.getSample (ch, 0)));
            EXPECT_NEAR (block.getSample (ch, 0), c.first, 1e-5f);
            EXPECT_NEAR (block.getSample (ch, c.samples - 1), c.last, 1e-5f);
        }
    }
}

TEST (AudioFileChannels, CompatibilityTable)
{
    using Set = std::optional<juce::AudioChannelSet>;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // Holds only the two surround channels: the same channel count as stereo but no channel type
    // in common with it.
    juce::AudioChannelSet surrounds;
    surrounds.addChannel (juce::AudioChannelSet::leftSurround);
    surrounds.addChannel (juce::AudioChannelSet::rightSurround);

    // Matching goes by shared channel types, not by count: stereo and 5.1 share left and right,
    // while stereo and the surround pair share nothing. Mono with stereo is accepted either way
    // round although the types differ. A layout that is absent or empty matches nothing, not even
    // another empty one.
    const struct { Set a, b; bool expected; } cases[] = {
        { mono, stereo, true }, { stereo, mono, true }, { mono, mono, true },
        { stereo, surrounds, false }, { stereo, juce::AudioChannelSet::create5point1(), true },
        { std::nullopt, stereo, false }, { stereo, std::nullopt, false },
        { juce::AudioChannelSet(), juce::AudioChannelSet(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (channelSetsCompatible (c.a, c.b), c.expected);
}

TEST (AudioFileChannels, OutputIndexedMapTable)
{
    using Set = std::optional<juce::AudioChannelSet>;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();
    const auto l = surround.getChannelIndexForType (juce::AudioChannelSet::left);
    const auto r = surround.getChannelIndexForType (juce::AudioChannelSet::right);

    // The map has one entry per output channel, holding the file channel that feeds it, and -1
    // marks an output that gets nothing. A stereo file on 5.1 therefore fills two of the six
    // entries.
    std::vector<int> stereoOn51 (6, -1);
    stereoOn51[static_cast<std::size_t> (l)] = 0;
    stereoOn51[static_cast<std::size_t> (r)] = 1;

    // Negative entries are markers, not channel indices, so code using the map must test for them
    // before indexing: a stereo file on a mono output gives the single entry -2. The direct flag
    // cannot be worked out from the map alone, since 5.1 on stereo picks left and right, channels
    // 0 and 1, and yet is not direct. An unknown layout on either side gives an empty map.
    const struct { Set file, output; std::vector<int> map; bool direct; } cases[] = {
        { stereo, stereo, { 0, 1 }, true },
        { mono, stereo, { 0, 0 }, false },
        { stereo, mono, { -2 }, false },
        { stereo, surround, stereoOn51, false },
        { surround, stereo, { surround.getChannelIndexForType (juce::AudioChannelSet::left),
                              surround.getChannelIndexForType (juce::AudioChannelSet::right) }, false },
        { std::nullopt, stereo, {}, false },
        { stereo, std::nullopt, {}, false },
    };

    for (const auto& c : cases)
    {
        PluginAudioFilePlaybackState state;
        state.buildChannelMap (c.file, c.output);
        EXPECT_EQ (state.getChannelMap(), c.map);
        EXPECT_EQ (state.isDirectMap(), c.direct);
    }
}

TEST (AudioFileData, ReadAllPadsToWholeBlocks)
{
    RampReader reader (2, 1000, 44100.0);
    PluginAudioFileData data;
    // A length of -1 means the whole reader, here 1000 samples; a length of zero or more, such as
    // 300 further down, sets the length itself.
    data.setFormatInfo (reader, -1);
    EXPECT_EQ (data.lengthInSamples, 1000);
    EXPECT_EQ (data.numChannels, 2);
    ASSERT_TRUE (data.channelLayout.has_value());
    EXPECT_EQ (*data.channelLayout, juce::AudioChannelSet::stereo());

    std::vector<double> seen;
    ASSERT_TRUE (data.readAll (reader, 256, 0, [&] (double p) { seen.push_back (p); return true; }));
    // 1000 samples need four blocks of 256, so the buffer holds 1024 and the last 24 are zero.
    // lengthInSamples stays the true length and the buffer size the padded one.
    EXPECT_EQ (data.samples.getNumSamples(), 1024);
    EXPECT_EQ (data.samples.getSample (1, 999), 1000.0f);
    for (int i = 1000; i < 1024; ++i)
        ASSERT_EQ (data.samples.getSample (0, i), 0.0f);
    // Progress is reported once per block as block start over true length: 256 / 1000 = 0.256.
    // Dividing by the padded 1024 would give 0.25.
    EXPECT_EQ (seen, (std::vector<double> { 0.0, 0.256, 0.512, 0.768 }));

    data.setFormatInfo (reader, 300);
    EXPECT_EQ (data.lengthInSamples, 300);

    // Bad block sizes, cancelled progress and empty channel counts fail without a crash.
    EXPECT_FALSE (data.readAll (reader, 0, 0, {}));
    EXPECT_FALSE (data.readAll (reader, -5, 0, {}));
    EXPECT_FALSE (data.readAll (reader, 256, 0, [] (double) { return false; }));
    // Comes last because it spoils the data object: with no channels every later readAll would
    // fail for this reason and hide the one under test.
    data.numChannels = 0;
    EXPECT_FALSE (data.readAll (reader, 256, 0, {}));
}

TEST (AudioFileData, ReadAllTakesRunsOfBlocksWithProgressPerBlock)
{
    // A reader that counts its calls and fails once asked past a given sample.
    struct CountingReader : RampReader
    {
        using RampReader::RampReader;
        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
        {
            ++calls;
            // Past the limit the && stops before the ramp is written, so a failing read leaves the
            // destination untouched.
            return start + num <= failAfter && RampReader::readSamples (dest, numDest, offset, start, num);
        }
        int calls = 0;
        juce::int64 failAfter = std::numeric_limits<juce::int64>::max();
    };

    // Chosen so that nothing lines up: 200003 is no multiple of 48, and reading starts at source
    // sample 17. The buffer needs 4167 blocks, or 200016 samples, of which the last 13 are
    // padding.
    constexpr int length = 200003, block = 48, first = 17;
    CountingReader reader (2, length + first, 48000.0);
    PluginAudioFileData data;
    data.setFormatInfo (reader, length);

    int progressCalls = 0;
    ASSERT_TRUE (data.readAll (reader, block, first, [&] (double) { ++progressCalls; return true; }));
    EXPECT_EQ (progressCalls, (length + block - 1) / block);
    // Progress comes 4167 times but the reader may be called at most 8 times, so blocks have to be
    // read together in long runs while cancelling stays possible at each block.
    EXPECT_LE (reader.calls, 8);
    ASSERT_EQ (data.samples.getNumSamples(), (length + block - 1) / block * block);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < data.samples.getNumSamples(); ++i)
            ASSERT_EQ (data.samples.getSample (c, i), i < length ? static_cast<float> (first + i + 1) : 0.0f) << c << " " << i;

    // Run by run: each answers where the next begins, the last the padded length; a bad offset fails.
    std::vector<std::int64_t> ends;
    // Does by hand what readAll does in one call: prepare for the block size, then call readRun
    // with the offset the previous run returned.
    ASSERT_TRUE (data.prepareRead (block));

    // The offset returned is stored before it is tested, so a failing run would end the loop and
    // leave -1 as the last entry of ends.
    for (std::int64_t ready = 0; ready >= 0 && ready < data.samples.getNumSamples();)
        ends.push_back (ready = data.readRun (reader, block, first, ready, {}));

    ASSERT_EQ (ends.size(), 4u);
    EXPECT_EQ (ends[0] % block, 0);
    EXPECT_EQ (ends.back(), data.samples.getNumSamples());
    EXPECT_EQ (data.samples.getSample (1, length - 1), static_cast<float> (first + length));
    EXPECT_EQ (data.samples.getSample (1, length), 0.0f);
    // Both bad offsets are whole multiples of the block, so they are refused for lying outside the
    // buffer and not for being misaligned.
    EXPECT_EQ (data.readRun (reader, block, first, -block, {}), -1);
    EXPECT_EQ (data.readRun (reader, block, first, data.samples.getNumSamples() + block, {}), -1);

    // A read failing in a later run, and a cancel in the middle of a run, both fail.
    reader.failAfter = 150000;
    EXPECT_FALSE (data.readAll (reader, block, first, {}));
    reader.failAfter = std::numeric_limits<juce::int64>::max();
    // The callback first answers false near sample 80000, 0.4 of the length, which is well inside
    // the data, so blocks already read do not turn a cancelled read into a success.
    EXPECT_FALSE (data.readAll (reader, block, first, [] (double p) { return p < 0.4; }));
}

TEST (AudioFileData, FormatLimitsTable)
{
    // Both rate limits, 8000 and 384000, are allowed themselves, and a length of 0 is valid. A
    // length of 2^31 is one more than an int can hold; the shift is done on a 64-bit value because
    // 1 << 31 would overflow an int. NaN needs its own case, as it compares false with both limits
    // and slips through a test for too low or too high. The -1 that setFormatInfo takes as "whole
    // reader" is refused here.
    const struct { std::int64_t length; double rate; int channels; bool ok; } cases[] = {
        { 44100, 44100.0, 2, true }, { 0, 8000.0, 1, true }, { 10, 384000.0, 8, true },
        { 10, 7999.0, 2, false }, { 10, 384001.0, 2, false }, { 10, std::nan (""), 2, false },
        { 10, 48000.0, 0, false }, { 10, 48000.0, 65, false },
        { std::int64_t (1) << 31, 48000.0, 2, false }, { std::numeric_limits<std::int64_t>::max(), 48000.0, 2, false },
        { -1, 48000.0, 2, false },
    };

    for (const auto& c : cases)
    {
        const auto text = PluginAudioFileData::checkFormat (c.length, c.rate, c.channels);
        // checkFormat answers with a message, and an empty one means the format is accepted.
        EXPECT_EQ (text.isEmpty(), c.ok) << c.length << " " << c.rate << " " << c.channels;
    }
}

TEST (AudioFileResampler, LengthsPositionsAndLevel)
{
    ConstantSource source;
    // Both resamplers read the same source, so moving one moves the data under the other; the
    // equal-rate checks are finished before the second one seeks.
    R8brainPositionableAudioSource equal (source, 1, 44100.0);
    equal.prepareToPlay (512, 44100.0);
    EXPECT_FALSE (equal.isResampling());
    EXPECT_EQ (equal.getTotalLength(), 44100);
    EXPECT_EQ (equal.getSourceLengthBefore (100), 100);
    EXPECT_EQ (equal.getSourceLengthBefore (-3), 0);

    R8brainPositionableAudioSource up (source, 1, 44100.0);
    up.prepareToPlay (512, 48000.0);
    EXPECT_TRUE (up.isResampling());
    EXPECT_EQ (up.getTotalLength(), 48000);

    // Positions passed in count source samples and positions read back count output samples: 44100
    // * 48000 / 44100 = 48000. The source itself is moved to 44100 unscaled.
    up.setSourcePosition (44100);
    EXPECT_EQ (up.getNextReadPosition(), 48000);
    EXPECT_EQ (source.position, 44100);
    // A negative position is clamped to 0. This also rewinds the source for the level check below,
    // which would otherwise read only the silence after its end.
    up.setSourcePosition (-20);
    EXPECT_EQ (up.getNextReadPosition(), 0);
    // 480 output samples span 480 * 44100 / 48000 = 441 source samples. The answer may be larger,
    // as a resampling filter can need input beyond that span, but never smaller; for no output it
    // is exactly 0.
    EXPECT_GE (up.getSourceLengthBefore (480), 441);
    EXPECT_EQ (up.getSourceLengthBefore (0), 0);

    // A resampled sine keeps its level.
    juce::AudioBuffer<float> out (1, 4800);
    // Asks for 4800 samples after preparing for 512, so the request has to be met in full even
    // when it is larger than the prepared block.
    up.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 4800));
    EXPECT_EQ (up.getNextReadPosition(), 4800);
    // Only the second half is measured, which keeps the start of the filter out of the level.
    EXPECT_NEAR (out.getRMSLevel (0, 2400, 2400), std::sqrt (0.5f), 0.01f);
}

TEST (AudioFileNames, WindowTitlesAndBatchTargets)
{
    const juce::String name75 = juce::String::repeatedString ("a", 75);
    const juce::String name76 = juce::String::repeatedString ("b", 76);
    EXPECT_EQ (LoudnessAudioFile::makeWindowTitle (name75), name75);
    // The limit is 75 characters including the dots: 76 is cut to 72 plus three. Without a file
    // name a fixed title is used.
    EXPECT_EQ (LoudnessAudioFile::makeWindowTitle (name76), juce::String::repeatedString ("b", 72) + "...");
    EXPECT_EQ (LoudnessAudioFile::makeWindowTitle (std::nullopt), "ZYV Kavrel");

    // A folder of blanks counts as none, and a pattern may not contain either kind of slash, so it
    // cannot lead out of the chosen folder. A pattern without the placeholder is accepted; equal
    // names are then told apart by the number makeBatchTarget adds.
    const struct { const char* folder; const char* pattern; bool ok; } settings[] = {
        { "/tmp/out", "%filename%-optimized", true }, { "/tmp/out", "x", true },
        { "", "%filename%", false }, { "   ", "%filename%", false },
        { "/tmp/out", "../%filename%", false }, { "/tmp/out", "a/%filename%", false }, { "/tmp/out", "a\\b", false },
    };

    for (const auto& s : settings)
        EXPECT_EQ (LoudnessAudioFile::checkBatchSettings (s.folder, s.pattern).isEmpty(), s.ok) << s.folder << " " << s.pattern;

    const juce::File folder ("/tmp/out");
    juce::StringArray taken;
    // The target always ends in .wav, whatever the input's extension, so a.wav, a.flac and a.ogg
    // all want the same name. Numbering starts at -2, and the caller must add each result to
    // taken, or the next file would get the same path.
    const auto a = LoudnessAudioFile::makeBatchTarget (folder, "%filename%-optimized", juce::File ("/x/a.wav"), taken);
    EXPECT_EQ (a.getFullPathName(), "/tmp/out/a-optimized.wav");
    taken.add (a.getFullPathName());
    EXPECT_EQ (LoudnessAudioFile::makeBatchTarget (folder, "%filename%-optimized", juce::File ("/y/a.flac"), taken).getFullPathName(),
               "/tmp/out/a-optimized-2.wav");
    taken.add ("/tmp/out/a-optimized-2.wav");
    EXPECT_EQ (LoudnessAudioFile::makeBatchTarget (folder, "%filename%-optimized", juce::File ("/z/a.ogg"), taken).getFullPathName(),
               "/tmp/out/a-optimized-3.wav");
    // The placeholder is case-sensitive: in capitals it is ordinary text and stays in the name.
    EXPECT_EQ (LoudnessAudioFile::makeBatchTarget (folder, "%FILENAME%", juce::File ("/x/b.wav"), {}).getFullPathName(),
               "/tmp/out/%FILENAME%.wav");
}

TEST (AudioFileWorker, PauseLastsTheFade)
{
    const auto start = std::chrono::steady_clock::now();
    PluginAudioFileWorker::pause150();
    // Only a lower bound is checked, since a sleeping thread may wake late. 150 ms equals the 0.15
    // s of getFadeLength, and the steady clock is not disturbed by changes to the system time.
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (150));
}

TEST (AudioFileTimeline, BlockCapacityKeepsWhatFits)
{
    LoudnessTimeline timeline;
    ASSERT_TRUE (timeline.initialize (2, 3));
    timeline.getSlot (1, 0, 1).set (0, -20.0f);

    // Here capacity is the real number of blocks: growing from 3 to 5 adds blocks that read as
    // minus infinity, and shrinking to 1 drops the rest. The measurement count follows as blocks
    // times stride.
    timeline.setBlockCapacity (5);
    EXPECT_EQ (timeline.getBlockCount(), 5);
    EXPECT_EQ (timeline.getSlot (1, 0, 1)[0], -20.0f);
    EXPECT_EQ (timeline.getSlot (4, 0, 1)[0], -std::numeric_limits<float>::infinity());

    timeline.setBlockCapacity (1);
    EXPECT_EQ (timeline.getBlockCount(), 1);
    EXPECT_EQ (timeline.getMeasurementCount(), timeline.getStride());
    EXPECT_THROW (timeline.setBlockCapacity (-1), std::length_error);
}

// Room for a whole run leaves the blocks and cells alone, and growth within it moves no cell.
TEST (AudioFileTimeline, ReservedBlocksAddNothingAndGrowthWithinThemStaysInPlace)
{
    LoudnessTimeline timeline;
    ASSERT_TRUE (timeline.initialize (2, 3));
    timeline.getSlot (1, 0, 1).set (0, -20.0f);

    timeline.reserveBlocks (1000);
    EXPECT_EQ (timeline.getBlockCount(), 3);
    EXPECT_EQ (timeline.getMeasurementCount(), 3 * timeline.getStride());
    EXPECT_EQ (timeline.getSlot (1, 0, 1)[0], -20.0f);

    const auto slot = timeline.getCellIndex (0, 0, 1);
    // The address is taken after reserving, because the reservation may itself move the cells;
    // from here on it has to hold.
    const auto* first = timeline.getColumn (0, slot);
    ASSERT_NE (first, nullptr);
    // Asking for a slot past the end adds the blocks up to it. Block 999 is the last that fits in
    // the 1000 reserved, so the column must keep its address, and the new cells start at minus
    // infinity.
    const auto last = timeline.getSlot (999, 5, 0);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (timeline.getColumn (0, slot), first);
    EXPECT_EQ (timeline.getBlockCount(), 1000);
    EXPECT_EQ (last[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ (timeline.getSlot (1, 0, 1)[0], -20.0f);

    timeline.reserveBlocks (0); // less than held: nothing changes
    EXPECT_EQ (timeline.getBlockCount(), 1000);

    // A negative count and one too large to store throw the same length_error, and the check after
    // the loop shows that the blocks already held survive it.
    for (const auto bad : { -1, std::numeric_limits<int>::max() })
        EXPECT_THROW (timeline.reserveBlocks (bad), std::length_error) << bad;

    EXPECT_EQ (timeline.getBlockCount(), 1000);
}

/*
 * Checks the engine test helpers of LoudnessTest against worked values, then the generated audio
 * fixtures on disk. The comparison functions run over a table of level pairs, and each sweep gets
 * a callback that records its arguments, so the order of the cases is compared as well as their
 * values. A callback that throws shows that a sweep passes the exception on and runs no further
 * case. The fixture test opens its WAV files through ZYV_TEST_FIXTURE_DIR, so they have to be
 * generated before it runs.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
}

TEST (EngineTestTools, LevelComparisons)
{
    // The flags are the results expected of equal, equalUI and equal with normalisation on. A gap
    // of 0.002 separates the first two: equal rejects it and equalUI accepts it, while 0.02 is too
    // wide for both.
    struct Case
    {
        float a, b;
        bool equal, equalUI, normalised;
    };

    const float nan = std::nanf ("");
    const Case cases[] {
        { -20.0f, -20.0f, true, true, true },
        { -20.0f, -20.0009f, true, true, true },
        { -20.0f, -20.002f, false, true, false },
        { -20.0f, -20.02f, false, false, false },
        { -inf, -inf, true, true, true },
        { inf, -inf, false, false, true }, // both "silent" once normalised
        { nan, nan, false, false, true },
        { -75.0f, -inf, false, false, true },
        { -75.0f, -60.0f, false, false, false },
        { -69.9999f, -70.0005f, true, true, false }, // one silent, one not
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (LoudnessTest::equal (c.a, c.b), c.equal) << c.a << " " << c.b;
        EXPECT_EQ (LoudnessTest::equalUI (c.a, c.b), c.equalUI) << c.a << " " << c.b;
        // The last argument turns normalisation on: levels below about -70 and non-finite ones
        // count as silent, and two silent levels match, as -75 and -inf do. The cut outranks the
        // tolerance, so -69.9999 and -70.0005 differ although they are only 0.0006 apart.
        EXPECT_EQ (LoudnessTest::equal (c.a, c.b, 0, LOUDNESS_INC, true), c.normalised) << c.a << " " << c.b;
    }
}

TEST (EngineTestTools, MillisecondSweep)
{
    std::vector<std::tuple<float, float, int>> calls;
    LoudnessTest::sweepMsCases ([&] (float r, float m, int n) { calls.emplace_back (r, m, n); });

    // Part samples round up: 5 ms at 22050 is 110.25 samples and gives 111, where rounding to
    // nearest would give 110.
    const std::vector<std::tuple<float, float, int>> expected { { 44100.0f, 5.0f, 221 },  { 44100.0f, 10.0f, 441 },  { 44100.0f, 100.0f, 4410 },
                                                                { 22050.0f, 5.0f, 111 }, { 22050.0f, 10.0f, 221 }, { 22050.0f, 100.0f, 2205 } };
    EXPECT_EQ (calls, expected);
}

TEST (EngineTestTools, BeatSweep)
{
    std::vector<std::tuple<float, float, float, float, int>> calls;
    LoudnessTest::sweepBeatsCases ([&] (float r, float t, float n, float d, int s) { calls.emplace_back (r, t, n, d, s); });

    // This is 2 rates x 3 tempos x 3 numerators x 3 denominators, the values that the lookups
    // below draw on.
    ASSERT_EQ (calls.size(), 54u);
    // One beat at 128 lasts 44100 x 60 / 128 = 20671.875 samples, rounded up to 20672. The
    // numerator multiplies that length and the denominator divides it, before the rounding.
    EXPECT_EQ (calls[0], std::make_tuple (44100.0f, 128.0f, 1.0f, 1.0f, 20672));
    EXPECT_EQ (calls[1], std::make_tuple (44100.0f, 128.0f, 1.0f, 2.5f, 8269)); // the denominator changes fastest

    // Comparing floats with == is exact here, because the rates, tempos and fractions looked up
    // are all representable in binary. A case that the sweep never visited gives -1, which no
    // expected length equals.
    const auto find = [&] (float r, float t, float n, float d)
    {
        for (const auto& [cr, ct, cn, cd, s] : calls)
            if (cr == r && ct == t && cn == n && cd == d)
                return s;
        return -1;
    };

    EXPECT_EQ (find (44100.0f, 128.0f, 1.0f, 16.0f), 1292);
    EXPECT_EQ (find (44100.0f, 128.0f, 16.0f, 1.0f), 330750);
    EXPECT_EQ (find (44100.0f, 128.5f, 1.0f, 1.0f), 20592);
    // 20591.44 x 2.5 / 16 = 3217.41, so this one also tells rounding up from rounding to nearest.
    EXPECT_EQ (find (44100.0f, 128.5f, 2.5f, 16.0f), 3218);
    EXPECT_EQ (find (22050.0f, 256.0f, 1.0f, 16.0f), 323);
    EXPECT_EQ (find (22050.0f, 128.5f, 16.0f, 1.0f), 164732);

    int smallest = std::numeric_limits<int>::max();
    for (const auto& call : calls)
        smallest = std::min (smallest, std::get<4> (call));
    // The shortest case joins the lower rate, the fastest tempo and the smallest fraction: 22050 x
    // 60 / 256 / 16 = 322.998.
    EXPECT_EQ (smallest, 323);
}

TEST (EngineTestTools, LookaheadSweep)
{
    std::vector<int> at44100, at22050;
    // Splitting by rate keeps the sweep's own order within each list, so the lists below also fix
    // the order of the cases.
    LoudnessTest::sweepLookaheadCases ([&] (float r, float, float, int s) { (r == 44100.0f ? at44100 : at22050).push_back (s); });

    const std::vector<int> expected44100 { 0, 0, 0, 0, 0, 2205, 4410, 8820, 0, 4410, 8820, 17640, 0, 4410, 8820, 17640 };
    // Each length is half of the one at 44100, with the odd 2205 rounding up from 1102.5 to 1103.
    const std::vector<int> expected22050 { 0, 0, 0, 0, 0, 1103, 2205, 4410, 0, 2205, 4410, 8820, 0, 2205, 4410, 8820 };
    EXPECT_EQ (at44100, expected44100);
    EXPECT_EQ (at22050, expected22050);
}

TEST (EngineTestTools, SweepsStopAtTheFirstFailedCase)
{
    int calls = 0;
    const auto failThird = [&] (auto&&...)
    {
        if (++calls == 3)
            throw std::runtime_error ("case failed");
    };

    EXPECT_THROW (LoudnessTest::sweepMsCases ([&] (float a, float b, int c) { failThird (a, b, c); }), std::runtime_error);
    EXPECT_EQ (calls, 3);
    // The callback throws only when the count is exactly 3, so without this reset the next sweep
    // would run to its end.
    calls = 0;
    EXPECT_THROW (LoudnessTest::sweepBeatsCases ([&] (float a, float b, float c, float d, int e) { failThird (a, b, c, d, e); }), std::runtime_error);
    EXPECT_EQ (calls, 3);
    // The braces make an empty std::function, which throws on its first call.
    EXPECT_THROW (LoudnessTest::sweepLookaheadCases ({}), std::bad_function_call);
}

//==============================================================================
TEST (EngineTestFixtures, GeneratedFilesHaveTheirShapeAndLevels)
{
    struct Case
    {
        const char* name;
        int channels;
        float minRmsDb, maxRmsDb; // of the loudest channel
    };

    const Case cases[] {
        { "pink-noise-5s-stereo.wav", 2, -16.0f, -14.0f },
        { "drum-loop-130bpm-stereo.wav", 2, -20.0f, -10.0f },
        { "drum-loop-130bpm-mono.wav", 1, -20.0f, -10.0f },
        { "surround-7.1.wav", 8, -21.0f, -14.0f },
        { "white_noise_with_gain_ramp.wav", 2, -30.0f, -18.0f },
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& c : cases)
    {
        const juce::File file (juce::String (ZYV_TEST_FIXTURE_DIR) + "/" + c.name);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        // A fatal check, since the lines below dereference the reader.
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->sampleRate, 44100.0) << c.name;
        EXPECT_EQ (reader->lengthInSamples, 220500) << c.name; // exactly 5.000 s
        EXPECT_EQ ((int) reader->numChannels, c.channels) << c.name;

        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

        float loudest = -inf;
        // The RMS bounds apply to the loudest channel alone, so a quiet or silent channel in the
        // surround file does not fail them. A silent one reads -200 dB.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            loudest = std::max (loudest, juce::Decibels::gainToDecibels (buffer.getRMSLevel (ch, 0, buffer.getNumSamples()), -200.0f));

        EXPECT_GE (loudest, c.minRmsDb) << c.name;
        EXPECT_LE (loudest, c.maxRmsDb) << c.name;
        EXPECT_LT (buffer.getMagnitude (0, buffer.getNumSamples()), 1.0f) << c.name;
    }

    // The ramp climbs: its last second is about 30 dB above its first.
    std::unique_ptr<juce::AudioFormatReader> ramp (formats.createReaderFor (juce::File (juce::String (ZYV_TEST_FIXTURE_DIR) + "/white_noise_with_gain_ramp.wav")));
    ASSERT_NE (ramp, nullptr);
    juce::AudioBuffer<float> buffer (2, 220500);
    ramp->read (&buffer, 0, 220500, 0, true, true);
    // The windows are the first second and the one from 176400 = 4 x 44100, so they lie 4 s apart.
    // A rise of 24 dB between them is 6 dB per second on average.
    const auto rise = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 176400, 44100)) - juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, 44100));
    EXPECT_NEAR (rise, 24.0f, 1.0f);

    // One gated loop in both drum files: the mono file is each stereo channel, sample for sample,
    // and its bursts are separated by 16 silent stretches of at least 100 ms (the last one to the end).
    const auto readWhole = [&formats] (const char* name)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String (ZYV_TEST_FIXTURE_DIR) + "/" + name)));
        // A file that cannot be opened gives a buffer of no channels, which the channel count
        // checks below catch before any sample is read.
        juce::AudioBuffer<float> whole (reader != nullptr ? (int) reader->numChannels : 0, 220500);
        if (reader != nullptr)
            reader->read (&whole, 0, 220500, 0, true, true);
        return whole;
    };

    const auto mono = readWhole ("drum-loop-130bpm-mono.wav");
    const auto stereo = readWhole ("drum-loop-130bpm-stereo.wav");
    ASSERT_EQ (mono.getNumChannels(), 1);
    ASSERT_EQ (stereo.getNumChannels(), 2);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (mono.getReadPointer (0), stereo.getReadPointer (ch), sizeof (float) * 220500), 0) << ch;

    int gaps = 0, silentRun = 0;
    for (int i = 0; i < 220500; ++i)
    {
        silentRun = mono.getSample (0, i) == 0.0f ? silentRun + 1 : 0;
        // A run is counted once, as it reaches 4410 samples (100 ms), however long it goes on.
        // Shorter runs of zeros inside a burst are not counted, and the last gap needs no burst
        // after it.
        gaps += silentRun == 4410 ? 1 : 0;
    }
    EXPECT_EQ (gaps, 16);

    // The surround file's layout is the 7.1 one, read from its extensible header.
    std::unique_ptr<juce::AudioFormatReader> surround (formats.createReaderFor (juce::File (juce::String (ZYV_TEST_FIXTURE_DIR) + "/surround-7.1.wav")));
    ASSERT_NE (surround, nullptr);
    EXPECT_EQ (surround->getChannelLayout().size(), 8);
    EXPECT_TRUE (surround->getChannelLayout().getChannelTypes().contains (juce::AudioChannelSet::LFE));
}

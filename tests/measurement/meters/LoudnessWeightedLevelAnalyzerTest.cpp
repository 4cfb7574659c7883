/*
 * Checks an analyzer that turns blocks of audio into one weighted level per hop, and the record
 * computed from these levels. Settings go into prepare, blocks into processBlock, and
 * computeWeightedLevelAnalysis then derives percentiles, their midpoint and the integrated
 * loudness. The record travels through a JSON writer and a reader that rejects inconsistent input.
 * Blocks are refused unless they fit the prepared channel count and the buffer, and reset makes
 * the analyzer ready for a second pass.
 */
#include "zyv_loudness/measurement/meters/LoudnessWeightedLevelAnalyzer.h"

#include "MeterBankTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace meterbanktest;

namespace
{
// Fills in the inputs and leaves the result fields at their defaults, so the return value also
// serves as a record without kept levels.
LoudnessWeightedLevelAnalysis settings (int contour, double window, double hop)
{
    LoudnessWeightedLevelAnalysis s;
    s.contour = contour;
    s.windowSeconds = window;
    s.hopSeconds = hop;
    s.lowerPercentile = 0.1;
    s.upperPercentile = 0.95;
    s.absoluteGateDb = -70.0;
    return s;
}

// The first channel sets the length, so the list must not be empty and no other channel may be
// shorter.
juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels)
{
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels.front().size()));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, channels[static_cast<size_t> (c)].data(), buffer.getNumSamples());
    return buffer;
}

// Shortens the last block to what is left in the buffer. A failed assertion leaves just this
// helper, and the calling test goes on.
void analyse (LoudnessWeightedLevelAnalyzer& analyzer, const juce::AudioBuffer<float>& buffer, int block)
{
    for (int start = 0; start < buffer.getNumSamples(); start += block)
        ASSERT_TRUE (analyzer.processBlock (buffer, start, std::min (block, buffer.getNumSamples() - start)));
}

// A record the reader accepts: the distribution level is the midpoint, (-28 - 11) / 2 = -19.5, and
// the count is above 0. The reader tests damage it one property at a time.
LoudnessWeightedLevelAnalysis validRecord()
{
    auto r = settings (3, 3.0, 1.0);
    r.lowerPercentileLevelDb = -28.0;
    r.upperPercentileLevelDb = -11.0;
    r.distributionLevelDb = -19.5;
    r.integratedLufs = -16.25;
    r.momentaryMeasurementCount = 3;
    return r;
}
} // namespace

TEST (LoudnessWeightedLevelAnalyzer, WindowsEveryHopOverAStereoSignal)
{
    LoudnessWeightedLevelAnalyzer analyzer;
    ASSERT_TRUE (analyzer.prepare (2, settings (0, 3.0, 1.0), rate));
    EXPECT_EQ (analyzer.getWindowSamples(), 144000);
    EXPECT_EQ (analyzer.getHopSamples(), 48000);

    // 10 s of a 1 kHz tone, its level rising by 1 dB per second, in odd blocks.
    std::vector<float> tone (480000);
    // The integer division i / 48000 makes the level a staircase of ten steps, constant within
    // each second, and not a smooth ramp.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float> (0.05 * std::pow (10.0, static_cast<double> (i / 48000) / 20.0)
                                      * std::sin (2.0 * pi * 1000.0 * static_cast<double> (i) / rate));

    const auto buffer = bufferOf ({ tone, tone });
    // 1001 does not divide the hop of 48000, so the ends of hops fall inside blocks.
    analyse (analyzer, buffer, 1001);

    const auto& levels = analyzer.getLevels();
    // Just full windows count: with 3 s windows every 1 s they end at 3, 4, ... 10 s, which makes
    // 8 levels.
    ASSERT_EQ (levels.size(), 8u);
    for (size_t k = 1; k < levels.size(); ++k)
        EXPECT_NEAR (levels[k] - levels[k - 1], 1.0, 0.05) << k;

    const auto record = computeWeightedLevelAnalysis (analyzer);
    EXPECT_EQ (record.momentaryMeasurementCount, 8);
    // The percentile needs ascending input. The levels can be passed unsorted here because the
    // tone keeps getting louder.
    EXPECT_DOUBLE_EQ (record.lowerPercentileLevelDb, interpolatePercentile ({ levels.begin(), levels.end() }, 0.1));
    EXPECT_DOUBLE_EQ (record.distributionLevelDb, (record.lowerPercentileLevelDb + record.upperPercentileLevelDb) / 2.0);
    EXPECT_TRUE (std::isfinite (record.integratedLufs));
    EXPECT_TRUE (record.isValid());

    // A reset analyses the same audio to the same levels.
    const auto first = levels;
    // levels refers to the analyzer's own list, which this call empties; first is a copy and keeps
    // the earlier result.
    analyzer.reset();
    EXPECT_TRUE (analyzer.getLevels().empty());
    // Blocks of 4800 instead of 1001 must give exactly equal levels, so the result does not depend
    // on how the audio is cut.
    analyse (analyzer, buffer, 4800);
    EXPECT_EQ (analyzer.getLevels(), first);
}

TEST (LoudnessWeightedLevelAnalyzer, RefusesUnusableArguments)
{
    LoudnessWeightedLevelAnalyzer analyzer;
    EXPECT_FALSE (analyzer.prepare (1, settings (0, 3.0, 0.00001), 44100.0));   // hop rounds to 0 samples
    EXPECT_FALSE (analyzer.prepare (0, settings (0, 3.0, 1.0), rate));
    EXPECT_FALSE (analyzer.prepare (1, settings (0, 3.0, 1.0), std::nan ("")));
    // Contours run from 0 to 4, so 5 is the first index past the end.
    EXPECT_FALSE (analyzer.prepare (1, settings (5, 3.0, 1.0), rate));
    auto reversed = settings (0, 3.0, 1.0);
    reversed.lowerPercentile = 0.9;
    reversed.upperPercentile = 0.1;
    EXPECT_FALSE (analyzer.prepare (1, reversed, rate));
    // 1.0e6 s at 48000 Hz would be 4.8e10 samples, far more than a 32-bit int can count.
    EXPECT_FALSE (analyzer.prepare (1, settings (0, 1.0e6, 1.0), 48000.0));

    // The same analyzer can still be prepared after the refusals above.
    ASSERT_TRUE (analyzer.prepare (2, settings (0, 3.0, 1.0), rate));
    juce::AudioBuffer<float> mono (1, 480), stereo (2, 480);
    EXPECT_FALSE (analyzer.processBlock (mono, 0, 480));
    // Starting at 1, 480 samples would end at 481 in a buffer of 480.
    EXPECT_FALSE (analyzer.processBlock (stereo, 1, 480));
    EXPECT_FALSE (analyzer.processBlock (stereo, 0, 0));
    // Refused blocks must not advance the position.
    EXPECT_EQ (analyzer.getSampleCounter(), 0);
}

TEST (LoudnessWeightedLevelAnalyzer, ChannelWeights)
{
    // One row per channel count. The weight depends on the count as well as the index: index 3 has
    // 1.41 in four or five channels but 0 in six or eight.
    const std::vector<std::vector<double>> expected {
        { 1.0 },
        { 1.0, 1.0, 1.41, 1.41 },
        { 1.0, 1.0, 1.0, 1.41, 1.41 },
        { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41 },
        { 1.0, 1.0, 1.0, 0.0, 1.41, 1.41, 0.0, 0.0 },
    };

    for (const auto& weights : expected)
        for (size_t i = 0; i < weights.size(); ++i)
            EXPECT_EQ (LoudnessWeightedLevelAnalyzer::getChannelWeight (static_cast<int> (i), static_cast<int> (weights.size())), weights[i])
                << weights.size() << " channels, index " << i;

    // A six-channel analysis ignores its fourth channel.
    const auto tone = sine (192000, 1000.0, 0.1);
    const std::vector<float> silence (tone.size(), 0.0f);
    LoudnessWeightedLevelAnalyzer analyzer;
    ASSERT_TRUE (analyzer.prepare (6, settings (0, 3.0, 1.0), rate));
    // The tone lasts 4 s, enough for two full windows, so the empty list comes from the ignored
    // channel and not from short input.
    analyse (analyzer, bufferOf ({ silence, silence, silence, tone, silence, silence }), 4800);
    EXPECT_TRUE (analyzer.getLevels().empty());
}

TEST (LoudnessWeightedLevelAnalysis, PercentilesAndLevelHelpers)
{
    const std::vector<double> sorted { -30.0, -20.0, -10.0 };
    // The position is 0.1 x (3 - 1) = 0.2, a fifth of the way from -30 to -20, hence -28. For 0.95
    // it is 1.9, hence -11.
    EXPECT_NEAR (interpolatePercentile (sorted, 0.1), -28.0, 1e-12);
    EXPECT_NEAR (interpolatePercentile (sorted, 0.95), -11.0, 1e-12);
    // A fraction above 1 is clamped to the last value, NaN falls back to the first, and an empty
    // list gives minus infinity.
    EXPECT_EQ (interpolatePercentile (sorted, 2.0), -10.0);
    EXPECT_EQ (interpolatePercentile (sorted, std::nan ("")), -30.0);
    EXPECT_EQ (interpolatePercentile ({}, 0.5), -std::numeric_limits<double>::infinity());

    EXPECT_NEAR (loudnessFromEnergy (1.0), -0.691, 1e-12);
    // The result is the second level minus the first. An infinite level gives 0, so that no
    // infinite difference comes out.
    EXPECT_EQ (levelDifference (-20.0, -14.0), 6.0);
    EXPECT_EQ (levelDifference (-std::numeric_limits<double>::infinity(), -14.0), 0.0);

    int index = -1;
    EXPECT_TRUE (parseWeightingName ("itu-468", index));
    EXPECT_EQ (index, 2);
    // A refused name leaves the index alone, so it still holds the 2 of the successful call.
    EXPECT_FALSE (parseWeightingName ("K-weighting", index));
    EXPECT_EQ (index, 2);
    EXPECT_EQ (getWeightingName (4), "c-weighting");
    EXPECT_EQ (getWeightingName (5), "");
}

TEST (LoudnessWeightedLevelAnalysis, JsonRoundTrip)
{
    const auto record = validRecord();
    const auto json = writeWeightedLevelAnalysis (record);
    EXPECT_EQ (json["algorithm"].toString(), "zyv-weighted-level-analysis");
    EXPECT_EQ (json["contour"].toString(), "a-weighting");

    // Through text and back.
    const auto parsed = juce::JSON::parse (juce::JSON::toString (json));
    LoudnessWeightedLevelAnalysis read;
    // Starts with old text to show that a successful read clears the message.
    juce::String error = "stale";
    ASSERT_TRUE (readWeightedLevelAnalysis (read, parsed, error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (read.contour, 3);
    EXPECT_EQ (read.distributionLevelDb, -19.5);
    EXPECT_EQ (read.integratedLufs, -16.25);
    EXPECT_EQ (read.momentaryMeasurementCount, 3);

    // Without a finite integrated loudness there is no key, and it reads back as minus infinity.
    auto unknown = record;
    unknown.integratedLufs = -std::numeric_limits<double>::infinity();
    const auto withoutKey = writeWeightedLevelAnalysis (unknown);
    // JSON has no number for infinity, so the writer omits the key.
    EXPECT_FALSE (withoutKey.getDynamicObject()->hasProperty ("integratedLufs"));
    // read still holds -16.25 from the first pass, so the reader has to overwrite the field when
    // the key is missing.
    ASSERT_TRUE (readWeightedLevelAnalysis (read, withoutKey, error));
    EXPECT_EQ (read.integratedLufs, -std::numeric_limits<double>::infinity());
}

TEST (LoudnessWeightedLevelAnalysis, ReaderErrors)
{
    struct Case
    {
        const char* name;
        // Edits a valid JSON object in place, so that the expected error can come from this one
        // change.
        std::function<void (juce::DynamicObject&)> change;
        const char* error;
    };

    // In the case of unordered levels, -5 lies above the upper percentile level of -11. A wrong
    // algorithm or version shares one message, as do the missing keys.
    const std::vector<Case> cases {
        { "algorithm", [] (auto& o) { o.setProperty ("algorithm", "zyv-other"); }, "Unsupported loudness distribution analysis" },
        { "version", [] (auto& o) { o.setProperty ("version", 2); }, "Unsupported loudness distribution analysis" },
        { "missing key", [] (auto& o) { o.removeProperty ("hopSeconds"); }, "Incomplete loudness distribution analysis" },
        { "missing count", [] (auto& o) { o.removeProperty ("momentaryMeasurementCount"); }, "Incomplete loudness distribution analysis" },
        { "contour case", [] (auto& o) { o.setProperty ("contour", "K-weighting"); }, "Unsupported loudness contour" },
        { "unordered levels", [] (auto& o) { o.setProperty ("distributionLevelDb", -5.0); }, "Invalid loudness distribution analysis" },
        { "no levels", [] (auto& o) { o.setProperty ("momentaryMeasurementCount", 0); }, "Invalid loudness distribution analysis" },
        { "integrated", [] (auto& o) { o.setProperty ("integratedLufs", std::nan ("")); }, "Invalid loudness distribution analysis" },
    };

    for (const auto& c : cases)
    {
        auto json = writeWeightedLevelAnalysis (validRecord());
        c.change (*json.getDynamicObject());

        LoudnessWeightedLevelAnalysis out;
        // The valid record has contour 3, so a 4 that survives shows that a failed read leaves the
        // output untouched.
        out.contour = 4;
        juce::String error;
        EXPECT_FALSE (readWeightedLevelAnalysis (out, json, error)) << c.name;
        EXPECT_EQ (error, c.error) << c.name;
        EXPECT_EQ (out.contour, 4) << c.name;
    }

    juce::String error;
    LoudnessWeightedLevelAnalysis out;
    // A plain number is no object, and the reader must report that as unsupported.
    EXPECT_FALSE (readWeightedLevelAnalysis (out, juce::var (1.0), error));
    EXPECT_EQ (error, "Unsupported loudness distribution analysis");

    // A record with no kept levels is written, but not read back.
    EXPECT_FALSE (readWeightedLevelAnalysis (out, writeWeightedLevelAnalysis (settings (0, 3.0, 1.0)), error));
    // This is the error that a count of 0 gives in the table above.
    EXPECT_EQ (error, "Invalid loudness distribution analysis");
}

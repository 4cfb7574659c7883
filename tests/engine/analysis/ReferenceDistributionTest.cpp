/*
 * Checks how a reference distribution is built from sorted levels, collected from an analysed
 * timeline, loaded from an audio file and used by the engine. Collected levels are sorted, cut to
 * a percentile range and normalised to 0..1, and the lookups then work on those normalised values.
 * The tests go from the static helpers, through a timeline filled by hand, to an engine that takes
 * over a finished distribution, and end with a whole file load. One engine supplies the parameters
 * and, in the collection tests, another supplies the timeline.
 */
#include "AnalysisTestSupport.h"

#include "zyv_loudness/engine/LoudnessReferenceFile.h"

#include <gtest/gtest.h>

namespace
{
/** Collects from the analysed engine's timeline under its analysis lock, as the engine does. */
bool collect (LoudnessReferenceDistribution& reference, const Loudness& parameters, Loudness& analysed)
{
    const PluginLocked<LoudnessAnalysisState>::Access access (analysed.getAnalysisState());
    return reference.collectFromTimeline (parameters, access->analysisTimeline);
}
} // namespace

using namespace analysis_test;

namespace
{
// Gives 0 to n - 1 in order, so a value equals its own index and expected percentiles can be read
// off directly.
std::vector<float> range (int n)
{
    std::vector<float> v;

    for (int i = 0; i < n; ++i)
        v.push_back (static_cast<float> (i));

    return v;
}

juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    // A JUCE FileOutputStream appends to an existing file, so a leftover from an earlier run has
    // to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes ownership of the stream. Its destruction at the end of the function closes
    // the file, so the caller gets a complete one.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          static_cast<unsigned> (buffer.getNumChannels()), 24, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}
} // namespace

TEST (ReferenceDistribution, RangeDistributionsFromSortedValues)
{
    struct Case
    {
        std::vector<float> values;
        float a, b;
        bool ok;
        float low, high;
        std::vector<float> expected;
    };

    // In the first case fractions 0.25 and 0.75 of the last index, 8, pick the values 2 and 6, and
    // 2 to 6 are then scaled to 0..1. Equal levels leave a range without width, which cannot be
    // scaled, so the entries become 0.5. Only two of those three are expected, as 0.9 of the last
    // index is 1.8. An empty list or an infinite bound makes the build fail.
    const Case cases[] {
        { range (9), 0.25f, 0.75f, true, 2.0f, 6.0f, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f } },
        { range (9), 0.75f, 0.25f, true, 2.0f, 6.0f, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f } }, // swapped
        { range (5), 0.0f, 1.0f, true, 0.0f, 4.0f, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f } },
        { { -20.0f, -20.0f, -20.0f }, 0.0f, 0.9f, true, -20.0f, -20.0f, { 0.5f, 0.5f } },
        { {}, 0.1f, 0.9f, false, 0.0f, 0.0f, {} },
        { { -30.0f, std::numeric_limits<float>::infinity() }, 0.0f, 1.0f, false, -30.0f, 0.0f, {} },
    };

    for (const auto& c : cases)
    {
        float low = 0.0f, high = 0.0f;
        // Starts with a stale entry to show that the output is replaced on success and emptied on
        // failure.
        std::vector<float> out { 9.0f };
        EXPECT_EQ (LoudnessReferenceDistribution::buildRangeDistribution (c.values, low, high, out, c.a, c.b), c.ok);

        if (c.ok)
        {
            EXPECT_EQ (low, c.low);
            EXPECT_EQ (high, c.high);
        }

        EXPECT_EQ (out, c.expected);
    }

    // No values give 0.5 and a single value gives itself. For 0 to 4, the fraction 0.375 falls at
    // position 1.5, halfway between 1 and 2. A NaN fraction yields the first value.
    EXPECT_EQ (LoudnessReferenceDistribution::percentile ({}, 0.3f), 0.5f);
    EXPECT_EQ (LoudnessReferenceDistribution::percentile ({ -12.0f }, 0.3f), -12.0f);
    EXPECT_EQ (LoudnessReferenceDistribution::percentile (range (5), 0.375f), 1.5f);
    EXPECT_EQ (LoudnessReferenceDistribution::percentile (range (5), std::nanf ("")), 0.0f);
}

TEST (ReferenceDistribution, CollectsEveryKindFromAnAnalysedTimeline)
{
    Loudness parameters, analysed;
    prepareEngine (analysed, 1, 48000.0);
    parameters.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
    parameters.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);
    // These parameters are in percent, whereas rebuild() further down takes fractions.
    parameters.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 0.0f);
    parameters.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f);

    LoudnessReferenceDistribution reference;
    EXPECT_FALSE (collect (reference, parameters, analysed)); // no blocks

    writeSource (analysed, LOUDNESS_TYPE_MOMENTARY, 0, { -30.0f, minusInfinity, -10.0f, -20.0f });
    ASSERT_TRUE (collect (reference, parameters, analysed));

    // The values come back sorted and without the undefined block. Scaled from -30..-10 they
    // become 0, 0.5 and 1.
    EXPECT_EQ (reference.getValues (LOUDNESS_TYPE_MOMENTARY), (std::vector<float> { -30.0f, -20.0f, -10.0f }));
    EXPECT_EQ (reference.getDistribution (LOUDNESS_TYPE_MOMENTARY), (std::vector<float> { 0.0f, 0.5f, 1.0f }));
    EXPECT_TRUE (reference.hasDistribution (13, LOUDNESS_TYPE_MOMENTARY));
    EXPECT_FALSE (reference.hasDistributions (true, 0));

    float low = 0.0f, high = 0.0f;
    EXPECT_TRUE (reference.getLevels (LOUDNESS_TYPE_MOMENTARY, 0, low, high));
    EXPECT_EQ (low, -30.0f);
    EXPECT_EQ (high, -10.0f);

    // The fraction 0.25 falls halfway between the entries 0 and 0.5, giving 0.25, and -40 + 0.25 *
    // 20 = -35. Without a distribution, as for RMS below, the fraction is used as it is, which
    // here gives the same result.
    EXPECT_EQ (reference.mapToRange (LOUDNESS_TYPE_MOMENTARY, 0, 0.25f, -40.0f, -20.0f), -35.0f);
    // Two of the three entries, 0 and 0.5, lie below 0.6.
    EXPECT_EQ (reference.cumulativeFraction (13, LOUDNESS_TYPE_MOMENTARY, 0.6f), 2.0f / 3.0f);
    EXPECT_EQ (reference.cumulativeFraction (LOUDNESS_TYPE_RMS, 0, 1.6f), 1.0f); // no distribution: x clamped
    EXPECT_EQ (reference.mapToRange (LOUDNESS_TYPE_RMS, 0, 0.25f, -40.0f, -20.0f), -35.0f);

    // Works from the values already collected, with no timeline. The upper half holds -20 and -10,
    // which scale to 0 and 1.
    EXPECT_TRUE (reference.rebuild (false, LOUDNESS_TYPE_MOMENTARY, 0.5f, 1.0f));
    EXPECT_EQ (reference.getDistribution (LOUDNESS_TYPE_MOMENTARY), (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_FALSE (reference.rebuild (true, 0, 0.0f, 1.0f)); // the other kinds have no levels

    // With every kind asked for, one kind without values fails the whole collection.
    parameters.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    EXPECT_FALSE (collect (reference, parameters, analysed));
}

TEST (ReferenceDistribution, TheEngineRanksAndRangesFromItsCopy)
{
    Loudness parameters, analysed;
    prepareEngine (parameters, 2, 48000.0);
    prepareEngine (analysed, 1, 48000.0);
    parameters.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
    parameters.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);
    parameters.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 0.0f);
    parameters.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f);

    writeSource (analysed, LOUDNESS_TYPE_MOMENTARY, 0, { -30.0f, -10.0f, -20.0f });
    LoudnessReferenceDistribution reference;
    ASSERT_TRUE (collect (reference, parameters, analysed));
    parameters.getReferenceDistribution().moveFrom (reference);

    // Ranks count the normalised levels (0, 0.5, 1) below x; 13 is the current kind.
    EXPECT_EQ (parameters.getPercentileRank (LOUDNESS_TYPE_MOMENTARY, 0.5f), 1.0f / 3.0f);
    EXPECT_EQ (parameters.getPercentileRank (13, 0.6f), 2.0f / 3.0f);
    EXPECT_EQ (parameters.getPercentileRank (LOUDNESS_TYPE_RMS, 0.6f), 0.6f);

    // Reference ranges reach every record once the optimisation has finished, and only the kinds with data.
    const auto before = parameters.distributionBounds[1].pairs[LOUDNESS_TYPE_RMS];
    parameters.applyReferenceRanges (13);
    // The phase is not yet finished, so this call must leave the momentary bounds alone.
    EXPECT_NE (parameters.distributionBounds[0].pairs[LOUDNESS_TYPE_MOMENTARY], std::make_pair (-30.0f, -10.0f));

    parameters.setPhase (LOUDNESS_OPTIMIZATION_FINISHED);
    parameters.applyReferenceRanges (13);

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_EQ (parameters.distributionBounds[static_cast<std::size_t> (channel)].pairs[LOUDNESS_TYPE_MOMENTARY], std::make_pair (-30.0f, -10.0f));
        // The centre pair holds the midpoint and the width: (-30 - 10) / 2 = -20 and -10 + 30 =
        // 20.
        EXPECT_EQ (parameters.distributionCentres[static_cast<std::size_t> (channel)].pairs[LOUDNESS_TYPE_MOMENTARY], std::make_pair (-20.0f, 20.0f));
    }

    EXPECT_EQ (parameters.distributionBounds[1].pairs[LOUDNESS_TYPE_RMS], before);
}

TEST (ReferenceDistribution, LoadsAFileThroughFastAnalysis)
{
    Loudness engine;
    prepareEngine (engine, 2, 48000.0);
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, true, false);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 0.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto file = writeWav (folder.getChildFile ("reference.wav"), makeProgramme (2, 44100.0, 10.0), 44100.0);
    juce::AudioFormatManager formats;
    LoudnessReferenceDistribution reference;

    // An empty path, a missing file and a folder must each be refused without a crash.
    EXPECT_FALSE (loadReferenceFile (reference, {}, engine, formats));
    EXPECT_FALSE (loadReferenceFile (reference, folder.getChildFile ("missing.wav").getFullPathName(), engine, formats));
    EXPECT_FALSE (loadReferenceFile (reference, folder.getFullPathName(), engine, formats));

    double last = -1.0;
    bool ordered = true;
    // Progress may repeat a value but never fall back or exceed 1. Returning true keeps the load
    // going.
    ASSERT_TRUE (loadReferenceFile (reference, file.getFullPathName(), engine, formats, [&] (double p)
    {
        ordered = ordered && p >= last && p <= 1.0;
        last = p;
        return true;
    }));

    EXPECT_TRUE (ordered);
    EXPECT_GE (last, 0.5);
    EXPECT_TRUE (reference.hasDistributions (true, 0));
    EXPECT_EQ (reference.getName(), "reference.wav");
    EXPECT_EQ (reference.getDistribution (LOUDNESS_TYPE_SHORT_TERM).front(), 0.0f);
    EXPECT_EQ (reference.getDistribution (LOUDNESS_TYPE_SHORT_TERM).back(), 1.0f);

    // A cancel in either half leaves what was loaded.
    const auto before = reference.getValues (LOUDNESS_TYPE_MOMENTARY);

    // The callback returns false once progress reaches 0.2 or 0.7, so the load is stopped once
    // early and once late. Values and name must both survive, so a load may replace them only when
    // it succeeds.
    for (const auto cancelAt : { 0.2, 0.7 })
        EXPECT_FALSE (loadReferenceFile (reference, file.getFullPathName(), engine, formats, [cancelAt] (double p) { return p < cancelAt; }));

    EXPECT_EQ (reference.getValues (LOUDNESS_TYPE_MOMENTARY), before);
    EXPECT_EQ (reference.getName(), "reference.wav");

    // A file shorter than one block is one block of analysis.
    const auto shortFile = writeWav (folder.getChildFile ("short.wav"), makeProgramme (1, 44100.0, 0.005), 44100.0);
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, false);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SAMPLE_PEAK, false);
    ASSERT_TRUE (loadReferenceFile (reference, shortFile.getFullPathName(), engine, formats));
    EXPECT_EQ (reference.getValues (LOUDNESS_TYPE_SAMPLE_PEAK).size(), 1u);
    // The earlier load had filled every kind. A load for sample peak alone must drop the momentary
    // data instead of merging with it.
    EXPECT_FALSE (reference.hasDistribution (LOUDNESS_TYPE_MOMENTARY, 0));

    // The engine's copy is emptied with the analysis.
    engine.getReferenceDistribution().moveFrom (reference);
    EXPECT_TRUE (reference.getValues (LOUDNESS_TYPE_SAMPLE_PEAK).empty());
    engine.resetAnalysis();
    EXPECT_FALSE (engine.getReferenceDistribution().hasDistribution (LOUDNESS_TYPE_SAMPLE_PEAK, 0));

    file.deleteFile();
    shortFile.deleteFile();
}

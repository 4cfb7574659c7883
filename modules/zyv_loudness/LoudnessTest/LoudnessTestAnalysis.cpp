/*
 * Measures known material in two ways and requires the results to agree: block processing against
 * whole-buffer analysis, plain against parallel optimisation, and windowed peak holds against
 * readings taken block by block. The first two tests drive the fixture's own engine. There
 * readFile fills the level tables and the analysis timeline that the checks read, so each run
 * comes before its checks and a timeline is copied before the next run. The distribution test also
 * writes the engine's range tables by hand, which makes the order of parameter changes and table
 * writes matter. The peak test works on a meter bank and an engine of its own.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

void LoudnessTest::runFastAnalyzeTest()
{
    const auto* filename = pink_noise_5s;
    const std::int32_t loopCount = 6;

    // This block-by-block run gives the baseline. The analyze argument resets the analysis first,
    // and the gain step of 0 dB keeps the six copies at one level.
    PLUGIN_EXPECT_CONDITION (readFile(filename, false, loopCount, 0.0f, 0, true, 0.0f, true, true, true));
    PLUGIN_EXPECT_CONDITION (unchanged());
    // Taken by value, because the fast runs below analyse again on the same engine and the
    // baseline has to outlive them.
    const auto normalLoudnessTimeline = *waitForTimeline();

    // With every type analysed the fast path must fill the timeline as block processing does;
    // with only the current type, that type alone.
    for (const auto analyzeAll : { true, false })
    {
        // Set before readFile, since the switch decides which types that run analyses. The run
        // also resets the analysis, so the second pass does not start from the cells the first
        // pass filled for the other types.
        setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, analyzeAll, false);
        PLUGIN_EXPECT_CONDITION (readFile(filename, true, loopCount, 0.0f, 0, true, 0.0f, true, true, false));
        PLUGIN_EXPECT_CONDITION (unchanged());
        const auto fastLoudnessTimeline = *waitForTimeline();

        if (analyzeAll)
        {
            PLUGIN_EXPECT_CONDITION (fastLoudnessTimeline.equal(normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
        }
        else
        {
            // The mismatch is required on purpose: if the fast path ignored the switch and still
            // measured every type, the check of the current type below would pass without
            // noticing.
            PLUGIN_EXPECT_CONDITION (!fastLoudnessTimeline.equal(normalLoudnessTimeline, LOUDNESS_TYPE_AUTO, LOUDNESS_INC, true));
            PLUGIN_EXPECT_CONDITION_TEXT (fastLoudnessTimeline.equal (normalLoudnessTimeline, getMeasurementType(), LOUDNESS_INC, true),
                                          "fastLoudnessTimeline.equal(normalLoudnessTimeline, getLoudnessType(), LOUDNESS_INC, true)");
        }
    }
}

//==============================================================================
void LoudnessTest::runDistributionLoudnessTest (int distributionType, float distributionLoudness)
{
    constexpr int loudnessType = LOUDNESS_TYPE_MOMENTARY;
    // Used for the reference distribution alone, as plain dB distances. With a distribution level
    // of -20, the mean target may lie from -21.5 to -18.5, and the mean output within 3 dB of that
    // target.
    const auto referenceTargetTolerance = 1.5f;
    const auto referenceOutputTolerance = 3.0f;

    // The engine's caches, over all rows: the smallest lower and the largest upper value of a type.
    const auto getSourceCacheMin = [this] (int type) { return getColumnMinimum (measuredRanges, type, -1); };
    const auto getSourceCacheMax = [this] (int type) { return getColumnMaximum (measuredRanges, type, -1); };
    const auto getDistributionCacheMin = [this] (int type) { return getColumnMinimum (distributionBounds, type, -1); };
    const auto getDistributionCacheMax = [this] (int type) { return getColumnMaximum (distributionBounds, type, -1); };
    // The centre table keeps two different quantities in one pair: the loudness in the low value
    // and the width in the high one. That is why one reader takes a minimum and the other a
    // maximum, and with several rows the two may come from different rows.
    const auto getDistributionCacheLoudness = [this] (int type) { return getColumnMinimum (distributionCentres, type, -1); };
    const auto getDistributionCacheRange = [this] (int type) { return getColumnMaximum (distributionCentres, type, -1); };

    // Percentiles 0 and 100 take in the whole measured spread, so nothing is trimmed at either end
    // until the reference branch raises the lower one.
    setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, false, nullptr, 100.0f);
    // This test fills the source and distribution tables itself and checks the steering by them.
    setDistributionSteering (true);

    PLUGIN_EXPECT_CONDITION (readFile(pink_noise_5s, true, 12, 0.0f, 0, true, 0.0f, true));

    // The analysing run can leave the phase at analysing. It is then moved on by hand, as the next
    // check and the optimisation runs further down start from an analysed engine.
    if (getPhase() == LOUDNESS_OPTIMIZATION_ANALYZING)
        setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);

    // The phases are compared by order, so being at any phase past analysing counts as analysed.
    PLUGIN_EXPECT_CONDITION_TEXT (getPhase() > LOUDNESS_OPTIMIZATION_ANALYZING, "isAnalyzed()");

    setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, distributionType, false);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 3, false);

    if (distributionType == LOUDNESS_DISTRIBUTION_REFERENCE)
    {
        // The reference is loaded from the same file that was just analysed, so source and
        // reference describe the same material.
        PLUGIN_EXPECT_CONDITION (Loudness::loadReferenceDistribution(pink_noise_5s));
        PLUGIN_EXPECT_CONDITION (Loudness::hasReferenceDistributionForAnalysis());

        {
            // A second engine that receives the state must also report a reference ready for
            // analysis. It lives in this inner block and is destroyed before the caches are read.
            auto migratedLoudness = std::make_unique<Loudness>();
            migratedLoudness->copyStateFrom (this, false);
            PLUGIN_EXPECT_CONDITION_TEXT (migratedLoudness->hasReferenceDistributionForAnalysis(),
                                          "migratedLoudness.hasReferenceDistributionForAnalysis()");
        }

        const auto current = getMeasurementType();
        // Both values are read before the percentile changes, because the change replaces the
        // cache contents they come from.
        const auto distributionMinPrevious = getDistributionCacheMin (current);
        const auto distributionRangePrevious = getDistributionCacheRange (current);

        // A higher source percentile narrows the reference distribution from below.
        const auto savedPercentile = getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE);
        // A parameter change on a fixture rebuilds at once on the calling thread, so the caches
        // can be read on the next lines without waiting. The percentile was set to 0 above, so
        // this makes it 25; the cap keeps it within 100.
        setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, std::min (savedPercentile + 25.0f, 100.0f));

        const auto distributionMin = getDistributionCacheMin (current);
        const auto distributionRange = getDistributionCacheRange (current);
        // The lower bound has to rise and the range has to shrink by more than LOUDNESS_INC_UI, so
        // a rounding difference does not count as a change.
        PLUGIN_EXPECT_CONDITION (distributionMin > distributionMinPrevious + LOUDNESS_INC_UI);
        PLUGIN_EXPECT_CONDITION (distributionRange < distributionRangePrevious - LOUDNESS_INC_UI);
        // Put back so that the steps below run with the same untrimmed percentiles for every
        // distribution type.
        setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, false, nullptr, savedPercentile);
    }

    // With zero attack and release times, lag does not pull the output away from its target in the
    // mean levels compared at the end.
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);

    // The distribution cache from two source rows: over all rows, not row by row.
    PLUGIN_EXPECT_CONDITION_TEXT (getInputChannelCountForType (loudnessType) >= 2, "getSrcChannelCount(loudnessType) >= 2");
    // The overall minimum comes from row 0 and the overall maximum from row 1, so neither row
    // alone gives the expected result. Each row needs its own channel, hence the channel count
    // check before these writes.
    setRangeLowerForType (measuredRanges, loudnessType, 0, -31.0f);
    setRangeUpperForType (measuredRanges, loudnessType, 0, -21.0f);
    setRangeLowerForType (measuredRanges, loudnessType, 1, -27.0f);
    setRangeUpperForType (measuredRanges, loudnessType, 1, -11.0f);
    // The source table is checked before anything is derived from it, so a failure here points to
    // the writes above and not to applyMeasuredRanges.
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getSourceCacheMin (loudnessType), -31.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getSourceCacheMin(loudnessType), -31.0f, LOUDNESS_INC)");
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getSourceCacheMax (loudnessType), -11.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getSourceCacheMax(loudnessType), -11.0f, LOUDNESS_INC)");

    // Derives the type's bounds and centre from the four values just written, so it has to follow
    // them. The row argument -1 stands for all rows together.
    applyMeasuredRanges (loudnessType, -1);
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getDistributionCacheMin (loudnessType), -31.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getDistributionCacheMin(loudnessType), -31.0f, LOUDNESS_INC)");
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getDistributionCacheMax (loudnessType), -11.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getDistributionCacheMax(loudnessType), -11.0f, LOUDNESS_INC)");
    // The centre is the midpoint of the joint range, (-31 + -11) / 2 = -21. Worked out row by row,
    // the centres would be -26 and -19, and this reader would return -26.
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getDistributionCacheLoudness (loudnessType), -21.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getDistributionCacheLoudness(loudnessType), -21.0f, LOUDNESS_INC)");
    // The joint width is -11 - (-31) = 20. Row by row the widths would be 10 and 16, and the
    // reader would return 16.
    PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equal (getDistributionCacheRange (loudnessType), 20.0f, LOUDNESS_INC),
                                  "LoudnessParams::equal(Loudness::getDistributionCacheRange(loudnessType), 20.0f, LOUDNESS_INC)");

    // The plain and the parallel optimisation rank the same timeline.
    const auto neverCancel = [] (double) { return true; };
    // The callback answers true whatever progress value it gets, so it does not cut either run
    // short. The two calls differ in the second flag alone, which selects the parallel path.
    startOptimizing (true, false, neverCancel);
    const auto timelineMeasurementsNormal = *waitForTimeline();
    // The first optimisation has to be over before the state is set back and a second one starts
    // on the same engine.
    waitForOptimization();
    // Returns the engine to the finished state, so that both optimisations start from the same
    // phase.
    setOptimizationState (LOUDNESS_OPTIMIZATION_FINISHED);
    startOptimizing (true, true, neverCancel);
    const auto timelineMeasurementsParallel = *waitForTimeline();

    const auto blockCount = timelineMeasurementsNormal.getBlockCount();
    // Equal block counts are required first, because the loop indexes both timelines with the
    // count of the plain one. The channel counts are compared per type for the same reason.
    PLUGIN_EXPECT_CONDITION (blockCount == timelineMeasurementsParallel.getBlockCount());

    for (int block = 0; block < blockCount; ++block)
        for (const auto type : loudnessAnalysisOrder)
        {
            const auto channelCount = timelineMeasurementsNormal.getChannelCount (type);
            PLUGIN_EXPECT_CONDITION_TEXT (channelCount == timelineMeasurementsParallel.getChannelCount (type),
                                          "channelCount == timelineMeasurementsParallel.getChannelCount(loudnessType)");

            for (int c = 0; c < channelCount; ++c)
            {
                const auto& timelineMeasurementNormal = timelineMeasurementsNormal.getSlotChecked (block, type, c);
                const auto& timelineMeasurementParallel = timelineMeasurementsParallel.getSlotChecked (block, type, c);
                // Cells are compared without a tolerance, unlike the cache values above: splitting
                // the work must not change the result at all.
                PLUGIN_EXPECT_CONDITION (timelineMeasurementNormal == timelineMeasurementParallel);
            }
        }

    PLUGIN_EXPECT_CONDITION (timelineMeasurementsNormal == timelineMeasurementsParallel);

    // With the distribution centred on the target level, every type's target reaches it.
    const auto maxTargetErr = distributionType == LOUDNESS_DISTRIBUTION_SOURCE ? 0.15f : 0.02f;

    for (const auto t : loudnessAnalysisOrder)
    {
        // The type is set before the bounds are filled. A parameter change can rebuild the
        // distribution bounds, as the percentile step above relies on, and would then undo a fill
        // made earlier.
        setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, t, false);

        // Every pair of every row gets a band 2 dB wide around the wanted level, for example -21
        // to -19 for -20. The fill is repeated for each type.
        for (auto& row : distributionBounds)
            row.pairs.fill ({ distributionLoudness - 1.0f, distributionLoudness + 1.0f });

        // This run processes block by block with the analyze argument off. It refills inputLevels,
        // which the source means below are read from.
        PLUGIN_EXPECT_CONDITION (readFile(pink_noise_5s, false, 12));

        // The lock is held to the end of this pass, since collectTimelineMeans requires it when
        // given a timeline directly. It is released before the next pass calls readFile again.
        const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
        const auto timeline = access->analysisTimeline;
        collectTimelineMeans (timeline);
        // An unlinked type has a level of its own per channel, so each is checked. A linked type
        // is checked through channel 0 alone.
        const auto channelCount = isUnlinkedLoudnessType (t) ? timeline.getChannelCount() : 1;

        for (int c = 0; c < channelCount; ++c)
        {
            // The source mean comes from the run's own level tables, while the target and output
            // means come from the engine's timeline.
            const auto avgSource = inputLevels[t][c];
            const auto avgTarget = timelineThirdMeans[t][c];
            const auto avgOutput = timelineOutputMeans[t][c];

            if (distributionType == LOUDNESS_DISTRIBUTION_REFERENCE)
            {
                PLUGIN_EXPECT_CONDITION (!std::isinf(avgTarget));
                PLUGIN_EXPECT_CONDITION (!std::isinf(avgOutput));
                PLUGIN_EXPECT_CONDITION (avgTarget >= distributionLoudness - referenceTargetTolerance && avgTarget <= distributionLoudness + referenceTargetTolerance);
                PLUGIN_EXPECT_CONDITION (avgOutput >= avgTarget - referenceOutputTolerance && avgOutput <= avgTarget + referenceOutputTolerance);
            }
            else
            {
                // Errors are judged relative to how far the level had to move. With a source at
                // -30 and a level of -20 the distance is 10 dB, so 0.02 allows 0.2 dB, 0.15 allows
                // 1.5 dB and the output's 0.25 allows 2.5 dB. The wanted level must differ from
                // the source mean: at distance 0 the quotient is infinite or not a number, and the
                // check fails.
                const auto sourceDistance = std::abs (avgSource - distributionLoudness);
                const auto check = [&] (float value, float maxErr)
                {
                    const auto percentErr = std::abs (distributionLoudness - value) / sourceDistance;
                    PLUGIN_EXPECT_CONDITION (percentErr <= maxErr);
                };

                check (avgTarget, maxTargetErr);
                check (avgOutput, 0.25f);
            }
        }
    }
}

//==============================================================================
namespace
{
// One peak-ratio meter: its texts and the two types it subtracts.
struct PeakRatioCase
{
    int meterType;
    std::string compactName;
    std::string fullName;
    int peakLoudnessType;
    int levelLoudnessType;
};

// At this rate a block of 480 samples lasts 10 ms, so the 300 ms window spans 30 blocks and the
// 1200 ms window 120. The block counts below follow from this.
constexpr int peakRatioRate = 48000;
constexpr int peakRatioBlock = 480;

// Every sample of a block at one level.
void processLevelBlock (LoudnessMeterBank& bank, float levelDb)
{
    // The block is constant, so its sample peak is simply the gain, about 0.5 for -6 dB. The level
    // changes only at a block edge.
    const std::vector<float> block (static_cast<std::size_t> (peakRatioBlock), decibelsToGain (false, levelDb));
    bank.process (0, block.data(), peakRatioBlock);
}
} // namespace

void LoudnessTest::runMeterPeakRatioTest()
{
    // The holds a peak-ratio meter reads: over the short-term window, over the RMS window, since the last reset.
    LoudnessMeterBank bank;
    bank.prepare (1, LOUDNESS_TYPE_SHORT_TERM, peakRatioBlock, true, std::nullopt, peakRatioRate, nullptr);

    for (const auto type : { LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_SAMPLE_PEAK })
        bank.enableLoudnessType (type);

    bank.setRmsWindowMs (300.0f);
    bank.setShortTermWindowMs (1200.0f);
    bank.setRowFlags (1);

    // Selector 0 reads the latest block, 1 the hold over the short-term window, 2 the hold over
    // the RMS window and 3 the hold since the last reset.
    const auto read = [&bank] (LoudnessWindowType type, int selector) { return bank.getWindowMeasurement (0, type, selector); };
    constexpr auto truePeak = LOUDNESS_TYPE_TRUE_PEAK;
    constexpr auto samplePeak = LOUDNESS_TYPE_SAMPLE_PEAK;

    processLevelBlock (bank, -6.0f);
    // The references are read from the meter instead of being assumed to be -6 dB, as a true-peak
    // estimate interpolates between samples and can differ from the sample values.
    const auto measuredHighTruePeak = read (truePeak, 0);
    const auto measuredHighSamplePeak = read (samplePeak, 0);
    PLUGIN_EXPECT_CONDITION (std::isfinite(measuredHighTruePeak));
    PLUGIN_EXPECT_CONDITION (std::isfinite(measuredHighSamplePeak));
    // After a single block the three holds have seen nothing else, so each must equal that block's
    // own reading.
    expectWithinTolerance ("Short-Term true peak high", read (truePeak, 1), measuredHighTruePeak);
    expectWithinTolerance ("RMS sample peak high", read (samplePeak, 2), measuredHighSamplePeak);
    expectWithinTolerance ("Integrated reset true peak high", read (truePeak, 3), measuredHighTruePeak);

    processLevelBlock (bank, -30.0f);
    const auto measuredLowTruePeak = read (truePeak, 0);
    const auto measuredLowSamplePeak = read (samplePeak, 0);
    PLUGIN_EXPECT_CONDITION (std::isfinite(measuredLowTruePeak));
    PLUGIN_EXPECT_CONDITION (std::isfinite(measuredLowSamplePeak));
    // The latest reading has dropped, yet the loud block is still inside both windows, so both
    // holds must keep its peak.
    expectWithinTolerance ("Short-Term true peak before expiry", read (truePeak, 1), measuredHighTruePeak);
    expectWithinTolerance ("RMS sample peak before expiry", read (samplePeak, 2), measuredHighSamplePeak);

    // 31 blocks, 310 ms: past the RMS window, within the short-term one.
    for (int b = 0; b < 29; ++b)
        processLevelBlock (bank, -30.0f);

    // The loud block was block 1, and the 30-block window now covers blocks 2 to 31, so it has
    // just dropped out.
    expectWithinTolerance ("RMS sample peak after expiry", read (samplePeak, 2), measuredLowSamplePeak);
    expectWithinTolerance ("Short-Term true peak after RMS expiry", read (truePeak, 1), measuredHighTruePeak);

    // 122 blocks, 1.22 s: past the short-term window too.
    for (int b = 0; b < 91; ++b)
        processLevelBlock (bank, -30.0f);

    // Read afresh instead of reusing measuredLowTruePeak: that block came straight after the step
    // down from -6 dB, and an interpolating filter can still carry some of the step.
    const auto expiredTruePeak = read (truePeak, 0);
    expectWithinTolerance ("Short-Term true peak after expiry", read (truePeak, 1), expiredTruePeak);
    // This hold ignores both windows, so it must still show the peak from 122 blocks ago. Checking
    // it before the reset shows that the drop afterwards comes from the reset.
    expectWithinTolerance ("Integrated reset true peak before reset", read (truePeak, 3), measuredHighTruePeak);

    // The flag restarts the hold, and one more block is processed so that there is a new peak to
    // read.
    bank.setRowFlags (1);
    processLevelBlock (bank, -30.0f);
    const auto truePeakAfterReset = read (truePeak, 0);
    expectWithinTolerance ("Integrated reset true peak after reset", read (truePeak, 3), truePeakAfterReset);

    // Six seconds of two tones at -42 dB with a -6 dB burst of 480 samples from one sample before 5.1 s.
    constexpr int totalSamples = 6 * peakRatioRate;
    juce::AudioBuffer<float> signal (2, totalSamples);

    for (int i = 0; i < totalSamples; ++i)
    {
        const auto t = static_cast<float> (i) / static_cast<float> (peakRatioRate);
        // The burst covers samples 244799 to 245278, so it straddles a block edge: one sample
        // falls in the block before 244800 and 479 in the block after. It ends about 0.89 s before
        // the signal does, which is inside the 1.2 s short-term window but outside the 0.3 s RMS
        // window.
        const auto g = decibelsToGain (false, i >= 244799 && i <= 245278 ? -6.0f : -42.0f);
        signal.setSample (0, i, std::sin (6264.3359375f * t) * g);
        // This channel has 0.83 of the gain, about 1.6 dB less, so the larger peak of the burst is
        // the one in channel 0.
        signal.setSample (1, i, (g * 0.83f) * std::sin (8174.42431640625f * t + 0.37f));
    }

    const PeakRatioCase peakRatioCase { 8, "PSR", "PSR (True Peak - Short-Term)", makeLoudnessType (3, true), makeLoudnessType (1, true) };
    const auto loudnessType = LOUDNESS_TYPE_SHORT_TERM_LINKED;

    PLUGIN_EXPECT_CONDITION (LoudnessParams::isPeakRatioMeter(peakRatioCase.meterType));
    PLUGIN_EXPECT_CONDITION (std::string(LoudnessParams::getMeterTypeStr(peakRatioCase.meterType, false)) == peakRatioCase.compactName);
    PLUGIN_EXPECT_CONDITION (std::string(LoudnessParams::getMeterTypeStr(peakRatioCase.meterType, true)) == peakRatioCase.fullName);
    PLUGIN_EXPECT_CONDITION (std::string(LoudnessParams::getMeterTypeUnitsStr(peakRatioCase.meterType, loudnessType)) == " dB");

    // A separate engine keeps this fixture's settings and timeline untouched. The gains and the
    // look-ahead and attack budgets are set to 0, so the peak at the output can be compared
    // directly with the burst's -6 dB.
    LoudnessTest fixture (2);
    fixture.setSampleRate (static_cast<float> (peakRatioRate));
    fixture.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
    // The same 480 samples as the buffers handed to prepare and processBuffers below.
    fixture.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, static_cast<float> (peakRatioBlock));
    fixture.setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, false, nullptr, 300.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, false, nullptr, 1200.0f);
    fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType, false);
    // The selected loudness type is a short-term one, so it is this meter type that must make the
    // engine measure true peak as well. The hasLoudnessType checks after the run confirm both.
    fixture.setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, peakRatioCase.meterType, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, false, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES, false, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false, false);
    fixture.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0, false);
    fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 1, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS, false, nullptr, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 0, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, false, nullptr, 0.0f);
    fixture.setBool (PLUGIN_PARAM_BOOL_BYPASS, false, false);

    fixture.setHostChannelSet (juce::AudioChannelSet::stereo());
    fixture.prepare (peakRatioBlock, 2, 2, peakRatioRate);
    fixture.reconfigure (2, 2, true, peakRatioRate);

    juce::AudioBuffer<float> block (2, peakRatioBlock);

    // The signal is 288000 samples long, exactly 600 blocks, so the last copy ends on the last
    // sample.
    for (int p = 0; p < totalSamples; p += peakRatioBlock)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, signal, c, p, peakRatioBlock);

        // One buffer serves as all three buffer arguments, so the call may overwrite it; the
        // copies above refill both channels on every pass. The position p advances by one block
        // each time, so the engine sees no jump.
        fixture.processBuffers (2, 2, block, block, block, p, false);
    }

    const auto* actualMeterBank = fixture.getOutputBankLocked();
    // Checked before the pointer is dereferenced for the reference below.
    PLUGIN_EXPECT_CONDITION (actualMeterBank != nullptr);
    const auto& actualMeter = *actualMeterBank;
    PLUGIN_EXPECT_CONDITION_TEXT (actualMeter.hasLoudnessType (static_cast<LoudnessWindowType> (peakRatioCase.peakLoudnessType)),
                                  "actualMeter.hasLoudnessType(peakRatioCase.peakLoudnessType)");
    PLUGIN_EXPECT_CONDITION_TEXT (actualMeter.hasLoudnessType (static_cast<LoudnessWindowType> (peakRatioCase.levelLoudnessType)),
                                  "actualMeter.hasLoudnessType(peakRatioCase.levelLoudnessType)");

    // The ratio itself: the burst's true peak, held across the short-term window, over the short-term level.
    const auto peakType = static_cast<LoudnessWindowType> (peakRatioCase.peakLoudnessType);
    const auto heldTruePeak = actualMeter.getWindowMeasurement (0, peakType, 1);
    const auto lastTruePeak = actualMeter.getWindowMeasurement (0, peakType, 0);
    const auto shortTermLevel = actualMeter.getMeasurement (0, static_cast<LoudnessWindowType> (peakRatioCase.levelLoudnessType));
    PLUGIN_EXPECT_CONDITION (heldTruePeak > -6.5f && heldTruePeak < -5.5f);
    // The final block holds only the -42 dB tone, about 36 dB below the burst. A hold that had
    // lost the burst would read the same as the latest block and fail here.
    PLUGIN_EXPECT_CONDITION (lastTruePeak < heldTruePeak - 30.0f);
    // The level must be finite because minus infinity would make the difference infinite and pass
    // the comparison. The burst fills 1/120 of the window, which puts its average about 21 dB
    // below its own level, well clear of the 10 dB asked for.
    PLUGIN_EXPECT_CONDITION (std::isfinite(shortTermLevel) && heldTruePeak - shortTermLevel > 10.0f);
}

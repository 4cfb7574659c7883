/*
 * Checks a compensation gain that can be set or learned: first its parameters on a full processor,
 * then the output meter's measurement, one learning step per mode, and last the gain found in
 * rendered audio. The meter and learning parts work on the test object itself, so settings made
 * early there still hold later. The rendering part builds a new fixture for each call, so nothing
 * carries over between its results.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float COMPENSATION_GAIN_MIN = -12.0f;
constexpr float COMPENSATION_GAIN_MAX = 12.0f;
constexpr float LOUDNESS_MAX_UI = 0.0f;

// The test tone: 997 Hz at -24 dBFS, from sample 0.
float compensationSignal (std::int64_t n, float sampleRate)
{
    // The factor 6264.336 is 2 pi times 997, so dividing by the sample rate gives radians per
    // sample. Taking the phase from the absolute index lets consecutive blocks join without a
    // jump. The indexes used here stay below 192000, far inside the range where a float holds
    // whole numbers exactly.
    return decibelsToGain (false, -24.0f) * std::sin (static_cast<float> (n) * 6264.336f / sampleRate);
}
} // namespace

// Renders about one second of the tone through a fixture made for this call and returns the RMS of
// its last part. Settings other than the two arguments are the same in each call, so the ratio of
// two results shows what the delta changed, with or without bypass.
float LoudnessTest::measureCompensationOutputRms (bool bypassed, float compensationGainDeltaDb)
{
    LoudnessTest fixture (6);
    fixture.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, false, false);
    fixture.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES, false, false);
    fixture.setInt (PLUGIN_PARAM_INT_RATE_MODE, 0, false);
    fixture.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS_LINKED, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, false, nullptr, 50.0f);
    // Both target ends are -20, so input levels across the range are asked to land on the same
    // one. The tone's RMS is about -27 dB, 3 dB below its peak and inside -30 to -10.
    fixture.setRanges (-30.0f, -10.0f, -20.0f, -20.0f, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0, false);
    fixture.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0, false);
    fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.0f);
    fixture.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, false, nullptr, 0.0f);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, false, nullptr, 100.0f);
    fixture.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 0, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, compensationGainDeltaDb);
    fixture.setSampleRate (44100.0f);
    fixture.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
    fixture.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 10.0f);

    // Read only after the sample rate and the length in ms are set, since the count follows from
    // both: 10 ms at 44100 Hz is 441 samples.
    const auto blockSize = fixture.getBlockSizeSamples();
    fixture.setHostChannelSet (juce::AudioChannelSet::mono());
    fixture.prepare (blockSize, 1, 1, 44100.0);
    fixture.reconfigure (1, 1, true, 44100.0);

    juce::AudioBuffer<float> buffer (1, blockSize);
    double sum = 0.0;
    int count = 0;

    // The bound rounds up, so a block that begins inside the first second is run whole: 441 gives
    // 44099 / 441 = 99 and 100 blocks, 512 gives 86 and 87 blocks.
    for (int b = 0; b <= 44099 / blockSize; ++b)
    {
        const auto start = b * blockSize;
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, compensationSignal (start + i, 44100.0f));

        // The same buffer serves as input and output, so after this call it holds the processed
        // signal and the tone has to be written anew for each block.
        fixture.processBuffers (1, 1, buffer, buffer, buffer, start, bypassed);

        // The last 0.3 s, after the gain has settled.
        if (start > 30868)
        {
            // The limit lies just below 0.7 s, or sample 30870, so with 441 samples the block at b
            // = 70 still counts. That leaves 30 blocks, 13230 samples, or exactly 0.3 s.
            for (int i = 0; i < blockSize; ++i)
                sum += static_cast<double> (buffer.getSample (0, i)) * buffer.getSample (0, i);

            count += blockSize;
        }
    }

    // With no block counted the result is 0, which the caller's checks for a positive RMS turn
    // into a failure.
    return count > 0 ? static_cast<float> (std::sqrt (sum / count)) : 0.0f;
}

void LoudnessTest::runCompressorCompensationTest()
{
    {
        LoudnessAudioProcessor processor ("ZYVTest");
        const auto hasCompensationParameters = processor.hasIntParameter (PLUGIN_PARAM_INT_COMPENSATION_MODE)
                                            && processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB)
                                            && processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS)
                                            && processor.hasBoolParameter (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN);
        PLUGIN_EXPECT_CONDITION (hasCompensationParameters);
        auto* processorLoudness = &processor.getLoudness();
        PLUGIN_EXPECT_CONDITION (processorLoudness != nullptr);

        auto& compensationModeParameter = *processor.getIntParameter (PLUGIN_PARAM_INT_COMPENSATION_MODE);
        auto& compensationGainParameter = *processor.getFloatParameter (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB);
        auto& compensationTargetParameter = *processor.getFloatParameter (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS);
        auto& compensationLearnParameter = *processor.getBoolParameter (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN);
        const auto compensationRange = compensationGainParameter.getNormalisableRange();
        const auto targetRange = compensationTargetParameter.getNormalisableRange();

        // Run twice, on a new processor and after the reset below, so the reset has to undo the
        // automated values too.
        const auto expectDefaults = [&]
        {
            PLUGIN_EXPECT_CONDITION (processorLoudness->getCompensationMode() == COMPENSATION_MODE_INTEGRATED);
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(processorLoudness->getCompensationGainDeltaDb(), 0.0f));
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(processorLoudness->getCompensationTargetLoudness(), -14.0f));
            PLUGIN_EXPECT_CONDITION (!processorLoudness->getCompensationLearn());
        };

        PLUGIN_EXPECT_CONDITION (compensationModeParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (compensationGainParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (compensationTargetParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (compensationLearnParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (!compensationModeParameter.isMetaParameter());
        PLUGIN_EXPECT_CONDITION (!compensationGainParameter.isMetaParameter());
        PLUGIN_EXPECT_CONDITION (!compensationTargetParameter.isMetaParameter());
        // Learn alone is a meta parameter here, JUCE's term for one that can change others:
        // switching it off writes the learned value into the gain delta.
        PLUGIN_EXPECT_CONDITION (compensationLearnParameter.isMetaParameter());
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(compensationRange.start, COMPENSATION_GAIN_MIN));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(compensationRange.end, COMPENSATION_GAIN_MAX));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(targetRange.start, -60.0f));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(targetRange.end, LOUDNESS_MAX_UI));
        expectDefaults();

        // As a host automates: normalised values, with notification.
        const auto automatedCompensationGainDeltaDb = 3.25f;
        const auto automatedCompensationTargetLoudness = -18.0f;
        // Each value differs from its default (integrated, 0, -14), so a change that failed to
        // arrive would show. The host side works in 0 to 1: on a linear range, -18 between -60 and
        // 0 becomes 42 / 60 = 0.7.
        compensationModeParameter.setValueNotifyingHost (compensationModeParameter.convertTo0to1 (static_cast<float> (COMPENSATION_MODE_AVERAGE)));
        compensationGainParameter.setValueNotifyingHost (compensationRange.convertTo0to1 (automatedCompensationGainDeltaDb));
        compensationTargetParameter.setValueNotifyingHost (targetRange.convertTo0to1 (automatedCompensationTargetLoudness));

        PLUGIN_EXPECT_CONDITION (processorLoudness->getCompensationMode() == COMPENSATION_MODE_AVERAGE);
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(compensationGainParameter.get(), automatedCompensationGainDeltaDb));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(processorLoudness->getCompensationGainDeltaDb(), automatedCompensationGainDeltaDb));
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(processorLoudness->getCompensationTargetLoudness(), automatedCompensationTargetLoudness));

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        LoudnessAudioProcessor reloadedProcessor ("ZYVTest");
        reloadedProcessor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        const auto& reloaded = reloadedProcessor.getLoudness();
        PLUGIN_EXPECT_CONDITION_TEXT (reloaded.getCompensationMode() == COMPENSATION_MODE_AVERAGE,
                                      "reloadedProcessor.getLoudness()->getCompensationMode() == COMPENSATION_MODE_AVERAGE");
        PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equalUI (reloaded.getCompensationGainDeltaDb(), automatedCompensationGainDeltaDb),
                                      "LoudnessParams::equalUI(reloadedProcessor.getLoudness()->getCompensationGainDeltaDb(), automatedCompensationGainDeltaDb)");
        PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equalUI (reloaded.getCompensationTargetLoudness(), automatedCompensationTargetLoudness),
                                      "LoudnessParams::equalUI(reloadedProcessor.getLoudness()->getCompensationTargetLoudness(), automatedCompensationTargetLoudness)");

        processorLoudness->reset (true, false, false);
        expectDefaults();
    }

    // The output meter measures the compensation type exactly while learning.
    setHostChannelSet (juce::AudioChannelSet::mono());
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS_LINKED, false);
    // Integrated mode makes the compensation type differ from the RMS type set above; if they were
    // the same, the meter could hold it without learning.
    setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_INTEGRATED, false);
    setCompensationLearn (false);
    setSampleRate (48000.0f);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, false, nullptr, 10.0f);

    // Each call prepares and reconfigures again under the current learn state. Silence will do,
    // because the checks ask which type the meter holds and not what it reads.
    const auto processSilentBlock = [this]
    {
        const auto blockSize = getBlockSizeSamples();
        juce::AudioBuffer<float> silent (1, blockSize);
        silent.clear();
        prepare (blockSize, 1, 1, 48000.0);
        reconfigure (1, 1, true, 48000.0);
        processBuffers (1, 1, silent, silent, silent, 0, false);
    };

    const auto outputMeterHasCompensationMeasurement = [this]
    {
        const auto type = getCompensationMode() == COMPENSATION_MODE_INTEGRATED ? makeLoudnessType (5, getBool (PLUGIN_PARAM_BOOL_CHANNEL_LINK))
                                                                           : getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
        return outputMeterHasLoudnessType (type);
    };

    processSilentBlock();
    PLUGIN_EXPECT_CONDITION (!outputMeterHasCompensationMeasurement());
    setCompensationLearn (true);
    processSilentBlock();
    PLUGIN_EXPECT_CONDITION (outputMeterHasCompensationMeasurement());
    setCompensationLearn (false);
    processSilentBlock();
    PLUGIN_EXPECT_CONDITION (!outputMeterHasCompensationMeasurement());

    // One learn step per mode: the live delta moves toward the target, the stored one only when learning stops.
    for (const auto compensationMode : { static_cast<int> (COMPENSATION_MODE_AVERAGE), static_cast<int> (COMPENSATION_MODE_INTEGRATED) })
    {
        // Both values are set anew for each mode, because the end of the previous pass stored its
        // learned delta in the gain parameter, while the check before the stop expects 0 there.
        setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS, false, nullptr, -18.0f);
        setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 0.0f);
        setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, compensationMode, false);
        setCompensationLearn (true);

        const auto measurementLoudnessType = getCompensationMode() == COMPENSATION_MODE_INTEGRATED ? getIntegratedMeasurementType()
                                                                                                : getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
        // Average mode measures with the loudness type parameter, still RMS linked from the meter
        // part, hence 7. Integrated mode does not use that parameter, hence 11.
        const auto expectedMeasurementLoudnessType = compensationMode == COMPENSATION_MODE_AVERAGE ? 7 : 11;
        PLUGIN_EXPECT_CONDITION (measurementLoudnessType == expectedMeasurementLoudnessType);

        LoudnessMeterBank meter;
        meter.prepare (1, measurementLoudnessType, 512, getEnableGainCorrection(), juce::AudioChannelSet::mono(), 48000.0, nullptr);
        // This is 1.5 s of tone for average mode and 4 s for integrated. 72000 is not a multiple
        // of 512: the 141st block holds 320 tone samples followed by 192 zeros, while 192000 fills
        // 375 blocks exactly.
        const auto total = compensationMode == COMPENSATION_MODE_AVERAGE ? 72000 : 192000;
        std::vector<float> block (512);

        for (int start = 0; start < total; start += 512)
        {
            std::fill (block.begin(), block.end(), 0.0f);

            for (int i = 0; i < 512 && start + i < total; ++i)
                block[static_cast<std::size_t> (i)] = compensationSignal (start + i, 48000.0f);

            meter.process (0, block.data(), 512);
        }

        const auto outputMeasurement = meter.getMeasurement (0, static_cast<LoudnessWindowType> (measurementLoudnessType),
                                                             compensationMode == COMPENSATION_MODE_AVERAGE);
        // Checked first because an infinite reading could hide: -18 minus -infinity is +infinity,
        // which the clamp below turns into a plausible 12.
        PLUGIN_EXPECT_CONDITION (std::isfinite(outputMeasurement));
        PLUGIN_EXPECT_CONDITION_TEXT (updateLearnedGain (meter), "withCompensationFeature().updateCompensationGainDeltaDb(meter)");

        const LoudnessCompensationFeature& learnState = *this;
        // A reading of -27 would give -18 + 27 = 9; one of -35 would give 17, held at 12.
        const auto expectedGainDeltaDb = std::clamp (getCompensationTargetLoudness() - outputMeasurement,
                                                     COMPENSATION_GAIN_MIN, COMPENSATION_GAIN_MAX);
        PLUGIN_EXPECT_CONDITION_TEXT (learnState.mode.load() == compensationMode, "learnState.compensationMode == compensationMode");
        PLUGIN_EXPECT_CONDITION_TEXT (learnState.learning.load(), "learnState.learnEnabled");
        PLUGIN_EXPECT_CONDITION_TEXT (LoudnessParams::equalUI (learnState.learnedGainDb.load(), expectedGainDeltaDb),
                                      "LoudnessParams::equalUI(learnState.liveGainDeltaDb, expectedGainDeltaDb)");
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(getCompensationGainDeltaDb(), 0.0f));

        setCompensationLearn (false);
        PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(getCompensationGainDeltaDb(), expectedGainDeltaDb));
    }

    // The stored delta raises the rendered output by its amount, except while bypassed.
    const auto appliedCompensationGainDeltaDb = 6.0f;
    const auto baselineOutputRms = measureCompensationOutputRms (false, 0.0f);
    const auto compensatedOutputRms = measureCompensationOutputRms (false, appliedCompensationGainDeltaDb);
    PLUGIN_EXPECT_CONDITION (baselineOutputRms > 0.0f);
    PLUGIN_EXPECT_CONDITION (compensatedOutputRms > baselineOutputRms);

    // A zero level has already failed a check above; the guard keeps it out of the quotient and
    // the logarithm.
    if (baselineOutputRms > 0.0f && compensatedOutputRms > 0.0f)
    {
        // Dividing the two levels cancels what both renders share and leaves the delta. 6 dB is a
        // ratio of about 1.995, and the 0.1 dB margin accepts roughly 1.972 to 2.018.
        const auto measuredCompensationGainDeltaDb = gainToDecibels (false, compensatedOutputRms / baselineOutputRms);
        PLUGIN_EXPECT_CONDITION (std::abs(measuredCompensationGainDeltaDb - appliedCompensationGainDeltaDb) < 0.1f);
    }

    const auto bypassBaselineOutputRms = measureCompensationOutputRms (true, 0.0f);
    const auto bypassCompensatedOutputRms = measureCompensationOutputRms (true, appliedCompensationGainDeltaDb);
    // Both levels must be above zero, since two silent renders would also show no difference.
    PLUGIN_EXPECT_CONDITION (bypassBaselineOutputRms > 0.0f);
    PLUGIN_EXPECT_CONDITION (bypassCompensatedOutputRms > 0.0f);

    if (bypassBaselineOutputRms > 0.0f && bypassCompensatedOutputRms > 0.0f)
    {
        const auto measuredBypassGainDeltaDb = gainToDecibels (false, bypassCompensatedOutputRms / bypassBaselineOutputRms);
        // A delta applied in spite of the bypass would read about 6 here; the margin is tighter
        // than above because both renders should match.
        PLUGIN_EXPECT_CONDITION (std::abs(measuredBypassGainDeltaDb) < 0.01f);
    }
}

/*
 * Runs the per-channel gain work for one block of the engine, in either of two passes. The normal
 * pass takes one snapshot of the parameters, opens the block on the gain stage, processes the
 * channels in turn and closes the block, which yields the gain reduction published as a parameter.
 * The end-of-input pass skips the snapshot and the open and close steps, and hands each channel
 * over with just the output gain. Both append to the output rows and share the engine's history of
 * output peaks, so they work on the engine's unlocked state and rely on the caller for exclusion.
 */
#include "zyv_loudness/engine/Loudness.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"

#include <algorithm>
#include <cmath>
#include <tuple>

// The engine's side of the channel gain stage: the block's settings read once from the
// parameters, and each channel's rows handed to the stage in dynamics/.

//==============================================================================
LoudnessGainStage::Settings Loudness::readGainStageSettings (const LoudnessBlockCall& call) const noexcept
{
    // A plain value copy, so that one block's channels are all processed with the same settings
    // even if a parameter changes meanwhile.
    LoudnessGainStage::Settings s;
    s.loudnessType = call.type;
    s.limiterMode = call.limiterMode;
    s.outputType = call.outputType;
    s.ballisticsType = static_cast<BallisticsType> (getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE));
    s.rateMode = static_cast<RateMode> (getInt (PLUGIN_PARAM_INT_RATE_MODE));
    s.lowLevelType = static_cast<LoudnessLowLevelType> (getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3));
    s.bypassed = call.bypassed;
    s.sidechain = getSidechain();
    s.linked = isChannelLinked (call.type);
    // Forced off while bypassed, which also matters for the gate test below: a bypassed block
    // still reads its gate times if the low-level type is the gate.
    s.vibe = getVibeCheck() && ! call.bypassed;
    // From percent to a factor: 50 becomes 0.5.
    s.wet = getFloat (PLUGIN_PARAM_FLOAT_DRY_WET) * 0.01f;
    s.outputGainDb = getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
    s.gainRange = getCurveGainRange (getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_NEGATIVE),
                                     getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE));
    s.compensationDb = getGainDb();
    s.sourceMinDb = getSourceMin (call.type);
    s.attackSamples = static_cast<float> (getAttack());
    s.releaseSamples = static_cast<float> (getRelease());
    s.attackHoldSamples = static_cast<double> (getAttackHoldSamples());
    s.releaseHoldSamples = static_cast<double> (getReleaseHoldSamples());
    s.attackRateDbPerSecond = getFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE);
    s.releaseRateDbPerSecond = getFloat (PLUGIN_PARAM_FLOAT_RELEASE_RATE);
    s.sampleRate = getSampleRate();
    s.nowSamples = static_cast<double> (getProcessedSamples());
    // A quarter of the strength: 2 gives a step of 0.5.
    s.ditherStepDb = 0.25f * getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH);

    // The limiter's and the gate's settings cost conversions each block; read only when in use.
    if (! s.bypassed && s.limiterMode != LIMITER_MODE_NONE)
    {
        // When the block is bypassed or the limiter is off, these four keep the defaults of
        // Settings, so their values mean nothing without checking limiterMode and bypassed first.
        s.limiterThresholdDb = getFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD);
        s.limiterCeilingDb = getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
        s.limiterLookaheadSamples = static_cast<float> (getLimiterLookaheadSamples());
        s.scanBlockSize = blockState.getUnlocked().outputRows.getBlockSize();
    }

    if (s.lowLevelType == LOUDNESS_LOW_LEVEL_GATE && ! s.vibe)
        s.gate = readGateTimes (*this);

    return s;
}

//==============================================================================
template <typename Sample>
void Loudness::runGainStage (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call)
{
    const auto settings = readGainStageSettings (call);
    // The same object goes through beginBlock, each process call and endBlock. The gain block
    // count is loaded once here, so every channel of the block sees the same number.
    LoudnessGainStage::Block stageBlock { analysisState.getUnlocked().stageTimeline, block.blockTimeline, block.readRingIndex,
                                          static_cast<std::uint64_t> (block.gainBlockCount.load()), block.channelStates,
                                          static_cast<LoudnessLimiterMeterFeature&> (*this), history.getUnlocked().outputPeakMax, block.outputBank.get() };
    gainStage.beginBlock (stageBlock);

    for (int c = 0; c < call.numProcessed(); ++c)
    {
        LoudnessGainStage::Channel<Sample> rowsOfChannel;
        rowsOfChannel.index = c;
        rowsOfChannel.in = rows.input.getReadPointer (c);
        // Room is appended to the channel's output row and the stage writes straight into it, so
        // this belongs once per channel and block.
        rowsOfChannel.out = rows.output.appendRoom (c, -1, call.blockLength);
        rowsOfChannel.length = call.blockLength;
        std::tie (rowsOfChannel.processed, rowsOfChannel.audible) = getChannelFlags (c);
        gainStage.process (settings, stageBlock, rowsOfChannel);
        // Read after process, which reaches the same channelStates through stageBlock, so the gain
        // kept is the one this block left behind.
        standInGains.keep (c, { block.channelStates[static_cast<std::size_t> (c)].gainDb, rowsOfChannel.processed, rowsOfChannel.audible });
    }

    // Comes after the loop because it closes the block that the keep calls filled.
    standInGains.endBlock (gainStage.getLimiterCeilingDb());

    // "gainReduction" is written under the engine mutex; the table's listeners only
    // take its wait-free read side, so no lock order runs the other way.
    setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, false, nullptr, gainStage.endBlock (stageBlock));
}

// Leaves standInGains and the gain reduction parameter untouched, so both keep what the last
// normal pass gave them.
template <typename Sample>
void Loudness::runEndOfInputPass (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call)
{
    // Taken only so that both passes have the same signature.
    juce::ignoreUnused (block);
    auto& peaks = history.getUnlocked().outputPeakMax;
    const auto outputGainDb = getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);

    for (int c = 0; c < call.numProcessed(); ++c)
    {
        LoudnessGainStage::Channel<Sample> rowsOfChannel;
        rowsOfChannel.index = c;
        rowsOfChannel.in = rows.input.getReadPointer (c);
        rowsOfChannel.out = rows.output.appendRoom (c, -1, call.blockLength);
        rowsOfChannel.length = call.blockLength;
        std::tie (rowsOfChannel.processed, rowsOfChannel.audible) = getChannelFlags (c);
        // The same guard as the gain stage's: no sample that is not finite reaches the rows or the file.
        LoudnessGainStage::passEndOfInput (rowsOfChannel, outputGainDb);

        // Measured on the finished output, after the pass above has written it. The history may
        // hold fewer channels than are processed: with 2 against 6, channels 2 to 5 still get
        // their output but push no peak.
        if (c < peaks.getNumChannels())
            peaks.push (c, blockPeakDb (rowsOfChannel.out, rowsOfChannel.length));
    }
}

// The template bodies live in this source file, so callers elsewhere can link only to the sample
// types instantiated here.
template void Loudness::runGainStage<float> (LoudnessBlockProcessor&, LoudnessBlockRows<float>, const LoudnessBlockCall&);
template void Loudness::runGainStage<double> (LoudnessBlockProcessor&, LoudnessBlockRows<double>, const LoudnessBlockCall&);
template void Loudness::runEndOfInputPass<float> (LoudnessBlockProcessor&, LoudnessBlockRows<float>, const LoudnessBlockCall&);
template void Loudness::runEndOfInputPass<double> (LoudnessBlockProcessor&, LoudnessBlockRows<double>, const LoudnessBlockCall&);

#pragma once

class LoudnessParams;
struct LoudnessChannelGainState;

/** Values of "gateAttackMode" and "gateReleaseMode". */
enum LoudnessGateMode : int
{
    LOUDNESS_GATE_SYNC = 0,
    LOUDNESS_GATE_MS = 1,
    LOUDNESS_GATE_MS_SOFT = 2
};

/** The gate parameters in whole samples, read once per block. */
struct LoudnessGateTimes
{
    int attackMode = LOUDNESS_GATE_SYNC;
    int releaseMode = LOUDNESS_GATE_SYNC;
    float attackSamples = 0.0f;
    float attackHoldSamples = 0.0f;
    float releaseSamples = 0.0f;
    float releaseHoldSamples = 0.0f;
    float blockSamples = 0.0f;    ///< what the counter advances by per block
};

/** The gate times of the parameters at their sample rate and block size. */
LoudnessGateTimes readGateTimes (const LoudnessParams& params) noexcept;

/**
    The low-level gate's hold on the ballistics times of one channel.

    Compares level with threshold, re-arms the channel's gate counter at a crossing
    and overwrites time (samples) by the mode of the attack set (useAttackSet) or the
    release set of the gate parameters. With advance the counter moves on by one block.
*/
void applyGateBallistics (const LoudnessParams& params, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept;
/** The same with the gate times read before. */
void applyGateBallistics (const LoudnessGateTimes& times, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept;

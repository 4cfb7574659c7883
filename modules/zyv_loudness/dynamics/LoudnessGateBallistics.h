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

/**
    The low-level gate's hold on the ballistics times of one channel.

    Compares level with threshold, re-arms the channel's gate counter at a crossing
    and overwrites time (samples) by the mode of the attack set (useAttackSet) or the
    release set of the gate parameters. With advance the counter moves on by one block.
*/
void applyGateBallistics (const LoudnessParams& params, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept;

/*
 * Lengthens or shortens one channel's ballistics time depending on which side of a threshold its
 * level lies and how long it has been there. The parameters are first turned into sample counts,
 * then the counter kept in the channel state is re-armed at a crossing, compared with the hold,
 * and used to replace or blend the caller's time. That counter is shared by the attack and release
 * sets, so a caller evaluating both for one block should advance it just once.
 */
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/dynamics/LoudnessChannelGainState.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rounds up, so 10.01 ms at 48000 Hz gives 481 samples; negative and NaN results become 0.
float msToWholeSamples (float rate, float ms) noexcept
{
    return std::max (0.0f, std::ceil (rate / 1000.0f * ms));
}
} // namespace

LoudnessGateTimes readGateTimes (const LoudnessParams& params) noexcept
{
    const auto rate = params.getSampleRate();
    LoudnessGateTimes times;
    times.attackMode = params.getInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE);
    times.releaseMode = params.getInt (PLUGIN_PARAM_INT_GATE_RELEASE_MODE);
    times.attackSamples = msToWholeSamples (rate, params.getFloat (PLUGIN_PARAM_FLOAT_GATE_ATTACK_MS));
    times.attackHoldSamples = msToWholeSamples (rate, params.getFloat (PLUGIN_PARAM_FLOAT_GATE_ATTACK_HOLD_MS));
    times.releaseSamples = msToWholeSamples (rate, params.getFloat (PLUGIN_PARAM_FLOAT_GATE_RELEASE_MS));
    times.releaseHoldSamples = msToWholeSamples (rate, params.getFloat (PLUGIN_PARAM_FLOAT_GATE_RELEASE_HOLD_MS));
    times.blockSamples = static_cast<float> (params.getBlockSizeSamples());
    return times;
}

void applyGateBallistics (const LoudnessParams& params, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept
{
    applyGateBallistics (readGateTimes (params), state, time, useAttackSet, advance, level, threshold);
}

void applyGateBallistics (const LoudnessGateTimes& times, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept
{
    const auto mode = useAttackSet ? times.attackMode : times.releaseMode;
    const auto gateTime = useAttackSet ? times.attackSamples : times.releaseSamples;
    const auto hold = useAttackSet ? times.attackHoldSamples : times.releaseHoldSamples;

    const bool above = level >= threshold;

    // A phase cut short after c samples hands the next one a head start of hold - c,
    // so the soft blend carries on from where it was.
    if (above != state.gateAbove)
    {
        state.gateAbove = above;
        // With a hold of 480, a phase cut after 100 samples starts the next at 380, leaving 100 to
        // run; a completed hold restarts at 0.
        state.gateCounter = hold - std::min (state.gateCounter, hold);
    }

    // A hold of 0 counts as already run, which also avoids the division.
    const auto v = hold > 0.0f ? state.gateCounter / hold : 1.0f;
    const bool inHold = hold > 0.0f && v < 1.0f;
    const auto t = time;

    if (mode == LOUDNESS_GATE_MS)
    {
        // The gate time holds on above the threshold until the hold has run, and
        // takes over below it once the hold has run.
        if (above == inHold)
            time = gateTime;
    }
    else if (mode == LOUDNESS_GATE_MS_SOFT)
    {
        // With time 1000, gate time 200 and a quarter of the hold run, this gives 400 above the
        // threshold and 800 below it.
        if (inHold)
            time = above ? v * t + (1.0f - v) * gateTime
                         : (1.0f - v) * t + v * gateTime;
        else if (! above)
            time = gateTime;
    }

    // Advancing last lets the block at a crossing use the re-armed counter unchanged.
    if (advance)
        state.gateCounter += times.blockSamples;
}

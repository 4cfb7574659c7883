#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/dynamics/LoudnessChannelGainState.h"

#include <algorithm>
#include <cmath>

namespace
{
float msToWholeSamples (float rate, float ms) noexcept
{
    return std::max (0.0f, std::ceil (rate / 1000.0f * ms));
}
} // namespace

void applyGateBallistics (const LoudnessParams& params, LoudnessChannelGainState& state, float& time,
                          bool useAttackSet, bool advance, float level, float threshold) noexcept
{
    const auto rate = params.getSampleRate();
    const auto mode = params.getInt (useAttackSet ? PLUGIN_PARAM_INT_GATE_ATTACK_MODE : PLUGIN_PARAM_INT_GATE_RELEASE_MODE);
    const auto gateTime = msToWholeSamples (rate, params.getFloat (useAttackSet ? PLUGIN_PARAM_FLOAT_GATE_ATTACK_MS
                                                                                : PLUGIN_PARAM_FLOAT_GATE_RELEASE_MS));
    const auto hold = msToWholeSamples (rate, params.getFloat (useAttackSet ? PLUGIN_PARAM_FLOAT_GATE_ATTACK_HOLD_MS
                                                                            : PLUGIN_PARAM_FLOAT_GATE_RELEASE_HOLD_MS));

    const bool above = level >= threshold;

    // A phase cut short after c samples hands the next one a head start of hold - c,
    // so the soft blend carries on from where it was.
    if (above != state.gateAbove)
    {
        state.gateAbove = above;
        state.gateCounter = hold - std::min (state.gateCounter, hold);
    }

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
        if (inHold)
            time = above ? v * t + (1.0f - v) * gateTime
                         : (1.0f - v) * t + v * gateTime;
        else if (! above)
            time = gateTime;
    }

    if (advance)
        state.gateCounter += static_cast<float> (params.getBlockSizeSamples());
}

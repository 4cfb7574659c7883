/*
 * Supplies the compensation gain: the delta parameter set by hand or, while learning is on, a gain
 * learned from the distance between the target and the measured loudness. The state keeps copies
 * of the mode and the learn switch, and the change handlers compare against them before syncing,
 * so the order matters.
 */
#include "zyv_loudness/dynamics/LoudnessCompensation.h"

#include "zyv_loudness/params/LoudnessParams.h"

namespace
{
constexpr float learnLimitDb = 12.0f;
constexpr float learnToleranceDb = 0.01f;

bool isLearnOn (const LoudnessParams& params) noexcept
{
    return params.getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN);
}

float getDeltaDb (const LoudnessParams& params) noexcept
{
    return params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB);
}
} // namespace

int getCompensationMeasurementType (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept
{
    // The state's copy of the mode decides, so a change counts only after a sync.
    if (state.mode == COMPENSATION_MODE_INTEGRATED)
        return params.getBool (PLUGIN_PARAM_BOOL_CHANNEL_LINK) ? 11 : 10;

    return params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
}

float getCompensationGainDb (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept
{
    return isLearnOn (params) ? state.learnedGainDb.load() : getDeltaDb (params);
}

float getCompensationShownGainDb (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept
{
    return isLearnOn (params) ? state.shownGainDb.load() : getDeltaDb (params);
}

void syncCompensationSettings (LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept
{
    state.mode = params.getInt (PLUGIN_PARAM_INT_COMPENSATION_MODE);
    state.learning = isLearnOn (params);
}

void startCompensationLearning (LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept
{
    syncCompensationSettings (state, params);
    state.learnedGainDb = 0.0f;
    state.shownGainDb = 0.0f;
    // Each start raises the count, so one run can be told from the next.
    ++state.learnRuns;
}

bool updateCompensationLearnedGain (LoudnessCompensationFeature& state, const LoudnessParams& params, float measured) noexcept
{
    const auto target = params.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS);
    // A level of minus infinity would otherwise clamp to the full +12 dB. The last learned gain is
    // kept instead.
    if (! isFiniteLevel (measured) || ! isFiniteLevel (target))
        return false;

    // Target -14 and measured -18.5 give +4.5 dB; measured -30 would give 16 and is held at 12.
    const auto d = std::clamp (target - measured, -learnLimitDb, learnLimitDb);

    // Small moves are ignored so that the control does not flicker.
    const float learned = state.learnedGainDb;
    // The comparison is with the last accepted gain, so slow drift still gets through: after
    // 4.500, 4.506 is ignored and 4.512 is taken.
    if (d == learned || std::abs (d - learned) < learnToleranceDb)
        return false;

    state.learnedGainDb = d;
    state.shownGainDb = d;
    return true;
}

void onCompensationLearnChanged (LoudnessCompensationFeature& state, LoudnessParams& params, bool newValue)
{
    if (newValue)
    {
        startCompensationLearning (state, params);
        return;
    }

    const float learned = state.learnedGainDb;
    // The state's copy still tells whether learning was on before this change. If so, the learned
    // gain moves into the delta parameter, so the level does not jump when the getters switch to
    // it.
    if (state.learning && ! (std::abs (learned - getDeltaDb (params)) < learnToleranceDb))
        params.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, learned);

    state.shownGainDb = isLearnOn (params) ? learned : getDeltaDb (params);
    syncCompensationSettings (state, params);
}

void onCompensationModeChanged (LoudnessCompensationFeature& state, const LoudnessParams& params, int newMode) noexcept
{
    // syncCompensationSettings stores the mode found in params, not newMode, so params must
    // already hold the new value.
    if (newMode != state.mode && isLearnOn (params))
        startCompensationLearning (state, params);
    else
        syncCompensationSettings (state, params);
}

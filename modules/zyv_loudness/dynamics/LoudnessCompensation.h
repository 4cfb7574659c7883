#pragma once

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/dynamics/LoudnessCompensationFeature.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <limits>

//==============================================================================
// Compensation learning: the operations of LoudnessCompensationFeature on its state
// and the engine's parameter table.

/** The measurement type that learning reads: the integrated type in "Integrated" mode, else "loudnessTypeV2". */
int getCompensationMeasurementType (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept;

/** The gain the gain stage adds: the learned gain while "compensationLearn" is on, else "compensationGainDeltaDb". */
float getCompensationGainDb (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept;

/** The value the compensation control shows. */
float getCompensationShownGainDb (const LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept;

/** Copies "compensationMode" and "compensationLearn" into the state. */
void syncCompensationSettings (LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept;

/** Starts a learning run from 0 dB. */
void startCompensationLearning (LoudnessCompensationFeature& state, const LoudnessParams& params) noexcept;

/**
    The output loudness that learning compares with its target: the mean over the output
    channels (one for a linked type) of the finite values of measure (channel, type, average),
    averaged in "Average" mode; minus infinity when no channel has a finite value.
*/
template <typename Measure>
float measureCompensationLoudness (const LoudnessCompensationFeature& state, const LoudnessParams& params,
                                   int numOutputs, Measure&& measure)
{
    const auto type = getCompensationMeasurementType (state, params);
    const auto numChannels = LoudnessParams::isChannelLinked (type) ? 1 : std::max (numOutputs, 1);
    const bool average = state.mode == COMPENSATION_MODE_AVERAGE;

    auto sum = 0.0f;
    int count = 0;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float v = measure (channel, type, average);

        if (isFiniteLevel (v))
        {
            sum += v;
            ++count;
        }
    }

    return count > 0 ? sum / static_cast<float> (count) : -std::numeric_limits<float>::infinity();
}

/** Sets the learned gain from a measured output loudness; true when it changed. */
bool updateCompensationLearnedGain (LoudnessCompensationFeature& state, const LoudnessParams& params, float measured) noexcept;

/** One learning step after a block's output has been measured; true when the learned gain changed. */
template <typename Measure>
bool updateCompensationLearnedGain (LoudnessCompensationFeature& state, const LoudnessParams& params,
                                    int numOutputs, Measure&& measure)
{
    // The learn flag is read from the table, never copied here: the routing owns the copy.
    state.mode = params.getInt (PLUGIN_PARAM_INT_COMPENSATION_MODE);

    if (! params.getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN))
        return false;

    return updateCompensationLearnedGain (state, params, measureCompensationLoudness (state, params, numOutputs, measure));
}

/** "compensationLearn" changed: on starts a run; off keeps the learned gain in "compensationGainDeltaDb". */
void onCompensationLearnChanged (LoudnessCompensationFeature& state, LoudnessParams& params, bool newValue);

/** "compensationMode" changed: a new mode restarts a running learning run. */
void onCompensationModeChanged (LoudnessCompensationFeature& state, const LoudnessParams& params, int newMode) noexcept;

#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <atomic>
#include <cstdint>

class Loudness;

/** The engine's compensation gain: set by the user or learned from the output loudness.
    The audio thread learns while the parameter thread starts and ends runs: every field is
    atomic, and only the parameter routing writes `learning`, so that a run ending on the
    parameter thread still sees that it ran and keeps the gain it learned. */
class LoudnessCompensationFeature : public PluginOptionalFeature<Loudness, LoudnessCompensationFeature>
{
public:
    std::atomic<std::int32_t> mode { 0 };  ///< copy of "compensationMode"
    std::atomic<bool> learning { false };  ///< copy of "compensationLearn", written by the routing only
    std::atomic<float> learnedGainDb { 0.0f };
    std::atomic<std::int32_t> learnRuns { 0 };
    std::atomic<float> shownGainDb { 0.0f };
};

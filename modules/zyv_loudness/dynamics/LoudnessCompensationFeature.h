#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <cstdint>

class Loudness;

/** The engine's compensation gain: set by the user or learned from the output loudness. */
class LoudnessCompensationFeature : public PluginOptionalFeature<Loudness, LoudnessCompensationFeature>
{
public:
    std::int32_t mode = 0;     ///< copy of "compensationMode"
    bool learning = false;     ///< copy of "compensationLearn"
    float learnedGainDb = 0.0f;
    std::int32_t learnRuns = 0;
    float shownGainDb = 0.0f;
};

#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <cstdint>
#include <vector>

class Loudness;

/** What the limiter took off per output channel, for the meters. */
class LoudnessLimiterMeterFeature : public PluginOptionalFeature<Loudness, LoudnessLimiterMeterFeature>
{
public:
    std::vector<float> reductionDb;  ///< one per output channel
    std::int32_t channel = -1;       ///< the channel being processed
    float gainDb = 0.0f;             ///< that channel's target gain including compensation
    bool active = false;             ///< the limiter ran for that channel
    float maxReductionDb = 0.0f;     ///< the block's largest reduction over the channels
    float displayReductionDb = 0.0f; ///< what the meters show
};

#pragma once

#include "zyv_common/processor/PluginOptionalBase.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

class Loudness;

/** What the limiter took off per output channel, for the meters. */
class LoudnessLimiterMeterFeature : public PluginOptionalFeature<Loudness, LoudnessLimiterMeterFeature>
{
public:
    /** Starts a block's maximum at 0. */
    void clearMax() noexcept { maxReductionDb = 0.0f; }
    /** Marks the channel as limited. */
    void setActive() noexcept { active = true; }
    /** Raises the block's maximum; NaN leaves it. */
    void raiseMax (float reduction) noexcept { if (reduction > maxReductionDb) maxReductionDb = reduction; }
    /** Shows the block's maximum when anything was processed, else 0. */
    void publish (bool anyProcessed) noexcept { displayReductionDb.store (anyProcessed ? maxReductionDb : 0.0f, std::memory_order_relaxed); }
    /** Back to rest; the per-channel vector keeps its size. */
    void reset() noexcept
    {
        std::fill (reductionDb.begin(), reductionDb.end(), 0.0f);
        channel = -1;
        gainDb = 0.0f;
        active = false;
        maxReductionDb = 0.0f;
        displayReductionDb.store (0.0f, std::memory_order_relaxed);
    }

    std::vector<float> reductionDb;  ///< one per output channel
    std::int32_t channel = -1;       ///< the channel being processed
    float gainDb = 0.0f;             ///< that channel's target gain including compensation
    bool active = false;             ///< the limiter ran for that channel
    float maxReductionDb = 0.0f;     ///< the block's largest reduction over the channels
    std::atomic<float> displayReductionDb { 0.0f }; ///< what the meters show; written by the audio thread, read by the editor's timer
};

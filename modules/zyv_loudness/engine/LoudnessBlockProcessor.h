#pragma once

#include "zyv_loudness/engine/LoudnessChannelGainState.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** What the block routine carries from one call to the next; guarded by the engine mutex. */
class LoudnessBlockProcessor
{
public:
    LoudnessBlockProcessor() = default;

    bool jumpRequested = false;
    std::atomic<std::int32_t> numInputs { 0 };  ///< input channels of the last rebuild; read per block without the lock
    std::atomic<std::int32_t> numOutputs { 0 }; ///< output channels of the last rebuild; read per block without the lock
    std::int32_t delaySamples = 0;
    std::int32_t latencySamples = 0;
    std::int32_t inputAvailable = 0;
    std::int32_t writeRingIndex = 0;
    std::int32_t readRingIndex = 0;
    std::int64_t gainBlockCount = 0;
    std::int32_t sourceOffset = 0;
    std::vector<LoudnessChannelGainState> channelStates;

private:
    LoudnessBlockProcessor (const LoudnessBlockProcessor&) = delete;
    LoudnessBlockProcessor& operator= (const LoudnessBlockProcessor&) = delete;
};

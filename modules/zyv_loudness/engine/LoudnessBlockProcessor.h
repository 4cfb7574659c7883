#pragma once

#include "zyv_loudness/dynamics/LoudnessChannelGainState.h"
#include "zyv_common/dsp/LoudnessRowBuffer.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class Loudness;

/** What the block routine carries from one call to the next; guarded by the engine mutex. */
class LoudnessBlockProcessor
{
public:
    /** Ready-made banks to install; a missing one is made and prepared afresh. */
    struct MeterBanks
    {
        std::unique_ptr<LoudnessMeterBank> source, sidechain, output;
    };

    LoudnessBlockProcessor() = default;
    ~LoudnessBlockProcessor();

    /** Installs the given banks (fresh prepared ones where missing) and resets what depends on them; engine mutex held. */
    void installMeterBanks (Loudness& engine, MeterBanks banks);

    bool jumpRequested = false;
    std::atomic<std::int32_t> numInputs { 0 };  ///< input channels of the last rebuild; read per block without the lock
    std::atomic<std::int32_t> numOutputs { 0 }; ///< output channels of the last rebuild; read per block without the lock
    // The latency terms and the gain-block count are read by the editor without the lock.
    std::atomic<std::int32_t> delaySamples { 0 };
    std::atomic<std::int32_t> latencySamples { 0 };
    std::atomic<std::int32_t> latencyExtraSamples { 0 };  ///< a further latency term; 0 after every rebuild
    std::atomic<std::int32_t> latencyOffsetSamples { 0 }; ///< the display's latency offset; 0 after every rebuild
    std::int32_t budgetSamples = 0;             ///< the budget sum of the last rebuild, unrounded
    std::int32_t hostBlockSize = 0;             ///< the maximum host block the rows were sized for
    std::atomic<std::int32_t> inputAvailable { 0 }; ///< samples the first input row holds; the editor reads it without the lock
    std::int32_t writeRingIndex = 0;
    std::int32_t readRingIndex = 0;
    std::atomic<std::int64_t> gainBlockCount { 0 };
    std::int32_t sourceOffset = 0;
    LoudnessRowBuffer inputRows, sidechainRows, outputRows;
    LoudnessRowBufferDouble inputRowsDouble, sidechainRowsDouble, outputRowsDouble;
    std::vector<LoudnessChannelGainState> channelStates;
    std::unique_ptr<LoudnessMeterBank> sourceBank, sidechainBank, outputBank;
    LoudnessTimeline blockTimeline;

private:
    LoudnessBlockProcessor (const LoudnessBlockProcessor&) = delete;
    LoudnessBlockProcessor& operator= (const LoudnessBlockProcessor&) = delete;
};
